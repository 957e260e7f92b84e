#include "features/deployment/services/deployment_ssh.h"

#include "base/async/async.h"
#include "base/diagnostics/connection_log.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/network_failure_text.h"
#include "base/i18n/user_message.h"
#include "features/deployment/models/deployment_server.h"
#include "features/deployment/services/deployment_commands.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QStringDecoder>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <libssh/libssh.h>

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace zarv {

namespace {

#define ZARV_LIBSSH_FUNCTIONS(X) X(ssh_channel_close) X(ssh_channel_free) X(ssh_channel_get_exit_status) X(ssh_channel_new) X(ssh_channel_open_session) X(ssh_channel_poll) X(ssh_channel_poll_timeout) X(ssh_channel_read_nonblocking) X(ssh_channel_request_exec) X(ssh_channel_request_send_signal) X(ssh_channel_send_eof) X(ssh_channel_write) X(ssh_clean_pubkey_hash) X(ssh_connect) X(ssh_disconnect) X(ssh_free) X(ssh_get_error) X(ssh_get_publickey_hash) X(ssh_get_server_publickey) X(ssh_key_free) X(ssh_key_type) X(ssh_key_type_to_char) X(ssh_new) X(ssh_options_set) X(ssh_pki_import_privkey_base64) X(ssh_userauth_kbdint) X(ssh_userauth_kbdint_getnprompts) X(ssh_userauth_kbdint_getprompt) X(ssh_userauth_kbdint_setanswer) X(ssh_userauth_list) X(ssh_userauth_none) X(ssh_userauth_password) X(ssh_userauth_publickey)

// libssh and its Kerberos libraries are loaded on the first SSH connection:
// most starts never deploy, and linking them would map them into every start.
struct LibSsh {
#define ZARV_LIBSSH_FUNCTION(name) decltype(&::name) name = nullptr;
  ZARV_LIBSSH_FUNCTIONS(ZARV_LIBSSH_FUNCTION)
#undef ZARV_LIBSSH_FUNCTION
  QString failure;
};

// The library and its functions, opened once; used only after ensureLibSsh()
// succeeded on the connection's way in.
const LibSsh &libSsh() {
  static const LibSsh lib = [] {
    LibSsh loaded;
    void *handle = dlopen("libssh.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      loaded.failure = QString::fromLocal8Bit(dlerror());
      return loaded;
    }
#define ZARV_LIBSSH_FUNCTION(name)                                                                                    \
  loaded.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                                            \
  if (loaded.name == nullptr && loaded.failure.isEmpty()) {                                                            \
    loaded.failure = QStringLiteral("libssh.so.4 has no %1").arg(QLatin1String(#name));                                \
  }
    ZARV_LIBSSH_FUNCTIONS(ZARV_LIBSSH_FUNCTION)
#undef ZARV_LIBSSH_FUNCTION
    return loaded;
  }();
  return lib;
}

void ensureLibSsh() {
  const LibSsh &lib = libSsh();
  if (!lib.failure.isEmpty()) {
    throw StateError(AppI18n::pickCurrent(QStringLiteral("SSH is unavailable: libssh could not be loaded (%1)"),
                                          QStringLiteral("SSH 不可用：无法加载 libssh（%1）"))
                         .arg(lib.failure));
  }
}

constexpr qsizetype kOutputLimit = 32768;
constexpr qsizetype kOutputKept = 16384;
constexpr qsizetype kSnapshotLimit = 4194304;
constexpr qsizetype kStderrLimit = 16384;
constexpr qsizetype kStderrKept = 8192;
constexpr long kConnectTimeoutSeconds = 25;

enum class Failure { None, Network, Login, Closed, Oversized, Command };

struct WorkResult {
  Failure failure = Failure::None;
  QString message;
  // libssh's own words for a broken connection, for the log.
  QString detail;
  QString out;
  QString err;
  DeploymentHostKey hostKey;
  int exitStatus = -1;
};

struct KeyResult {
  bool ok = false;
  QString message;
  QList<DeploymentSSHKey> keys;
};

DeploymentSSHKey wrap(ssh_key key) { return DeploymentSSHKey(key, [](ssh_key k) { libSsh().ssh_key_free(k); }); }

// Whether the key text is encrypted; nullopt when its form is not known.
std::optional<bool> isEncryptedKey(const QString &pem) {
  if (pem.contains(QLatin1String("-----BEGIN ENCRYPTED PRIVATE KEY-----")) ||
      pem.contains(QLatin1String("Proc-Type: 4,ENCRYPTED"))) {
    return true;
  }
  static const QLatin1String openssh("-----BEGIN OPENSSH PRIVATE KEY-----");
  const qsizetype begin = pem.indexOf(openssh);
  if (begin < 0) {
    if (pem.contains(QLatin1String("-----BEGIN ")) && pem.contains(QLatin1String("PRIVATE KEY-----"))) {
      return false;
    }
    return std::nullopt;
  }
  const qsizetype end = pem.indexOf(QLatin1String("-----END OPENSSH PRIVATE KEY-----"), begin);
  if (end < 0) {
    return std::nullopt;
  }
  const QByteArray body =
      QByteArray::fromBase64(pem.mid(begin + openssh.size(), end - begin - openssh.size()).toLatin1());
  static const QByteArray magic("openssh-key-v1", 15);
  if (!body.startsWith(magic) || body.size() < magic.size() + 4) {
    return std::nullopt;
  }
  const auto *p = reinterpret_cast<const unsigned char *>(body.constData()) + magic.size();
  const quint32 length = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
  if (magic.size() + 4 + qsizetype(length) > body.size()) {
    return std::nullopt;
  }
  return body.mid(magic.size() + 4, length) != "none";
}

KeyResult decodeKeys(const QString &keyText, const QString &passphrase) {
  KeyResult result;
  const QString pem = keyText.trimmed();
  const std::optional<bool> encrypted = isEncryptedKey(pem);
  if (!encrypted) {
    result.message = pickCurrentUtf8("Unsupported SSH private key format", "SSH 私钥格式不支持");
    return result;
  }
  if (*encrypted && passphrase.isEmpty()) {
    result.message = pickCurrentUtf8("This SSH key requires a passphrase", "该 SSH 私钥已加密，请填写私钥密码");
    return result;
  }
  const QByteArray pemBytes = pem.toUtf8();
  const QByteArray pass = passphrase.toUtf8();
  ssh_key key = nullptr;
  if (libSsh().ssh_pki_import_privkey_base64(pemBytes.constData(), passphrase.isEmpty() ? nullptr : pass.constData(),
                                    nullptr, nullptr, &key) != SSH_OK ||
      key == nullptr) {
    result.message = pickCurrentUtf8("Invalid SSH private key, unsupported format, or incorrect passphrase",
                                     "SSH 私钥无效、格式不支持或私钥密码不正确");
    return result;
  }
  result.ok = true;
  result.keys.append(wrap(key));
  return result;
}

// A keyboard-interactive question the password may answer: one whose answer
// the server does not echo, whatever language its text is in ("Password:",
// "Passwort:", "Contraseña:", "密码："). A question whose answer is shown on
// screen asks for something else and ends the login instead.
bool answersWithPassword(bool echo) { return !echo; }

QString otherQuestionText(const QString &prompt) {
  return AppI18n::pickCurrent(QStringLiteral("The server asked for something other than the password: %1"),
                              QStringLiteral("服务器要求输入密码以外的内容：%1"))
      .arg(prompt);
}

QString sshError(ssh_session session) { return QString::fromUtf8(libSsh().ssh_get_error(session)); }

// libssh names a broken connection in the system's English words
// ("Connection refused", "Failed to resolve hostname …", "Socket error:
// disconnected"). The user reads the network-failure sentence of the same
// kind instead, which the interface language translates; the words go to the
// log.
QString sshNetworkFailureText(const QString &host, const QString &detail) {
  const auto says = [&detail](const char *words) { return detail.contains(QLatin1String(words), Qt::CaseInsensitive); };
  QNetworkReply::NetworkError kind = QNetworkReply::UnknownNetworkError;
  if (says("Connection refused")) {
    kind = QNetworkReply::ConnectionRefusedError;
  } else if (says("resolve hostname") || says("Name or service not known")) {
    kind = QNetworkReply::HostNotFoundError;
  } else if (says("Timeout") || says("timed out")) {
    kind = QNetworkReply::TimeoutError;
  } else if (says("Network is unreachable")) {
    kind = QNetworkReply::TemporaryNetworkFailureError;
  } else if (says("disconnected") || says("Connection reset") || says("Broken pipe")) {
    kind = QNetworkReply::RemoteHostClosedError;
  }
  QUrl place;
  place.setScheme(QStringLiteral("ssh"));
  place.setHost(host);
  return networkFailureText(kind, place);
}

void logSshFailure(const QString &host, const QString &detail) {
  if (!detail.isEmpty()) {
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("deployment"),
                                     QStringLiteral("SSH connection to %1 failed: %2").arg(host, detail));
  }
}

// A failure of the connection itself, as the user reads it and as libssh said it.
void failWithNetwork(WorkResult &result, const QString &host, const QString &detail) {
  result.failure = Failure::Network;
  result.detail = detail;
  result.message = sshNetworkFailureText(host, detail);
}

} // namespace

struct DeploymentSSH::Session {
  ssh_session ssh = nullptr;
  // The address connected to, as the failure texts name it.
  QString host;
  std::mutex mutex;
  std::atomic<bool> closed{false};

  ~Session() {
    if (ssh != nullptr) {
      libSsh().ssh_disconnect(ssh);
      libSsh().ssh_free(ssh);
    }
  }
};

DeploymentHostKeyChanged::DeploymentHostKeyChanged(QString stored, QString offered)
    : StateError(AppI18n::pickCurrent(
                     QStringLiteral("SSH host key changed: the saved key is %1, the server now offers %2. "
                                    "Accept the new key only if you know why it changed."),
                     QStringLiteral("SSH 主机密钥已变化：已保存的密钥为 %1，服务器现在提供 %2。"
                                    "仅在确知变化原因时才接受新密钥。"))
                     .arg(stored, offered)),
      m_stored(std::move(stored)), m_offered(std::move(offered)) {}

DeploymentHostKeyUnconfirmed::DeploymentHostKeyUnconfirmed(DeploymentHostKey offered)
    : StateError(pickCurrentUtf8("The SSH host key of this server has not been confirmed yet. Edit the server and "
                                 "save it to check and trust its key.",
                                 "尚未确认该服务器的 SSH 主机密钥。请编辑并保存服务器，核对并信任其密钥。")),
      m_offered(std::move(offered)) {}

DeploymentHostKeyRefused::DeploymentHostKeyRefused()
    : StateError(pickCurrentUtf8("The host key was not trusted. Nothing was sent to the server.",
                                 "未信任该主机密钥，未向服务器发送任何内容。")) {}

DeploymentSSH::DeploymentSSH(std::shared_ptr<Session> session, QString fingerprint)
    : m_session(std::move(session)), m_fingerprint(std::move(fingerprint)) {}

DeploymentSSH::~DeploymentSSH() { close(); }

QString DeploymentSSH::fingerprintOf(const QByteArray &sha256) {
  QByteArray encoded = sha256.toBase64(QByteArray::OmitTrailingEquals);
  return QStringLiteral("SHA256:") + QString::fromLatin1(encoded);
}

QCoro::Task<std::optional<QList<DeploymentSSHKey>>> DeploymentSSH::identitiesFor(DeploymentServer server) {
  validateDeploymentServer(server);
  ensureLibSsh();
  if (server.authMethod != DeploymentAuthMethod::PrivateKey) {
    co_return std::nullopt;
  }
  // The worker gets the key text and passphrase only and returns the keys only.
  // Named first: a temporary future inside co_await is miscompiled by GCC 12.
  QFuture<KeyResult> decoding = QtConcurrent::run(
      [key = server.sshPrivateKey, passphrase = server.sshKeyPassphrase] { return decodeKeys(key, passphrase); });
  const KeyResult result = co_await decoding;
  if (!result.ok) {
    throw FormatException(result.message);
  }
  co_return result.keys;
}

namespace {

WorkResult greet(const std::shared_ptr<DeploymentSSH::Session> &session, const QByteArray &host, int port,
                 const QByteArray &user);
WorkResult logIn(const std::shared_ptr<DeploymentSSH::Session> &session, const QString &password,
                 const std::optional<QList<DeploymentSSHKey>> &keys);

} // namespace

QCoro::Task<std::shared_ptr<DeploymentConnection>>
DeploymentSSH::connect(DeploymentServer server, std::optional<QString> connectionHost,
                       std::optional<int> connectionPort, DeploymentHostKeyCheck check) {
  std::optional<QList<DeploymentSSHKey>> keys = co_await identitiesFor(server);
  auto session = std::make_shared<Session>();
  session->host = connectionHost.value_or(server.host);
  const QByteArray host = session->host.toUtf8();
  const int port = connectionPort.value_or(server.sshPort);
  // The key exchange alone: the server's key is judged before the login sends anything.
  QFuture<WorkResult> greeting =
      QtConcurrent::run([session, host, port, user = server.username.toUtf8()] { return greet(session, host, port, user); });
  const WorkResult hello = co_await greeting;
  if (hello.failure != Failure::None) {
    logSshFailure(session->host, hello.detail);
    throw DeploymentRemoteException(hello.message);
  }
  const DeploymentHostKey offered = hello.hostKey;
  if (!server.fingerprint.isEmpty()) {
    if (server.fingerprint != offered.fingerprint) {
      throw DeploymentHostKeyChanged(server.fingerprint, offered.fingerprint);
    }
  } else if (!check) {
    throw DeploymentHostKeyUnconfirmed(offered);
  } else {
    bool trusted = false;
    try {
      QCoro::Task<bool> asking = check(offered);
      trusted = co_await std::move(asking);
    } catch (...) {
      trusted = false;
    }
    if (!trusted) {
      throw DeploymentHostKeyRefused();
    }
  }
  QFuture<WorkResult> login = QtConcurrent::run(
      [session, password = keys ? QString() : server.password, keys] { return logIn(session, password, keys); });
  const WorkResult result = co_await login;
  logSshFailure(session->host, result.detail);
  switch (result.failure) {
  case Failure::None:
    break;
  case Failure::Login:
    if (!result.detail.isEmpty()) {
      // The connection broke during the login.
      throw StateError(result.message + QStringLiteral(": ") +
                       userMessage(sshNetworkFailureText(session->host, result.detail)));
    }
    throw StateError(result.message);
  default:
    throw DeploymentRemoteException(result.message);
  }
  co_return std::shared_ptr<DeploymentConnection>(new DeploymentSSH(session, offered.fingerprint));
}

namespace {

WorkResult greet(const std::shared_ptr<DeploymentSSH::Session> &session, const QByteArray &host, int port,
                 const QByteArray &user) {
  WorkResult result;
  std::lock_guard lock(session->mutex);
  session->ssh = libSsh().ssh_new();
  ssh_session ssh = session->ssh;
  if (ssh == nullptr) {
    result.failure = Failure::Network;
    result.message = QStringLiteral("SSH client unavailable");
    return result;
  }
  const QString shownHost = QString::fromUtf8(host);
  // Nothing of the user's own SSH setup (config, known hosts, agent keys) takes part.
  const bool no = false;
  const long timeout = kConnectTimeoutSeconds;
  const unsigned int sshPort = unsigned(port);
  libSsh().ssh_options_set(ssh, SSH_OPTIONS_PROCESS_CONFIG, &no);
  libSsh().ssh_options_set(ssh, SSH_OPTIONS_HOST, host.constData());
  libSsh().ssh_options_set(ssh, SSH_OPTIONS_PORT, &sshPort);
  libSsh().ssh_options_set(ssh, SSH_OPTIONS_USER, user.constData());
  libSsh().ssh_options_set(ssh, SSH_OPTIONS_TIMEOUT, &timeout);
  libSsh().ssh_options_set(ssh, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  libSsh().ssh_options_set(ssh, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  if (libSsh().ssh_connect(ssh) != SSH_OK) {
    failWithNetwork(result, shownHost, sshError(ssh));
    return result;
  }
  ssh_key serverKey = nullptr;
  unsigned char *hash = nullptr;
  size_t hashLength = 0;
  if (libSsh().ssh_get_server_publickey(ssh, &serverKey) != SSH_OK ||
      libSsh().ssh_get_publickey_hash(serverKey, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) != SSH_OK) {
    libSsh().ssh_key_free(serverKey);
    failWithNetwork(result, shownHost, sshError(ssh));
    return result;
  }
  result.hostKey.fingerprint =
      DeploymentSSH::fingerprintOf(QByteArray(reinterpret_cast<const char *>(hash), qsizetype(hashLength)));
  const char *type = libSsh().ssh_key_type_to_char(libSsh().ssh_key_type(serverKey));
  result.hostKey.type = type != nullptr ? QString::fromLatin1(type) : QStringLiteral("unknown");
  libSsh().ssh_clean_pubkey_hash(&hash);
  libSsh().ssh_key_free(serverKey);
  return result;
}

WorkResult logIn(const std::shared_ptr<DeploymentSSH::Session> &session, const QString &password,
                 const std::optional<QList<DeploymentSSHKey>> &keys) {
  WorkResult result;
  std::lock_guard lock(session->mutex);
  ssh_session ssh = session->ssh;
  const QString refused = pickCurrentUtf8("SSH login failed", "SSH 登录失败");
  libSsh().ssh_userauth_none(ssh, nullptr);
  const int methods = libSsh().ssh_userauth_list(ssh, nullptr);
  int rc = SSH_AUTH_DENIED;
  if (keys) {
    for (const DeploymentSSHKey &key : *keys) {
      rc = libSsh().ssh_userauth_publickey(ssh, nullptr, key.get());
      if (rc == SSH_AUTH_SUCCESS) {
        break;
      }
    }
  } else {
    const QByteArray secret = password.toUtf8();
    if (methods & SSH_AUTH_METHOD_PASSWORD) {
      rc = libSsh().ssh_userauth_password(ssh, nullptr, secret.constData());
    }
    if (rc != SSH_AUTH_SUCCESS && (methods & SSH_AUTH_METHOD_INTERACTIVE)) {
      rc = libSsh().ssh_userauth_kbdint(ssh, nullptr, nullptr);
      // The password answers the questions of the first round only; a
      // later round that asks anything (a one-time code after the password)
      // ends the login. A later round without questions, as PAM sends at
      // the end, is simply acknowledged.
      bool answered = false;
      while (rc == SSH_AUTH_INFO) {
        const int count = libSsh().ssh_userauth_kbdint_getnprompts(ssh);
        for (int i = 0; i < count; ++i) {
          char echo = 0;
          const QString prompt =
              QString::fromUtf8(libSsh().ssh_userauth_kbdint_getprompt(ssh, unsigned(i), &echo)).trimmed();
          if (answered || !answersWithPassword(echo != 0)) {
            result.failure = Failure::Login;
            result.message = otherQuestionText(prompt);
            return result;
          }
          libSsh().ssh_userauth_kbdint_setanswer(ssh, unsigned(i), secret.constData());
        }
        answered = answered || count > 0;
        rc = libSsh().ssh_userauth_kbdint(ssh, nullptr, nullptr);
      }
    }
  }
  if (rc != SSH_AUTH_SUCCESS) {
    result.failure = Failure::Login;
    result.message = refused;
    if (rc == SSH_AUTH_ERROR) {
      result.detail = sshError(ssh);
    }
  }
  return result;
}

// Appends and keeps the tail once the capture grows past the limit.
void capture(QString &into, const QString &piece, qsizetype limit, qsizetype kept) {
  into += piece;
  if (into.size() > limit) {
    into = into.right(kept);
  }
}

// Put before a command that reads nothing: a watcher holds the channel's
// standard input, which this side keeps open, and the command reads an empty
// input instead. When the channel or the whole connection goes (a time-out,
// the program quitting or dying, a dropped network), the server closes that
// input and the watcher ends the command's process group, so a hung
// "apt-get" does not go on alone. A server's own signal handling cannot be
// relied on for this: servers older than OpenSSH 7.9, and every session
// with a forced command, ignore the signal request.
constexpr char kEndsWithTheChannel[] = "exec 3<&0 </dev/null\n"
                                       "{ cat >/dev/null; kill -s KILL 0; } <&3 >/dev/null 2>&1 &\n"
                                       "exec 3<&-\n";

} // namespace

QByteArray DeploymentSSH::remoteText(const QByteArray &command, bool hasInput) {
  return hasInput ? command : QByteArray(kEndsWithTheChannel) + command;
}

namespace {

WorkResult runCommand(const std::shared_ptr<DeploymentSSH::Session> &session, const QByteArray &command,
                      const std::optional<QByteArray> &input, bool snapshot) {
  WorkResult result;
  std::lock_guard lock(session->mutex);
  ssh_session ssh = session->ssh;
  if (session->closed) {
    result.failure = Failure::Closed;
    return result;
  }
  ssh_channel channel = libSsh().ssh_channel_new(ssh);
  if (channel == nullptr) {
    failWithNetwork(result, session->host, sshError(ssh));
    return result;
  }
  auto fail = [&]() {
    failWithNetwork(result, session->host, sshError(ssh));
    libSsh().ssh_channel_free(channel);
    return result;
  };
  const QByteArray text = DeploymentSSH::remoteText(command, input.has_value());
  if (libSsh().ssh_channel_open_session(channel) != SSH_OK || libSsh().ssh_channel_request_exec(channel, text.constData()) != SSH_OK) {
    return fail();
  }
  if (input) {
    qsizetype written = 0;
    while (written < input->size() && !session->closed) {
      const int n = libSsh().ssh_channel_write(channel, input->constData() + written, uint32_t(input->size() - written));
      if (n == SSH_ERROR) {
        return fail();
      }
      written += n;
    }
    libSsh().ssh_channel_send_eof(channel);
  }
  // Without input the channel's standard input stays open for the watcher
  // until the channel is closed below.

  QStringDecoder outDecoder(QStringDecoder::Utf8);
  QStringDecoder errDecoder(QStringDecoder::Utf8);
  bool oversized = false;
  char buffer[16384];
  for (;;) {
    if (session->closed) {
      // Ends a command that is still running on the server as well.
      libSsh().ssh_channel_request_send_signal(channel, "KILL");
      libSsh().ssh_channel_close(channel);
      libSsh().ssh_channel_free(channel);
      result.failure = Failure::Closed;
      return result;
    }
    const int ready = libSsh().ssh_channel_poll_timeout(channel, 50, 0);
    if (ready == SSH_ERROR) {
      return fail();
    }
    int n = 0;
    while (ready > 0 && !oversized && (n = libSsh().ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 0)) > 0) {
      const QString piece = outDecoder.decode(QByteArrayView(buffer, n));
      if (snapshot) {
        result.out += piece;
        if (result.out.size() > kSnapshotLimit) {
          oversized = true;
          result.out.clear();
        }
      } else {
        capture(result.out, piece, kOutputLimit, kOutputKept);
      }
    }
    if (n == SSH_ERROR) {
      return fail();
    }
    int e = 0;
    while ((e = libSsh().ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 1)) > 0) {
      capture(result.err, errDecoder.decode(QByteArrayView(buffer, e)), kStderrLimit, kStderrKept);
    }
    if (e == SSH_ERROR) {
      return fail();
    }
    if (oversized || (ready == SSH_EOF && libSsh().ssh_channel_poll(channel, 1) <= 0)) {
      break;
    }
  }
  if (oversized) {
    libSsh().ssh_channel_close(channel);
    libSsh().ssh_channel_free(channel);
    result.failure = Failure::Oversized;
    return result;
  }
  result.exitStatus = libSsh().ssh_channel_get_exit_status(channel);
  libSsh().ssh_channel_close(channel);
  libSsh().ssh_channel_free(channel);
  if (result.exitStatus != 0) {
    result.failure = Failure::Command;
  }
  return result;
}

} // namespace

QCoro::Task<QString> DeploymentSSH::run(QString command, std::optional<QString> input,
                                        std::chrono::milliseconds timeout) {
  const bool snapshot = command == DeploymentCommands::snapshot();
  std::optional<QByteArray> bytes;
  if (input) {
    bytes = input->toUtf8();
  }
  auto session = m_session;
  auto work = [](std::shared_ptr<Session> session, QByteArray command, std::optional<QByteArray> input,
                 bool snapshot) -> QCoro::Task<WorkResult> {
    QFuture<WorkResult> running = QtConcurrent::run(
        [session, command, input, snapshot] { return runCommand(session, command, input, snapshot); });
    co_return co_await running;
  };
  WorkResult result;
  try {
    QCoro::Task<WorkResult> task = work(session, command.toUtf8(), bytes, snapshot);
    result = co_await withTimeout(std::move(task), timeout, pickCurrentUtf8("Remote operation timed out", "远程操作超时"));
  } catch (const TimeoutException &) {
    close();
    throw;
  }
  switch (result.failure) {
  case Failure::None:
    co_return result.out.trimmed();
  case Failure::Closed:
    throw StateError(pickCurrentUtf8("SSH connection closed", "SSH 连接已关闭"));
  case Failure::Oversized:
    throw DeploymentRemoteException(QStringLiteral("Remote deployment response exceeds the size limit"));
  case Failure::Command: {
    const QString status = result.exitStatus < 0 ? QStringLiteral("no exit status") : QString::number(result.exitStatus);
    const QString detail = snapshot ? QStringLiteral("Unable to read remote deployment")
                                    : (result.out + QLatin1Char('\n') + result.err).trimmed();
    throw DeploymentRemoteException(QStringLiteral("Remote command failed (%1): %2").arg(status, detail));
  }
  default:
    logSshFailure(session->host, result.detail);
    throw DeploymentRemoteException(result.message);
  }
}

void DeploymentSSH::close() {
  if (m_session) {
    m_session->closed = true;
  }
}

} // namespace zarv
