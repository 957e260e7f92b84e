// The deployment service over the real desktop keyring (gnome-keyring) with
// a scripted remote, and one pass through a real OpenSSH server.

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/storage/secure_storage.h"
#include "features/deployment/services/deployment_commands.h"
#include "features/deployment/services/deployment_service.h"
#include "features/deployment/services/deployment_ssh.h"
#include "features/deployment/services/deployment_toolkit.h"
#include "support/event_wait.h"
#include "support/freed_memory_poison.h"
#include "support/keyring_fixture.h"
#include "support/scripted_deployment_connection.h"
#include "support/sshd_fixture.h"

#include "deployment_fixture.h"
#include "deployment_service_fixture.h"

#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace zarv {
namespace {

using DeploymentServiceTest = test::DeploymentServiceFixture;

TEST_F(DeploymentServiceTest, LoadRepairsInterruptedOperations) {
  DeploymentServer deploying = fresh();
  deploying.id = QStringLiteral("a");
  deploying.host = QStringLiteral("198.51.100.1");
  deploying.status = QStringLiteral("deploying");
  DeploymentServer generating = test::fixtureServer();
  generating.id = QStringLiteral("b");
  generating.host = QStringLiteral("198.51.100.2");
  generating.pendingLink = test::fixtureLink(DeploymentProtocol::Vmess, 8443);
  generating.generationStatus = QStringLiteral("generating");
  DeploymentServer deleting = test::fixtureServer();
  deleting.id = QStringLiteral("c");
  deleting.host = QStringLiteral("198.51.100.3");
  deleting.links = {test::fixtureLink(DeploymentProtocol::Vmess, 8443)};
  deleting.pendingDeletionId = deleting.links.first().identity();
  deleting.deletionStatus = QStringLiteral("deleting");
  deleting.status = QStringLiteral("deploying"); // the deletion rule wins
  DeploymentServer quiet = test::fixtureServer();
  quiet.id = QStringLiteral("d");
  quiet.host = QStringLiteral("198.51.100.4");
  store({deploying, generating, deleting, quiet});

  load();
  ASSERT_EQ(m_service->servers().size(), 4);
  EXPECT_EQ(m_service->server(QStringLiteral("a")).status, QStringLiteral("failed"));
  EXPECT_EQ(m_service->server(QStringLiteral("a")).lastError, QStringLiteral("Previous operation interrupted; deploy again"));
  EXPECT_EQ(m_service->server(QStringLiteral("b")).generationStatus, QStringLiteral("failed"));
  EXPECT_EQ(m_service->server(QStringLiteral("b")).lastError, QStringLiteral("Link generation is incomplete. Please retry."));
  EXPECT_EQ(m_service->server(QStringLiteral("c")).deletionStatus, QStringLiteral("failed"));
  EXPECT_EQ(m_service->server(QStringLiteral("c")).status, QStringLiteral("deploying"));
  EXPECT_EQ(m_service->server(QStringLiteral("c")).lastError, QStringLiteral("Link deletion is incomplete. Please retry."));
  EXPECT_EQ(m_service->server(QStringLiteral("d")).toJson(), quiet.toJson());
  EXPECT_TRUE(writes.isEmpty()); // repairs reach the keyring with the next change
}

TEST_F(DeploymentServiceTest, LoadMovesTheLastLinkOfAnOldInterruptedGenerationBack) {
  DeploymentServer old = test::fixtureServer();
  old.status = QStringLiteral("failed");
  old.links = {test::fixtureLink(DeploymentProtocol::Vmess, 8443),
               test::fixtureLink(DeploymentProtocol::Trojan, 8444, QStringLiteral("22222222-2222-4333-8444-555555555555"))};
  OrderedJson json = old.toJson();
  json.erase("generationStatus");
  waitForTask(m_storage->writeDeployments(QString::fromStdString(OrderedJson::array({json}).dump())));
  load();
  const DeploymentServer repaired = m_service->servers().first();
  EXPECT_EQ(repaired.status, QStringLiteral("unverified"));
  EXPECT_EQ(repaired.generationStatus, QStringLiteral("failed"));
  ASSERT_TRUE(repaired.pendingLink);
  EXPECT_EQ(repaired.pendingLink->protocol, DeploymentProtocol::Trojan);
  EXPECT_EQ(repaired.links.size(), 1);
}

TEST_F(DeploymentServiceTest, AnUnreadableEntryIsALoadErrorAndRefusesOperations) {
  waitForTask(m_storage->writeDeployments(QStringLiteral("{not json")));
  waitForTask(m_service->load());
  ASSERT_TRUE(m_service->loadError());
  EXPECT_FALSE(m_service->loading());
  EXPECT_EQ(failureOf(m_service->save(fresh())), QStringLiteral("Deployment service is busy or unavailable"));
}

TEST_F(DeploymentServiceTest, SaveNormalisesAndGuardsRecords) {
  load();
  DeploymentServer server = fresh();
  server.fingerprint = QStringLiteral("SHA256:") + QString(43, QLatin1Char('B'));
  waitForTask(m_service->save(server));
  ASSERT_EQ(writes.size(), 1);
  EXPECT_EQ(m_service->servers().size(), 1);
  EXPECT_EQ(DeploymentServer::fromJson(OrderedJson::parse(keyring().toStdString()).at(0)).toJson(),
            m_service->servers().first().toJson());

  DeploymentServer twin = fresh();
  twin.id = QStringLiteral("another");
  EXPECT_EQ(failureOf(m_service->save(twin)), QStringLiteral("This server already exists"));

  // A new address means a new host key; an unchanged one keeps the pin.
  DeploymentServer renamed = server;
  renamed.name = QStringLiteral("Renamed");
  renamed.fingerprint.clear();
  waitForTask(m_service->save(renamed));
  EXPECT_EQ(m_service->server(server.id).fingerprint, server.fingerprint);
  DeploymentServer moved = server;
  moved.host = QStringLiteral("203.0.113.8");
  waitForTask(m_service->save(moved));
  EXPECT_TRUE(m_service->server(server.id).fingerprint.isEmpty());

  DeploymentServer deployed = test::fixtureServer();
  deployed.id = QStringLiteral("deployed");
  deployed.host = QStringLiteral("203.0.113.9");
  deployed.tlsEmail = QStringLiteral("admin@example.com");
  waitForTask(m_service->save(deployed));
  deployed.port = 8443;
  EXPECT_EQ(failureOf(m_service->save(deployed)), QStringLiteral("Deployed server address and ports are locked"));
}

TEST_F(DeploymentServiceTest, TestPinsTheKeySynchronisesAndLogsInOrder) {
  store({fresh()});
  load();
  test::ScriptedRemote remote;
  m_service->setConnectionOverride(remote.opener());
  const QString id = fresh().id;
  int notifications = 0;
  QObject::connect(m_service.get(), &DeploymentService::changed, [&] { ++notifications; });

  waitForTask(m_service->test(id));
  ASSERT_TRUE(remote.last);
  EXPECT_TRUE(remote.last->closed());
  EXPECT_FALSE(m_service->busyServerId());
  EXPECT_EQ(remote.last->commands, (QStringList{DeploymentCommands::preflight(), DeploymentCommands::snapshot()}));

  // Keyring writes: the pin, the first log line, the synchronised record,
  // the second log line, the final record.
  ASSERT_EQ(writes.size(), 5);
  EXPECT_EQ(written(0).fingerprint, remote.offeredKey);
  EXPECT_TRUE(written(0).log.isEmpty());
  EXPECT_TRUE(written(1).log.contains(QStringLiteral(" SSH OK · ")));
  EXPECT_EQ(written(2).status, QStringLiteral("pending")); // nothing deployed yet
  EXPECT_TRUE(written(3).log.endsWith(QStringLiteral("Xray: missing · 0 links\n")));
  EXPECT_TRUE(written(4).lastError.isEmpty());
  EXPECT_EQ(keyring(), writes.last());
  EXPECT_EQ(notifications, 5 + 2); // every write, plus busy on and off
}

TEST_F(DeploymentServiceTest, AChangedHostKeyIsStoredOnlyWhenTheUserAcceptsIt) {
  DeploymentServer server = fresh();
  server.fingerprint = QStringLiteral("SHA256:") + QString(43, QLatin1Char('B'));
  store({server});
  load();
  test::ScriptedRemote remote;
  m_service->setConnectionOverride(remote.opener());

  const QString failure = failureOf(m_service->test(server.id));
  EXPECT_TRUE(failure.contains(QLatin1String("SSH host key changed"))) << failure.toStdString();
  EXPECT_TRUE(failure.contains(server.fingerprint));
  EXPECT_TRUE(failure.contains(remote.offeredKey));
  EXPECT_EQ(m_service->server(server.id).fingerprint, server.fingerprint);
  EXPECT_EQ(m_service->server(server.id).lastError, failure);
  EXPECT_FALSE(remote.last); // nothing ran

  EXPECT_FALSE(failureOf(m_service->acceptHostKey(server.id, QStringLiteral("not a key"))).isEmpty());
  waitForTask(m_service->acceptHostKey(server.id, remote.offeredKey));
  EXPECT_EQ(m_service->server(server.id).fingerprint, remote.offeredKey);
  // The refusal's message went with the refused key, in the keyring too.
  EXPECT_EQ(m_service->server(server.id).lastError, QString());
  EXPECT_FALSE(keyring().contains(QLatin1String("host key changed")));

  // A message of another fault stays when a key is accepted.
  const QString other = QStringLiteral("Remote command failed (1): apt-get: not found");
  DeploymentServer failed = m_service->server(server.id);
  failed.fingerprint = server.fingerprint;
  failed.lastError = other;
  store({failed});
  load();
  waitForTask(m_service->acceptHostKey(server.id, remote.offeredKey));
  EXPECT_EQ(m_service->server(server.id).lastError, other);
  waitForTask(m_service->test(server.id));
  EXPECT_TRUE(m_service->server(server.id).lastError.isEmpty());
}

TEST_F(DeploymentServiceTest, NoSecretReachesTheErrorTheLogOrTheCallerInAnyEncoding) {
  DeploymentServer server = fresh();
  server.password = QStringLiteral("p@ss w0rd/+?&secret");
  store({server});
  load();

  DeploymentServer keyed = fresh();
  keyed.id = QStringLiteral("keyed");
  keyed.host = QStringLiteral("203.0.113.20");
  keyed.authMethod = DeploymentAuthMethod::PrivateKey;
  keyed.password.clear();
  keyed.sshPrivateKey = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n"
                                       "b3BlbnNzaC1rZXktdjEAAAAACmFlczI1Ni1jdHIAAAAGYmNyeXB0AAAAGAAAABB\n"
                                       "-----END OPENSSH PRIVATE KEY-----");
  keyed.sshKeyPassphrase = QStringLiteral("correct horse battery");
  store({server, keyed});
  load();

  struct Case {
    const char *name;
    QString id;
    QString secret;
  };
  const QString keyLine = keyed.sshPrivateKey.split(QLatin1Char('\n')).at(1);
  const QList<Case> cases = {
      {"password", server.id, server.password},
      {"key line", keyed.id, keyLine},
      {"passphrase", keyed.id, keyed.sshKeyPassphrase},
  };
  for (const Case &c : cases) {
    const QByteArray bytes = c.secret.toUtf8();
    const QList<std::pair<const char *, QString>> encodings = {
        {"plain", c.secret},
        {"percent", QString::fromLatin1(QUrl::toPercentEncoding(c.secret))},
        {"base64", QString::fromLatin1(bytes.toBase64())},
        {"base64 after other bytes", QString::fromLatin1(("user:" + bytes).toBase64())},
        {"base64url", QString::fromLatin1(("x" + bytes).toBase64(QByteArray::Base64UrlEncoding))},
    };
    for (const auto &[encoding, form] : encodings) {
      SCOPED_TRACE(std::string(c.name) + " / " + encoding);
      test::ScriptedRemote remote;
      remote.failures.insert(DeploymentCommands::preflight(), QStringLiteral("Remote command failed (10): saw ") + form);
      m_service->setConnectionOverride(remote.opener());
      const QString failure = failureOf(m_service->test(c.id));
      const DeploymentServer after = m_service->server(c.id);
      EXPECT_TRUE(failure.contains(QLatin1String("***"))) << failure.toStdString();
      for (const QString &leak : {c.secret, form, QString::fromLatin1(bytes.toBase64(QByteArray::OmitTrailingEquals))}) {
        EXPECT_FALSE(failure.contains(leak)) << failure.toStdString();
        EXPECT_FALSE(after.lastError.contains(leak));
        EXPECT_FALSE(after.log.contains(leak));
      }
    }
  }
}

TEST_F(DeploymentServiceTest, OneOperationAtATime) {
  store({fresh()});
  load();
  test::ScriptedRemote remote;
  bool tried = false;
  QString second;
  m_service->setConnectionOverride([&](DeploymentServer server,
                                      DeploymentHostKeyCheck check) -> QCoro::Task<std::shared_ptr<DeploymentConnection>> {
    if (!tried) {
      tried = true;
      second = failureOf(m_service->remove(server.id));
    }
    return remote.opener()(server, check);
  });
  waitForTask(m_service->test(fresh().id));
  EXPECT_EQ(second, QStringLiteral("Deployment service is busy or unavailable"));
  EXPECT_EQ(m_service->servers().size(), 1);
  waitForTask(m_service->remove(fresh().id));
  EXPECT_TRUE(m_service->servers().isEmpty());
  EXPECT_EQ(keyring(), QStringLiteral("[]"));
}

// The service goes (its container is disposed when the user quits) while the
// keyring writes its records: the operation ends with "Deployment service
// closed" once the write is done, and the gone service is not touched.
TEST_F(DeploymentServiceTest, AServiceGoneWhileItsRecordsAreWrittenEndsTheOperation) {
  store({fresh()});
  auto gate = std::make_shared<Completion>();
  int writing = 0;
  m_service = std::make_unique<DeploymentService>(
      [this] { return m_storage->readDeployments(); },
      [this, gate, &writing](QString text) -> QCoro::Task<void> {
        // The function goes with the service: the frame keeps its own copies.
        test::DeploymentServiceFixture *fixture = this;
        const std::shared_ptr<Completion> held = gate;
        ++writing;
        co_await held->wait();
        fixture->writes.append(text);
        co_await fixture->m_storage->writeDeployments(text);
      });
  load();
  auto removing = detail::launch(m_service->remove(fresh().id));
  ASSERT_TRUE(QTest::qWaitFor([&writing] { return writing == 1; }, test::kEventWaitMs));
  {
    test::FreedMemoryPoison poison(0xA5);
    m_service.reset();
    gate->finish();
    ASSERT_TRUE(QTest::qWaitFor([&removing] { return removing->done.isDone(); }, test::kEventWaitMs));
  }
  try {
    removing->take();
    ADD_FAILURE() << "the operation went on";
  } catch (const StateError &error) {
    EXPECT_EQ(error.message(), QStringLiteral("Deployment service closed"));
  }
  EXPECT_EQ(writing, 1);
  EXPECT_EQ(keyring(), QStringLiteral("[]")) << "the write itself was not cut off";
}

DeploymentHostKeyCheck answerServiceHostKey(bool trust, QList<DeploymentHostKey> *shown = nullptr) {
  return [trust, shown](DeploymentHostKey key) -> QCoro::Task<bool> {
    if (shown != nullptr) {
      shown->append(key);
    }
    co_return trust;
  };
}

// A server's first host key is trusted only by the user of the server
// dialog: a save without anyone to ask stores no pin and no operation runs
// on the record; a "no" stores nothing at all.
TEST_F(DeploymentServiceTest, AFirstHostKeyIsTrustedOnlyByTheUser) {
  load();
  test::ScriptedRemote remote;
  m_service->setConnectionOverride(remote.opener());
  DeploymentServer server = fresh();
  server.fingerprint.clear();

  waitForTask(m_service->save(server));
  EXPECT_TRUE(m_service->server(server.id).fingerprint.isEmpty());
  const QString refused = failureOf(m_service->test(server.id));
  EXPECT_TRUE(refused.startsWith(QLatin1String("The SSH host key of this server has not been confirmed"))) << refused.toStdString();
  EXPECT_FALSE(remote.last);
  EXPECT_TRUE(remote.asked.isEmpty());

  const qsizetype before = writes.size();
  const QString stored = keyring();
  EXPECT_EQ(failureOf(m_service->save(server, answerServiceHostKey(false))),
            QStringLiteral("The host key was not trusted. Nothing was sent to the server."));
  DeploymentServer other = fresh();
  other.id = QStringLiteral("second");
  other.host = QStringLiteral("203.0.113.50");
  other.fingerprint.clear();
  EXPECT_FALSE(failureOf(m_service->save(other, answerServiceHostKey(false))).isEmpty());
  EXPECT_EQ(writes.size(), before);
  EXPECT_EQ(keyring(), stored);
  EXPECT_EQ(m_service->servers().size(), 1);
  EXPECT_FALSE(remote.last);

  QList<DeploymentHostKey> shown;
  waitForTask(m_service->save(other, answerServiceHostKey(true, &shown)));
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown.last().type, remote.offeredType);
  EXPECT_EQ(shown.last().fingerprint, remote.offeredKey);
  EXPECT_EQ(m_service->server(other.id).fingerprint, remote.offeredKey);
  ASSERT_TRUE(remote.last);
  EXPECT_TRUE(remote.last->closed());
  EXPECT_TRUE(remote.last->commands.isEmpty());
  waitForTask(m_service->test(other.id));

  // A pinned record is saved without a connection.
  remote.last.reset();
  other.name = QStringLiteral("Renamed");
  waitForTask(m_service->save(other, answerServiceHostKey(false)));
  EXPECT_EQ(m_service->server(other.id).name, QStringLiteral("Renamed"));
  EXPECT_FALSE(remote.last);
}

// A new server record that logs in to `sshd` on this machine with its
// client key (its proxy port another than the SSH port).
DeploymentServer onSshd(test::SshdServer &sshd) {
  DeploymentServer server = DeploymentServiceTest::fresh();
  server.host = QStringLiteral("127.0.0.1");
  server.sshPort = sshd.port();
  server.port = sshd.port() == 443 ? 8443 : 443;
  server.username = sshd.user();
  server.authMethod = DeploymentAuthMethod::PrivateKey;
  server.password.clear();
  server.sshPrivateKey = sshd.clientKey();
  return server;
}

// The whole way through a real OpenSSH server: the user is shown the key
// OpenSSH shows and only then is it pinned; a new host key is refused and
// kept out of the record until accepted.
TEST_F(DeploymentServiceTest, HostKeysThroughARealServer) {
  test::SshdServer sshd;
  ASSERT_TRUE(sshd.running()) << sshd.failure().toStdString();
  DeploymentServer server = onSshd(sshd);
  server.fingerprint.clear();
  load();
  QList<DeploymentHostKey> shown;
  EXPECT_FALSE(failureOf(m_service->save(server, answerServiceHostKey(false, &shown))).isEmpty());
  EXPECT_TRUE(m_service->servers().isEmpty());
  EXPECT_TRUE(writes.isEmpty());
  waitForTask(m_service->save(server, answerServiceHostKey(true, &shown)));
  const QString first = sshd.hostFingerprint();
  ASSERT_EQ(shown.size(), 2);
  EXPECT_EQ(shown[0].fingerprint, first);
  EXPECT_EQ(m_service->server(server.id).fingerprint, first);
  // Whatever the machine's own preflight says, the pinned key is accepted.
  EXPECT_FALSE(failureOf(m_service->test(server.id)).contains(QLatin1String("host key")));

  sshd.replaceHostKey();
  const QString failure = failureOf(m_service->test(server.id));
  EXPECT_TRUE(failure.contains(first)) << failure.toStdString();
  EXPECT_TRUE(failure.contains(sshd.hostFingerprint())) << failure.toStdString();
  EXPECT_EQ(m_service->server(server.id).fingerprint, first);
  waitForTask(m_service->acceptHostKey(server.id, sshd.hostFingerprint()));
  failureOf(m_service->test(server.id));
  EXPECT_EQ(m_service->server(server.id).fingerprint, sshd.hostFingerprint());
  EXPECT_FALSE(m_service->server(server.id).lastError.contains(QLatin1String("host key")));
}

// A build without the installer checksum: Deploy says so and never reaches
// the server (no connection, no login, nothing run as root), while the other
// operations still work.
TEST_F(DeploymentServiceTest, WithoutTheInstallerChecksumDeployNeverReachesTheServer) {
  struct Unpinned final : DeploymentToolkit {
    QString installXrayCommand() const override { return DeploymentCommands::installXray(QString()); }
  } unpinned;
  test::SshdServer sshd;
  ASSERT_TRUE(sshd.running()) << sshd.failure().toStdString();
  DeploymentServer server = onSshd(sshd);
  server.fingerprint = sshd.hostFingerprint();
  store({server});
  load();
  m_service->setToolkit(&unpinned);
  EXPECT_FALSE(m_service->canInstallXray());

  // (The fixture's own readiness probe already shows as a connection.)
  const auto connections = [&] { return sshd.log().count(QLatin1String("Connection from")); };
  const qsizetype before = connections();
  const QString failure = failureOf(m_service->deploy(server.id));
  EXPECT_EQ(failure, deploymentUnavailableText());
  EXPECT_TRUE(failure.contains(QLatin1String("not available in this build"))) << failure.toStdString();
  EXPECT_EQ(connections(), before) << sshd.log().toStdString();
  EXPECT_FALSE(sshd.log().contains(QLatin1String("Accepted publickey")));
  EXPECT_TRUE(writes.isEmpty()); // the record is as it was: nothing happened
  EXPECT_EQ(m_service->server(server.id).status, QStringLiteral("pending"));
  EXPECT_FALSE(m_service->busyServerId());

  // The same server is reachable: the refusal above is the build's, not the network's.
  failureOf(m_service->test(server.id));
  EXPECT_TRUE(QTest::qWaitFor([&] { return sshd.log().contains(QLatin1String("Accepted publickey")); }, test::kEventWaitMs));
  EXPECT_GT(connections(), before);

  m_service->setToolkit(nullptr);
  EXPECT_EQ(m_service->canInstallXray(), QByteArray(kXrayInstallerSha256).size() == 64);
}

} // namespace
} // namespace zarv
