#pragma once

// The breathing of a sidebar element: a value going 0 -> 1 -> 0 over 3600 ms,
// endlessly. It repaints only its widget, a few times a second rather than at
// the display's rate, and stands still while the widget is not on screen
// (hidden, in a hidden, minimised or unmapped window), so an idle window
// costs nothing.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

class QVariantAnimation;
class QWidget;
class QWindow;

namespace zarv {

class SidebarPulse : public QObject {
  Q_OBJECT
public:
  // Between two repaints: five a second. The value moves by about 11 % of
  // its range per step, which on an 1800 ms breath still reads as smooth.
  static constexpr int kIntervalMs = 200;

  explicit SidebarPulse(QWidget *widget);
  ~SidebarPulse() override;

  // The curve; its current value is the pulse's value.
  QVariantAnimation *animation() const { return m_curve; }
  qreal value() const;
  // Whether the pulse is ticking now.
  bool isRunning() const;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void updateRunning();
  void tick();

  QWidget *m_widget;
  QPointer<QWidget> m_watchedWindow;
  QPointer<QWindow> m_watchedSurface;
  QVariantAnimation *m_curve;
  QElapsedTimer m_elapsed;
  qint64 m_offsetMs = 0;
};

} // namespace zarv
