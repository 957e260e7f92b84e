/*
 * Adds, refreshes and deletes subscriptions whose links overlap with nodes already stored, then
 * checks which nodes remain and under which id and name. A node the user pasted is added before
 * any subscription, so that the subscription finds it in the store and only refers to it. A node
 * that a subscription created stays as long as another subscription lists it and goes with the
 * last one. The store is read back after the operations, so the checks concern what was written
 * and not what a call returned.
 */
#include "nodes_service_fixture.h"

#include "base/async/async.h"
#include "support/maker_api_standin.h"

#include <nlohmann/json.hpp>

using namespace zarv;
using namespace zarv::test;

namespace {

// Nodes the user added by hand against subscriptions that list the same
// links: a subscription may refer to such a node, never take it over.
class SubscriptionOwnershipTest : public NodesServiceTest {
protected:
  void SetUp() override {
    NodesServiceTest::SetUp();
    NodesService::Options options;
    options.mixedPort = 0;
    options.coreConnected = [] { return false; };
    options.retryPause = std::chrono::milliseconds(20);
    makeService(options);
  }
  QString url(const QString &path) const { return m_server.origin().toString() + path; }
  void serve(const QString &path, const QStringList &links) {
    m_server.reply("GET", path, MakerApiStandin::raw(200, "text/plain", links.join(QLatin1Char('\n')).toUtf8()));
  }
  // Ids are assigned when a subscription is added, so the tests look them up by the name they
  // chose.
  qint64 subscriptionId(const QString &name) const {
    for (const OrderedJson &subscription : m_cache->readSubscriptions()) {
      if (subscription["name"] == name.toStdString()) {
        return subscription["id"].get<qint64>();
      }
    }
    ADD_FAILURE() << "no subscription " << name.toStdString();
    // The recorded failure does not stop the test, so a value is still needed; the test fails
    // whatever follows.
    return 0;
  }
  QStringList storedNames() const {
    QStringList names;
    for (const Node &node : storedNodes()) {
      names.append(node.name);
    }
    return names;
  }

  MakerApiStandin m_server;
};

} // namespace

TEST_F(SubscriptionOwnershipTest, DeletingASubscriptionKeepsThePastedNode) {
  const Node pasted = waitForTask(m_service->addNode(trojanLink(2), QStringLiteral("Mine")));
  // Link 2 is the pasted node's, between two links that are new to the store.
  serve(QStringLiteral("/a"), {trojanLink(1), trojanLink(2), trojanLink(3)});
  EXPECT_EQ(waitForTask(m_service->addSubscription(3600, QStringLiteral("A"), url(QStringLiteral("/a")))), 3);
  // Three members and three nodes in total: the pasted node was reused, as a copy of it would have
  // made four.
  EXPECT_EQ(storedNodes().size(), 3);

  waitForTask(m_service->deleteSubscription(subscriptionId(QStringLiteral("A"))));
  const QList<Node> after = storedNodes();
  ASSERT_EQ(after.size(), 1);
  // The nodes for links 1 and 3 went with the subscription. Id and name together show that the
  // survivor is the user's node and not one created anew.
  EXPECT_EQ(after[0].id, pasted.id);
  EXPECT_EQ(after[0].name, QStringLiteral("Mine"));
  EXPECT_TRUE(m_cache->readSubscriptions().empty());
}

TEST_F(SubscriptionOwnershipTest, ThePastedNodeOutlivesRefreshesAndEverySubscriptionReferringToIt) {
  const Node pasted = waitForTask(m_service->addNode(trojanLink(2), QStringLiteral("Mine")));
  // Link 2 carries another name here, so taking over the subscription's name would show in the
  // checks below.
  serve(QStringLiteral("/a"), {trojanLink(1), trojanLink(2, QStringLiteral("Theirs"))});
  serve(QStringLiteral("/b"), {trojanLink(2), trojanLink(4)});
  waitForTask(m_service->addSubscription(3600, QStringLiteral("A"), url(QStringLiteral("/a"))));
  waitForTask(m_service->addSubscription(3600, QStringLiteral("B"), url(QStringLiteral("/b"))));

  // A refresh that still lists the node leaves the user's name alone; one
  // that no longer lists it drops the reference, not the node.
  waitForTask(m_service->refreshSubscription(subscriptionId(QStringLiteral("A"))));
  EXPECT_TRUE(storedNames().contains(QStringLiteral("Mine")));
  // From here on only A lists the pasted node.
  serve(QStringLiteral("/b"), {trojanLink(4)});
  waitForTask(m_service->refreshSubscription(subscriptionId(QStringLiteral("B"))));
  EXPECT_TRUE(storedNames().contains(QStringLiteral("Mine")));

  // B goes first, while A still refers to the node. Deleting A then removes the last reference,
  // and the node must stay even so.
  waitForTask(m_service->deleteSubscription(subscriptionId(QStringLiteral("B"))));
  waitForTask(m_service->deleteSubscription(subscriptionId(QStringLiteral("A"))));
  const QList<Node> after = storedNodes();
  ASSERT_EQ(after.size(), 1);
  EXPECT_EQ(after[0].id, pasted.id);
  EXPECT_EQ(after[0].name, QStringLiteral("Mine"));
}

TEST_F(SubscriptionOwnershipTest, ANodeASubscriptionBroughtInStillGoesWithTheLastSubscriptionListingIt) {
  serve(QStringLiteral("/a"), {trojanLink(1), trojanLink(2)});
  serve(QStringLiteral("/b"), {trojanLink(2)});
  waitForTask(m_service->addSubscription(3600, QStringLiteral("A"), url(QStringLiteral("/a"))));
  waitForTask(m_service->addSubscription(3600, QStringLiteral("B"), url(QStringLiteral("/b"))));

  // Link 1 was listed by A alone and goes with it. Link 2 is kept because B still lists it.
  waitForTask(m_service->deleteSubscription(subscriptionId(QStringLiteral("A"))));
  EXPECT_EQ(storedNames(), QStringList{QStringLiteral("N2")});
  waitForTask(m_service->deleteSubscription(subscriptionId(QStringLiteral("B"))));
  EXPECT_TRUE(storedNodes().isEmpty());
}

TEST_F(SubscriptionOwnershipTest, AStoreWithoutTheUsersListStillLoadsAndDeletesItsMembers) {
  // A subscription written before members could be the user's: every member
  // is its own.
  storeNodes({storedNode(1, trojanLink(1)), storedNode(2, trojanLink(2))},
             {OrderedJson::parse(R"({"id": 7, "name": "Old", "url": "x", "node_ids": [1],
                                     "auto_update_interval": 21600})")});
  // Both nodes load, though the subscription names only node 1 as its member.
  EXPECT_EQ(waitForTask(m_service->listNodes()).size(), 2);
  // Node 1 is treated as the subscription's own and removed with it. Node 2 belongs to no
  // subscription and stays.
  waitForTask(m_service->deleteSubscription(7));
  EXPECT_EQ(ids(storedNodes()), (QList<qint64>{2}));
}
