// The policy list: built-ins in the interface language, saved copies of
// built-ins, custom policies with their ids, the active policy and refusals.
#include "policy_fixture.h"

#include "base/async/async.h"
#include "base/async/worker_task.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/storage/set_aside_values.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/policy/providers/resolved_policy.h"
#include "features/policy/policy_providers.h"
#include "base/i18n/user_message.h"
#include "base/storage/box_write_failure.h"
#include "features/policy/services/builtin_policies.h"
#include "support/worker_pool_gate.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <mutex>

namespace zarv {
namespace {

using test::PolicyContainerTest;

std::vector<std::string> names(const QList<Policy> &policies) {
  std::vector<std::string> out;
  for (const Policy &p : policies) {
    out.push_back(p.name.toStdString());
  }
  return out;
}

Policy customPolicy(const QString &name) {
  Policy p;
  p.name = name;
  p.rules = {Rule::make(RuleAction::direct, RuleType::domain, QStringLiteral("corp.example"))};
  return p;
}

class PolicyStoreTest : public PolicyContainerTest {
protected:
  PolicyListNotifier &list() { return policyListProvider(*container); }
  QList<Policy> policies() { return list().value().value(); }
  std::string failure(const std::function<void()> &action) {
    try {
      action();
    } catch (const ZarvException &error) {
      return error.toString().toStdString();
    }
    return "no failure";
  }
};

TEST_F(PolicyStoreTest, FreshSettingsGiveTheBuiltinsAndActivateSmartRouting) {
  EXPECT_EQ(names(policies()), (std::vector<std::string>{"Smart Routing", "Global Proxy", "Blocked Sites", "Direct"}));
  EXPECT_EQ(stored("last_policy_id"), "1");
  EXPECT_EQ(activePolicyProvider(*container).value()->name, QStringLiteral("Smart Routing"));
  const QList<Policy> list = policies();
  EXPECT_TRUE(std::all_of(list.cbegin(), list.cend(), [](const Policy &p) { return p.isBuiltin; }));
  EXPECT_EQ(list[0].rules.size(), 4);
  EXPECT_EQ(list[0].rules[2].matchValue, QStringLiteral("private,cn"));
  EXPECT_EQ(list[2].emoji, QString::fromUcs4(U"\U0001F6E1"));
  EXPECT_EQ(list[3].rules[0].action, RuleAction::direct);

  storeRaw("locale", "\"zh\"");
  EXPECT_EQ(names(policies()), (std::vector<std::string>{"智能分流", "全局代理", "被墙代理", "全局直连"}));
  storeRaw("locale", "\"de\"");
  EXPECT_EQ(policies()[1].name, QStringLiteral("Globaler Proxy"));
}

TEST_F(PolicyStoreTest, AStaleActiveIdIsRepairedAndResolvesToTheFirstPolicy) {
  storeRaw("last_policy_id", "1005");
  restart();
  EXPECT_EQ(activePolicyProvider(*container).value()->id, 1);
  EXPECT_EQ(stored("last_policy_id"), "1");
  activePolicyIdProvider(*container).setValue(3);
  EXPECT_EQ(activePolicyProvider(*container).value()->name, QStringLiteral("Blocked Sites"));
}

TEST_F(PolicyStoreTest, SavedBuiltinKeepsItsTextAcrossLanguagesUntilRestored) {
  Policy edited = policies()[1];
  edited.name = QStringLiteral("My global");
  EXPECT_EQ(list().save(edited).name, QStringLiteral("My global"));
  const OrderedJson overrides = *storedValue(QStringLiteral("desktop_builtin_policy_overrides_v1"));
  ASSERT_EQ(overrides.size(), 1u);
  EXPECT_EQ(overrides[0]["id"], 2);
  EXPECT_EQ(overrides[0]["is_builtin"], true);

  storeRaw("locale", "\"zh\"");
  EXPECT_EQ(names(policies()), (std::vector<std::string>{"智能分流", "My global", "被墙代理", "全局直连"}));
  restart();
  EXPECT_EQ(policies()[1].name, QStringLiteral("My global"));
  list().restoreBuiltins();
  EXPECT_EQ(policies()[1].name, QStringLiteral("全局代理"));
  EXPECT_EQ(stored("desktop_builtin_policy_overrides_v1"), "[]");

  Policy unknown = policies()[0];
  unknown.id = 7;
  EXPECT_EQ(failure([&] { list().save(unknown); }), "FormatException: Unknown built-in policy");
}

TEST_F(PolicyStoreTest, CustomIdsStartAt1001AndAreReusedAfterTheHighestIsDeleted) {
  EXPECT_EQ(list().save(customPolicy(QStringLiteral("A"))).id, 1001);
  EXPECT_EQ(list().save(customPolicy(QStringLiteral("B"))).id, 1002);
  list().remove(1002);
  EXPECT_EQ(list().save(customPolicy(QStringLiteral("C"))).id, 1002);
  EXPECT_EQ(names(policies()).back(), "C");

  Policy renamed = policies()[4];
  renamed.name = QStringLiteral("A2");
  list().save(renamed);
  restart();
  EXPECT_EQ(names(policies()), (std::vector<std::string>{"Smart Routing", "Global Proxy", "Blocked Sites", "Direct",
                                                         "A2", "C"}));
  const OrderedJson custom = *storedValue(QStringLiteral("desktop_custom_policies_v1"));
  EXPECT_EQ(custom[0]["is_builtin"], false);
  EXPECT_EQ(custom[0]["rules"][0]["sort_order"], 0);
}

TEST_F(PolicyStoreTest, DeletingABuiltinOrTheActivePolicyIsRefused) {
  list().save(customPolicy(QStringLiteral("Mine")));
  list().save(customPolicy(QStringLiteral("Other")));
  EXPECT_EQ(failure([&] { list().remove(2); }), "FormatException: Built-in policies cannot be deleted");
  activePolicyIdProvider(*container).setValue(1001);
  EXPECT_EQ(failure([&] { list().remove(1001); }),
            "Bad state: Activate another policy before deleting the active policy");
  EXPECT_EQ(policies().size(), 6);

  list().remove(1002);
  EXPECT_EQ(names(policies()).back(), "Mine");
  restart();
  EXPECT_EQ(policies().size(), 5);
}

TEST_F(PolicyStoreTest, UnreadableStoredEntriesAreSkipped) {
  storeRaw("desktop_custom_policies_v1",
           R"([{"id": 1001, "name": "Shown"}, {"id": 1002, "name": "Hidden", "is_builtin": true}, 5,
               {"id": 1003, "name": 42}])");
  storeRaw("desktop_builtin_policy_overrides_v1",
           R"([{"id": 1, "name": "Not built-in", "is_builtin": false}, {"id": 2, "name": "First", "is_builtin": true},
               {"id": 2, "name": "Later", "is_builtin": true}])");
  restart();
  EXPECT_EQ(names(policies()),
            (std::vector<std::string>{"Smart Routing", "Later", "Blocked Sites", "Direct", "Shown"}));
  storeRaw("desktop_custom_policies_v1", R"({"not": "a list"})");
  storeRaw("desktop_builtin_policy_overrides_v1", "\"text\"");
  restart();
  EXPECT_EQ(policies().size(), 4);
}

TEST_F(PolicyStoreTest, ValuesThatWouldBreakARuleLineAreRefusedOnSave) {
  Policy broken = customPolicy(QStringLiteral("Broken"));
  broken.rules[0].matchValue = QStringLiteral("a.example\nMATCH");
  EXPECT_EQ(failure([&] { list().save(broken); }), "FormatException: A rule value cannot contain a line break");
  broken.rules[0].matchValue = QStringLiteral("a.example");
  broken.rules[0].port = QStringLiteral("80,DIRECT");
  EXPECT_EQ(failure([&] { list().save(broken); }),
            "FormatException: Ports must be numbers or ranges such as 1000-2000");
  EXPECT_EQ(stored("desktop_custom_policies_v1"), "absent");
  broken.rules[0].port = QStringLiteral("80, 1000-2000");
  EXPECT_EQ(list().save(broken).id, 1001);
}

} // namespace
} // namespace zarv

namespace zarv {
namespace {

class PolicyDamageTest : public PolicyStoreTest {};

} // namespace

// A custom policy with one field of another type is never dropped without a
// word: it is logged, named as unreadable, kept as stored through later
// saves of the list, and stays the chosen one in the store.
TEST_F(PolicyDamageTest, APolicyThatCannotBeReadIsKeptNamedAndLoggedThroughLaterSaves) {
  const char *damaged = R"({"id":1002,"name":"Work","rules":[{"type":"DOMAIN","match_value":7,"outbound":"DIRECT"}]})";
  storeRaw("desktop_custom_policies_v1",
           (std::string(R"([{"id":1001,"name":"Spare","rules":[]},)") + damaged + "]").c_str());
  storeRaw("last_policy_id", "1002");
  const qsizetype logged = ConnectionLog::instance().entries().size();
  restart();
  EXPECT_EQ(names(policies()).back(), "Spare");
  EXPECT_EQ(policies().size(), 5);
  ASSERT_EQ(list().unreadablePolicies().size(), 1u);
  EXPECT_EQ(list().unreadablePolicies().front().name, QStringLiteral("Work"));
  EXPECT_TRUE(list().unreadableNotice().startsWith(QStringLiteral("A saved policy cannot be read: “\u2066Work\u2069”.")))
      << list().unreadableNotice().toStdString();
  const QStringList lines = ConnectionLog::instance().entries().mid(logged);
  EXPECT_EQ(lines.filter(QStringLiteral("A saved policy (id 1002) cannot be read")).size(), 1) << lines.join('\n').toStdString();
  EXPECT_EQ(settings().get(QStringLiteral("last_policy_id")), OrderedJson(1002)) << "the choice is kept";

  // Deleting another policy writes the list: the damaged one stays, as stored.
  list().remove(1001);
  const OrderedJson stored = storedValue(QStringLiteral("desktop_custom_policies_v1")).value();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], json::parse(std::string(damaged)));
  list().save(customPolicy(QStringLiteral("New")));
  EXPECT_EQ(storedValue(QStringLiteral("desktop_custom_policies_v1")).value().size(), 2u);
  restart();
  EXPECT_EQ(policies().size(), 5);
  EXPECT_EQ(list().unreadablePolicies().size(), 1u);
}

// A list stored as something else entirely (a number) hides nothing and is
// not overwritten: it is set aside under a name the user is told, and the
// built-ins show.
TEST_F(PolicyDamageTest, AListThatIsNoListIsSetAsideAndTheBuiltinsShow) {
  SetAsideValues::instance().clear();
  storeRaw("desktop_custom_policies_v1", "42");
  restart();
  EXPECT_EQ(policies().size(), 4);
  const std::vector<SetAsideValue> setAside = SetAsideValues::instance().all();
  ASSERT_EQ(setAside.size(), 1u);
  EXPECT_EQ(setAside.front().key, QStringLiteral("desktop_custom_policies_v1"));
  EXPECT_EQ(settings().get(setAside.front().keptAs), OrderedJson(42));
  EXPECT_TRUE(setAsideValueText(setAside.front()).startsWith(QStringLiteral("Your custom policies could not be read")))
      << setAsideValueText(setAside.front()).toStdString();
  list().save(customPolicy(QStringLiteral("New")));
  EXPECT_EQ(storedValue(setAside.front().keptAs), OrderedJson(42));
  SetAsideValues::instance().clear();
}

} // namespace zarv

namespace zarv {
namespace {

class PolicyPrereadTest : public PolicyStoreTest {};

} // namespace

// The start reads and parses the stored lists on a worker (a 50 MB name took
// seconds on the window's thread) and the first load takes that read. It
// must read as the window thread's own read would: damaged entries named and
// kept, a value that is no list (or no JSON) set aside, and a read that a
// write has overtaken never used.
TEST_F(PolicyPrereadTest, TheFirstLoadTakesTheWorkersReadUnlessTheStoreChangedSince) {
  const char *spare = R"([{"id":1001,"name":"Spare","rules":[]}])";
  const char *damaged =
      R"([{"id":1001,"name":"Spare","rules":[]},{"id":1002,"name":"Work","rules":[{"type":"DOMAIN","match_value":7,"outbound":"DIRECT"}]}])";
  struct Case {
    const char *name;
    const char *stored; // JSON text, or raw text when `raw`
    bool raw;
    const char *writtenAfterRead; // nullptr: nothing
    std::size_t policies;
    const char *last;
    std::size_t unreadable;
    std::size_t setAside;
  };
  const Case cases[] = {
      {"unchanged", spare, false, nullptr, 5, "Spare", 0, 0},
      {"written after the read", spare, false, R"([{"id":1001,"name":"Later","rules":[]}])", 5, "Later", 0, 0},
      {"removed after the read", spare, false, "null", 4, "Direct", 0, 0},
      {"an entry that cannot be read", damaged, false, nullptr, 5, "Spare", 1, 0},
      {"no list", "42", false, nullptr, 4, "Direct", 0, 1},
      {"no JSON", "[{oops", true, nullptr, 4, "Direct", 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetAsideValues::instance().clear();
    settings().remove(QStringLiteral("desktop_custom_policies_v1"));
    if (c.raw) {
      ASSERT_TRUE(writeBoxTexts(settings().location(), settings().writeCount(),
                                {BoxText{QStringLiteral("desktop_custom_policies_v1"), QByteArray(c.stored), 0}}));
    } else {
      storeRaw("desktop_custom_policies_v1", c.stored);
    }
    storeRaw("last_policy_id", "1001");
    restart();
    PolicyStoresRead read =
        waitForTask(onWorker([box = settings().location()] { return PolicyListNotifier::readStores(box); }));
    EXPECT_TRUE(SetAsideValues::instance().all().empty()) << "what is set aside, the window's own read sets aside";
    if (c.writtenAfterRead != nullptr) {
      storeRaw("desktop_custom_policies_v1", c.writtenAfterRead);
    }
    const qsizetype logged = ConnectionLog::instance().entries().size();
    list().keepPreread(std::move(read));
    ASSERT_EQ(policies().size(), c.policies);
    EXPECT_EQ(names(policies()).back(), c.last);
    EXPECT_EQ(list().unreadablePolicies().size(), c.unreadable);
    EXPECT_EQ(ConnectionLog::instance().entries().mid(logged).filter(QStringLiteral("cannot be read")).size(),
              static_cast<qsizetype>(c.unreadable));
    EXPECT_EQ(SetAsideValues::instance().all().size(), c.setAside);
    // The choice stays while its policy may come back (kept aside or unreadable).
    EXPECT_EQ(stored("last_policy_id"), c.policies == 4 && c.setAside == 0 ? "1" : "1001");
    // The next write keeps what could not be read, as it is stored.
    list().save(customPolicy(QStringLiteral("New")));
    EXPECT_EQ(storedValue(QStringLiteral("desktop_custom_policies_v1")).value().size(),
              c.policies - 4 + c.unreadable + 1);
  }
  SetAsideValues::instance().clear();
}

} // namespace zarv

namespace zarv {
namespace {

// Saves, deletes and restores change the list at once and write the stored
// list on the program's workers, one write after another: a stored list
// with a 50 MB name took seconds of the window's thread to read, parse and
// write back on every change.
class PolicyWritesTest : public PolicyStoreTest {
protected:
  ~PolicyWritesTest() override { PolicyListNotifier::setBeforeWriteHook({}); }

  // The policies named in the stored custom list, unreadable entries
  // included ("?" for a name that is no text, "long" for the long name).
  // Read while the workers may be held: it does not wait for them.
  std::vector<std::string> storedNames() {
    std::vector<std::string> out;
    const std::optional<OrderedJson> list = settings().get(QStringLiteral("desktop_custom_policies_v1"));
    for (const OrderedJson &entry : list.value_or(OrderedJson::array())) {
      const std::string name =
          entry.contains("name") && entry["name"].is_string() ? entry["name"].get<std::string>() : "?";
      out.push_back(name == std::string(kLongName, 'L') ? "long" : name);
    }
    return out;
  }
  void awaitLastWrite() { waitForTask(list().lastWrite().stored()); }

  // A stored list as users' machines may hold it: a long name, and an
  // entry this version cannot read.
  void storeLargeList() {
    const std::string longName(kLongName, 'L');
    OrderedJson stored = OrderedJson::array();
    stored.push_back({{"id", 1001}, {"name", longName}, {"rules", OrderedJson::array()}});
    stored.push_back(json::parse(std::string(kDamaged)));
    settings().put(QStringLiteral("desktop_custom_policies_v1"), stored);
    restart();
    ASSERT_EQ(policies().size(), 5);
  }

  static constexpr std::size_t kLongName = 2 * 1000 * 1000;
  static constexpr const char *kDamaged =
      R"({"id":1002,"name":"Work","rules":[{"type":"DOMAIN","match_value":7,"outbound":"DIRECT"}]})";
};

TEST_F(PolicyWritesTest, ASaveAndADeleteShowAtOnceAndWriteOnAWorker) {
  storeLargeList();
  std::mutex mutex;
  std::vector<QThread *> writers;
  PolicyListNotifier::setBeforeWriteHook([&] {
    const std::lock_guard lock(mutex);
    writers.push_back(QThread::currentThread());
  });
  {
    // Every worker held: whatever the store gets, a worker writes.
    test::WorkerPoolGate gate;
    EXPECT_EQ(list().save(customPolicy(QStringLiteral("New"))).id, 1002);
    EXPECT_EQ(names(policies()).back(), "New");
    EXPECT_FALSE(list().lastWrite().isDone());
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"long", "Work"}));
    gate.release();
  }
  awaitLastWrite();
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"long", "New", "Work"}));

  {
    test::WorkerPoolGate gate;
    list().remove(1001);
    EXPECT_EQ(names(policies()).back(), "New");
    EXPECT_EQ(policies().size(), 5);
    EXPECT_EQ(storedNames().size(), 3u);
    gate.release();
  }
  awaitLastWrite();
  // The entry that cannot be read stays as it is stored.
  const OrderedJson stored = storedValue(QStringLiteral("desktop_custom_policies_v1")).value();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["name"], "New");
  EXPECT_EQ(stored[1], json::parse(std::string(kDamaged)));
  // (A write is tried again over a store written since: one or more tries each.)
  ASSERT_GE(writers.size(), 2u);
  for (QThread *writer : writers) {
    EXPECT_NE(writer, QThread::currentThread());
  }
}

// A language change builds the built-ins anew; the stored lists are held
// (only this list writes them), so nothing is read on the window's thread.
TEST_F(PolicyWritesTest, ALanguageChangeTakesTheHeldListsAndReadsNothing) {
  list().save(customPolicy(QStringLiteral("Mine")));
  awaitLastWrite();
  ASSERT_EQ(policies().size(), 5);
  // What a read would find now; the list does not look.
  storeRaw("desktop_custom_policies_v1", R"([{"id":1001,"name":"Read again","rules":[]}])");
  storeRaw("locale", "\"de\"");
  std::vector<std::string> expected = names(builtinPoliciesForLanguage(QStringLiteral("de")));
  expected.push_back("Mine");
  EXPECT_EQ(names(policies()), expected);
  EXPECT_EQ(policies()[1].name, QStringLiteral("Globaler Proxy"));
}

// Quick changes are written in the order they were made, each over the one
// before: none is lost, and the last one stays.
TEST_F(PolicyWritesTest, QuickChangesAllLandInTheirOrder) {
  {
    test::WorkerPoolGate gate;
    const Policy a = list().save(customPolicy(QStringLiteral("A")));
    Policy b = list().save(customPolicy(QStringLiteral("B")));
    EXPECT_EQ(b.id, 1002);
    b.name = QStringLiteral("B renamed");
    list().save(b);
    list().save(customPolicy(QStringLiteral("C")));
    list().remove(*a.id);
    Policy edited = policies()[1];
    edited.name = QStringLiteral("My global");
    list().save(edited);
    gate.release();
  }
  awaitLastWrite();
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"B renamed", "C"}));
  EXPECT_EQ(storedValue(QStringLiteral("desktop_builtin_policy_overrides_v1")).value().at(0)["name"], "My global");
  restart();
  EXPECT_EQ(names(policies()), (std::vector<std::string>{"Smart Routing", "My global", "Blocked Sites", "Direct",
                                                         "B renamed", "C"}));
}

// Another writer that wrote the list between this list's read and its write
// is not overwritten: the change goes over what it stored (a value that is
// no list is set aside first), and the list shows the result.
TEST_F(PolicyWritesTest, AWriteGoesOverWhatAnotherWriterStoredMeanwhile) {
  struct Case {
    const char *name;
    const char *other; // what the other writer stores
    std::vector<std::string> stored;
    std::vector<std::string> shown;
    std::size_t setAside;
  };
  const Case cases[] = {
      {"another list", R"([{"id":1001,"name":"Spare","rules":[]},{"id":1500,"name":"Other","rules":[]}])",
       {"Spare", "Other", "New", "Work"}, {"Spare", "Other", "New"}, 0},
      {"no list", "42", {"New"}, {"New"}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetAsideValues::instance().clear();
    storeRaw("desktop_custom_policies_v1",
             (std::string(R"([{"id":1001,"name":"Spare","rules":[]},)") + kDamaged + "]").c_str());
    restart();
    ASSERT_EQ(policies().size(), 5);
    const BoxLocation box = settings().location();
    bool wrote = false;
    PolicyListNotifier::setBeforeWriteHook([&] {
      if (std::exchange(wrote, true)) {
        return;
      }
      std::string other = c.other;
      if (other != "42") {
        // The other writer keeps what it cannot read, too.
        other.insert(other.size() - 1, std::string(",") + kDamaged);
      }
      const quint64 seen = BoxSnapshot(box, {}).generation();
      ASSERT_TRUE(writeBoxTexts(box, seen, {BoxText{QStringLiteral("desktop_custom_policies_v1"),
                                                    QByteArray::fromStdString(other), 0}}));
    });
    const Policy added = list().save(customPolicy(QStringLiteral("New")));
    awaitLastWrite();
    PolicyListNotifier::setBeforeWriteHook({});
    EXPECT_TRUE(wrote);
    EXPECT_EQ(storedNames(), c.stored);
    std::vector<std::string> shown = names(policies());
    shown.erase(shown.begin(), shown.begin() + 4);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(added.id, 1002);
    EXPECT_EQ(SetAsideValues::instance().all().size(), c.setAside);
    if (c.setAside == 1) {
      EXPECT_EQ(settings().get(SetAsideValues::instance().all().front().keptAs), OrderedJson(42));
    }
  }
  SetAsideValues::instance().clear();
}

// A write the store refuses reaches the caller as the store's failure, and
// the list shows what is stored again; nothing later is lost.
TEST_F(PolicyWritesTest, ARefusedWriteFailsItsCallerAndTheListShowsTheStoreAgain) {
  list().save(customPolicy(QStringLiteral("Kept")));
  awaitLastWrite();
  ASSERT_EQ(policies().size(), 5);
  {
    // Another program holds the file's write lock past the writer's wait.
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("policy-writes-lock"));
    other.setDatabaseName(settings().path());
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(QSqlQuery(other).exec(QStringLiteral("BEGIN IMMEDIATE")));
    list().save(customPolicy(QStringLiteral("Refused")));
    EXPECT_EQ(names(policies()).back(), "Refused");
    std::string failure = "no failure";
    try {
      awaitLastWrite();
    } catch (const BoxWriteException &error) {
      failure = userMessage(error, QStringLiteral("en")).toStdString();
    }
    EXPECT_EQ(failure.rfind("Not saved (policies): another program is using the file", 0), 0u) << failure;
    EXPECT_EQ(names(policies()).back(), "Kept");
    EXPECT_EQ(policies().size(), 5);
    QSqlQuery(other).exec(QStringLiteral("ROLLBACK"));
    other.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("policy-writes-lock"));
  EXPECT_EQ(list().save(customPolicy(QStringLiteral("Again"))).id, 1002);
  awaitLastWrite();
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"Kept", "Again"}));
}

// The list may go (the program ends, the container is replaced) while its
// write is queued: the write still lands, its caller learns so, and nothing
// of the gone list is touched.
TEST_F(PolicyWritesTest, AWriteQueuedWhenTheListGoesStillLandsAndTouchesNothing) {
  PolicyWrite write;
  {
    test::WorkerPoolGate gate;
    list().save(customPolicy(QStringLiteral("Late")));
    write = list().lastWrite();
    container.reset();
    gate.release();
  }
  int announced = 0;
  QObject::connect(&settings(), &Box::keyChanged, [&announced](const QString &) { ++announced; });
  waitForTask(write.stored());
  EXPECT_TRUE(write.isDone());
  EXPECT_EQ(storedNames(), std::vector<std::string>{"Late"});
  EXPECT_EQ(announced, 0) << "the gone list's own work ran";
  container = test::policyContainer(store);
  EXPECT_EQ(names(policies()).back(), "Late");
}

} // namespace
} // namespace zarv
