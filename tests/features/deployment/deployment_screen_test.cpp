// The deployment page and its dialogs, off-screen, over the real deployment
// service (in-memory keyring) talking to the scripted remote, and the real
// node store.

#include "app/app_providers.h"
#include "app/qt_texts_translation.h"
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
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/transient_message.h"
#include "support/event_wait.h"
#include "support/freed_memory_poison.h"
#include "support/keyring_test_support.h"
#include "support/scripted_deployment_connection.h"
#include "support/test_environment.h"

#include "deployment_fixture.h"
#include "deployment_page_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QElapsedTimer>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

using namespace zarv;
using namespace zarv::test;

namespace {

class DeploymentScreenTest : public DeploymentPageFixture {
protected:
  DeploymentService &service() {
    DeploymentService &s = deploymentProvider(*m_container);
    s.setToolkit(&m_toolkit);
    s.setConnectionOverride(remote.opener());
    return s;
  }

  void storeServers(const QList<DeploymentServer> &servers) {
    OrderedJson array = OrderedJson::array();
    for (const DeploymentServer &server : servers) {
      array.push_back(server.toJson());
    }
    SecureStorage storage(m_keyring);
    awaitTask(storage.writeDeployments(QString::fromStdString(array.dump())));
  }

  void show(const QString &language = QStringLiteral("en"), QSize size = {1100, 760}) {
    service();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !service().loading(); }, kEventWaitMs));
    mount(language, size);
  }
  // The page over the service as it is, loaded or not.
  void mount(const QString &language = QStringLiteral("en"), QSize size = {1100, 760}) {
    m_root = std::make_unique<QWidget>();
    DesktopLocaleScope::set(m_root.get(), language);
    m_root->setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    auto *layout = new QVBoxLayout(m_root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new DeploymentScreen(*m_container));
    m_root->resize(size);
    m_root->show();
    settle();
  }

  template <typename T = QWidget> T *find(const QString &name) const { return m_root->findChild<T *>(name); }
  QDialog *dialog(const QString &name) const {
    for (QDialog *d : m_root->findChildren<QDialog *>(name)) {
      if (d->isVisible()) {
        return d;
      }
    }
    return nullptr;
  }
  void click(QWidget *widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
  }
  void click(const QString &name) { click(find(name)); }
  void type(const QString &name, const QString &text) {
    auto *edit = find<QLineEdit>(name);
    ASSERT_NE(edit, nullptr) << name.toStdString();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  QString message() const { return TransientMessage::current(m_root.get()); }
  // Waits for the running operation to end (a guard, not a timed check).
  void idle() {
    ASSERT_TRUE(QTest::qWaitFor([this] { return !service().busyServerId(); }, kEventWaitMs));
    settle();
  }

};

TEST_F(DeploymentScreenTest, AddDeployGenerateAndUseALink) {
  show();
  ASSERT_NE(find(QStringLiteral("deployment-empty")), nullptr);

  // Add a server; the host key is not pinned before the first connection.
  click(QStringLiteral("deployment-add"));
  ASSERT_NE(dialog(QStringLiteral("deployment-server-dialog")), nullptr);
  EXPECT_TRUE(find<QLabel>(QStringLiteral("deployment-hostKey"))->text().contains(QStringLiteral("first connection")));
  click(QStringLiteral("deployment-server-save"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("deployment-error"))->text(), QStringLiteral("Enter a valid IP or hostname"));
  type(QStringLiteral("deployment-name"), QStringLiteral("Home"));
  type(QStringLiteral("deployment-host"), QStringLiteral("203.0.113.7"));
  type(QStringLiteral("deployment-password"), QStringLiteral(" secret "));
  // The first connection shows the server's key before the login; "no"
  // keeps the dialog open and stores nothing.
  const auto keyShown = [this] {
    auto *panel = find(QStringLiteral("deployment-hostkey-confirm"));
    return panel != nullptr && panel->isVisible();
  };
  click(QStringLiteral("deployment-server-save"));
  ASSERT_TRUE(QTest::qWaitFor(keyShown, kEventWaitMs));
  EXPECT_EQ(find<QLabel>(QStringLiteral("deployment-hostkey-fingerprint"))->text(), remote.offeredKey);
  EXPECT_TRUE(find<QLabel>(QStringLiteral("deployment-hostkey-type"))->text().endsWith(remote.offeredType));
  EXPECT_TRUE(find<QLabel>(QStringLiteral("deployment-hostkey-confirm-text"))->text().contains(QStringLiteral("203.0.113.7")));
  EXPECT_FALSE(find(QStringLiteral("deployment-server-save"))->isEnabled());
  click(QStringLiteral("deployment-hostkey-reject"));
  ASSERT_TRUE(QTest::qWaitFor([this] { return !find<QLabel>(QStringLiteral("deployment-error"))->text().isEmpty(); }, kEventWaitMs));
  EXPECT_EQ(find<QLabel>(QStringLiteral("deployment-error"))->text(),
            QStringLiteral("The host key was not trusted. Nothing was sent to the server."));
  EXPECT_TRUE(service().servers().isEmpty());
  EXPECT_EQ(remote.last, nullptr);
  click(QStringLiteral("deployment-server-save"));
  ASSERT_TRUE(QTest::qWaitFor(keyShown, kEventWaitMs));
  click(QStringLiteral("deployment-hostkey-trust"));
  ASSERT_TRUE(QTest::qWaitFor([this] { return dialog(QStringLiteral("deployment-server-dialog")) == nullptr; }, kEventWaitMs));
  ASSERT_EQ(service().servers().size(), 1);
  const DeploymentServer added = service().servers().first();
  EXPECT_EQ(added.fingerprint, remote.offeredKey);
  EXPECT_EQ(remote.asked.size(), 2);
  ASSERT_NE(remote.last, nullptr); // the save's first connection, closed at once
  EXPECT_TRUE(remote.last->closed());
  EXPECT_TRUE(remote.last->commands.isEmpty());
  remote.last.reset();
  EXPECT_EQ(added.password, QStringLiteral(" secret "));
  EXPECT_EQ(added.sni, QString::fromLatin1(kDeploymentDefaultSni));
  settle();
  const QString id = added.id;
  EXPECT_EQ(find<QLabel>(QStringLiteral("deployment-status-") + id)->text(), QStringLiteral("Not deployed"));
  EXPECT_FALSE(find(QStringLiteral("deployment-generate-") + id)->isEnabled());

  // Deploy: answering no starts nothing; yes deploys.
  click(QStringLiteral("deployment-deploy-") + id);
  EXPECT_TRUE(find<QLabel>(QStringLiteral("deployment-deploy-dialog-text"))->text().contains(QStringLiteral("203.0.113.7")));
  click(QStringLiteral("deployment-deploy-dialog-cancel"));
  EXPECT_EQ(remote.last, nullptr);
  click(QStringLiteral("deployment-deploy-") + id);
  click(QStringLiteral("deployment-deploy-dialog-confirm"));
  idle();
  ASSERT_EQ(service().server(id).status, QStringLiteral("ready")) << service().server(id).lastError.toStdString();
  EXPECT_EQ(find<QLabel>(QStringLiteral("deployment-status-") + id)->text(), QStringLiteral("Ready"));
  EXPECT_EQ(find<QToolButton>(QStringLiteral("deployment-deploy-") + id)->toolTip(), QStringLiteral("Redeploy"));

  // Generate a VLESS link with the proposed name and the Reality port.
  click(QStringLiteral("deployment-generate-") + id);
  ASSERT_NE(dialog(QStringLiteral("deployment-generate-dialog")), nullptr);
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("deployment-link-name"))->text(), QStringLiteral("Home-1"));
  EXPECT_FALSE(find(QStringLiteral("deployment-link-port"))->isEnabled());
  EXPECT_FALSE(find(QStringLiteral("deployment-networkExit"))->isHidden());
  click(QStringLiteral("deployment-generate-ok"));
  idle();
  ASSERT_EQ(service().server(id).links.size(), 1) << service().server(id).lastError.toStdString();
  EXPECT_EQ(message(), QStringLiteral("Link generated. Copy it or add it to your nodes."));
  EXPECT_TRUE(find<DeploymentScreen>(QStringLiteral("deployment-page"))->expanded().contains(id));
  const DeploymentServer server = service().server(id);
  const DeploymentLink link = server.links.first();
  const QString key = link.identity();
  auto *table = find<QTableView>(QStringLiteral("deployment-links-") + id);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->model()->index(0, 0).data().toString(), QStringLiteral("Home-1"));
  EXPECT_EQ(table->model()->index(0, 1).data().toString(), QStringLiteral("Node network"));
  EXPECT_EQ(table->model()->index(0, 2).data().toString(), deploymentProtocolLabel(link.protocol) + QStringLiteral(" · 443"));
  EXPECT_EQ(find(QStringLiteral("deployment-toggle-sharing-link-") + key), nullptr);

  // Copy, QR code, add to nodes (twice: one node).
  click(QStringLiteral("deployment-copy-") + key);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), server.linkFor(link));
  EXPECT_EQ(message(), QStringLiteral("Link copied"));
  click(QStringLiteral("deployment-qr-") + key);
  ASSERT_NE(dialog(QStringLiteral("deployment-qr-dialog")), nullptr);
  EXPECT_FALSE(find<QLabel>(QStringLiteral("deployment-qr-image"))->pixmap().isNull());
  EXPECT_EQ(find<QLabel>(QStringLiteral("deployment-qr-dialog-title"))->text(), QStringLiteral("Home-1"));
  click(QStringLiteral("deployment-qr-close"));
  EXPECT_EQ(dialog(QStringLiteral("deployment-qr-dialog")), nullptr);
  for (int i = 0; i < 2; ++i) {
    click(QStringLiteral("deployment-add-") + key);
    ASSERT_TRUE(QTest::qWaitFor([this] { return message() == QStringLiteral("Added to nodes"); }, kEventWaitMs));
    TransientMessage::show(m_root.get(), QString());
    settle();
  }
  int copies = 0;
  for (const Node &node : nodesProvider(*m_container).nodes()) {
    copies += node.link == server.linkFor(link) ? 1 : 0;
  }
  EXPECT_EQ(copies, 1);

  // Rename: a blank name keeps the dialog open.
  click(QStringLiteral("deployment-rename-link-") + key);
  ASSERT_NE(dialog(QStringLiteral("deployment-rename-dialog")), nullptr);
  type(QStringLiteral("deployment-rename-name"), QStringLiteral("   "));
  click(QStringLiteral("deployment-rename-save"));
  ASSERT_NE(dialog(QStringLiteral("deployment-rename-dialog")), nullptr);
  type(QStringLiteral("deployment-rename-name"), QStringLiteral(" Phone "));
  click(QStringLiteral("deployment-rename-save"));
  idle();
  EXPECT_EQ(service().server(id).links.first().name, QStringLiteral("Phone"));

  // Delete asks first; cancel keeps the link.
  click(QStringLiteral("deployment-delete-link-") + key);
  EXPECT_TRUE(find<QLabel>(QStringLiteral("deployment-delete-link-dialog-text"))
                  ->text()
                  .startsWith(QStringLiteral("Delete \"Phone\" from this device")));
  click(QStringLiteral("deployment-delete-link-dialog-cancel"));
  EXPECT_EQ(service().server(id).links.size(), 1);
  click(QStringLiteral("deployment-delete-link-") + key);
  click(QStringLiteral("deployment-delete-link-dialog-confirm"));
  idle();
  EXPECT_TRUE(service().server(id).links.isEmpty());
  EXPECT_EQ(message(), QStringLiteral("Link deleted from server"));
  EXPECT_NE(find(QStringLiteral("deployment-nolinks-") + id), nullptr);

  // Remove asks first, then only the local record goes.
  click(QStringLiteral("deployment-remove-") + id);
  click(QStringLiteral("deployment-remove-dialog-confirm"));
  idle();
  EXPECT_TRUE(service().servers().isEmpty());
}

// A clipboard whose owner has gone offers data without any format: Ctrl+V
// of it into the private key field changes nothing and the program runs on.
TEST_F(DeploymentScreenTest, PastingDataWithoutTextIntoThePrivateKeyChangesNothing) {
  show();
  click(QStringLiteral("deployment-add"));
  ASSERT_NE(dialog(QStringLiteral("deployment-server-dialog")), nullptr);
  click(QStringLiteral("deployment-sshAuth"));
  click(QStringLiteral("desktop-dropdown-item-1"));
  auto *key = find<QPlainTextEdit>(QStringLiteral("deployment-sshPrivateKey"));
  ASSERT_TRUE(key != nullptr && key->isVisible());
  key->setFocus();
  QTest::keyClicks(key, QStringLiteral("-----BEGIN"));
  QGuiApplication::clipboard()->setMimeData(new QMimeData);
  QTest::keyClick(key, Qt::Key_V, Qt::ControlModifier);
  settle();
  EXPECT_EQ(key->toPlainText(), QStringLiteral("-----BEGIN"));
  QGuiApplication::clipboard()->setText(QStringLiteral(" OPENSSH"));
  QTest::keyClick(key, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(key->toPlainText(), QStringLiteral("-----BEGIN OPENSSH"));
  click(QStringLiteral("deployment-server-cancel"));
  EXPECT_EQ(dialog(QStringLiteral("deployment-server-dialog")), nullptr);
}

// Where the server form scrolls: opening the TLS section, and choosing a
// certificate mode or source, brings the certificate-mode row and the rows
// just shown into view once the form has its new height; in every language,
// at each window size (the dialog is saved under the build tree's
// screenshots/).
TEST_F(DeploymentScreenTest, TheTlsSectionComesIntoView) {
  // The application's look, as the pictures show it.
  AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  for (const char *language : {"en", "zh", "ar"}) {
    for (const QSize size : {QSize(784, 584), QSize(1280, 720), QSize(1440, 920)}) {
      const QString code = QString::fromLatin1(language);
      SCOPED_TRACE(language + std::string(" ") + std::to_string(size.width()));
      AppI18n::setActiveLanguage(code);
      show(code, size);
      click(QStringLiteral("deployment-add"));
      QDialog *shown = dialog(QStringLiteral("deployment-server-dialog"));
      ASSERT_NE(shown, nullptr);
      auto *scroll = find<QScrollArea>(QStringLiteral("deployment-server-scroll"));
      ASSERT_NE(scroll, nullptr);
      const auto inView = [scroll](const QString &name) {
        auto *widget = scroll->widget()->findChild<QWidget *>(name);
        if (widget == nullptr || !widget->isVisible()) {
          return false;
        }
        const QRect at(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
        return scroll->viewport()->rect().contains(at);
      };
      // The second option of a select field, from its open list.
      const auto chooseSecond = [this](const QString &field) {
        click(field);
        QWidget *option = nullptr;
        for (QWidget *item : m_root->findChildren<QWidget *>(QStringLiteral("desktop-dropdown-item-1"))) {
          option = item->isVisible() ? item : option;
        }
        click(option);
      };
      const QString mode = QStringLiteral("deployment-tlsMode");
      ASSERT_FALSE(find(mode)->isVisible());

      click(QStringLiteral("deployment-tls-toggle"));
      EXPECT_TRUE(QTest::qWaitFor([&] { return inView(mode); }, kEventWaitMs)) << "opening the section";
      if (size.height() < 600) {
        EXPECT_GT(scroll->verticalScrollBar()->value(), 0) << "the open section lies below the fold here";
      }
      // "Use existing certificate" adds the hostname and the source below.
      chooseSecond(mode);
      EXPECT_TRUE(QTest::qWaitFor([&] { return inView(QStringLiteral("deployment-tlsSource")) && inView(mode); }, kEventWaitMs))
          << "choosing the mode";
      // "Files already on server" adds the two paths below.
      chooseSecond(QStringLiteral("deployment-tlsSource"));
      EXPECT_TRUE(QTest::qWaitFor([&] { return inView(QStringLiteral("deployment-tlsKey")) && inView(mode); }, kEventWaitMs))
          << "choosing the source";
      QTest::qWait(250); // the last scroll's end, for the picture
      shown->grab().save(
          screenshotPath(QStringLiteral("deployment-server-tls-%1-%2x%3.png").arg(code).arg(size.width()).arg(size.height())));
      click(QStringLiteral("deployment-server-cancel"));
      m_root.reset();
      settle();
    }
  }
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}

// Opening the TLS section below the fold scrolls it into view as a short
// eased movement, not a jump: the form passes through the positions in
// between for about 200 ms, covering most of the way in the first half. The
// movement is stepped through by its own clock, so that a busy machine,
// which paints fewer of its frames, sees the same movement.
TEST_F(DeploymentScreenTest, TheTlsSectionScrollsIntoViewInAShortEasedMovement) {
  AppI18n::setActiveLanguage(QStringLiteral("en"));
  show(QStringLiteral("en"), QSize(784, 584));
  click(QStringLiteral("deployment-add"));
  QWidget *shown = dialog(QStringLiteral("deployment-server-dialog"));
  ASSERT_NE(shown, nullptr);
  auto *scroll = find<QScrollArea>(QStringLiteral("deployment-server-scroll"));
  ASSERT_NE(scroll, nullptr);
  QScrollBar *bar = scroll->verticalScrollBar();
  const int start = bar->value();
  click(QStringLiteral("deployment-tls-toggle"));
  QPointer<QPropertyAnimation> movement;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (auto *animation : shown->findChildren<QPropertyAnimation *>()) {
          if (animation->targetObject() == bar && animation->propertyName() == "value" &&
              animation->state() == QAbstractAnimation::Running) {
            movement = animation;
          }
        }
        return !movement.isNull();
      },
      kEventWaitMs))
      << "the form scrolls at this size";
  movement->pause();
  const int end = movement->endValue().toInt();
  ASSERT_GT(end, start);
  const int duration = movement->duration();
  EXPECT_GE(duration, 120) << "not a jump";
  EXPECT_LE(duration, 400) << "about 200 ms";

  // Stepped through as frames 10 ms apart would show it.
  std::vector<std::pair<int, int>> steps;
  for (int at = 0; at < duration; at += 10) {
    movement->setCurrentTime(at);
    steps.emplace_back(at, bar->value());
  }
  movement->setCurrentTime(duration);
  EXPECT_EQ(bar->value(), end);
  std::set<int> positions;
  int previous = start;
  for (const auto &[at, value] : steps) {
    EXPECT_GE(value, previous) << "always downwards";
    previous = value;
    if (value != start && value != end) {
      positions.insert(value);
    }
  }
  EXPECT_GE(positions.size(), 4u) << "positions in between, not a jump";
  // Eased out: half the time in, more than half the way is done.
  int reached = start;
  for (const auto &[at, value] : steps) {
    if (at <= duration / 2) {
      reached = value;
    }
  }
  EXPECT_GT(reached - start, (end - start) / 2);
  click(QStringLiteral("deployment-server-cancel"));
}

TEST_F(DeploymentScreenTest, AChangedHostKeyIsShownAndTrustedOnlyByTheUser) {
  DeploymentServer server = fixtureServer();
  const QString pinned = QStringLiteral("SHA256:") + QString(43, QLatin1Char('B'));
  server.fingerprint = pinned;
  server.remoteDetected = true;
  remote.root.writeFile(QStringLiteral("/usr/local/etc/xray/config.json"), buildDeploymentConfig(server).toUtf8());
  storeServers({server});
  show();
  const QString id = server.id;

  // The server dialog shows the pinned key and locks the deployed address.
  click(QStringLiteral("deployment-edit-") + id);
  EXPECT_TRUE(find<QLabel>(QStringLiteral("deployment-hostKey"))->text().endsWith(pinned));
  EXPECT_FALSE(find(QStringLiteral("deployment-host"))->isEnabled());
  EXPECT_TRUE(find<QLineEdit>(QStringLiteral("deployment-password"))->text().isEmpty());
  click(QStringLiteral("deployment-server-cancel"));

  // The test meets another key: nothing is sent, and the user is asked.
  click(QStringLiteral("deployment-test-") + id);
  ASSERT_TRUE(QTest::qWaitFor([this] { return dialog(QStringLiteral("deployment-hostkey-dialog")) != nullptr; }, kEventWaitMs));
  const QString text = find<QLabel>(QStringLiteral("deployment-hostkey-dialog-text"))->text();
  EXPECT_TRUE(text.contains(pinned));
  EXPECT_TRUE(text.contains(remote.offeredKey));
  EXPECT_EQ(remote.last, nullptr);
  click(QStringLiteral("deployment-hostkey-dialog-cancel"));
  EXPECT_EQ(service().server(id).fingerprint, pinned);

  click(QStringLiteral("deployment-test-") + id);
  ASSERT_TRUE(QTest::qWaitFor([this] { return dialog(QStringLiteral("deployment-hostkey-dialog")) != nullptr; }, kEventWaitMs));
  click(QStringLiteral("deployment-hostkey-dialog-confirm"));
  idle();
  EXPECT_EQ(service().server(id).fingerprint, remote.offeredKey);
  EXPECT_EQ(remote.last, nullptr);
  // The red line of the refused key goes with it.
  EXPECT_EQ(find(QStringLiteral("deployment-error-") + id), nullptr);

  // Trusted: the next test connects and expands the card.
  click(QStringLiteral("deployment-test-") + id);
  idle();
  ASSERT_NE(remote.last, nullptr);
  EXPECT_TRUE(message().startsWith(QStringLiteral("Deployment detected")) ||
              message().startsWith(QStringLiteral("Configuration loaded")))
      << message().toStdString();
  EXPECT_TRUE(find<DeploymentScreen>(QStringLiteral("deployment-page"))->expanded().contains(id));
}

TEST_F(DeploymentScreenTest, GenerateDialogProposesPortsAndKeepsFailuresOpen) {
  DeploymentServer server = fixtureServer();
  server.tlsMode = QStringLiteral("selfsigned");
  server.links = {fixtureLink(DeploymentProtocol::Vless, 0)};
  storeServers({server});
  show();
  click(QStringLiteral("deployment-generate-") + server.id);
  ASSERT_NE(dialog(QStringLiteral("deployment-generate-dialog")), nullptr);
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("deployment-link-name"))->text(), QStringLiteral("Home-2"));
  // No sharing channel: the local exit cannot be chosen, and the hint says why.
  EXPECT_FALSE(find(QStringLiteral("deployment-local-hint"))->isHidden());
  auto *type = find<QComboBox>(QStringLiteral("deployment-linkType"));
  const auto choose = [&](DeploymentProtocol protocol) {
    const int index = type->findData(static_cast<int>(protocol));
    type->setCurrentIndex(index);
    Q_EMIT type->activated(index);
    settle();
  };
  choose(DeploymentProtocol::Socks5);
  EXPECT_TRUE(find(QStringLiteral("deployment-link-port"))->isEnabled());
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("deployment-link-port"))->text(),
            QString::number(service().nextPort(server.id, DeploymentProtocol::Socks5, false)));
  EXPECT_FALSE(find(QStringLiteral("deployment-plain-note"))->isHidden());
  choose(DeploymentProtocol::Hysteria2);
  EXPECT_FALSE(find(QStringLiteral("deployment-tls-note"))->isHidden());
  EXPECT_FALSE(find(QStringLiteral("deployment-hysteria-note"))->isHidden());
  EXPECT_TRUE(find(QStringLiteral("deployment-plain-note"))->isHidden());
  choose(DeploymentProtocol::Vless);
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("deployment-link-port"))->text(), QStringLiteral("443"));
  type->setFocus();
  auto *name = find<QLineEdit>(QStringLiteral("deployment-link-name"));
  name->clear();
  click(QStringLiteral("deployment-generate-ok"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("deployment-generate-error"))->text(), QStringLiteral("Enter a node name"));
  ASSERT_NE(dialog(QStringLiteral("deployment-generate-dialog")), nullptr);
  click(QStringLiteral("deployment-generate-cancel"));
  settle();
  EXPECT_EQ(remote.last, nullptr);
  EXPECT_EQ(service().server(server.id).links.size(), 1);
}

// The generate-link dialog belongs to the window: leaving the page while it
// is open must leave its choices working (they call the service, not the
// page), and the answer that comes later is dropped.
TEST_F(DeploymentScreenTest, TheGenerateDialogOutlivesItsPage) {
  DeploymentServer server = fixtureServer();
  storeServers({server});
  show();
  click(QStringLiteral("deployment-generate-") + server.id);
  QDialog *open = dialog(QStringLiteral("deployment-generate-dialog"));
  ASSERT_NE(open, nullptr);
  delete find<DeploymentScreen>(QStringLiteral("deployment-page"));
  {
    // Whatever is allocated next may take the page's memory: a call through
    // the deleted page then cannot pass by luck.
    std::vector<std::unique_ptr<char[]>> reuse;
    for (int i = 0; i < 4; ++i) {
      reuse.emplace_back(new char[sizeof(DeploymentScreen)]);
      std::memset(reuse.back().get(), 0, sizeof(DeploymentScreen));
    }
    auto *type = open->findChild<QComboBox *>(QStringLiteral("deployment-linkType"));
    auto *exit = open->findChild<QComboBox *>(QStringLiteral("deployment-networkExit"));
    ASSERT_NE(type, nullptr);
    ASSERT_NE(exit, nullptr);
    const int socks = type->findData(static_cast<int>(DeploymentProtocol::Socks5));
    type->setCurrentIndex(socks);
    Q_EMIT type->activated(socks);
    exit->setCurrentIndex(0);
    Q_EMIT exit->activated(0);
    settle();
    EXPECT_EQ(open->findChild<QLineEdit *>(QStringLiteral("deployment-link-port"))->text(),
              QString::number(service().nextPort(server.id, DeploymentProtocol::Socks5, false)));
  }
  QTest::mouseClick(open->findChild<QPushButton *>(QStringLiteral("deployment-generate-ok")), Qt::LeftButton);
  settle();
  EXPECT_FALSE(service().busyServerId());
  EXPECT_EQ(remote.last, nullptr);
  EXPECT_EQ(service().server(server.id).links.size(), 0);
}

// The host and SSH port column follows the card's width: there on the first
// display of a wide window, gone when the window narrows, back when it widens.
TEST_F(DeploymentScreenTest, TheHostColumnFollowsTheCardWidth) {
  DeploymentServer server = fixtureServer();
  storeServers({server});
  show(QStringLiteral("en"), {1100, 700});
  const QString name = QStringLiteral("deployment-host-") + server.id;
  ASSERT_NE(find(name), nullptr);
  EXPECT_TRUE(find(name)->isVisible());
  EXPECT_EQ(find<QLabel>(name)->text(), QStringLiteral("203.0.113.7 · SSH 22"));
  m_root->resize(700, 700);
  settle();
  EXPECT_FALSE(find(name)->isVisible());
  m_root->resize(1240, 680);
  settle();
  EXPECT_TRUE(find(name)->isVisible());
}

// Pictures of the page and its dialogs for a look by eye, written only when
// ZARV_SHOTS_DIR is set.
// The keyring as the page meets it. A locked (or new) keyring is not opened
// at start-up, only when the page is; without any keyring service the page
// says what is missing and does not offer what cannot work.
TEST_F(DeploymentScreenTest, TheKeyringIsOpenedByThePageAndAMissingOneIsNamed) {
  m_keyring->state = KeyringStatus{KeyringAccess::needsUser, QStringLiteral("the keyring is locked")};
  DeploymentService &deferred = service();
  ASSERT_TRUE(QTest::qWaitFor([&] { return deferred.loadDeferred(); }, kEventWaitMs));
  EXPECT_TRUE(deferred.loading());
  EXPECT_EQ(m_keyring->reads, 0) << "nothing read before the user asked";
  mount();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !deferred.loading(); }, kEventWaitMs));
  settle();
  EXPECT_EQ(m_keyring->reads, 1);
  EXPECT_FALSE(deferred.loadDeferred());
  EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("deployment-add"))->isEnabled());
  m_root.reset();

  m_keyring->state = KeyringStatus{KeyringAccess::missing, QStringLiteral("no Secret Service")};
  m_keyring->failReads = {QStringLiteral("Could not connect: No such file or directory")};
  awaitTask(deferred.load());
  show();
  auto *error = find<QLabel>(QStringLiteral("deployment-load-error"));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->text().startsWith(
      QStringLiteral("Deployment needs the system keyring: No keyring service is running.")))
      << error->text().toStdString();
  EXPECT_FALSE(error->text().contains(QStringLiteral("No such file or directory")));
  auto *add = find<QAbstractButton>(QStringLiteral("deployment-add"));
  EXPECT_FALSE(add->isEnabled());
  EXPECT_EQ(add->toolTip(), error->text());

  // Once a keyring answers, Retry brings the page back.
  m_keyring->state = KeyringStatus{};
  click(QStringLiteral("deployment-retry-load"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !deferred.loading(); }, kEventWaitMs));
  settle();
  EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("deployment-add"))->isEnabled());
  EXPECT_EQ(find(QStringLiteral("deployment-load-error")), nullptr);
}

// The card's Deploy reads "部署" in Chinese, as the page's own name does, and
// the verb in the other languages; the confirmation keeps its own words.
TEST_F(DeploymentScreenTest, DeployIsTheVerbInEveryLanguageAndPlainInChinese) {
  DeploymentServer server = fixtureServer();
  server.status = QStringLiteral("idle");
  storeServers({server});
  const struct {
    const char *language;
    const char *tip;
  } cases[] = {{"zh", "部署"}, {"en", "Deploy"}, {"ru", "Развернуть"}, {"ar", "نشر"}, {"de", "Bereitstellen"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.language);
    const QString language = QString::fromLatin1(c.language);
    AppI18n::setActiveLanguage(language);
    m_root.reset();
    show(language);
    auto *deploy = find<QToolButton>(QStringLiteral("deployment-deploy-") + server.id);
    ASSERT_NE(deploy, nullptr);
    EXPECT_EQ(deploy->toolTip(), QString::fromUtf8(c.tip));
  }
  // The page's name is a noun where the language has one apart from the verb.
  EXPECT_EQ(AppI18n::pick(QStringLiteral("Deployment"), QStringLiteral("ru"), QStringLiteral("部署")),
            QStringLiteral("Развёртывание"));
  m_root.reset();
  AppI18n::setActiveLanguage(QStringLiteral("zh"));
  show(QStringLiteral("zh"));
  click(QStringLiteral("deployment-deploy-") + server.id);
  auto *confirm = find<QPushButton>(QStringLiteral("deployment-deploy-dialog-confirm"));
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->text(), QStringLiteral("开始部署"));
  click(QStringLiteral("deployment-deploy-dialog-cancel"));
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}

// A build without the installer checksum: Deploy says so in the interface
// language, asks nothing and sends nothing.
TEST_F(DeploymentScreenTest, DeployInABuildWithoutTheInstallerChecksumSaysSoAndSendsNothing) {
  struct Unpinned final : DeploymentToolkit {
    QString installXrayCommand() const override { return DeploymentCommands::installXray(QString()); }
  } unpinned;
  DeploymentServer server = fixtureServer();
  server.status = QStringLiteral("pending");
  server.privateKey.clear();
  storeServers({server});
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (!folder.isEmpty()) {
    AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  }
  const struct {
    const char *language;
    const char *start;
  } cases[] = {{"en", "Deploying is not available in this build"},
               {"zh", "此版本未内置 Xray 安装脚本的校验值"},
               {"ar", "النشر غير متاح في هذا الإصدار"},
               {"ru", "В этой сборке развёртывание недоступно"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.language);
    const QString language = QString::fromLatin1(c.language);
    AppI18n::setActiveLanguage(language);
    m_root.reset();
    show(language);
    deploymentProvider(*m_container).setToolkit(&unpinned);
    click(QStringLiteral("deployment-deploy-") + server.id);
    EXPECT_EQ(dialog(QStringLiteral("deployment-deploy-dialog")), nullptr);
    EXPECT_TRUE(message().startsWith(QString::fromUtf8(c.start))) << message().toStdString();
    EXPECT_EQ(remote.last, nullptr);
    EXPECT_FALSE(deploymentProvider(*m_container).busyServerId());
    if (!folder.isEmpty()) {
      m_root->setPalette(AppTheme::dark().palette());
      m_root->setAutoFillBackground(true);
      for (const QSize size : {QSize(784, 584), QSize(1280, 720), QSize(1920, 1080)}) {
        m_root->resize(size);
        settle();
        m_root->grab().save(folder + QStringLiteral("/deployment-unavailable-%1-%2.png").arg(language).arg(size.width()));
      }
    }
  }
  m_root.reset();
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}

// The records could not be read while the interface was Chinese; the user
// switches to Arabic elsewhere and comes back: the page says why in Arabic,
// without pressing Retry first.
TEST_F(DeploymentScreenTest, ALoadFailureReadsInTheLanguageOfTheMomentItIsShown) {
  m_keyring->state = KeyringStatus{KeyringAccess::missing, QStringLiteral("no Secret Service")};
  m_keyring->failReads = {QStringLiteral("Could not connect: No such file or directory")};
  AppI18n::setActiveLanguage(QStringLiteral("zh"));
  show(QStringLiteral("zh"));
  const auto head = [](const char *language) {
    return AppI18n::pick(QStringLiteral("Deployment needs the system keyring"), QString::fromLatin1(language),
                         QStringLiteral("服务器部署需要系统密钥环"));
  };
  auto *error = find<QLabel>(QStringLiteral("deployment-load-error"));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->text().startsWith(head("zh"))) << error->text().toStdString();
  const int readsBefore = m_keyring->reads;

  m_root.reset();
  AppI18n::setActiveLanguage(QStringLiteral("ar"));
  mount(QStringLiteral("ar"));
  error = find<QLabel>(QStringLiteral("deployment-load-error"));
  ASSERT_NE(error, nullptr);
  EXPECT_NE(head("ar"), head("zh"));
  EXPECT_TRUE(error->text().startsWith(head("ar"))) << error->text().toStdString();
  EXPECT_EQ(find<QAbstractButton>(QStringLiteral("deployment-add"))->toolTip(), error->text());
  EXPECT_EQ(m_keyring->reads, readsBefore) << "nothing was read again";
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}

// One saved record that cannot be read takes no other with it: the page
// shows the others, names the one kept (its name as plain text, in every
// language) and lets the user add more; the record stays in the keyring as
// it was stored.
TEST_F(DeploymentScreenTest, ARecordThatCannotBeReadIsNamedAndTheOthersStayUsable) {
  const DeploymentServer good = fixtureServer();
  OrderedJson damaged = fixtureServer().toJson();
  damaged["id"] = "damaged";
  damaged["name"] = "<b>Old box</b>";
  damaged["sshPort"] = "22";
  OrderedJson stored = OrderedJson::array({damaged, good.toJson()});
  SecureStorage storage(m_keyring);
  awaitTask(storage.writeDeployments(QString::fromStdString(stored.dump())));
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (!folder.isEmpty()) {
    AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  }
  for (const char *language : {"en", "zh", "ar", "ru"}) {
    SCOPED_TRACE(language);
    const QString code = QString::fromLatin1(language);
    AppI18n::setActiveLanguage(code);
    show(code, {1240, 680});
    EXPECT_EQ(find(QStringLiteral("deployment-load-error")), nullptr);
    EXPECT_NE(find(QStringLiteral("deployment-server-") + good.id), nullptr);
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("deployment-add"))->isEnabled());
    auto *notice = find<QLabel>(QStringLiteral("deployment-unreadable"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    EXPECT_TRUE(notice->text().contains(QStringLiteral("<b>Old box</b>"))) << notice->text().toStdString();
    if (!folder.isEmpty()) {
      m_root->setPalette(AppTheme::dark().palette());
      m_root->setAutoFillBackground(true);
      for (const QSize size : {QSize(784, 584), QSize(1280, 720), QSize(1920, 1080)}) {
        m_root->resize(size);
        settle();
        m_root->grab().save(folder + QStringLiteral("/deployment-unreadable-%1-%2x%3.png")
                                         .arg(code)
                                         .arg(size.width())
                                         .arg(size.height()));
      }
    }
    m_root.reset();
    settle();
  }
  AppI18n::setActiveLanguage(QStringLiteral("en"));
  EXPECT_EQ(OrderedJson::parse(m_keyring->entries[QString::fromLatin1(SecureStorage::kDeploymentsKey)].toStdString()),
            stored);
}

// Where the page turns for Arabic, the Latin protocol line starts at the
// right like the paragraph above it; in English both start at the left.
TEST_F(DeploymentScreenTest, TheProtocolLineStartsWhereTheParagraphStarts) {
  // The columns of a label's ink, from the first to the last.
  const auto ink = [](QWidget *label) {
    const QImage image = label->grab().toImage();
    const QRgb background = image.pixel(0, 0);
    int first = -1;
    int last = -1;
    for (int x = 0; x < image.width(); ++x) {
      for (int y = 0; y < image.height(); ++y) {
        if (std::abs(qGray(image.pixel(x, y)) - qGray(background)) > 40 ||
            std::abs(qAlpha(image.pixel(x, y)) - qAlpha(background)) > 60) {
          first = first < 0 ? x : first;
          last = x;
          break;
        }
      }
    }
    return std::pair{first, last};
  };
  for (const char *language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    const QString code = QString::fromLatin1(language);
    show(code);
    auto *paragraph = find<QLabel>(QStringLiteral("deployment-description"));
    auto *protocols = find<QLabel>(QStringLiteral("deployment-protocols"));
    ASSERT_TRUE(paragraph != nullptr && protocols != nullptr);
    ASSERT_EQ(paragraph->width(), protocols->width());
    const auto [paragraphFirst, paragraphLast] = ink(paragraph);
    const auto [protocolsFirst, protocolsLast] = ink(protocols);
    ASSERT_GE(protocolsFirst, 0);
    // The protocol line is the shorter one: it ends well before the far side.
    if (code == QLatin1String("ar")) {
      EXPECT_NEAR(protocolsLast, paragraphLast, 3);
      EXPECT_GT(protocolsFirst, protocols->width() / 4);
    } else {
      EXPECT_NEAR(protocolsFirst, paragraphFirst, 3);
      EXPECT_LT(protocolsLast, protocols->width() * 3 / 4);
    }
    m_root->grab().save(screenshotPath(QStringLiteral("deployment-page-%1.png").arg(code)));
    m_root.reset();
  }
}

// The server dialog's first connection fails on the real SSH channel when
// nothing listens on the server's SSH port: the failure is the network
// failure's sentence in the interface language, not libssh's English.
TEST_F(DeploymentScreenTest, AFailedFirstConnectionReadsInTheInterfaceLanguage) {
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const QString closedPort = QString::number(probe.serverPort());
  probe.close();
  DeploymentService &real = deploymentProvider(*m_container);
  real.setToolkit(&m_toolkit); // no stand-in connection: DeploymentSSH itself
  ASSERT_TRUE(QTest::qWaitFor([&real] { return !real.loading(); }, kEventWaitMs));
  const struct {
    const char *language;
    const char *text;
  } cases[] = {
      {"zh", "127.0.0.1 拒绝了连接"},
      // The address kept whole and left to right inside the Arabic sentence.
      {"ar", "رفض \u2068127.0.0.1\u2069 الاتصال"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.language);
    const QString code = QString::fromLatin1(c.language);
    AppI18n::setActiveLanguage(code);
    mount(code, {1240, 680});
    click(QStringLiteral("deployment-add"));
    type(QStringLiteral("deployment-name"), QStringLiteral("Home"));
    type(QStringLiteral("deployment-host"), QStringLiteral("127.0.0.1"));
    type(QStringLiteral("deployment-sshPort"), closedPort);
    type(QStringLiteral("deployment-password"), QStringLiteral("secret"));
    click(QStringLiteral("deployment-server-save"));
    auto *error = find<QLabel>(QStringLiteral("deployment-error"));
    ASSERT_NE(error, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([error] { return !error->text().isEmpty(); }, kEventWaitMs));
    EXPECT_EQ(error->text(), QString::fromUtf8(c.text));
    dialog(QStringLiteral("deployment-server-dialog"))
        ->grab()
        .save(screenshotPath(QStringLiteral("deployment-ssh-failure-%1.png").arg(code)));
    click(QStringLiteral("deployment-server-cancel"));
    m_root.reset();
    settle();
  }
  EXPECT_TRUE(real.servers().isEmpty());
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}

// Importing a private key opens Qt's own file dialog, which reads in the
// interface language once Qt's catalogue of it is loaded.
TEST_F(DeploymentScreenTest, TheKeyFileDialogReadsInTheInterfaceLanguage) {
  const struct {
    const char *language;
    const char *lookIn;
    const char *fileName;
  } cases[] = {
      {"zh", "查找范围：", "文件名称(&N)："},
      {"ar", "اعثر في:", "ا&سم الملفّ:"},
      {"en", "Look in:", "File &name:"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.language);
    const QString code = QString::fromLatin1(c.language);
    AppI18n::setActiveLanguage(code);
    QtTextsTranslation::use(code);
    QGuiApplication::setLayoutDirection(code == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    show(code, {1240, 680});
    click(QStringLiteral("deployment-add"));
    click(QStringLiteral("deployment-sshAuth"));
    click(QStringLiteral("desktop-dropdown-item-1"));
    QString lookIn;
    QString fileName;
    Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
    bool seen = false;
    // The dialog runs its own loop: it is read and closed from inside it.
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *files = qobject_cast<QFileDialog *>(widget);
        if (files == nullptr || !files->isVisible()) {
          continue;
        }
        seen = true;
        lookIn = files->findChild<QLabel *>(QStringLiteral("lookInLabel"))->text();
        fileName = files->findChild<QLabel *>(QStringLiteral("fileNameLabel"))->text();
        direction = files->layoutDirection();
        files->resize(720, 440);
        files->grab().save(screenshotPath(QStringLiteral("deployment-key-file-dialog-%1.png").arg(code)));
        files->reject();
      }
    });
    poll.start();
    click(QStringLiteral("deployment-import-sshKey"));
    poll.stop();
    ASSERT_TRUE(seen);
    EXPECT_EQ(lookIn, QString::fromUtf8(c.lookIn));
    EXPECT_EQ(fileName, QString::fromUtf8(c.fileName));
    EXPECT_EQ(direction, code == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    click(QStringLiteral("deployment-server-cancel"));
    m_root.reset();
    settle();
  }
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}

// The application's state goes before the page at shutdown (the window goes
// last). The page touches nothing of it afterwards, whether a confirmation
// was open or an operation's command was running when it went.
TEST_F(DeploymentScreenTest, ThePageTouchesNothingOfTheStateThatWentBeforeIt) {
  struct Case {
    const char *name;
    bool commandRunning; // else the deploy confirmation is open
  };
  for (const Case &c : {Case{"the deploy confirmation open", false}, Case{"a test's command running", true}}) {
    SCOPED_TRACE(c.name);
    DeploymentServer server = fixtureServer();
    server.fingerprint = remote.offeredKey;
    storeServers({server});
    m_container = createAppContainer(*m_store);
    m_container->overrideProvider<SecureStorageProviderKey>(std::make_unique<SecureStorage>(m_keyring));
    show();
    auto gate = std::make_shared<Completion>();
    int held = 0;
    // After show(): service() puts the plain scripted remote back.
    deploymentProvider(*m_container).setConnectionOverride([this, gate, &held](DeploymentServer record,
                                                                              DeploymentHostKeyCheck check)
                                        -> QCoro::Task<std::shared_ptr<DeploymentConnection>> {
      const auto open = remote.opener();
      QCoro::Task<std::shared_ptr<DeploymentConnection>> opening = open(record, check);
      std::shared_ptr<DeploymentConnection> inner = co_await std::move(opening);
      co_return std::make_shared<HeldDeploymentConnection>(inner, DeploymentCommands::preflight(), gate, &held);
    });
    if (c.commandRunning) {
      click(QStringLiteral("deployment-test-") + server.id);
      ASSERT_TRUE(QTest::qWaitFor([&held] { return held == 1; }, kEventWaitMs));
    } else {
      click(QStringLiteral("deployment-deploy-") + server.id);
      ASSERT_NE(dialog(QStringLiteral("deployment-deploy-dialog")), nullptr);
    }
    {
      test::FreedMemoryPoison poison(0xA5);
      m_container->dispose();
      if (c.commandRunning) {
        gate->finish();
      } else {
        click(QStringLiteral("deployment-deploy-dialog-confirm"));
      }
      settle();
      EXPECT_EQ(held, c.commandRunning ? 1 : 0);
      m_root.reset();
      settle();
    }
    m_container.reset();
  }
}

TEST_F(DeploymentScreenTest, Screenshots) {
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (folder.isEmpty()) {
    GTEST_SKIP() << "ZARV_SHOTS_DIR not set";
  }
  AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  DeploymentServer server = fixtureServer();
  server.tlsMode = QStringLiteral("selfsigned");
  server.fingerprint = remote.offeredKey;
  DeploymentLink vless = fixtureLink(DeploymentProtocol::Vless, 0, QStringLiteral("11111111-1111-4111-8111-111111111111"));
  vless.name = QStringLiteral("Home-1 phone");
  DeploymentLink local = fixtureLink(DeploymentProtocol::Socks5, 1080, QStringLiteral("22222222-2222-4222-8222-222222222222"));
  local.name = QStringLiteral("Office exit");
  local.egressDeviceId = QStringLiteral("desk");
  local.egressDeviceName = QStringLiteral("desk-pc");
  DeploymentLink wireguard =
      fixtureLink(DeploymentProtocol::Wireguard, 51820, QStringLiteral("33333333-3333-4333-8333-333333333333"));
  wireguard.name = QStringLiteral("Laptop WireGuard with a rather long name");
  server.links = {vless, local, wireguard};
  DeploymentServer second = fixtureServer();
  second.id = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
  second.name = QStringLiteral("Tokyo");
  second.host = QStringLiteral("198.51.100.20");
  second.status = QStringLiteral("failed");
  second.privateKey.clear();
  second.lastError = QStringLiteral("Remote command failed (1): apt-get: not found");
  storeServers({server, second});
  for (const char *language : {"en", "zh", "ar"}) {
    const QString code = QString::fromLatin1(language);
    AppI18n::setActiveLanguage(code);
    show(code, {1180, 760});
    m_root->setPalette(AppTheme::dark().palette());
    m_root->setAutoFillBackground(true);
    click(QStringLiteral("deployment-toggle-") + server.id);
    settle();
    m_root->grab().save(folder + QStringLiteral("/deployment-") + code + QStringLiteral(".png"));
    click(QStringLiteral("deployment-edit-") + server.id);
    find<QPushButton>(QStringLiteral("deployment-tls-toggle"))->setChecked(true);
    settle();
    dialog(QStringLiteral("deployment-server-dialog"))->grab().save(folder + QStringLiteral("/deployment-server-") + code +
                                                                   QStringLiteral(".png"));
    click(QStringLiteral("deployment-server-cancel"));
    click(QStringLiteral("deployment-generate-") + server.id);
    auto *type = find<QComboBox>(QStringLiteral("deployment-linkType"));
    type->setCurrentIndex(type->findData(static_cast<int>(DeploymentProtocol::Socks5)));
    Q_EMIT type->activated(type->currentIndex());
    settle();
    dialog(QStringLiteral("deployment-generate-dialog"))->grab().save(folder + QStringLiteral("/deployment-generate-") +
                                                                     code + QStringLiteral(".png"));
    click(QStringLiteral("deployment-generate-cancel"));
    click(QStringLiteral("deployment-qr-") + vless.uuid);
    dialog(QStringLiteral("deployment-qr-dialog"))->grab().save(folder + QStringLiteral("/deployment-qr-") + code +
                                                               QStringLiteral(".png"));
    click(QStringLiteral("deployment-qr-close"));
    click(QStringLiteral("deployment-delete-link-") + vless.uuid);
    dialog(QStringLiteral("deployment-delete-link-dialog"))->grab().save(folder + QStringLiteral("/deployment-delete-") +
                                                                        code + QStringLiteral(".png"));
    click(QStringLiteral("deployment-delete-link-dialog-cancel"));
    m_root.reset();
    settle();

    // The first connection's question in the server dialog, over a window
    // of the smallest size the application keeps.
    show(code, {1240, 680});
    m_root->setPalette(AppTheme::dark().palette());
    m_root->setAutoFillBackground(true);
    click(QStringLiteral("deployment-add"));
    this->type(QStringLiteral("deployment-name"), QStringLiteral("Frankfurt"));
    this->type(QStringLiteral("deployment-host"), QStringLiteral("198.51.100.77"));
    this->type(QStringLiteral("deployment-password"), QStringLiteral("secret"));
    click(QStringLiteral("deployment-server-save"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return find(QStringLiteral("deployment-hostkey-confirm"))->isVisible(); }, kEventWaitMs));
    settle();
    dialog(QStringLiteral("deployment-server-dialog"))->grab().save(folder + QStringLiteral("/deployment-hostkey-") + code +
                                                                   QStringLiteral(".png"));
    {
      // The dialog over the window, where it opens.
      QPixmap window = m_root->grab();
      const QPixmap over = dialog(QStringLiteral("deployment-server-dialog"))->grab();
      QPainter painter(&window);
      painter.drawPixmap((window.width() - over.width()) / 2, std::max(0, (window.height() - over.height()) / 2), over);
      painter.end();
      window.save(folder + QStringLiteral("/deployment-hostkey-window-") + code + QStringLiteral(".png"));
    }
    click(QStringLiteral("deployment-hostkey-reject"));
    settle();
    click(QStringLiteral("deployment-server-cancel"));
    m_root.reset();
    settle();
  }
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}

} // namespace
