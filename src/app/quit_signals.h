#pragma once

// SIGTERM (a desktop session's logout, systemd, `kill`), SIGINT and SIGHUP
// ask the application to quit the way the tray's Quit does, instead of
// ending it on the spot. The signal handler only writes the signal's number
// into a pipe; the event loop reads it and calls `quit` with it. The quit
// runs to its end whatever SIGTERM or SIGHUP follow (a logout sends both,
// one right after the other); a SIGINT after the first signal, a second
// Ctrl+C, ends the process at once by the signal's default action, for a
// person who will not wait for a shutdown that hangs.

#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

namespace zarv {

class QuitSignals : public QObject {
  Q_OBJECT

public:
  // Installs the handlers; one object at a time. `quit` runs on the event
  // loop, once, for the first signal.
  explicit QuitSignals(std::function<void(int signal)> quit, QObject *parent = nullptr);
  // Stops calling `quit`; the handlers stay for the rest of the process.
  // What follows is still the quit (the stores, the log's last lines, the
  // toolkit going): a logout's SIGTERM or SIGHUP arriving then is dropped,
  // and a second SIGINT still ends the process at once.
  ~QuitSignals() override;
  QuitSignals(const QuitSignals &) = delete;
  QuitSignals &operator=(const QuitSignals &) = delete;

  // "SIGTERM", "SIGINT", "SIGHUP"; the number for any other.
  static QString signalName(int signal);

private:
  void readSignals();

  std::function<void(int)> m_quit;
  QSocketNotifier *m_notifier = nullptr;
  bool m_quitCalled = false;
};

} // namespace zarv
