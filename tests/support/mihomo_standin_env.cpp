#include "support/mihomo_standin_env.h"

#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <signal.h>

namespace zarv::test {

QString mihomoStandinPath() { return buildPath(QStringLiteral("tests/mihomo_standin")); }

QString writeStandinScenario(const QString &path, const OrderedJson &scenario) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    file.write(QByteArray::fromStdString(scenario.dump(2)));
  }
  return path;
}

quint16 freeLocalPort() {
  // Below the kernel's ephemeral range: a port taken from that range can be
  // handed to another test's outgoing connection before the core binds it.
  int ephemeralLow = 32768;
  QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
  if (range.open(QIODevice::ReadOnly)) {
    const int low = QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt();
    if (low > 11000) {
      ephemeralLow = low;
    }
  }
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = quint16(10000 + QRandomGenerator::global()->bounded(ephemeralLow - 10000));
    QTcpServer server;
    if (server.listen(QHostAddress::LocalHost, port)) {
      return port;
    }
  }
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

MihomoStandinEnv::MihomoStandinEnv()
    : m_dir(std::make_unique<QTemporaryDir>(QDir(scratchDir()).filePath(QStringLiteral("standin-XXXXXX")))),
      m_process(std::make_unique<QProcess>()), m_config(std::make_unique<OrderedJson>()),
      m_scenario(std::make_unique<OrderedJson>(OrderedJson::object())), m_controllerPort(freeLocalPort()),
      m_secret(QStringLiteral("test-secret-0123456789")) {
  do {
    m_mixedPort = freeLocalPort();
  } while (m_mixedPort == m_controllerPort);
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
    file.write(m_configText.isNull() ? QByteArray::fromStdString(m_config->dump(2)) : m_configText);
    file.close();
  }
  writeStandinScenario(scenarioPath(), *m_scenario);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QLatin1String(kStandinScenarioVariable), scenarioPath());
  m_process->setProcessEnvironment(environment);
  m_process->setWorkingDirectory(dataDir());
  m_output.clear();
  const QStringList arguments{QStringLiteral("-d"), dataDir(), QStringLiteral("-f"), configPath()};
  m_process->start(mihomoStandinPath(), arguments);
  m_process->waitForStarted(5000);
}

bool MihomoStandinEnv::startAndWaitReady(int timeoutMs) {
  start();
  if (!waitForOutput(QStringLiteral("RESTful API listening at:"), timeoutMs)) {
    return false;
  }
  const int mixed = m_config->value("mixed-port", 0);
  return mixed == 0 || waitForOutput(QStringLiteral("Mixed(http+socks) proxy listening at:"), timeoutMs);
}

QString MihomoStandinEnv::output() {
  m_output.append(m_process->readAll());
  return QString::fromUtf8(m_output);
}

bool MihomoStandinEnv::waitForOutput(const QString &text, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!output().contains(text)) {
    if (timer.elapsed() > timeoutMs || m_process->state() == QProcess::NotRunning) {
      return output().contains(text);
    }
    m_process->waitForReadyRead(50);
  }
  return true;
}

bool MihomoStandinEnv::waitForExit(int timeoutMs) {
  const bool ended = m_process->state() == QProcess::NotRunning || m_process->waitForFinished(timeoutMs);
  output();
  return ended;
}

qint64 MihomoStandinEnv::pid() const { return m_process->processId(); }

void MihomoStandinEnv::stop() {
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
  if (!body.isEmpty() || method == "PUT") {
    head += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
  }
  socket.write(head + "\r\n" + body);
  QByteArray received;
  QElapsedTimer timer;
  timer.start();
  while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < timeoutMs) {
    socket.waitForReadyRead(50);
    received.append(socket.readAll());
  }
  received.append(socket.readAll());
  const qsizetype end = received.indexOf("\r\n\r\n");
  if (end < 0 || socket.state() == QAbstractSocket::ConnectedState) {
    return reply; // no complete answer in time
  }
  reply.head = received.left(end);
  reply.body = received.mid(end + 4);
  reply.status = reply.head.split(' ').value(1).toInt();
  return reply;
}

OrderedJson MihomoStandinEnv::requestJson(const QByteArray &method, const QByteArray &target,
                                          const QByteArray &body) const {
  const Reply reply = request(method, target, body);
  OrderedJson parsed = OrderedJson::parse(reply.body.toStdString(), nullptr, false);
  return parsed.is_discarded() ? OrderedJson() : parsed;
}

} // namespace zarv::test
