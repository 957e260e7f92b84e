#pragma once

// The pulsing "Import free subscription" entry at the end of the sidebar's
// list, offered while the user has neither nodes nor subscriptions.

#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace zarv {

class SidebarPulse;

class SidebarFreeImportItem : public QWidget {
  Q_OBJECT
public:
  explicit SidebarFreeImportItem(std::function<void()> onClick, QWidget *parent = nullptr);

  QString text() const { return m_text; }
  // 0.72 + 0.28 x the animation value.
  qreal currentOpacity() const;
  QVariantAnimation *pulse() const;
  SidebarPulse *pulseDriver() const { return m_pulse; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  void retranslate();
  QRectF textRect(int width) const;

  std::function<void()> m_onClick;
  QString m_text;
  SidebarPulse *m_pulse;
};

} // namespace zarv
