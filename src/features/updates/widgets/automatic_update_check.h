#pragma once

// Placed around the shell: shows its child and, once started, runs the
// automatic update check after its first frame, whenever the main window
// gains focus and whenever the application becomes active again.

#include <QPointer>
#include <QWidget>

#include <memory>

namespace zarv {

class AppStorage;
class AutomaticUpdateChecker;
class UpdateManager;

class AutomaticUpdateCheck : public QWidget {
  Q_OBJECT
public:
  explicit AutomaticUpdateCheck(QWidget *child, QWidget *parent = nullptr);
  ~AutomaticUpdateCheck() override;

  QWidget *child() const { return m_child; }
  void start(UpdateManager &manager, AppStorage &storage);

protected:
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void trigger();

  QWidget *m_child;
  std::unique_ptr<AutomaticUpdateChecker> m_checker;
  QPointer<QWidget> m_watchedWindow;
  bool m_firstFrameDone = false;
};

} // namespace zarv
