// The sharing controls off-screen: the settings card, the sidebar's quick
// switch and the line on each expanded server card of the deployment page,
// over the real sharing and deployment services, the scripted remote server
// and the fake sharing runtime, whose control forwarder leads to that server.

#include "app/app_providers.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/desktop_locale_scope.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/secure_storage.h"
#include "features/deployment/deployment_providers.h"
#include "features/deployment/screens/deployment_screen.h"
#include "features/deployment/services/deployment_commands.h"
#include "features/deployment/services/deployment_remote_config.h"
#include "features/deployment/services/deployment_service.h"
#include "features/deployment/services/deployment_toolkit.h"
#include "features/network_sharing/network_sharing_providers.h"
#include "features/network_sharing/services/network_sharing_service.h"
#include "features/network_sharing/widgets/network_sharing_footer.h"
#include "features/settings/widgets/settings_tabs.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/transient_message.h"
#include "support/event_wait.h"
#include "support/fake_sharing_runtime.h"
#include "support/keyring_test_support.h"
#include "support/scripted_deployment_connection.h"

#include "../deployment/deployment_fixture.h"
#include "../deployment/deployment_page_fixture.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QDialog>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace zarv;
using namespace zarv::test;

namespace {

class SharingControlsScreenTest : public DeploymentPageFixture {
protected:
  void SetUp() override {
    DeploymentPageFixture::SetUp();

    // A deployed server whose whole configuration is on the scripted remote,
    // and one never deployed.
    m_ready = fixtureServer();
    m_ready.tlsMode = QStringLiteral("selfsigned");
    m_ready.fingerprint = remote.offeredKey;
    m_ready.remoteDetected = true;
    remote.root.writeFile(QStringLiteral("/usr/local/etc/xray/config.json"), buildDeploymentConfig(m_ready).toUtf8());
    m_fresh = fixtureServer();
    m_fresh.id = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    m_fresh.name = QStringLiteral("Tokyo");
    m_fresh.host = QStringLiteral("198.51.100.20");
    m_fresh.status = QStringLiteral("idle");
    m_fresh.privateKey.clear();
    OrderedJson array = OrderedJson::array();
    for (const DeploymentServer &server : {m_ready, m_fresh}) {
      array.push_back(server.toJson());
    }
    SecureStorage storage(m_keyring);
    awaitTask(storage.writeDeployments(QString::fromStdString(array.dump())));

    DeploymentService &deployment = deploymentProvider(*m_container);
    deployment.setToolkit(&m_toolkit);
    deployment.setConnectionOverride(remote.opener());
    m_runtime->controlOpener = remote.opener();
    SecureStorage *secure = &secureStorageProvider(*m_container);
    NetworkSharingService::Keyring keyring{
        [secure] { return secure->readNetworkSharing(); },
        [this, secure](QString text) {
          ++m_sharingWrites;
          return secure->writeNetworkSharing(std::move(text));
        },
        [secure] { return secure->readOrCreateDeviceId(); },
    };
    m_container->overrideProvider<NetworkSharingProviderKey>(std::make_unique<NetworkSharingService>(
        deployment, m_runtime, std::move(keyring), QStringLiteral("laptop")));
    ASSERT_TRUE(QTest::qWaitFor([&deployment] { return !deployment.loading(); }, kEventWaitMs));
  }

  NetworkSharingService &sharing() { return networkSharingProvider(*m_container); }

  // The settings' Network section and the sidebar's quick switch beside the
  // deployment page, both servers expanded.
  void show(const QString &language = QStringLiteral("en")) {
    m_root = std::make_unique<QWidget>();
    DesktopLocaleScope::set(m_root.get(), language);
    m_root->setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    auto *row = new QHBoxLayout(m_root.get());
    row->setContentsMargins(12, 12, 12, 12);
    auto *left = new QWidget(m_root.get());
    left->setObjectName(QStringLiteral("left"));
    left->setFixedWidth(560);
    auto *column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new NetworkTab(appStorageProvider(*m_container), sharing(), left));
    column->addStretch(1);
    column->addWidget(new NetworkSharingFooter(sharing(), {}, left));
    row->addWidget(left);
    row->addWidget(new DeploymentScreen(*m_container, m_root.get()), 1);
    m_root->resize(1500, 860);
    m_root->show();
    settle();
    click(QStringLiteral("deployment-toggle-") + m_ready.id);
    click(QStringLiteral("deployment-toggle-") + m_fresh.id);
  }

  template <typename T = QWidget> T *find(const QString &name) const { return m_root->findChild<T *>(name); }
  QDialog *question() const {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == QLatin1String("network-sharing-confirm-dialog") && widget->isVisible()) {
        return qobject_cast<QDialog *>(widget);
      }
    }
    return nullptr;
  }
  void answer(const char *button) {
    QDialog *box = question();
    ASSERT_NE(box, nullptr);
    auto *target = box->findChild<QPushButton *>(QString::fromLatin1(button));
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton);
    settle();
  }
  void click(const QString &name) {
    QWidget *widget = find(name);
    ASSERT_NE(widget, nullptr) << name.toStdString();
    ASSERT_TRUE(widget->isEnabled()) << name.toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
  }
  bool enabled(const QString &name) const {
    QWidget *widget = find(name);
    return widget != nullptr && widget->isEnabled();
  }
  QString text(const QString &name) const {
    auto *label = find<QLabel>(name);
    return label != nullptr ? label->text() : QStringLiteral("<none>");
  }
  void type(const QString &name, const QString &value) {
    auto *edit = find<QLineEdit>(name);
    ASSERT_NE(edit, nullptr) << name.toStdString();
    edit->selectAll();
    QTest::keyClicks(edit, value);
  }
  QString message() const { return TransientMessage::current(m_root.get()); }
  // Waits for the sharing service to finish its switch (a guard, not a timed check).
  void idle() {
    ASSERT_TRUE(QTest::qWaitFor([this] { return !sharing().busy() && !deploymentProvider(*m_container).busyServerId(); },
                                kEventWaitMs));
    settle();
  }

  std::shared_ptr<FakeSharingRuntime> m_runtime = std::make_shared<FakeSharingRuntime>();
  DeploymentServer m_ready;
  DeploymentServer m_fresh;
  int m_sharingWrites = 0;
};

TEST_F(SharingControlsScreenTest, AServerSwitchAsksForSharingFirstAndConnectsTheServer) {
  waitForTask(sharing().load());
  show();
  const QString ready = QStringLiteral("sharing-node-") + m_ready.id;
  const QString fresh = QStringLiteral("sharing-node-") + m_fresh.id;
  EXPECT_EQ(text(QStringLiteral("sharing-node-title-") + m_ready.id), QStringLiteral("Connect this computer’s network"));
  EXPECT_EQ(text(QStringLiteral("sharing-node-status-") + m_ready.id),
            QStringLiteral("laptop · Enable local network sharing using the bottom-left switch"));

  // A server that is not deployed: the message bar says why, nothing is called.
  click(fresh);
  EXPECT_EQ(message(), QStringLiteral("Deploy and verify this server before connecting the local network."));
  EXPECT_EQ(question(), nullptr);
  EXPECT_TRUE(m_runtime->calls.isEmpty());

  // Sharing is off and no link uses this computer: the question comes first;
  // Cancel, or closing the box, leaves everything off.
  click(ready);
  answer("network-sharing-confirm-cancel");
  click(ready);
  ASSERT_NE(question(), nullptr);
  question()->reject();
  settle();
  EXPECT_FALSE(sharing().enabled());
  EXPECT_TRUE(m_runtime->calls.isEmpty());
  EXPECT_EQ(m_sharingWrites, 0);
  EXPECT_FALSE(find<CompactSwitch>(ready)->value());

  // Continue: sharing comes on, then this computer is registered on the
  // server through the control forwarder and its channel comes online.
  click(ready);
  answer("network-sharing-confirm-continue");
  idle();
  ASSERT_TRUE(sharing().enabled());
  ASSERT_TRUE(sharing().nodeEnabled(m_ready.id)) << message().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([this] { return sharing().stateFor(m_ready.id) == SharingChannelState::online; }, kEventWaitMs));
  settle();
  EXPECT_TRUE(m_runtime->calls.contains(QStringLiteral("control ") + m_ready.id));
  EXPECT_TRUE(find<CompactSwitch>(ready)->value());
  EXPECT_TRUE(find<CompactSwitch>(QStringLiteral("network-sharing-settings-switch"))->value());
  EXPECT_TRUE(find<CompactSwitch>(QStringLiteral("network-sharing-quick-switch"))->value());
  EXPECT_EQ(text(QStringLiteral("sharing-node-status-") + m_ready.id), QStringLiteral("laptop · Tunnel online"));
  const DeploymentServer registered = deploymentProvider(*m_container).server(m_ready.id);
  ASSERT_EQ(registered.networkShares.size(), 1);
  // The share listens on the server's own port: no further port to open.
  EXPECT_EQ(registered.networkShares[0].port, registered.port);
  EXPECT_TRUE(find(QStringLiteral("sharing-node-firewall-") + m_ready.id)->isHidden());
  EXPECT_EQ(text(QStringLiteral("network-sharing-interface")), QStringLiteral("Network interface：eth0"));
  EXPECT_EQ(find<OverflowTooltipText>(QStringLiteral("network-sharing-label"))->effectiveTooltip(),
            QStringLiteral("Local sharing\nSharing on · 1 online"));

  // A link that leaves through this computer shows the channel's state.
  DeploymentService &deployment = deploymentProvider(*m_container);
  const int port = deployment.nextPort(m_ready.id, DeploymentProtocol::Socks5, true);
  waitForTask(deployment.generate(m_ready.id, QStringLiteral("Phone"), DeploymentProtocol::Socks5, port,
                                  sharing().deviceId(), sharing().hostName()));
  settle();
  auto *links = find<QTableView>(QStringLiteral("deployment-links-") + m_ready.id);
  ASSERT_NE(links, nullptr);
  EXPECT_EQ(links->model()->index(0, 1).data().toString(), QStringLiteral("Local network · laptop · Tunnel online"));

  // While a server is being added, the master switches can still turn
  // sharing off; the LAN switch, Save and every server switch wait.
  click(ready);
  idle();
  ASSERT_FALSE(sharing().nodeEnabled(m_ready.id));
  m_runtime->controlGate = std::make_shared<SharingGate>();
  click(ready);
  waitForTask(m_runtime->controlGate->entered->wait());
  settle();
  EXPECT_FALSE(enabled(ready));
  EXPECT_FALSE(enabled(fresh));
  EXPECT_FALSE(enabled(QStringLiteral("network-sharing-lan-switch")));
  EXPECT_FALSE(enabled(QStringLiteral("network-sharing-save")));
  EXPECT_TRUE(enabled(QStringLiteral("network-sharing-quick-switch")));
  click(QStringLiteral("network-sharing-settings-switch"));
  EXPECT_EQ(question(), nullptr);
  EXPECT_FALSE(sharing().enabled());
  EXPECT_FALSE(find<CompactSwitch>(QStringLiteral("network-sharing-quick-switch"))->value());
  m_runtime->controlGate->released->finish();
  idle();
  EXPECT_FALSE(sharing().nodeEnabled(m_ready.id));
  // Off and not busy: the master switch offers switching on again.
  EXPECT_TRUE(enabled(QStringLiteral("network-sharing-settings-switch")));
}

// The generate-link dialog follows this computer's sharing while it is
// open: the "Local network" exit becomes choosable when the server's channel
// comes online, and the hint comes back when it drops.
TEST_F(SharingControlsScreenTest, TheGenerateDialogFollowsTheSharingChannel) {
  waitForTask(sharing().load());
  show();
  click(QStringLiteral("deployment-generate-") + m_ready.id);
  QDialog *open = nullptr;
  for (QWidget *widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String("deployment-generate-dialog") && widget->isVisible()) {
      open = qobject_cast<QDialog *>(widget);
    }
  }
  ASSERT_NE(open, nullptr);
  auto *exit = open->findChild<QComboBox *>(QStringLiteral("deployment-networkExit"));
  auto *hint = open->findChild<QWidget *>(QStringLiteral("deployment-local-hint"));
  const auto localChoosable = [exit] {
    return (exit->model()->flags(exit->model()->index(1, 0)) & Qt::ItemIsEnabled) != 0;
  };
  EXPECT_FALSE(localChoosable());
  EXPECT_FALSE(hint->isHidden());
  EXPECT_EQ(exit->itemText(1), QStringLiteral("Local network · laptop"));

  waitForTask(sharing().setEnabled(true));
  waitForTask(sharing().setNodeEnabled(m_ready.id, true));
  ASSERT_TRUE(QTest::qWaitFor([this] { return sharing().stateFor(m_ready.id) == SharingChannelState::online; }, kEventWaitMs));
  settle();
  EXPECT_TRUE(localChoosable());
  EXPECT_TRUE(hint->isHidden());

  m_runtime->tunnels.last()->answers = false;
  waitForTask(sharing().refresh());
  settle();
  EXPECT_FALSE(localChoosable());
  EXPECT_FALSE(hint->isHidden());
  open->reject();
  settle();
}

TEST_F(SharingControlsScreenTest, TheSettingsCardFillsTheSubnetsOnceAndSavesOnlyOnRequest) {
  SecureStorage storage(m_keyring);
  const QString device = awaitTask(storage.readOrCreateDeviceId());
  awaitTask(storage.writeNetworkSharing(
      QStringLiteral(R"({"deviceId":"%1","enabled":false,"allowLan":false,"lanNetworks":"10.0.0.0/8","servers":[],"serviceMode":false})")
          .arg(device)));
  show();
  // Still loading: nothing is offered and the field waits for the stored text.
  EXPECT_FALSE(enabled(QStringLiteral("network-sharing-settings-switch")));
  EXPECT_FALSE(enabled(QStringLiteral("network-sharing-lan-switch")));
  EXPECT_FALSE(enabled(QStringLiteral("network-sharing-save")));
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("network-sharing-subnets"))->text(), QString());
  EXPECT_EQ(find<OverflowTooltipText>(QStringLiteral("network-sharing-label"))->effectiveTooltip(),
            QStringLiteral("Local sharing\nLoading sharing"));
  waitForTask(sharing().load());
  settle();
  auto *field = find<QLineEdit>(QStringLiteral("network-sharing-subnets"));
  EXPECT_EQ(field->text(), QStringLiteral("10.0.0.0/8"));
  EXPECT_EQ(field->placeholderText(), QStringLiteral("192.168.8.0/24"));
  EXPECT_TRUE(enabled(QStringLiteral("network-sharing-save")));
  EXPECT_TRUE(find(QStringLiteral("network-sharing-interface"))->isHidden());
  EXPECT_TRUE(find(QStringLiteral("network-sharing-error"))->isHidden());

  // Typing changes nothing, and later changes of the service leave the text.
  type(QStringLiteral("network-sharing-subnets"), QStringLiteral("192.168.1.0/24"));
  Q_EMIT sharing().changed();
  settle();
  EXPECT_EQ(field->text(), QStringLiteral("192.168.1.0/24"));
  EXPECT_EQ(sharing().lanNetworks(), QStringLiteral("10.0.0.0/8"));
  EXPECT_EQ(m_sharingWrites, 0);

  // An invalid subnet: the refused entry and why under the field, nothing
  // changed (by the LAN switch; Save too once LAN access is on).
  for (const QString &entry : {QStringLiteral("192.168.1.1"), QStringLiteral("10.1/8")}) {
    type(QStringLiteral("network-sharing-subnets"), QStringLiteral("192.168.1.0/24, ") + entry);
    click(QStringLiteral("network-sharing-lan-switch"));
    EXPECT_FALSE(find(QStringLiteral("network-sharing-subnets-error"))->isHidden());
    EXPECT_EQ(text(QStringLiteral("network-sharing-subnets-error")), QStringLiteral("Invalid LAN subnet: ") + entry);
    EXPECT_FALSE(sharing().allowLan());
    EXPECT_FALSE(find<CompactSwitch>(QStringLiteral("network-sharing-lan-switch"))->value());
    EXPECT_EQ(m_sharingWrites, 0);
  }

  // Save keeps LAN access as it is and stores the text; the LAN switch turns it on.
  type(QStringLiteral("network-sharing-subnets"), QStringLiteral(" 192.168.1.0/24 "));
  click(QStringLiteral("network-sharing-save"));
  EXPECT_FALSE(sharing().allowLan());
  EXPECT_EQ(sharing().lanNetworks(), QStringLiteral("192.168.1.0/24"));
  // The keyring write ends the change (a guard, not a timed check).
  ASSERT_TRUE(QTest::qWaitFor([this] { return m_sharingWrites == 1; }, kEventWaitMs));
  settle();
  EXPECT_TRUE(find(QStringLiteral("network-sharing-subnets-error"))->isHidden());
  click(QStringLiteral("network-sharing-lan-switch"));
  EXPECT_TRUE(sharing().allowLan());
  ASSERT_TRUE(QTest::qWaitFor([this] { return find<CompactSwitch>(QStringLiteral("network-sharing-lan-switch"))->value(); },
                              kEventWaitMs));
  EXPECT_EQ(m_sharingWrites, 2);

  // A failed switch-on: the red line and the footer's tooltip tell why.
  m_runtime->enableFailure = QStringLiteral("The sharing component is missing");
  click(QStringLiteral("network-sharing-quick-switch"));
  answer("network-sharing-confirm-continue");
  idle();
  EXPECT_FALSE(sharing().enabled());
  EXPECT_EQ(message(), QStringLiteral("The sharing component is missing"));
  EXPECT_FALSE(find(QStringLiteral("network-sharing-error"))->isHidden());
  EXPECT_EQ(text(QStringLiteral("network-sharing-error")), QStringLiteral("The sharing component is missing"));
  EXPECT_EQ(find<OverflowTooltipText>(QStringLiteral("network-sharing-label"))->effectiveTooltip(),
            QStringLiteral("Local sharing\nThe sharing component is missing"));
}

// Pictures of the settings card and a server card with its sharing line, for
// a look by eye, written only when ZARV_SHOTS_DIR is set.
TEST_F(SharingControlsScreenTest, Screenshots) {
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (folder.isEmpty()) {
    GTEST_SKIP() << "ZARV_SHOTS_DIR not set";
  }
  AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  waitForTask(sharing().load());
  waitForTask(sharing().setLanAccess(true, QStringLiteral("192.168.1.0/24, 10.8.0.0/16")));
  waitForTask(sharing().setEnabled(true));
  waitForTask(sharing().setNodeEnabled(m_ready.id, true));
  ASSERT_TRUE(QTest::qWaitFor([this] { return sharing().stateFor(m_ready.id) == SharingChannelState::online; }, kEventWaitMs));
  for (const char *language : {"en", "zh", "ar"}) {
    const QString code = QString::fromLatin1(language);
    AppI18n::setActiveLanguage(code);
    show(code);
    m_root->setPalette(AppTheme::dark().palette());
    m_root->setAutoFillBackground(true);
    settle();
    m_root->grab().save(folder + QStringLiteral("/sharing-controls-") + code + QStringLiteral(".png"));
    find(QStringLiteral("settings-network"))->grab().save(folder + QStringLiteral("/sharing-settings-") + code +
                                                          QStringLiteral(".png"));
    find(QStringLiteral("deployment-server-") + m_ready.id)
        ->grab()
        .save(folder + QStringLiteral("/sharing-server-card-") + code + QStringLiteral(".png"));
    m_root.reset();
    settle();
  }
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}

} // namespace
