// Runs a program that would run for minutes through the system runner and
// lets the application object go while it runs, as the application does
// when it ends during Test all:
//
//   runner_end_probe <pid file>
//
// The program writes its process id to <pid file>. Once the application
// object is gone the probe prints "gone" when the program was killed and
// reaped with it, or "left <state>" with its state in /proc.
#include "base/async/async.h"
#include "platform/linux/process_runner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <QCoroTask>

#include <cstdio>

using namespace zarv;

namespace {

QCoro::Task<void> runLong(QString program, QStringList arguments) {
  ProcessOptions options;
  options.timeout = std::chrono::minutes(10);
  co_await SystemProcessRunner::instance().run(program, arguments, options);
}

} // namespace

int main(int argc, char **argv) {
  qint64 pid = 0;
  {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2) {
      std::fprintf(stderr, "usage: runner_end_probe <pid file>\n");
      return 64;
    }
    runDetached(runLong(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo $$ >\"$1\"; exec sleep 600"),
                                                   QStringLiteral("sh"), arguments[1]}),
                QStringLiteral("long run"));
    QElapsedTimer waited;
    waited.start();
    QFile pidText(arguments[1]);
    while (pid <= 0 && waited.elapsed() < 60000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(10);
      if (pidText.open(QIODevice::ReadOnly)) {
        pid = pidText.readAll().trimmed().toLongLong();
        pidText.close();
      }
    }
    if (pid <= 0) {
      std::fprintf(stderr, "the program never named itself\n");
      return 1;
    }
  }
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) {
    std::printf("gone\n");
    return 0;
  }
  const QByteArray text = stat.readAll();
  std::printf("left %s\n", text.mid(text.lastIndexOf(')') + 2, 1).constData());
  return 0;
}
