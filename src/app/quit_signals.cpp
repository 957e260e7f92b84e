#include "app/quit_signals.h"

#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace zarv {

namespace {

constexpr std::array<int, 3> kQuitSignals{SIGTERM, SIGINT, SIGHUP};

// Read by the handler, which may run on any thread at any moment: plain
// lock-free atomics only.
std::atomic<int> g_writeEnd{-1};
std::atomic<int> g_received{0};

void onQuitSignal(int signal) {
  const int savedErrno = errno;
  if (g_received.fetch_add(1) > 0 && signal == SIGINT) {
    // Ctrl+C pressed again while the quit of an earlier signal runs: a
    // person who does not want to wait; the process ends now, as the signal
    // would have ended it without a handler. The signal is blocked while its
    // handler runs, so it lands once the handler returns. SIGTERM and SIGHUP
    // come in pairs and repeats from a logout or a service manager, which
    // has its own SIGKILL for a shutdown that hangs: they never cut the
    // shutdown short.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
  } else if (const int fd = g_writeEnd.load(); fd >= 0) {
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe (a flood of signals the loop has not read yet) drops the
    // number: the first one is in it already.
    [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
  }
  errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int signal)> quit, QObject *parent)
    : QObject(parent), m_quit(std::move(quit)) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw StateError(QStringLiteral("The quit signals' pipe could not be made: %1")
                         .arg(QString::fromLocal8Bit(::strerror(errno))));
  }
  m_notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignals);
  g_received.store(0);
  g_writeEnd.store(ends[1]);

  struct sigaction action {};
  action.sa_handler = &onQuitSignal;
  // One quit signal's handler never runs inside another's; a system call
  // the signal interrupts on another thread goes on.
  sigemptyset(&action.sa_mask);
  for (const int signal : kQuitSignals) {
    sigaddset(&action.sa_mask, signal);
  }
  action.sa_flags = SA_RESTART;
  for (const int signal : kQuitSignals) {
    ::sigaction(signal, &action, nullptr);
  }
}

QuitSignals::~QuitSignals() {
  // The handlers and the pipe stay until the process ends: this object goes
  // before the teardown's last steps, which a signal's default action would
  // cut short (exit 129 or 143 in the middle of the stores' and the log's
  // last writes). A signal now writes into a pipe nobody reads, and a
  // handler running on another thread never writes to a closed (or reused)
  // descriptor.
  delete m_notifier;
}

QString QuitSignals::signalName(int signal) {
  switch (signal) {
  case SIGTERM:
    return QStringLiteral("SIGTERM");
  case SIGINT:
    return QStringLiteral("SIGINT");
  case SIGHUP:
    return QStringLiteral("SIGHUP");
  default:
    return QStringLiteral("signal %1").arg(signal);
  }
}

void QuitSignals::readSignals() {
  unsigned char number = 0;
  while (::read(static_cast<int>(m_notifier->socket()), &number, 1) == 1) {
    if (!m_quitCalled) {
      m_quitCalled = true;
      m_quit(number);
    } else {
      ConnectionLog::instance().record(QStringLiteral("INFO"), QStringLiteral("shutdown"),
                                       signalName(number) +
                                           QStringLiteral(" received while shutting down: the shutdown goes on "
                                                          "(a second SIGINT ends the program at once)"));
    }
  }
}

} // namespace zarv
