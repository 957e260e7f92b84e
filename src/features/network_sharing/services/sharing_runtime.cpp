/*
 * Runs the sharing core in child processes and checks that traffic really passes through them.
 * enable() settles which copy of the core is run, network() describes the physical interface, and
 * start() opens a token endpoint, builds the configuration and spawns the core, returning a tunnel
 * that its holder probes and stops. control() spawns the core as a plain forwarder in the same way
 * and opens an SSH session over it. These are coroutines, so objects may go away during a wait;
 * shared flags and values copied before the wait cover that.
 */
#include "features/network_sharing/services/sharing_runtime.h"

#include "base/async/first_emission.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "features/deployment/services/deployment_ssh.h"
#include "features/network_sharing/services/sharing_token_server.h"
#include "platform/linux/linux_sharing_network.h"
#include "platform/linux/process_runner.h"

#include <QCoroProcess>
#include <QCoroTask>
#include <QCoroTimer>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <csignal>

namespace zarv {

namespace {

using namespace std::chrono_literals;

// The timer lives in the coroutine frame, so it lasts as long as the wait; the thread must run an
// event loop.
QCoro::Task<void> pause(std::chrono::milliseconds interval) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(interval);
  co_await timer;
}

// Port 0 lets the system choose. The listener is closed again because the core has to bind the
// number itself.
int availablePort() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0)) {
    throw StateError(QStringLiteral("No free local port"));
  }
  const int port = server.serverPort();
  server.close();
  return port;
}

// Keeps together what one core needs while it runs: the process, the endpoint that serves the
// token, and the values a probe compares. m_alive alone answers running(); it turns false once and
// is never set again.
class LinuxSharingTunnel final : public SharingTunnel {
public:
  LinuxSharingTunnel(std::shared_ptr<QProcess> process, std::unique_ptr<SharingTokenServer> tokens,
                     DeploymentNetworkShare share, QByteArray token, int probePort)
      : m_process(std::move(process)), m_tokens(std::move(tokens)), m_share(std::move(share)),
        m_token(std::move(token)), m_probePort(probePort), m_alive(std::make_shared<bool>(true)) {
    // The handler holds only a weak reference to the flag and not the tunnel, since the process is
    // shared and may finish after the tunnel has gone.
    std::weak_ptr<bool> alive = m_alive;
    QObject::connect(m_process.get(), &QProcess::finished, m_process.get(), [alive] {
      if (auto flag = alive.lock()) {
        *flag = false;
      }
    });
    // The process may have ended before the handler was connected; its signal would then never
    // arrive.
    if (m_process->state() == QProcess::NotRunning) {
      *m_alive = false;
    }
  }
  ~LinuxSharingTunnel() override { *m_alive = false; }

  bool running() const override { return *m_alive; }

  // Asks for the share's path through the local probe port and succeeds only if the body is
  // exactly this tunnel's token, so an answer from another endpoint or an earlier start does not
  // count. Members are used after the waits, so the caller must keep the tunnel until this
  // completes.
  QCoro::Task<bool> probe() override {
    if (!running()) {
      co_return false;
    }
    QTcpSocket socket;
    // A proxy set for the whole application would otherwise take over this loopback connection.
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, quint16(m_probePort));
    // The waits here take the first of the signal and the limit: qCoro's
    // waits with a limit woke the coroutine twice when both came close
    // together, the second time after it had gone on.
    if (socket.state() != QAbstractSocket::ConnectedState) {
      // This reaches only the core's local listener; it says nothing yet about the server.
      const bool connected = co_await firstEmission(&socket, &QAbstractSocket::connected, 3s);
      if (!connected) {
        co_return false;
      }
    }
    const QByteArray request = "GET /" + m_share.uuid.toUtf8() + " HTTP/1.1\r\nhost: " +
                               m_share.healthDomain().toUtf8() + "\r\nconnection: close\r\n\r\n";
    socket.write(request);
    QByteArray response;
    // The head must arrive within 5 s of sending, the rest of the body
    // within 4 s more; the body of a genuine answer is a token, so anything
    // long is refused.
    std::chrono::milliseconds limit = 5s;
    // Goes on after the peer has closed for as long as unread bytes remain.
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
      // Waits only when the buffer is empty, because readyRead is not emitted again for bytes that
      // have already arrived.
      if (socket.bytesAvailable() == 0) {
        // More of the answer, or its end: a peer that closes sends nothing more.
        const bool arrived = co_await FirstEmissionWait(
            &socket,
            [&socket](QObject *context, std::function<void()> fire) {
              // Either signal ends the wait. Both are tied to the context object, so neither
              // connection outlives it.
              QObject::connect(&socket, &QAbstractSocket::disconnected, context, fire);
              return QObject::connect(&socket, &QIODevice::readyRead, context, fire);
            },
            limit);
        if (!arrived) {
          break;
        }
      }
      response += socket.readAll();
      if (response.contains("\r\n\r\n")) {
        limit = 4s;
      }
      if (response.size() > 4096) {
        co_return false;
      }
    }
    // Bytes that arrived with the close are part of the answer too: a token
    // followed by more is not the token.
    response += socket.readAll();
    socket.abort();
    // The blank line ends the head, and its four bytes are skipped to reach the body. A negative
    // index means the head never arrived whole.
    const qsizetype end = response.indexOf("\r\n\r\n");
    if (end < 0 || (!response.startsWith("HTTP/1.1 200 ") && !response.startsWith("HTTP/1.0 200 "))) {
      co_return false;
    }
    const QByteArray body = response.mid(end + 4);
    const QString decoded = QString::fromUtf8(body);
    // Malformed UTF-8 decodes to replacement characters, which encode back to other bytes, so the
    // round trip exposes it. A genuine token is a UUID of 36 characters, well under the limit.
    if (decoded.toUtf8() != body || decoded.size() > 128) {
      co_return false;
    }
    // Asked again because the process may have ended, or stop() been called, during the waits.
    co_return running() && body == m_token;
  }

  // Clears the flag first, so a probe still under way ends as false. A second call finds the
  // endpoint gone and, once the process has ended, does nothing. The caller must hold the tunnel
  // until this completes.
  QCoro::Task<void> stop() override {
    *m_alive = false;
    if (m_tokens) {
      m_tokens->close();
      m_tokens.reset();
    }
    if (m_process->state() != QProcess::NotRunning) {
      m_process->terminate();
      // Gives the process up to 30 times 100 ms, about 3 s, to end by itself before it is killed.
      for (int waited = 0; waited < 30 && m_process->state() != QProcess::NotRunning; ++waited) {
        co_await pause(100ms);
      }
      if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
      }
    }
  }

private:
  std::shared_ptr<QProcess> m_process;
  std::unique_ptr<SharingTokenServer> m_tokens;
  DeploymentNetworkShare m_share;
  QByteArray m_token;
  int m_probePort;
  std::shared_ptr<bool> m_alive;
};

// The SSH session to a server through the local forwarder; closing it ends
// the forwarder.
class SharingControlConnection final : public DeploymentConnection {
public:
  SharingControlConnection(std::shared_ptr<DeploymentConnection> inner, std::shared_ptr<QProcess> forwarder)
      : m_inner(std::move(inner)), m_forwarder(std::move(forwarder)) {}
  ~SharingControlConnection() override { close(); }

  QCoro::Task<QString> run(QString command, std::optional<QString> input,
                           std::chrono::milliseconds timeout) override {
    // The local copy keeps the inner session object in existence if this wrapper is destroyed
    // while the command runs.
    std::shared_ptr<DeploymentConnection> inner = m_inner;
    co_return co_await inner->run(std::move(command), std::move(input), timeout);
  }
  void close() override {
    // An explicit close() is followed by the one in the destructor; the flag makes the second do
    // nothing.
    if (m_closed) {
      return;
    }
    m_closed = true;
    // The session is closed before the forwarder that carries it, while its path still exists.
    m_inner->close();
    if (m_forwarder->state() != QProcess::NotRunning) {
      m_forwarder->terminate();
    }
  }
  QString fingerprint() const override { return m_inner->fingerprint(); }

private:
  std::shared_ptr<DeploymentConnection> m_inner;
  std::shared_ptr<QProcess> m_forwarder;
  bool m_closed = false;
};

} // namespace

LinuxSharingRuntime::LinuxSharingRuntime(ProcessRunner &runner, SharingAccess access, QString applicationDir)
    : m_runner(runner), m_access(std::move(access)), m_applicationDir(std::move(applicationDir)) {}

LinuxSharingRuntime::~LinuxSharingRuntime() { *m_alive = false; }

QString LinuxSharingRuntime::executable() const {
  return m_executableOverride.value_or(m_applicationDir + QStringLiteral("/zarv-share"));
}

// Must have completed with true before start() or control() can use the permitted copy; until then
// executable() names the bundled one. Turning off keeps the path already obtained.
QCoro::Task<void> LinuxSharingRuntime::enable(bool value) {
  if (!value) {
    co_return;
  }
  const QString path = executable();
  if (!QFileInfo::exists(path)) {
    throw StateError(pickCurrentUtf8("The sharing component is missing. Install the complete Linux package.",
                                     "缺少网络共享组件，请安装完整 Linux 安装包"));
  }
  // Copied because the runtime may be destroyed during the wait; afterwards no member may be
  // touched until the copy has been checked.
  const std::shared_ptr<bool> alive = m_alive;
  const QString allowed = co_await m_access(path);
  if (*alive) {
    m_executableOverride = allowed;
  }
}

QCoro::Task<SharingNetwork> LinuxSharingRuntime::network() {
  ProcessOptions options;
  options.timeout = 4s;
  const QString ip = QStringLiteral("ip");
  const QStringList v4Arguments{"-j", "-4", "route", "show", "table", "main", "default"};
  const QStringList v6Arguments{"-j", "-6", "route", "show", "table", "main", "default"};
  const QStringList addressArguments{"-j", "-d", "address", "show"};
  // A task starts running when it is created, so the three commands overlap and the whole takes
  // about as long as the slowest, not the sum.
  QCoro::Task<ProcessResult> v4Task = m_runner.run(ip, v4Arguments, options);
  QCoro::Task<ProcessResult> v6Task = m_runner.run(ip, v6Arguments, options);
  QCoro::Task<ProcessResult> addressTask = m_runner.run(ip, addressArguments, options);
  try {
    const ProcessResult v4 = co_await std::move(v4Task);
    const ProcessResult v6 = co_await std::move(v6Task);
    const ProcessResult addresses = co_await std::move(addressTask);
    if (!v4.succeeded() || !v6.succeeded() || !addresses.succeeded()) {
      throw StateError(QStringLiteral("ip failed"));
    }
    const LinuxSharingNetwork chosen =
        selectLinuxSharingNetwork(v4.standardOutput, v6.standardOutput, addresses.standardOutput);
    // The addresses come from the full listing, not just the chosen interface, because the block
    // rule has to cover all of them.
    co_return SharingNetwork{chosen.interfaceName, chosen.identity, chosen.hasIPv4, chosen.hasIPv6,
                             linuxHostAddresses(addresses.standardOutput)};
  } catch (const std::exception &) {
  }
  // The handler above swallows the exception and falls through to here, so callers get one message
  // whichever step failed.
  throw StateError(pickCurrentUtf8("No Ethernet or Wi-Fi connection is available", "没有可用的以太网或 Wi-Fi 出口"));
}

namespace {

// The guard is the program started and the core is its first argument. Parameters are taken by
// value, so they stay valid across the wait whatever the caller does.
QCoro::Task<std::shared_ptr<QProcess>> spawn(QString guard, QString core, OrderedJson config) {
  if (!QFileInfo::exists(guard)) {
    throw StateError(QStringLiteral("The sharing process supervisor is missing."));
  }
  std::shared_ptr<QProcess> process = ownedProcess();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Emptied so that the core does not send its own connections through a proxy configured for the
  // desktop.
  for (const char *name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"}) {
    environment.insert(QString::fromLatin1(name), QString());
  }
  process->setProcessEnvironment(environment);
  // Nothing reads the output, so QProcess would otherwise go on collecting it in memory.
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  process->setProgram(guard);
  // The configuration, which holds the share's id and keys, goes in through standard input and so
  // appears neither in a file nor on the command line.
  process->setArguments({core, QStringLiteral("run"), QStringLiteral("-c"), QStringLiteral("stdin:")});
  // Forked on the process thread: the interface keeps running meanwhile.
  const bool started = co_await startOffThread(process.get());
  if (!started) {
    process->kill();
    throw StateError(QStringLiteral("Cannot start the sharing process: ") + process->errorString());
  }
  const QByteArray text = QByteArray::fromStdString(json::dumpCompact(config));
  // The count tells what QProcess accepted into its buffer, not what the child has read.
  if (process->write(text) != text.size()) {
    process->terminate();
    throw StateError(QStringLiteral("Cannot hand the configuration to the sharing process"));
  }
  // Takes effect after the buffered text has been written; the end of input tells the core that
  // the configuration is complete.
  process->closeWriteChannel();
  co_return process;
}

} // namespace

QCoro::Task<std::shared_ptr<SharingTunnel>> LinuxSharingRuntime::start(DeploymentServer server,
                                                                       DeploymentNetworkShare share,
                                                                       SharingNetwork network,
                                                                       QStringList lanSubnets) {
  // A new token for each start, so an answer meant for an earlier core cannot pass a probe of this
  // one.
  const QByteArray token = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
  auto tokens = std::make_unique<SharingTokenServer>(QStringLiteral("/") + share.uuid, token);
  // Listens before the configuration is built, which needs the port. If a later step throws, the
  // endpoint goes with its owner.
  if (!tokens->listen(QHostAddress::LocalHost, 0)) {
    throw StateError(QStringLiteral("Cannot open the local health endpoint"));
  }
  const int healthPort = tokens->serverPort();
  // The health port is still held at this point, so the two numbers cannot be the same.
  const int probePort = availablePort();
  const OrderedJson config = buildSharingClientConfig(server, share, network, lanSubnets, healthPort, probePort);
  const QString guard = m_applicationDir + QStringLiteral("/libexec/zarv-core-guard");
  // The last use of members: the core's path is read here, before the wait, and the rest works on
  // locals.
  QCoro::Task<std::shared_ptr<QProcess>> spawning = spawn(guard, executable(), config);
  std::shared_ptr<QProcess> process = co_await std::move(spawning);
  co_return std::make_shared<LinuxSharingTunnel>(std::move(process), std::move(tokens), share, token, probePort);
}

QCoro::Task<std::shared_ptr<DeploymentConnection>> LinuxSharingRuntime::control(DeploymentServer server,
                                                                               DeploymentHostKeyCheck check) {
  // Read before the first wait: the runtime may go meanwhile.
  const QString guard = m_applicationDir + QStringLiteral("/libexec/zarv-core-guard");
  const QString core = executable();
  const SharingNetwork physical = co_await network();
  const int port = availablePort();
  const OrderedJson config = buildSharingControlConfig(server, physical, port);
  QCoro::Task<std::shared_ptr<QProcess>> spawning = spawn(guard, core, config);
  std::shared_ptr<QProcess> forwarder = co_await std::move(spawning);
  // Tries until the forwarder accepts a connection: at most 30 rounds of 150 ms waiting and 100 ms
  // pause, about 7.5 s. It gives up early if the process ends.
  for (int attempt = 0; attempt < 30 && forwarder->state() != QProcess::NotRunning; ++attempt) {
    QTcpSocket probe;
    probe.setProxy(QNetworkProxy::NoProxy);
    probe.connectToHost(QHostAddress::LocalHost, quint16(port));
    bool reached = probe.state() == QAbstractSocket::ConnectedState;
    if (!reached) {
      reached = co_await firstEmission(&probe, &QAbstractSocket::connected, 150ms);
    }
    probe.abort();
    // Checked again because the forwarder may have ended during the wait, and a session needs it
    // running.
    if (forwarder->state() == QProcess::NotRunning) {
      break;
    }
    if (reached) {
      // The server's own login and pinned host key, through the forwarder.
      const std::optional<QString> host = QStringLiteral("127.0.0.1");
      const std::optional<int> hostPort = port;
      // A failure here leaves by exception and is not retried; the loop only waits for the local
      // port.
      QCoro::Task<std::shared_ptr<DeploymentConnection>> connecting = DeploymentSSH::connect(server, host, hostPort, check);
      std::shared_ptr<DeploymentConnection> inner = co_await std::move(connecting);
      // The connection takes over the forwarder, and closing the one ends the other.
      co_return std::make_shared<SharingControlConnection>(std::move(inner), std::move(forwarder));
    }
    co_await pause(100ms);
  }
  throw StateError(pickCurrentUtf8("Cannot start the independent SSH channel", "无法启动独立 SSH 通道"));
}

} // namespace zarv
