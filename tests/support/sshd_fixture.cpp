#include "support/sshd_fixture.h"

#include "features/deployment/services/deployment_ssh.h"
#include "support/event_wait.h"

#include "support/mihomo_standin_env.h"
#include "support/test_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace zarv::test {

namespace {

constexpr const char *kSshd = "/usr/sbin/sshd";
// Compiled into Debian's sshd: run by root, it insists on this empty folder
// for its privilege separation and refuses to start without it.
constexpr const char *kPrivsepDir = "/run/sshd";

bool ensurePrivsepDir() {
  const QString path = QString::fromLatin1(kPrivsepDir);
  if (!QFileInfo(path).isDir() && !QDir().mkpath(path)) {
    return false;
  }
  return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                         QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                         QFileDevice::ExeOther);
}

void writeText(const QString &path, const QString &text) {
  QFile file(path);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(text.toUtf8());
}

} // namespace

SshdServer::SshdServer() {
  // Reserved below the ephemeral range, like the stand-in core's ports, so
  // that no other test takes it before sshd binds it.
  m_port = freeLocalPort();
  run({QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
       QStringLiteral("-f"), m_dir.filePath(QStringLiteral("client"))});
  QFile::copy(m_dir.filePath(QStringLiteral("client.pub")), m_dir.filePath(QStringLiteral("authorized_keys")));
  replaceHostKey();
}

SshdServer::~SshdServer() { stop(); }

void SshdServer::script(const QString &command, const QString &bashScript) {
  QDir(m_dir.path()).mkpath(QStringLiteral("scripted"));
  const QString base = m_dir.filePath(QStringLiteral("scripted/%1").arg(++m_scripts));
  writeText(base + QStringLiteral(".cmd"), command);
  // A command without input reaches the server with the channel's watcher before it.
  writeText(base + QStringLiteral(".cmd-watched"), QString::fromUtf8(DeploymentSSH::remoteText(command.toUtf8(), false)));
  writeText(base + QStringLiteral(".sh"), bashScript);
  if (m_scripts == 1) {
    // Commands are routed through the dispatcher from now on. The server
    // just stopped may still hold its port for a moment (a session it forked
    // closing): a start that found the port taken is tried again.
    stop();
    for (int attempt = 0; attempt < 10; ++attempt) {
      m_failure.clear();
      start();
      if (running()) {
        break;
      }
      QThread::msleep(200);
    }
  }
}

QString SshdServer::run(const QStringList &arguments) const {
  QProcess keygen;
  keygen.start(QStringLiteral("ssh-keygen"), arguments);
  keygen.closeWriteChannel();
  keygen.waitForFinished(kEventWaitMs);
  return QString::fromUtf8(keygen.readAllStandardOutput());
}

QString SshdServer::logPath() const { return m_dir.filePath(QStringLiteral("sshd.log")); }

QString SshdServer::log() const {
  QFile file(logPath());
  file.open(QIODevice::ReadOnly);
  return QString::fromLocal8Bit(file.readAll());
}

QString SshdServer::user() const {
  const passwd *entry = ::getpwuid(::getuid());
  return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

QString SshdServer::clientKey() const {
  QFile file(m_dir.filePath(QStringLiteral("client")));
  file.open(QIODevice::ReadOnly);
  return QString::fromUtf8(file.readAll());
}

QString SshdServer::encryptedClientKey(const QString &passphrase) const {
  const QString copy = m_dir.filePath(QStringLiteral("client-encrypted"));
  QFile::remove(copy);
  QFile::copy(m_dir.filePath(QStringLiteral("client")), copy);
  QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // One round of the key derivation: the default's sixteen cost seconds of
  // processor time on a loaded machine, here and in every decoding of it.
  run({QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("-a"), QStringLiteral("1"), QStringLiteral("-N"),
       passphrase, QStringLiteral("-f"), copy});
  QFile file(copy);
  file.open(QIODevice::ReadOnly);
  return QString::fromUtf8(file.readAll());
}

QString SshdServer::hostFingerprint() const {
  // "256 SHA256:... comment (ED25519)"
  const QString line = run({QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                            QStringLiteral("-f"), m_dir.filePath(QStringLiteral("host.pub"))});
  return line.section(QLatin1Char(' '), 1, 1);
}

void SshdServer::replaceHostKey() {
  stop();
  QFile::remove(m_dir.filePath(QStringLiteral("host")));
  QFile::remove(m_dir.filePath(QStringLiteral("host.pub")));
  run({QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
       QStringLiteral("-f"), m_dir.filePath(QStringLiteral("host"))});
  start();
}

bool SshdServer::running() const { return m_process && m_process->state() == QProcess::Running; }

void SshdServer::start() {
  const QString config = m_dir.filePath(QStringLiteral("sshd_config"));
  const QString dispatch = m_dir.filePath(QStringLiteral("dispatch.sh"));
  writeText(dispatch, QStringLiteral("for f in %1/scripted/*.cmd %1/scripted/*.cmd-watched; do\n"
                                     "  [ -e \"$f\" ] || continue\n"
                                     "  if printf '%s' \"$SSH_ORIGINAL_COMMAND\" | cmp -s - \"$f\"; then exec bash \"${f%.cmd*}.sh\"; fi\n"
                                     "done\n"
                                     "exec bash -c \"$SSH_ORIGINAL_COMMAND\"\n")
                          .arg(m_dir.path()));
  writeText(config, QStringLiteral("HostKey %1\n"
                                   "PidFile %2\n"
                                   "AuthorizedKeysFile %3\n"
                                   "ListenAddress 127.0.0.1\n"
                                   "UsePAM no\n"
                                   "StrictModes no\n"
                                   "PermitRootLogin prohibit-password\n"
                                   "PasswordAuthentication no\n"
                                   "KbdInteractiveAuthentication no\n"
                                   "PubkeyAuthentication yes\n"
                                   // What a session asked for shows in the log.
                                   "LogLevel DEBUG1\n"
                                   // Marks every command the server runs as the tests'.
                                   "SetEnv \"%5=%6\"\n"
                                   "%4\n")
                        .arg(m_dir.filePath(QStringLiteral("host")), m_dir.filePath(QStringLiteral("sshd.pid")),
                             m_dir.filePath(QStringLiteral("authorized_keys")),
                             m_scripts > 0 ? QStringLiteral("ForceCommand bash ") + dispatch : QString(),
                             QString::fromLatin1(kTestTreeVariable), testTree()));
  m_failure.clear();
  if (!QFileInfo(QString::fromLatin1(kSshd)).isExecutable()) {
    m_failure = QStringLiteral("%1 is missing: install the openssh-server package (scripts/install-deps.sh)")
                    .arg(QString::fromLatin1(kSshd));
    return;
  }
  if (::getuid() == 0 && !ensurePrivsepDir()) {
    m_failure = QStringLiteral("sshd run by root needs the folder %1 (owned by root, mode 755), and it could not "
                               "be created")
                    .arg(QString::fromLatin1(kPrivsepDir));
    return;
  }
  m_process = std::make_unique<QProcess>();
  m_process->setProcessChannelMode(QProcess::SeparateChannels);
  m_process->setStandardErrorFile(logPath(), QIODevice::Append);
  m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  // The log goes to its file, never to a session's error output.
  // What this start adds to the log begins here.
  const qint64 logStart = QFileInfo(logPath()).size();
  m_process->start(QString::fromLatin1(kSshd), {QStringLiteral("-D"), QStringLiteral("-E"), logPath(), QStringLiteral("-f"),
                                                 config, QStringLiteral("-p"), QString::number(m_port)});
  if (!m_process->waitForStarted(kEventWaitMs)) {
    m_failure = QStringLiteral("%1 could not be started: %2").arg(QString::fromLatin1(kSshd), m_process->errorString());
    return;
  }
  // Ready once it says it listens and accepts connections. A connection
  // alone proves nothing after a restart: a session the server before forked
  // holds the old listening socket until it closes it, and a probe accepted
  // there found a port that refused the next connection. A loaded machine
  // may take many seconds to get there, so the wait is bounded by time.
  const QByteArray listening = QStringLiteral("Server listening on 127.0.0.1 port %1.").arg(m_port).toUtf8();
  const auto saidListening = [&] {
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) && file.seek(logStart) && file.readAll().contains(listening);
  };
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < kEventWaitMs && m_process->state() == QProcess::Running) {
    if (!saidListening()) {
      QThread::msleep(50);
      continue;
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(m_port));
    if (socket.waitForConnected(200)) {
      return;
    }
    QThread::msleep(50);
  }
  m_process->waitForFinished(100);
  const QString said = log().trimmed().section(QLatin1Char('\n'), -3);
  m_failure = m_process->state() == QProcess::Running
                  ? QStringLiteral("sshd did not accept connections on 127.0.0.1:%1 within %2 s").arg(m_port).arg(kEventWaitMs / 1000)
                  : QStringLiteral("sshd exited at start: %1").arg(said.isEmpty() ? QStringLiteral("(no output)") : said);
  stop();
}

void SshdServer::stop() {
  if (!m_process || m_process->state() == QProcess::NotRunning) {
    return;
  }
  m_process->terminate();
  if (!m_process->waitForFinished(5000)) {
    m_process->kill();
    m_process->waitForFinished(5000);
  }
}

} // namespace zarv::test
