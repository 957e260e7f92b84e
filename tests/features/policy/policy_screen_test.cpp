// The policies page off-screen over the real policy stores: the toolbar, the
// list, the rule rows (ports, drag), the dialogs and the exchange file.
#include "policy_fixture.h"

#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_discard_prompt.h"
#include "features/policy/providers/policy_draft_notifier.h"
#include "features/policy/providers/policy_editor_actions.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/policy/screens/policy_screen.h"
#include "features/policy/widgets/policy_discard_dialog.h"
#include "features/policy/widgets/rule_editor.h"
#include "features/policy/widgets/rule_row.h"
#include "base/async/async.h"
#include "base/async/completion.h"
#include "base/i18n/app_i18n.h"
#include "base/text/bounded_text.h"
#include "shared/widgets/toolbar_button.h"
#include "support/event_wait.h"
#include "support/freed_memory_poison.h"
#include "support/recording_policy_connection.h"
#include "support/worker_pool_gate.h"
#include "base/i18n/desktop_locale_scope.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/desktop_dropdown.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/transient_message.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroTask>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>
#include <vector>

namespace zarv {
namespace {

using test::PolicyContainerTest;
using test::RecordingPolicyConnection;

class PolicyScreenTest : public PolicyContainerTest {
protected:
  PolicyScreenTest() {
    policyEditorActionsProvider(*container).setPromptFactory(makePolicyDiscardPrompt);
    activePolicyIdProvider(*container).setValue(1);
    selectedPolicyIdProvider(*container).setValue(1);
    screen = std::make_unique<PolicyScreen>(*container, connection);
    screen->resize(1100, 720);
    screen->show();
    settle();
  }

  static void turns() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // Saves, deletes and restores write the list on a worker and finish (the
  // message, the draft marked saved) once the store has it: a busy machine
  // may take longer than a few turns.
  void settle() {
    turns();
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return policyListProvider(*container).lastWrite().isDone(); }, test::kEventWaitMs));
    turns();
  }
  template <typename T = QWidget> T *find(const QString &name) { return screen->findChild<T *>(name); }
  void click(QAbstractButton *button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    settle();
  }
  void click(const QString &name) { click(find<QAbstractButton>(name)); }
  // Answers the dialog open now.
  void answer(const QString &dialog, const QString &button) {
    settle();
    auto *d = find<QDialog>(dialog);
    ASSERT_NE(d, nullptr) << dialog.toStdString();
    click(d->findChild<QPushButton *>(button));
  }
  QString status() { return find<QLabel>(QStringLiteral("policy-status"))->text(); }
  bool enabled(const QString &name) { return find<ToolbarButton>(name)->isEnabled(); }
  RuleEditor *editor() { return find<RuleEditor>(QStringLiteral("rule-editor")); }
  const Policy &drafted() { return *policyDraftProvider(*container).value()->policy; }
  // Replaces the input's text the way a user does, keystroke by keystroke.
  void type(QLineEdit *input, const QString &text) {
    input->selectAll();
    QTest::keyClick(input, Qt::Key_Backspace);
    QTest::keyClicks(input, text);
    settle();
  }

  std::shared_ptr<RecordingPolicyConnection> connection = std::make_shared<RecordingPolicyConnection>();
  std::unique_ptr<PolicyScreen> screen;
};

TEST_F(PolicyScreenTest, NewPolicyIsEditedSavedAndListed) {
  EXPECT_EQ(status(), QStringLiteral("Editing · Smart Routing"));
  EXPECT_FALSE(enabled(QStringLiteral("policy-save")));
  EXPECT_EQ(find<ToolbarButton>(QStringLiteral("policy-undo"))->label(), QStringLiteral("Undo"));
  EXPECT_NE(find(QStringLiteral("no-custom-policies")), nullptr);
  EXPECT_EQ(find(QStringLiteral("delete-policy-1")), nullptr);

  click(QStringLiteral("new-policy"));
  EXPECT_EQ(status(), QStringLiteral("Editing · New policy *"));
  EXPECT_EQ(find<ToolbarButton>(QStringLiteral("policy-undo"))->label(), QStringLiteral("Cancel"));
  EXPECT_TRUE(enabled(QStringLiteral("policy-save")));
  EXPECT_TRUE(find(QStringLiteral("policy-tile-1"))->property("selected").toBool());
  EXPECT_TRUE(find(QStringLiteral("policy-no-rules"))->isVisible());

  click(QStringLiteral("policy-add-first-rule"));
  ASSERT_EQ(drafted().rules.size(), 1);
  EXPECT_EQ(drafted().rules[0].type, RuleType::geosite);
  EXPECT_EQ(drafted().rules[0].action, RuleAction::proxy);
  click(QStringLiteral("policy-save"));
  EXPECT_EQ(screen->message(), QStringLiteral("Saved “\u2066New policy\u2069”"));
  EXPECT_NE(find(QStringLiteral("policy-tile-1001")), nullptr);
  EXPECT_NE(find(QStringLiteral("delete-policy-1001")), nullptr);
  // Not the active policy: the connection is left alone.
  EXPECT_TRUE(connection->calls.isEmpty());

  click(QStringLiteral("activate-policy-1001"));
  EXPECT_EQ(connection->calls, QStringList{QStringLiteral("selectPolicy 1001")});
}

TEST_F(PolicyScreenTest, SavingTheActivePolicyReconfiguresAndAFailureIsShown) {
  editor()->applyNameDialog(QStringLiteral("Mine"), QStringLiteral("About"));
  EXPECT_EQ(status(), QStringLiteral("Editing · Mine *"));
  connection->failReconfigure = QStringLiteral("core refused");
  click(QStringLiteral("policy-save"));
  EXPECT_EQ(connection->calls, QStringList{QStringLiteral("reconfigureIfConnected")});
  EXPECT_EQ(screen->message(), QStringLiteral("Save failed: core refused"));
  // An empty name keeps the old one and takes the description.
  editor()->applyNameDialog(QStringLiteral("  "), QStringLiteral("Other"));
  EXPECT_EQ(drafted().name, QStringLiteral("Mine"));
  EXPECT_EQ(drafted().description, QStringLiteral("Other"));
}

// The name field of "Edit policy details" shows the name without emoji
// presentation selectors, which would cut "🏳️‍🌈" into pieces; the name is
// the policy's identity, so a save without a change keeps it byte for byte
// and text typed after it keeps the selectors of the part before.
TEST_F(PolicyScreenTest, TheNameDialogKeepsTheStoredNamesSelectors) {
  const QString pride = QString::fromUtf8("🏳️‍🌈 Mine");
  editor()->applyNameDialog(pride, QString());
  ASSERT_EQ(drafted().name.toStdString(), pride.toStdString());
  const auto openNameDialog = [this] {
    click(QStringLiteral("policy-edit-name"));
    return find<QLineEdit>(QStringLiteral("policy-edit-name-input"));
  };
  QLineEdit *name = openNameDialog();
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text().toStdString(), "🏳‍🌈 Mine");
  click(QStringLiteral("policy-edit-save"));
  EXPECT_EQ(drafted().name.toStdString(), pride.toStdString());

  name = openNameDialog();
  ASSERT_NE(name, nullptr);
  name->setFocus();
  QTest::keyClick(name, Qt::Key_End);
  QTest::keyClicks(name, QStringLiteral(" 2"));
  click(QStringLiteral("policy-edit-save"));
  EXPECT_EQ(drafted().name.toStdString(), (pride + QStringLiteral(" 2")).toStdString());
}

TEST_F(PolicyScreenTest, TheUnsavedChangesDialogGuardsSelectingAnotherPolicy) {
  editor()->applyNameDialog(QStringLiteral("Edited"), QString());
  QTest::mouseClick(find(QStringLiteral("policy-tile-2")), Qt::LeftButton);
  answer(QStringLiteral("policy-unsaved-changes-dialog"), QStringLiteral("policy-keep-editing"));
  settle();
  EXPECT_EQ(selectedPolicyIdProvider(*container).value(), 1);
  EXPECT_EQ(drafted().name, QStringLiteral("Edited"));

  QTest::mouseClick(find(QStringLiteral("policy-tile-2")), Qt::LeftButton);
  answer(QStringLiteral("policy-unsaved-changes-dialog"), QStringLiteral("policy-discard-changes"));
  settle();
  EXPECT_EQ(selectedPolicyIdProvider(*container).value(), 2);
  EXPECT_EQ(status(), QStringLiteral("Editing · Global Proxy"));
  EXPECT_EQ(policyListProvider(*container).value()->at(0).name, QStringLiteral("Smart Routing"));
}

// The draft holds what the port inputs show, keystroke by keystroke; a port
// the core would refuse is named under the row, and Save refuses it rather
// than storing an earlier value the row no longer shows.
TEST_F(PolicyScreenTest, PortInputsPassWhatTheyShowAndSaveRefusesAWrongPort) {
  ASSERT_NE(editor()->row(0), nullptr);
  // Looked up each time: a save may give the page new rows.
  const auto start = [&] { return editor()->row(0)->findChild<QLineEdit *>(QStringLiteral("rule-port-start")); };
  const auto end = [&] { return editor()->row(0)->findChild<QLineEdit *>(QStringLiteral("rule-port-end")); };
  const auto problem = [&] { return editor()->row(0)->findChild<QLabel *>(QStringLiteral("rule-port-problem")); };
  const auto stored = [&] { return policyListProvider(*container).value()->at(0).rules.at(0).port; };
  type(start(), QStringLiteral("90"));
  EXPECT_EQ(drafted().rules[0].port, QStringLiteral("90"));
  click(QStringLiteral("policy-save"));
  ASSERT_EQ(stored(), QStringLiteral("90"));
  ASSERT_FALSE(policyDraftProvider(*container).isDirty());
  connection->calls.clear();

  // A wrong end typed on a clean draft: the draft holds what the row shows,
  // so it is unsaved (leaving the page asks), and Save refuses it.
  type(end(), QStringLiteral("8"));
  EXPECT_EQ(problem()->text(), QStringLiteral("The start port must not be above the end port"));
  EXPECT_FALSE(problem()->isHidden());
  EXPECT_EQ(drafted().rules[0].port, QStringLiteral("90-8"));
  EXPECT_TRUE(policyDraftProvider(*container).isDirty());
  EXPECT_EQ(status(), QStringLiteral("Editing · Smart Routing *"));
  click(QStringLiteral("policy-save"));
  EXPECT_TRUE(screen->message().startsWith(QStringLiteral("Save failed: "))) << screen->message().toStdString();
  EXPECT_EQ(stored(), QStringLiteral("90"));
  EXPECT_TRUE(connection->calls.isEmpty()) << "the core is not reloaded";
  EXPECT_EQ(start()->text(), QStringLiteral("90"));
  EXPECT_EQ(end()->text(), QStringLiteral("8"));

  type(end(), QStringLiteral("8080"));
  EXPECT_TRUE(problem()->isHidden());
  EXPECT_EQ(drafted().rules[0].port, QStringLiteral("90-8080"));
  // Typed over: the draft follows each keystroke up to 70000, which is no
  // port and is shown and refused as such, not stored as 7000.
  start()->selectAll();
  QTest::keyClicks(start(), QStringLiteral("70000"));
  settle();
  EXPECT_EQ(problem()->text(), QStringLiteral("Ports are whole numbers from 1 to 65535"));
  EXPECT_EQ(drafted().rules[0].port, QStringLiteral("70000-8080"));
  click(QStringLiteral("policy-save"));
  EXPECT_TRUE(screen->message().startsWith(QStringLiteral("Save failed: ")));
  EXPECT_EQ(stored(), QStringLiteral("90"));
  EXPECT_TRUE(connection->calls.isEmpty());
  QTest::keyClick(start(), Qt::Key_Backspace);
  settle();
  EXPECT_TRUE(problem()->isHidden());
  click(QStringLiteral("policy-save"));
  EXPECT_EQ(stored(), QStringLiteral("7000-8080"));
  EXPECT_EQ(connection->calls, QStringList{QStringLiteral("reconfigureIfConnected")});

  RuleRow *row = editor()->row(0);
  type(start(), QString());
  EXPECT_EQ(drafted().rules[0].port, QString());
  // The row kept its inputs through its own changes; the end still shows 8080.
  EXPECT_EQ(editor()->row(0), row);
  EXPECT_EQ(end()->text(), QStringLiteral("8080"));
  // Letters never get into the inputs.
  type(start(), QStringLiteral("8a0"));
  EXPECT_EQ(start()->text(), QStringLiteral("80"));
}

TEST_F(PolicyScreenTest, DroppingTheThirdRuleAboveTheFirstMakesItRuleOne) {
  ASSERT_GE(editor()->rowCount(), 3);
  const QString third = drafted().rules[2].matchValue;
  QMimeData mime;
  mime.setData(QStringLiteral("application/x-zarv-rule-index"), QByteArray("2"));
  QWidget *area = editor()->rowsArea();
  const QPoint top(10, editor()->row(0)->geometry().top() + 2);
  QDragEnterEvent enter(top, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(top, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area, &drop);
  settle();
  EXPECT_EQ(drafted().rules[0].matchValue, third);
  EXPECT_EQ(editor()->row(0)->findChild<QLabel *>(QStringLiteral("rule-number"))->text(), QStringLiteral("1"));
  EXPECT_EQ(editor()->row(0)->rule().matchValue, third);
  // Dropped below the last row: it goes to the end.
  mime.setData(QStringLiteral("application/x-zarv-rule-index"), QByteArray("0"));
  QDragEnterEvent again(QPoint(10, area->height() - 1), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area, &again);
  QDropEvent end(QPoint(10, area->height() - 1), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area, &end);
  settle();
  EXPECT_EQ(drafted().rules.last().matchValue, third);
}

TEST_F(PolicyScreenTest, DeletingAndRestoringAskFirst) {
  const Policy own = policyListProvider(*container).save(Policy{.name = QStringLiteral("Own")});
  selectedPolicyIdProvider(*container).setValue(own.id);
  settle();
  click(QStringLiteral("delete-policy-1001"));
  answer(QStringLiteral("policy-delete-dialog"), QStringLiteral("policy-delete-dialog-no"));
  settle();
  EXPECT_NE(find(QStringLiteral("policy-tile-1001")), nullptr);
  click(QStringLiteral("delete-policy-1001"));
  answer(QStringLiteral("policy-delete-dialog"), QStringLiteral("policy-delete-dialog-yes"));
  settle();
  EXPECT_EQ(find(QStringLiteral("policy-tile-1001")), nullptr);
  EXPECT_EQ(selectedPolicyIdProvider(*container).value(), 1);

  click(QStringLiteral("restore-built-in-policies"));
  answer(QStringLiteral("policy-restore-dialog"), QStringLiteral("policy-restore-dialog-yes"));
  settle();
  EXPECT_EQ(screen->message(), QStringLiteral("Built-in policies restored"));
  EXPECT_EQ(connection->calls, QStringList{QStringLiteral("reconfigureIfConnected")});
}

// Each action of the list that fails says why in the message bar, with the
// failure made underneath: the connection that refuses a policy or a
// reconfigure, the store that refuses to delete the policy the connection
// took meanwhile. The list stays as it was and every button works again.
TEST_F(PolicyScreenTest, FailedListActionsAreToldAndLeaveTheListUsable) {
  const Policy own = policyListProvider(*container).save(Policy{.name = QStringLiteral("Own")});
  settle();
  const QString refused = QStringLiteral("The core could not be started");
  struct Case {
    const char *name;
    std::function<void()> act;
    QString message;
  };
  const std::vector<Case> cases{
      {"an activation the connection refuses",
       [&] {
         connection->failSelect = refused;
         click(QStringLiteral("activate-policy-2"));
       },
       refused},
      {"a restore whose reconfigure fails",
       [&] {
         connection->failReconfigure = refused;
         click(QStringLiteral("restore-built-in-policies"));
         answer(QStringLiteral("policy-restore-dialog"), QStringLiteral("policy-restore-dialog-yes"));
       },
       QStringLiteral("Restore failed: ") + refused},
      {"deleting the policy the connection took while the dialog was open",
       [&] {
         click(QStringLiteral("delete-policy-%1").arg(*own.id));
         activePolicyIdProvider(*container).setValue(*own.id);
         answer(QStringLiteral("policy-delete-dialog"), QStringLiteral("policy-delete-dialog-yes"));
       },
       QStringLiteral("Delete failed: Activate another policy before deleting the active policy")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    activePolicyIdProvider(*container).setValue(1);
    connection->failSelect.clear();
    connection->failReconfigure.clear();
    TransientMessage::show(screen.get(), QString());
    settle();
    c.act();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->message().isEmpty(); }, test::kEventWaitMs));
    EXPECT_EQ(screen->message().toStdString(), c.message.toStdString());
    settle();
    // Nothing is left half done: the custom policy is still listed and no
    // activation is still marked as running.
    EXPECT_NE(find(QStringLiteral("policy-tile-%1").arg(*own.id)), nullptr);
    EXPECT_FALSE(activatingPolicyIdProvider(*container).value().has_value());
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("restore-built-in-policies"))->isEnabled());
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("activate-policy-3"))->isEnabled());
  }
  connection->failSelect.clear();
  connection->failReconfigure.clear();
}

// The page's connection is the page's alone, as in the application. An
// action may end after the user left the page: the restore or save was
// confirmed and the store has it, so a running connection still takes it up,
// and the connection goes only once nothing waits on it.
TEST_F(PolicyScreenTest, ActionsStillReachTheConnectionAfterThePageWent) {
  // Records into a log that outlives it; an activation waits at a gate.
  class LoggingConnection : public PolicyConnection {
  public:
    LoggingConnection(std::shared_ptr<QStringList> log, std::shared_ptr<Completion> held)
        : m_log(std::move(log)), m_held(std::move(held)) {}
    ~LoggingConnection() override { m_log->append(QStringLiteral("destroyed")); }
    QCoro::Task<void> selectPolicy(Policy policy) override {
      const std::shared_ptr<Completion> held = m_held;
      co_await held->wait();
      m_log->append(QStringLiteral("selectPolicy %1").arg(policy.id.value_or(0)));
    }
    QCoro::Task<void> reconfigureIfConnected() override {
      m_log->append(QStringLiteral("reconfigureIfConnected"));
      co_return;
    }

  private:
    std::shared_ptr<QStringList> m_log;
    std::shared_ptr<Completion> m_held;
  };
  // Clicks without settling: the action must still wait when the page goes.
  const auto press = [this](const QString &name) {
    auto *button = find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    turns();
  };
  struct Case {
    const char *name;
    // Starts the action on the page; a write it waits for is held at `writes`,
    // an activation at the connection's gate.
    std::function<void(std::optional<test::WorkerPoolGate> &)> start;
    QStringList calls;
    // The stored name of the active policy afterwards.
    QString stored;
  };
  const std::vector<Case> cases{
      {"a confirmed restore of the built-ins",
       [&](std::optional<test::WorkerPoolGate> &writes) {
         Policy edited = policyListProvider(*container).value()->at(0);
         edited.name = QStringLiteral("Edited");
         policyListProvider(*container).save(edited);
         settle();
         writes.emplace();
         press(QStringLiteral("restore-built-in-policies"));
         ASSERT_TRUE(QTest::qWaitFor([&] { return find<QDialog>(QStringLiteral("policy-restore-dialog")) != nullptr; },
                                     test::kEventWaitMs));
         press(QStringLiteral("policy-restore-dialog-yes"));
       },
       {QStringLiteral("reconfigureIfConnected")},
       QStringLiteral("Smart Routing")},
      {"a save of the active policy",
       [&](std::optional<test::WorkerPoolGate> &writes) {
         editor()->applyNameDialog(QStringLiteral("Edited"), QString());
         writes.emplace();
         press(QStringLiteral("policy-save"));
       },
       {QStringLiteral("reconfigureIfConnected")},
       QStringLiteral("Edited")},
      {"an activation",
       [&](std::optional<test::WorkerPoolGate> &) { press(QStringLiteral("activate-policy-2")); },
       {QStringLiteral("selectPolicy 2")},
       QStringLiteral("Edited")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<QStringList>();
    auto held = std::make_shared<Completion>();
    activePolicyIdProvider(*container).setValue(1);
    selectedPolicyIdProvider(*container).setValue(1);
    screen = std::make_unique<PolicyScreen>(*container, std::make_shared<LoggingConnection>(log, held));
    screen->show();
    settle();
    std::optional<test::WorkerPoolGate> writes;
    c.start(writes);
    ASSERT_TRUE(log->isEmpty()) << log->join(QStringLiteral(", ")).toStdString();
    {
      // A use of the gone page's connection fails here at once.
      test::FreedMemoryPoison poison(0xA5);
      screen.reset();
      turns();
      if (writes) {
        EXPECT_FALSE(policyListProvider(*container).lastWrite().isDone());
        writes->release();
      }
      held->finish();
      // The action resumes on a later turn once its write is done.
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return policyListProvider(*container).lastWrite().isDone() && log->contains(QStringLiteral("destroyed")); },
          test::kEventWaitMs));
      turns();
    }
    EXPECT_EQ(log->join(QStringLiteral(", ")).toStdString(),
              (c.calls + QStringList{QStringLiteral("destroyed")}).join(QStringLiteral(", ")).toStdString());
    EXPECT_TRUE(policyListProvider(*container).lastWrite().isDone());
    EXPECT_EQ(policyListProvider(*container).value()->at(0).name, c.stored);
  }
}

TEST_F(PolicyScreenTest, ExportThenImportGivesANewUnsavedDraft) {
  const QString path = dir.path() + QStringLiteral("/out.json");
  QString suggested;
  QString filter;
  QString chosen = path;
  screen->setFileDialogs(PolicyFileDialogs{
      [&](QWidget *, const QString &, const QString &f, const QString &name) {
        suggested = name;
        filter = f;
        return chosen;
      },
      [&](QWidget *, const QString &, const QString &) { return chosen; }});
  editor()->applyNameDialog(QStringLiteral("Shared"), QString());
  click(QStringLiteral("policy-export"));
  EXPECT_EQ(suggested, QStringLiteral("Shared.zarv-policy.json"));
  EXPECT_EQ(filter, QStringLiteral("Zarv policy configuration (*.json)"));
  EXPECT_EQ(screen->message(), QStringLiteral("Configuration exported to ") + path);
  ASSERT_TRUE(QFile::exists(path));

  // Importing over unsaved edits asks, once the file is read (on a worker);
  // "keep editing" leaves everything.
  const auto asked = [this] {
    return QTest::qWaitFor([this] { return find<QDialog>(QStringLiteral("policy-unsaved-changes-dialog")) != nullptr; },
                           test::kEventWaitMs);
  };
  click(QStringLiteral("policy-import"));
  ASSERT_TRUE(asked());
  answer(QStringLiteral("policy-unsaved-changes-dialog"), QStringLiteral("policy-keep-editing"));
  settle();
  EXPECT_EQ(drafted().id, 1);
  click(QStringLiteral("policy-import"));
  ASSERT_TRUE(asked());
  answer(QStringLiteral("policy-unsaved-changes-dialog"), QStringLiteral("policy-discard-changes"));
  settle();
  EXPECT_EQ(drafted().id, std::nullopt);
  EXPECT_EQ(drafted().name, QStringLiteral("Shared"));
  EXPECT_EQ(status(), QStringLiteral("Editing · Shared *"));
  EXPECT_EQ(screen->message(), QStringLiteral("Configuration imported. Review and save it."));

  QFile bad(path);
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("{\"schema\":\"zarv.policy\",\"version\":2}");
  bad.close();
  click(QStringLiteral("policy-import"));
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return screen->message().startsWith(QStringLiteral("Failed to import configuration: ")); },
      test::kEventWaitMs));
  EXPECT_TRUE(screen->message().contains(QStringLiteral("Unsupported Zarv policy configuration")));
  // A cancelled dialog does nothing.
  chosen.clear();
  const QString before = screen->message();
  click(QStringLiteral("policy-export"));
  EXPECT_EQ(screen->message(), before);
}

// The file dialogs belong to the window: the user may leave the page while
// one is open, which deletes the page. Once the dialog returns nothing
// touches the gone page; an export the user chose a place for is still
// written, an import is dropped.
TEST_F(PolicyScreenTest, LeavingThePageWhileAFileDialogIsOpen) {
  const QString path = dir.path() + QStringLiteral("/left.json");
  for (const char *action : {"policy-export", "policy-import"}) {
    SCOPED_TRACE(action);
    QWidget window;
    new QVBoxLayout(&window);
    QPointer<PolicyScreen> page = new PolicyScreen(*container, connection, &window);
    window.layout()->addWidget(page);
    window.resize(1100, 720);
    window.show();
    settle();
    QWidget *parent = nullptr;
    bool pageAliveInDialog = false;
    const auto leave = [&](QWidget *dialogParent) {
      parent = dialogParent;
      // What the shell does when another page is chosen.
      page->deleteLater();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      pageAliveInDialog = !page.isNull();
      return path;
    };
    page->setFileDialogs(PolicyFileDialogs{
        [&](QWidget *p, const QString &, const QString &, const QString &) { return leave(p); },
        [&](QWidget *p, const QString &, const QString &) { return leave(p); }});
    const std::optional<qint64> draftBefore = drafted().id;
    auto *button = page->findChild<QAbstractButton *>(QString::fromLatin1(action));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    settle();
    EXPECT_EQ(parent, &window) << "the dialog's parent is the window, not the page";
    EXPECT_FALSE(pageAliveInDialog);
    EXPECT_TRUE(page.isNull());
    if (QLatin1String(action) == QLatin1String("policy-export")) {
      EXPECT_TRUE(QFile::exists(path)) << "the chosen export is written";
    } else {
      EXPECT_EQ(drafted().id, draftBefore) << "no import into a page that is gone";
    }
  }
}

} // namespace
} // namespace zarv

namespace zarv {
namespace {

// Pictures of the page for a look by eye, written only when ZARV_SHOTS_DIR
// names a folder.
// At the page size of a 1240 x 680 window, every choice of every rule row
// reads in full and the row's delete button is on screen, in three languages.
TEST_F(PolicyScreenTest, RuleRowsFitASmallWindowUncut) {
  screen->resize(1012, 640);
  for (const char *language : {"en", "zh", "ar"}) {
    const QString code = QString::fromLatin1(language);
    DesktopLocaleScope::set(screen.get(), code);
    screen->setLayoutDirection(code == QStringLiteral("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(editor(), &change);
    for (int i = 0; i < editor()->rowCount(); ++i) {
      QApplication::sendEvent(editor()->row(i), &change);
    }
    settle();
    ASSERT_GT(editor()->rowCount(), 0);
    for (int i = 0; i < editor()->rowCount(); ++i) {
      RuleRow *row = editor()->row(i);
      for (const char *name : {"rule-type", "rule-action", "rule-dns", "rule-network"}) {
        auto *field = row->findChild<DesktopDropdown *>(QString::fromLatin1(name));
        ASSERT_NE(field, nullptr) << name;
        auto *text = field->findChild<OverflowTooltipText *>(QStringLiteral("desktop-dropdown-text"));
        ASSERT_NE(text, nullptr);
        EXPECT_FALSE(text->isOverflowing()) << language << " row " << i << " " << name << ": " << text->text().toStdString();
      }
      auto *remove = row->findChild<QWidget *>(QStringLiteral("rule-delete"));
      const QRect onScreen(remove->mapTo(screen.get(), QPoint(0, 0)), remove->size());
      EXPECT_TRUE(screen->rect().contains(onScreen)) << language << " row " << i;
      if (row->isVisible() && !row->visibleRegion().isEmpty()) {
        EXPECT_FALSE(remove->visibleRegion().isEmpty()) << language << " row " << i;
      }
    }
    for (QScrollBar *bar : editor()->findChildren<QScrollBar *>()) {
      if (bar->orientation() == Qt::Horizontal) {
        EXPECT_FALSE(bar->isVisible()) << language;
      }
    }
  }
}

// The hint above the rules begins with a mark (a left-to-right symbol): the
// hint still reads in the interface's direction, as a label lays out a text
// by its first strongly directed character outside isolates.
TEST_F(PolicyScreenTest, TheRuleHintReadsInTheInterfacesDirection) {
  for (const char *language : {"en", "ar", "zh"}) {
    const QString code = QString::fromLatin1(language);
    DesktopLocaleScope::set(screen.get(), code);
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(editor(), &change);
    settle();
    auto *hint = editor()->findChild<QLabel *>(QStringLiteral("policy-rule-hint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->text().contains(QStringLiteral("ⓘ")));
    EXPECT_EQ(hint->text().isRightToLeft(), code == QLatin1String("ar")) << hint->text().toStdString();
  }
  DesktopLocaleScope::set(screen.get(), QStringLiteral("en"));
}

TEST_F(PolicyScreenTest, AddedRulesGoBeforeTheCatchAllAndRulesDraggedBelowItAreMarked) {
  const int before = editor()->rowCount();
  ASSERT_GE(before, 2);
  ASSERT_EQ(drafted().rules.last().type, RuleType::match);
  const auto mark = [this](int row) { return editor()->row(row)->findChild<QLabel *>(QStringLiteral("rule-unreachable")); };

  click(QStringLiteral("policy-add-rule"));
  settle();
  ASSERT_EQ(drafted().rules.size(), before + 1);
  EXPECT_EQ(drafted().rules.last().type, RuleType::match);
  EXPECT_EQ(drafted().rules[before - 1].type, RuleType::geosite);
  EXPECT_TRUE(drafted().rules[before - 1].matchValue.isEmpty());
  for (int i = 0; i < editor()->rowCount(); ++i) {
    EXPECT_TRUE(mark(i)->isHidden()) << i;
  }

  // The first rule dragged below the catch-all: it can never match, and the
  // row says so.
  QMimeData mime;
  mime.setData(QStringLiteral("application/x-zarv-rule-index"), QByteArray("0"));
  QWidget *area = editor()->rowsArea();
  const QPoint bottom(10, area->height() - 1);
  QDragEnterEvent enter(bottom, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area, &enter);
  QDropEvent drop(bottom, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area, &drop);
  settle();
  const int last = editor()->rowCount() - 1;
  ASSERT_EQ(drafted().rules[last - 1].type, RuleType::match);
  EXPECT_FALSE(mark(last)->isHidden());
  EXPECT_TRUE(editor()->row(last)->isUnreachable());
  EXPECT_TRUE(mark(last)->toolTip().contains(QStringLiteral("MATCH"))) << mark(last)->toolTip().toStdString();
  for (int i = 0; i < last; ++i) {
    EXPECT_TRUE(mark(i)->isHidden()) << i;
  }
  // In the interface language.
  DesktopLocaleScope::set(screen.get(), QStringLiteral("zh"));
  QEvent change(QEvent::LanguageChange);
  QApplication::sendEvent(editor()->row(last), &change);
  EXPECT_TRUE(mark(last)->text().contains(QStringLiteral("永不匹配"))) << mark(last)->text().toStdString();
  DesktopLocaleScope::set(screen.get(), QStringLiteral("en"));
  QApplication::sendEvent(editor()->row(last), &change);

  // Dragged back above the catch-all, the mark goes.
  mime.setData(QStringLiteral("application/x-zarv-rule-index"), QByteArray::number(last));
  const QPoint top(10, editor()->row(0)->geometry().top() + 2);
  QDragEnterEvent enterTop(top, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area, &enterTop);
  QDropEvent dropTop(top, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area, &dropTop);
  settle();
  for (int i = 0; i < editor()->rowCount(); ++i) {
    EXPECT_TRUE(mark(i)->isHidden()) << i;
  }
}

// A policy of thousands of rules (an imported file of 4,500 took minutes to
// lay out, a row each): only the rows in view are made, scrolling makes the
// next ones and lets go of those left behind, and an edit reaches the draft.
// A stored name of any length is cut before it is laid out.
TEST_F(PolicyScreenTest, ManyRulesMakeOnlyTheRowsInViewAndLongNamesAreCut) {
  Policy policy;
  policy.name = QString(1040000, QLatin1Char('N'));
  policy.description = QString(100000, QLatin1Char('d'));
  policy.emoji = QStringLiteral("✨");
  for (int i = 0; i < 4500; ++i) {
    policy.rules.append(Rule::make(RuleAction::direct, RuleType::domain, QStringLiteral("host%1.example").arg(i),
                                   RuleDnsMode::automatic, QStringLiteral("rule-%1").arg(i)));
  }
  policy.rules.append(Rule::make(RuleAction::proxy, RuleType::match, QString(), RuleDnsMode::automatic,
                                 QStringLiteral("rule-match")));
  policyDraftProvider(*container).startNew(policy);
  settle();
  ASSERT_EQ(editor()->rowCount(), 4501);
  const auto made = [this] { return editor()->rowsArea()->findChildren<RuleRow *>(Qt::FindDirectChildrenOnly); };
  const auto shown = [&made] {
    QList<RuleRow *> rows;
    for (RuleRow *row : made()) {
      if (row->isVisible()) {
        rows.append(row);
      }
    }
    return rows;
  };
  EXPECT_GE(shown().size(), 1);
  EXPECT_LE(shown().size(), 40);
  const auto shownNames = [&shown] {
    QStringList names;
    for (RuleRow *row : shown()) {
      names.append(row->objectName());
    }
    return names;
  };
  EXPECT_TRUE(shownNames().contains(QStringLiteral("rule-row-rule-0"))) << shownNames().join(u' ').toStdString();
  EXPECT_LE(find<QLabel>(QStringLiteral("policy-editor-name"))->text().size(), kDisplayPrefixLength + 1);
  EXPECT_LE(find<QLabel>(QStringLiteral("policy-editor-summary"))->text().size(), kDisplayPrefixLength + 40);

  QScrollBar *bar = editor()->rulesView()->verticalScrollBar();
  bar->setValue(bar->maximum());
  settle();
  const QStringList names = shownNames();
  EXPECT_TRUE(names.contains(QStringLiteral("rule-row-rule-match"))) << names.join(u' ').toStdString();
  EXPECT_FALSE(names.contains(QStringLiteral("rule-row-rule-0")));
  EXPECT_LE(names.size(), 40);
  // The rows in view show their rule, marks included, and pass an edit on.
  RuleRow *last = editor()->row(4500);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->findChild<QLabel *>(QStringLiteral("rule-number"))->text(), QStringLiteral("4501"));
  RuleRow *beforeLast = editor()->row(4499);
  auto *value = beforeLast->findChild<QLineEdit *>(QStringLiteral("rule-value"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->text(), QStringLiteral("host4499.example"));
  type(value, QStringLiteral("edited.example"));
  EXPECT_EQ(drafted().rules[4499].matchValue, QStringLiteral("edited.example"));
  // The row typed in is the same one: its input keeps what was typed.
  EXPECT_EQ(editor()->row(4499), beforeLast);

  // Saving refuses the name with its limit, in words.
  click(QStringLiteral("policy-save"));
  EXPECT_EQ(screen->message(), QStringLiteral("Save failed: A policy name can be at most 256 characters long"));
}

// The list shows a rule that scrolls into view in a row another rule left:
// every row must show its own rule (number, value) and nothing of the one
// before, an edit far down must reach the rule it shows, and keys typed after
// the row was taken over must not reach the rule it shows now.
TEST_F(PolicyScreenTest, RowsTakenOverByScrollingShowAndEditTheirOwnRule) {
  Policy policy;
  policy.name = QStringLiteral("Many");
  for (int i = 0; i < 300; ++i) {
    policy.rules.append(Rule::make(i % 3 == 0 ? RuleAction::proxy : RuleAction::direct,
                                   i % 2 == 0 ? RuleType::domain : RuleType::ip,
                                   QStringLiteral("value-%1.example").arg(i), RuleDnsMode::automatic,
                                   QStringLiteral("r%1").arg(i)));
  }
  policy.rules.append(Rule::make(RuleAction::proxy, RuleType::match, QString(), RuleDnsMode::automatic,
                                 QStringLiteral("r-match")));
  policyDraftProvider(*container).startNew(policy);
  screen->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
  settle();
  QWidget *area = editor()->rowsArea();
  QScrollBar *bar = editor()->rulesView()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  const auto rowOf = [&area](int rule) {
    return area->findChild<RuleRow *>(QStringLiteral("rule-row-r%1").arg(rule), Qt::FindDirectChildrenOnly);
  };
  const auto wheel = [this, &area] {
    const QPointF at(area->width() / 2.0, area->height() / 2.0);
    QWheelEvent event(at, area->mapToGlobal(at), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(area, &event);
    settle();
  };
  const auto expectRowsShowTheirRules = [&] {
    for (RuleRow *row : area->findChildren<RuleRow *>(Qt::FindDirectChildrenOnly)) {
      if (row->isHidden()) {
        continue;
      }
      const int index = drafted().rules.indexOf(row->rule());
      ASSERT_GE(index, 0) << row->objectName().toStdString();
      EXPECT_EQ(row->objectName(), QStringLiteral("rule-row-") + drafted().rules[index].id);
      EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("rule-number"))->text(), QString::number(index + 1));
      EXPECT_EQ(row->findChild<QLineEdit *>(QStringLiteral("rule-value"))->text(), drafted().rules[index].matchValue);
      EXPECT_EQ(row->findChild<DesktopDropdown *>(QStringLiteral("rule-type"))->value().toInt(),
                static_cast<int>(drafted().rules[index].type));
    }
  };

  // Typing in the first rule, then scrolling it out of view: its row goes to
  // another rule, and what is typed next reaches no rule.
  auto *firstValue = rowOf(0)->findChild<QLineEdit *>(QStringLiteral("rule-value"));
  QTest::mouseClick(firstValue, Qt::LeftButton, {}, firstValue->rect().center());
  ASSERT_TRUE(firstValue->hasFocus());
  QTest::keyClick(firstValue, Qt::Key_End);
  QTest::keyClicks(firstValue, QStringLiteral("-a"));
  settle();
  ASSERT_EQ(drafted().rules[0].matchValue, QStringLiteral("value-0.example-a"));
  const QList<Rule> beforeScroll = drafted().rules;
  int wheels = 0;
  while (rowOf(0) != nullptr && wheels < 50) {
    wheel();
    ++wheels;
  }
  ASSERT_EQ(rowOf(0), nullptr) << "the first rule's row was not let go";
  if (QWidget *focused = QApplication::focusWidget()) {
    QTest::keyClicks(focused, QStringLiteral("zz"));
    settle();
  }
  EXPECT_EQ(drafted().rules, beforeScroll);
  expectRowsShowTheirRules();

  // Through all the rows to the end: each row shows its own rule all along.
  while (bar->value() < bar->maximum() && wheels < 2000) {
    wheel();
    ++wheels;
    if (wheels % 10 == 0) {
      expectRowsShowTheirRules();
    }
  }
  ASSERT_EQ(bar->value(), bar->maximum());
  expectRowsShowTheirRules();

  // An edit far down reaches that rule and no other.
  RuleRow *far = rowOf(295);
  ASSERT_NE(far, nullptr);
  auto *value = far->findChild<QLineEdit *>(QStringLiteral("rule-value"));
  QTest::mouseClick(value, Qt::LeftButton, {}, value->rect().center());
  value->selectAll();
  QTest::keyClick(value, Qt::Key_Backspace);
  QTest::keyClicks(value, QStringLiteral("far.example"));
  settle();
  QList<Rule> expected = beforeScroll;
  expected[295] = expected[295].copyWith(Rule::Changes{.value = QStringLiteral("far.example")});
  EXPECT_EQ(drafted().rules, expected);
  EXPECT_EQ(rowOf(295), far);
  expectRowsShowTheirRules();
}

TEST_F(PolicyScreenTest, Screenshots) {
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (folder.isEmpty()) {
    GTEST_SKIP() << "ZARV_SHOTS_DIR not set";
  }
  // The colours the application window uses.
  AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  screen->setPalette(AppTheme::dark().palette());
  screen->setAutoFillBackground(true);
  for (const char *language : {"en", "zh", "ar"}) {
    const QString code = QString::fromLatin1(language);
    DesktopLocaleScope::set(screen.get(), code);
    screen->setLayoutDirection(code == QStringLiteral("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(screen.get(), &change);
    QApplication::sendEvent(find(QStringLiteral("policy-list-panel")), &change);
    QApplication::sendEvent(editor(), &change);
    for (int i = 0; i < editor()->rowCount(); ++i) {
      QApplication::sendEvent(editor()->row(i), &change);
    }
    settle();
    auto *start = editor()->row(0)->findChild<QLineEdit *>(QStringLiteral("rule-port-start"));
    auto *end = editor()->row(0)->findChild<QLineEdit *>(QStringLiteral("rule-port-end"));
    type(start, QStringLiteral("443"));
    type(end, QStringLiteral("80"));
    settle();
    screen->grab().save(folder + QStringLiteral("/policy-") + code + QStringLiteral(".png"));
    if (!editor()->row(editor()->rowCount() - 1)->isUnreachable()) {
      Policy moved = drafted();
      moved.rules.move(0, moved.rules.size() - 1);
      policyDraftProvider(*container).update(moved);
    }
    for (int i = 0; i < editor()->rowCount(); ++i) {
      QApplication::sendEvent(editor()->row(i), &change);
    }
    settle();
    screen->grab().save(folder + QStringLiteral("/policy-unreachable-") + code + QStringLiteral(".png"));
  }
  // Many rules in a list, a stored name far over the limit, and Save's refusal
  // of it, at the smallest window and a common one.
  Policy many;
  many.name = QStringLiteral("Imported ") + QString(3000, QLatin1Char('N'));
  many.emoji = QStringLiteral("✨");
  for (int i = 0; i < 4500; ++i) {
    many.rules.append(Rule::make(i % 3 == 0 ? RuleAction::direct : RuleAction::proxy, RuleType::domain,
                                 QStringLiteral("host%1.example").arg(i), RuleDnsMode::automatic,
                                 QStringLiteral("many-%1").arg(i)));
  }
  for (const char *language : {"en", "zh", "ar"}) {
    const QString code = QString::fromLatin1(language);
    DesktopLocaleScope::set(screen.get(), code);
    AppI18n::setActiveLanguage(code);
    screen->setLayoutDirection(code == QStringLiteral("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(screen.get(), &change);
    QApplication::sendEvent(find(QStringLiteral("policy-list-panel")), &change);
    QApplication::sendEvent(editor(), &change);
    for (const QSize size : {QSize(784, 584), QSize(1280, 720)}) {
      screen->resize(size);
      policyDraftProvider(*container).startNew(many);
      settle();
      QScrollBar *bar = editor()->rulesView()->verticalScrollBar();
      bar->setValue(bar->maximum() / 2);
      settle();
      click(QStringLiteral("policy-save"));
      settle();
      const QString suffix = code + QStringLiteral("-") + QString::number(size.width()) + QStringLiteral(".png");
      screen->grab().save(folder + QStringLiteral("/policy-many-rules-") + suffix);
    }
  }
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}

} // namespace
} // namespace zarv
