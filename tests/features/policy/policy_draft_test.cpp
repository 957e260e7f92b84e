// The editor's draft: dirty, undo and saved states, what survives a reload,
// and the unsaved-changes guard.
#include "policy_fixture.h"

#include "base/async/async.h"
#include "base/async/completion.h"
#include "features/policy/providers/policy_discard_prompt.h"
#include "features/policy/providers/policy_draft_notifier.h"
#include "features/policy/providers/policy_editor_actions.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/policy/providers/policy_save_flag.h"
#include "features/policy/policy_providers.h"
#include "features/policy/services/policy_config_codec.h"
#include "support/unknown_fields.h"

#include <QCoroTask>

namespace zarv {
namespace {

using test::PolicyContainerTest;

// Answers the dialog when the test says so.
class ScriptedPrompt : public PolicyDiscardPrompt {
public:
  // Counts the question, then waits until reply() is called. A reply given beforehand works too,
  // because the completion is then already finished.
  QCoro::Task<std::optional<bool>> ask() override {
    ++asked;
    co_await answered.wait();
    co_return answer;
  }
  // The guard reads this besides the answer: a yes from a dialog that is not shown does not
  // discard anything.
  bool isShown() const override { return shown; }
  // The answer has to be in place before finish(), which may resume ask() and let it read the
  // answer.
  void reply(std::optional<bool> value) {
    answer = value;
    answered.finish();
  }

  int asked = 0;
  bool shown = true;
  // Empty stands for a dialog left without an answer, which the guard treats like a no.
  std::optional<bool> answer;
  Completion answered;
};

// Drives the draft and the editor actions through the container's providers, as the fixture sets
// them up. The tests start from the built-in policy selected at the beginning.
class PolicyDraftTest : public PolicyContainerTest {
protected:
  PolicyDraftNotifier &draft() { return policyDraftProvider(*container); }
  PolicyEditorActions &actions() { return policyEditorActionsProvider(*container); }
  // Refers into the current draft and needs one that holds a policy. Take a copy of whatever must
  // outlast the next edit.
  const Policy &edited() { return *draft().value()->policy; }
  void setAction(int index, RuleAction action) {
    // A copy, because updateRule is about to change the draft that edited() refers to.
    Rule changed = edited().rules[index];
    Rule::Changes changes;
    changes.action = action;
    draft().updateRule(changed.id, changed.copyWith(changes));
  }
  // The match values in rule order, a short way to compare the order of the rules. An empty text
  // is a catch-all or a rule not filled in yet.
  std::vector<std::string> values() {
    std::vector<std::string> out;
    for (const Rule &r : edited().rules) {
      out.push_back(r.matchValue.toStdString());
    }
    return out;
  }
};

TEST_F(PolicyDraftTest, EditsMakeItDirtyAndRevertingMakesItCleanAgain) {
  EXPECT_EQ(edited().name, QStringLiteral("Smart Routing"));
  EXPECT_FALSE(policyDirtyProvider(*container));
  setAction(0, RuleAction::block);
  EXPECT_TRUE(policyDirtyProvider(*container));
  // Direct was the rule's stored action. The draft turns clean again because dirty is a comparison
  // with the saved policy and not a mark that any edit leaves behind.
  setAction(0, RuleAction::direct);
  EXPECT_FALSE(policyDirtyProvider(*container));

  // Moving the first of the rules to the end: the list reports index 4.
  draft().reorder(0, 4);
  // The target index counts the list before the move, so 4 means behind the last of four rules and
  // the moved one ends at 3.
  EXPECT_EQ(values(), (std::vector<std::string>{"cn", "private,cn", "", "private"}));
  EXPECT_TRUE(policyDirtyProvider(*container));
  // Moving up needs no such shift: 0 is the final place.
  draft().reorder(3, 0);
  EXPECT_FALSE(policyDirtyProvider(*container));

  draft().deleteRule(edited().rules[1].id);
  draft().addRule(Rule::make(RuleAction::proxy, RuleType::geosite, QString()));
  // The new rule is the third, in front of the catch-all, whose value is empty as well.
  EXPECT_EQ(values(), (std::vector<std::string>{"private", "private,cn", "", ""}));
  // One undo takes back both the deletion and the addition: it returns to the saved policy and not
  // to the step before.
  draft().undo();
  EXPECT_EQ(values(), (std::vector<std::string>{"private", "cn", "private,cn", ""}));
  EXPECT_FALSE(policyDirtyProvider(*container));
}

TEST_F(PolicyDraftTest, ANewRuleGoesBeforeTheFirstCatchAll) {
  // newAt is the index the added rule must end up at, which is that of the first match rule or,
  // without one, the end of the list.
  struct Case {
    const char *label;
    QList<RuleType> types;
    int newAt;
  };
  const Case cases[] = {
      {"no catch-all: at the end", {RuleType::geoip, RuleType::domain}, 2},
      {"trailing catch-all", {RuleType::geoip, RuleType::match}, 1},
      {"catch-all in the middle", {RuleType::geoip, RuleType::match, RuleType::domain}, 1},
      {"only a catch-all", {RuleType::match}, 0},
      {"empty", {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Policy policy;
    policy.name = QStringLiteral("P");
    for (const RuleType type : c.types) {
      policy.rules.append(Rule::make(RuleAction::direct, type, QStringLiteral("x")));
    }
    // Replaces the draft, so nothing from the case before is left in it.
    draft().startNew(policy);
    const Rule added = Rule::make(RuleAction::proxy, RuleType::geosite, QString());
    draft().addRule(added);
    // Has to stop the test on failure, or the index below could lie outside the list.
    ASSERT_EQ(edited().rules.size(), c.types.size() + 1);
    // Compared by id, since the id tells the added rule from the ones around it.
    EXPECT_EQ(edited().rules[c.newAt].id, added.id);
  }
  // The rule behind a match rule can never be reached; the match rule itself can.
  Policy mixed;
  mixed.rules = {Rule::make(RuleAction::direct, RuleType::geoip, QStringLiteral("cn")),
                 Rule::make(RuleAction::proxy, RuleType::match, QString()),
                 Rule::make(RuleAction::direct, RuleType::domain, QStringLiteral("a.example"))};
  EXPECT_FALSE(mixed.isRuleUnreachable(0));
  EXPECT_FALSE(mixed.isRuleUnreachable(1));
  EXPECT_TRUE(mixed.isRuleUnreachable(2));
}

TEST_F(PolicyDraftTest, ANewPolicyIsDirtyUntilSavedThenSelectedAndClean) {
  Policy fresh;
  fresh.name = QStringLiteral("New policy");
  const std::optional<qint64> selectedBefore = selectedPolicyIdProvider(*container).value();
  draft().startNew(fresh);
  EXPECT_TRUE(policyDirtyProvider(*container));
  EXPECT_EQ(selectedPolicyIdProvider(*container).value(), selectedBefore); // the list selection stays

  const std::optional<Policy> saved = waitForTask(actions().save());
  ASSERT_TRUE(saved);
  // The first id a stored policy gets here. The saved policy is then selected, so the editor shows
  // the stored copy with its id.
  EXPECT_EQ(saved->id, 1001);
  EXPECT_EQ(selectedPolicyIdProvider(*container).value(), 1001);
  EXPECT_EQ(edited().id, 1001);
  EXPECT_FALSE(policyDirtyProvider(*container));
  // A clean draft gives an empty result and is not written again.
  EXPECT_FALSE(waitForTask(actions().save())); // nothing to save
  EXPECT_FALSE(policySaveInProgressProvider(*container).value());
}

TEST_F(PolicyDraftTest, AFailedSaveKeepsTheDraftDirty) {
  // The members of Changes are set by position: the first stays empty and the second is the name.
  draft().update(edited().copyWith(Policy::Changes{std::nullopt, QStringLiteral("Renamed")}));
  Rule broken = edited().rules[0];
  // A line break in a rule value is refused, which makes the save throw.
  broken.matchValue = QStringLiteral("line\nbreak");
  draft().updateRule(broken.id, broken);
  EXPECT_THROW(waitForTask(actions().save()), FormatException);
  EXPECT_TRUE(policyDirtyProvider(*container));
  EXPECT_EQ(edited().name, QStringLiteral("Renamed"));
  // The flag must drop on a failure too, because confirmDiscard refuses for as long as it is set
  // and the editor could not be left.
  EXPECT_FALSE(policySaveInProgressProvider(*container).value());
}

TEST_F(PolicyDraftTest, UnsavedEditsSurviveALanguageSwitchCleanDraftsFollowIt) {
  // The stored value is JSON, hence the inner quotes. The draft is still clean here, so it is
  // replaced by the built-in policy in the new language.
  storeRaw("locale", "\"zh\"");
  EXPECT_EQ(edited().name, QStringLiteral("智能分流"));
  setAction(0, RuleAction::block);
  storeRaw("locale", "\"en\"");
  EXPECT_EQ(edited().name, QStringLiteral("智能分流"));
  EXPECT_EQ(edited().rules[0].action, RuleAction::block);
  EXPECT_TRUE(policyDirtyProvider(*container));
}

TEST_F(PolicyDraftTest, EditsMadeWhileASaveRunsStayUnsavedChanges) {
  setAction(0, RuleAction::block);
  // Holds on to the draft as it was when the save began; the next edit puts a new draft in its
  // place.
  const PolicyDraftNotifier::DraftRef beingSaved = draft().value();
  setAction(1, RuleAction::block); // the user edits on
  Policy stored = *beingSaved->policy;
  // Renamed so that the stored policy can be told from the one in the draft.
  stored.name = QStringLiteral("Stored");
  // The save still belongs to this draft although it was edited since. The stored policy becomes
  // the new base of comparison, and the later edit to rule 1 stays and keeps the draft dirty.
  EXPECT_TRUE(draft().markSaved(stored, beingSaved));
  EXPECT_EQ(*draft().value()->savedPolicy, stored);
  EXPECT_EQ(edited().rules[1].action, RuleAction::block);
  EXPECT_TRUE(policyDirtyProvider(*container));

  draft().startNew(Policy()); // replaced meanwhile: a late result is ignored
  EXPECT_FALSE(draft().markSaved(stored, beingSaved));
}

TEST_F(PolicyDraftTest, TheGuardAsksOnlyForUnsavedChangesAndRefusesWhileBusy) {
  ScriptedPrompt clean;
  EXPECT_TRUE(waitForTask(actions().confirmDiscard(clean)));
  EXPECT_EQ(clean.asked, 0);

  setAction(0, RuleAction::block);
  // Set by hand to stand for a running save; the guard then refuses although no dialog is open.
  policySaveInProgressProvider(*container).setValue(true);
  EXPECT_FALSE(waitForTask(actions().confirmDiscard(clean)));
  policySaveInProgressProvider(*container).setValue(false);

  struct Step {
    std::optional<bool> answer;
    bool shown;
    bool allowed;
  };
  // The order matters: the first three answers refuse and leave the draft dirty for the next
  // round, and only the last, a yes from a shown dialog, discards it.
  for (const Step &step : {Step{false, true, false}, Step{std::nullopt, true, false}, Step{true, false, false},
                           Step{true, true, true}}) {
    ScriptedPrompt prompt;
    prompt.shown = step.shown;
    // The task runs up to the wait in ask() and stops there, so the dialog counts as open when the
    // second guard is tried.
    QCoro::Task<bool> pending = actions().confirmDiscard(prompt);
    // A second guard while the dialog is open refuses at once.
    ScriptedPrompt second;
    EXPECT_FALSE(waitForTask(actions().confirmDiscard(second)));
    EXPECT_EQ(second.asked, 0);
    prompt.reply(step.answer);
    EXPECT_EQ(waitForTask(std::move(pending)), step.allowed);
    EXPECT_EQ(policyDirtyProvider(*container), !step.allowed);
  }
  EXPECT_EQ(edited().rules[0].action, RuleAction::direct); // discarded by the guard
}

TEST_F(PolicyDraftTest, TheRoutersGuardAsksThroughTheInstalledDialog) {
  QObject view;
  EXPECT_TRUE(waitForTask(actions().confirmDiscard(&view))); // nothing unsaved
  setAction(0, RuleAction::block);
  // With unsaved changes and no way to ask, the guard refuses instead of discarding them.
  EXPECT_FALSE(waitForTask(actions().confirmDiscard(&view))); // no dialog to ask with
  QObject *askedFor = nullptr;
  actions().setPromptFactory([&askedFor](QObject *context) {
    askedFor = context;
    auto prompt = std::make_unique<ScriptedPrompt>();
    // Answered before it is asked, so ask() does not wait and nobody has to reply later.
    prompt->reply(true);
    // The lambda has no declared return type, so the conversion to the base pointer is spelled out
    // to match what the factory must return.
    return std::unique_ptr<PolicyDiscardPrompt>(std::move(prompt));
  });
  EXPECT_TRUE(waitForTask(actions().confirmDiscard(&view)));
  EXPECT_EQ(askedFor, &view);
  EXPECT_FALSE(policyDirtyProvider(*container));
}

// Fields a newer version (or the user) stored with a policy or one of its
// rules are no loss to this one: every rewrite of the list (another policy
// saved, an edit in the editor, another policy's removal) writes them back
// as they were, in their order, after the fields this version knows. A file
// exported for another program holds only the known fields.
TEST_F(PolicyDraftTest, FieldsThisVersionDoesNotKnowSurviveEveryRewrite) {
  Policy kept;
  kept.id = 1001;
  kept.name = QStringLiteral("Kept");
  kept.rules = {Rule::make(RuleAction::direct, RuleType::domain, QStringLiteral("corp.example"),
                           RuleDnsMode::automatic, QStringLiteral("rule-1")),
                Rule::make(RuleAction::proxy, RuleType::match, QString())};
  Policy other;
  other.id = 1002;
  other.name = QStringLiteral("Other");
  other.rules = {Rule::make(RuleAction::proxy, RuleType::match, QString())};
  // The fields this version writes itself, kept as the baseline that tells the unknown ones apart.
  const OrderedJson known = kept.toJson();
  const OrderedJson knownRule = known["rules"][0];
  OrderedJson stored = test::withUnknownFields(known, "emoji");
  stored["rules"][0] = test::withUnknownFields(knownRule, "action");
  // Put straight into the settings, as another version would have left it, and then read by the
  // restart.
  settings().put(QStringLiteral("desktop_custom_policies_v1"), OrderedJson::array({stored, other.toJson()}));
  restart();
  // The policy's other fields, then its rule's.
  const auto others = [&] {
    // Reads what is stored and not what the provider holds, since the loss would happen in
    // writing.
    const OrderedJson list = storedValue(QStringLiteral("desktop_custom_policies_v1")).value();
    for (const OrderedJson &map : list) {
      if (map.value("id", 0) != 1001) {
        continue;
      }
      for (const OrderedJson &rule : map["rules"]) {
        if (rule.value("id", "") == "rule-1") {
          return std::pair(test::unknownFieldsOf(map, known), test::unknownFieldsOf(rule, knownRule));
        }
      }
      return std::pair(test::unknownFieldsOf(map, known), std::string("the rule is gone"));
    }
    return std::pair(std::string("the policy is gone"), std::string());
  };
  const auto expected = std::pair(test::kUnknownFieldsText, test::kUnknownFieldsText);

  // The steps build on each other in one store: the removal rewrites the policy that the editor
  // step has changed.
  const std::vector<std::pair<const char *, std::function<void()>>> rewrites = {
      {"another policy saved",
       [&] {
         Policy renamed = other;
         renamed.name = QStringLiteral("Other 2");
         policyListProvider(*container).save(renamed);
       }},
      {"edited in the editor",
       [&] {
         selectedPolicyIdProvider(*container).setValue(1001);
         // Inside a lambda a failed ASSERT leaves only the lambda; the loop below still makes its
         // comparison.
         ASSERT_EQ(edited().id, 1001);
         Policy::Changes changes;
         changes.name = QStringLiteral("Renamed");
         draft().update(edited().copyWith(changes));
         // As the rule editor builds it: from its own fields, with the rule's id.
         draft().updateRule(QStringLiteral("rule-1"),
                            Rule::make(RuleAction::block, RuleType::domain, QStringLiteral("corp.example"),
                                       RuleDnsMode::automatic, QStringLiteral("rule-1")));
         // The rule built above carries no unknown fields, so updateRule has to bring them over
         // from the old rule with the same id. The one added here goes before the catch-all and
         // leaves rule-1 first.
         draft().addRule(Rule::make(RuleAction::direct, RuleType::geoip, QStringLiteral("cn")));
         ASSERT_TRUE(waitForTask(actions().save()));
       }},
      {"another policy removed", [&] { policyListProvider(*container).remove(1002); }},
  };
  for (const auto &[what, rewrite] : rewrites) {
    rewrite();
    EXPECT_EQ(others(), expected) << what;
  }
  restart();
  // With 1002 removed, the kept policy is the last in the list. Its three rules are the edited
  // one, the added one and the catch-all.
  const Policy read = policyListProvider(*container).value()->back();
  EXPECT_EQ(read.name, QStringLiteral("Renamed"));
  ASSERT_EQ(read.rules.size(), 3);
  EXPECT_EQ(read.rules[0].action, RuleAction::block);
  const QString exported = PolicyConfigCodec::encode(read);
  EXPECT_FALSE(exported.contains(QStringLiteral("zz_first"))) << exported.toStdString();
  EXPECT_TRUE(PolicyConfigCodec::decode(exported).rules[0].otherFields.isEmpty());
}

} // namespace
} // namespace zarv
