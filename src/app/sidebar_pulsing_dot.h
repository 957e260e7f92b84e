#pragma once

// A small glowing dot whose opacity breathes from 1.0 to 0.4 and back,
// 1800 ms each way, for as long as it exists.

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace zarv {

class SidebarPulsingDot : public QWidget {
  Q_OBJECT
public:
  explicit SidebarPulsingDot(const QColor &color, QWidget *parent = nullptr);

  void setColor(const QColor &color);
  QColor color() const { return m_color; }
  qreal currentOpacity() const;
  QVariantAnimation *animation() const { return m_ctrl; }

  QSize sizeHint() const override { return {14, 14}; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QColor m_color;
  QVariantAnimation *m_ctrl;
};

} // namespace zarv
