#include "support/mihomo_standin_env.h"

#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarv::test {

QString mihomoStandinPath() { return buildPath(QStringLiteral("tests/mihomo_standin")); }

QString writeStandinScenario(const QString &path, const OrderedJson &scenario) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    file.write(QByteArray::fromStdString(scenario.dump(2)));
  }
  return path;
}

namespace {

// A port that was free when it was checked is only safe until its listener
// binds it; two test processes that check the same port in that gap both
// get it, and one listener then fails. One byte of a lock file shared by all
// test processes stands for one port: the process that hands a port out
// locks its byte until it ends. The locks belong to the open file (not to a
// descriptor the process might close elsewhere), and the kernel drops them
// with the process, also when it is killed.
class PortReservations {
public:
  static PortReservations &instance() {
    static PortReservations reservations;
    return reservations;
  }

  bool reserve(quint16 port) {
    QMutexLocker lock(&m_mutex);
    // The kernel cannot answer this one: a second lock through the same open file never conflicts
    // with the first, so ports this process already took are remembered here.
    if (m_mine.contains(port)) {
      return false;
    }
    if (m_file >= 0) {
      struct flock range {};
      // Port 12345 locks byte 12345. A lock may lie beyond the end of the file, so nothing has to
      // be written to it. The zeroed struct matters too, as F_OFD_SETLK requires l_pid to be 0.
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      range.l_start = port;
      range.l_len = 1;
      // Only a conflict refuses the port. With any other error, or without a lock file, the
      // reservation holds within this process alone.
      if (::fcntl(m_file, F_OFD_SETLK, &range) != 0 && (errno == EAGAIN || errno == EACCES)) {
        return false; // another test process holds it
      }
    }
    m_mine.insert(port);
    return true;
  }

private:
  PortReservations() {
    const QByteArray path = QFile::encodeName(portReservationFile());
    // O_CLOEXEC keeps the descriptor out of started programs; one that inherited it would hold the
    // locks after this process ended.
    m_file = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m_file >= 0) {
      ::fchmod(m_file, 0666); // other users' tests share it; refused harmlessly when it is theirs
    }
  }

  QMutex m_mutex;
  QSet<quint16> m_mine;
  int m_file = -1;
};

} // namespace

QString portReservationFile() { return QDir::temp().filePath(QStringLiteral("zarv-test-ports.lock")); }

quint16 firstEphemeralPort() {
  QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
  if (range.open(QIODevice::ReadOnly)) {
    const int low = QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt();
    if (low > 11000 && low < 65536) {
      return quint16(low);
    }
  }
  return 32768;
}

quint16 freeLocalPort() {
  // Below the kernel's ephemeral range: a port taken from that range can be
  // handed to another test's outgoing connection before the core binds it.
  const int ephemeralLow = firstEphemeralPort();
  for (int attempt = 0; attempt < 200; ++attempt) {
    // With a low end of 32768 this draws from 10000 to 32767.
    const auto port = quint16(10000 + QRandomGenerator::global()->bounded(ephemeralLow - 10000));
    if (!PortReservations::instance().reserve(port)) {
      continue;
    }
    // The trial bind finds ports used by programs that take no part in the reservations. The
    // server closes on return, freeing the port for the caller while its reservation stays. A port
    // that fails here also stays reserved, so it is not tried again.
    QTcpServer server;
    if (server.listen(QHostAddress::LocalHost, port)) {
      return port;
    }
  }
  // After 200 misses the kernel chooses; such a port is not reserved.
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

MihomoStandinEnv::MihomoStandinEnv()
    : m_dir(std::make_unique<QTemporaryDir>(QDir(scratchDir()).filePath(QStringLiteral("standin-XXXXXX")))),
      m_process(std::make_unique<QProcess>()), m_config(std::make_unique<OrderedJson>()),
      m_scenario(std::make_unique<OrderedJson>(OrderedJson::object())), m_controllerPort(freeLocalPort()),
      m_secret(QStringLiteral("test-secret-0123456789")) {
  // Reserved ports never repeat within a process, but the kernel's fallback choice can.
  do {
    m_mixedPort = freeLocalPort();
  } while (m_mixedPort == m_controllerPort);
  // start() writes the configuration into this directory and uses it as the working directory, so
  // it must exist first.
  QDir(m_dir->path()).mkpath(QStringLiteral("mihomo"));
  *m_config = {{"mixed-port", m_mixedPort},
               {"external-controller", "127.0.0.1:" + std::to_string(m_controllerPort)},
               {"secret", m_secret.toStdString()},
               {"mode", "rule"},
               {"proxies", OrderedJson::array()},
               {"proxy-groups", OrderedJson::array()},
               {"rules", OrderedJson::array({"MATCH,DIRECT"})}};
  m_process->setProcessChannelMode(QProcess::MergedChannels);
}

MihomoStandinEnv::~MihomoStandinEnv() {
  if (m_process->state() != QProcess::NotRunning) {
    m_process->kill();
    m_process->waitForFinished(3000);
  }
}

QString MihomoStandinEnv::dataDir() const { return QDir(m_dir->path()).filePath(QStringLiteral("mihomo")); }

QString MihomoStandinEnv::configPath() const { return QDir(dataDir()).filePath(QStringLiteral("config.yaml")); }

QString MihomoStandinEnv::scenarioPath() const { return QDir(m_dir->path()).filePath(QStringLiteral("scenario.json")); }

void MihomoStandinEnv::start() {
  QFile file(configPath());
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    // A null m_configText means the JSON configuration is used, which is valid YAML as well. An
    // empty but non-null text is written as it is.
    file.write(m_configText.isNull() ? QByteArray::fromStdString(m_config->dump(2)) : m_configText);
    file.close();
  }
  writeStandinScenario(scenarioPath(), *m_scenario);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QLatin1String(kStandinScenarioVariable), scenarioPath());
  m_process->setProcessEnvironment(environment);
  m_process->setWorkingDirectory(dataDir());
  // Lines left from an earlier run would otherwise make the new process look ready.
  m_output.clear();
  const QStringList arguments{QStringLiteral("-d"), dataDir(), QStringLiteral("-f"), configPath()};
  m_process->start(mihomoStandinPath(), arguments);
  m_process->waitForStarted(kEventWaitMs);
}

::testing::AssertionResult MihomoStandinEnv::startAndWaitReady(int timeoutMs) {
  start();
  QStringList expected{QStringLiteral("RESTful API listening at:")};
  // Port 0 means no mixed listener, so its line is not awaited. This reads m_config even when
  // start() wrote m_configText, so the two must agree on the port.
  if (m_config->value("mixed-port", 0) != 0) {
    expected.append(QStringLiteral("Mixed(http+socks) proxy listening at:"));
  }
  // The stand-in, like the real core, runs on after a listener failed to
  // bind, but it will never be ready.
  const QStringList listenErrors{QStringLiteral("External controller listen error:"),
                                 QStringLiteral("Start Mixed(http+socks) server error:")};
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    const QString text = output();
    if (std::all_of(expected.begin(), expected.end(), [&](const QString &line) { return text.contains(line); })) {
      return ::testing::AssertionSuccess();
    }
    if (std::any_of(listenErrors.begin(), listenErrors.end(),
                    [&](const QString &line) { return text.contains(line); })) {
      return notReady(QStringLiteral("could not listen"));
    }
    if (m_process->state() == QProcess::NotRunning) {
      return notReady(QStringLiteral("ended before it was ready"));
    }
    if (timer.elapsed() > timeoutMs) {
      return notReady(QStringLiteral("was not ready after %1 ms").arg(timeoutMs));
    }
    // Blocks for at most 50 ms and lets QProcess take in output and exit without a running event
    // loop.
    m_process->waitForReadyRead(50);
  }
}

::testing::AssertionResult MihomoStandinEnv::notReady(const QString &why) {
  QString status;
  if (m_process->state() != QProcess::NotRunning) {
    status = QStringLiteral("still running");
  } else if (m_process->error() == QProcess::FailedToStart) {
    status = QStringLiteral("failed to start: %1").arg(m_process->errorString());
  } else if (m_process->exitStatus() == QProcess::CrashExit) {
    status = QStringLiteral("killed by a signal");
  } else {
    status = QStringLiteral("exit status %1").arg(m_process->exitCode());
  }
  const QString text = output();
  return ::testing::AssertionFailure() << "the stand-in core " << why.toStdString() << " (" << status.toStdString()
                                       << "; controller port " << m_controllerPort << ", mixed port "
                                       << m_config->value("mixed-port", 0) << ")\n"
                                       << (text.isEmpty() ? std::string("(no output)")
                                                          : "its output:\n" + text.toStdString());
}

QString MihomoStandinEnv::output() {
  // readAll() consumes what it returns, so earlier output survives only in m_output. Decoding the
  // whole buffer each time keeps a UTF-8 character split between two reads intact.
  m_output.append(m_process->readAll());
  return QString::fromUtf8(m_output);
}

bool MihomoStandinEnv::waitForOutput(const QString &text, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!output().contains(text)) {
    if (timer.elapsed() > timeoutMs || m_process->state() == QProcess::NotRunning) {
      // Looks once more, since the text may have arrived just before the process ended.
      return output().contains(text);
    }
    m_process->waitForReadyRead(50);
  }
  return true;
}

bool MihomoStandinEnv::waitForExit(int timeoutMs) {
  // The state is checked first because waitForFinished() returns false for a process that has
  // already ended.
  const bool ended = m_process->state() == QProcess::NotRunning || m_process->waitForFinished(timeoutMs);
  output();
  return ended;
}

qint64 MihomoStandinEnv::pid() const { return m_process->processId(); }

void MihomoStandinEnv::stop() {
  // processId() is 0 without a running process, and kill() with 0 would signal the test's own
  // process group.
  if (m_process->state() == QProcess::NotRunning) {
    return;
  }
  ::kill(static_cast<pid_t>(m_process->processId()), SIGTERM);
  if (!m_process->waitForFinished(1000)) {
    m_process->kill();
    m_process->waitForFinished(3000);
  }
  output();
}

MihomoStandinEnv::Reply MihomoStandinEnv::request(const QByteArray &method, const QByteArray &target,
                                                  const QByteArray &body, bool withSecret, int timeoutMs) const {
  Reply reply;
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, m_controllerPort);
  if (!socket.waitForConnected(timeoutMs)) {
    return reply;
  }
  QByteArray head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (withSecret) {
    head += "Authorization: Bearer " + m_secret.toUtf8() + "\r\n";
  }
  // A PUT states its length even when the body is empty, as "Content-Length: 0".
  if (!body.isEmpty() || method == "PUT") {
    head += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
  }
  socket.write(head + "\r\n" + body);
  QByteArray received;
  QElapsedTimer timer;
  timer.start();
  // "Connection: close" makes the server's disconnect mark the end of the answer, so no length is
  // parsed. The time limit starts anew after connecting.
  while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < timeoutMs) {
    socket.waitForReadyRead(50);
    received.append(socket.readAll());
  }
  received.append(socket.readAll());
  const qsizetype end = received.indexOf("\r\n\r\n");
  // A socket still connected here means the time ran out; the partial answer is discarded and the
  // default Reply returned.
  if (end < 0 || socket.state() == QAbstractSocket::ConnectedState) {
    return reply; // no complete answer in time
  }
  reply.head = received.left(end);
  reply.body = received.mid(end + 4);
  // "HTTP/1.1 204 No Content" gives 204; a status line without a second word gives 0.
  reply.status = reply.head.split(' ').value(1).toInt();
  return reply;
}

OrderedJson MihomoStandinEnv::requestJson(const QByteArray &method, const QByteArray &target,
                                          const QByteArray &body) const {
  const Reply reply = request(method, target, body);
  // Parsing without exceptions turns an empty or malformed body, including that of a failed
  // request, into a null value.
  OrderedJson parsed = OrderedJson::parse(reply.body.toStdString(), nullptr, false);
  return parsed.is_discarded() ? OrderedJson() : parsed;
}

} // namespace zarv::test
