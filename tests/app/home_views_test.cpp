// The home page in the real window, as the route table builds it. The
// speed-test card: in a short window its slot is compact and so is the card,
// whose run button keeps a size a person can hit; a real click starts a run;
// the card switches form in place when the window grows, keeping its state.
// The subscription picker: hovering a row with a cut name shows the name.
// Each size and language is saved as a PNG under the build tree (screenshots/).
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "app/desktop_shell.h"
#include "base/base_providers.h"
#include "base/i18n/user_message.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/nodes_cache.h"
#include "base/storage/setting_bounds.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/dashboard/providers/speed_test_card_model.h"
#include "features/dashboard/widgets/speed_test_card.h"
#include "features/home/widgets/choice_dialog.h"
#include "shared/widgets/transient_message.h"
#include "support/event_wait.h"
#include "support/test_environment.h"
#include "support/node_cache_seed.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

using namespace zarv;
using namespace zarv::test;

namespace {

class HomeViews : public ShellViewsTest {
protected:
  void showHome(QSize size) {
    app().resize(size);
    app().router().go(QStringLiteral("/home"));
    finishPageChange();
    settle();
  }
  SpeedTestCard *card() { return find<SpeedTestCard>(QStringLiteral("speed-test-card")); }
  QToolButton *runButton() { return find<QToolButton>(QStringLiteral("speed-test-run")); }
  QWidget *slot() { return find<QWidget>(QStringLiteral("home-speedtest-slot")); }
};

TEST_F(HomeViews, AShortWindowGetsTheCompactCardAndItsButtonStartsARun) {
  setDashboard(MihomoStatus::connected, std::chrono::seconds(10), QStringLiteral("Tokyo 01"), QStringLiteral("JP"));
  showHome(QSize(1280, 360));
  ASSERT_NE(card(), nullptr);
  ASSERT_TRUE(slot()->property("compact").toBool()) << "the page marks a low slot compact";
  EXPECT_TRUE(card()->isCompact());
  EXPECT_NE(card()->findChild<QLabel *>(QStringLiteral("speed-test-compact-text")), nullptr);
  EXPECT_EQ(card()->gauge(), nullptr) << "no gauge in one line";

  QToolButton *run = runButton();
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(run->isVisible());
  EXPECT_GE(run->width(), 16);
  EXPECT_GE(run->height(), 16) << "the run button has room to be hit";
  EXPECT_TRUE(card()->rect().contains(run->geometry())) << "and lies inside its card";
  EXPECT_TRUE(run->isEnabled());

  // A real click at the button's middle starts a run. Without a listener
  // port the run ends at once in its failure, which the line shows in red.
  SpeedTestCardModel &model = card()->model();
  bool started = false;
  QObject::connect(&model, &SpeedTestCardModel::changed, run, [&] { started = started || model.isRunning(); });
  QTest::mouseClick(run, Qt::LeftButton, {}, run->rect().center());
  settle();
  EXPECT_TRUE(started);
  EXPECT_TRUE(model.hasError());
  EXPECT_TRUE(card()->findChild<QLabel *>(QStringLiteral("speed-test-compact-text"))->styleSheet().contains(
      QStringLiteral("#EF4444")));

  // A tall window: the same card, now in its full form, with the same state.
  SpeedTestCard *same = card();
  showHome(QSize(1280, 800));
  EXPECT_FALSE(slot()->property("compact").toBool());
  EXPECT_EQ(card(), same);
  EXPECT_FALSE(card()->isCompact());
  ASSERT_NE(card()->gauge(), nullptr);
  EXPECT_EQ(card()->findChild<QLabel *>(QStringLiteral("speed-test-compact-text")), nullptr);
  EXPECT_TRUE(&card()->model() == &model && model.hasError());
  EXPECT_TRUE(card()->findChild<QLabel *>(QStringLiteral("speed-test-title"))->styleSheet().contains(
      QStringLiteral("#EF4444")));
  EXPECT_GE(runButton()->height(), 16);
  EXPECT_TRUE(runButton()->isVisible());

  // And back, in every language's direction.
  for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar")}) {
    setLanguage(language);
    for (const QSize size : {QSize(1280, 360), QSize(784, 584), QSize(1280, 720), QSize(1920, 1080)}) {
      showHome(size);
      SCOPED_TRACE(QStringLiteral("%1 %2x%3").arg(language).arg(size.width()).arg(size.height()).toStdString());
      EXPECT_EQ(card()->isCompact(), slot()->property("compact").toBool());
      EXPECT_GE(runButton()->width(), 16);
      EXPECT_GE(runButton()->height(), 16);
      EXPECT_TRUE(card()->rect().contains(runButton()->geometry()));
      EXPECT_TRUE(app().grab().save(
          screenshotPath(QStringLiteral("home-speedtest-%1-%2x%3.png").arg(language).arg(size.width()).arg(size.height()))));
    }
  }
}

TEST_F(HomeViews, TheSubscriptionPickerShowsACutNameWholeOnHover) {
  const QString longName = QStringLiteral("Provider with a subscription name far too long for one line of the picker");
  test::seedNodeCache(nodesCacheProvider(*m_container), 
      {}, {{{"id", 1}, {"name", longName.toStdString()}, {"url", "http://127.0.0.1/a"}, {"node_ids", {1, 2}}},
           {{"id", 2}, {"name", "Short"}, {"url", "http://127.0.0.1/b"}, {"node_ids", {1}}}});
  subscriptionsProvider(*m_container).reload();
  settle();
  for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar")}) {
    setLanguage(language);
    for (const QSize size : {QSize(784, 584), QSize(1280, 720), QSize(1920, 1080)}) {
      SCOPED_TRACE(QStringLiteral("%1 %2x%3").arg(language).arg(size.width()).arg(size.height()).toStdString());
      showHome(size);
      QWidget *pick = find(QStringLiteral("dashboard-select-subscription"));
      ASSERT_NE(pick, nullptr);
      QTest::mouseClick(pick, Qt::LeftButton, {}, pick->rect().center());
      ChoiceDialog *picker = nullptr;
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
              if (widget->objectName() == QLatin1String("subscription-picker-dialog") && widget->isVisible()) {
                picker = qobject_cast<ChoiceDialog *>(widget);
              }
            }
            return picker != nullptr;
          },
          kEventWaitMs));
      settle();
      // The pointer over a row's name: the widget under it is the row, and
      // the tooltip it shows is the whole name.
      const auto hover = [&](int index) {
        QPushButton *row = picker->row(index);
        auto *title = row->findChild<QLabel *>(QStringLiteral("choice-title"));
        const QPoint inPicker = title->mapTo(picker, title->rect().center());
        QWidget *under = picker->childAt(inPicker);
        EXPECT_EQ(under, row);
        const QPoint local = under->mapFrom(picker, inPicker);
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, local, under->mapToGlobal(local));
        QApplication::sendEvent(under, &help);
        return std::pair{title->text(), QToolTip::isVisible() ? QToolTip::text() : QString()};
      };
      ASSERT_EQ(picker->rowCount(), 2);
      EXPECT_EQ(hover(1).second, QStringLiteral("Short"));
      const auto [cut, tip] = hover(0);
      EXPECT_NE(cut, longName) << "cut on the row";
      EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
      EXPECT_EQ(tip, longName);
      const QString suffix = QStringLiteral("%1-%2x%3.png").arg(language).arg(size.width()).arg(size.height());
      EXPECT_TRUE(picker->grab().save(screenshotPath(QStringLiteral("home-subscription-picker-") + suffix)));
      for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible()) {
          EXPECT_TRUE(widget->grab().save(screenshotPath(QStringLiteral("home-subscription-picker-tooltip-") + suffix)));
        }
      }
      QToolTip::hideText();
      picker->reject();
      settle();
    }
  }
}

// A front proxy the store would not take (the front proxies chosen already
// fill the room kept for them): the refusal reaches the message bar in the
// user's language, saying what to do; nothing is written.
TEST_F(HomeViews, AFrontProxyTheStoreCannotTakeIsRefusedInTheUsersWords) {
  AppStorage &storage = appStorageProvider(*m_container);
  // A map 5 bytes under its bound: one more entry does not fit.
  const std::string address(kFrontProxyMapBytes - 27, 'a');
  storage.box()->put(QStringLiteral("front_proxy_by_outbound"), OrderedJson{{"subscription:1\n" + address, 1}});
  atEverySizeAndLanguage([&](QSize size, const QString &language) {
    showHome(size);
    QString refusal;
    try {
      storage.setFrontProxyNodeId(QStringLiteral("node:2"), 3);
    } catch (const std::exception &error) {
      refusal = userMessage(error);
    }
    ASSERT_FALSE(refusal.isEmpty()) << "refused";
    EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("node:2")), std::nullopt);
    if (language != QLatin1String("en")) {
      EXPECT_FALSE(refusal.contains(QStringLiteral("front proxy"))) << refusal.toStdString();
    }
    TransientMessage::show(&app(), refusal);
    settle();
    EXPECT_EQ(TransientMessage::current(&app()), refusal);
    EXPECT_TRUE(app().grab().save(screenshotPath(
        QStringLiteral("home-front-proxy-refused-%1-%2x%3.png").arg(language).arg(size.width()).arg(size.height()))));
  });
}

} // namespace
