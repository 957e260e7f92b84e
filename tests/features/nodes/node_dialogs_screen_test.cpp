// The node dialogs off-screen over real settings boxes and the real node
// store: the parameter form of every protocol, the add-node menu with its QR
// import through an injected file chooser, the import-links dialog, the
// import-subscription dialog against a local HTTP server and a catalog
// double, and the first-use host. Screenshots in English, Chinese and Arabic
// are written when ZARV_SHOTS_DIR names a folder.

#include "app/app_providers.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/desktop_locale_scope.h"
#include "base/state/value_notifier.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "features/connect/connect_providers.h"
#include "features/free_subscriptions/free_subscriptions_providers.h"
#include "features/free_subscriptions/services/free_onboarding.h"
#include "features/free_subscriptions/services/free_subscription_catalog.h"
#include "features/nodes/models/node_name.h"
#include "features/nodes/models/node_parameter_schema.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/node_link_import.h"
#include "features/nodes/providers/node_parameter_form.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscription_import.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/services/node_country_resolver.h"
#include "features/nodes/services/node_link_parser.h"
#include "features/nodes/services/node_parameter_codec.h"
#include "features/nodes/services/node_qr_image_decoder.h"
#include "features/free_subscriptions/widgets/free_subscription_panel.h"
#include "features/nodes/widgets/add_node_dialog.h"
#include "app/free_onboarding_host.h"
#include "features/nodes/widgets/import_subscription_dialog.h"
#include "features/nodes/widgets/node_parameter_dialog.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/page_navigator.h"
#include "shared/widgets/transient_message.h"
#include "support/event_wait.h"
#include "support/download_server_standin.h"
#include "support/hostile_http_server.h"
#include "support/fake_connection_controller.h"
#include "support/fake_free_catalog.h"
#include "support/test_environment.h"
#include "support/worker_pool_gate.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QRegularExpression>
#include <QScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QTextLayout>
#include <QGlyphRun>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>
#include <qrencode.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace zarv;
using namespace zarv::test;

namespace {

const char *kUuid = "5f3c9e2a-8b1d-4c7e-9a2f-1d3b5c7e9f01";
const char *kKey = "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dw%3D";
const char *kKeyUrl = "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dw";
const char *kKey2 = "%2BgcUIS47SFVib3yJlqOwvcrX5PH%2BCxglMj9MWWZzgI0%3D";

// One complete link of every protocol: the values a user would type.
QList<QPair<NodeProtocol, QString>> sampleLinks() {
  const QString uuid = QLatin1String(kUuid);
  const QByteArray vmess =
      QStringLiteral(R"({"v":"2","ps":"VM","add":"192.0.2.20","port":"443","id":"%1","aid":"0","scy":"auto","net":"tcp"})")
          .arg(uuid)
          .toUtf8();
  const auto b = [](const char *t) { return NodeParameterCodec::base64(QString::fromUtf8(t)); };
  const QString ssr = QStringLiteral("ssr://") +
                      NodeParameterCodec::base64(QStringLiteral("192.0.2.70:8989:origin:aes-256-cfb:plain:") + b("ssrPw") +
                                                 QStringLiteral("/?remarks=") + b("SSR"));
  return {
      {NodeProtocol::vlessVision, QStringLiteral("vless://%1@192.0.2.10:443?security=tls&flow=xtls-rprx-vision&sni=v.example.com#Vision").arg(uuid)},
      {NodeProtocol::vlessReality, QStringLiteral("vless://%1@192.0.2.11:443?security=reality&pbk=%2&sid=6ba85179e30d4fc2&sni=www.example.com&type=tcp&flow=xtls-rprx-vision#Reality").arg(uuid, QLatin1String(kKeyUrl))},
      {NodeProtocol::trojan, QStringLiteral("trojan://pw@192.0.2.30:443?sni=t.example.com#Trojan")},
      {NodeProtocol::vmess, QStringLiteral("vmess://") + QString::fromLatin1(vmess.toBase64())},
      {NodeProtocol::hysteria2, QStringLiteral("hysteria2://s3cret@192.0.2.40:8443?sni=h.example.com#HY")},
      {NodeProtocol::tuic, QStringLiteral("tuic://%1:tuicPw@192.0.2.50:443?congestion_control=bbr&alpn=h3&sni=tuic.example.com#TUIC").arg(uuid)},
      {NodeProtocol::shadowsocks, QStringLiteral("ss://YWVzLTI1Ni1nY206bjB0UzNjcmV0@192.0.2.61:8388#SS")},
      {NodeProtocol::shadowsocksR, ssr},
      {NodeProtocol::socks5, QStringLiteral("socks5://user:pass@192.0.2.90:1080#S5")},
      {NodeProtocol::http, QStringLiteral("http://u:p@192.0.2.81:8080#HTTP")},
      {NodeProtocol::snell, QStringLiteral("snell://snellPsk@192.0.2.100:8000?version=3#Snell")},
      {NodeProtocol::anyTls, QStringLiteral("anytls://anyPw@192.0.2.110:443?sni=a.example.com#Any")},
      {NodeProtocol::mieru, QStringLiteral("mieru://user:pw@192.0.2.120:2090?transport=TCP#Mieru")},
      {NodeProtocol::sudoku, QStringLiteral("sudoku://sudokuKey@192.0.2.130:8443#Sudoku")},
      {NodeProtocol::masque, QStringLiteral("masque://%1:%2@192.0.2.140:443?ip=10.0.0.5/32#MASQUE").arg(QLatin1String(kKey), QLatin1String(kKey2))},
      {NodeProtocol::trustTunnel, QStringLiteral("trusttunnel://user:pw@192.0.2.150:443?sni=tt.example.com#TT")},
      {NodeProtocol::ssh, QStringLiteral("ssh://root:pw@192.0.2.160:2222#SSH")},
      {NodeProtocol::wireGuard, QStringLiteral("wireguard://%1@192.0.2.170:51820?public-key=%2&ip=10.0.0.2/32#WG").arg(QLatin1String(kKey), QLatin1String(kKey2))},
  };
}

// A real QR code made by libqrencode, as a PNG file.
QString writeQrPng(const QString &path, const QString &text) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(text.toUtf8().constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  const int scale = 6;
  const int side = (code->width + 8) * scale;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      if (code->data[y * code->width + x] & 1) {
        painter.fillRect((x + 4) * scale, (y + 4) * scale, scale, scale, Qt::black);
      }
    }
  }
  painter.end();
  image.save(path, "PNG");
  return path;
}

class NodeDialogsScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    AppI18n::setUnavailableLanguages({});
    AppI18n::setActiveLanguage(QStringLiteral("en"));
    m_dir = std::make_unique<QTemporaryDir>();
    m_store = std::make_unique<BoxStore>(m_dir->path());
    m_store->openBox(box_names::settings);
    m_store->openBox(box_names::nodesCache);
    m_container = createAppContainer(*m_store);
    // Country lookups stay on this machine: a closed local port answers at once.
    NodeCountryResolver::Services lookups;
    lookups.countryByIp = QUrl(QStringLiteral("http://127.0.0.1:9/country"));
    lookups.geolocation = QUrl(QStringLiteral("http://127.0.0.1:9/geo"));
    lookups.limit = std::chrono::milliseconds(500);
    m_container->overrideProvider<NodeCountryResolverProviderKey>(std::make_unique<NodeCountryResolver>(lookups));
    m_container->overrideProvider<DesktopConnectionControllerProviderKey>(std::make_unique<RecordingConnectionController>());
    m_container->overrideProvider<FreeSubscriptionsProviderKey>(m_catalog.make());
    m_container->overrideProvider<SubscriptionConnectorProviderKey>(std::make_unique<SubscriptionConnector>(
        SubscriptionConnector{[this](NodeSubscription subscription) -> QCoro::Task<void> {
          m_connected.append(subscription.id);
          co_return;
        }}));
  }
  void TearDown() override {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog *>(widget)) {
        widget->close();
      }
    }
    m_root.reset();
    settle();
    m_container.reset();
    m_store.reset();
  }

  AppContainer &c() { return *m_container; }

  // The add-node dialog opened at "Import links"; null when it did not open.
  AddNodeDialog *openImportLinks() {
    runDetached(showAddNodeDialog(m_root.get(), c()), QStringLiteral("links"));
    settle();
    return find<AddNodeDialog>(QStringLiteral("add-node-dialog"));
  }
  QPlainTextEdit *importLinksBox() { return find<QPlainTextEdit>(QStringLiteral("node-import-links")); }

  QWidget &show(const QString &language = QStringLiteral("en")) {
    m_root = std::make_unique<QWidget>();
    m_root->setPalette(AppTheme::dark().palette());
    m_root->setAutoFillBackground(true);
    setLanguage(language);
    PageNavigator::set(m_root.get(), [this](const QString &location) { m_locations.append(location); });
    new QVBoxLayout(m_root.get());
    m_root->resize(1100, 760);
    m_root->show();
    settle();
    return *m_root;
  }
  void setLanguage(const QString &language) {
    AppI18n::setActiveLanguage(language);
    DesktopLocaleScope::set(m_root.get(), language);
    m_root->setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
  }

  template <typename T = QWidget> T *find(const QString &name) const { return m_root->findChild<T *>(name); }
  template <typename T = QWidget> T *visible(const QString &name) const {
    for (T *widget : m_root->findChildren<T *>(name)) {
      if (widget->isVisible()) {
        return widget;
      }
    }
    return nullptr;
  }
  void click(QWidget *widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isEnabled());
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
  }
  static void type(QLineEdit *input, const QString &text) {
    input->setFocus();
    input->selectAll();
    QTest::keyClick(input, Qt::Key_Backspace);
    QTest::keyClicks(input, text);
  }
  static void settle() {
    for (int i = 0; i < 4; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }
  template <typename Predicate> static bool waitFor(Predicate done, int ms = kEventWaitMs) {
    return QTest::qWaitFor([&] { return done(); }, ms);
  }
  QList<Node> storedNodes() {
    waitForTask(nodesProvider(c()).refresh());
    return nodesProvider(c()).nodes();
  }
  void storeLinks(const QStringList &links) {
    waitForTask(nodesProvider(c()).importNodes(links.join(QLatin1Char('\n')), QString()));
  }
  Box &settings() { return *appStorageProvider(c()).box(); }
  void shot(QWidget *widget, const QString &name) {
    const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
    if (!folder.isEmpty()) {
      settle();
      widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }
  }

  std::unique_ptr<QTemporaryDir> m_dir;
  std::unique_ptr<BoxStore> m_store;
  std::unique_ptr<AppContainer> m_container;
  FakeFreeCatalog m_catalog;
  QList<qint64> m_connected;
  std::unique_ptr<QWidget> m_root;
  QStringList m_locations;
};

} // namespace

// Every protocol: a new form with its defaults, the required fields typed in,
// saved through the store and read back; secrets are obscured and TLS
// verification stays on.
TEST_F(NodeDialogsScreenTest, ParameterFormOfEveryProtocolSavesALinkThatReadsBack) {
  show();
  QSet<NodeProtocol> covered;
  for (const auto &[protocol, sample] : sampleLinks()) {
    SCOPED_TRACE(key(protocol).toStdString());
    covered.insert(protocol);
    const ParsedNodeLink parsed = NodeLinkParser::parse(sample);
    Node sampleNode;
    sampleNode.link = parsed.link;
    sampleNode.protocol = parsed.protocol;
    sampleNode.name = parsed.name;
    sampleNode.server = parsed.server;
    sampleNode.port = parsed.port;
    const NodeFormValues wanted = NodeParameterCodec::values(protocol, &sampleNode);
    runDetached(NodeParameterDialog::open(m_root.get(), c(), protocol), QStringLiteral("form"));
    settle();
    auto *dialog = find<NodeParameterDialog>(QStringLiteral("node-parameter-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(find<QLabel>(QStringLiteral("node-parameter-title"))->text(),
              QStringLiteral("Add node · ") + NodeParameterSchema::label(protocol));
    NodeParameterForm &form = dialog->form();
    // Open, so that the secrets among the advanced fields are there too.
    click(find(QStringLiteral("node-advanced-toggle")));
    settle();
    for (const NodeParameterField &field : NodeParameterSchema::fields(protocol)) {
      if (!field.visible(form.values())) {
        continue;
      }
      const QString name = field.key == QLatin1String("name") ? QStringLiteral("node-edit-name")
                                                              : QStringLiteral("node-param-") + field.key;
      if (field.secret) {
        auto *line = dialog->findChild<QLineEdit *>(name);
        ASSERT_NE(line, nullptr) << field.key.toStdString();
        EXPECT_EQ(line->echoMode(), QLineEdit::Password) << field.key.toStdString();
      }
      if (field.key == QLatin1String("skip-cert-verify")) {
        EXPECT_EQ(form.value(field.key), QStringLiteral("false"));
      }
      const bool missing = form.isRequired(field) && form.value(field.key).trimmed().isEmpty();
      if (!missing && field.key != QLatin1String("name") && field.key != QLatin1String("server")) {
        continue;
      }
      // Typed where there is a text field, chosen otherwise.
      auto *line = dialog->findChild<QLineEdit *>(name);
      if (line != nullptr && line->isVisible()) {
        type(line, wanted.value(field.key));
      } else {
        form.change(field.key, wanted.value(field.key));
      }
    }
    settle();
    const int before = storedNodes().size();
    click(find(QStringLiteral("node-parameter-save")));
    // Values required only together with others (one of two addresses)
    // show up as highlighted fields; the user fills those in and saves again.
    if (find(QStringLiteral("node-parameter-dialog")) != nullptr && !form.fieldErrors().isEmpty()) {
      const QStringList highlighted = form.fieldErrors().keys();
      for (const QString &key : highlighted) {
        auto *line = dialog->findChild<QLineEdit *>(QStringLiteral("node-param-") + key);
        ASSERT_TRUE(line != nullptr && line->isVisible()) << key.toStdString();
        type(line, wanted.value(key));
      }
      click(find(QStringLiteral("node-parameter-save")));
    }
    ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("node-parameter-dialog")) == nullptr; }))
        << find<QLabel>(QStringLiteral("node-parameter-message"))->text().toStdString() << " saving "
        << form.isSaving() << " enabled " << find(QStringLiteral("node-parameter-save"))->isEnabled() << " "
        << [&] {
             QString all;
             for (auto it = form.fieldErrors().cbegin(); it != form.fieldErrors().cend(); ++it) {
               all += it.key() + QStringLiteral(": ") + it.value() + QStringLiteral("; ");
             }
             return all.toStdString();
           }();
    const QList<Node> nodes = storedNodes();
    ASSERT_EQ(nodes.size(), before + 1);
    const Node &added = nodes.last();
    const ParsedNodeLink back = NodeLinkParser::parse(added.link);
    EXPECT_EQ(back.protocol, protocol);
    EXPECT_EQ(back.server, parsed.server);
    EXPECT_EQ(added.name, parsed.name);
    Node addedNode = added;
    const NodeFormValues read = NodeParameterCodec::values(protocol, &addedNode);
    EXPECT_EQ(read.value(QStringLiteral("skip-cert-verify"), QStringLiteral("false")), QStringLiteral("false"));
  }
  EXPECT_EQ(covered.size(), NodeParameterSchema::protocols().size());
}

TEST_F(NodeDialogsScreenTest, ParameterFormEditsRevealsGeneratesAndRefusesUnreadableNodes) {
  storeLinks({QStringLiteral("vless://%1@192.0.2.10:443?security=tls&flow=xtls-rprx-vision&sni=v.example.com#Vision")
                  .arg(QLatin1String(kUuid))});
  show();
  const Node node = storedNodes().first();
  runDetached(showEditNodeDialog(m_root.get(), c(), node), QStringLiteral("edit"));
  settle();
  auto *dialog = find<NodeParameterDialog>(QStringLiteral("node-parameter-dialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(find<QLabel>(QStringLiteral("node-parameter-title"))->text(), QStringLiteral("Edit node · VLESS / TLS / Vision"));
  // "Generate UUID" replaces the typed UUID and clears its error.
  auto *uuid = find<QLineEdit>(QStringLiteral("node-param-uuid"));
  type(uuid, QStringLiteral("bad"));
  click(find(QStringLiteral("node-parameter-save")));
  EXPECT_TRUE(find<QLabel>(QStringLiteral("node-param-error-uuid"))->isVisible());
  EXPECT_EQ(find<QLabel>(QStringLiteral("node-parameter-message"))->text(), QStringLiteral("Check the highlighted parameters"));
  click(find(QStringLiteral("node-param-generate-uuid")));
  EXPECT_NE(uuid->text(), QStringLiteral("bad"));
  EXPECT_EQ(uuid->text().size(), 36);
  EXPECT_FALSE(find<QLabel>(QStringLiteral("node-param-error-uuid"))->isVisible());
  EXPECT_FALSE(find<QLabel>(QStringLiteral("node-parameter-message"))->isVisible());
  type(uuid, QLatin1String(kUuid));
  // A name-only edit keeps the stored link.
  type(find<QLineEdit>(QStringLiteral("node-edit-name")), QStringLiteral("Renamed"));
  click(find(QStringLiteral("node-parameter-save")));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("node-parameter-dialog")) == nullptr; }));
  EXPECT_EQ(storedNodes().first().link, node.link);
  EXPECT_EQ(storedNodes().first().name, QStringLiteral("Renamed"));

  // Secrets: obscured until revealed.
  storeLinks({QStringLiteral("trojan://pw@192.0.2.30:443?sni=t.example.com#Trojan")});
  runDetached(showEditNodeDialog(m_root.get(), c(), storedNodes().last()), QStringLiteral("edit"));
  settle();
  auto *password = find<QLineEdit>(QStringLiteral("node-param-password"));
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  click(find(QStringLiteral("node-param-reveal-password")));
  EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
  click(find(QStringLiteral("node-param-reveal-password")));
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  // The advanced section opens and closes.
  EXPECT_FALSE(find(QStringLiteral("node-section-advanced"))->isVisible());
  click(find(QStringLiteral("node-advanced-toggle")));
  EXPECT_TRUE(find(QStringLiteral("node-section-advanced"))->isVisible());
  click(find(QStringLiteral("node-parameter-cancel")));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("node-parameter-dialog")) == nullptr; }));

  // A link that no longer parses: the stored protocol, no save.
  Node broken = storedNodes().last();
  broken.link = QStringLiteral("not a link");
  broken.protocol = NodeProtocol::socks5;
  runDetached(showEditNodeDialog(m_root.get(), c(), broken), QStringLiteral("edit"));
  settle();
  EXPECT_EQ(find<QLabel>(QStringLiteral("node-parameter-title"))->text(), QStringLiteral("Edit node · SOCKS5"));
  EXPECT_FALSE(find(QStringLiteral("node-parameter-save"))->isEnabled());
  EXPECT_EQ(find<QLabel>(QStringLiteral("node-parameter-message"))->text(),
            QStringLiteral("Unable to read existing parameters"));
}

// A name with emoji presentation selectors (U+FE0F, as in "🏳️‍🌈") shows
// without them, or the field would draw the flag in pieces. The name is the
// node's identity, which groups and the core refer to: saved untouched it
// stays byte for byte as stored, and typed into, the part not touched keeps
// its selectors.
TEST_F(NodeDialogsScreenTest, TheNameFieldDrawsAFlagWholeAndKeepsTheStoredName) {
  const QString pride = QString::fromUtf8("🏳️‍🌈 Pride 01");
  storeLinks({QStringLiteral("trojan://pw@192.0.2.30:443?sni=t.example.com#") +
              QString::fromLatin1(QUrl::toPercentEncoding(pride))});
  ASSERT_EQ(storedNodes().first().name.toStdString(), pride.toStdString());
  // The program's fonts, whose list puts the colour emoji font first.
  AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  show();
  const auto openEditor = [this] {
    runDetached(showEditNodeDialog(m_root.get(), c(), storedNodes().first()), QStringLiteral("edit"));
    settle();
    return find<QLineEdit>(QStringLiteral("node-edit-name"));
  };

  QLineEdit *name = openEditor();
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text().toStdString(), "🏳‍🌈 Pride 01");
  {
    // Laid out as the field lays out its text: the flag is one picture.
    QTextLayout layout(name->text(), name->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun &run : layout.glyphRuns(0, static_cast<int>(name->text().indexOf(QLatin1Char(' '))))) {
      glyphs += static_cast<int>(run.glyphIndexes().size());
    }
    EXPECT_EQ(glyphs, 1) << "the flag is drawn in pieces";
  }
  click(find(QStringLiteral("node-parameter-save")));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("node-parameter-dialog")) == nullptr; }));
  EXPECT_EQ(storedNodes().first().name.toStdString(), pride.toStdString());

  name = openEditor();
  ASSERT_NE(name, nullptr);
  name->setFocus();
  QTest::keyClick(name, Qt::Key_End);
  QTest::keyClicks(name, QStringLiteral(" HK"));
  EXPECT_EQ(name->text().toStdString(), "🏳‍🌈 Pride 01 HK");
  click(find(QStringLiteral("node-parameter-save")));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("node-parameter-dialog")) == nullptr; }));
  EXPECT_EQ(storedNodes().first().name.toStdString(), (pride + QStringLiteral(" HK")).toStdString());

  // Typed into the middle and put back as it was: the name as stored.
  name = openEditor();
  ASSERT_NE(name, nullptr);
  name->setFocus();
  QTest::keyClick(name, Qt::Key_Home);
  QTest::keyClick(name, Qt::Key_Right); // past the flag
  QTest::keyClicks(name, QStringLiteral("x"));
  QTest::keyClick(name, Qt::Key_Backspace);
  click(find(QStringLiteral("node-parameter-save")));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("node-parameter-dialog")) == nullptr; }));
  EXPECT_EQ(storedNodes().first().name.toStdString(), (pride + QStringLiteral(" HK")).toStdString());
}

TEST_F(NodeDialogsScreenTest, MieruPortRangeDisablesThePortAndNarrowFormsUseOneColumn) {
  show();
  runDetached(NodeParameterDialog::open(m_root.get(), c(), NodeProtocol::mieru), QStringLiteral("form"));
  settle();
  auto *dialog = find<NodeParameterDialog>(QStringLiteral("node-parameter-dialog"));
  ASSERT_NE(dialog, nullptr);
  auto *port = find<QLineEdit>(QStringLiteral("node-param-port"));
  EXPECT_TRUE(port->isEnabled());
  EXPECT_TRUE(find<QWidget>(QStringLiteral("node-param-label-port"))->property("text").toString().endsWith(QStringLiteral(" *")) ||
              dialog->form().fieldLabel(NodeParameterField{QStringLiteral("port")}).isEmpty() == false);
  auto *range = find<QLineEdit>(QStringLiteral("node-param-port-range"));
  if (range == nullptr || !range->isVisible()) {
    click(find(QStringLiteral("node-advanced-toggle")));
    range = find<QLineEdit>(QStringLiteral("node-param-port-range"));
  }
  ASSERT_NE(range, nullptr);
  type(range, QStringLiteral("2090-2099"));
  EXPECT_FALSE(port->isEnabled());
  // Two fields side by side at full width, one per line when narrow.
  auto *server = find(QStringLiteral("node-field-name"));
  auto *portBox = find(QStringLiteral("node-field-server"));
  dialog->resize(760, dialog->height());
  settle();
  EXPECT_EQ(server->y(), portBox->y());
  dialog->resize(520, dialog->height());
  settle();
  EXPECT_NE(server->y(), portBox->y());
}

// The form is laid out for the dialog's width from its first showing:
// opening the advanced section adds fields and leaves the columns as they
// were, at the width of a large and of a small window.
TEST_F(NodeDialogsScreenTest, OpeningAdvancedKeepsTheColumns) {
  show();
  for (const QSize window : {QSize(1100, 760), QSize(784, 584), QSize(600, 584)}) {
    SCOPED_TRACE(window.width());
    m_root->resize(window);
    settle();
    runDetached(NodeParameterDialog::open(m_root.get(), c(), NodeProtocol::vlessReality), QStringLiteral("form"));
    settle();
    ASSERT_NE(find(QStringLiteral("node-parameter-dialog")), nullptr);
    QWidget *name = find(QStringLiteral("node-field-name"));
    QWidget *server = find(QStringLiteral("node-field-server"));
    ASSERT_NE(name, nullptr);
    ASSERT_NE(server, nullptr);
    const bool sideBySide = name->y() == server->y();
    // Wide enough for two columns at both window sizes a display gives;
    // a narrower window than any display gives keeps one.
    EXPECT_EQ(sideBySide, window.width() > 600);
    click(find(QStringLiteral("node-advanced-toggle")));
    settle();
    ASSERT_TRUE(find(QStringLiteral("node-section-advanced"))->isVisible());
    EXPECT_EQ(name->y() == server->y(), sideBySide);
    click(find(QStringLiteral("node-parameter-cancel")));
    ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("node-parameter-dialog")) == nullptr; }));
  }
}

// The advanced fields are made when the section first opens: they show the
// node's values then, and what is typed into them reaches the form, which
// opens the section again on a save that finds it bad.
TEST_F(NodeDialogsScreenTest, TheAdvancedFieldsShowTheNodesValuesWhenTheyFirstOpenAndTakeEdits) {
  const QString good = QStringLiteral("+gcUIS47SFVib3yJlqOwvcrX5PH+CxglMj9MWWZzgI0=");
  storeLinks({QStringLiteral("wireguard://%1@192.0.2.170:51820?public-key=%2&ip=10.0.0.2/32&pre-shared-key=%2#WG")
                  .arg(QLatin1String(kKey), QLatin1String(kKey2))});
  show();
  const QList<Node> nodes = storedNodes();
  ASSERT_EQ(nodes.size(), 1);
  runDetached(showEditNodeDialog(m_root.get(), c(), nodes.at(0)), QStringLiteral("edit"));
  settle();
  ASSERT_NE(find(QStringLiteral("node-parameter-dialog")), nullptr);
  EXPECT_FALSE(find(QStringLiteral("node-section-advanced"))->isVisible());
  click(find(QStringLiteral("node-advanced-toggle")));
  auto *key = find<QLineEdit>(QStringLiteral("node-param-pre-shared-key"));
  ASSERT_TRUE(key != nullptr && key->isVisible());
  EXPECT_EQ(key->text(), good);
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);
  auto *error = find<QLabel>(QStringLiteral("node-param-error-pre-shared-key"));
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(error->isVisible());

  type(key, QStringLiteral("short"));
  click(find(QStringLiteral("node-advanced-toggle")));
  EXPECT_FALSE(key->isVisible());
  click(find(QStringLiteral("node-parameter-save")));
  EXPECT_TRUE(key->isVisible());
  EXPECT_EQ(key->text(), QStringLiteral("short"));
  EXPECT_TRUE(error->isVisible());
  EXPECT_FALSE(error->text().isEmpty());
  // Typed right, the error goes and the node saves with it.
  type(key, good);
  EXPECT_FALSE(error->isVisible());
  click(find(QStringLiteral("node-parameter-save")));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("node-parameter-dialog")) == nullptr; }));
  ASSERT_EQ(storedNodes().size(), 1);
  EXPECT_EQ(storedNodes().at(0).link, nodes.at(0).link);
}

// A held Escape key repeats: the dialog is rejected by the first press and
// the later ones still reach it (hidden, waiting to be deleted) before the
// opener has taken its answer. Each dialog closes once and the opener goes on.
TEST_F(NodeDialogsScreenTest, HeldEscapeClosesEachNodeDialogOnce) {
  storeLinks({QStringLiteral("trojan://pw@192.0.2.30:443?sni=t.example.com#Trojan")});
  show();
  const Node node = storedNodes().first();
  struct Case {
    const char *name;
    const char *objectName;
    std::function<QCoro::Task<void>()> open;
  } cases[] = {
      {"edit node", "node-parameter-dialog", [&] { return showEditNodeDialog(m_root.get(), c(), node); }},
      {"new node", "node-parameter-dialog",
       [&] { return NodeParameterDialog::open(m_root.get(), c(), NodeProtocol::vmess); }},
      {"import links", "add-node-dialog", [&] { return showAddNodeDialog(m_root.get(), c(), QString()); }},
      {"import subscription", "import-subscription-dialog",
       [&] { return showImportSubscriptionDialog(m_root.get(), c(), ImportSubscriptionDialogOptions()); }},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    auto finished = std::make_shared<bool>(false);
    runDetached([](std::function<QCoro::Task<void>()> open, std::shared_ptr<bool> done) -> QCoro::Task<void> {
      co_await open();
      *done = true;
    }(test.open, finished), QStringLiteral("dialog"));
    settle();
    QPointer<QDialog> dialog = find<QDialog>(QString::fromLatin1(test.objectName));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    for (int press = 0; press < 4 && dialog; ++press) {
      QTest::keyClick(dialog, Qt::Key_Escape);
    }
    settle();
    EXPECT_TRUE(waitFor([&] { return *finished && dialog.isNull(); }));
    settle();
  }
  EXPECT_EQ(storedNodes().size(), 1);
}

TEST_F(NodeDialogsScreenTest, AddNodeMenuEntriesAndLinkImport) {
  show();
  auto *menu = new AddNodeMenu(c(), m_root.get());
  m_root->layout()->addWidget(menu);
  settle();
  QStringList names;
  for (QAction *action : menu->menu()->actions()) {
    if (!action->isSeparator()) {
      names.append(action->objectName());
    }
  }
  EXPECT_EQ(names.size(), 20);
  EXPECT_EQ(names.mid(0, 3), (QStringList{"node-menu-import-links", "node-menu-import-qr-image", "node-menu-add-vless-vision"}));
  EXPECT_EQ(names.last(), QStringLiteral("node-menu-add-wireguard"));
  menu->findChild<QAction *>(QStringLiteral("node-menu-add-ss"))->trigger();
  settle();
  EXPECT_EQ(find<QLabel>(QStringLiteral("node-parameter-title"))->text(), QStringLiteral("Add node · Shadowsocks"));
  find<QDialog>(QStringLiteral("node-parameter-dialog"))->reject();
  settle();

  storeLinks({QStringLiteral("trojan://pw@192.0.2.1:443#Old")});
  menu->findChild<QAction *>(QStringLiteral("node-menu-import-links"))->trigger();
  settle();
  auto *links = find<QPlainTextEdit>(QStringLiteral("node-import-links"));
  ASSERT_NE(links, nullptr);
  EXPECT_FALSE(find(QStringLiteral("node-import-submit"))->isEnabled());
  links->setPlainText(QStringLiteral("trojan://pw@192.0.2.1:443#Old\ntrojan://pw@192.0.2.2:443?sni=x.example.com#New"));
  settle();
  EXPECT_EQ(find<QLabel>(QStringLiteral("node-import-count"))->text(), QStringLiteral("2 nodes"));
  EXPECT_FALSE(find(QStringLiteral("node-edit-name"))->isVisible());
  EXPECT_EQ(find<AddNodeDialog>(QStringLiteral("add-node-dialog"))->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^node-import-preview-\\d$"))).size(), 2);
  shot(find(QStringLiteral("add-node-dialog")), QStringLiteral("import-links-en"));
  click(find(QStringLiteral("node-import-submit")));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("add-node-dialog")) == nullptr; }));
  EXPECT_EQ(TransientMessage::current(m_root.get()), QStringLiteral("Imported 1 node (1 duplicate skipped)"));
  EXPECT_EQ(storedNodes().size(), 2);
}

// The empty links box names the link schemes it takes. In a right-to-left
// window each scheme reads left to right with its colon and slashes, and the
// list runs from the right: none of them is reordered around its neighbours.
TEST_F(NodeDialogsScreenTest, TheLinksPlaceholderReadsWholeRightToLeft) {
  show(QStringLiteral("ar"));
  // As the application is in Arabic: its own direction right to left too,
  // which the box's placeholder is drawn in.
  QGuiApplication::setLayoutDirection(Qt::RightToLeft);
  struct Restore {
    ~Restore() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }
  } restore;
  m_root->setLayoutDirection(Qt::RightToLeft);
  AddNodeDialog *dialog = openImportLinks();
  ASSERT_NE(dialog, nullptr);
  QPlainTextEdit *links = importLinksBox();
  ASSERT_NE(links, nullptr);
  EXPECT_EQ(links->layoutDirection(), Qt::RightToLeft);
  shot(dialog, QStringLiteral("import-links-placeholder-ar"));
  const QString placeholder = links->placeholderText();
  // Laid out as the box draws it: in the window's direction.
  QTextLayout layout(placeholder, links->font());
  QTextOption option;
  option.setTextDirection(Qt::RightToLeft);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(10000);
  layout.endLayout();
  qreal previous = std::numeric_limits<qreal>::max();
  for (const QString scheme : {QStringLiteral("vless://"), QStringLiteral("trojan://"), QStringLiteral("vmess://"),
                               QStringLiteral("hysteria2://")}) {
    SCOPED_TRACE(scheme.toStdString());
    const int at = static_cast<int>(placeholder.indexOf(scheme));
    ASSERT_GE(at, 0);
    // Inside the scheme: from its second letter to before its last slash, left to right.
    const qreal start = line.cursorToX(at + 1);
    const qreal end = line.cursorToX(at + static_cast<int>(scheme.size()) - 1);
    EXPECT_LT(start, end);
    // Each further scheme to the left of the one before it.
    EXPECT_LT(end, previous);
    previous = start;
  }
}

// A name typed longer than a name may be is refused with the limit, in the
// dialog and in the interface language, in the node editor and in a single
// link's name field of Import links: the dialog stays open with what was
// typed, and nothing is saved cut.
TEST_F(NodeDialogsScreenTest, ANameOverTheLimitIsRefusedWithTheLimitAndNothingIsSaved) {
  AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  storeLinks({QStringLiteral("trojan://pw@192.0.2.30:443?sni=t.example.com#Tokyo")});
  const QString tooLong = QString::fromUtf8("🇸🇦 الرياض ") + QString(290, QLatin1Char('n'));
  const struct {
    const char *language;
    const char *refusal;
  } cases[] = {
      {"en", "Submission failed: A node name can be at most 256 characters long"},
      {"zh", "提交失败：节点名称最多 256 个字符"},
      {"ar", "فشل الإرسال: يمكن أن يكون اسم العقدة 256 حرفًا على الأكثر"},
  };
  for (const auto &c : cases) {
    const QString language = QString::fromLatin1(c.language);
    SCOPED_TRACE(c.language);
    show(language);
    for (const QSize size : {QSize(784, 584), QSize(1280, 720)}) {
      m_root->resize(size);
      settle();
      const QString suffix = QStringLiteral("%1-%2x%3.png").arg(language).arg(size.width()).arg(size.height());

      // The node editor.
      runDetached(showEditNodeDialog(m_root.get(), this->c(), storedNodes().first()), QStringLiteral("edit"));
      settle();
      auto *name = find<QLineEdit>(QStringLiteral("node-edit-name"));
      ASSERT_NE(name, nullptr);
      name->setFocus();
      name->selectAll();
      {
        // Typed as a keyboard or an input method gives it: one key press with its text.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, tooLong);
        QApplication::sendEvent(name, &press);
      }
      click(find(QStringLiteral("node-parameter-save")));
      ASSERT_TRUE(waitFor([this] {
        auto *refusal = find<QLabel>(QStringLiteral("node-parameter-message"));
        return refusal != nullptr && refusal->isVisible();
      })) << "no refusal shown";
      EXPECT_EQ(find<QLabel>(QStringLiteral("node-parameter-message"))->text(), QString::fromUtf8(c.refusal));
      ASSERT_NE(find(QStringLiteral("node-parameter-dialog")), nullptr) << "the editor stays open";
      EXPECT_EQ(name->text(), tooLong);
      find(QStringLiteral("node-parameter-dialog"))->grab().save(screenshotPath(QStringLiteral("node-name-refused-editor-") + suffix));
      find<QDialog>(QStringLiteral("node-parameter-dialog"))->reject();
      settle();
      ASSERT_EQ(storedNodes().size(), 1);
      EXPECT_EQ(storedNodes().first().name, QStringLiteral("Tokyo"));

      // A single link in Import links, its name typed over.
      AddNodeDialog *dialog = openImportLinks();
      ASSERT_NE(dialog, nullptr);
      importLinksBox()->setPlainText(QStringLiteral("trojan://pw@192.0.2.31:443#Osaka"));
      settle();
      name = find<QLineEdit>(QStringLiteral("node-edit-name"));
      ASSERT_TRUE(name != nullptr && name->isVisible());
      name->setFocus();
      name->selectAll();
      {
        // Typed as a keyboard or an input method gives it: one key press with its text.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, tooLong);
        QApplication::sendEvent(name, &press);
      }
      click(find(QStringLiteral("node-import-submit")));
      ASSERT_TRUE(waitFor([this] {
        auto *refusal = find<QLabel>(QStringLiteral("node-import-links-error"));
        return refusal != nullptr && refusal->isVisible();
      })) << "no refusal shown";
      EXPECT_EQ(find<QLabel>(QStringLiteral("node-import-links-error"))->text(), QString::fromUtf8(c.refusal));
      ASSERT_NE(find(QStringLiteral("add-node-dialog")), nullptr) << "the dialog stays open";
      dialog->grab().save(screenshotPath(QStringLiteral("node-name-refused-import-") + suffix));
      static_cast<QDialog *>(dialog)->reject();
      settle();
      EXPECT_EQ(storedNodes().size(), 1) << "nothing imported";
    }
  }
}

// A link typed key by key parses long before its "#name" is complete: the
// name field and the import follow the text as it stands.
TEST_F(NodeDialogsScreenTest, ATypedLinkIsNamedAfterItsWholeFragment) {
  show();
  runDetached(showAddNodeDialog(m_root.get(), c()), QStringLiteral("links"));
  settle();
  auto *links = find<QPlainTextEdit>(QStringLiteral("node-import-links"));
  ASSERT_NE(links, nullptr);
  links->setFocus();
  QTest::keyClicks(links, QStringLiteral("trojan://pw@192.0.2.7:443#Paris-2"));
  settle();
  auto *name = find<QLineEdit>(QStringLiteral("node-edit-name"));
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->isVisible());
  EXPECT_EQ(name->text(), QStringLiteral("Paris-2"));
  click(find(QStringLiteral("node-import-submit")));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("add-node-dialog")) == nullptr; }));
  ASSERT_EQ(storedNodes().size(), 1);
  EXPECT_EQ(storedNodes()[0].name, QStringLiteral("Paris-2"));
}

// The name taken from a link shows without emoji presentation selectors, so
// "🏳️‍🌈" is drawn whole; text typed after it leaves the selectors of the
// link's name in place.
TEST_F(NodeDialogsScreenTest, AnImportedNameTypedIntoKeepsTheLinksSelectors) {
  const QString pride = QString::fromUtf8("🏳️‍🌈 Pride 01");
  show();
  runDetached(showAddNodeDialog(m_root.get(), c(),
                                QStringLiteral("trojan://pw@192.0.2.7:443#") +
                                    QString::fromLatin1(QUrl::toPercentEncoding(pride))),
              QStringLiteral("links"));
  settle();
  auto *name = find<QLineEdit>(QStringLiteral("node-edit-name"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text().toStdString(), "🏳‍🌈 Pride 01");
  name->setFocus();
  QTest::keyClick(name, Qt::Key_End);
  QTest::keyClicks(name, QStringLiteral(" A"));
  click(find(QStringLiteral("node-import-submit")));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("add-node-dialog")) == nullptr; }));
  ASSERT_EQ(storedNodes().size(), 1);
  EXPECT_EQ(storedNodes()[0].name.toStdString(), (pride + QStringLiteral(" A")).toStdString());
}

// What a paste can do to the import-links dialog: one line of megabytes, a
// text of tens of thousands of links, a short list that needs room.
TEST_F(NodeDialogsScreenTest, ImportLinksTakesBoundedTextReadsItOffTheWindowAndFitsItsContent) {
  show();
  auto *dialog = openImportLinks();
  ASSERT_NE(dialog, nullptr);
  auto *links = importLinksBox();
  const auto paste = [&](const QString &text) {
    links->clear();
    QGuiApplication::clipboard()->setText(text);
    links->setFocus();
    links->paste();
  };
  const auto reading = [&] { return visible(QStringLiteral("node-import-reading")) != nullptr; };

  // One line of 5 MB: cut before the text box lays it out, and said.
  paste(QStringLiteral("trojan://pw@192.0.2.1:443#") + QString(5 * 1024 * 1024, QLatin1Char('a')));
  ASSERT_TRUE(waitFor([&] { return !reading(); }, 60000));
  settle();
  EXPECT_EQ(links->toPlainText().size(), NodeLinkImportModel::kMaxLinkLineChars);
  EXPECT_TRUE(visible(QStringLiteral("node-import-links-capped")) != nullptr);
  ASSERT_TRUE(waitFor([&] { return dialog->model().preview().size() == 1; }));
  EXPECT_EQ(dialog->model().preview().first().name.size(), kMaxNodeNameLength);
  EXPECT_EQ(dialog->model().nameText().size(), kMaxNodeNameLength);

  // Tens of thousands of links beyond the whole cap: whole lines are kept,
  // they are read on a worker while the dialog says so, and the preview
  // builds a bounded number of cards.
  QStringList many;
  qsizetype size = 0;
  for (int i = 0; size <= NodeLinkImportModel::kMaxLinkTextChars; ++i) {
    many << QStringLiteral("trojan://pw@10.%1.%2.%3:443#n%4").arg(i / 65536).arg(i / 256 % 256).arg(i % 256).arg(i);
    size += many.last().size() + 1;
  }
  paste(many.join(QLatin1Char('\n')));
  EXPECT_FALSE(find(QStringLiteral("node-import-submit"))->isEnabled());
  EXPECT_TRUE(reading());
  ASSERT_TRUE(waitFor([&] { return !reading(); }, 60000));
  settle();
  EXPECT_LE(links->toPlainText().size(), NodeLinkImportModel::kMaxLinkTextChars);
  EXPECT_TRUE(dialog->model().linkError().isEmpty()) << dialog->model().linkError().toStdString();
  EXPECT_TRUE(links->toPlainText().endsWith(QLatin1Char('\n'))) << "cut after a whole line";
  const qsizetype kept = links->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts).size();
  EXPECT_LT(kept, many.size());
  EXPECT_EQ(dialog->model().preview().size(), kept);
  EXPECT_TRUE(visible(QStringLiteral("node-import-links-capped")) != nullptr);
  EXPECT_TRUE(find(QStringLiteral("node-import-submit"))->isEnabled());
  // The first cards show at once; the rest come a batch per turn of the
  // loop, up to the bound.
  const auto cards = [dialog] {
    return dialog->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^node-import-preview-\\d+$"))).size();
  };
  EXPECT_GE(cards(), 3);
  EXPECT_NE(find(QStringLiteral("node-import-preview-more")), nullptr);
  ASSERT_TRUE(waitFor([&] { return cards() == 100; })) << cards();
  EXPECT_NE(find(QStringLiteral("node-import-preview-99")), nullptr);
  // A new paste while cards are still being made leaves only its own.
  paste(many.mid(0, 200).join(QLatin1Char('\n')));
  ASSERT_TRUE(waitFor([&] { return dialog->model().preview().size() == 200; }));
  settle();
  paste(QStringLiteral("trojan://pw@192.0.2.9:443#Alone"));
  ASSERT_TRUE(waitFor([&] { return dialog->model().preview().size() == 1; }));
  QTest::qWait(200);
  EXPECT_EQ(cards(), 1);

  // A short list: the dialog grows to show its preview and buttons without
  // scrolling, within the window it opens over.
  paste(QStringLiteral("trojan://pw@192.0.2.1:443#One\ntrojan://pw@192.0.2.2:443#Two\ntrojan://pw@192.0.2.3:443#Three"));
  settle();
  EXPECT_TRUE(visible(QStringLiteral("node-import-links-capped")) == nullptr);
  ASSERT_EQ(dialog->model().preview().size(), 3);
  auto *scroll = find<QScrollArea>(QStringLiteral("node-import-scroll"));
  QWidget *submit = find(QStringLiteral("node-import-submit"));
  const QRect inViewport(submit->mapTo(scroll->viewport(), QPoint(0, 0)), submit->size());
  EXPECT_TRUE(scroll->viewport()->rect().contains(inViewport))
      << "dialog " << dialog->height() << ", submit at " << inViewport.y() << "+" << inViewport.height();
  EXPECT_LE(dialog->height(), m_root->window()->height());
  shot(dialog, QStringLiteral("import-links-fitted"));
  static_cast<QDialog *>(dialog)->reject();
  settle();
}

// Text pasted into a box that already holds some is cut to what the box
// takes in all: the whole text stays within the limit, in whole lines, and
// the box says it was cut.
TEST_F(NodeDialogsScreenTest, APasteIntoAFullBoxIsCutToTheRoomLeft) {
  show();
  auto *dialog = openImportLinks();
  ASSERT_NE(dialog, nullptr);
  auto *links = importLinksBox();
  ASSERT_NE(links, nullptr);
  const auto line = [](int i) {
    return QStringLiteral("trojan://pw@10.%1.%2.%3:443#n%4\n").arg(i / 65536).arg(i / 256 % 256).arg(i % 256).arg(i);
  };
  QString filled;
  for (int i = 0; filled.size() + line(i).size() <= NodeLinkImportModel::kMaxLinkTextChars - 60; ++i) {
    filled += line(i);
  }
  const qsizetype room = NodeLinkImportModel::kMaxLinkTextChars - filled.size();
  const QString pasted = QStringLiteral("trojan://pw@192.0.2.1:443#One\ntrojan://pw@192.0.2.2:443#Two\n"
                                        "trojan://pw@192.0.2.3:443#Three\ntrojan://pw@192.0.2.4:443#Four");
  ASSERT_GT(pasted.size(), room);
  ASSERT_LT(pasted.size(), NodeLinkImportModel::kMaxLinkTextChars);
  links->setPlainText(filled);
  ASSERT_TRUE(waitFor([&] { return !dialog->model().isParsing(); }, 60000));
  settle();
  ASSERT_TRUE(visible(QStringLiteral("node-import-links-capped")) == nullptr);

  QGuiApplication::clipboard()->setText(pasted);
  links->setFocus();
  links->moveCursor(QTextCursor::End);
  QTest::keyClick(links, Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(waitFor([&] { return !dialog->model().isParsing(); }, 60000));
  settle();
  const QString text = links->toPlainText();
  EXPECT_LE(text.size(), NodeLinkImportModel::kMaxLinkTextChars);
  EXPECT_GT(text.size(), filled.size());
  EXPECT_TRUE(text.startsWith(filled));
  EXPECT_TRUE(pasted.startsWith(text.mid(filled.size()))) << "whole lines of the paste";
  EXPECT_TRUE(text.endsWith(QLatin1Char('\n'))) << "each with its line break";
  EXPECT_TRUE(visible(QStringLiteral("node-import-links-capped")) != nullptr);
  EXPECT_TRUE(dialog->model().linkError().isEmpty()) << dialog->model().linkError().toStdString();
  static_cast<QDialog *>(dialog)->reject();
  settle();
}

// A list of megabytes pasted twice: the first paste keeps whole links up to
// the limit, the second finds no room for a whole one and adds nothing; no
// piece of a link is ever glued onto the last one.
TEST_F(NodeDialogsScreenTest, AListPastedTwiceOverTheLimitKeepsWholeLinks) {
  show();
  auto *dialog = openImportLinks();
  ASSERT_NE(dialog, nullptr);
  auto *links = importLinksBox();
  ASSERT_NE(links, nullptr);
  QStringList lines;
  qsizetype size = 0;
  for (int i = 0; size < 5 * 1024 * 1024; ++i) {
    lines << QStringLiteral("trojan://pw@127.%1.%2.%3:20000#BIG-%4").arg(i / 65536).arg(i / 256 % 256).arg(i % 256).arg(i, 7, 10, QLatin1Char('0'));
    size += lines.last().size() + 1;
  }
  const QSet<QString> whole(lines.cbegin(), lines.cend());
  QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
  links->setFocus();
  QString first;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    links->moveCursor(QTextCursor::End);
    QTest::keyClick(links, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return visible(QStringLiteral("node-import-reading")) == nullptr; }, 60000));
    settle();
    const QString text = links->toPlainText();
    EXPECT_LE(text.size(), NodeLinkImportModel::kMaxLinkTextChars);
    EXPECT_TRUE(text.endsWith(QLatin1Char('\n')));
    const QStringList shown = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : shown) {
      if (!whole.contains(line)) {
        ADD_FAILURE() << "not a whole link: " << line.right(80).toStdString();
        break;
      }
    }
    EXPECT_EQ(dialog->model().preview().size(), shown.size());
    EXPECT_TRUE(dialog->model().linkError().isEmpty()) << dialog->model().linkError().toStdString();
    EXPECT_TRUE(visible(QStringLiteral("node-import-links-capped")) != nullptr);
    if (round == 1) {
      first = text;
    } else {
      EXPECT_EQ(text.size(), first.size()) << "no room for a whole link";
    }
  }
  static_cast<QDialog *>(dialog)->reject();
  settle();
}

// A long paste is made ready off the window thread: meanwhile the box takes
// no input and the dialog says it is reading; closed before it is ready, the
// dialog drops the paste and the program runs on.
TEST_F(NodeDialogsScreenTest, ALongPasteIsReadyLaterAndDroppedWithTheDialog) {
  show();
  QStringList lines;
  for (int i = 0; i < 2000; ++i) {
    lines << QStringLiteral("trojan://pw@10.0.%1.%2:443#n%3").arg(i / 256).arg(i % 256).arg(i);
  }
  QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
  for (const bool closeFirst : {false, true}) {
    SCOPED_TRACE(closeFirst ? "closed" : "kept open");
    runDetached(showAddNodeDialog(m_root.get(), c()), QStringLiteral("links"));
    settle();
    QPointer<AddNodeDialog> dialog = find<AddNodeDialog>(QStringLiteral("add-node-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto *links = find<QPlainTextEdit>(QStringLiteral("node-import-links"));
    links->setFocus();
    // No events while the pool is held: painting uses the pool too.
    auto gate = std::make_unique<test::WorkerPoolGate>();
    QTest::keyClick(links, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(links->toPlainText().isEmpty());
    EXPECT_TRUE(links->isReadOnly());
    EXPECT_TRUE(visible(QStringLiteral("node-import-reading")) != nullptr);
    EXPECT_FALSE(find(QStringLiteral("node-import-submit"))->isEnabled());
    QTest::keyClick(links, Qt::Key_V, Qt::ControlModifier); // one paste at a time
    if (closeFirst) {
      // Closed and gone while its paste is still being made (the hidden
      // dialog paints nothing).
      static_cast<QDialog *>(dialog.data())->reject();
      for (int turn = 0; turn < 20 && dialog; ++turn) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      }
      EXPECT_TRUE(dialog.isNull());
      gate->release();
      settle();
      continue;
    }
    gate->release();
    ASSERT_TRUE(waitFor([&] { return dialog->model().preview().size() == lines.size(); }, 60000));
    settle();
    EXPECT_EQ(links->toPlainText(), lines.join(QLatin1Char('\n')));
    EXPECT_FALSE(links->isReadOnly());
    EXPECT_TRUE(find(QStringLiteral("node-import-submit"))->isEnabled());
    static_cast<QDialog *>(dialog.data())->reject();
    settle();
  }
  EXPECT_TRUE(storedNodes().isEmpty());
}

// A clipboard whose owner has gone offers data without any format. Ctrl+V
// of it into the import-links box and into a multi-line field of the node
// editor leaves them as they were, says nothing, and the program runs on.
TEST_F(NodeDialogsScreenTest, PastingDataWithoutTextChangesNothing) {
  show();
  const auto pasteNothing = [](QPlainTextEdit *field) {
    QGuiApplication::clipboard()->setMimeData(new QMimeData);
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    settle();
  };

  const QString link = QStringLiteral("trojan://pw@192.0.2.1:443#One");
  runDetached(showAddNodeDialog(m_root.get(), c(), link), QStringLiteral("links"));
  settle();
  auto *links = find<QPlainTextEdit>(QStringLiteral("node-import-links"));
  ASSERT_NE(links, nullptr);
  pasteNothing(links);
  EXPECT_EQ(links->toPlainText(), link);
  EXPECT_TRUE(visible(QStringLiteral("node-import-links-capped")) == nullptr);
  EXPECT_TRUE(visible(QStringLiteral("node-import-links-error")) == nullptr);
  click(find(QStringLiteral("node-import-cancel")));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("add-node-dialog")) == nullptr; }));

  runDetached(NodeParameterDialog::open(m_root.get(), c(), NodeProtocol::http), QStringLiteral("form"));
  settle();
  auto *dialog = find<NodeParameterDialog>(QStringLiteral("node-parameter-dialog"));
  ASSERT_NE(dialog, nullptr);
  click(find(QStringLiteral("node-advanced-toggle")));
  auto *headers = find<QPlainTextEdit>(QStringLiteral("node-param-headers"));
  ASSERT_TRUE(headers != nullptr && headers->isVisible());
  headers->setFocus();
  QTest::keyClicks(headers, QStringLiteral("X-A=1"));
  pasteNothing(headers);
  EXPECT_EQ(headers->toPlainText(), QStringLiteral("X-A=1"));
  EXPECT_EQ(dialog->form().value(QStringLiteral("headers")), QStringLiteral("X-A=1"));
  QGuiApplication::clipboard()->setText(QStringLiteral("\nX-B=2"));
  QTest::keyClick(headers, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(headers->toPlainText(), QStringLiteral("X-A=1\nX-B=2"));
  click(find(QStringLiteral("node-parameter-cancel")));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("node-parameter-dialog")) == nullptr; }));
}

TEST_F(NodeDialogsScreenTest, QrImageImportThroughAnInjectedChooser) {
  show();
  auto *menu = new AddNodeMenu(c(), m_root.get());
  m_root->layout()->addWidget(menu);
  QTemporaryDir files;
  QString chosen;
  int asked = 0;
  menu->setFileChooser([&](QWidget *, const QString &, const QString &filter) {
    ++asked;
    EXPECT_TRUE(filter.contains(QStringLiteral("*.png *.jpg *.jpeg *.webp *.bmp *.gif")));
    return chosen;
  });
  const auto importQr = [&](const QString &path) {
    chosen = path;
    menu->findChild<QAction *>(QStringLiteral("node-menu-import-qr-image"))->trigger();
    settle();
  };

  // Two links: the import dialog opens with both in its preview.
  importQr(writeQrPng(files.filePath(QStringLiteral("two.png")),
                      QStringLiteral("trojan://pw@192.0.2.1:443#One\ntrojan://pw@192.0.2.2:443#Two")));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("add-node-dialog")) != nullptr; }));
  EXPECT_FALSE(menu->isImporting());
  EXPECT_EQ(find<QLabel>(QStringLiteral("node-import-count"))->text(), QStringLiteral("2 nodes"));
  click(find(QStringLiteral("node-import-cancel")));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("add-node-dialog")) == nullptr; }));

  // One link: the name is filled in.
  importQr(writeQrPng(files.filePath(QStringLiteral("one.png")), QStringLiteral("trojan://pw@192.0.2.3:443#Single")));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("add-node-dialog")) != nullptr; }));
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("node-edit-name"))->text(), QStringLiteral("Single"));
  find<QDialog>(QStringLiteral("add-node-dialog"))->reject();
  settle();

  // The three failures, and everything else.
  QFile text(files.filePath(QStringLiteral("text.png")));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not an image");
  text.close();
  QImage blank(200, 200, QImage::Format_RGB32);
  blank.fill(Qt::white);
  blank.save(files.filePath(QStringLiteral("blank.png")), "PNG");
  QFile huge(files.filePath(QStringLiteral("huge.png")));
  ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
  ASSERT_TRUE(huge.resize(NodeQrImageDecoder::kMaxImageBytes + 1));
  huge.close();
  struct Case {
    QString path;
    const char *message;
  } cases[] = {
      {text.fileName(), "Cannot read this image. Choose a PNG, JPG or another supported image."},
      // Over the size limit, the file is not read at all: it is said to be too large.
      {huge.fileName(), "This image is too large to read (at most 32 MB and 50 megapixels). Crop it to the QR code "
                        "or choose a smaller image."},
      {files.filePath(QStringLiteral("blank.png")), "No QR code found. Choose an image with a clear, complete QR code."},
      {writeQrPng(files.filePath(QStringLiteral("hello.png")), QStringLiteral("hello")),
       "The QR code does not contain valid node links."},
      {files.filePath(QStringLiteral("missing.png")), "Cannot read the QR image. Please choose it again."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    importQr(c.path);
    ASSERT_TRUE(waitFor([&] { return TransientMessage::current(m_root.get()) == QString::fromUtf8(c.message); }))
        << TransientMessage::current(m_root.get()).toStdString();
    EXPECT_EQ(find(QStringLiteral("add-node-dialog")), nullptr);
    EXPECT_FALSE(menu->isImporting());
  }
  // Cancelling shows nothing new and opens nothing.
  TransientMessage::show(m_root.get(), QStringLiteral("before"));
  importQr(QString());
  EXPECT_EQ(TransientMessage::current(m_root.get()), QStringLiteral("before"));
  EXPECT_EQ(find(QStringLiteral("add-node-dialog")), nullptr);
  EXPECT_EQ(asked, 8);
}

// A server that accepts and never answers: however the dialog goes, the
// download stops with it, and the server sees its connection closed.
TEST_F(NodeDialogsScreenTest, AnImportWhoseServerNeverAnswersIsDismissedAtOnceEveryWay) {
  enum class Way { cancel, closeButton, escape, windowClose, windowGone };
  const std::vector<std::pair<const char *, Way>> ways{
      {"Cancel", Way::cancel},           {"close button", Way::closeButton}, {"Escape", Way::escape},
      {"window close", Way::windowClose}, {"its window gone", Way::windowGone}};
  for (const auto &[wayName, way] : ways) {
    SCOPED_TRACE(wayName);
    show();
    test::HostileHttpServer server([](const QByteArray &, const QByteArray &) {
      test::HostilePlan plan;
      plan.body = test::HostilePlan::Body::silent;
      return plan;
    });
    runDetached(showImportSubscriptionDialog(m_root.get(), c()), QStringLiteral("import"));
    settle();
    QPointer<ImportSubscriptionDialog> dialog = find<ImportSubscriptionDialog>(QStringLiteral("import-subscription-dialog"));
    ASSERT_NE(dialog, nullptr);
    type(find<QLineEdit>(QStringLiteral("import-subscription-name")), QStringLiteral("Silent"));
    type(find<QLineEdit>(QStringLiteral("import-subscription-url")),
         QStringLiteral("http://127.0.0.1:%1/sub").arg(server.port()));
    click(find(QStringLiteral("import-subscription-import")));
    ASSERT_TRUE(waitFor([&] { return server.requestCount() == 1; }));
    ASSERT_TRUE(dialog->model().isSubmitting());
    EXPECT_TRUE(find(QStringLiteral("import-subscription-cancel"))->isEnabled());
    EXPECT_TRUE(find(QStringLiteral("import-subscription-close"))->isEnabled());
    switch (way) {
    case Way::cancel:
      click(find(QStringLiteral("import-subscription-cancel")));
      break;
    case Way::closeButton:
      click(find(QStringLiteral("import-subscription-close")));
      break;
    case Way::escape:
      QTest::keyClick(dialog, Qt::Key_Escape);
      break;
    case Way::windowClose:
      dialog->close();
      break;
    case Way::windowGone:
      m_root.reset();
      break;
    }
    EXPECT_TRUE(waitFor([&] { return dialog.isNull(); }));
    // The download itself stops: the server sees the connection go, and no
    // further attempt follows. (The limits of a download are far longer than
    // this wait.)
    EXPECT_TRUE(waitFor([&] { return server.disconnects() == 1; }));
    settle();
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(subscriptionsProvider(c()).reload().isEmpty());
  }
}

TEST_F(NodeDialogsScreenTest, TheImportDialogIsAsTallAsThePageShownWithinTheWindow) {
  m_catalog.entries = OrderedJson::parse(R"([{"id": 11, "name": "Free Tokyo", "url": "http://127.0.0.1:9/a"},
                                             {"id": 12, "name": "Free Paris", "url": "http://127.0.0.1:9/b"}])");
  show();
  ImportSubscriptionDialogOptions free;
  free.initialFree = true;
  runDetached(showImportSubscriptionDialog(m_root.get(), c(), free), QStringLiteral("import"));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("free-entry-button-12")) != nullptr; }));
  settle();
  auto *dialog = find<ImportSubscriptionDialog>(QStringLiteral("import-subscription-dialog"));
  auto *area = find<QScrollArea>(QStringLiteral("import-subscription-free"));
  ASSERT_NE(area, nullptr);
  // The free page holds its catalog without a blank below it.
  const int content = area->widget()->layout()->totalHeightForWidth(area->viewport()->width());
  EXPECT_LE(area->height(), content + 4);
  EXPECT_LE(dialog->height(), int(m_root->window()->height() * 0.85));
  const int freeHeight = dialog->height();

  // The manual page is as tall as its own content, not as the free page.
  click(find(QStringLiteral("import-subscription-mode-manual")));
  settle();
  EXPECT_EQ(dialog->height(), dialog->layout()->sizeHint().height());
  click(find(QStringLiteral("import-subscription-mode-free")));
  settle();
  EXPECT_EQ(dialog->height(), freeHeight);
  qobject_cast<QDialog *>(dialog)->reject();
  settle();
}

TEST_F(NodeDialogsScreenTest, ManualSubscriptionImport) {
  DownloadServerStandin server(DownloadServerStandin::Transport::http);
  server.serve(QStringLiteral("/sub"), QByteArray("trojan://pw@192.0.2.1:443#A\ntrojan://pw@192.0.2.2:443#B\n"));
  show();
  runDetached(showImportSubscriptionDialog(m_root.get(), c()), QStringLiteral("import"));
  settle();
  auto *dialog = find<ImportSubscriptionDialog>(QStringLiteral("import-subscription-dialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->freeMode());
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("import-subscription-mode-manual"))->isChecked());
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("import-subscription-interval-6"))->isChecked());
  shot(dialog, QStringLiteral("import-subscription-manual-en"));
  auto *name = find<QLineEdit>(QStringLiteral("import-subscription-name"));
  auto *url = find<QLineEdit>(QStringLiteral("import-subscription-url"));
  auto *error = find<QLabel>(QStringLiteral("import-subscription-error"));
  type(name, QStringLiteral("   "));
  type(url, server.url(QStringLiteral("/sub")).toString());
  click(find(QStringLiteral("import-subscription-import")));
  EXPECT_EQ(error->text(), QStringLiteral("Enter a subscription name"));
  type(name, QStringLiteral("Main"));
  type(url, QStringLiteral("ftp://127.0.0.1/sub"));
  click(find(QStringLiteral("import-subscription-import")));
  EXPECT_EQ(error->text(), QStringLiteral("The subscription URL must start with http/https"));
  EXPECT_TRUE(server.requests().isEmpty());
  // Switching modes keeps the input.
  click(find(QStringLiteral("import-subscription-mode-free")));
  EXPECT_TRUE(dialog->freeMode());
  click(find(QStringLiteral("import-subscription-mode-manual")));
  EXPECT_EQ(name->text(), QStringLiteral("Main"));
  // Not found, and the core is not connected: the direct-download message.
  type(url, server.url(QStringLiteral("/missing")).toString());
  click(find(QStringLiteral("import-subscription-import")));
  ASSERT_TRUE(waitFor([&] { return !error->text().isEmpty() && find(QStringLiteral("import-subscription-import"))->isEnabled(); }));
  EXPECT_EQ(error->text(), QStringLiteral("Unable to download directly. Connect a working node and try again."));
  EXPECT_EQ(find(QStringLiteral("import-subscription-dialog")), dialog);
  // Success, with a leading blank and the 24-hour interval.
  click(find(QStringLiteral("import-subscription-interval-24")));
  type(url, QStringLiteral("  ") + server.url(QStringLiteral("/sub")).toString());
  click(find(QStringLiteral("import-subscription-import")));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("import-subscription-dialog")) == nullptr; }));
  EXPECT_EQ(TransientMessage::current(m_root.get()), QStringLiteral("Added subscription “Main”"));
  const QList<NodeSubscription> subscriptions = subscriptionsProvider(c()).subscriptions();
  ASSERT_EQ(subscriptions.size(), 1);
  EXPECT_EQ(subscriptions[0].autoUpdateInterval, 86400);
  EXPECT_EQ(storedNodes().size(), 2);
}

TEST_F(NodeDialogsScreenTest, FreeModeConnectsAndHandsSidebarImportsOver) {
  DownloadServerStandin server(DownloadServerStandin::Transport::http);
  server.serve(QStringLiteral("/free"), QByteArray("trojan://pw@192.0.2.9:443#Free\n"));
  m_catalog.entries = OrderedJson::parse(
      QStringLiteral(R"([{"id": 11, "name": "Free Tokyo", "url": "%1"}])").arg(server.url(QStringLiteral("/free")).toString()).toStdString());
  show();
  ImportSubscriptionDialogOptions options;
  options.initialFree = true;
  runDetached(showImportSubscriptionDialog(m_root.get(), c(), options), QStringLiteral("import"));
  settle();
  auto *dialog = find<ImportSubscriptionDialog>(QStringLiteral("import-subscription-dialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->freeMode());
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("import-subscription-mode-free"))->isChecked());
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("free-entry-button-11")) != nullptr; }));
  // While the panel is busy, the dialog cannot be dismissed.
  dialog->model().setFreeBusy(true);
  settle();
  EXPECT_FALSE(find(QStringLiteral("import-subscription-close"))->isEnabled());
  EXPECT_FALSE(find(QStringLiteral("import-subscription-mode-manual"))->isEnabled());
  QTest::keyClick(dialog, Qt::Key_Escape);
  settle();
  EXPECT_TRUE(dialog->isVisible());
  dialog->model().setFreeBusy(false);
  settle();
  // Import, then connect: the dialog closes, home, the subscription connects.
  click(find(QStringLiteral("free-entry-button-11")));
  ASSERT_TRUE(waitFor([this] { return subscriptionsProvider(c()).subscriptions().size() == 1; }));
  ASSERT_TRUE(waitFor([this] {
    auto *button = find<QPushButton>(QStringLiteral("free-entry-button-11"));
    return button != nullptr && button->isEnabled() && button->text() != QStringLiteral("Import");
  }));
  EXPECT_EQ(subscriptionsProvider(c()).subscriptions()[0].autoUpdateInterval, 21600);
  click(find(QStringLiteral("free-entry-button-11")));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("import-subscription-dialog")) == nullptr; }));
  EXPECT_EQ(m_locations, QStringList{QStringLiteral("/home")});
  EXPECT_EQ(m_connected, QList<qint64>{subscriptionsProvider(c()).subscriptions()[0].id});

  // From the sidebar: an import that adds a subscription leaves for the
  // subscriptions tab with the new ids handed over.
  server.serve(QStringLiteral("/free2"), QByteArray("trojan://pw@192.0.2.10:443#Free2\n"));
  m_catalog.entries = OrderedJson::parse(
      QStringLiteral(R"([{"id": 12, "name": "Free Paris", "url": "%1"}])").arg(server.url(QStringLiteral("/free2")).toString()).toStdString());
  m_locations.clear();
  options.fromEmptySidebar = true;
  runDetached(showImportSubscriptionDialog(m_root.get(), c(), options), QStringLiteral("import"));
  settle();
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("free-entry-button-12")) != nullptr; }));
  click(find(QStringLiteral("free-entry-button-12")));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("import-subscription-dialog")) == nullptr; }));
  EXPECT_EQ(m_locations, QStringList{QStringLiteral("/nodes?tab=subscriptions")});
  const auto request = sidebarFreeImportProvider(c()).value();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->subscriptionIds, QList<qint64>{subscriptionsProvider(c()).subscriptions().last().id});
}

// Ticking and unticking entries with the mouse: each click changes the
// selection and the rows answer in place, so the box being clicked is never
// pulled away from under its own click. Names longer than three lines end in
// an ellipsis and offer themselves whole as a tooltip.
TEST_F(NodeDialogsScreenTest, FreePanelRowsAnswerTheirOwnClicksInPlace) {
  DownloadServerStandin server(DownloadServerStandin::Transport::http);
  for (int id = 11; id <= 13; ++id) {
    server.serve(QStringLiteral("/free%1").arg(id), QStringLiteral("trojan://pw@192.0.2.%1:443#Free\n").arg(id).toUtf8());
  }
  const QString longName = QStringLiteral("Free Frankfurt ") + QString(QStringLiteral("very long name ")).repeated(30) + QStringLiteral("end");
  m_catalog.entries = OrderedJson::array();
  for (const auto &[id, name] : {std::pair{11, QStringLiteral("Free Tokyo")}, std::pair{12, QStringLiteral("Free Paris")},
                                 std::pair{13, longName}}) {
    m_catalog.entries.push_back({{"id", id}, {"name", name.toStdString()},
                                 {"url", server.url(QStringLiteral("/free%1").arg(id)).toString().toStdString()}});
  }
  show();
  ImportSubscriptionDialogOptions options;
  options.initialFree = true;
  runDetached(showImportSubscriptionDialog(m_root.get(), c(), options), QStringLiteral("import"));
  ASSERT_TRUE(waitFor([this] { return find(QStringLiteral("free-entry-check-13")) != nullptr; }));
  settle();
  auto *panel = find<FreeSubscriptionPanel>(QStringLiteral("free-subscription-panel"));
  ASSERT_NE(panel, nullptr);
  auto *importSelected = find<QPushButton>(QStringLiteral("free-panel-import-selected"));
  // The first entry comes ticked.
  EXPECT_EQ(panel->model().selected(), (QSet<qint64>{11}));
  struct Step {
    qint64 id;
    QSet<qint64> selected;
  } steps[] = {{11, {}}, {12, {12}}, {13, {12, 13}}, {12, {13}}, {11, {11, 13}}};
  for (const Step &step : steps) {
    SCOPED_TRACE(step.id);
    QPointer<QCheckBox> check = find<QCheckBox>(QStringLiteral("free-entry-check-%1").arg(step.id));
    ASSERT_NE(check, nullptr);
    QTest::mouseClick(check, Qt::LeftButton, {}, check->rect().center());
    ASSERT_FALSE(check.isNull());
    EXPECT_EQ(check->isChecked(), step.selected.contains(step.id));
    EXPECT_EQ(panel->model().selected(), step.selected);
    settle();
    ASSERT_FALSE(check.isNull());
    EXPECT_EQ(importSelected->text(), QStringLiteral("Import selected (%1)").arg(step.selected.size()));
  }
  // A row's own button imports its entry; the row stays and reads "Connect subscription".
  QPointer<QPushButton> button = find<QPushButton>(QStringLiteral("free-entry-button-12"));
  click(button);
  ASSERT_TRUE(waitFor([&] { return !button.isNull() && button->text() == QStringLiteral("Connect subscription"); }));
  EXPECT_TRUE(find(QStringLiteral("free-entry-added-12"))->isVisible());
  EXPECT_FALSE(find<QCheckBox>(QStringLiteral("free-entry-check-12"))->isEnabled());
  // Three lines at most, cut with an ellipsis, the whole name as tooltip.
  auto *name = find<OverflowTooltipText>(QStringLiteral("free-entry-name-13"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->maxLines(), 3);
  EXPECT_TRUE(name->isOverflowing());
  EXPECT_LE(name->height(), name->fontMetrics().height() * 3 + 2);
  EXPECT_EQ(name->effectiveTooltip(), longName);
  EXPECT_EQ(find<OverflowTooltipText>(QStringLiteral("free-entry-name-11"))->effectiveTooltip(), QStringLiteral("Free Tokyo"));
  shot(find(QStringLiteral("import-subscription-dialog")), QStringLiteral("free-panel-long-name-en"));
}

TEST_F(NodeDialogsScreenTest, OnboardingHostOffersOnceAndOpensTheChosenMode) {
  struct Case {
    const char *name;
    std::optional<const char *> stored;
    bool hasNode;
    const char *button;
    bool dialogExpected;
    std::optional<bool> importMode; // free mode of the import dialog, none: no import dialog
  } cases[] = {
      {"absent", std::nullopt, false, nullptr, false, std::nullopt},
      {"complete", "complete", false, nullptr, false, std::nullopt},
      {"pending with a node", "pending", true, nullptr, false, std::nullopt},
      {"free", "pending", false, "free-onboarding-free", true, true},
      {"own", "pending", false, "free-onboarding-own", true, false},
      {"later", "pending", false, "free-onboarding-later", true, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.stored) {
      settings().put(QLatin1String(kFreeOnboardingKey), OrderedJson(*c.stored));
    }
    if (c.hasNode) {
      storeLinks({QStringLiteral("trojan://pw@192.0.2.1:443#Mine")});
    }
    show();
    auto *host = new FreeOnboardingHost(this->c(), new QLabel(QStringLiteral("content")), m_root.get());
    m_root->layout()->addWidget(host);
    host->show();
    const auto findOffer = [this]() -> QDialog * {
      for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("free-onboarding-dialog") && widget->isVisible()) {
          return qobject_cast<QDialog *>(widget);
        }
      }
      return m_root->findChild<QDialog *>(QStringLiteral("free-onboarding-dialog"));
    };
    // The host decides once the stored nodes are read, which a busy machine
    // delays: wait for the offer or for the choice to be stored; a case that
    // offers nothing gets a short while in which an offer would show.
    if (c.dialogExpected) {
      EXPECT_TRUE(waitFor([&] { return findOffer() != nullptr; }));
    } else if (c.stored && QString::fromUtf8(*c.stored) == QLatin1String("pending")) {
      EXPECT_TRUE(waitFor([&] { return settings().get(QLatin1String(kFreeOnboardingKey)) == OrderedJson("complete"); }));
    } else {
      QTest::qWait(300);
    }
    settle();
    QDialog *offer = findOffer();
    EXPECT_EQ(offer != nullptr, c.dialogExpected);
    const std::optional<OrderedJson> stored = settings().get(QLatin1String(kFreeOnboardingKey));
    if (c.stored && QString::fromUtf8(*c.stored) == QLatin1String("pending")) {
      // Stored "complete" the moment it is offered, or when the user has data.
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(*stored, OrderedJson("complete"));
    }
    if (offer != nullptr) {
      if (std::string(c.name) == "free") {
        shot(offer, QStringLiteral("onboarding-en"));
      }
      click(offer->findChild<QPushButton *>(QString::fromUtf8(c.button)));
      settle();
      auto *dialog = find<ImportSubscriptionDialog>(QStringLiteral("import-subscription-dialog"));
      EXPECT_EQ(dialog != nullptr, c.importMode.has_value());
      if (dialog != nullptr && c.importMode) {
        EXPECT_EQ(dialog->freeMode(), *c.importMode);
      }
    }
  }
}

// Pictures of each dialog for a look by eye.
TEST_F(NodeDialogsScreenTest, Screenshots) {
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (folder.isEmpty()) {
    GTEST_SKIP() << "ZARV_SHOTS_DIR not set";
  }
  AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  storeLinks({QStringLiteral("trojan://pw@192.0.2.30:443?sni=t.example.com#Tokyo%20Trojan")});
  m_catalog.entries = OrderedJson::parse(R"([{"id": 11, "name": "Free Tokyo", "url": "http://127.0.0.1:9/a"},
                                             {"id": 12, "name": "免费 Paris 节点", "url": "http://127.0.0.1:9/b"}])");
  for (const QString language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar")}) {
    show(language);
    const auto grabDialog = [&](const QString &name, const QString &file) {
      settle();
      QTest::qWait(100);
      settle();
      QWidget *dialog = find(name);
      ASSERT_NE(dialog, nullptr) << name.toStdString();
      dialog->grab().save(QDir(folder).filePath(file + QStringLiteral("-") + language + QStringLiteral(".png")));
      qobject_cast<QDialog *>(dialog)->reject();
      settle();
    };
    auto *menu = new AddNodeMenu(c(), m_root.get());
    m_root->layout()->addWidget(menu);
    settle();
    menu->grab().save(QDir(folder).filePath(QStringLiteral("add-node-menu-") + language + QStringLiteral(".png")));
    menu->menu()->setLayoutDirection(m_root->layoutDirection());
    menu->menu()->popup(menu->mapToGlobal(QPoint(0, menu->height() + 4)));
    settle();
    menu->menu()->grab().save(QDir(folder).filePath(QStringLiteral("add-node-menu-open-") + language + QStringLiteral(".png")));
    menu->menu()->hide();

    runDetached(NodeParameterDialog::open(m_root.get(), c(), NodeProtocol::vlessReality), QStringLiteral("form"));
    settle();
    click(find(QStringLiteral("node-parameter-save")));
    grabDialog(QStringLiteral("node-parameter-dialog"), QStringLiteral("parameter-new"));
    runDetached(showEditNodeDialog(m_root.get(), c(), storedNodes().first()), QStringLiteral("edit"));
    settle();
    click(find(QStringLiteral("node-advanced-toggle")));
    grabDialog(QStringLiteral("node-parameter-dialog"), QStringLiteral("parameter-edit"));
    // A name whose flag is an emoji sequence with a presentation selector.
    for (const QSize size : {QSize(784, 584), QSize(1280, 720)}) {
      m_root->resize(size);
      Node pride = storedNodes().first();
      pride.name = QString::fromUtf8("🏳️‍🌈 Pride 01");
      runDetached(showEditNodeDialog(m_root.get(), c(), pride), QStringLiteral("edit"));
      grabDialog(QStringLiteral("node-parameter-dialog"),
                 QStringLiteral("parameter-edit-pride-%1x%2").arg(size.width()).arg(size.height()));
    }
    m_root->resize(1100, 760);

    runDetached(showAddNodeDialog(m_root.get(), c(),
                                  QStringLiteral("trojan://pw@192.0.2.1:443?sni=a.example.com#Tokyo%201\n"
                                                 "vless://%1@192.0.2.2:443?security=tls&sni=b.example.com#Frankfurt")
                                      .arg(QLatin1String(kUuid))),
                QStringLiteral("links"));
    grabDialog(QStringLiteral("add-node-dialog"), QStringLiteral("import-links"));
    runDetached(showAddNodeDialog(m_root.get(), c(), QStringLiteral("trojan://pw@192.0.2.1:443#Single%20node")),
                QStringLiteral("links"));
    grabDialog(QStringLiteral("add-node-dialog"), QStringLiteral("import-link-single"));
    // After a paste that was cut, over a 1240x680 window: the dialog fits its
    // preview and buttons, and says what was left out.
    m_root->resize(1240, 680);
    runDetached(showAddNodeDialog(m_root.get(), c()), QStringLiteral("links"));
    settle();
    {
      auto *pasteInto = find<QPlainTextEdit>(QStringLiteral("node-import-links"));
      QGuiApplication::clipboard()->setText(
          QStringLiteral("trojan://pw@192.0.2.1:443#Tokyo%201\ntrojan://pw@192.0.2.2:443#%E2%80%AEexe.live\n"
                         "trojan://pw@192.0.2.3:443#Paris\ntrojan://pw@192.0.2.4:443#") +
          QString(20000, QLatin1Char('x')));
      pasteInto->setFocus();
      pasteInto->paste();
      waitFor([this] { return visible(QStringLiteral("node-import-reading")) == nullptr; }, 60000);
    }
    grabDialog(QStringLiteral("add-node-dialog"), QStringLiteral("import-links-pasted"));
    m_root->resize(1100, 760);

    runDetached(showImportSubscriptionDialog(m_root.get(), c()), QStringLiteral("import"));
    settle();
    click(find(QStringLiteral("import-subscription-import")));
    grabDialog(QStringLiteral("import-subscription-dialog"), QStringLiteral("subscription-manual"));
    ImportSubscriptionDialogOptions free;
    free.initialFree = true;
    runDetached(showImportSubscriptionDialog(m_root.get(), c(), free), QStringLiteral("import"));
    settle();
    waitFor([this] { return find(QStringLiteral("free-entry-button-12")) != nullptr; });
    grabDialog(QStringLiteral("import-subscription-dialog"), QStringLiteral("subscription-free"));
    // From the free page back to the manual one.
    runDetached(showImportSubscriptionDialog(m_root.get(), c(), free), QStringLiteral("import"));
    settle();
    waitFor([this] { return find(QStringLiteral("free-entry-button-12")) != nullptr; });
    click(find(QStringLiteral("import-subscription-mode-manual")));
    grabDialog(QStringLiteral("import-subscription-dialog"), QStringLiteral("subscription-free-then-manual"));
    // The smallest window the application allows.
    m_root->resize(1240, 680);
    settle();
    runDetached(showImportSubscriptionDialog(m_root.get(), c(), free), QStringLiteral("import"));
    settle();
    waitFor([this] { return find(QStringLiteral("free-entry-button-12")) != nullptr; });
    grabDialog(QStringLiteral("import-subscription-dialog"), QStringLiteral("subscription-free-1240x680"));
    runDetached(showImportSubscriptionDialog(m_root.get(), c()), QStringLiteral("import"));
    settle();
    grabDialog(QStringLiteral("import-subscription-dialog"), QStringLiteral("subscription-manual-1240x680"));
    m_root.reset();
    settle();
  }
}
