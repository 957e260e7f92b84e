// Every stored list against one bad entry of each shape: the entries that
// read stay in use, the bad one is kept (its bytes recoverable) and the user
// is told which list and where. A name of megabytes is no damage: the entry
// stays in use.

#include "app/app_providers.h"
#include "app/set_aside_notice.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/json/json.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "base/storage/process_rules_cache.h"
#include "base/storage/set_aside_values.h"
#include "support/event_wait.h"
#include "features/deployment/services/deployment_service.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/process_rules/providers/process_rules_notifier.h"

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTest>
#include <QWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zarv {
namespace {

// A name far past any a person gives, as a hand edit or another program
// may store it.
const std::string kHugeName(8 * 1024 * 1024, 'h');

// Gives each round a fresh store and container over a temporary folder. Tests with several rounds
// call TearDown and SetUp themselves between them; the folder belongs to the test object, so those
// rounds share it.
class StoredListEntriesTest : public ::testing::Test {
protected:
  void SetUp() override {
    AppI18n::setActiveLanguage(QStringLiteral("en"));
    // SetAsideValues is one instance for the whole process, so records of an earlier test or round
    // would otherwise be counted in this one.
    SetAsideValues::instance().clear();
    m_store = std::make_unique<BoxStore>(m_dir.path());
    for (const QLatin1String name :
         {box_names::settings, box_names::nodesCache, box_names::subscriptions, box_names::processRules}) {
      m_store->openBox(name);
    }
    m_container = createAppContainer(*m_store);
  }
  void TearDown() override {
    // The container was created from the store, so it goes first. Resetting an empty pointer does
    // nothing, which lets a test call TearDown by hand before the framework calls it again.
    m_container.reset();
    m_store.reset();
    SetAsideValues::instance().clear();
  }

public:
  // Public because the read functions in the StoredList rows are lambdas that get the fixture as a
  // plain reference and could not reach protected members through it.
  AppContainer &c() { return *m_container; }
  Box *box(const char *name) { return m_store->box(QLatin1String(name)); }

protected:
  QTemporaryDir m_dir;
  std::unique_ptr<BoxStore> m_store;
  std::unique_ptr<AppContainer> m_container;
};

// One stored list: where it lives, what an entry that reads looks like, one
// bad entry of each shape (null where the list has no such field), and how
// the program reads it: the names of the entries in use.
struct StoredList {
  const char *list;
  const char *box;
  const char *key;
  // Builds an entry that reads. The number feeds the id, so entries of one list need different
  // numbers; the tests use 1 and 3 for the good ones and leave 2 to the bad or huge one.
  std::function<OrderedJson(const std::string &name, int number)> entry;
  OrderedJson wrongType;
  OrderedJson missingField;
  // Makes the program load the list, then returns the names in stored order. The loading is what
  // sets a bad entry aside, so it has to run before SetAsideValues is looked at.
  std::function<QStringList(StoredListEntriesTest &)> read;
};

OrderedJson nodeEntry(const std::string &name, int number) {
  return OrderedJson{{"id", number},
                     {"name", name},
                     {"protocol", "trojan"},
                     {"server", "192.0.2." + std::to_string(number)},
                     {"port", 443},
                     {"link", "trojan://pw@192.0.2." + std::to_string(number) + ":443#n" + std::to_string(number)}};
}

} // namespace

class StoredListEntriesTable : public StoredListEntriesTest {
protected:
  // One row for each list that moves its bad entries out. Each bad entry differs from a readable
  // one in a single respect, such as a number where an array belongs or a missing id, so a failure
  // points to that one check.
  static std::vector<StoredList> lists() {
    return {
        {"node groups", "settings", "desktop_node_groups_v1",
         [](const std::string &name, int number) { return OrderedJson{{"id", number}, {"name", name}}; },
         OrderedJson::parse(R"({"id": 2, "name": "bad", "node_ids": 5})"),
         OrderedJson::parse(R"({"name": "bad", "node_ids": [1]})"),
         [](StoredListEntriesTest &t) {
           // Groups load asynchronously; without the wait the list could still be empty here.
           NodeGroupsNotifier &groups = nodeGroupsProvider(t.c());
           waitForTask(groups.loaded());
           QStringList names;
           for (const NodeGroup &group : groups.groups()) {
             names << group.name;
           }
           return names;
         }},
        {"process rules", "process_rules", "rules",
         [](const std::string &name, int number) {
           return OrderedJson{{"id", "r" + std::to_string(number)},
                              {"app_name", name},
                              {"match_type", "process_name"},
                              {"match_value", "program" + std::to_string(number)},
                              {"action", "direct"},
                              {"order", number}};
         },
         OrderedJson::parse(R"({"id": "r2", "app_name": "bad", "match_value": 7, "action": "direct", "order": 2})"),
         OrderedJson::parse(R"({"id": "r2", "app_name": "bad", "action": "direct", "order": 2})"),
         [](StoredListEntriesTest &t) {
           QStringList names;
           for (const ProcessRule &rule : processRulesProvider(t.c()).rules()) {
             names << rule.appName;
           }
           return names;
         }},
        {"subscriptions", "nodes_cache", "subscriptions",
         [](const std::string &name, int number) {
           // The ids are ten times the number, so the good entries get 10 and 30 and the bad ones
           // in this row use 20.
           return OrderedJson{{"id", number * 10},
                              {"name", name},
                              {"url", "http://127.0.0.1/" + std::to_string(number)},
                              {"node_ids", OrderedJson::array()}};
         },
         OrderedJson::parse(R"({"id": 20, "name": "bad", "url": "http://127.0.0.1/2", "node_ids": 5})"),
         OrderedJson::parse(R"({"id": 20, "name": "bad", "node_ids": []})"),
         [](StoredListEntriesTest &t) {
           // The node store's read sets aside what cannot be used.
           waitForTask(nodesProvider(t.c()).refresh());
           QStringList names;
           for (const NodeSubscription &subscription : subscriptionsProvider(t.c()).reload()) {
             names << subscription.name;
           }
           return names;
         }},
        {"nodes", "nodes_cache", "nodes", nodeEntry,
         [] {
           // Starts from a valid node and spoils only the port, so nothing else can be the reason
           // for the rejection. The lambda is called on the spot, and the row stores its result.
           OrderedJson bad = nodeEntry("bad", 2);
           bad["port"] = "x";
           return bad;
         }(),
         [] {
           OrderedJson bad = nodeEntry("bad", 2);
           bad.erase("link");
           return bad;
         }(),
         [](StoredListEntriesTest &t) {
           waitForTask(nodesProvider(t.c()).refresh());
           QStringList names;
           for (const Node &node : nodesProvider(t.c()).nodes()) {
             names << node.name;
           }
           return names;
         }},
    };
  }
};

// Runs 4 lists through 3 bad shapes and one huge name, 16 rounds in all. Each round stores three
// entries, lets the program read them, and then looks at what is in use, what was recorded and
// what remains in the box.
TEST_F(StoredListEntriesTable, OneBadEntryIsSetAsideAndToldAndTheOthersStayInUse) {
  for (const StoredList &list : lists()) {
    const struct {
      const char *shape;
      OrderedJson bad;
    } shapes[] = {
        {"a field of another type", list.wrongType},
        {"a required field missing", list.missingField},
        {"no map", OrderedJson(7)},
    };
    for (const auto &shape : shapes) {
      SCOPED_TRACE(std::string(list.list) + ", " + shape.shape);
      // The framework has already run SetUp once, so the old container and store are closed before
      // new ones open on the same folder.
      TearDown();
      SetUp();
      // The bad entry sits between two good ones, so "second" shows that reading goes on after the
      // failure.
      box(list.box)->put(QString::fromLatin1(list.key),
                         OrderedJson::array({list.entry("first", 1), shape.bad, list.entry("second", 3)}));
      EXPECT_EQ(list.read(*this), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
      std::optional<SetAsideValue> setAside;
      // Other lists may share the box and be read along with this one, so only records for this
      // key count. A second record for the same key fails the test: one bad entry must not be set
      // aside twice.
      for (const SetAsideValue &value : SetAsideValues::instance().all()) {
        if (value.key == QLatin1String(list.key)) {
          EXPECT_FALSE(setAside.has_value()) << "set aside once";
          setAside = value;
        }
      }
      ASSERT_TRUE(setAside.has_value());
      EXPECT_TRUE(setAside->entries);
      // Kept as stored, under the key the user is told.
      const std::optional<OrderedJson> kept = box(list.box)->get(setAside->keptAs);
      ASSERT_TRUE(kept.has_value());
      ASSERT_EQ(kept->size(), 1u);
      // Every field as it was stored (the node store keeps a node it could
      // read but not use as read: with the fields it fills in).
      if (shape.bad.is_object()) {
        // Compares only the fields that were stored, so extra fields in the kept entry do no harm.
        // A lost field comes back as null from value() and fails the comparison instead of
        // throwing.
        for (const auto &[field, value] : shape.bad.items()) {
          EXPECT_EQ((*kept)[0].value(field, OrderedJson()), value) << field;
        }
      } else {
        EXPECT_EQ((*kept)[0], shape.bad);
      }
      // The message has to lead the user to the entry, so it must contain both the key it is kept
      // under and the name of the file that holds it.
      const QString told = setAsideValueText(*setAside);
      EXPECT_TRUE(told.contains(setAside->keptAs)) << told.toStdString();
      EXPECT_TRUE(told.contains(QFileInfo(setAside->path).fileName())) << told.toStdString();
      // The list itself holds the others alone now.
      EXPECT_EQ(box(list.box)->mapCount(QString::fromLatin1(list.key)), 2);
    }
    // A name of megabytes: an entry like any other.
    SCOPED_TRACE(std::string(list.list) + ", a huge name");
    TearDown();
    SetUp();
    box(list.box)->put(QString::fromLatin1(list.key), OrderedJson::array({list.entry("first", 1),
                                                                         list.entry(kHugeName, 2),
                                                                         list.entry("second", 3)}));
    const QStringList read = list.read(*this);
    // Stops the test here if an entry is missing, because read[1] would then be out of range or
    // another entry.
    ASSERT_EQ(read.size(), 3);
    // Only the lengths are compared, so a failure does not print megabytes. The name is plain
    // ASCII, so its 8 * 1024 * 1024 = 8388608 bytes make as many QString characters.
    EXPECT_EQ(read[1].size(), static_cast<qsizetype>(kHugeName.size()));
    // Not filtered by key: in this round nothing may be set aside from any list.
    EXPECT_TRUE(SetAsideValues::instance().all().empty());
  }
}

// The lists whose bad entries stay where they are stored: every write puts
// them back, and the page names them.
TEST_F(StoredListEntriesTest, CustomPoliciesKeepABadEntryInPlaceAndNameIt) {
  const struct {
    const char *shape;
    OrderedJson bad;
  } shapes[] = {
      {"a field of another type", OrderedJson::parse(R"({"id": 1002, "name": "bad", "rules": 5})")},
      {"a required field missing", OrderedJson::parse(R"({"name": "bad", "rules": []})")},
      {"no map", OrderedJson(7)},
  };
  const SettingKey<OrderedJson> key{"desktop_custom_policies_v1"};
  for (const auto &shape : shapes) {
    SCOPED_TRACE(shape.shape);
    TearDown();
    SetUp();
    // Written before the policy provider is first asked for, so the notifier meets the bad entry
    // on its first read.
    appStorageProvider(c()).write(key, OrderedJson::array({OrderedJson::parse(R"({"id": 1001, "name": "first", "rules": []})"),
                                                           shape.bad,
                                                           OrderedJson::parse(R"({"id": 1003, "name": "second", "rules": []})")}));
    PolicyListNotifier &policies = policyListProvider(c());
    QStringList custom;
    for (const Policy &policy : policies.value().value_or(QList<Policy>())) {
      // Built-in policies come in the same list as the stored ones and would spoil the comparison
      // of names.
      if (!policy.isBuiltin) {
        custom << policy.name;
      }
    }
    EXPECT_EQ(custom, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_FALSE(policies.unreadableNotice().isEmpty());
    // A write of the list keeps it.
    Policy added;
    added.name = QStringLiteral("third");
    // Saving a new policy writes the whole list again, the moment at which an entry the notifier
    // could not read would be lost if it were not carried along.
    policies.save(added);
    // Waits until the write has reached the storage; reading earlier could still return the old
    // list, in which the bad entry is present anyway.
    waitForTask(policies.lastWrite().stored());
    const OrderedJson stored = appStorageProvider(c()).read(key);
    bool kept = false;
    for (const OrderedJson &entry : stored) {
      // The compact dumps must match exactly, field order included, since OrderedJson keeps the
      // order of insertion. This looks for the entry anywhere in the list, not at a given
      // position.
      kept = kept || json::dumpCompact(entry) == json::dumpCompact(shape.bad);
    }
    EXPECT_TRUE(kept) << stored.dump();
  }
}

TEST_F(StoredListEntriesTest, DeploymentServersKeepABadEntryInPlaceAndNameIt) {
  const auto server = [](const std::string &name, int number) {
    return OrderedJson{{"id", "s" + std::to_string(number)},
                       {"name", name},
                       {"host", "203.0.113." + std::to_string(number)},
                       {"username", "root"},
                       {"sshPort", 22},
                       {"port", 443},
                       {"sni", "www.example.com"}};
  };
  OrderedJson wrongType = server("bad", 2);
  // The right port as text instead of a number: only the type is wrong, and the entry must still
  // count as unreadable rather than be converted.
  wrongType["port"] = "443";
  OrderedJson missing = server("bad", 2);
  missing.erase("host");
  const struct {
    const char *shape;
    OrderedJson bad;
    // Whether the notice can call the entry by its name. The plain 7 has none and is told by its
    // position, "#2", counted from 1. For the huge name the flag is not used.
    bool named;
  } shapes[] = {
      {"a field of another type", wrongType, true},
      {"a required field missing", missing, true},
      {"no map", OrderedJson(7), false},
      {"a huge name", server(kHugeName, 2), false},
  };
  for (const auto &shape : shapes) {
    SCOPED_TRACE(shape.shape);
    const bool huge = std::string(shape.shape) == "a huge name";
    // Plays the keyring in memory: the first callback hands the service this text, the second
    // replaces it. Both hold a reference, so it is declared before the service and outlives it.
    std::optional<QString> keyring = QString::fromStdString(
        OrderedJson::array({server("first", 1), shape.bad, server("second", 3)}).dump());
    DeploymentService service([&keyring]() -> QCoro::Task<std::optional<QString>> { co_return keyring; },
                              [&keyring](QString text) -> QCoro::Task<void> {
                                keyring = text;
                                co_return;
                              });
    waitForTask(service.load());
    // One bad entry must not fail the load as a whole; it shows up in the notice, while loadError
    // stays empty.
    ASSERT_FALSE(service.loadError().has_value()) << service.loadError()->toStdString();
    QStringList names;
    for (const DeploymentServer &record : service.servers()) {
      names << record.name;
    }
    // The huge name is a valid entry, so all three servers are in use, no notice appears, and the
    // checks for bad entries further down do not apply.
    if (huge) {
      ASSERT_EQ(names.size(), 3);
      EXPECT_EQ(names[1].size(), static_cast<qsizetype>(kHugeName.size()));
      EXPECT_TRUE(service.unreadableNotice().isEmpty());
      continue;
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    const QString notice = service.unreadableNotice();
    EXPECT_FALSE(notice.isEmpty());
    EXPECT_EQ(notice.contains(QStringLiteral("bad")), shape.named) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("#2")) || shape.named) << notice.toStdString();
    // A change of the others writes it back as it was stored.
    waitForTask(service.remove(QStringLiteral("s1")));
    const OrderedJson written = OrderedJson::parse(keyring->toStdString());
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]["name"], "second");
    // Equal dumps mean that no field was added, dropped, reordered or converted; the "443" must
    // still be text.
    EXPECT_EQ(json::dumpCompact(written[1]), json::dumpCompact(shape.bad));
  }
}

// Entries set aside from several lists, told over the window in one notice
// that names each list by what the user calls it, the file and the key that
// keeps its entries; in every language the text is the user's own.
TEST(StoredListEntriesNotice, NamesEachListItsFileAndWhereItsEntriesAreKept) {
  const QString before = AppI18n::activeLanguage();
  // Without this variable only the texts are checked. With it, the test also saves a picture of
  // the notice for 4 languages and 3 window sizes, 12 files in all.
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  // Two rows share the settings box, so the label has to depend on the key as well as the box.
  const struct {
    const char *box;
    const char *key;
    const char *en;
  } lists[] = {
      {"settings", "desktop_node_groups_v1", "Your node groups"},
      {"process_rules", "rules", "Process routing rules"},
      {"nodes_cache", "subscriptions", "Your subscriptions"},
      {"settings", "desktop_traffic_usage_v2", "Traffic usage history"},
  };
  for (const char *language : {"en", "zh", "ar", "ru"}) {
    SCOPED_TRACE(language);
    AppI18n::setActiveLanguage(QString::fromLatin1(language));
    SetAsideValues::instance().clear();
    for (const auto &list : lists) {
      // The reason names the field "interval" on purpose: it gives the text something that must
      // not leak into what the user reads.
      const SetAsideValue value{QString::fromLatin1(list.box),
                                QStringLiteral("/home/user/.local/share/zarv/%1.box.sqlite").arg(QLatin1String(list.box)),
                                QString::fromLatin1(list.key),
                                QStringLiteral("%1.unreadable-20261216-134500-7").arg(QLatin1String(list.key)),
                                QStringLiteral("entry 2: \"interval\" is not a number"), true};
      const QString told = setAsideValueText(value);
      EXPECT_TRUE(told.startsWith(storedItemLabel(value.box, value.key))) << told.toStdString();
      EXPECT_TRUE(told.contains(value.keptAs)) << told.toStdString();
      EXPECT_TRUE(told.contains(QStringLiteral("%1.box.sqlite").arg(QLatin1String(list.box)))) << told.toStdString();
      // Never the reader's own words (nor a field's name): those go to the log.
      EXPECT_FALSE(told.contains(QStringLiteral("interval"))) << told.toStdString();
      // English is checked against the literal label. For the other languages it is enough that
      // the English sentence is absent, which catches a text that fell back to English.
      if (QLatin1String(language) == QLatin1String("en")) {
        EXPECT_TRUE(told.startsWith(QLatin1String(list.en))) << told.toStdString();
      } else {
        EXPECT_FALSE(told.contains(QStringLiteral("some entries cannot be used"))) << told.toStdString();
      }
    }
    if (folder.isEmpty()) {
      continue;
    }
    for (const QSize size : {QSize(784, 584), QSize(1280, 720), QSize(1920, 1080)}) {
      QWidget parent;
      parent.setLayoutDirection(QLatin1String(language) == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
      parent.resize(size);
      parent.show();
      // Drops the records of the previous size before the new parent starts watching, so its
      // notice tells only the four recorded next.
      SetAsideValues::instance().clear();
      watchSetAsideValues(&parent);
      for (const auto &list : lists) {
        SetAsideValues::instance().record(SetAsideValue{
            QString::fromLatin1(list.box),
            QStringLiteral("/home/user/.local/share/zarv/%1.box.sqlite").arg(QLatin1String(list.box)),
            QString::fromLatin1(list.key), QStringLiteral("%1.unreadable-20261216-134500-7").arg(QLatin1String(list.key)),
            QStringLiteral("entry 2"), true});
      }
      // The notice appears only once the event loop runs, so the condition keeps searching and
      // leaves the found box in this pointer. All four records are expected in that one box.
      QMessageBox *notice = nullptr;
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return (notice = parent.findChild<QMessageBox *>(QStringLiteral("setAsideValueNotice"))) != nullptr; },
          test::kEventWaitMs));
      notice->setLayoutDirection(parent.layoutDirection());
      // Gives the event loop time to lay out and paint the box after the change of direction,
      // before it is grabbed.
      QTest::qWait(100);
      notice->grab().save(QDir(folder).filePath(
          QStringLiteral("list-entries-notice-%1-%2x%3.png").arg(QLatin1String(language)).arg(size.width()).arg(size.height())));
      delete notice;
    }
  }
  // The records and the active language are shared by the whole process, so both are put back for
  // the tests that run after this one.
  SetAsideValues::instance().clear();
  AppI18n::setActiveLanguage(before);
}

} // namespace zarv
