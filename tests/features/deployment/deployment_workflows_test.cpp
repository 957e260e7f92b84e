// The remote workflows end to end: the deployment service over the real
// desktop keyring, talking to a stand-in server root where the real remote
// scripts run (digest-checked apply included) with recording stubs.

#include "features/deployment/services/deployment_commands.h"
#include "features/deployment/services/deployment_remote_config.h"
#include "features/deployment/services/deployment_toolkit.h"
#include "support/event_wait.h"
#include "support/freed_memory_poison.h"
#include "support/scripted_deployment_connection.h"

#include "deployment_service_fixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace zarv {
namespace {

const QByteArray kInstaller = "#!/bin/bash\n[ \"$1\" = install ]\n";

// Gives the digest as 64 lowercase hex digits, taken over the raw bytes. A changed newline in the
// installer therefore changes the pin.
QString installerSha256(const QByteArray &bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The installer pin the settings would hold, matching the stand-in's installer.
class TestToolkit final : public DeploymentToolkit {
public:
  // Builds the same text on each call because the pin comes from a constant. Tests rely on that:
  // they compare this string with the commands the connection recorded and use it as the key under
  // which a scripted failure is filed.
  QString installXrayCommand() const override { return DeploymentCommands::installXray(installerSha256(kInstaller)); }
};

class DeploymentWorkflowsTest : public test::DeploymentServiceFixture {
protected:
  void SetUp() override {
    // Has to come first, since the lines below configure the service that the base fixture
    // provides.
    test::DeploymentServiceFixture::SetUp();
    m_service->setToolkit(&m_toolkit);
    m_service->setConnectionOverride(remote.opener());
    remote.root.setInstaller(kInstaller);
    remote.root.setKeyPair(QString::fromLatin1(test::kServerPrivateKey), QString::fromLatin1(test::kServerPublicKey));
    // The node counts as running unless a test says otherwise. Sharing and the switching of shared
    // links are refused on a stopped node, which two tests check by turning this off.
    remote.root.setServiceActive(true);
  }

  // A record never deployed, with self-signed certificates for TLS links.
  static DeploymentServer undeployed() {
    DeploymentServer server = fresh();
    server.tlsMode = QStringLiteral("selfsigned");
    return server;
  }
  // A server deployed earlier: its keys in the record, its whole
  // configuration on the stand-in server, nothing run yet.
  DeploymentServer deployed(const QList<DeploymentLink> &links = {}) {
    // The links must be in the record before the configuration is built from it, so that the
    // server and the record agree on them. The returned value is the local copy made here; a test
    // that needs the record as the service loaded it asks the service.
    DeploymentServer server = undeployed();
    server.links = links;
    server.privateKey = QString::fromLatin1(test::kServerPrivateKey);
    server.publicKey = QString::fromLatin1(test::kServerPublicKey);
    // Eight hex digits, the same form that a first deployment is expected to produce.
    server.shortId = QStringLiteral("0123abcd");
    server.status = QStringLiteral("ready");
    server.remoteDetected = true;
    remote.root.writeFile(QStringLiteral("/usr/local/etc/xray/config.json"),
                          buildDeploymentConfig(server).toUtf8());
    store({server});
    load();
    return server;
  }

  // What each keyring write changed, in order: a new log line, "start"
  // (log emptied), "pin", "keys", "pending", "tls pin" or "record".
  QString steps(DeploymentServer before) const {
    // Gives one label per write, by comparing it with the write before it; the first is compared
    // with the record passed in. The tests run in a fixed priority with the log first, so a write
    // that changes both the log and the status appears under its log line. Pass the record as it
    // stood before the first entry in the list of writes, or the first label will be wrong.
    QStringList result;
    for (qsizetype i = 0; i < writes.size(); ++i) {
      const DeploymentServer now = written(i);
      if (now.log != before.log) {
        // Takes the last line of the log and drops the nine characters that precede its message,
        // so the expected texts carry no prefix that changes between runs. If one write added two
        // lines, just the later one would show.
        result << (now.log.isEmpty() ? QStringLiteral("start")
                                     : now.log.trimmed().split(QLatin1Char('\n')).last().mid(9));
      } else if (now.fingerprint != before.fingerprint) {
        result << QStringLiteral("pin");
      } else if (now.privateKey != before.privateKey) {
        result << QStringLiteral("keys");
      } else if (now.pendingLink && (!before.pendingLink || (now.pendingLink->toJson() != before.pendingLink->toJson() &&
                                                             now.generationStatus == before.generationStatus))) {
        result << QStringLiteral("pending");
      } else if (now.tlsFingerprint != before.tlsFingerprint) {
        result << QStringLiteral("tls pin");
      } else {
        // The remainder: status changes, a finished link moving into the list, a new error text,
        // and also a write in which none of the compared fields differ.
        result << QStringLiteral("record");
      }
      // Moves the comparison on, so a label describes the change since the previous write and not
      // since the start.
      before = now;
    }
    return result.join(QStringLiteral(" | "));
  }

  QString remoteConfig() const { return QString::fromUtf8(remote.root.readFile(QStringLiteral("/usr/local/etc/xray/config.json"))); }
  // Collects the opened ports in call order over the whole test, repeats included. The option is
  // the third word of a recorded call, after the program name and one argument; the size check
  // passes over shorter calls. The prefix is 11 characters long, so "--add-port=443/tcp" yields
  // "443/tcp".
  QStringList firewallRules() const {
    QStringList rules;
    for (const QStringList &call : remote.root.callsOf(QStringLiteral("firewall-cmd"))) {
      if (call.size() > 2 && call.at(2).startsWith(QLatin1String("--add-port="))) {
        rules << call.at(2).mid(11);
      }
    }
    return rules;
  }
  // Copies the first link of the protocol into a member and returns a reference to that member.
  // The next call overwrites it, so callers either copy the link or take what they need, such as
  // its identity, before calling again.
  const DeploymentLink &onlyLink(const QString &id, DeploymentProtocol protocol) {
    for (const DeploymentLink &link : m_service->server(id).links) {
      if (link.protocol == protocol) {
        m_link = link;
        return m_link;
      }
    }
    // Ends the test with an exception when the link is absent, where an empty link would let later
    // comparisons fail in confusing ways.
    throw std::runtime_error("no such link");
  }

  // For operations that return a share. A task that succeeds yields a text that matches no
  // expected message, so a missing refusal shows up as a failed comparison. Exceptions of other
  // kinds pass through to the test framework.
  static QString shareFailure(QCoro::Task<DeploymentNetworkShare> task) {
    try {
      waitForTask(std::move(task));
    } catch (const ZarvException &e) {
      return e.message();
    }
    return QStringLiteral("(no failure)");
  }

  // The service is given the address of this object. A service created later in a test needs it
  // set again.
  TestToolkit m_toolkit;
  test::ScriptedRemote remote;
  DeploymentLink m_link;
};

TEST_F(DeploymentWorkflowsTest, DeploymentOntoAFreshServerBuildsTheWholeConfiguration) {
  const DeploymentServer server = undeployed();
  store({server});
  load();
  waitForTask(m_service->deploy(server.id));

  const DeploymentServer done = m_service->server(server.id);
  EXPECT_EQ(done.status, QStringLiteral("ready"));
  EXPECT_TRUE(done.lastError.isEmpty());
  EXPECT_EQ(done.privateKey, QString::fromLatin1(test::kServerPrivateKey));
  EXPECT_EQ(done.publicKey, QString::fromLatin1(test::kServerPublicKey));
  // The short id is made during the run, so its form can be checked but not its value.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(done.shortId).hasMatch()) << done.shortId.toStdString();
  EXPECT_TRUE(done.remoteDetected);
  EXPECT_EQ(done.fingerprint, remote.offeredKey);
  EXPECT_TRUE(remoteConfig().contains(QString::fromLatin1(kDeploymentRealityTag)));
  // The exact list fixes the order as well as the set. The server is inspected once before the
  // installation and again after it, and the second look comes right before the keys and the
  // apply. The apply expects "missing" because no configuration existed on this server; on one
  // with a configuration the digest check would need that file's digest.
  EXPECT_EQ(remote.last->commands,
            (QStringList{DeploymentCommands::preflight(), DeploymentCommands::snapshot(),
                         DeploymentCommands::dependencies(), m_toolkit.installXrayCommand(),
                         DeploymentCommands::snapshot(), DeploymentCommands::keys(),
                         DeploymentCommands::applyExpected(QStringLiteral("missing")),
                         DeploymentCommands::firewall(443)}));
  // With no links in the record, the node's own port is the one port to open.
  EXPECT_EQ(firewallRules(), QStringList{QStringLiteral("443/tcp")});
  // The keys are written before the configuration is applied, so a failure from step 4 on leaves
  // them in the keyring and a later attempt can use the same pair.
  EXPECT_EQ(steps(server),
            (QStringList{"record", "Connecting SSH", "record", "[1/5] Installing dependencies", "[2/5] Installing Xray",
                         "[3/5] Generating keys", "keys", "[4/5] Applying and validating configuration",
                         "[5/5] Opening node ports", "Ready; allow node ports in your cloud firewall", "record"})
                .join(QStringLiteral(" | ")));
  // The first write precedes the connection: the stored record already says that a deployment is
  // under way before anything is done on the server.
  EXPECT_EQ(written(0).status, QStringLiteral("deploying"));
  // The stored text is the last one written through the service, so the final state really reached
  // the keyring.
  EXPECT_EQ(keyring(), writes.last());
  EXPECT_TRUE(remote.last->closed());
  EXPECT_FALSE(m_service->busyServerId());

  // A redeployment keeps the keys and the server's listeners and rewrites
  // only the metadata; the server's configuration is synchronised first.
  const QString before = remoteConfig();
  // Empties the list so that the labels and indexes below refer to the second run alone.
  writes.clear();
  waitForTask(m_service->deploy(server.id));
  EXPECT_EQ(m_service->server(server.id).privateKey, done.privateKey);
  EXPECT_EQ(m_service->server(server.id).shortId, done.shortId);
  // Compares parsed listeners and not the file's text, because the metadata in the same file is
  // allowed to change.
  EXPECT_EQ(decodeDeploymentConfig(remoteConfig())["inbounds"], decodeDeploymentConfig(before)["inbounds"]);
  // Compared with the first run, step 3 and the key write are gone because the record already has
  // keys. The log is emptied first, as it still held the earlier run, and one more plain record
  // write comes from taking over the server's configuration before the installation.
  EXPECT_EQ(steps(done), (QStringList{"start", "Connecting SSH", "record", "record", "[1/5] Installing dependencies",
                                      "[2/5] Installing Xray", "[4/5] Applying and validating configuration",
                                      "[5/5] Opening node ports", "Ready; allow node ports in your cloud firewall",
                                      "record"})
                             .join(QStringLiteral(" | ")));
}

TEST_F(DeploymentWorkflowsTest, AnEmptyListenerListReceivesTheBuiltListeners) {
  // The record has no links, so exactly one listener is expected back, the Reality one.
  const DeploymentServer server = deployed();
  OrderedJson config = decodeDeploymentConfig(remoteConfig());
  // An empty list is a different case from a missing file: the configuration exists and is read,
  // yet offers no listeners to keep. The extra field shows that the rest of the file is carried
  // over and not rebuilt.
  config["inbounds"] = OrderedJson::array();
  config["custom"] = "kept";
  remote.root.writeFile(QStringLiteral("/usr/local/etc/xray/config.json"), QByteArray::fromStdString(config.dump()));
  waitForTask(m_service->deploy(server.id));
  const OrderedJson after = decodeDeploymentConfig(remoteConfig());
  ASSERT_EQ(after["inbounds"].size(), 1u);
  EXPECT_EQ(after["inbounds"][0]["tag"], kDeploymentRealityTag);
  EXPECT_EQ(after["custom"], "kept");
}

TEST_F(DeploymentWorkflowsTest, AFailedDeploymentKeepsItsLogAndMaskedError) {
  DeploymentServer server = undeployed();
  // The toolkit still pins the digest of the original bytes, so this script must be refused at the
  // checksum and never run.
  remote.root.setInstaller("#!/bin/bash\necho tampered\n"); // checksum no longer matches the pin
  store({server});
  load();
  const QString failure = failureOf(m_service->deploy(server.id));
  EXPECT_TRUE(failure.contains(QLatin1String("Xray installer checksum mismatch"))) << failure.toStdString();
  const DeploymentServer after = m_service->server(server.id);
  EXPECT_EQ(after.status, QStringLiteral("failed"));
  EXPECT_EQ(after.lastError, failure);
  // The log stops at the step that failed. The reason is kept apart from it, in the record's last
  // error.
  EXPECT_TRUE(after.log.trimmed().endsWith(QLatin1String("[2/5] Installing Xray")));
  EXPECT_EQ(written(writes.size() - 1).status, QStringLiteral("failed"));
  EXPECT_FALSE(m_service->busyServerId());

  // An installer that runs but does not leave Xray behind.
  remote.root.setInstaller(kInstaller);
  // Failures are filed under the exact command text. The installer was put back just before, so
  // the checksum is no obstacle and this scripted message is the one that surfaces.
  remote.failures.insert(m_toolkit.installXrayCommand(), QStringLiteral("Remote command failed (1): secret"));
  const QString masked = failureOf(m_service->deploy(server.id));
  EXPECT_EQ(masked, QStringLiteral("Remote command failed (1): ***"));
  // Searches for the phrase and not the bare word, so the same word standing elsewhere in the
  // stored record does not count as a leak of the message.
  EXPECT_FALSE(keyring().contains(QLatin1String("failed (1): secret")));
}

TEST_F(DeploymentWorkflowsTest, GenerationAddsOneAccountAndOpensItsPort) {
  const DeploymentServer server = deployed();
  // The spaces around the name must be trimmed before storing. The two empty arguments at the end
  // mean a link that leaves through the server itself and not through a sharing computer.
  waitForTask(m_service->generate(server.id, QStringLiteral("  Phone  "), DeploymentProtocol::Vmess, 8443, {}, {}));

  const DeploymentServer after = m_service->server(server.id);
  EXPECT_FALSE(after.pendingLink);
  EXPECT_TRUE(after.generationStatus.isEmpty());
  const DeploymentLink link = onlyLink(server.id, DeploymentProtocol::Vmess);
  EXPECT_EQ(link.name, QStringLiteral("Phone"));
  EXPECT_EQ(link.port, 8443);
  // The shape of a random UUID: the third group starts with the version digit 4, the fourth with
  // one of 8, 9, a or b for the variant.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                  .match(link.uuid)
                  .hasMatch());
  EXPECT_TRUE(remoteConfig().contains(link.uuid));
  // The pending link is stored before the connection is opened, so an interrupted run still has
  // the link it was creating. Nothing is installed and no keys are made, hence the jump to step 4.
  EXPECT_EQ(steps(server), (QStringList{"pending", "record", "Connecting SSH", "record", "record",
                                        "[4/5] Applying and validating configuration", "[5/5] Opening node ports",
                                        "Ready; allow node ports in your cloud firewall", "record"})
                               .join(QStringLiteral(" | ")));
  EXPECT_EQ(written(0).generationStatus, QStringLiteral("generating"));
  EXPECT_EQ(written(0).pendingLink->username, QStringLiteral("zarv-") + written(0).pendingLink->uuid);
  // The node's own port is opened again along with the new one; the run covers the full set of
  // ports and not just the difference.
  EXPECT_EQ(firewallRules(), (QStringList{"443/tcp", "8443/tcp"}));
}

TEST_F(DeploymentWorkflowsTest, GenerationPreconditionsStoreNothing) {
  DeploymentServer unready = undeployed();
  store({unready});
  load();
  const QString id = unready.id;
  // An undeployed node and a blank name share one message, so this case uses a valid name and port
  // to make the missing deployment the sole cause.
  EXPECT_EQ(failureOf(m_service->generate(id, QStringLiteral("x"), DeploymentProtocol::Vmess, 8443, {}, {})),
            QStringLiteral("Deploy first and enter a node name"));
  const DeploymentServer server = deployed();
  struct Case {
    const char *name;
    QString linkName;
    int port;
    QString device;
    QString failure;
  };
  // Each row breaks one precondition and keeps the other values valid. 70000 lies above 65535, the
  // highest port number, and 22 is in range but taken by SSH.
  const QList<Case> cases = {
      {"blank name", QStringLiteral("   "), 8443, {}, QStringLiteral("Deploy first and enter a node name")},
      {"port out of range", QStringLiteral("x"), 70000, {}, QStringLiteral("Invalid or occupied node port")},
      {"the SSH port", QStringLiteral("x"), 22, {}, QStringLiteral("Invalid or occupied node port")},
      {"no sharing tunnel", QStringLiteral("x"), 8443, QStringLiteral("device-1"),
       QStringLiteral("Enable local network sharing and wait for this tunnel to be online")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf(m_service->generate(server.id, c.linkName, DeploymentProtocol::Vmess, c.port, c.device,
                                            QStringLiteral("Desk"))),
              c.failure);
  }
  EXPECT_TRUE(writes.isEmpty());
  EXPECT_FALSE(remote.last); // no channel was opened
}

TEST_F(DeploymentWorkflowsTest, AFailedGenerationIsRetriedWithTheSameLink) {
  const DeploymentServer server = deployed();
  // The apply script runs for real and gets as far as the restart, so its rollback is exercised
  // too.
  remote.root.setRestartFails(true);
  const QString failure =
      failureOf(m_service->generate(server.id, QStringLiteral("Phone"), DeploymentProtocol::Trojan, 8443, {}, {}));
  // Just the start is compared, since the rest is whatever the remote script printed.
  EXPECT_TRUE(failure.startsWith(QLatin1String("Remote command failed"))) << failure.toStdString();
  DeploymentServer failed = m_service->server(server.id);
  ASSERT_TRUE(failed.pendingLink);
  EXPECT_EQ(failed.generationStatus, QStringLiteral("failed"));
  // The failed link does not degrade the node: its own status stays ready, and the failure is held
  // in the generation status.
  EXPECT_EQ(failed.status, QStringLiteral("ready"));
  EXPECT_FALSE(failed.lastError.contains(failed.pendingLink->uuid)); // masked
  EXPECT_FALSE(remoteConfig().contains(failed.pendingLink->uuid));   // rolled back on the server

  // One unfinished link at a time. Accepting another would replace the pending one, whose UUID the
  // retry needs.
  EXPECT_EQ(failureOf(m_service->generate(server.id, QStringLiteral("Again"), DeploymentProtocol::Vmess, 9443, {}, {})),
            QStringLiteral("Retry the unfinished link first"));
  remote.root.setRestartFails(false);
  waitForTask(m_service->retryGeneration(server.id));
  const DeploymentServer after = m_service->server(server.id);
  EXPECT_FALSE(after.pendingLink);
  // Compared with the copy taken after the failure, because success removes the pending link from
  // the record. An equal UUID shows the retry used the stored link and did not make a new one.
  EXPECT_EQ(onlyLink(server.id, DeploymentProtocol::Trojan).uuid, failed.pendingLink->uuid);
  EXPECT_TRUE(after.lastError.isEmpty());
  // Success uses up the pending link, so a second retry has nothing to work on.
  EXPECT_EQ(failureOf(m_service->retryGeneration(server.id)), QStringLiteral("No link is waiting for retry"));

  // A generation onto a server whose configuration is gone.
  QFile::remove(remote.root.configPath());
  EXPECT_EQ(failureOf(m_service->generate(server.id, QStringLiteral("Lost"), DeploymentProtocol::Vmess, 9443, {}, {})),
            QStringLiteral("Remote deployment was not found"));
}

TEST_F(DeploymentWorkflowsTest, WireGuardLinksGetClientKeysAndTheNextAddress) {
  const DeploymentServer server = deployed();
  waitForTask(m_service->generate(server.id, QStringLiteral("One"), DeploymentProtocol::Wireguard, 51820, {}, {}));
  const DeploymentLink first = onlyLink(server.id, DeploymentProtocol::Wireguard);
  // The search for addresses starts at .2, so that is the first client's.
  EXPECT_EQ(first.clientAddress, QStringLiteral("10.66.0.2"));
  // The test key is in the URL-safe alphabet without padding, the form Xray uses, whereas
  // WireGuard expects standard base64. The same 32 bytes must come out re-encoded, which gives 44
  // characters ending in "=".
  EXPECT_EQ(first.clientPrivateKey,
            QString::fromLatin1(QByteArray::fromBase64(test::kServerPrivateKey, QByteArray::Base64UrlEncoding).toBase64()));
  EXPECT_TRUE(first.clientPrivateKey.endsWith(QLatin1Char('=')));
  EXPECT_EQ(firewallRules().last(), QStringLiteral("51820/udp"));
  // The client keys are stored before the configuration is applied.
  EXPECT_TRUE(steps(server).contains(QStringLiteral("record | pending | [4/5]"))) << steps(server).toStdString();

  DeploymentServer record = m_service->server(server.id);
  EXPECT_EQ(nextDeploymentWireGuardAddress(record), QStringLiteral("10.66.0.3"));
  DeploymentLink second = first;
  // The copy needs an identity of its own; otherwise marking the first link for deletion below
  // would match both, and .3 would be freed as well.
  second.uuid = QStringLiteral("22222222-2222-4333-8444-555555555555");
  second.remoteId.clear();
  second.clientAddress = QStringLiteral("10.66.0.3");
  record.links.append(second);
  EXPECT_EQ(nextDeploymentWireGuardAddress(record), QStringLiteral("10.66.0.4"));
  // The lowest free address is chosen, not the one after the highest: .2 comes back although .3 is
  // in use.
  record.pendingDeletionId = first.identity(); // a deleted link frees its address
  EXPECT_EQ(nextDeploymentWireGuardAddress(record), QStringLiteral("10.66.0.2"));
  for (int i = 2; i <= 65534; ++i) {
    DeploymentLink taken = second;
    taken.clientAddress = QStringLiteral("10.66.%1.%2").arg(i / 256).arg(i % 256);
    record.links.append(taken);
  }
  EXPECT_THROW(nextDeploymentWireGuardAddress(record), StateError);
}

TEST_F(DeploymentWorkflowsTest, FirewallRulesAndTheSelfSignedPin) {
  // The VLESS link has port 0, meaning none of its own: it shares the node's port and must not add
  // a rule.
  const DeploymentServer server =
      deployed({test::fixtureLink(DeploymentProtocol::Ss, 8388),
                test::fixtureLink(DeploymentProtocol::Vless, 0, QStringLiteral("22222222-2222-4333-8444-555555555555"))});
  const DeploymentServer before = m_service->server(server.id);
  waitForTask(m_service->generate(server.id, QStringLiteral("Fast"), DeploymentProtocol::Hysteria2, 8443, {}, {}));
  const DeploymentServer after = m_service->server(server.id);
  // 64 hex digits, the length of a SHA-256 digest. The expected steps below also require that the
  // certificate's pin is stored before the configuration that uses it is applied.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(after.tlsFingerprint).hasMatch());
  EXPECT_TRUE(steps(before).contains(QStringLiteral("Preparing TLS certificate · selfsigned | tls pin | [4/5]")))
      << steps(before).toStdString();
  // The last run: the server's port once over TCP, Shadowsocks over TCP and
  // UDP, Hysteria2 over UDP only.
  const QStringList rules = firewallRules();
  EXPECT_EQ(rules.mid(rules.size() - 4), (QStringList{"443/tcp", "8388/tcp", "8388/udp", "8443/udp"}));
}

TEST_F(DeploymentWorkflowsTest, DeletionWritesItsIntentAndCanBeRetried) {
  const DeploymentServer server =
      deployed({test::fixtureLink(DeploymentProtocol::Vmess, 8443),
                test::fixtureLink(DeploymentProtocol::Ss, 8388, QStringLiteral("22222222-2222-4333-8444-555555555555"))});
  const QString a = onlyLink(server.id, DeploymentProtocol::Vmess).identity();
  const QString b = onlyLink(server.id, DeploymentProtocol::Ss).identity();
  EXPECT_EQ(failureOf(m_service->deleteLink(server.id, QStringLiteral("nope"))),
            QStringLiteral("Link not found or cannot be deleted yet"));

  remote.root.setRestartFails(true);
  EXPECT_TRUE(failureOf(m_service->deleteLink(server.id, a)).startsWith(QLatin1String("Remote command failed")));
  DeploymentServer failed = m_service->server(server.id);
  // The intent survives the failure. While it is set, the operations tried below are refused, so
  // the half-deleted link cannot be lost from sight.
  EXPECT_EQ(failed.pendingDeletionId, a);
  EXPECT_EQ(failed.deletionStatus, QStringLiteral("failed"));
  // The unary plus turns each lambda without captures into a plain function pointer. All three
  // then have one type, which the loop over a braced list needs.
  for (auto *operation : {+[](DeploymentService &s, const QString &id, const QString &other) {
                            return s.deleteLink(id, other);
                          },
                          +[](DeploymentService &s, const QString &id, const QString &other) {
                            return s.renameLink(id, other, QStringLiteral("New"));
                          },
                          +[](DeploymentService &s, const QString &id, const QString &) { return s.deploy(id); }}) {
    EXPECT_EQ(failureOf(operation(*m_service, server.id, b)), QStringLiteral("Retry the unfinished deletion first"));
  }
  // Retrying a generation is refused for its own reason, as no link is pending, and not because of
  // the deletion.
  EXPECT_EQ(failureOf(m_service->retryGeneration(server.id)), QStringLiteral("No link is waiting for retry"));

  remote.root.setRestartFails(false);
  const DeploymentServer before = m_service->server(server.id);
  writes.clear();
  // There is no separate retry call: deleting the same link again resumes the unfinished deletion.
  waitForTask(m_service->deleteLink(server.id, a));
  const DeploymentServer after = m_service->server(server.id);
  EXPECT_TRUE(after.pendingDeletionId.isEmpty());
  EXPECT_TRUE(after.deletionStatus.isEmpty());
  EXPECT_EQ(after.status, QStringLiteral("ready"));
  ASSERT_EQ(after.links.size(), 1);
  EXPECT_EQ(after.links.first().identity(), b);
  EXPECT_FALSE(remoteConfig().contains(a));
  EXPECT_EQ(steps(before), (QStringList{"start", "Connecting SSH", "record", "Removing link from server configuration",
                                        "record", "Link deleted from server", "record"})
                               .join(QStringLiteral(" | ")));
  EXPECT_EQ(written(0).deletionStatus, QStringLiteral("deleting"));
}

TEST_F(DeploymentWorkflowsTest, RenamingWritesOnlyTheMetadata) {
  const DeploymentServer server = deployed();
  waitForTask(m_service->generate(server.id, QStringLiteral("A"), DeploymentProtocol::Vmess, 8443, {}, {}));
  const QString key = onlyLink(server.id, DeploymentProtocol::Vmess).identity();
  // 201 characters is one more than allowed, and a name of blanks is empty once trimmed. Both get
  // the same message.
  for (const QString &bad : {QString(201, QLatin1Char('n')), QStringLiteral("   ")}) {
    EXPECT_EQ(failureOf(m_service->renameLink(server.id, key, bad)),
              QStringLiteral("Enter a link name of up to 200 characters"));
  }
  // Counts taken before the renaming, so that the checks below see just what it added. Other
  // systemctl calls are allowed; a restart would cut the connections of running clients for a
  // change of name.
  const qsizetype restarts = remote.root.callsOf(QStringLiteral("systemctl")).size();
  const qsizetype logSize = m_service->server(server.id).log.size();
  waitForTask(m_service->renameLink(server.id, key, QStringLiteral("  Laptop ")));
  EXPECT_EQ(onlyLink(server.id, DeploymentProtocol::Vmess).name, QStringLiteral("Laptop"));
  EXPECT_TRUE(remoteConfig().contains(QLatin1String("\"Laptop\"")));
  EXPECT_EQ(m_service->server(server.id).log.size(), logSize);
  for (const QStringList &call : remote.root.callsOf(QStringLiteral("systemctl")).mid(restarts)) {
    EXPECT_NE(call.value(1), QStringLiteral("restart"));
  }
  EXPECT_EQ(failureOf(m_service->renameLink(server.id, QStringLiteral("gone"), QStringLiteral("x"))),
            QStringLiteral("Link no longer exists on the server"));
  EXPECT_EQ(m_service->server(server.id).lastError, QStringLiteral("Link no longer exists on the server"));
}

TEST_F(DeploymentWorkflowsTest, SharingRegistersThisComputerOnce) {
  const DeploymentServer server = deployed();
  const QString uuid = QStringLiteral("99999999-8888-4777-8666-555555555555");
  const DeploymentNetworkShare share =
      waitForTask(m_service->prepareSharing(server.id, QStringLiteral("device-1"), QStringLiteral("Desk"), uuid));
  EXPECT_EQ(share.deviceId, QStringLiteral("device-1"));
  // The service picks the port, so the test can ask just for a positive one and then use it to
  // form the expected firewall rule.
  EXPECT_GT(share.port, 0);
  EXPECT_TRUE(remoteConfig().contains(uuid));
  EXPECT_EQ(firewallRules().last(), QStringLiteral("%1/tcp").arg(share.port));
  ASSERT_EQ(m_service->server(server.id).networkShares.size(), 1);

  // Registered already: nothing is applied or opened, the share comes back.
  const qsizetype commands = remote.root.calls().size();
  const DeploymentNetworkShare again =
      waitForTask(m_service->prepareSharing(server.id, QStringLiteral("device-1"), QStringLiteral("Desk"), uuid));
  // Compares the shares as JSON, so a changed port or any other stored field would show.
  EXPECT_EQ(again.toJson(), share.toJson());
  for (const QStringList &call : remote.root.calls().mid(commands)) {
    EXPECT_NE(call.first(), QStringLiteral("firewall-cmd"));
    EXPECT_NE(call.value(1), QStringLiteral("restart"));
  }

}

TEST_F(DeploymentWorkflowsTest, SharedLinksSwitchOnAndOff) {
  const DeploymentServer server = deployed();
  bool online = true;
  // Answers for this one server and device, and reads the flag at the time of the call, so
  // clearing it later takes the tunnel offline without setting a new check.
  m_service->setSharingCheck([&](const QString &id, const QString &device) {
    return online && id == server.id && device == QLatin1String("device-1");
  });
  waitForTask(m_service->generate(server.id, QStringLiteral("Home exit"), DeploymentProtocol::Vmess, 8443,
                                  QStringLiteral("device-1"), QStringLiteral("Desk")));
  const DeploymentLink shared = onlyLink(server.id, DeploymentProtocol::Vmess);
  EXPECT_EQ(shared.egressDeviceId, QStringLiteral("device-1"));
  EXPECT_TRUE(shared.enabled);
  // Switching off keeps the link in the record with its flag cleared, which is why it can still be
  // found and switched on again by the same identity.
  waitForTask(m_service->setSharedLinkEnabled(server.id, shared.identity(), false));
  EXPECT_FALSE(onlyLink(server.id, DeploymentProtocol::Vmess).enabled);
  waitForTask(m_service->setSharedLinkEnabled(server.id, shared.identity(), true));
  EXPECT_TRUE(onlyLink(server.id, DeploymentProtocol::Vmess).enabled);

  // An offline tunnel refuses a new Local-network link.
  online = false;
  EXPECT_EQ(failureOf(m_service->generate(server.id, QStringLiteral("Later"), DeploymentProtocol::Trojan, 9443,
                                          QStringLiteral("device-1"), QStringLiteral("Desk"))),
            QStringLiteral("Enable local network sharing and wait for this tunnel to be online"));

}

TEST_F(DeploymentWorkflowsTest, OnlySharedLinksOfARunningNodeSwitch) {
  const DeploymentServer server = deployed({test::fixtureLink(DeploymentProtocol::Vmess, 8443)});
  const QString plain = onlyLink(server.id, DeploymentProtocol::Vmess).identity();
  EXPECT_EQ(failureOf(m_service->setSharedLinkEnabled(server.id, plain, false)),
            QStringLiteral("This link does not use network sharing"));
  EXPECT_EQ(m_service->server(server.id).lastError, QStringLiteral("This link does not use network sharing"));
  // The same link now gives a different refusal, which shows that the running state is checked
  // before the kind of link.
  remote.root.setServiceActive(false);
  EXPECT_EQ(failureOf(m_service->setSharedLinkEnabled(server.id, plain, false)), QStringLiteral("Node is not running"));
}

TEST_F(DeploymentWorkflowsTest, SharingNeedsARecentXrayAndNeverShowsItsUuid) {
  const DeploymentServer server = deployed();
  const QString uuid = QStringLiteral("99999999-8888-4777-8666-555555555555");
  // One below the lowest accepted version in the last part, with the text a real version line
  // carries after the number.
  remote.root.setXrayVersion(QStringLiteral("Xray 26.3.26 (Xray, Penetrates Everything.)"));
  const QString old = shareFailure(m_service->prepareSharing(server.id, QStringLiteral("device-1"), QStringLiteral("Desk"), uuid));
  EXPECT_EQ(old, QStringLiteral("Sharing requires Xray 26.3.27 or later. Redeploy to update the core."));
  EXPECT_EQ(m_service->server(server.id).lastError, old);

  remote.root.setXrayVersion(QStringLiteral("Xray 26.3.27"));
  // The version is now high enough, so the scripted failure takes effect. Its message contains the
  // UUID of the sharing computer, which must be masked although it is an argument of the call and
  // not yet part of the record.
  remote.failures.insert(DeploymentCommands::version(), QStringLiteral("Remote command failed (1): no reverse for ") + uuid);
  const QString failure = shareFailure(
      m_service->prepareSharing(server.id, QStringLiteral("device-1"), QStringLiteral("Desk"), uuid));
  EXPECT_EQ(failure, QStringLiteral("Remote command failed (1): no reverse for ***"));
  EXPECT_FALSE(keyring().contains(uuid));

  // The scripted failure has to go first, or it would end the operation before the stopped service
  // is noticed.
  remote.failures.clear();
  remote.root.setServiceActive(false);
  EXPECT_EQ(shareFailure(m_service->prepareSharing(server.id, QStringLiteral("device-1"), QStringLiteral("Desk"), uuid)),
            QStringLiteral("Deploy the node before enabling sharing"));
}

// A failure's message stays on the card until an operation that gets past
// that fault succeeds: registering this computer for sharing after its
// supervisor was missing, switching a shared link after a refused switch.
TEST_F(DeploymentWorkflowsTest, AFailuresMessageEndsWhenTheOperationSucceeds) {
  const DeploymentServer server = deployed();
  const QString uuid = QStringLiteral("99999999-8888-4777-8666-555555555555");
  m_service->setConnectionOverride(
      [](DeploymentServer, DeploymentHostKeyCheck) -> QCoro::Task<std::shared_ptr<DeploymentConnection>> {
        throw StateError(QStringLiteral("The sharing process supervisor is missing."));
        // Never reached, but its presence makes the lambda a coroutine: the exception then travels
        // in the task and appears when it is awaited, not at the call.
        co_return std::shared_ptr<DeploymentConnection>();
      });
  EXPECT_EQ(shareFailure(m_service->prepareSharing(server.id, QStringLiteral("device-1"), QStringLiteral("Desk"), uuid)),
            QStringLiteral("The sharing process supervisor is missing."));
  EXPECT_EQ(m_service->server(server.id).lastError, QStringLiteral("The sharing process supervisor is missing."));
  m_service->setConnectionOverride(remote.opener());
  waitForTask(m_service->prepareSharing(server.id, QStringLiteral("device-1"), QStringLiteral("Desk"), uuid));
  EXPECT_EQ(m_service->server(server.id).lastError, QString());
  EXPECT_FALSE(keyring().contains(QLatin1String("supervisor")));

  m_service->setSharingCheck([&](const QString &, const QString &) { return true; });
  waitForTask(m_service->generate(server.id, QStringLiteral("Home exit"), DeploymentProtocol::Vmess, 8443,
                                  QStringLiteral("device-1"), QStringLiteral("Desk")));
  const QString shared = onlyLink(server.id, DeploymentProtocol::Vmess).identity();
  // Leaves a message in the record, which the successful switch after it must clear.
  EXPECT_EQ(failureOf(m_service->setSharedLinkEnabled(server.id, QStringLiteral("no-such-link"), false)),
            QStringLiteral("This link does not use network sharing"));
  waitForTask(m_service->setSharedLinkEnabled(server.id, shared, false));
  EXPECT_EQ(m_service->server(server.id).lastError, QString());
}

// The service goes (its container is disposed when the user quits) while a
// remote command of an operation runs. The command then ends as a closed
// channel's does, or its output arrives all the same; the operation ends
// with "Deployment service closed" and neither writes a record nor runs
// another command.
TEST_F(DeploymentWorkflowsTest, AnOperationWhoseServiceWentWhileACommandRanEndsThere) {
  // The held command is the point where the operation is stopped. The flag chooses how that
  // command ends once the service is gone: as a closed channel would end it, or with its ordinary
  // output.
  struct Case {
    const char *name;
    QString heldCommand;
    bool answersAfterClose;
    std::function<QCoro::Task<void>(DeploymentService &, const QString &id, const QString &link)> operation;
  };
  const std::vector<Case> cases = {
      {"a test, at the preflight", DeploymentCommands::preflight(), false,
       [](DeploymentService &s, const QString &id, const QString &) { return s.test(id); }},
      {"a deployment, while the dependencies install", DeploymentCommands::dependencies(), false,
       [](DeploymentService &s, const QString &id, const QString &) { return s.deploy(id); }},
      {"a deletion, at the inspection", DeploymentCommands::snapshot(), false,
       [](DeploymentService &s, const QString &id, const QString &link) { return s.deleteLink(id, link); }},
      {"a renaming, at the inspection", DeploymentCommands::snapshot(), false,
       [](DeploymentService &s, const QString &id, const QString &link) {
         return s.renameLink(id, link, QStringLiteral("Laptop"));
       }},
      {"a test, whose preflight answers after the channel closed", DeploymentCommands::preflight(), true,
       [](DeploymentService &s, const QString &id, const QString &) { return s.test(id); }},
      {"a renaming, whose inspection answers after the channel closed", DeploymentCommands::snapshot(), true,
       [](DeploymentService &s, const QString &id, const QString &link) {
         return s.renameLink(id, link, QStringLiteral("Laptop"));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const DeploymentServer server = deployed({test::fixtureLink(DeploymentProtocol::Vmess, 8443)});
    const QString link = onlyLink(server.id, DeploymentProtocol::Vmess).identity();
    // Shared between this test and the held connection. The opener captures it by value because
    // that function belongs to the service, which is destroyed before the gate opens.
    auto gate = std::make_shared<Completion>();
    int held = 0;
    std::shared_ptr<DeploymentConnection> channel;
    m_service->setConnectionOverride([&, gate](DeploymentServer record, DeploymentHostKeyCheck check)
                                         -> QCoro::Task<std::shared_ptr<DeploymentConnection>> {
      // Named first: a temporary inside co_await is mishandled by GCC 12.
      const auto open = remote.opener();
      QCoro::Task<std::shared_ptr<DeploymentConnection>> opening = open(record, check);
      std::shared_ptr<DeploymentConnection> inner = co_await std::move(opening);
      channel = std::make_shared<test::HeldDeploymentConnection>(inner, c.heldCommand, gate, &held,
                                                                c.answersAfterClose);
      co_return channel;
    });
    // Starts the operation without waiting for its end. Waiting here would hang, as the held
    // command cannot finish before the gate is opened below.
    auto operation = detail::launch(c.operation(*m_service, server.id, link));
    ASSERT_TRUE(QTest::qWaitFor([&held] { return held == 1; }, test::kEventWaitMs));
    // Taken while the command is held, so any command run after the service went raises the
    // number.
    const qsizetype commands = remote.last->commands.size();
    {
      // Covers the destruction of the service and the rest of the operation, so code that still
      // reaches into the freed service meets overwritten memory and not its old, plausible
      // contents.
      test::FreedMemoryPoison poison(0xA5);
      const qsizetype written = writes.size();
      // The order matters: the service must be gone before the gate opens, or the operation would
      // simply carry on and succeed.
      m_service.reset();
      gate->finish();
      ASSERT_TRUE(QTest::qWaitFor([&operation] { return operation->done.isDone(); }, test::kEventWaitMs));
      EXPECT_EQ(writes.size(), written);
    }
    EXPECT_EQ(remote.last->commands.size(), commands);
    try {
      // Hands over the outcome, rethrowing the operation's exception. Returning normally means it
      // ran to its end without its service.
      operation->take();
      ADD_FAILURE() << "the operation went on";
    } catch (const StateError &error) {
      EXPECT_EQ(error.message(), QStringLiteral("Deployment service closed"));
    }
    // A fresh service for the next case, as the next start would make.
    m_service = std::make_unique<DeploymentService>(
        [this] { return m_storage->readDeployments(); },
        [this](QString text) -> QCoro::Task<void> {
          // Noted before the write is awaited, so the list shows what the service tried to store,
          // in order.
          writes.append(text);
          co_await m_storage->writeDeployments(text);
        });
    // SetUp configured the first service alone, so its replacement needs the toolkit and the
    // opener again. The next case stores and loads a new record into it.
    m_service->setToolkit(&m_toolkit);
    m_service->setConnectionOverride(remote.opener());
  }
}

} // namespace
} // namespace zarv
