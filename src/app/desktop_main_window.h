#pragma once

#include <QWidget>

#include <functional>

namespace zarv {

// The application's one top-level window. It holds a single content view and
// hands a close request to its owner while closing is intercepted.
class DesktopMainWindow : public QWidget {
  Q_OBJECT

public:
  explicit DesktopMainWindow(QWidget *parent = nullptr);

  void setContent(QWidget *content);
  QWidget *content() const { return m_content; }

  void setPreventClose(bool prevent) { m_preventClose = prevent; }
  bool preventsClose() const { return m_preventClose; }

Q_SIGNALS:
  // The user asked to close while closing is intercepted.
  void closeRequested();

protected:
  void closeEvent(QCloseEvent *event) override;

private:
  QWidget *m_content = nullptr;
  bool m_preventClose = false;
};

} // namespace zarv
