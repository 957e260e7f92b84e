// The shared setting rows: the card's dividers, the row's click and the
// switch that carries out its change itself.

#include "base/async/completion.h"
#include "base/exceptions.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/setting_rows.h"
#include "shared/widgets/transient_message.h"

#include <QApplication>
#include <QCoroTask>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace zarv;

namespace {

// Runs several passes because work handled in one pass may post events that only a later pass
// delivers.
void settleRows() {
  for (int i = 0; i < 4; ++i) {
    QCoreApplication::processEvents();
  }
}

// Aims at the centre of the inner control, not of the whole widget, and settles before returning
// so callers can check the outcome at once.
void click(SettingSwitch *toggle) {
  QTest::mouseClick(toggle->control(), Qt::LeftButton, {}, toggle->control()->rect().center());
  settleRows();
}

} // namespace

TEST(SettingSectionView, DividersGoOnlyBetweenRows) {
  // One row must give 0 dividers and three rows 2, so a stray line before the first or after the
  // last row would be counted.
  for (const int rows : {1, 3}) {
    SettingSection section(QStringLiteral("Title"));
    for (int i = 0; i < rows; ++i) {
      section.addRow(new SettingRow(QStringLiteral("Row")));
    }
    EXPECT_EQ(section.findChildren<QFrame *>(QStringLiteral("setting-divider")).size(), rows - 1);
    EXPECT_EQ(section.title(), QStringLiteral("Title"));
  }
}

TEST(SettingRowView, ShowsOnlyWhatItIsGivenAndClicksRunTheAction) {
  QWidget window;
  auto *plain = new SettingRow(QStringLiteral("Only a title"), std::nullopt, nullptr, {}, &window);
  // A child of a hidden window is never visible, so without this the subtitle check below would
  // pass whatever the row did.
  window.show();
  settleRows();
  EXPECT_FALSE(plain->subtitleLabel()->isVisible());
  EXPECT_EQ(plain->trailing(), nullptr);
  // No action is set yet: this click must simply do nothing.
  QTest::mouseClick(plain, Qt::LeftButton);
  int taps = 0;
  plain->setOnTap([&taps] { ++taps; });
  plain->setSubtitle(QStringLiteral("Now with a subtitle"));
  EXPECT_TRUE(plain->subtitleLabel()->isVisible());
  QTest::mouseClick(plain, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(taps, 1);
  QTest::mouseClick(plain, Qt::RightButton, {}, QPoint(5, 5));
  EXPECT_EQ(taps, 1);
}

TEST(SettingSwitchView, WithoutAnActionItIsDisabledAndNeverChanges) {
  QWidget window;
  // Starts at true so that an unwanted flip would show up as false.
  auto *toggle = new SettingSwitch(true, {}, &window);
  window.show();
  settleRows();
  EXPECT_FALSE(toggle->control()->isEnabled());
  click(toggle);
  EXPECT_TRUE(toggle->displayedValue());
}

TEST(SettingSwitchView, ShowsTheNewValueAtOnceAndIgnoresClicksWhilePending) {
  QWidget window;
  // Holds the change open until the test calls finish(), which makes the pending state observable.
  auto gate = std::make_shared<Completion>();
  QList<bool> calls;
  auto *toggle = new SettingSwitch(false, [gate, &calls](bool on) -> QCoro::Task<void> {
    calls << on;
    co_await gate->wait();
  }, &window);
  window.show();
  settleRows();
  click(toggle);
  EXPECT_TRUE(toggle->displayedValue());
  EXPECT_TRUE(toggle->isPending());
  EXPECT_FALSE(toggle->control()->isEnabled());
  // One attempt by mouse and one from code; neither may reach the action, so calls keeps its
  // single entry.
  click(toggle);
  toggle->toggle(false);
  // The parent's value is ignored while the change runs.
  toggle->setValue(false);
  EXPECT_TRUE(toggle->displayedValue());
  EXPECT_EQ(calls, QList<bool>{true});
  gate->finish();
  settleRows();
  EXPECT_FALSE(toggle->isPending());
  // The false passed in while pending was dropped, not kept for later, so the finished change
  // stands.
  EXPECT_TRUE(toggle->displayedValue());
  EXPECT_TRUE(toggle->control()->isEnabled());
  // A toggle to the shown value does nothing; the parent's value is followed again.
  toggle->toggle(true);
  EXPECT_EQ(calls.size(), 1);
  toggle->setValue(false);
  EXPECT_FALSE(toggle->displayedValue());
}

TEST(SettingSwitchView, AFailedChangeGoesBackAndShowsTheFailure) {
  QWidget window;
  window.resize(400, 200);
  auto *toggle = new SettingSwitch(false, [](bool) -> QCoro::Task<void> {
    throw StateError(QStringLiteral("refused"));
    // Never reached, but it makes the lambda a coroutine: the exception is then stored in the
    // returned task instead of leaving the call directly.
    co_return;
  }, &window);
  window.show();
  settleRows();
  click(toggle);
  EXPECT_FALSE(toggle->displayedValue());
  EXPECT_FALSE(toggle->isPending());
  EXPECT_EQ(TransientMessage::current(&window), QStringLiteral("refused"));
}

TEST(SettingSwitchView, AnEndAfterTheSwitchIsGoneChangesNothing) {
  auto gate = std::make_shared<Completion>();
  auto window = std::make_unique<QWidget>();
  auto *toggle = new SettingSwitch(false, [gate](bool) -> QCoro::Task<void> {
    co_await gate->wait();
    throw StateError(QStringLiteral("late"));
  }, window.get());
  window->show();
  settleRows();
  click(toggle);
  // Deletes the switch with its window while the change still waits; finishing the gate first
  // would only repeat an ordinary failure.
  window.reset();
  gate->finish();
  settleRows();
  // No widget is left to inspect, so getting here without a crash is the result.
  SUCCEED();
}
