// The node groups and the subscription refresh in the running application.

#include "shell_views_fixture.h"

#include "app/app_lifecycle.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/storage/app_storage.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/nodes/nodes_providers.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/services/subscription_refresh_scheduler.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

using namespace zarv;
using namespace zarv::test;

// Checks that building the window starts the subscription refresh, and that a group stored
// beforehand can be loaded through the lifecycle's default hooks. The group is written to storage
// first, then app() is called, and only after that are the scheduler and the hooks examined.
TEST_F(ShellViewsTest, TheRefreshRunsFromTheRootViewAndTheTrayListsTheStoredGroups) {
  appStorageProvider(*m_container)
      .write(SettingKey<OrderedJson>{"desktop_node_groups_v1"},
             OrderedJson::parse(R"([{"id": 3, "name": "Work", "node_ids": [1]}])"));
  // find only looks and creates nothing, so null here and a scheduler after app() show that
  // building the window made it.
  EXPECT_EQ(m_container->find<SubscriptionRefreshSchedulerProviderKey>(), nullptr);
  app();
  SubscriptionRefreshScheduler *refresher = m_container->find<SubscriptionRefreshSchedulerProviderKey>();
  ASSERT_NE(refresher, nullptr);
  EXPECT_TRUE(refresher->isActive());

  const AppLifecycle::Hooks hooks = AppLifecycle::defaultHooks(*m_container);
  const std::optional<NodeGroup> group = waitForTask(hooks.loadNodeGroup(3));
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(group->id, 3);
  EXPECT_EQ(group->name, QStringLiteral("Work"));
  // An id that is not stored gives an empty optional and not some other group.
  EXPECT_FALSE(waitForTask(hooks.loadNodeGroup(4)).has_value());
  EXPECT_EQ(nodeGroupsProvider(*m_container).groups().size(), 1);
}
