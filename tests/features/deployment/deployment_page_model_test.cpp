// What the deployment page shows and checks, without widgets.

#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/desktop_locale_scope.h"
#include "features/deployment/providers/deployment_page_model.h"

#include "deployment_fixture.h"

#include <QObject>

#include <gtest/gtest.h>

using namespace zarv;
using namespace zarv::test;

namespace {

class DeploymentPageModelTest : public ::testing::Test {
protected:
  void SetUp() override {
    AppI18n::setActiveLanguage(QStringLiteral("en"));
    DesktopLocaleScope::set(&m_scope, QStringLiteral("en"));
  }
  DesktopI18nContext i18n() const { return DesktopI18nContext(&m_scope); }
  QString failure(const DeploymentServer &server, const QString &name, DeploymentProtocol protocol, const QString &port,
                  bool local = false, bool canUseLocal = false) const {
    try {
      checkDeploymentGenerate(i18n(), server, name, protocol, port, local, canUseLocal);
    } catch (const ZarvException &e) {
      return e.message();
    }
    return QString();
  }
  QObject m_scope;
};

TEST_F(DeploymentPageModelTest, StatusChipAndTestMessage) {
  const struct {
    const char *status;
    const char *chip;
  } cases[] = {{"ready", "Ready"}, {"unverified", "Unverified"}, {"deploying", "Deploying"},
               {"failed", "Failed"}, {"pending", "Not deployed"}, {"something", "Not deployed"}};
  for (const auto &c : cases) {
    EXPECT_EQ(deploymentStatusText(i18n(), QString::fromLatin1(c.status)), QString::fromLatin1(c.chip)) << c.status;
  }
  DeploymentServer server = fixtureServer();
  server.links = {fixtureLink(DeploymentProtocol::Vless, 0), fixtureLink(DeploymentProtocol::Trojan, 8443, "x")};
  EXPECT_EQ(deploymentTestMessage(i18n(), server), QStringLiteral("Deployment detected; loaded 2 links"));
  server.status = QStringLiteral("pending");
  server.remoteDetected = true;
  EXPECT_EQ(deploymentTestMessage(i18n(), server),
            QStringLiteral("Configuration loaded; the service is stopped or its configuration is invalid"));
  server.remoteDetected = false;
  EXPECT_EQ(deploymentTestMessage(i18n(), server), QStringLiteral("SSH check passed; no deployment found"));
  EXPECT_EQ(deploymentLastLogLine(QStringLiteral("a\nb\nc\n")), QStringLiteral("c"));
  const struct {
    const char *text;
    int port;
  } ports[] = {{"443", 443}, {" 8443 ", 8443}, {"44a", 0}, {"", 0}, {"4.5", 0}};
  for (const auto &p : ports) {
    EXPECT_EQ(parseDeploymentPort(QString::fromLatin1(p.text)), p.port) << p.text;
  }
}

// The host column needs 800 pixels at the normal text size, and as many
// more as the text is scaled up.
TEST(DeploymentHostColumn, TheThresholdGrowsWithTheTextScale) {
  const struct {
    int width;
    qreal scale;
    bool shown;
  } cases[] = {
      {799, 1.0, false}, {800, 1.0, true},  {1100, 1.0, true},  {1100, 1.5, false},
      {1199, 1.5, false}, {1200, 1.5, true}, {1599, 2.0, false}, {1600, 2.0, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(deploymentShowsHostColumn(c.width, c.scale), c.shown) << c.width << " at " << c.scale;
  }
}

TEST_F(DeploymentPageModelTest, LinkRowsAndTheirActions) {
  DeploymentServer server = fixtureServer();
  DeploymentLink plain = fixtureLink(DeploymentProtocol::Vless, 0, QStringLiteral("u1"));
  DeploymentLink wireguard = fixtureLink(DeploymentProtocol::Wireguard, 51820, QStringLiteral("u2"));
  DeploymentLink other = fixtureLink(DeploymentProtocol::Socks5, 1080, QStringLiteral("u3"));
  other.egressDeviceId = QStringLiteral("desk-2");
  other.egressDeviceName = QStringLiteral("Desk");
  DeploymentLink off = other;
  off.uuid = QStringLiteral("u4");
  off.enabled = false;
  server.links = {plain, wireguard, other, off};
  server.pendingDeletionId = QStringLiteral("u2");
  server.deletionStatus = QStringLiteral("failed");
  const QList<DeploymentLinkRow> rows = deploymentLinkRows(i18n(), server, true, {});
  ASSERT_EQ(rows.size(), 4);
  EXPECT_EQ(rows[0].protocol, deploymentProtocolLabel(DeploymentProtocol::Vless) + QStringLiteral(" · 443"));
  EXPECT_EQ(rows[0].network, QStringLiteral("Node network"));
  EXPECT_TRUE(rows[0].canShare);
  EXPECT_FALSE(rows[0].canRename); // a deletion is unfinished
  // WireGuard without its client key: nothing to export, still deletable.
  EXPECT_TRUE(rows[1].missingExport);
  EXPECT_FALSE(rows[1].canShare);
  EXPECT_EQ(rows[1].nameTip,
            QStringLiteral("Export information is missing; this link can still be renamed or deleted"));
  EXPECT_TRUE(rows[1].beingDeleted);
  EXPECT_TRUE(rows[1].protocolTip.endsWith(QStringLiteral("\nLink deletion is incomplete. Please retry.")));
  EXPECT_EQ(rows[2].network, QStringLiteral("Local network · Desk · Other device"));
  EXPECT_TRUE(rows[2].canToggle);
  EXPECT_EQ(rows[3].network, QStringLiteral("Local network · Desk · Disabled"));
  // This computer's link shows its channel state.
  DeploymentSharingView sharing;
  sharing.deviceId = QStringLiteral("desk-2");
  sharing.stateLabel = [](const QString &) { return QStringLiteral("Tunnel online"); };
  EXPECT_EQ(deploymentLinkRows(i18n(), server, true, sharing)[2].network,
            QStringLiteral("Local network · Desk · Tunnel online"));
  // A running operation disables every state-changing action.
  server.pendingDeletionId.clear();
  for (const DeploymentLinkRow &row : deploymentLinkRows(i18n(), server, false, {})) {
    EXPECT_FALSE(row.canToggle || row.canRename || row.canDelete) << row.key.toStdString();
  }
}

TEST_F(DeploymentPageModelTest, GenerateChecksInOrder) {
  DeploymentServer server = fixtureServer();
  server.tlsMode = QStringLiteral("selfsigned");
  EXPECT_EQ(deploymentNextLinkName(server), QStringLiteral("Home-1"));
  const struct {
    const char *name;
    DeploymentProtocol protocol;
    const char *port;
    bool local;
    bool canUseLocal;
    const char *failure;
  } cases[] = {
      {"  ", DeploymentProtocol::Vless, "443", false, false, "Enter a node name"},
      {"A", DeploymentProtocol::Vless, "443", false, false, ""},
      {"A", DeploymentProtocol::Vless, "8443", false, false, "Invalid or occupied node port"},
      {"A", DeploymentProtocol::Socks5, "10a", false, false, "Invalid or occupied node port"},
      {"A", DeploymentProtocol::Socks5, "70000", false, false, "Invalid or occupied node port"},
      {"A", DeploymentProtocol::Socks5, " 1080 ", false, false, ""},
      {"A", DeploymentProtocol::Socks5, "1081", true, false, "The sharing tunnel is not online"},
      {"A", DeploymentProtocol::Socks5, "1081", true, true, ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(failure(server, QString::fromLatin1(c.name), c.protocol, QString::fromLatin1(c.port), c.local,
                      c.canUseLocal),
              QString::fromLatin1(c.failure))
        << c.name << " " << c.port;
  }
  const DeploymentGenerateAnswer answer =
      checkDeploymentGenerate(i18n(), server, QStringLiteral(" A "), DeploymentProtocol::Socks5, QStringLiteral(" 1080"),
                              false, false);
  EXPECT_EQ(answer.name, QStringLiteral("A"));
  EXPECT_EQ(answer.port, 1080);
  // A TLS link needs complete TLS settings first.
  server.tlsMode = QStringLiteral("existing");
  server.tlsName.clear();
  EXPECT_FALSE(failure(server, QStringLiteral("A"), DeploymentProtocol::Trojan, QStringLiteral("8443")).isEmpty());
}

TEST_F(DeploymentPageModelTest, ServerFormKeepsSecretsAndAcmeSettings) {
  DeploymentServerForm fresh = DeploymentServerForm::forServer(std::nullopt);
  EXPECT_EQ(fresh.fields.value(QStringLiteral("username")), QStringLiteral("root"));
  EXPECT_EQ(fresh.fields.value(QStringLiteral("sshPort")), QStringLiteral("22"));
  EXPECT_EQ(fresh.tlsMode, DeploymentTLSMode::Selfsigned);
  fresh.fields[QStringLiteral("host")] = QStringLiteral(" 203.0.113.9 ");
  fresh.fields[QStringLiteral("port")] = QStringLiteral("x");
  const DeploymentServer built = fresh.record(QStringLiteral("new-id"));
  EXPECT_EQ(built.id, QStringLiteral("new-id"));
  EXPECT_EQ(built.host, QStringLiteral("203.0.113.9"));
  EXPECT_EQ(built.port, 0);

  DeploymentServer saved = fixtureServer();
  saved.sshKeyPassphrase = QStringLiteral("pp");
  saved.sshPrivateKey = QStringLiteral("KEY");
  DeploymentServerForm form = DeploymentServerForm::forServer(saved);
  EXPECT_TRUE(form.fields.value(QStringLiteral("password")).isEmpty());
  EXPECT_TRUE(form.keyLocked());
  // ACME shows as an existing certificate with the managed paths.
  EXPECT_EQ(form.tlsMode, DeploymentTLSMode::Existing);
  EXPECT_EQ(form.fields.value(QStringLiteral("tlsCert")), QStringLiteral("/usr/local/etc/xray/zarv-tls/current/cert.pem"));
  DeploymentServer kept = form.record(QString());
  EXPECT_EQ(kept.id, saved.id);
  EXPECT_EQ(kept.password, QStringLiteral("secret"));
  EXPECT_EQ(kept.sshKeyPassphrase, QStringLiteral("pp"));
  EXPECT_EQ(kept.tlsMode, QStringLiteral("acme"));
  EXPECT_TRUE(kept.tlsCert.isEmpty());
  form.fields[QStringLiteral("password")] = QStringLiteral(" new ");
  form.clearKeyPassphrase = true;
  kept = form.record(QString());
  EXPECT_EQ(kept.password, QStringLiteral(" new "));
  EXPECT_TRUE(kept.sshKeyPassphrase.isEmpty());
  form.clearKeyPassphrase = false;
  form.fields[QStringLiteral("sshPrivateKey")] = QStringLiteral("  OTHER  ");
  kept = form.record(QString());
  EXPECT_EQ(kept.sshPrivateKey, QStringLiteral("OTHER"));
  EXPECT_TRUE(kept.sshKeyPassphrase.isEmpty()); // a new key takes the typed passphrase
}

} // namespace
