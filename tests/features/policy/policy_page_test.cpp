// The policies page's logic: saving and the running connection, deleting,
// restoring, and the checked port inputs of a rule row.
#include "policy_fixture.h"

#include "base/async/async.h"
#include "features/policy/providers/policy_draft_notifier.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/policy/providers/policy_page_actions.h"
#include "features/policy/providers/resolved_policy.h"
#include "features/policy/services/rule_port_fields.h"
#include "support/recording_policy_connection.h"

#include <QCoroTask>

namespace zarv {
namespace {

using test::PolicyContainerTest;
using test::RecordingPolicyConnection;

class PolicyPageTest : public PolicyContainerTest {
protected:
  PolicyDraftNotifier &draft() { return policyDraftProvider(*container); }
  void renameDraft(const QString &name) {
    Policy::Changes changes;
    changes.name = name;
    draft().update(draft().value()->policy->copyWith(changes));
  }
  std::optional<Policy> save() { return waitForTask(actions.save()); }

  RecordingPolicyConnection connection;
  PolicyPageActions actions{*container, connection};
};

TEST_F(PolicyPageTest, SavingTheFallbackActivePolicyOnAFreshInstallReconfigures) {
  // Nothing was ever activated: the stored id holder is empty, and the
  // connection runs the first policy of the list.
  EXPECT_EQ(activePolicyIdProvider(*container).value(), std::nullopt);
  EXPECT_EQ(activePolicyProvider(*container).value()->id, 1);
  selectedPolicyIdProvider(*container).setValue(1);
  renameDraft(QStringLiteral("Mine"));
  const std::optional<Policy> stored = save();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, QStringLiteral("Mine"));
  EXPECT_EQ(connection.calls, QStringList{QStringLiteral("reconfigureIfConnected")});
}

TEST_F(PolicyPageTest, SavingAnotherPolicyLeavesTheConnectionAlone) {
  activePolicyIdProvider(*container).setValue(1);
  selectedPolicyIdProvider(*container).setValue(2);
  renameDraft(QStringLiteral("Edited"));
  ASSERT_TRUE(save());
  EXPECT_TRUE(connection.calls.isEmpty());
  // A clean draft saves nothing and asks nothing.
  EXPECT_FALSE(save());
  EXPECT_TRUE(connection.calls.isEmpty());
}

TEST_F(PolicyPageTest, AFailedReconfigureReachesTheCallerAfterTheSave) {
  activePolicyIdProvider(*container).setValue(2);
  selectedPolicyIdProvider(*container).setValue(2);
  renameDraft(QStringLiteral("Edited"));
  connection.failReconfigure = QStringLiteral("core refused");
  EXPECT_THROW(save(), StateError);
  EXPECT_EQ(policyListProvider(*container).value()->at(1).name, QStringLiteral("Edited"));
}

TEST_F(PolicyPageTest, DeletingTheSelectedPolicySelectsTheFirstAndAnotherKeepsTheSelection) {
  activePolicyIdProvider(*container).setValue(1);
  PolicyListNotifier &list = policyListProvider(*container);
  const Policy a = list.save(PolicyPageActions::newPolicy(QStringLiteral("A"), QString()));
  const Policy b = list.save(PolicyPageActions::newPolicy(QStringLiteral("B"), QString()));
  selectedPolicyIdProvider(*container).setValue(a.id);
  actions.remove(b);
  EXPECT_EQ(selectedPolicyIdProvider(*container).value(), a.id);
  actions.remove(a);
  EXPECT_EQ(selectedPolicyIdProvider(*container).value(), 1);
  EXPECT_EQ(list.value()->size(), 4);
}

TEST_F(PolicyPageTest, RestoringReconfiguresOnlyWhenABuiltinIsActive) {
  PolicyListNotifier &list = policyListProvider(*container);
  const Policy custom = list.save(PolicyPageActions::newPolicy(QStringLiteral("Own"), QString()));
  activePolicyIdProvider(*container).setValue(custom.id);
  waitForTask(actions.restoreBuiltins());
  EXPECT_TRUE(connection.calls.isEmpty());
  activePolicyIdProvider(*container).setValue(1);
  waitForTask(actions.restoreBuiltins());
  EXPECT_EQ(connection.calls, QStringList{QStringLiteral("reconfigureIfConnected")});
}

TEST(RulePortFieldsTest, SplitAndJoin) {
  struct Case {
    const char *stored, *start, *end;
  };
  for (const Case &c : {Case{"", "", ""}, Case{"443", "443", ""}, Case{"80-443", "80", "443"},
                        Case{" 1000 - 2000 ,3000", "1000", "2000"}}) {
    SCOPED_TRACE(c.stored);
    const RulePortFields fields = splitRulePort(QString::fromLatin1(c.stored));
    EXPECT_EQ(fields.start, QString::fromLatin1(c.start));
    EXPECT_EQ(fields.end, QString::fromLatin1(c.end));
  }

  struct Join {
    const char *start, *end;
    std::optional<const char *> port; // none: refused
    const char *problem = "";
  };
  const Join joins[] = {
      {"", "", ""},
      {"", "443", ""}, // no start: any port, whatever the end holds
      {"80", "", "80"},
      {" 80 ", "443", "80-443"},
      {"443", "443", "443-443"},
      {"1", "65535", "1-65535"},
      {"0", "", std::nullopt, "Ports are whole numbers from 1 to 65535"},
      {"80", "65536", std::nullopt, "Ports are whole numbers from 1 to 65535"},
      {"8a", "", std::nullopt, "Ports are whole numbers from 1 to 65535"},
      {"-1", "", std::nullopt, "Ports are whole numbers from 1 to 65535"},
      {"443", "80", std::nullopt, "The start port must not be above the end port"},
  };
  for (const Join &j : joins) {
    SCOPED_TRACE(std::string(j.start) + "|" + j.end);
    const RulePortCheck check = joinRulePort(QString::fromLatin1(j.start), QString::fromLatin1(j.end));
    if (j.port) {
      ASSERT_TRUE(check.ok());
      EXPECT_EQ(*check.port, QString::fromLatin1(*j.port));
    } else {
      EXPECT_FALSE(check.ok());
      EXPECT_EQ(check.problemEn, QString::fromLatin1(j.problem));
      EXPECT_FALSE(check.problemZh.isEmpty());
    }
  }
}

} // namespace
} // namespace zarv
