#include "../nodes/nodes_service_fixture.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/set_aside_values.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/services/subscription_refresh_scheduler.h"
#include "support/fake_clock.h"
#include "support/maker_api_standin.h"
#include "support/unknown_fields.h"
#include "support/worker_pool_gate.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QThread>

#include <atomic>

#include <nlohmann/json.hpp>

using namespace zarv;
using namespace zarv::test;
using namespace std::chrono_literals;

namespace {

const QString kGroupsKey = QStringLiteral("desktop_node_groups_v1");

class NodeGroupsNotifierTest : public NodesServiceTest {
protected:
  void SetUp() override {
    NodesServiceTest::SetUp();
    NodesService::Options options;
    options.mixedPort = 0;
    options.coreConnected = [] { return false; };
    options.retryPause = 20ms;
    options.connectTimeout = 2000ms;
    options.receiveTimeout = 2000ms;
    makeService(options);
    m_settings = std::make_unique<AppStorage>(m_store->openBox(QStringLiteral("settings")));
    m_nodes = std::make_unique<NodesNotifier>(*m_service, *m_cache, nullptr, nullptr);
    m_subscriptions = std::make_unique<SubscriptionsNotifier>(*m_service, *m_cache, *m_nodes);
    m_current = std::make_unique<CurrentNodeGroupId>(std::nullopt);
  }
  void TearDown() override {
    m_groups.reset();
    m_subscriptions.reset();
    m_nodes.reset();
    NodesServiceTest::TearDown();
  }

  // The groups, read (on a worker) as they are first asked for.
  NodeGroupsNotifier &groups() {
    if (!m_groups) {
      m_groups = std::make_unique<NodeGroupsNotifier>(*m_settings, *m_cache, *m_subscriptions, m_current.get());
      settle();
    }
    return *m_groups;
  }
  // Until the reads asked for so far are published.
  void settle() { waitForTask(m_groups->loaded()); }
  void reloadGroups() {
    groups().refresh();
    settle();
  }
  void storeGroups(const OrderedJson &value) {
    m_settings->write(SettingKey<OrderedJson>{"desktop_node_groups_v1"}, value);
  }
  OrderedJson storedGroups() const { return m_settings->read(SettingKey<OrderedJson>{"desktop_node_groups_v1"}); }
  QString url(const QString &path) const { return m_server.origin().toString() + path; }
  void serve(const QString &path, const QList<int> &servers) {
    QStringList lines;
    for (int n : servers) {
      lines.append(trojanLink(n));
    }
    m_server.reply("GET", path, MakerApiStandin::raw(200, "text/plain", lines.join(QLatin1Char('\n')).toUtf8()));
  }
  // The node ids whose links have the given server numbers.
  QList<qint64> idsOfServers(const QList<int> &servers) const {
    QList<qint64> result;
    for (int n : servers) {
      for (const Node &node : storedNodes()) {
        if (node.link == trojanLink(n)) {
          result.append(node.id);
        }
      }
    }
    return result;
  }
  static NodeGroup named(const QString &name, QList<qint64> members = {}) {
    NodeGroup group;
    group.name = name;
    group.nodeIds = std::move(members);
    group.healthCheckUrl = QStringLiteral("https://probe.test/204");
    return group;
  }

  MakerApiStandin m_server;
  std::unique_ptr<AppStorage> m_settings;
  std::unique_ptr<NodesNotifier> m_nodes;
  std::unique_ptr<SubscriptionsNotifier> m_subscriptions;
  std::unique_ptr<CurrentNodeGroupId> m_current;
  std::unique_ptr<NodeGroupsNotifier> m_groups;
};

QList<qint64> groupIds(const QList<NodeGroup> &groups) {
  QList<qint64> ids;
  for (const NodeGroup &group : groups) {
    ids.append(group.id.value_or(-1));
  }
  return ids;
}

} // namespace

TEST_F(NodeGroupsNotifierTest, CreateUpdateDeleteAndTheIdsTheyGet) {
  EXPECT_EQ(groups().phase(), NodeGroupsNotifier::Phase::data);
  EXPECT_TRUE(groups().groups().isEmpty());

  NodeGroup draft = named(QStringLiteral("First"), {1, 2});
  draft.id = 40; // ignored
  EXPECT_EQ(groups().create(draft).id, std::optional<qint64>(1));
  storeGroups(OrderedJson::parse(R"([{"id": 1, "name": "a"}, 7, "text", {"id": 5, "name": "b"}])"));
  reloadGroups();
  EXPECT_EQ(groupIds(groups().groups()), (QList<qint64>{1, 5})); // elements that are no maps are set aside
  EXPECT_EQ(groups().create(named(QStringLiteral("Next"))).id, std::optional<qint64>(6));
  EXPECT_EQ(storedGroups().size(), 3u);
  EXPECT_EQ(storedGroups()[2]["id"], 6);

  NodeGroup edited = *groups().group(5);
  edited.name = QStringLiteral("renamed");
  EXPECT_EQ(groups().updateGroup(edited).name, QStringLiteral("renamed"));
  EXPECT_EQ(storedGroups()[1]["name"], "renamed");
  // Control characters in a typed name are taken out, on creation and on edits.
  edited.name = QStringLiteral("re") + QChar(0) + QStringLiteral("named\n\x07 again");
  EXPECT_EQ(groups().updateGroup(edited).name, QStringLiteral("renamed  again"));
  EXPECT_EQ(storedGroups()[1]["name"], "renamed  again");
  const NodeGroup odd = groups().create(named(QStringLiteral("Odd\r\nGroup") + QChar(0x7F)));
  EXPECT_EQ(odd.name, QStringLiteral("Odd  Group"));
  groups().deleteGroup(*odd.id);
  NodeGroup stranger = named(QStringLiteral("stranger"));
  stranger.id = 77;
  EXPECT_EQ(groups().updateGroup(stranger).id, std::optional<qint64>(77)); // returned, not added
  EXPECT_EQ(groupIds(groups().groups()), (QList<qint64>{1, 5, 6}));
  try {
    groups().updateGroup(named(QStringLiteral("no id")));
    ADD_FAILURE() << "nothing thrown";
  } catch (const FormatException &error) {
    EXPECT_EQ(error.message(), QStringLiteral("Node group ID is missing"));
  }

  // Deleting the selected group clears the selection and the stored id;
  // deleting another leaves them.
  m_current->setValue(5);
  m_settings->setLastNodeGroupId(5);
  groups().deleteGroup(1);
  EXPECT_EQ(m_current->value(), std::optional<qint64>(5));
  groups().deleteGroup(5);
  EXPECT_FALSE(m_current->value().has_value());
  EXPECT_FALSE(m_settings->lastNodeGroupId().has_value());
  EXPECT_EQ(groupIds(groups().groups()), (QList<qint64>{6}));
  EXPECT_EQ(storedGroups().size(), 1u);

  // The selected group follows the id and the list.
  CurrentNodeGroup current(*m_current, groups());
  EXPECT_FALSE(current.value().has_value());
  m_current->setValue(6);
  ASSERT_TRUE(current.value().has_value());
  EXPECT_EQ(current.value()->name, QStringLiteral("Next"));
  groups().deleteGroup(6);
  EXPECT_FALSE(current.value().has_value());

  storeGroups(OrderedJson("not a list"));
  reloadGroups();
  EXPECT_EQ(groups().phase(), NodeGroupsNotifier::Phase::data);
  EXPECT_TRUE(groups().groups().isEmpty());
}

// The list is read on a worker: until it is published, no write may start
// from the empty list held meanwhile (it would replace every stored group).
TEST_F(NodeGroupsNotifierTest, GroupsNotYetReadAreNeverOverwritten) {
  const OrderedJson stored = OrderedJson::parse(R"([{"id": 1, "name": "kept"}, {"id": 2, "name": "other"}])");
  storeGroups(stored);
  NodeGroup existing = named(QStringLiteral("kept"));
  existing.id = 1;
  {
    test::WorkerPoolGate gate;
    m_groups = std::make_unique<NodeGroupsNotifier>(*m_settings, *m_cache, *m_subscriptions, m_current.get());
    EXPECT_EQ(m_groups->phase(), NodeGroupsNotifier::Phase::loading);
    const std::vector<std::pair<const char *, std::function<void()>>> writes = {
        {"create", [&] { m_groups->create(named(QStringLiteral("new"))); }},
        {"update", [&] { m_groups->updateGroup(existing); }},
        {"delete", [&] { m_groups->deleteGroup(1); }},
    };
    for (const auto &[what, write] : writes) {
      try {
        write();
        ADD_FAILURE() << what << ": nothing thrown";
      } catch (const StateError &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("still being read"))) << what;
      }
      EXPECT_EQ(storedGroups(), stored) << what;
    }
  }
  settle();
  EXPECT_EQ(groupIds(groups().groups()), (QList<qint64>{1, 2}));
  EXPECT_EQ(groups().create(named(QStringLiteral("new"))).id, std::optional<qint64>(3));
  EXPECT_EQ(storedGroups().size(), 3u);
}

// One stored group that cannot be used takes no other with it: the read (on
// a worker) sets it aside, as stored, under a key of its own in the same
// write that leaves it out of the list, and names it; the others stay in use
// and every write of the list keeps them.
TEST_F(NodeGroupsNotifierTest, AGroupThatCannotBeUsedIsSetAsideAndTheOthersStayUsable) {
  const struct {
    const char *name;
    const char *bad;
  } cases[] = {
      {"member ids no list", R"({"id": 2, "name": "bad", "node_ids": 5})"},
      {"interval a text", R"({"id": 2, "name": "bad", "interval": "300"})"},
      {"no id", R"({"name": "bad", "node_ids": [1]})"},
      {"no map", R"("bad")"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetAsideValues::instance().clear();
    m_groups.reset();
    const OrderedJson bad = OrderedJson::parse(c.bad);
    storeGroups(OrderedJson::array({OrderedJson::parse(R"({"id": 1, "name": "first", "node_ids": [1]})"), bad,
                                    OrderedJson::parse(R"({"id": 3, "name": "third"})")}));
    EXPECT_EQ(groups().phase(), NodeGroupsNotifier::Phase::data);
    EXPECT_EQ(groupIds(groups().groups()), (QList<qint64>{1, 3}));
    const std::vector<SetAsideValue> setAside = SetAsideValues::instance().all();
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_TRUE(setAside.front().entries);
    EXPECT_EQ(setAside.front().key, kGroupsKey);
    EXPECT_EQ(m_settings->box()->get(setAside.front().keptAs), OrderedJson::array({bad}));
    EXPECT_EQ(storedGroups().size(), 2u);
    const QString told = setAsideValueText(setAside.front());
    EXPECT_TRUE(told.startsWith(QStringLiteral("Your node groups: some entries cannot be used"))) << told.toStdString();
    EXPECT_TRUE(told.contains(setAside.front().keptAs)) << told.toStdString();

    // Usable: a new group, an edit and a removal go through, and the group
    // set aside stays where it was kept.
    EXPECT_EQ(groups().create(named(QStringLiteral("new"))).id, std::optional<qint64>(4));
    NodeGroup renamed = *groups().group(1);
    renamed.name = QStringLiteral("renamed");
    groups().updateGroup(renamed);
    groups().deleteGroup(3);
    EXPECT_EQ(groupIds(groups().groups()), (QList<qint64>{1, 4}));
    EXPECT_EQ(storedGroups()[0]["name"], "renamed");
    EXPECT_EQ(m_settings->box()->get(setAside.front().keptAs), OrderedJson::array({bad}));

    // Read again: nothing more to set aside.
    reloadGroups();
    EXPECT_EQ(SetAsideValues::instance().all().size(), 1u);
  }
  SetAsideValues::instance().clear();
}

// A name of megabytes is a name: the group is read and parsed on a worker,
// not on the window's thread, and stays usable (what is shown of it is
// bounded where it is laid out).
TEST_F(NodeGroupsNotifierTest, AGroupWithAHugeNameIsReadOnAWorkerAndStaysUsable) {
  SetAsideValues::instance().clear();
  const std::string huge(8 * 1024 * 1024, 'n');
  OrderedJson stored = OrderedJson::array({OrderedJson{{"id", 1}, {"name", huge}}, OrderedJson{{"id", 2}, {"name", "b"}}});
  storeGroups(stored);
  std::atomic<bool> parsedOnWindowThread = false;
  setBoxSnapshotReadHook([&parsedOnWindowThread] {
    parsedOnWindowThread = parsedOnWindowThread || QThread::currentThread() == qApp->thread();
  });
  EXPECT_EQ(groupIds(groups().groups()), (QList<qint64>{1, 2}));
  setBoxSnapshotReadHook({});
  EXPECT_FALSE(parsedOnWindowThread);
  EXPECT_EQ(groups().group(1)->name.size(), static_cast<qsizetype>(huge.size()));
  EXPECT_TRUE(SetAsideValues::instance().all().empty());
}

// A stored value that is JSON but no list (a map where the list belongs)
// holds no group the page can show, and the first group created would
// write its own list over it: it is set aside whole, named as the user's
// node groups, and the groups start empty.
TEST_F(NodeGroupsNotifierTest, GroupsStoredAsAnotherKindAreSetAsideNotOverwritten) {
  SetAsideValues::instance().clear();
  const QByteArray map = QByteArrayLiteral(R"({"5001": {"id": 5001, "name": "Group"}})");
  Box *settings = m_settings->box();
  ASSERT_TRUE(writeBoxTexts(settings->location(), settings->writeCount(), {BoxText{kGroupsKey, map, 0}}));

  EXPECT_EQ(groups().phase(), NodeGroupsNotifier::Phase::data);
  EXPECT_TRUE(groups().groups().isEmpty());
  const std::vector<SetAsideValue> setAside = SetAsideValues::instance().all();
  ASSERT_EQ(setAside.size(), 1u);
  EXPECT_EQ(setAside.front().key, kGroupsKey);
  EXPECT_TRUE(setAsideValueText(setAside.front()).startsWith(QStringLiteral("Your node groups could not be read")))
      << setAsideValueText(setAside.front()).toStdString();

  EXPECT_EQ(groups().create(named(QStringLiteral("new"))).id, std::optional<qint64>(1));
  EXPECT_EQ(storedGroups().size(), 1u);
  EXPECT_EQ(json::dumpCompact(*settings->get(setAside.front().keptAs)), json::dumpCompact(json::parse(map)))
      << "the set-aside value outlives the write";
  SetAsideValues::instance().clear();
}

TEST_F(NodeGroupsNotifierTest, BoundGroupFollowsItsSubscriptionAcrossRefreshesAndEdits) {
  storeNodes({storedNode(1, trojanLink(50, QStringLiteral("mine")))});
  serve(QStringLiteral("/a"), {1, 2, 3});
  ASSERT_EQ(waitForTask(m_service->addSubscription(3600, QStringLiteral("A"), url(QStringLiteral("/a")))), 3);
  m_subscriptions->reload();
  const NodeSubscription subscription = m_subscriptions->subscriptions().at(0);
  const QString key = subscriptionSourceKey(subscription.id, subscription.url);

  OrderedJson stored = OrderedJson::array();
  stored.push_back(OrderedJson{{"id", 1},
                               {"name", "follows A"},
                               {"node_ids", OrderedJson::array()},
                               {"subscription_binding",
                                {{"source_ids", {key.toStdString()}},
                                 {"excluded_keys", OrderedJson::array()},
                                 {"extra_node_ids", {"1"}},
                                 {"origin", "subscription"}}}});
  stored.push_back(OrderedJson{{"id", 2}, {"name", "fixed"}, {"node_ids", {1}}});
  storeGroups(stored);
  EXPECT_EQ(groups().groups()[0].nodeIds, idsOfServers({1, 2, 3}) + QList<qint64>{1});
  EXPECT_EQ(groups().groups()[1].nodeIds, (QList<qint64>{1}));

  // The subscription now serves one node fewer and two new ones.
  serve(QStringLiteral("/a"), {2, 3, 4, 5});
  QSignalSpy published(&groups(), &NodeGroupsNotifier::changed);
  waitForTask(m_subscriptions->refreshSubscription(subscription.id));
  settle();
  EXPECT_GE(published.count(), 1);
  EXPECT_EQ(groups().groups()[0].nodeIds, idsOfServers({2, 3, 4, 5}) + QList<qint64>{1});

  // The user takes node 4 out: its share link is excluded, the group keeps
  // following the subscription.
  NodeGroup edited = groups().groups()[0];
  edited.nodeIds = idsOfServers({2, 3, 5}) + QList<qint64>{1};
  const NodeGroup saved = groups().updateGroup(edited);
  ASSERT_TRUE(saved.subscriptionBinding.has_value());
  EXPECT_EQ(saved.subscriptionBinding->excludedKeys, QStringList{trojanLink(4)});
  EXPECT_EQ(saved.subscriptionBinding->sourceIds, QStringList{key});
  EXPECT_EQ(storedGroups()[0]["subscription_binding"]["excluded_keys"][0], trojanLink(4).toStdString());

  serve(QStringLiteral("/a"), {2, 3, 4, 5, 6});
  waitForTask(m_subscriptions->refreshSubscription(subscription.id));
  settle();
  EXPECT_EQ(groups().groups()[0].nodeIds, idsOfServers({2, 3, 5, 6}) + QList<qint64>{1});

  // An edit that passes no binding keeps the stored one.
  NodeGroup unbound = named(QStringLiteral("follows A"), idsOfServers({2}));
  unbound.id = 1;
  EXPECT_EQ(groups().updateGroup(unbound).subscriptionBinding->sourceIds, QStringList{key});
}

TEST_F(NodeGroupsNotifierTest, OnlyChangesOfTheSubscriptionsRebuildTheList) {
  storeNodes({storedNode(1, trojanLink(1))},
             {OrderedJson::parse(R"({"id": 10, "name": "a", "url": "http://a.test", "node_ids": [1]})")});
  m_subscriptions->reload();
  QSignalSpy published(&groups(), &NodeGroupsNotifier::changed);
  const struct {
    const char *subscription;
    int published; // so far
  } steps[] = {
      // A new name alone changes nothing the groups depend on.
      {R"({"id": 10, "name": "renamed", "url": "http://a.test", "node_ids": [1]})", 0},
      {R"({"id": 10, "name": "renamed", "url": "http://b.test", "node_ids": [1]})", 1},
      {R"({"id": 10, "name": "renamed", "url": "http://b.test", "node_ids": [1, 2]})", 2},
      {R"({"id": 10, "name": "renamed", "url": "http://b.test", "node_ids": [1, 2],
           "updated_at": "2025-03-07T09:05:00.000Z"})", 3},
      {R"({"id": 10, "name": "again", "url": "http://b.test", "node_ids": [1, 2],
           "updated_at": "2025-03-07T09:05:00.000Z"})", 3},
  };
  for (const auto &step : steps) {
    storeNodes({storedNode(1, trojanLink(1)), storedNode(2, trojanLink(2))}, {OrderedJson::parse(step.subscription)});
    m_subscriptions->reload();
    settle();
    EXPECT_EQ(published.count(), step.published) << step.subscription;
  }
}

TEST_F(NodeGroupsNotifierTest, SchedulerRefreshesOnlySubscriptionsInUseAndDue) {
  serve(QStringLiteral("/followed"), {1});
  serve(QStringLiteral("/selected"), {2});
  serve(QStringLiteral("/idle"), {3});
  for (const char *path : {"/followed", "/selected", "/idle"}) {
    waitForTask(m_service->addSubscription(21600, QString::fromLatin1(path), url(QString::fromLatin1(path))));
  }
  m_subscriptions->reload();
  ASSERT_EQ(m_subscriptions->subscriptions().size(), 3);
  auto keyOf = [&](int index) {
    const NodeSubscription &s = m_subscriptions->subscriptions().at(index);
    return subscriptionSourceKey(s.id, s.url);
  };
  OrderedJson stored = OrderedJson::array();
  stored.push_back(
      OrderedJson{{"id", 1}, {"name", "g"}, {"subscription_binding", {{"source_ids", {keyOf(0).toStdString()}}}}});
  storeGroups(stored);
  std::optional<QString> selected = keyOf(1);

  // Added just now: updated at the real time. The fake clock starts six
  // hours later, when all three are due.
  FakeClock clock(QDateTime::currentDateTimeUtc().addSecs(21600));
  SubscriptionRefreshScheduler scheduler(
      [&]() -> QCoro::Task<QList<SubscriptionRefreshEntry>> {
        co_return subscriptionRefreshEntries(groups(), *m_subscriptions, selected);
      },
      [&](QString id) { return m_subscriptions->refreshSubscription(id.toLongLong()); }, clock);
  waitForTask(scheduler.tick());
  EXPECT_EQ(m_server.requests(QStringLiteral("/followed")).size(), 2);
  EXPECT_EQ(m_server.requests(QStringLiteral("/selected")).size(), 2);
  EXPECT_EQ(m_server.requests(QStringLiteral("/idle")).size(), 1); // only its first download

  // Refreshed: not due again before the interval has passed.
  waitForTask(scheduler.tick());
  EXPECT_EQ(m_server.requests(QStringLiteral("/followed")).size(), 2);

  // A group that cannot be read is set aside: it follows nothing, and the
  // pass ends quietly.
  storeGroups(OrderedJson::parse(R"([{"id": "x"}])"));
  reloadGroups();
  clock.advance(std::chrono::hours(7));
  selected.reset();
  waitForTask(scheduler.tick());
  EXPECT_EQ(m_server.requests(QStringLiteral("/followed")).size(), 2);
}

// Fields a newer version (or the user) stored with a group are no loss to
// this one: every rewrite of the list (another group's creation, an edit
// through the editor, another group's removal) writes them back as they
// were, in their order, after the fields this version knows.
TEST_F(NodeGroupsNotifierTest, FieldsThisVersionDoesNotKnowSurviveEveryRewrite) {
  NodeGroup kept = named(QStringLiteral("Kept"), {1, 2});
  kept.id = 1;
  NodeGroup other = named(QStringLiteral("Other"));
  other.id = 2;
  const OrderedJson known = kept.toJson();
  storeGroups(OrderedJson::array({withUnknownFields(known, "node_ids"), other.toJson()}));
  const auto others = [&] {
    for (const OrderedJson &map : storedGroups()) {
      if (map.value("id", 0) == 1) {
        return unknownFieldsOf(map, known);
      }
    }
    return std::string("group 1 is gone");
  };

  const std::vector<std::pair<const char *, std::function<void()>>> rewrites = {
      {"another group created", [&] { groups().create(named(QStringLiteral("New"))); }},
      // As the editor builds it: from its own fields, with the stored id.
      {"edited", [&] { groups().updateGroup(kept.copyWith(std::nullopt, QList<qint64>{2})); }},
      {"another group removed", [&] { groups().deleteGroup(2); }},
  };
  for (const auto &[what, rewrite] : rewrites) {
    rewrite();
    EXPECT_EQ(others(), kUnknownFieldsText) << what;
  }
  EXPECT_EQ(groups().group(1)->nodeIds, (QList<qint64>{2}));
  EXPECT_EQ(groupIds(groups().groups()), (QList<qint64>{1, 3}));
  // The known fields come first, in the order this version writes them.
  EXPECT_EQ(storedGroups()[0].begin().key(), "id");
}

// Ids are used again (the largest plus one): a deleted group's front proxy
// goes with it, so that a group made later under its id starts without one.
// Another group's stays.
TEST_F(NodeGroupsNotifierTest, ADeletedGroupsFrontProxyGoesWithItAndAGroupMadeUnderItsIdStartsWithout) {
  const NodeGroup first = groups().create(named(QStringLiteral("First")));
  const NodeGroup second = groups().create(named(QStringLiteral("Second")));
  m_settings->setFrontProxyNodeId(front_proxy::groupOutbound(*first.id), 8);
  m_settings->setFrontProxyNodeId(front_proxy::groupOutbound(*second.id), 9);

  groups().deleteGroup(*second.id);
  const NodeGroup again = groups().create(named(QStringLiteral("Again")));
  ASSERT_EQ(again.id, second.id) << "the id is used again";
  EXPECT_EQ(m_settings->frontProxyNodeId(front_proxy::groupOutbound(*again.id)), std::nullopt);
  EXPECT_EQ(m_settings->frontProxyNodeId(front_proxy::groupOutbound(*first.id)), std::optional<qint64>(8));
}
