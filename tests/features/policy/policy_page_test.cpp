// The policies page's logic: saving and the running connection, deleting,
// restoring, and the port inputs of a rule row.
#include "policy_fixture.h"

#include "base/async/async.h"
#include "features/policy/providers/policy_draft_notifier.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/policy/providers/policy_page_actions.h"
#include "features/policy/providers/resolved_policy.h"
#include "features/policy/services/policy_rule_checks.h"
#include "features/policy/services/rule_port_fields.h"
#include "base/exceptions.h"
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

  std::shared_ptr<RecordingPolicyConnection> connection = std::make_shared<RecordingPolicyConnection>();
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
  EXPECT_EQ(connection->calls, QStringList{QStringLiteral("reconfigureIfConnected")});
}

TEST_F(PolicyPageTest, SavingAnotherPolicyLeavesTheConnectionAlone) {
  activePolicyIdProvider(*container).setValue(1);
  selectedPolicyIdProvider(*container).setValue(2);
  renameDraft(QStringLiteral("Edited"));
  ASSERT_TRUE(save());
  EXPECT_TRUE(connection->calls.isEmpty());
  // A clean draft saves nothing and asks nothing.
  EXPECT_FALSE(save());
  EXPECT_TRUE(connection->calls.isEmpty());
}

TEST_F(PolicyPageTest, AFailedReconfigureReachesTheCallerAfterTheSave) {
  activePolicyIdProvider(*container).setValue(2);
  selectedPolicyIdProvider(*container).setValue(2);
  renameDraft(QStringLiteral("Edited"));
  connection->failReconfigure = QStringLiteral("core refused");
  EXPECT_THROW(save(), StateError);
  EXPECT_EQ(policyListProvider(*container).value()->at(1).name, QStringLiteral("Edited"));
}

TEST_F(PolicyPageTest, DeletingTheSelectedPolicySelectsTheFirstAndAnotherKeepsTheSelection) {
  activePolicyIdProvider(*container).setValue(1);
  PolicyListNotifier &list = policyListProvider(*container);
  const Policy a = list.save(PolicyPageActions::newPolicy(QStringLiteral("A"), QString()));
  const Policy b = list.save(PolicyPageActions::newPolicy(QStringLiteral("B"), QString()));
  selectedPolicyIdProvider(*container).setValue(a.id);
  waitForTask(actions.remove(b));
  EXPECT_EQ(selectedPolicyIdProvider(*container).value(), a.id);
  waitForTask(actions.remove(a));
  EXPECT_EQ(selectedPolicyIdProvider(*container).value(), 1);
  EXPECT_EQ(list.value()->size(), 4);
}

TEST_F(PolicyPageTest, RestoringReconfiguresOnlyWhenABuiltinIsActive) {
  PolicyListNotifier &list = policyListProvider(*container);
  const Policy custom = list.save(PolicyPageActions::newPolicy(QStringLiteral("Own"), QString()));
  activePolicyIdProvider(*container).setValue(custom.id);
  waitForTask(actions.restoreBuiltins());
  EXPECT_TRUE(connection->calls.isEmpty());
  activePolicyIdProvider(*container).setValue(1);
  waitForTask(actions.restoreBuiltins());
  EXPECT_EQ(connection->calls, QStringList{QStringLiteral("reconfigureIfConnected")});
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

  // The port is the inputs as typed; whether the core takes it is told apart.
  struct Join {
    const char *start, *end, *port;
    const char *problem = "";
  };
  const Join joins[] = {
      {"", "", ""},
      {"", "443", ""}, // no start: any port, whatever the end holds
      {"80", "", "80"},
      {" 80 ", "443", "80-443"},
      {"443", "443", "443-443"},
      {"1", "65535", "1-65535"},
      {"0", "", "0", "Ports are whole numbers from 1 to 65535"},
      {"80", "65536", "80-65536", "Ports are whole numbers from 1 to 65535"},
      {"70000", "8080", "70000-8080", "Ports are whole numbers from 1 to 65535"},
      {"8a", "", "8a", "Ports are whole numbers from 1 to 65535"},
      {"90", "8", "90-8", "The start port must not be above the end port"},
  };
  for (const Join &j : joins) {
    SCOPED_TRACE(std::string(j.start) + "|" + j.end);
    const QString start = QString::fromLatin1(j.start);
    const QString end = QString::fromLatin1(j.end);
    EXPECT_EQ(joinRulePort(start, end), QString::fromLatin1(j.port));
    const RulePortFieldsProblem problem = rulePortFieldsProblem(start, end);
    EXPECT_EQ(problem.en, QString::fromLatin1(j.problem));
    EXPECT_EQ(problem.zh.isEmpty(), problem.en.isEmpty());
    // Whatever the row names as a problem, the store refuses, and the other
    // way round: no port is stored that the row shows as wrong.
    Rule rule;
    rule.matchValue = QStringLiteral("google");
    rule.port = joinRulePort(start, end);
    if (problem.isEmpty()) {
      EXPECT_NO_THROW(ensureRuleWritable(rule));
    } else {
      EXPECT_THROW(ensureRuleWritable(rule), FormatException);
    }
  }
}

// A port typed into a row goes into the draft as it is shown, so the draft
// is unsaved and the save refuses a port the core would not take: nothing
// is stored and the running connection is not touched.
TEST_F(PolicyPageTest, APortTheRowShowsAsWrongIsNeitherStoredNorApplied) {
  activePolicyIdProvider(*container).setValue(1);
  selectedPolicyIdProvider(*container).setValue(1);
  const Policy before = *draft().value()->policy;
  ASSERT_FALSE(draft().isDirty());
  Rule rule = before.rules.at(0);
  rule.port = joinRulePort(QStringLiteral("90"), QStringLiteral("8"));
  draft().updateRule(rule.id, rule);
  EXPECT_TRUE(draft().isDirty()) << "leaving the page asks before the typing is dropped";
  EXPECT_EQ(draft().value()->policy->rules.at(0).port, QStringLiteral("90-8"));
  EXPECT_THROW(save(), FormatException);
  EXPECT_TRUE(connection->calls.isEmpty());
  EXPECT_EQ(policyListProvider(*container).value()->at(0).rules.at(0).port, before.rules.at(0).port);
  EXPECT_TRUE(draft().isDirty());

  rule.port = joinRulePort(QStringLiteral("8"), QStringLiteral("90"));
  draft().updateRule(rule.id, rule);
  ASSERT_TRUE(save());
  EXPECT_EQ(policyListProvider(*container).value()->at(0).rules.at(0).port, QStringLiteral("8-90"));
  EXPECT_EQ(connection->calls, QStringList{QStringLiteral("reconfigureIfConnected")});
}

} // namespace
} // namespace zarv
