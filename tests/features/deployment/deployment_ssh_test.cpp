// The SSH channel against a real OpenSSH server started by the test.

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/i18n/user_message.h"
#include "features/deployment/services/deployment_commands.h"
#include "features/deployment/services/deployment_ssh.h"
#include "support/event_wait.h"
#include "support/ssh_login_standin.h"
#include "support/sshd_fixture.h"

#include "deployment_fixture.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace zarv {
namespace {

using namespace std::chrono_literals;

class DeploymentSSHTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_sshd.running()) << m_sshd.failure().toStdString();
  }

  DeploymentServer record() const {
    DeploymentServer server = test::fixtureServer();
    server.host = QStringLiteral("127.0.0.1");
    server.sshPort = m_sshd.port();
    server.port = m_sshd.port() == 443 ? 8443 : 443;
    server.username = m_sshd.user();
    server.password.clear();
    server.authMethod = DeploymentAuthMethod::PrivateKey;
    server.sshPrivateKey = m_sshd.clientKey();
    server.fingerprint.clear();
    return server;
  }

  // Trusts whatever key the server offers, as a user who checked it would.
  std::shared_ptr<DeploymentConnection> connect(const DeploymentServer &server) {
    return waitForTask(DeploymentSSH::connect(server, std::nullopt, std::nullopt, trustAny()));
  }
  static DeploymentHostKeyCheck trustAny() {
    return [](DeploymentHostKey) -> QCoro::Task<bool> { co_return true; };
  }

  static QString failureOf(std::function<void()> action) {
    try {
      action();
    } catch (const ZarvException &e) {
      return e.message();
    }
    return QStringLiteral("(no failure)");
  }

  test::SshdServer m_sshd;
};

TEST_F(DeploymentSSHTest, PublicKeyLoginPinsTheHostKeyOpenSSHShows) {
  auto connection = connect(record());
  EXPECT_EQ(connection->fingerprint(), m_sshd.hostFingerprint());
  EXPECT_TRUE(connection->fingerprint().startsWith(QLatin1String("SHA256:")));
  EXPECT_EQ(waitForTask(connection->run(QStringLiteral("echo '  hello  '"))), QStringLiteral("hello"));

  // The same pin connects again.
  DeploymentServer pinned = record();
  pinned.fingerprint = connection->fingerprint();
  EXPECT_EQ(connect(pinned)->fingerprint(), pinned.fingerprint);
}

// The first connection to a real OpenSSH server: the key OpenSSH shows is
// put to the check before the login; no check, or a "no", ends the attempt.
TEST_F(DeploymentSSHTest, AnUnpinnedKeyIsTrustedOnlyWhenTheCheckSaysYes) {
  const DeploymentServer server = record();
  try {
    waitForTask(DeploymentSSH::connect(server));
    FAIL() << "an unpinned key was trusted without asking";
  } catch (const DeploymentHostKeyUnconfirmed &e) {
    EXPECT_EQ(e.offered().fingerprint, m_sshd.hostFingerprint());
  }
  QList<DeploymentHostKey> shown;
  const auto answer = [&](bool trust) -> DeploymentHostKeyCheck {
    return [&, trust](DeploymentHostKey key) -> QCoro::Task<bool> {
      shown << key;
      co_return trust;
    };
  };
  EXPECT_THROW(waitForTask(DeploymentSSH::connect(server, std::nullopt, std::nullopt, answer(false))),
               DeploymentHostKeyRefused);
  auto connection = waitForTask(DeploymentSSH::connect(server, std::nullopt, std::nullopt, answer(true)));
  EXPECT_EQ(connection->fingerprint(), m_sshd.hostFingerprint());
  EXPECT_EQ(waitForTask(connection->run(QStringLiteral("echo in"))), QStringLiteral("in"));
  ASSERT_EQ(shown.size(), 2);
  EXPECT_EQ(shown[0].fingerprint, m_sshd.hostFingerprint());
  EXPECT_TRUE(shown[0].type.startsWith(QLatin1String("ssh-")) || shown[0].type.startsWith(QLatin1String("ecdsa-")))
      << shown[0].type.toStdString();

  // A pinned record is not asked again.
  DeploymentServer pinned = server;
  pinned.fingerprint = connection->fingerprint();
  EXPECT_EQ(waitForTask(DeploymentSSH::connect(pinned, std::nullopt, std::nullopt, answer(false)))->fingerprint(),
            pinned.fingerprint);
  EXPECT_EQ(shown.size(), 2);
}

TEST_F(DeploymentSSHTest, AChangedHostKeyIsRefusedNamingBothKeys) {
  DeploymentServer pinned = record();
  pinned.fingerprint = connect(pinned)->fingerprint();
  const QString before = pinned.fingerprint;
  m_sshd.replaceHostKey();
  const QString after = m_sshd.hostFingerprint();
  ASSERT_NE(before, after);
  try {
    connect(pinned);
    FAIL() << "a changed host key was accepted";
  } catch (const DeploymentHostKeyChanged &e) {
    EXPECT_TRUE(e.message().startsWith(QLatin1String("SSH host key changed")));
    EXPECT_TRUE(e.message().contains(before));
    EXPECT_TRUE(e.message().contains(after));
    EXPECT_EQ(e.stored(), before);
    EXPECT_EQ(e.offered(), after);
  }
}

TEST_F(DeploymentSSHTest, KeyDecodingFailuresHappenBeforeAnyConnection) {
  DeploymentServer server = record();
  server.sshPort = 1; // nothing listens: a failure here would be a network one
  server.port = 443;
  server.sshPrivateKey = m_sshd.encryptedClientKey(QStringLiteral("right passphrase"));
  EXPECT_EQ(failureOf([&] { connect(server); }), QStringLiteral("This SSH key requires a passphrase"));
  server.sshKeyPassphrase = QStringLiteral("wrong passphrase");
  EXPECT_EQ(failureOf([&] { connect(server); }),
            QStringLiteral("Invalid SSH private key, unsupported format, or incorrect passphrase"));
  server.sshPrivateKey = QStringLiteral("not a key at all");
  EXPECT_EQ(failureOf([&] { connect(server); }), QStringLiteral("Unsupported SSH private key format"));

  DeploymentServer encrypted = record();
  encrypted.sshPrivateKey = m_sshd.encryptedClientKey(QStringLiteral("right passphrase"));
  encrypted.sshKeyPassphrase = QStringLiteral("right passphrase");
  EXPECT_EQ(waitForTask(connect(encrypted)->run(QStringLiteral("echo in"))), QStringLiteral("in"));
}

// A connection that fails before SSH starts names the failure as every other
// network failure does, never in libssh's English words, so that it reads
// in the interface language where it is shown.
TEST_F(DeploymentSSHTest, ConnectionFailuresReadAsNetworkFailures) {
  // A port nothing listens on any more.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const int closedPort = probe.serverPort();
  probe.close();
  // A listener that hangs up at once, as a host whose SSH service is gone.
  QTcpServer hangUp;
  ASSERT_TRUE(hangUp.listen(QHostAddress::LocalHost));
  QObject::connect(&hangUp, &QTcpServer::newConnection, &hangUp, [&hangUp] {
    while (QTcpSocket *socket = hangUp.nextPendingConnection()) {
      socket->abort();
      socket->deleteLater();
    }
  });
  const struct {
    const char *host;
    int port;
    const char *english;
    const char *chinese;
  } cases[] = {
      {"127.0.0.1", closedPort, "The connection to 127.0.0.1 was refused", "127.0.0.1 拒绝了连接"},
      {"127.0.0.1", hangUp.serverPort(), "127.0.0.1 closed the connection unexpectedly", "127.0.0.1 意外关闭了连接"},
      {"no-such-host.invalid", 22, "The server no-such-host.invalid was not found", "找不到服务器 no-such-host.invalid"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.english);
    DeploymentServer server = record();
    server.host = QString::fromLatin1(c.host);
    server.sshPort = c.port;
    server.port = c.port == 443 ? 8443 : 443;
    const QString failure = failureOf([&] { connect(server); });
    EXPECT_EQ(failure, QString::fromUtf8(c.english));
    EXPECT_EQ(userMessage(failure, QStringLiteral("zh")), QString::fromUtf8(c.chinese));
  }
}

TEST_F(DeploymentSSHTest, AnUnknownKeyIsALoginFailure) {
  DeploymentServer server = record();
  test::SshdServer other; // a pair the first server does not know
  server.sshPrivateKey = other.clientKey();
  EXPECT_TRUE(failureOf([&] { connect(server); }).startsWith(QLatin1String("SSH login failed")));
}

TEST_F(DeploymentSSHTest, CapturesKeepTheTailsAndFailuresCarryThem) {
  auto connection = connect(record());
  const QString out = waitForTask(connection->run(QStringLiteral("head -c 39999 /dev/zero | tr '\\0' a; printf z")));
  EXPECT_GE(out.size(), 16384);
  EXPECT_LE(out.size(), 32768);
  EXPECT_TRUE(out.endsWith(QLatin1String("aaz")));

  EXPECT_EQ(failureOf([&] { waitForTask(connection->run(QStringLiteral("echo systemd is not running; exit 13"))); }),
            QStringLiteral("Remote command failed (13): systemd is not running"));
  const QString error = failureOf([&] {
    waitForTask(connection->run(QStringLiteral("head -c 20000 /dev/zero | tr '\\0' e >&2; echo last >&2; exit 2")));
  });
  EXPECT_TRUE(error.startsWith(QLatin1String("Remote command failed (2): ")));
  EXPECT_TRUE(error.endsWith(QLatin1String("eeelast")));
  EXPECT_LE(error.size(), 16384 + 40);
}

TEST_F(DeploymentSSHTest, InputArrivesAsExactBytesFollowedByEndOfFile) {
  auto connection = connect(record());
  const QString file = m_sshd.dir() + QStringLiteral("/input");
  const QString text = QStringLiteral("h\u00e9llo \u4e16\u754c\n  second line\n");
  waitForTask(connection->run(QStringLiteral("cat > '%1'").arg(file), text));
  QFile written(file);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), text.toUtf8());
  // Without input the command sees end of file at once.
  EXPECT_EQ(waitForTask(connection->run(QStringLiteral("cat; echo done"))), QStringLiteral("done"));
}

TEST_F(DeploymentSSHTest, TheSnapshotCommandHasItsOwnLimitAndHidesItsOutput) {
  m_sshd.script(DeploymentCommands::snapshot(), QStringLiteral("head -c 4194305 /dev/zero | tr '\\0' s\n"));
  auto connection = connect(record());
  EXPECT_EQ(failureOf([&] { waitForTask(connection->run(DeploymentCommands::snapshot())); }),
            QStringLiteral("Remote deployment response exceeds the size limit"));

  test::SshdServer failing;
  DeploymentServer server = record();
  server.sshPort = failing.port();
  server.sshPrivateKey = failing.clientKey();
  failing.script(DeploymentCommands::snapshot(), QStringLiteral("echo secret configuration; exit 4\n"));
  ASSERT_TRUE(failing.running()) << failing.failure().toStdString();
  ASSERT_TRUE(failing.running()) << failing.failure().toStdString();
  auto second = connect(server);
  EXPECT_EQ(failureOf([&] { waitForTask(second->run(DeploymentCommands::snapshot())); }),
            QStringLiteral("Remote command failed (4): Unable to read remote deployment"));
}

// The process of the command that wrote its id to `pidFile`, while it still
// runs: the shell that wrote the file became `sleep 600`. 0 once it has
// ended, or before it started.
pid_t runningSleep(const QString &pidFile) {
  QFile file(pidFile);
  if (!file.open(QIODevice::ReadOnly)) {
    return 0;
  }
  const pid_t pid = file.readAll().trimmed().toInt();
  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
  const bool sleeping = pid > 0 && cmdline.open(QIODevice::ReadOnly) &&
                        cmdline.readAll() == QByteArray("sleep\0" "600\0", 10);
  return sleeping ? pid : 0;
}

// A command that hangs is given up at its time limit: the connection closes,
// and the server is asked to end the command (a "signal" request, then the
// channel's close). OpenSSH honours that request for logins with privilege
// separation and refuses it for root, whose command then runs on; whatever
// the server left running, the test ends it.
TEST_F(DeploymentSSHTest, AHangingCommandIsEndedAndTheChannelClosed) {
  const QString pidFile = QDir(m_sshd.dir()).filePath(QStringLiteral("hanging.pid"));
  const auto running = [&] { return runningSleep(pidFile); };
  const auto endIt = qScopeGuard([&] {
    if (const pid_t pid = running()) {
      ::kill(pid, SIGKILL);
    }
  });

  auto connection = connect(record());
  try {
    waitForTask(connection->run(QStringLiteral("echo $$ > '%1'; exec sleep 600").arg(pidFile), std::nullopt, 20000ms));
    FAIL() << "a hanging command returned";
  } catch (const TimeoutException &e) {
    EXPECT_EQ(e.message(), QStringLiteral("Remote operation timed out"));
  }
  EXPECT_EQ(failureOf([&] { waitForTask(connection->run(QStringLiteral("echo again"))); }),
            QStringLiteral("SSH connection closed"));
  ASSERT_NE(running(), 0) << "the command never started";
  EXPECT_TRUE(QTest::qWaitFor([&] { return m_sshd.log().contains(QStringLiteral("req signal")); }, test::kEventWaitMs))
      << m_sshd.log().right(2000).toStdString();
  if (::getuid() != 0) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return running() == 0; }, test::kEventWaitMs)) << "the server did not end the command";
  }
}

// A program that quits in the middle of a long remote command (a hung
// "apt-get") takes the command with it, also where the server ignores the
// signal request: sshd refuses it for every session with a forced command,
// as here, and servers before OpenSSH 7.9 do not know it.
TEST_F(DeploymentSSHTest, ACommandStillRunningEndsWithTheConnection) {
  m_sshd.script(QStringLiteral("no such command"), QStringLiteral("true\n")); // every session forced from now on
  const QString pidFile = QDir(m_sshd.dir()).filePath(QStringLiteral("hung.pid"));
  const auto running = [&] { return runningSleep(pidFile); };
  const auto endIt = qScopeGuard([&] {
    if (const pid_t pid = running()) {
      ::kill(pid, SIGKILL);
    }
  });

  std::shared_ptr<DeploymentConnection> connection = connect(record());
  // Still the command's output and status while nothing goes wrong.
  EXPECT_EQ(waitForTask(connection->run(QStringLiteral("echo out; echo err >&2; exit 0"))), QStringLiteral("out"));
  EXPECT_EQ(failureOf([&] { waitForTask(connection->run(QStringLiteral("read line; echo \"[$line]\"; exit 3"))); }),
            QStringLiteral("Remote command failed (3): []"));

  QCoro::Task<QString> hung = connection->run(QStringLiteral("echo $$ > '%1'; exec sleep 600").arg(pidFile),
                                              std::nullopt, 600s);
  ASSERT_TRUE(QTest::qWaitFor([&] { return running() != 0; }, test::kEventWaitMs)) << "the command never started";
  // What the service does when the program quits: close the channel and let it go.
  connection->close();
  connection.reset();
  EXPECT_EQ(failureOf([&] { waitForTask(std::move(hung)); }), QStringLiteral("SSH connection closed"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return running() == 0; }, test::kEventWaitMs))
      << "the command outlived its connection\n"
      << m_sshd.log().right(2000).toStdString();
}

// Password and keyboard-interactive logins against libssh's own server side:
// the password answers the hidden questions of the first round, in whatever
// language they are asked, and nothing else.
TEST(DeploymentSSHLoginTest, PasswordAndKeyboardInteractiveLogins) {
  using Standin = test::SshLoginStandin;
  const QString secret = QStringLiteral("p\u00e4ss w0rd");
  struct Case {
    const char *name;
    Standin::Options options;
    QString password;
    QString failure; // empty: the login succeeds
    QList<QStringList> answers;
  };
  const auto kbdint = [&](QList<Standin::Prompt> prompts,
                          std::optional<QList<Standin::Prompt>> secondRound = std::nullopt) {
    Standin::Options options;
    options.password = false;
    options.keyboardInteractive = true;
    options.secret = secret;
    options.prompts = std::move(prompts);
    options.secondRound = std::move(secondRound);
    return options;
  };
  Standin::Options password;
  password.secret = secret;
  const QString other = QStringLiteral("The server asked for something other than the password: ");
  const QList<Case> cases = {
      {"password", password, secret, {}, {}},
      {"wrong password", password, QStringLiteral("guess"), QStringLiteral("SSH login failed"), {}},
      {"password prompt", kbdint({{QStringLiteral("Password: "), false}}), secret, {}, {{secret}}},
      {"Chinese password prompt", kbdint({{QStringLiteral("\u5bc6\u7801\uff1a"), false}}), secret, {}, {{secret}}},
      {"German password prompt", kbdint({{QStringLiteral("Passwort: "), false}}), secret, {}, {{secret}}},
      {"Spanish password prompt", kbdint({{QStringLiteral("Contrase\u00f1a: "), false}}), secret, {}, {{secret}}},
      {"wrong answer", kbdint({{QStringLiteral("Password: "), false}}), QStringLiteral("guess"),
       QStringLiteral("SSH login failed"), {{QStringLiteral("guess")}}},
      {"question that echoes", kbdint({{QStringLiteral("Password: "), true}}), secret, other + QStringLiteral("Password:"),
       {}},
      {"hidden question after an echoed one",
       kbdint({{QStringLiteral("Username: "), true}, {QStringLiteral("Passwort: "), false}}), secret,
       other + QStringLiteral("Username:"), {}},
      {"a second round that asks for a code",
       kbdint({{QStringLiteral("Passwort: "), false}}, QList<Standin::Prompt>{{QStringLiteral("OTP: "), false}}), secret,
       other + QStringLiteral("OTP:"), {{secret}}},
      {"a closing round without questions", kbdint({{QStringLiteral("Password: "), false}}, QList<Standin::Prompt>{}),
       secret, {}, {{secret}, {}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Standin standin(c.options);
    ASSERT_TRUE(standin.running());
    DeploymentServer server = test::fixtureServer();
    server.host = QStringLiteral("127.0.0.1");
    server.sshPort = standin.port();
    server.password = c.password;
    server.fingerprint = standin.hostFingerprint();
    QString failure;
    try {
      auto connection = waitForTask(DeploymentSSH::connect(server));
      EXPECT_EQ(connection->fingerprint(), standin.hostFingerprint());
      // The stand-in echoes the text it was asked to run: the command behind its channel watcher.
      EXPECT_EQ(waitForTask(connection->run(QStringLiteral("uname -sm"))),
                QStringLiteral("ran: ") + QString::fromUtf8(DeploymentSSH::remoteText("uname -sm", false)).trimmed());
      connection->close();
    } catch (const ZarvException &e) {
      failure = e.message();
    }
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(standin.answers(), c.answers);
    if (!c.options.password) {
      EXPECT_TRUE(standin.passwords().isEmpty());
    }
  }
}

// Whatever the host key's trouble (another key than the pinned one, no pin
// and nobody to ask, no pin and the user says no), the password never
// leaves; when the user is asked, that happens before it leaves.
TEST(DeploymentSSHLoginTest, ThePasswordWaitsForTheHostKey) {
  using Standin = test::SshLoginStandin;
  for (const bool interactive : {false, true}) {
    SCOPED_TRACE(interactive ? "keyboard-interactive" : "password");
    Standin::Options options;
    options.password = !interactive;
    options.keyboardInteractive = interactive;
    options.secret = QStringLiteral("hunter2 secret");
    options.prompts = {{QStringLiteral("Password: "), false}};
    Standin standin(options);
    ASSERT_TRUE(standin.running());
    DeploymentServer server = test::fixtureServer();
    server.host = QStringLiteral("127.0.0.1");
    server.sshPort = standin.port();
    server.password = options.secret;
    const auto nothingArrived = [&] {
      EXPECT_TRUE(standin.passwords().isEmpty());
      EXPECT_TRUE(standin.answers().isEmpty());
    };

    server.fingerprint = QStringLiteral("SHA256:") + QString(43, QLatin1Char('W'));
    EXPECT_THROW(waitForTask(DeploymentSSH::connect(server)), DeploymentHostKeyChanged);
    nothingArrived();

    server.fingerprint.clear();
    try {
      waitForTask(DeploymentSSH::connect(server));
      ADD_FAILURE() << "an unpinned key was trusted without asking";
    } catch (const DeploymentHostKeyUnconfirmed &e) {
      EXPECT_EQ(e.offered().fingerprint, standin.hostFingerprint());
    }
    nothingArrived();

    QList<DeploymentHostKey> shown;
    bool sentBeforeAsking = false;
    const auto answer = [&](bool trust) -> DeploymentHostKeyCheck {
      return [&, trust](DeploymentHostKey key) -> QCoro::Task<bool> {
        shown << key;
        sentBeforeAsking = sentBeforeAsking || !standin.passwords().isEmpty() || !standin.answers().isEmpty();
        co_return trust;
      };
    };
    EXPECT_THROW(waitForTask(DeploymentSSH::connect(server, std::nullopt, std::nullopt, answer(false))),
                 DeploymentHostKeyRefused);
    nothingArrived();

    auto connection = waitForTask(DeploymentSSH::connect(server, std::nullopt, std::nullopt, answer(true)));
    EXPECT_EQ(connection->fingerprint(), standin.hostFingerprint());
    EXPECT_FALSE(sentBeforeAsking);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.last().type, QStringLiteral("ssh-ed25519"));
    EXPECT_EQ(shown.last().fingerprint, standin.hostFingerprint());
    EXPECT_EQ(interactive ? standin.answers().size() : standin.passwords().size(), 1);
    connection->close();
  }
}

} // namespace
} // namespace zarv
