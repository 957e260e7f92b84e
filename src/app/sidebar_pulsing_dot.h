#pragma once

// A small glowing dot whose opacity breathes from 1.0 to 0.4 and back,
// 1800 ms each way, while it is on screen.

#include <QColor>
#include <QImage>
#include <QWidget>

class QVariantAnimation;

namespace zarv {

class SidebarPulse;

class SidebarPulsingDot : public QWidget {
  Q_OBJECT
public:
  explicit SidebarPulsingDot(const QColor &color, QWidget *parent = nullptr);

  void setColor(const QColor &color);
  QColor color() const { return m_color; }
  qreal currentOpacity() const;
  QVariantAnimation *animation() const;
  SidebarPulse *pulse() const { return m_pulse; }

  QSize sizeHint() const override { return {14, 14}; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  // The glow and the dot at full opacity, drawn once per colour and scale: a
  // gradient painted at a new opacity every frame would fill the painter's
  // gradient cache (12 KB per opacity) for nothing.
  const QImage &face();

  QColor m_color;
  QImage m_face;
  SidebarPulse *m_pulse;
};

} // namespace zarv
