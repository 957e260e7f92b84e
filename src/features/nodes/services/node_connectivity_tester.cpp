#include "features/nodes/services/node_connectivity_tester.h"

#include "base/async/async.h"
#include "base/async/first_emission.h"
#include "base/async/worker_task.h"
#include "base/exceptions.h"
#include "base/json/json.h"
#include "features/nodes/services/http_get.h"
#include "features/nodes/services/proxy_link_parser.h"
#include "mihomo/core_listeners.h"
#include "mihomo/mihomo_exception.h"
#include "platform/linux/file_system_exception.h"
#include "platform/linux/private_directory.h"
#include "platform/linux/process_runner.h"

#include <QCoroProcess>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace zarv {

namespace {

const QString kCoreMissing = QStringLiteral("未找到 Mihomo 内核，无法执行真连接检测。");
constexpr char kNodeProbePrefix[] = "zarv-node-probe-";
constexpr char kIpProbePrefix[] = "zarv-ip-probe-";

const QString kCoreExited = QStringLiteral("真连接检测内核启动失败，退出码 ");
const QString kCoreNotReady = QStringLiteral("真连接检测内核未就绪: ");
// Only seen while the application ends.
const QString kProbeCoresStopped = QStringLiteral("The node test was stopped: the application is closing.");

constexpr std::chrono::milliseconds kReadinessRequestLimit{1000};
constexpr std::chrono::milliseconds kReadinessPause{100};
constexpr std::chrono::milliseconds kStopWait{2000};

constexpr std::chrono::milliseconds kStopPoll{50};

// The private cores of this process whose processes have not been reaped,
// and how many times stopNodeProbeCores() has run: a test begun before a stop
// starts no further core. (The count is also read by the workers that write
// the cores' documents.)
QSet<QProcess *> &liveProbeCores() {
  static QSet<QProcess *> cores;
  return cores;
}
std::atomic<quint64> probeCoreStops{0};

// The folders of the private cores of this process that have not been
// removed yet: a stop removes them, since their owners may never resume
// (the application ends right after its shutdown steps).
QSet<QString> &liveProbeFolders() {
  static QSet<QString> folders;
  return folders;
}

// On a worker: writes the document to "config.json" in `folder`, readable by
// the user alone, and flushes it to disk. A stop of every core that came
// after the test began (`stops`) writes nothing; one that came during the
// write may have looked at the folder before the file was there, so the
// folder goes here.
QString writeProbeDocument(const QString &folder, const QByteArray &document, quint64 stops) {
  if (probeCoreStops.load() != stops) {
    throw StateError(kProbeCoresStopped);
  }
  const QString path = QDir(folder).filePath(QStringLiteral("config.json"));
  QFile file(path);
  // Created readable by the user alone: it holds the controller secret and
  // the nodes' credentials.
  const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly) || !file.setPermissions(ownerOnly) ||
      file.write(document) < 0 || !file.flush()) {
    throw FileSystemException(QStringLiteral("write"), path, file.errorString());
  }
  ::fsync(file.handle());
  file.close();
  if (probeCoreStops.load() != stops) {
    QDir(folder).removeRecursively();
    throw StateError(kProbeCoresStopped);
  }
  return path;
}

QString randomToken(int bytes) {
  QByteArray raw(bytes, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
  return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// One private core instance: its directory, document, process, kept output
// and controller client. stop() releases everything; the destructor is the
// backstop for a failure on the way and ends the process the hard way.
class PrivateCore {
public:
  // `stops`: the count of stopNodeProbeCores() runs when the test began.
  PrivateCore(const QString &root, const QString &prefix, bool keepLines, quint64 stops)
      : m_dir(QDir(root).filePath(prefix + QStringLiteral("XXXXXX"))), m_keepLines(keepLines), m_stops(stops) {
    if (m_dir.isValid()) {
      liveProbeFolders().insert(m_dir.path());
    }
  }

  ~PrivateCore() {
    m_network.reset();
    if (m_process) {
      liveProbeCores().remove(m_process.get());
      if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(int(kStopWait.count()));
      }
    }
    removeFolder();
  }

  // Whether a stop of every core came after the test began.
  bool stoppedFromOutside() const { return m_stops != probeCoreStops.load(); }

  PrivateCore(const PrivateCore &) = delete;
  PrivateCore &operator=(const PrivateCore &) = delete;

  // The directory was made (mode 0700, as mkdtemp makes it) with the core;
  // the document goes to its "config.json", flushed to disk, on a worker.
  // The core lives in the frame that awaits this, so it is there when the
  // wait ends; a stop that came meanwhile fails the core's start.
  QCoro::Task<QString> writeDocument(QString document) {
    if (!m_dir.isValid()) {
      throw FileSystemException(QStringLiteral("create"), m_dir.path(), m_dir.errorString());
    }
    QCoro::Task<QString> written = onWorker(
        [folder = m_dir.path(), bytes = document.toUtf8(), stops = m_stops] { return writeProbeDocument(folder, bytes, stops); });
    co_return co_await std::move(written);
  }

  // Started on the program's process thread: forking this program copies
  // its page tables, which takes long for a large one on a busy machine.
  QCoro::Task<void> start(QString executable, QString configPath) {
    if (stoppedFromOutside()) {
      throw StateError(kProbeCoresStopped);
    }
    m_network = std::make_unique<QNetworkAccessManager>();
    m_network->setProxy(QNetworkProxy::NoProxy);
    m_process = std::make_unique<QProcess>();
    m_process->setWorkingDirectory(m_dir.path());
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(),
                     [this] { take(m_stdout, m_stdoutDecoder, m_process->readAllStandardOutput()); });
    QObject::connect(m_process.get(), &QProcess::readyReadStandardError, m_process.get(),
                     [this] { take(m_stderr, m_stderrDecoder, m_process->readAllStandardError()); });
    QObject::connect(m_process.get(), &QProcess::finished, m_process.get(), [this](int code, QProcess::ExitStatus) {
      take(m_stdout, m_stdoutDecoder, m_process->readAllStandardOutput());
      take(m_stderr, m_stderrDecoder, m_process->readAllStandardError());
      m_exitCode = code;
    });
    // The core must end with this program however the program ends (a
    // crash, kill -9, a return from main while a test runs): the kernel kills
    // it when the thread that started it, the process thread that lives as
    // long as the application, is gone. A parent that ended before the
    // signal was armed is caught by the check that follows (the child then
    // has another parent).
    const pid_t parent = ::getpid();
    m_process->setChildProcessModifier([parent] {
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
        ::_exit(127);
      }
    });
    m_process->setProgram(executable);
    m_process->setArguments({QStringLiteral("-d"), m_dir.path(), QStringLiteral("-f"), configPath});
    // The owner of this core waits in its own frame, which holds it.
    const bool started = co_await startOffThread(m_process.get());
    if (!started) {
      const QString reason = m_process->errorString();
      m_process.reset();
      throw MihomoUnavailableException(reason);
    }
    liveProbeCores().insert(m_process.get());
    // A stop of every core that came while it started ends it too (the
    // destructor kills it).
    if (stoppedFromOutside()) {
      throw StateError(kProbeCoresStopped);
    }
  }

  QCoro::Task<void> waitUntilReady(quint16 controllerPort, QString secret, int tries) {
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/version").arg(controllerPort));
    HttpGetLimits limits;
    limits.connect = kReadinessRequestLimit;
    limits.receive = kReadinessRequestLimit;
    limits.followRedirects = false;
    QString lastError;
    for (int attempt = 0; attempt < tries; ++attempt) {
      throwListenerRefusal();
      if (m_process->state() == QProcess::NotRunning) {
        throw MihomoStartException(m_lines.empty() ? kCoreExited + QString::number(exitCode()) : keptLines());
      }
      const QList<QPair<QByteArray, QByteArray>> headers = authorization(secret);
      try {
        co_await httpGet(*m_network, url, headers, limits);
        co_return;
      } catch (const std::exception &error) {
        lastError = describeException(error);
      }
      co_await sleepFor(Clock::system(), kReadinessPause);
    }
    throwListenerRefusal();
    throw MihomoStartException(m_lines.empty() ? kCoreNotReady + lastError : keptLines());
  }

  // Closes the client, ends the process (SIGTERM, 2 s, then SIGKILL so that
  // nothing is left behind), stops reading its output and removes the
  // directory, ignoring a failure to remove it.
  QCoro::Task<void> stop() {
    m_network.reset();
    if (m_process) {
      QProcess *process = m_process.get();
      if (process->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
        // Not qCoro's wait with a limit: an end and the limit close together
        // woke the coroutine twice, the second time after it had gone on.
        const bool ended = co_await firstEmission(process, &QProcess::finished, kStopWait);
        if (!ended && process->state() != QProcess::NotRunning) {
          process->kill();
          process->waitForFinished(int(kStopWait.count()));
        }
      }
      QObject::disconnect(process, nullptr, nullptr, nullptr);
      liveProbeCores().remove(process);
    }
    // A walk of the disk (the document and whatever the core wrote): on a
    // worker. The caller resumes once the folder is gone, so what it does
    // next (the next batch's core) comes after the removal; every core has
    // a folder of its own besides. Until then the folder stays listed, for
    // a stop of every core to remove it if the application ends meanwhile.
    if (!m_dir.isValid() || m_removed) {
      co_return;
    }
    m_dir.setAutoRemove(false);
    const QString folder = m_dir.path();
    QCoro::Task<bool> removing = onWorker([folder] { return QDir(folder).removeRecursively(); });
    co_await std::move(removing);
    m_removed = true;
    liveProbeFolders().remove(folder);
  }

  QNetworkAccessManager &network() { return *m_network; }
  static QList<QPair<QByteArray, QByteArray>> authorization(const QString &secret) {
    return {{"Authorization", "Bearer " + secret.toUtf8()}};
  }

private:
  // (Only where the owner's frame ends before stop() did: at the
  // application's end.)
  void removeFolder() {
    if (m_removed) {
      return;
    }
    liveProbeFolders().remove(m_dir.path());
    m_dir.remove();
    m_removed = true;
  }

  int exitCode() const { return m_exitCode.value_or(m_process ? m_process->exitCode() : -1); }

  // A listener the instance could not open (its controller port taken
  // meanwhile) is no node's doing: splitting the batch would only mark every
  // node failed.
  void throwListenerRefusal() const {
    if (const std::optional<QString> refusal = coreListenerStartupError(keptLines())) {
      throw CoreListenerException(*refusal);
    }
  }

  QString keptLines() const {
    QStringList lines;
    for (const QString &line : m_lines) {
      lines << line;
    }
    return lines.join(QLatin1Char('\n'));
  }

  void take(QString &pending, QStringDecoder &decoder, const QByteArray &bytes) {
    if (!m_keepLines || bytes.isEmpty()) {
      return;
    }
    pending += decoder.decode(bytes);
    qsizetype newline;
    while ((newline = pending.indexOf(QLatin1Char('\n'))) >= 0) {
      const QString line = pending.left(newline).trimmed();
      pending.remove(0, newline + 1);
      if (!line.isEmpty()) {
        m_lines.push_back(line);
        if (m_lines.size() > NodeConnectivityTester::kKeptOutputLines) {
          m_lines.pop_front();
        }
      }
    }
  }

  QTemporaryDir m_dir;
  bool m_removed = false;
  bool m_keepLines;
  quint64 m_stops;
  std::unique_ptr<QNetworkAccessManager> m_network;
  std::unique_ptr<QProcess> m_process;
  QStringDecoder m_stdoutDecoder{QStringDecoder::Utf8};
  QStringDecoder m_stderrDecoder{QStringDecoder::Utf8};
  QString m_stdout;
  QString m_stderr;
  std::deque<QString> m_lines;
  std::optional<int> m_exitCode;
};

struct ProbePool {
  qsizetype next = 0;
  bool failed = false;
  std::exception_ptr failure;
};

QCoro::Task<void> probeWorker(std::shared_ptr<ProbePool> pool, qsizetype count,
                              std::function<QCoro::Task<void>(qsizetype)> action) {
  while (!pool->failed && pool->next < count) {
    const qsizetype index = pool->next++;
    try {
      co_await action(index);
    } catch (...) {
      if (!pool->failed) {
        pool->failed = true;
        pool->failure = std::current_exception();
      }
    }
  }
}

QCoro::Task<int> probeDelay(QNetworkAccessManager &network, quint16 port, QString secret, QString name,
                            QString probeUrl, std::chrono::milliseconds timeout) {
  const QByteArray target = "http://127.0.0.1:" + QByteArray::number(port) + "/proxies/" +
                            QUrl::toPercentEncoding(name) + "/delay?url=" + QUrl::toPercentEncoding(probeUrl) +
                            "&timeout=" + QByteArray::number(timeout.count());
  HttpGetLimits limits;
  limits.connect = timeout;
  limits.receive = timeout + std::chrono::milliseconds(1000);
  limits.followRedirects = false;
  const QUrl url = QUrl::fromEncoded(target, QUrl::StrictMode);
  const QList<QPair<QByteArray, QByteArray>> headers = PrivateCore::authorization(secret);
  try {
    const QByteArray body = co_await httpGet(network, url, headers, limits);
    const OrderedJson answer = json::parse(body);
    if (!answer.is_object()) {
      co_return 0;
    }
    const auto delay = answer.find("delay");
    if (delay == answer.end() || !delay->is_number()) {
      co_return 0;
    }
    const double value = delay->get<double>();
    co_return value > 0 && value < 2147483647.0 ? static_cast<int>(value) : 0;
  } catch (...) {
    co_return 0;
  }
}

} // namespace

NodeProbePlan buildNodeProbePlan(const QList<Node> &nodes, const NodeProbePlanPorts &ports) {
  NodeProbePlan plan;
  OrderedJson proxies = OrderedJson::array();
  OrderedJson names = OrderedJson::array();
  for (qsizetype position = 0; position < nodes.size(); ++position) {
    const Node &node = nodes[position];
    const QString name = QStringLiteral("zarv-probe-%1-%2").arg(node.id).arg(position);
    try {
      Node named = node;
      named.name = name;
      OrderedJson entry = ProxyLinkParser::parse(named);
      entry["name"] = name.toStdString();
      proxies.push_back(std::move(entry));
      names.push_back(name.toStdString());
      plan.probeNames.append({node.id, name});
    } catch (...) {
      plan.withoutEntry.insert(node.id);
    }
  }
  OrderedJson document = OrderedJson::object();
  document["external-controller"] = "127.0.0.1:" + std::to_string(ports.controller);
  // The controller answers only with the secret: other local programs must
  // not drive a core that holds the user's nodes.
  document["secret"] = ports.secret.toStdString();
  if (ports.browserProxyPort) {
    document["mixed-port"] = *ports.browserProxyPort;
    document["bind-address"] = "127.0.0.1";
    document["authentication"] = OrderedJson::array({("zarv:" + ports.browserProxyPassword).toStdString()});
  }
  document["mode"] = "rule";
  document["log-level"] = "warning";
  document["ipv6"] = true;
  document["tcp-concurrent"] = true;
  document["unified-delay"] = true;
  document["proxies"] = std::move(proxies);
  if (!names.empty()) {
    document["proxy-groups"] =
        OrderedJson::array({{{"name", "ZARV-PROBE"}, {"type", "select"}, {"proxies", std::move(names)}}});
  }
  document["rules"] = OrderedJson::array({"MATCH,ZARV-PROBE"});
  plan.document = QString::fromStdString(json::dumpPretty(document));
  return plan;
}

QCoro::Task<void> forEachNodeProbe(qsizetype count, std::function<QCoro::Task<void>(qsizetype)> action,
                                   int concurrency) {
  auto pool = std::make_shared<ProbePool>();
  std::vector<QCoro::Task<void>> workers;
  const qsizetype started = std::min<qsizetype>(std::max(concurrency, 1), count);
  for (qsizetype i = 0; i < started; ++i) {
    workers.push_back(probeWorker(pool, count, action));
  }
  for (QCoro::Task<void> &worker : workers) {
    co_await std::move(worker);
  }
  if (pool->failure) {
    std::rethrow_exception(pool->failure);
  }
}

NodeConnectivityTester::NodeConnectivityTester(Settings settings) : m_settings(std::move(settings)) {}

QString NodeConnectivityTester::workRoot() const {
  const QString root = m_settings.workRoot.isEmpty() ? nodeProbeWorkRoot() : m_settings.workRoot;
  ensurePrivateDirectory(root);
  // Folders left by a run that ended abnormally go before this run adds any.
  static bool cleaned = false;
  if (!cleaned) {
    cleaned = true;
    removeStaleNodeProbeFolders(root);
  }
  return root;
}

QString nodeProbeWorkRoot() {
  QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) {
    runtime = QDir::tempPath();
  }
  return QDir(runtime).filePath(QStringLiteral("zarv-node-probes"));
}

namespace {

// The data folders ("-d") of the private cores running on this machine, of
// this process, another running copy of the application or one whose end
// left its core behind: a folder is in use while its core runs.
QSet<QString> runningProbeFolders() {
  QSet<QString> folders;
  const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &pid : pids) {
    bool numeric = false;
    pid.toInt(&numeric);
    if (!numeric) {
      continue;
    }
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
      continue;
    }
    const QList<QByteArray> arguments = file.readAll().split('\0');
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
      if (arguments[i] == "-d") {
        const QString folder = QFileInfo(QFile::decodeName(arguments[i + 1])).canonicalFilePath();
        if (!folder.isEmpty()) {
          folders.insert(folder);
        }
      }
    }
  }
  return folders;
}

} // namespace

void removeStaleNodeProbeFolders(const QString &root) {
  const QStringList patterns{QString::fromLatin1(kNodeProbePrefix) + QLatin1Char('*'),
                             QString::fromLatin1(kIpProbePrefix) + QLatin1Char('*')};
  const QSet<QString> running = runningProbeFolders();
  for (const QString &folder : {root, QDir::tempPath()}) {
    const QFileInfoList entries = QDir(folder).entryInfoList(patterns, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
      if (entry.isSymLink() || entry.ownerId() != ::getuid() || running.contains(entry.canonicalFilePath())) {
        continue;
      }
      QDir(entry.filePath()).removeRecursively();
    }
  }
}

QCoro::Task<void> stopNodeProbeCores() {
  ++probeCoreStops;
  const auto running = [] {
    QList<QProcess *> processes;
    for (QProcess *process : liveProbeCores()) {
      if (process->state() != QProcess::NotRunning) {
        processes.append(process);
      }
    }
    return processes;
  };
  // SIGTERM, then SIGKILL for what is left after the wait. A process is
  // signalled only while it is known running, so never after its reaping.
  for (const int stopSignal : {SIGTERM, SIGKILL}) {
    for (QProcess *process : running()) {
      ::kill(static_cast<pid_t>(process->processId()), stopSignal);
    }
    QElapsedTimer waited;
    waited.start();
    while (!running().isEmpty() && waited.elapsed() < kStopWait.count()) {
      co_await sleepFor(Clock::system(), kStopPoll);
    }
  }
  // The owners of these cores remove their folders when they next resume,
  // which at the application's end may be never. A folder holds the core's
  // document and whatever the core wrote: removed on a worker.
  const QSet<QString> folders = liveProbeFolders();
  if (!folders.isEmpty()) {
    QCoro::Task<bool> removed = onWorker([folders] {
      for (const QString &folder : folders) {
        QDir(folder).removeRecursively();
      }
      return true;
    });
    co_await std::move(removed);
  }
}

quint16 NodeConnectivityTester::reservePort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

QCoro::Task<QHash<qint64, int>> NodeConnectivityTester::test(QList<Node> nodes, OnResult onResult) {
  if (nodes.isEmpty()) {
    co_return {};
  }
  if (!m_settings.executablePath || !QFileInfo(*m_settings.executablePath).isFile()) {
    throw MihomoUnavailableException(kCoreMissing);
  }
  m_stops = probeCoreStops;
  QHash<qint64, int> results;
  const qsizetype size = std::max(m_settings.batchSize, 1);
  for (qsizetype start = 0; start < nodes.size(); start += size) {
    const QList<Node> part = nodes.mid(start, size);
    const QHash<qint64, int> batch = co_await testRecovering(part, onResult);
    results.insert(batch);
  }
  co_return results;
}

QCoro::Task<QHash<qint64, int>> NodeConnectivityTester::testRecovering(QList<Node> batch, OnResult onResult) {
  try {
    co_return co_await testBatch(batch, onResult);
  } catch (const CoreListenerException &) {
    throw; // the same for every node: nothing to split
  } catch (const MihomoStartException &) {
    // Handled below: a coroutine cannot await inside a handler.
  }
  if (batch.size() == 1) {
    if (onResult) {
      onResult(batch[0].id, 0);
    }
    co_return QHash<qint64, int>{{batch[0].id, 0}};
  }
  // The node whose entry keeps the instance from starting is isolated; its
  // batch mates are measured all the same.
  // (Arguments of an awaited call are kept in variables: GCC 12 may destroy
  // temporaries of an awaiting full-expression twice.)
  const qsizetype half = batch.size() / 2;
  const QList<Node> first = batch.mid(0, half);
  const QList<Node> second = batch.mid(half);
  QHash<qint64, int> results = co_await testRecovering(first, onResult);
  const QHash<qint64, int> rest = co_await testRecovering(second, onResult);
  results.insert(rest);
  co_return results;
}

QCoro::Task<QHash<qint64, int>> NodeConnectivityTester::testBatch(QList<Node> batch, OnResult onResult) {
  NodeProbePlanPorts ports;
  ports.controller = reservePort();
  ports.secret = randomToken(24);
  const NodeProbePlan plan = buildNodeProbePlan(batch, ports);
  auto results = std::make_shared<QHash<qint64, int>>();
  for (const qint64 id : plan.withoutEntry) {
    results->insert(id, 0);
  }
  const auto reportWithoutEntry = [&] {
    for (const Node &node : batch) {
      if (plan.withoutEntry.contains(node.id) && onResult) {
        onResult(node.id, 0);
      }
    }
  };
  if (plan.probeNames.isEmpty()) {
    reportWithoutEntry();
    co_return *results;
  }

  PrivateCore core(workRoot(), QString::fromLatin1(kNodeProbePrefix), true, m_stops);
  std::exception_ptr failure;
  try {
    QCoro::Task<QString> writing = core.writeDocument(plan.document);
    const QString configPath = co_await std::move(writing);
    co_await core.start(*m_settings.executablePath, configPath);
    co_await core.waitUntilReady(ports.controller, ports.secret, m_settings.readinessTries);
    reportWithoutEntry();
    QNetworkAccessManager &network = core.network();
    const QList<QPair<qint64, QString>> probes = plan.probeNames;
    const Settings settings = m_settings;
    const std::function<QCoro::Task<void>(qsizetype)> probe =
        [&network, probes, ports, settings, results, onResult](qsizetype index) -> QCoro::Task<void> {
          return [](QNetworkAccessManager &network, QPair<qint64, QString> probe, NodeProbePlanPorts ports,
                    Settings settings, std::shared_ptr<QHash<qint64, int>> results,
                    OnResult onResult) -> QCoro::Task<void> {
            const int delay = co_await probeDelay(network, ports.controller, ports.secret, probe.second,
                                                  settings.probeUrl, settings.probeTimeout);
            results->insert(probe.first, delay);
            if (onResult) {
              onResult(probe.first, delay);
            }
          }(network, probes[index], ports, settings, results, onResult);
        };
    co_await forEachNodeProbe(probes.size(), probe, m_settings.concurrency);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await core.stop();
  // Delays measured against a core killed by the application's end are no
  // results, and the split of a failed batch must not start another core.
  if (core.stoppedFromOutside()) {
    failure = std::make_exception_ptr(StateError(kProbeCoresStopped));
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  co_return *results;
}

QCoro::Task<std::optional<NodeIPBrowserResult>> NodeConnectivityTester::lookupIPInfo(Node node) {
  try {
    co_return co_await lookupIPInfoNow(std::move(node));
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<NodeIPBrowserResult>> NodeConnectivityTester::lookupIPInfoNow(Node node) {
  // Without a lookup that can find anything the private core would only
  // cost a start, a readiness wait and a stop.
  if (!NodeIPBrowser::canLookUp()) {
    co_return std::nullopt;
  }
  if (!m_settings.executablePath || !QFileInfo(*m_settings.executablePath).isFile()) {
    co_return std::nullopt;
  }
  m_stops = probeCoreStops;
  NodeProbePlanPorts ports;
  ports.controller = reservePort();
  quint16 browserPort = reservePort();
  while (browserPort == ports.controller) {
    browserPort = reservePort();
  }
  ports.browserProxyPort = browserPort;
  ports.browserProxyPassword = randomToken(24);
  ports.secret = randomToken(24);
  const NodeProbePlan plan = buildNodeProbePlan({node}, ports);
  if (plan.probeNames.isEmpty()) {
    co_return std::nullopt;
  }
  PrivateCore core(workRoot(), QString::fromLatin1(kIpProbePrefix), false, m_stops);
  std::unique_ptr<LoopbackIPBrowserProxy> proxy;
  std::optional<NodeIPBrowserResult> result;
  std::exception_ptr failure;
  try {
    QCoro::Task<QString> writing = core.writeDocument(plan.document);
    const QString configPath = co_await std::move(writing);
    co_await core.start(*m_settings.executablePath, configPath);
    co_await core.waitUntilReady(ports.controller, ports.secret, m_settings.readinessTries);
    proxy = std::make_unique<LoopbackIPBrowserProxy>(ports.browserProxyPassword, browserPort);
    result = NodeIPBrowser::lookup();
  } catch (...) {
    failure = std::current_exception();
  }
  if (proxy) {
    proxy->close();
    proxy.reset();
  }
  co_await core.stop();
  if (failure) {
    std::rethrow_exception(failure);
  }
  co_return result;
}

} // namespace zarv
