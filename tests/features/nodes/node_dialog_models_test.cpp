// The logic behind the node dialogs, without widgets: the parameter form's
// labels, rules and save; the import-links preview and submission; the QR
// file's size check and failure messages; the subscription import's checks,
// download outcomes and free-entry lookups, against a local HTTP server.
#include "nodes_service_fixture.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/app_language.h"
#include "base/i18n/translation_catalog.h"
#include "features/nodes/models/node_parameter_schema.h"
#include "features/nodes/providers/node_link_import.h"
#include "features/nodes/providers/node_parameter_form.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscription_import.h"
#include "features/nodes/services/node_qr_image_decoder.h"
#include "features/nodes/services/node_qr_image_exception.h"

#include <QRegularExpression>
#include "support/download_server_standin.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>

using namespace zarv;
using namespace zarv::test;

namespace {

QString english(const QString &en, const QString &) { return en; }
QString chinese(const QString &, const QString &zh) { return zh; }

NodeParameterField fieldOf(NodeProtocol protocol, const QString &key) {
  for (const NodeParameterField &field : NodeParameterSchema::fields(protocol)) {
    if (field.key == key) {
      return field;
    }
  }
  ADD_FAILURE() << "no field " << key.toStdString();
  return {};
}

class NodeDialogModelsTest : public NodesServiceTest {
protected:
  void SetUp() override {
    NodesServiceTest::SetUp();
    NodesService::Options options;
    options.coreConnected = [] { return false; };
    options.connectTimeout = std::chrono::milliseconds(3000);
    options.retryPause = std::chrono::milliseconds(1);
    makeService(options);
    m_nodes = std::make_unique<NodesNotifier>(*m_service, *m_cache, nullptr, nullptr);
  }
  void TearDown() override {
    m_nodes.reset();
    NodesServiceTest::TearDown();
  }

  std::unique_ptr<NodesNotifier> m_nodes;
};

} // namespace

TEST(NodeParameterFormLabels, TabledKeysUntabledKeysAndRequiredMarks) {
  NodeParameterForm en(NodeProtocol::trojan, std::nullopt, english);
  NodeParameterForm zh(NodeProtocol::trojan, std::nullopt, chinese);
  struct Case {
    const char *key;
    const char *english;
    const char *chinese;
  } cases[] = {
      // One label in the interface language, never the key beside it.
      {"password", "Password", "密码"},
      {"servername", "Server name (SNI)", "服务器名称 SNI"},
      {"_tuic-version", "TUIC version", "TUIC 版本"},
      {"packet-encoding", "Packet encoding", "包编码"},
      {"obfs-password", "Obfuscation password", "混淆密码"},
      {"handshake-timeout", "Handshake timeout", "握手超时"},
      {"tfo", "TCP Fast Open", "TCP 快速打开"},
      // A grouped key: the group's label and the rest's.
      {"ws-opts.path", "WebSocket · Path", "WebSocket · 路径"},
      {"reality-opts.public-key", "Reality · Public key", "Reality · 公钥"},
      // A key outside the schema shows as the core's parameter name.
      {"_not-tabled", "_not-tabled", "_not-tabled"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(en.keyLabel(QString::fromUtf8(c.key)), QString::fromUtf8(c.english));
    EXPECT_EQ(zh.keyLabel(QString::fromUtf8(c.key)), QString::fromUtf8(c.chinese));
  }
  EXPECT_EQ(en.fieldLabel(fieldOf(NodeProtocol::trojan, QStringLiteral("server"))), QStringLiteral("Server *"));
  EXPECT_EQ(en.title(), QStringLiteral("Add node · Trojan"));
  EXPECT_EQ(zh.sectionTitle(QStringLiteral("tls")), QStringLiteral("TLS 设置"));

  // Two columns from 550 px of form width; multi-line fields always whole.
  NodeParameterField single;
  NodeParameterField multi;
  multi.multiline = true;
  EXPECT_EQ(NodeParameterForm::fieldWidth(single, 700), 342);
  EXPECT_EQ(NodeParameterForm::fieldWidth(single, 550), 267);
  EXPECT_EQ(NodeParameterForm::fieldWidth(single, 549), 549);
  EXPECT_EQ(NodeParameterForm::fieldWidth(multi, 700), 700);
}

// Every field of every protocol has a label of its own in all sixteen
// languages: never the raw key ("name-cert-verify", "ip-version"), and, where
// the label is a word rather than a name, a translation in every language.
TEST(NodeParameterFormLabels, EveryFieldOfEveryProtocolHasALabelInEveryLanguage) {
  static const QRegularExpression chineseCharacters(QStringLiteral("[\\x{3400}-\\x{9FFF}]"));
  QStringList pairs; // every (English, Chinese) text the labels are made of
  const NodeParameterForm::Translate record = [&pairs](const QString &en, const QString &zh) {
    pairs << en + QLatin1Char('|') + zh;
    return en;
  };
  for (NodeProtocol protocol : NodeParameterSchema::protocols()) {
    NodeParameterForm en(protocol, std::nullopt, record);
    for (const NodeParameterField &field : NodeParameterSchema::fields(protocol)) {
      SCOPED_TRACE(field.key.toStdString());
      const qsizetype before = pairs.size();
      const QString label = en.keyLabel(field.key);
      EXPECT_GT(pairs.size(), before) << "no label for " << field.key.toStdString();
      EXPECT_NE(label, field.key);
      for (const AppLanguage &language : AppLanguage::all()) {
        const NodeParameterForm::Translate translate = [&language](const QString &e, const QString &z) {
          return AppI18n::pick(e, language.code, z);
        };
        NodeParameterForm form(protocol, std::nullopt, translate);
        EXPECT_FALSE(form.keyLabel(field.key).trimmed().isEmpty()) << language.code.toStdString();
        EXPECT_NE(form.keyLabel(field.key), field.key) << language.code.toStdString();
      }
    }
  }
  // An on/off field's Off is not the Close button's word ("إغلاق", "Закрыть").
  for (const AppLanguage &language : AppLanguage::all()) {
    const NodeParameterForm::Translate translate = [&language](const QString &e, const QString &z) {
      return AppI18n::pick(e, language.code, z);
    };
    NodeParameterForm form(NodeProtocol::trojan, std::nullopt, translate);
    EXPECT_NE(form.booleanText(QStringLiteral("false")),
              AppI18n::pick(QStringLiteral("Close"), language.code, QStringLiteral("关闭")))
        << language.code.toStdString();
  }
  pairs.removeDuplicates();
  for (const QString &pair : pairs) {
    const QString en = pair.section(QLatin1Char('|'), 0, 0);
    const QString zh = pair.section(QLatin1Char('|'), 1);
    if (!chineseCharacters.match(zh).hasMatch()) {
      // A name (MTU, WebSocket, gRPC) reads the same in every language.
      EXPECT_EQ(zh, en);
      continue;
    }
    // A word has its row in the translation tables, so no language falls back to English.
    const TranslationCatalog &catalog = TranslationCatalog::builtIn();
    const bool tabled = catalog.desktopFeatures().find(zh) != nullptr || catalog.features().find(zh) != nullptr ||
                        catalog.chineseKeyed().find(zh) != nullptr || catalog.generalKeys().findByChinese(zh) != nullptr ||
                        catalog.userMessages().findByChinese(zh) != nullptr;
    EXPECT_TRUE(tabled) << zh.toStdString() << " (" << en.toStdString() << ") has no translations";
  }
}

TEST(NodeParameterFormRules, MieruPortRangeUuidErrorsAndTheAdvancedSection) {
  NodeParameterForm mieru(NodeProtocol::mieru, std::nullopt, english);
  const NodeParameterField port = fieldOf(NodeProtocol::mieru, QStringLiteral("port"));
  ASSERT_TRUE(port.required);
  EXPECT_TRUE(mieru.fieldLabel(port).endsWith(QStringLiteral(" *")));
  EXPECT_FALSE(mieru.isDisabled(port));
  mieru.change(QStringLiteral("port-range"), QStringLiteral("2090-2099"));
  EXPECT_FALSE(mieru.fieldLabel(port).endsWith(QStringLiteral(" *")));
  EXPECT_TRUE(mieru.isDisabled(port));
  EXPECT_FALSE(mieru.isRequired(port));

  QTemporaryDir dir;
  BoxStore store(dir.path());
  NodesCache nodesCache(store.openBox(QStringLiteral("nodes_cache")));
  NodesService service(nodesCache, nullptr, {});
  NodesNotifier nodes(service, nodesCache, nullptr, nullptr);

  // A bad value in a field of the hidden advanced section opens it on save;
  // nothing is stored.
  NodeParameterForm wireGuard(NodeProtocol::wireGuard, std::nullopt, english);
  ASSERT_EQ(fieldOf(NodeProtocol::wireGuard, QStringLiteral("pre-shared-key")).section, QStringLiteral("advanced"));
  wireGuard.change(QStringLiteral("pre-shared-key"), QStringLiteral("abc"));
  EXPECT_FALSE(wireGuard.advancedShown());
  EXPECT_FALSE(waitForTask(wireGuard.save(nodes)));
  EXPECT_TRUE(wireGuard.advancedShown());
  EXPECT_EQ(wireGuard.formMessage(), QStringLiteral("Check the highlighted parameters"));
  EXPECT_FALSE(wireGuard.fieldError(QStringLiteral("pre-shared-key")).isEmpty());
  EXPECT_FALSE(wireGuard.isSaving());
  EXPECT_TRUE(nodesCache.readNodes().empty());

  // Generating a UUID replaces the typed one and clears its error and the message.
  NodeParameterForm form(NodeProtocol::vlessVision, std::nullopt, english);
  form.change(QStringLiteral("server"), QStringLiteral("192.0.2.1"));
  form.change(QStringLiteral("uuid"), QStringLiteral("not a uuid"));
  EXPECT_FALSE(waitForTask(form.save(nodes)));
  EXPECT_FALSE(form.fieldError(QStringLiteral("uuid")).isEmpty());
  const QString uuid = form.generateUuid();
  EXPECT_EQ(form.value(QStringLiteral("uuid")), uuid);
  EXPECT_EQ(uuid.size(), 36);
  EXPECT_EQ(uuid.at(14), QLatin1Char('4'));
  EXPECT_TRUE(form.fieldError(QStringLiteral("uuid")).isEmpty());
  EXPECT_TRUE(form.formMessage().isEmpty());
  store.closeAll();
}

TEST_F(NodeDialogModelsTest, ParameterFormEditsNewNodesNameOnlyEditsAndUnreadableNodes) {
  // A new node is appended.
  NodeParameterForm created(NodeProtocol::trojan, std::nullopt, english);
  created.change(QStringLiteral("name"), QStringLiteral("  Office  "));
  created.change(QStringLiteral("server"), QStringLiteral("192.0.2.7"));
  created.change(QStringLiteral("password"), QStringLiteral("pw"));
  ASSERT_TRUE(waitForTask(created.save(*m_nodes)));
  EXPECT_TRUE(created.isSaving());
  QList<Node> stored = storedNodes();
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored[0].name, QStringLiteral("Office"));
  EXPECT_EQ(stored[0].protocol, NodeProtocol::trojan);
  // TLS verification stays on unless the user turns it off.
  EXPECT_FALSE(stored[0].link.toString().contains(QStringLiteral("allowInsecure=1")));
  EXPECT_FALSE(stored[0].link.toString().contains(QStringLiteral("skip-cert-verify=true")));

  // Saving the same link again is refused by the store; the form says so.
  NodeParameterForm duplicate(NodeProtocol::trojan, std::nullopt, english);
  for (auto it = created.values().cbegin(); it != created.values().cend(); ++it) {
    duplicate.change(it.key(), it.value());
  }
  EXPECT_FALSE(waitForTask(duplicate.save(*m_nodes)));
  EXPECT_TRUE(duplicate.formMessage().startsWith(QStringLiteral("Submission failed: "))) << duplicate.formMessage().toStdString();
  EXPECT_FALSE(duplicate.isSaving());

  // A name-only edit keeps the stored link.
  const Node original = stored[0];
  NodeParameterForm renamed(NodeProtocol::trojan, original, english);
  EXPECT_EQ(renamed.title(), QStringLiteral("Edit node · Trojan"));
  renamed.change(QStringLiteral("name"), QStringLiteral("Renamed"));
  ASSERT_TRUE(waitForTask(renamed.save(*m_nodes)));
  stored = storedNodes();
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored[0].link, original.link);
  EXPECT_EQ(stored[0].name, QStringLiteral("Renamed"));

  // A node whose link cannot be read opens with what its record knows and
  // cannot be saved.
  Node broken = original;
  broken.link = QStringLiteral("trojan://");
  broken.port = 0;
  NodeParameterForm unreadable(NodeProtocol::trojan, broken, english);
  EXPECT_TRUE(unreadable.isUnreadable());
  EXPECT_FALSE(unreadable.canSave());
  EXPECT_EQ(unreadable.value(QStringLiteral("server")), original.server);
  EXPECT_EQ(unreadable.value(QStringLiteral("port")), QString::number(NodeParameterSchema::port(NodeProtocol::trojan)));
  EXPECT_EQ(unreadable.formMessage(), QStringLiteral("Unable to read existing parameters / 无法读取原节点参数"));
  unreadable.change(QStringLiteral("name"), QStringLiteral("x"));
  EXPECT_EQ(unreadable.formMessage(), QStringLiteral("Unable to read existing parameters / 无法读取原节点参数"));
  EXPECT_FALSE(waitForTask(unreadable.save(*m_nodes)));
  EXPECT_EQ(storedNodes()[0].name, QStringLiteral("Renamed"));
}

TEST_F(NodeDialogModelsTest, LinkImportPreviewNameAndSubmission) {
  NodeLinkImportModel model(english);
  // Blank lines only: nothing to import, no error.
  model.setLinkText(QStringLiteral("\n   \n\t\n"));
  EXPECT_TRUE(model.preview().isEmpty());
  EXPECT_TRUE(model.linkError().isEmpty());
  EXPECT_FALSE(model.canSubmit());
  // One link fills the name; a second hides it; a single link again names
  // it after the link as it now stands.
  model.setLinkText(trojanLink(1, QStringLiteral("First")));
  ASSERT_EQ(model.preview().size(), 1);
  EXPECT_TRUE(model.showsName());
  EXPECT_EQ(model.nameText(), QStringLiteral("First"));
  EXPECT_EQ(model.countText(), QStringLiteral("1 node"));
  model.setLinkText(trojanLink(1, QStringLiteral("First")) + QStringLiteral("\n") + trojanLink(2));
  EXPECT_EQ(model.preview().size(), 2);
  EXPECT_EQ(model.countText(), QStringLiteral("2 nodes"));
  EXPECT_FALSE(model.showsName());
  model.setLinkText(trojanLink(3, QStringLiteral("Third")));
  EXPECT_EQ(model.nameText(), QStringLiteral("Third"));
  // A text that does not parse clears the preview and shows the parser's
  // message in the interface language.
  model.setLinkText(QStringLiteral("not a link"));
  EXPECT_TRUE(model.preview().isEmpty());
  EXPECT_FALSE(model.linkError().isEmpty());
  EXPECT_FALSE(model.linkError().contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))))
      << model.linkError().toStdString();
  EXPECT_FALSE(model.canSubmit());

  model.setLinkText(trojanLink(3, QStringLiteral("Third")));
  model.setNameText(QStringLiteral("  Mine  "));
  EXPECT_EQ(waitForTask(model.submit(*m_nodes)), QStringLiteral("Imported 1 node"));
  ASSERT_EQ(storedNodes().size(), 1);
  EXPECT_EQ(storedNodes()[0].name, QStringLiteral("Mine"));
  // Links already stored are counted as skipped, and only then mentioned.
  NodeLinkImportModel mixed(english);
  mixed.setLinkText(trojanLink(3, QStringLiteral("Third")) + QStringLiteral("\n") + trojanLink(4));
  EXPECT_EQ(waitForTask(mixed.submit(*m_nodes)), QStringLiteral("Imported 1 node (1 duplicate skipped)"));
  // Only links already stored: 0 imported is still reported.
  NodeLinkImportModel again(chinese);
  again.setLinkText(trojanLink(3, QStringLiteral("Third")) + QStringLiteral("\n") + trojanLink(4));
  EXPECT_EQ(waitForTask(again.submit(*m_nodes)), QStringLiteral("已导入 0 个节点（已跳过 2 个重复链接）"));
}

// The suggested name follows the link text as it stands: a link typed
// character by character first parses before its fragment is complete (or
// begun), and must not keep the name of that first readable prefix. A name
// the user typed stays, until the user clears it.
TEST_F(NodeDialogModelsTest, LinkImportNameFollowsTheTextUntilTheUserTypesOne) {
  const QString link = QStringLiteral("trojan://pw@192.0.2.9:443#Paris-2");
  NodeLinkImportModel model(english);
  QStringList names;
  for (qsizetype i = 1; i <= link.size(); ++i) {
    model.setLinkText(link.left(i));
    if (model.preview().size() == 1 && (names.isEmpty() || names.last() != model.nameText())) {
      names.append(model.nameText());
    }
  }
  ASSERT_GE(names.size(), 2) << "the link parses before its fragment is typed";
  EXPECT_EQ(names.first(), QString::fromUtf8("Trojan 节点"));
  EXPECT_EQ(model.nameText(), QStringLiteral("Paris-2"));
  EXPECT_EQ(model.preview().first().name, QStringLiteral("Paris-2"));

  // The user's own name is kept while the link changes; cleared, the field
  // takes the link's name again at the next change.
  model.setNameText(QStringLiteral("Mine"));
  model.setLinkText(link + QStringLiteral("0"));
  EXPECT_EQ(model.nameText(), QStringLiteral("Mine"));
  model.setNameText(QString());
  model.setLinkText(link);
  EXPECT_EQ(model.nameText(), QStringLiteral("Paris-2"));

  // What is imported is named after the text as it stands.
  EXPECT_EQ(waitForTask(model.submit(*m_nodes)), QStringLiteral("Imported 1 node"));
  ASSERT_EQ(storedNodes().size(), 1);
  EXPECT_EQ(storedNodes()[0].name, QStringLiteral("Paris-2"));
}

TEST(NodeQrImportFile, RefusesOversizedFilesBeforeReadingAndNamesEachFailure) {
  QTemporaryDir dir;
  // A sparse file just over the limit: refused by its size, not by reading it.
  const QString huge = dir.filePath(QStringLiteral("huge.png"));
  {
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(NodeQrImageDecoder::kMaxImageBytes + 1));
  }
  try {
    NodeQrImport::readImageFile(huge);
    ADD_FAILURE() << "no failure";
  } catch (const NodeQrImageException &error) {
    EXPECT_EQ(error.failure(), NodeQrImageFailure::imageTooLarge);
  }
  const QString small = dir.filePath(QStringLiteral("small.png"));
  {
    QFile file(small);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
  }
  EXPECT_EQ(NodeQrImport::readImageFile(small), QByteArray("not an image"));
  EXPECT_THROW(NodeQrImport::readImageFile(dir.filePath(QStringLiteral("missing.png"))), FormatException);

  struct Case {
    std::exception_ptr error;
    const char *message;
  } cases[] = {
      {std::make_exception_ptr(NodeQrImageException(NodeQrImageFailure::invalidImage)),
       "Cannot read this image. Choose a PNG, JPG or another supported image."},
      {std::make_exception_ptr(NodeQrImageException(NodeQrImageFailure::imageTooLarge)),
       "This image is too large to read (at most 32 MB and 50 megapixels). Crop it to the QR code or choose a smaller "
       "image."},
      {std::make_exception_ptr(NodeQrImageException(NodeQrImageFailure::noQrCode)),
       "No QR code found. Choose an image with a clear, complete QR code."},
      {std::make_exception_ptr(NodeQrImageException(NodeQrImageFailure::invalidLink)),
       "The QR code does not contain valid node links."},
      {std::make_exception_ptr(FormatException(QStringLiteral("gone"))),
       "Cannot read the QR image. Please choose it again."},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(NodeQrImport::failureMessage(c.error, english), QString::fromUtf8(c.message));
  }
}

TEST(SubscriptionImportChecks, NameAndUrl) {
  QTemporaryDir dir;
  BoxStore store(dir.path());
  NodesCache cache(store.openBox(QStringLiteral("nodes_cache")));
  NodesService service(cache, nullptr, {});
  SubscriptionImportModel model({service, {}, {}}, false, english);
  struct Case {
    const char *name;
    const char *url;
    const char *error;
  } cases[] = {
      {"", "https://example.com/s", "Enter a subscription name"},
      {"   ", "https://example.com/s", "Enter a subscription name"},
      {"A", "ftp://example.com/s", "The subscription URL must start with http/https"},
      // The four letters "http", as typed: another case or scheme is refused,
      // what follows them is the download's to judge.
      {"A", "HTTPS://example.com/s", "The subscription URL must start with http/https"},
      {"A", "Http://127.0.0.1:8080/s", "The subscription URL must start with http/https"},
      {"A", "example.com/sub", "The subscription URL must start with http/https"},
      {"A", "", "The subscription URL must start with http/https"},
      {"A", "  https://example.com/s", ""},
      {"A", "http://127.0.0.1:8080/s", ""},
      {"A", "httpx://example.com/s", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(model.check(QString::fromUtf8(c.name), QString::fromUtf8(c.url)), QString::fromUtf8(c.error));
  }
  EXPECT_EQ(model.intervalHoursValue(), 6);
  EXPECT_EQ(model.intervalSeconds(), 21600);
  model.setIntervalHours(5);
  EXPECT_EQ(model.intervalHoursValue(), 6);
  model.setIntervalHours(24);
  EXPECT_EQ(model.intervalSeconds(), 86400);
  EXPECT_EQ(model.intervalText(12), QStringLiteral("12 hours"));
  // Busy: neither the mode nor the interval change.
  model.setFreeBusy(true);
  model.setFreeMode(true);
  model.setIntervalHours(1);
  EXPECT_FALSE(model.freeMode());
  EXPECT_EQ(model.intervalHoursValue(), 24);
  store.closeAll();
}

TEST_F(NodeDialogModelsTest, SubscriptionImportDownloadsStoresAndReportsEachOutcome) {
  DownloadServerStandin server(DownloadServerStandin::Transport::http);
  server.serve(QStringLiteral("/sub"), (trojanLink(1) + QStringLiteral("\n") + trojanLink(2)).toUtf8());
  server.serve(QStringLiteral("/other"), trojanLink(3).toUtf8());
  int refreshes = 0;
  int reloads = 0;
  bool failRefresh = false;
  SubscriptionImportModel::Stores stores{
      *m_service,
      [&]() -> QCoro::Task<void> {
        ++refreshes;
        if (failRefresh) {
          throw StateError(QStringLiteral("list unreadable"));
        }
        co_return;
      },
      [&] {
        ++reloads;
        return QList<NodeSubscription>();
      }};
  SubscriptionImportModel model(stores, false, english);
  model.setIntervalHours(12);

  // Refused by the checks: nothing is downloaded.
  SubscriptionImportModel::Outcome outcome = waitForTask(model.submit(QStringLiteral(" "), server.url(QStringLiteral("/sub")).toString()));
  EXPECT_FALSE(outcome.stored);
  EXPECT_EQ(model.error(), QStringLiteral("Enter a subscription name"));
  EXPECT_TRUE(server.requests().isEmpty());

  // Not found, with no proxy to try: the direct-download message.
  outcome = waitForTask(model.submit(QStringLiteral("Missing"), server.url(QStringLiteral("/missing")).toString()));
  EXPECT_FALSE(outcome.stored);
  EXPECT_EQ(model.error(), QStringLiteral("Unable to download directly. Connect a working node and try again."));
  EXPECT_FALSE(model.isSubmitting());
  EXPECT_EQ(waitForTask(m_service->listSubscriptions()).size(), 0u);

  // Success: stored with the interval, the lists refreshed, the name reported.
  outcome = waitForTask(model.submit(QStringLiteral(" Main "), QStringLiteral("  ") + server.url(QStringLiteral("/sub")).toString()));
  EXPECT_TRUE(outcome.stored);
  EXPECT_EQ(outcome.message, QStringLiteral("Added subscription “Main”"));
  EXPECT_TRUE(model.error().isEmpty());
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(reloads, 1);
  std::vector<OrderedJson> subscriptions = waitForTask(m_service->listSubscriptions());
  ASSERT_EQ(subscriptions.size(), 1u);
  EXPECT_EQ(subscriptions[0]["auto_update_interval"], 43200);
  EXPECT_EQ(subscriptions[0]["name"], "Main");

  // Stored, but the refresh after it failed: reported as added, never as a
  // failed import (a retry would store a second copy).
  failRefresh = true;
  SubscriptionImportModel second(stores, false, english);
  outcome = waitForTask(second.submit(QStringLiteral("Other"), server.url(QStringLiteral("/other")).toString()));
  EXPECT_TRUE(outcome.stored);
  EXPECT_EQ(outcome.message,
            QStringLiteral("Added subscription “Other” · Refreshing the node list failed: list unreadable"));
  EXPECT_TRUE(second.error().isEmpty());
  EXPECT_EQ(reloads, 2);
  EXPECT_EQ(waitForTask(m_service->listSubscriptions()).size(), 2u);

  // A free entry: stored, the refresh failure ignored, the node count answered.
  server.serve(QStringLiteral("/free"), trojanLink(4).toUtf8());
  EXPECT_EQ(waitForTask(second.importEntry(FreeSubscription{5, QStringLiteral("Free"), server.url(QStringLiteral("/free")).toString()})), 1);
  EXPECT_EQ(waitForTask(second.storedUrls()).size(), 3);
}

TEST(SubscriptionImportLookups, FirstMatchingUrlAndIdsInListOrder) {
  const auto subscription = [](qint64 id, const char *url) {
    NodeSubscription s;
    s.id = id;
    s.url = QString::fromUtf8(url);
    return s;
  };
  const QList<NodeSubscription> list = {subscription(1, "http://a/x"), subscription(2, " http://b/y "),
                                        subscription(3, "http://b/y"), subscription(4, "http://c/z")};
  const auto found = SubscriptionImportModel::subscriptionOf(FreeSubscription{9, QString(), QStringLiteral("http://b/y ")}, list);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->id, 2);
  EXPECT_FALSE(SubscriptionImportModel::subscriptionOf(FreeSubscription{9, QString(), QStringLiteral("http://d")}, list));
  EXPECT_EQ(SubscriptionImportModel::idsOf({FreeSubscription{1, QString(), QStringLiteral("http://c/z")},
                                            FreeSubscription{2, QString(), QStringLiteral("http://b/y")}},
                                           list),
            (QList<qint64>{2, 3, 4}));
}
