#include "mihomo/mihomo_process_runtime.h"

#include "base/async/async.h"
#include "base/async/clock.h"
#include "base/async/completion.h"
#include "base/exceptions.h"
#include "platform/linux/atomic_file.h"
#include "platform/linux/file_system_exception.h"
#include "platform/linux/process_runner.h"
#include "base/async/worker_task.h"
#include "base/json/json.h"
#include "mihomo/bundled_mihomo_data.h"
#include "mihomo/mihomo_bridge_texts.h"
#include "mihomo/mihomo_exception.h"
#include "mihomo/mihomo_texts.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace zarv {

namespace {

const QString kCategory = QStringLiteral("mihomo");
const QString kControllerReadyLine = QStringLiteral("RESTful API listening at:");
const QString kMixedReadyLine = QStringLiteral("Mixed(http+socks) proxy listening at:");

// Replaces `path` as a whole with `bytes`, readable by the user alone: the
// file holds node credentials and the controller secret.
void writePrivateFile(const QString &path, const QByteArray &bytes) { writeFileAtomically(path, bytes, 0600); }

OrderedJson decodeConfigObject(const QString &configText) {
  OrderedJson config = json::parse(configText);
  if (!config.is_object()) {
    throw FormatException(QStringLiteral("The core configuration is not a JSON object"));
  }
  return config;
}

bool requestsTun(const OrderedJson &config) {
  const auto tun = config.find("tun");
  if (tun == config.end() || !tun->is_object()) {
    return false;
  }
  const auto enable = tun->find("enable");
  return enable != tun->end() && enable->is_boolean() && enable->get<bool>();
}

bool hasControllerSecret(const OrderedJson &config) {
  const auto secret = config.find("secret");
  return secret != config.end() && secret->is_string() && !secret->get<std::string>().empty();
}

bool isFile(const QString &path) { return QFileInfo(path).isFile(); }

// Whether `path` is a file. Only "no such entry" means no; any other reason
// the entry cannot be looked at is reported, so that a core that is there
// but unreachable is not silently passed over for another one.
bool existsAsFile(const QString &path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
    return S_ISREG(info.st_mode);
  }
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) {
    return false;
  }
  throw FileSystemException(QStringLiteral("Checking the file"), path, QString::fromLocal8Bit(std::strerror(error)));
}

// A start given up because a newer operation no longer wants it.
class AbandonedStart : public MihomoStartException {
public:
  AbandonedStart() : MihomoStartException(bridge_texts::superseded()) {}
};

} // namespace

// One started process with its line readers.
struct MihomoProcessRuntime::Child {
  // Deleted later: a Child may go away inside one of its process's signals.
  ~Child() {
    if (process) {
      QProcess *p = process.release();
      p->disconnect();
      p->deleteLater();
    }
  }
  std::unique_ptr<QProcess> process;
  qint64 pid = 0;
  bool readersAttached = true;
  bool finished = false;
  Completion exited; // finished with `finished`
  QByteArray pending[2]; // partial lines of standard output and standard error
};

MihomoProcessRuntime::MihomoProcessRuntime(LogFunction onLog, MihomoPaths paths, TunAccess tunAccess, Clock *clock,
                                           QObject *parent)
    : QObject(parent), m_onLog(std::move(onLog)), m_paths(std::move(paths)), m_tunAccess(std::move(tunAccess)),
      m_clock(clock ? clock : &Clock::system()) {}

MihomoProcessRuntime::~MihomoProcessRuntime() {
  // The application stops the core before it ends; this only keeps an
  // abandoned runtime from leaving a core behind. SIGTERM first so that the
  // guard can end the core itself.
  std::vector<std::shared_ptr<Child>> children = m_stopped;
  if (m_process) {
    children.push_back(m_process);
  }
  for (const auto &child : children) {
    child->process->disconnect(this);
  }
  for (const auto &child : children) {
    if (child->process->state() != QProcess::NotRunning) {
      child->process->terminate();
      if (!child->process->waitForFinished(static_cast<int>(kTerminateWait.count()))) {
        child->process->kill();
        child->process->waitForFinished(static_cast<int>(kKillWait.count()));
      }
    }
  }
}

bool MihomoProcessRuntime::isRunning() const { return m_process && !m_exitCode; }

qint64 MihomoProcessRuntime::processId() const { return m_process ? m_process->pid : 0; }

QDateTime MihomoProcessRuntime::now() const { return m_clock->nowUtc(); }

std::optional<QString> MihomoProcessRuntime::resolveExecutable() {
  if (m_executable && existsAsFile(*m_executable)) {
    return m_executable;
  }
  QStringList candidates;
  const QString fromEnvironment = qEnvironmentVariable("QUAB4_MIHOMO_PATH").trimmed();
  // A relative value would be resolved against the working directory, which
  // may be any folder the application was started from.
  if (!fromEnvironment.isEmpty() && QDir::isAbsolutePath(fromEnvironment)) {
    candidates << fromEnvironment;
  }
  if (!m_paths.executableDirectory.isEmpty()) {
    candidates << QDir(m_paths.executableDirectory).filePath(QStringLiteral("mihomo"));
  }
  if (!m_paths.assetRoot.isEmpty()) {
    candidates << QDir(m_paths.assetRoot).filePath(QStringLiteral("assets/mihomo/mihomo"));
  }
  candidates << QStringLiteral("/usr/bin/mihomo") << QStringLiteral("/usr/local/bin/mihomo");
  for (const QString &candidate : candidates) {
    if (QDir::isAbsolutePath(candidate) && existsAsFile(candidate)) {
      m_executable = candidate;
      return candidate;
    }
  }
  return std::nullopt;
}

QCoro::Task<void> MihomoProcessRuntime::start(QString configText, std::shared_ptr<Completion> abandon) {
  if (isRunning()) {
    throw MihomoStartException(mihomo_texts::alreadyRunning());
  }
  if (abandon && abandon->isDone()) {
    throw AbandonedStart();
  }
  const std::optional<QString> found = resolveExecutable();
  if (!found) {
    throw MihomoUnavailableException(mihomo_texts::coreNotFound());
  }
  QString executable = *found;
  // The runtime goes with its bridge, which may happen while the user
  // answers the authorisation dialog or while the core launches.
  const QPointer<MihomoProcessRuntime> self(this);

  const OrderedJson config = decodeConfigObject(configText);
  // Without a secret any local program or web page could drive the core's
  // controller; every run of the traffic-carrying core must have one.
  if (!hasControllerSecret(config)) {
    throw ArgumentError(QStringLiteral("The core configuration has no controller secret"));
  }
  if (requestsTun(config) && m_tunAccess) {
    // This may wait minutes for the user to answer the authorisation dialog.
    QCoro::Task<QString> access = m_tunAccess(executable);
    if (abandon) {
      // Given up: the dialog's answer is dropped when it comes.
      QCoro::Task<QString> unlessGivenUp = awaitUnlessFinished<AbandonedStart>(std::move(access), abandon);
      executable = co_await std::move(unlessGivenUp);
    } else {
      executable = co_await std::move(access);
    }
  }
  if (!self || (abandon && abandon->isDone())) {
    throw AbandonedStart();
  }

  const QString dataDirectory = m_paths.dataDirectory();
  const QString configFile = QDir(dataDirectory).filePath(QStringLiteral("config.yaml"));
  // The rule data's copy and the flushed write of a document that grows with
  // the node list are disk waits: they run on a worker.
  QCoro::Task<bool> written = onWorker([dataDirectory, roots = bundledMihomoDataRoots(m_paths), configFile,
                                        bytes = configText.toUtf8()] {
    ensureBundledMihomoData(dataDirectory, roots);
    writePrivateFile(configFile, bytes);
    return true;
  });
  co_await std::move(written);
  if (!self || (abandon && abandon->isDone())) {
    throw AbandonedStart();
  }

  m_logLines.clear();
  m_listenerOutput.clear();
  m_configText = configText;
  m_streamLimitTimes.clear();
  m_exitCode.reset();
  m_configPath = configFile;
  m_executable = executable;

  std::exception_ptr failure;
  try {
    QCoro::Task<void> launched = launch(executable, dataDirectory, configFile);
    co_await std::move(launched);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (self) {
      co_await stop();
    }
    throw MihomoUnavailableException(mihomo_texts::cannotStart(executable), failure);
  }
}

QCoro::Task<void> MihomoProcessRuntime::launch(QString executable, QString dataDirectory, QString configFile) {
  const QString guard = m_paths.guardPath();
  const bool useGuard = isFile(guard);
  QStringList arguments;
  if (useGuard) {
    arguments << executable;
  }
  arguments << QStringLiteral("-d") << dataDirectory << QStringLiteral("-f") << configFile;

  auto child = std::make_shared<Child>();
  child->process = std::make_unique<QProcess>();
  QProcess *process = child->process.get();
  process->setProgram(useGuard ? guard : executable);
  process->setArguments(arguments);
  process->setWorkingDirectory(dataDirectory);
  process->setProcessChannelMode(QProcess::SeparateChannels);

  // Forked on the process thread: copying this program's page tables and
  // waiting for the exec take long for a large program on a busy machine.
  // The start may outlive this launch (one that gave up, a runtime gone
  // meanwhile); a core that starts when nobody wants it any more is killed.
  struct PendingStart {
    Completion settled;
    bool known = false;
    bool started = false;
    bool unwanted = false;
  };
  auto pending = std::make_shared<PendingStart>();
  runDetached(
      [](std::shared_ptr<Child> child, std::shared_ptr<PendingStart> pending) -> QCoro::Task<void> {
        QProcess *process = child->process.get();
        const bool started = co_await startOffThread(process);
        if (pending->unwanted) {
          if (started) {
            process->kill();
          }
          co_return;
        }
        pending->known = true;
        pending->started = started;
        pending->settled.finish();
      }(child, pending),
      QStringLiteral("Core start"));
  if (!pending->known) {
    // Creating the process takes milliseconds; the limit bounds a stuck fork
    // on the real clock, whatever clock the runtime's own waits run on.
    Clock &real = Clock::system();
    const Clock::TimerId timer =
        real.startTimer(kLaunchWait, &pending->settled, [p = pending.get()] { p->settled.finish(); });
    const QPointer<MihomoProcessRuntime> self(this);
    co_await pending->settled.wait();
    real.cancelTimer(timer);
    if (!self || !pending->known) {
      pending->unwanted = true;
      if (pending->known && pending->started) {
        process->kill();
      }
      if (!self) {
        co_return;
      }
      throw ZarvException(QStringLiteral("Cannot run %1: it did not start within %2 ms")
                              .arg(process->program())
                              .arg(kLaunchWait.count()));
    }
  }
  if (!pending->started) {
    const QString reason = process->errorString();
    if (process->state() != QProcess::NotRunning) {
      process->kill();
    }
    throw ZarvException(QStringLiteral("Cannot run %1: %2").arg(process->program(), reason));
  }

  // Back on this thread: the readers attach now, so that they never read a
  // process another thread owns.
  Child *raw = child.get();
  connect(process, &QProcess::readyReadStandardOutput, this,
          [this, raw] { onOutput(raw, QProcess::StandardOutput); });
  connect(process, &QProcess::readyReadStandardError, this, [this, raw] { onOutput(raw, QProcess::StandardError); });
  connect(process, &QProcess::finished, this,
          [this, raw](int exitCode, QProcess::ExitStatus status) { onFinished(raw, exitCode, status); });
  child->pid = process->processId();
  m_process = child;
  m_onLog(QStringLiteral("INFO"), kCategory, QStringLiteral("Core started pid=%1").arg(child->pid));
  // What it wrote, and its end, while it was being handed over went
  // unheard: the lines are read now, the end is taken on the next turn as
  // it would have come.
  onOutput(raw, QProcess::StandardOutput);
  onOutput(raw, QProcess::StandardError);
  if (process->state() == QProcess::NotRunning) {
    QTimer::singleShot(0, this, [this, child] {
      onFinished(child.get(), child->process->exitCode(), child->process->exitStatus());
    });
  }
}

void MihomoProcessRuntime::onOutput(Child *child, QProcess::ProcessChannel channel) {
  if (!child->readersAttached) {
    return;
  }
  child->process->setReadChannel(channel);
  QByteArray &pending = child->pending[channel == QProcess::StandardOutput ? 0 : 1];
  pending += child->process->readAll();
  // Lines end at a line feed, a carriage return, or both; an empty piece
  // between CR and LF is dropped by the line handling.
  qsizetype begin = 0;
  for (qsizetype i = 0; i < pending.size(); ++i) {
    const char c = pending.at(i);
    if (c == '\n' || c == '\r') {
      appendLog(QString::fromUtf8(pending.constData() + begin, i - begin));
      begin = i + 1;
    }
  }
  pending.remove(0, begin);
}

void MihomoProcessRuntime::flushPartialLines(Child *child) {
  if (!child->readersAttached) {
    return;
  }
  onOutput(child, QProcess::StandardOutput);
  onOutput(child, QProcess::StandardError);
  for (QByteArray &pending : child->pending) {
    if (!pending.isEmpty()) {
      appendLog(QString::fromUtf8(pending));
      pending.clear();
    }
  }
}

void MihomoProcessRuntime::onFinished(Child *child, int exitCode, QProcess::ExitStatus status) {
  child->finished = true;
  if (!m_process || m_process.get() != child) {
    // A stopped or replaced core: its exit is nobody's concern any more
    // beyond a stop that waits for it.
    std::shared_ptr<Child> keep;
    for (const auto &stopped : m_stopped) {
      if (stopped.get() == child) {
        keep = stopped;
      }
    }
    forgetChild(child);
    child->exited.finish();
    return;
  }
  flushPartialLines(child);
  // A core ended by a signal reports the negative signal number.
  const int code = status == QProcess::CrashExit ? -exitCode : exitCode;
  m_exitCode = code;
  appendLog(mihomo_texts::exitedWithCode(code));
  m_onLog(QStringLiteral("ERROR"), kCategory,
          QStringLiteral("Core exited unexpectedly pid=%1 exitCode=%2").arg(child->pid).arg(code));
  child->exited.finish();
  Q_EMIT exitedUnexpectedly();
}

void MihomoProcessRuntime::forgetChild(Child *child) {
  // Whoever still holds the child (a stop that waits for it) keeps its
  // process alive until done.
  for (auto it = m_stopped.begin(); it != m_stopped.end(); ++it) {
    if (it->get() == child) {
      m_stopped.erase(it);
      return;
    }
  }
}

void MihomoProcessRuntime::detachReaders(Child *child) {
  child->readersAttached = false;
  child->pending[0].clear();
  child->pending[1].clear();
  QObject::disconnect(child->process.get(), &QProcess::readyReadStandardOutput, this, nullptr);
  QObject::disconnect(child->process.get(), &QProcess::readyReadStandardError, this, nullptr);
}

QCoro::Task<void> MihomoProcessRuntime::stop() {
  // Gone meanwhile, the runtime has ended the child in its destructor.
  const QPointer<MihomoProcessRuntime> self(this);
  std::shared_ptr<Child> child = std::move(m_process);
  m_process.reset();
  if (child) {
    if (!child->finished) {
      m_stopped.push_back(child);
    }
    if (!m_exitCode && !child->finished) {
      // With the guard the signals reach the guard, which ends the core.
      child->process->terminate();
      const bool ended = co_await waitForExit(child, kTerminateWait);
      if (!self) {
        co_return;
      }
      if (!ended) {
        child->process->kill();
        co_await waitForExit(child, kKillWait);
        if (!self) {
          co_return;
        }
      }
    }
    detachReaders(child.get());
    if (child->finished) {
      forgetChild(child.get());
    }
  }
  m_exitCode.reset();
}

QCoro::Task<bool> MihomoProcessRuntime::waitForExit(std::shared_ptr<Child> child, std::chrono::milliseconds limit) {
  if (!child->finished) {
    auto gate = std::make_shared<Completion>();
    connect(&child->exited, &Completion::finished, gate.get(), &Completion::finish);
    Clock *clock = m_clock;
    const Clock::TimerId timer = clock->startTimer(limit, gate.get(), [g = gate.get()] { g->finish(); });
    co_await gate->wait();
    clock->cancelTimer(timer);
  }
  co_return child->finished;
}

QCoro::Task<void> MihomoProcessRuntime::replaceConfig(QString configText) {
  if (!m_configPath) {
    throw MihomoStartException(mihomo_texts::configNotCreated());
  }
  // Nothing of the runtime is touched after the write, which runs on a
  // worker.
  QCoro::Task<bool> written = onWorker([path = *m_configPath, bytes = configText.toUtf8()] {
    writePrivateFile(path, bytes);
    return true;
  });
  co_await std::move(written);
}

void MihomoProcessRuntime::appendLog(const QString &line) {
  const QString trimmed = line.trimmed();
  if (trimmed.isEmpty()) {
    return;
  }
  const QString lower = trimmed.toLower();
  QString level = QStringLiteral("INFO");
  if (lower.contains(QLatin1String("level=error")) || lower.contains(QLatin1String("level=fatal"))) {
    level = QStringLiteral("ERROR");
  } else if (lower.contains(QLatin1String("level=warn"))) { // also "level=warning"
    level = QStringLiteral("WARNING");
  }
  m_onLog(level, kCategory, trimmed);

  m_logLines.push_back(trimmed);
  if (trimmed.contains(kControllerReadyLine) || trimmed.contains(kMixedReadyLine)) {
    m_listenerOutput += trimmed + QLatin1Char('\n');
  }
  if (lower.contains(QLatin1String("too many open streams"))) {
    m_streamLimitTimes.push_back(now());
    while (static_cast<int>(m_streamLimitTimes.size()) > kStreamLimitTimesLimit) {
      m_streamLimitTimes.pop_front();
    }
  }
  while (static_cast<int>(m_logLines.size()) > kLogLineLimit) {
    m_logLines.pop_front();
  }
}

QString MihomoProcessRuntime::recentLogs() const {
  QStringList lines(m_logLines.begin(), m_logLines.end());
  return lines.join(QLatin1Char('\n'));
}

int MihomoProcessRuntime::recentStreamLimitErrors() {
  const QDateTime cutoff = now().addMSecs(-kStreamLimitWindow.count());
  while (!m_streamLimitTimes.empty() && m_streamLimitTimes.front() < cutoff) {
    m_streamLimitTimes.pop_front();
  }
  return static_cast<int>(m_streamLimitTimes.size());
}

} // namespace zarv
