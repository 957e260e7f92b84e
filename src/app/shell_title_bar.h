#pragma once

// The thin custom title bar of the frameless window: the application icon and
// name on the left (pressing there and moving drags the window), the window
// buttons at the right end.

#include <QWidget>

namespace zarv {

class DesktopWindowControls;

class ShellTitleBar : public QWidget {
  Q_OBJECT
public:
  ShellTitleBar(DesktopWindowControls *controls, QWidget *parent = nullptr);

  DesktopWindowControls *controls() const { return m_controls; }
  // The part whose press starts a window move.
  QWidget *dragArea() const { return m_dragArea; }

protected:
  void paintEvent(QPaintEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  QWidget *m_dragArea;
  DesktopWindowControls *m_controls;
};

} // namespace zarv
