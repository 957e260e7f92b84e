// Pages at the window's smallest size (784 x 584) in every language: the
// process rules keep each row's controls in view without sideways scrolling,
// cut texts show their ellipsis where they were cut in either direction, and
// the language list shows its entries whole and closes with Escape. Each case
// is also saved as a PNG under the build tree (screenshots/).
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "app/desktop_shell.h"
#include "base/async/async.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/app_language.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/models/node.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_draft_notifier.h"
#include "features/process_rules/models/process_rule.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/process_rules/providers/process_rules_notifier.h"
#include "features/process_rules/widgets/process_rule_row.h"
#include "shared/widgets/desktop_dropdown.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "support/node_cache_seed.h"
#include "support/test_environment.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTextLayout>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace zarv;
using namespace zarv::test;

namespace {

// Checks at small window sizes that rows, cut names, menus and descriptions keep their place in
// left-to-right and right-to-left languages. Tests seed the container where they need data, set a
// size and a language, open a route through openPage, and then measure widget geometry or the
// pixels of a grabbed label. The window lives through all rounds of a test, so a round that opens
// a menu or a draft closes it again before the next. The last test only saves pictures and needs a
// folder from the environment.
const QString kLongLatinName = QStringLiteral("Firefox Web Browser Developer Edition with a long description");
const QString kLongArabicName = QStringLiteral("متصفح الويب فايرفوكس بإصدار المطورين مع وصف طويل جدا");

class NarrowWindowViews : public ShellViewsTest {
protected:
  // Adds three rules in one batch: a long Latin name matched by path, a long Arabic name with a
  // target, and a rule with an empty name. The row test counts on exactly three, and the ellipsis
  // test finds its labels by the two long names.
  void storeProcessRules() {
    waitForTask(processRulesProvider(*m_container).addBatch(
        {ProcessRule::make(ProcessRuleAction::reject, kLongLatinName, std::nullopt, std::nullopt,
                           RuleMatchType::processPath, QStringLiteral("/usr/lib/firefox-esr/firefox-esr-bin-with-a-long-path"),
                           std::nullopt),
         ProcessRule::make(ProcessRuleAction::proxy, kLongArabicName, std::nullopt, std::nullopt,
                           RuleMatchType::processName, QStringLiteral("curl"), QStringLiteral("Auto")),
         ProcessRule::make(ProcessRuleAction::direct, QString(), std::nullopt, std::nullopt, RuleMatchType::processName,
                           QStringLiteral("wget"), std::nullopt)}));
    settle();
  }

  // Returns the shell's page only after the page change is finished and settled, so callers can
  // measure it or search it at once.
  QWidget *openPage(const QString &route) {
    app().router().go(route);
    finishPageChange();
    settle();
    return app().shell()->currentPage();
  }

  // Needs the nodes page to be open already, as the tab bar is looked up in the window. The ASSERT
  // returns from this helper alone, which is why it is void.
  void showSubscriptions() {
    auto *tabs = find<QTabBar>(QStringLiteral("nodes-tabs"));
    ASSERT_NE(tabs, nullptr);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    settle();
  }

  // Lists the horizontal bars that are shown and have something to scroll; a bar whose maximum is
  // 0 does not count. It gives names rather than a number, so a failed comparison tells which area
  // scrolls.
  static QStringList visibleHorizontalBars(QWidget *page) {
    QStringList found;
    for (QScrollBar *bar : page->findChildren<QScrollBar *>()) {
      if (bar->orientation() == Qt::Horizontal && bar->isVisible() && bar->maximum() > 0) {
        // Inside a scroll area a bar sits in a container widget of Qt's own, so the area that
        // carries the object name is two parents up.
        found << bar->parentWidget()->parentWidget()->objectName();
      }
    }
    return found;
  }
};

// Each row at the smallest window, in every language: no sideways scrolling,
// every control of the row inside the visible part of the page, and the
// action field as wide as its longest label; Russian at 1280 x 720 too.
TEST_F(NarrowWindowViews, ProcessRuleRowsFitTheSmallestWindowInEveryLanguage) {
  storeProcessRules();
  const QStringList controls = {QStringLiteral("process-rule-name"),   QStringLiteral("process-rule-match-type"),
                                QStringLiteral("process-rule-action"), QStringLiteral("process-rule-target"),
                                QStringLiteral("process-rule-enabled"), QStringLiteral("process-rule-delete")};
  struct Case {
    QString language;
    QSize size;
  };
  QList<Case> cases;
  // The languages come from the application's own list, so one added there is tested at the
  // smallest size without a change here.
  for (const AppLanguage &language : AppI18n::availableLanguages()) {
    cases.append({language.code, QSize(784, 584)});
  }
  cases.append({QStringLiteral("ru"), QSize(1280, 720)});
  // Arabic gets a wide window as well, so the right-to-left row is also measured with room to
  // spare.
  cases.append({QStringLiteral("ar"), QSize(1440, 920)});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.language.toStdString() + " " + std::to_string(c.size.width()));
    app().resize(c.size);
    setLanguage(c.language);
    QWidget *page = openPage(QStringLiteral("/process-rules"));
    ASSERT_NE(page, nullptr);
    settle();
    app().grab().save(
        screenshotPath(QStringLiteral("narrow-process-rules-%1-%2.png").arg(c.language).arg(c.size.width())));
    // Compared with an empty list, so the failure message prints the names of the areas that
    // scroll.
    EXPECT_EQ(visibleHorizontalBars(page), QStringList());
    auto *scroll = page->findChild<QScrollArea *>(QStringLiteral("process-rules-scroll"));
    ASSERT_NE(scroll, nullptr);
    const QRect viewport = scroll->viewport()->rect();
    const QList<ProcessRuleRow *> rows = page->findChildren<ProcessRuleRow *>();
    // Without this count the loops below would pass on a page that shows no rows.
    ASSERT_EQ(rows.size(), 3);
    for (ProcessRuleRow *row : rows) {
      for (const QString &name : controls) {
        auto *control = row->findChild<QWidget *>(name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        EXPECT_TRUE(control->isVisible()) << name.toStdString();
        // The control's rectangle is moved into the viewport's coordinates, the same ones as
        // viewport above. QRect::right() is the last column inside, on both sides of the
        // comparison: in a viewport 700 wide, a control at 600 that is 100 wide ends at 699 and
        // still passes.
        const QRect place(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
        EXPECT_GE(place.left(), viewport.left()) << name.toStdString();
        EXPECT_LE(place.right(), viewport.right()) << name.toStdString();
        EXPECT_GT(place.width(), 0) << name.toStdString();
      }
      auto *action = row->findChild<DesktopDropdown *>(QStringLiteral("process-rule-action"));
      // The field must have room for its widest option, not just the one shown now, so another
      // choice would fit too. The empty tooltip then confirms that the present text is not cut.
      EXPECT_GE(action->width(), action->widthForOptions());
      EXPECT_TRUE(action->displayedTooltip().isEmpty()) << action->displayedText().toStdString() << " is cut";
    }
  }
}

// A cut text shows its ellipsis where it was cut: a Latin name at its right
// in the Arabic page, an Arabic name at its left in the English page. The
// ellipsis is the lowest ink of the line, lower than the top of any letter.
TEST_F(NarrowWindowViews, ACutTextEndsWithItsEllipsisInEitherDirection) {
  storeProcessRules();
  // The expected side depends on the script of the name and not on the page: both languages appear
  // with both names, and the flag changes only with the name.
  const struct {
    const char *language;
    QString name;
    bool ellipsisAtRight;
  } cases[] = {
      {"ar", kLongLatinName, true},
      {"en", kLongLatinName, true},
      {"en", kLongArabicName, false},
      {"ar", kLongArabicName, false},
  };
  app().resize(784, 584);
  for (const auto &c : cases) {
    const QString language = QString::fromLatin1(c.language);
    SCOPED_TRACE(language.toStdString() + " " + c.name.toStdString());
    setLanguage(language);
    QWidget *page = openPage(QStringLiteral("/process-rules"));
    ASSERT_NE(page, nullptr);
    OverflowTooltipText *label = nullptr;
    // The name labels of all rows share one object name, so the right one is told by its full
    // text, which text() keeps even when the drawing is cut.
    for (auto *text : page->findChildren<OverflowTooltipText *>(QStringLiteral("process-rule-name"))) {
      if (text->text() == c.name) {
        label = text;
      }
    }
    ASSERT_NE(label, nullptr);
    // A name that fits has no ellipsis, and the comparison of its two ends would then mean
    // nothing.
    ASSERT_TRUE(label->isOverflowing()) << "the name is not cut at " << label->width() << " pixels";
    const QImage image = label->grab().toImage();
    // The flag is written as 1 or 0, so the two names of one language go to different files, such
    // as narrow-cut-name-ar-1.png.
    image.save(screenshotPath(QStringLiteral("narrow-cut-name-%1-%2.png").arg(language).arg(c.ellipsisAtRight)));
    // Leaves out the top and bottom rows and the last column: an image of 200 x 20 is searched
    // from row 1 to 18 and from column 0 to 198.
    const InkEnds ends = inkEnds(image, QRect(QPoint(0, 0), image.size()).adjusted(0, 1, -1, -1));
    ASSERT_GE(ends.leftTop, 0) << "no text drawn";
    if (c.ellipsisAtRight) {
      // Rows count downwards, so a greater top means lower ink. With the left end's ink starting
      // at row 4, the right end's must start at row 7 or below. The margin of 2 keeps small
      // differences between letters from passing as an ellipsis.
      EXPECT_GT(ends.rightTop, ends.leftTop + 2) << "the ellipsis is not at the right end";
    } else {
      EXPECT_GT(ends.leftTop, ends.rightTop + 2) << "the ellipsis is not at the left end";
    }
  }
}

// The settings page's language list at the smallest window: each entry shows
// whole in the open list, the list stays inside the window, and Escape, sent
// to the window as a key press, closes it without a choice.
TEST_F(NarrowWindowViews, TheLanguageListShowsItsEntriesWholeAndClosesWithEscape) {
  app().resize(784, 584);
  for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar"), QStringLiteral("ru")}) {
    SCOPED_TRACE(language.toStdString());
    setLanguage(language);
    openPage(QStringLiteral("/settings"));
    auto *dropdown = find<DesktopDropdown>(QStringLiteral("settings-language"));
    ASSERT_NE(dropdown, nullptr);
    // Kept to show after Escape that closing the list has not changed the choice.
    const QVariant before = dropdown->value();
    QTest::mouseClick(dropdown, Qt::LeftButton, {}, dropdown->rect().center());
    settle();
    ASSERT_TRUE(dropdown->isOpen());
    app().grab().save(screenshotPath(QStringLiteral("narrow-language-list-%1.png").arg(language)));
    const QRect menu = dropdown->menuGeometry();
    EXPECT_GE(menu.left(), 0);
    // The last column inside the window is its width less one, 783 here.
    EXPECT_LE(menu.right(), app().width() - 1);
    // Searched from the window, since the open menu is not looked for beneath the dropdown itself.
    auto *panel = app().findChild<QWidget *>(QStringLiteral("desktop-dropdown-menu"));
    ASSERT_NE(panel, nullptr);
    const QList<OverflowTooltipText *> labels =
        panel->findChildren<OverflowTooltipText *>(QStringLiteral("desktop-dropdown-item-label"));
    // One label for each option; a search that found none would let the loop below pass without
    // checking anything.
    ASSERT_EQ(labels.size(), dropdown->options().size());
    for (OverflowTooltipText *label : labels) {
      EXPECT_FALSE(label->isOverflowing()) << label->text().toStdString() << " is cut at " << label->width();
    }

    // Given to the window and not to a chosen widget, so Qt's own delivery decides who receives
    // the key. The test thus covers the way to the open list as well as the list's answer.
    QTest::keyClick(app().windowHandle(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(dropdown->isOpen()) << "Escape left the list open";
    EXPECT_EQ(dropdown->value(), before);
  }
}

// The columns of ink in `image`, leftmost and rightmost; -1 for none.
std::pair<int, int> inkColumns(const QImage &image) {
  // The corner pixel stands for the background, so the image must have no ink there.
  const int background = qGray(image.pixel(0, 0));
  int first = -1;
  int last = -1;
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) {
      // The absolute difference serves dark text on light and light on dark alike. The limit
      // leaves out faint edge pixels: on a background of 250, a grey of 180 is not ink and 179 is.
      if (std::abs(qGray(image.pixel(x, y)) - background) > 70) {
        first = first < 0 ? x : first;
        last = x;
        // One inked pixel is enough for a column. The break leaves only the inner loop, and the
        // scan goes on so that last ends at the rightmost column.
        break;
      }
    }
  }
  return {first, last};
}

// A subscription's name sits beside its icon at the page's leading side, as
// its subtitle does, a Latin name in the Arabic page too.
TEST_F(NarrowWindowViews, ASubscriptionsNameStartsBesideItsIconInEitherDirection) {
  std::vector<OrderedJson> nodes;
  for (int n = 1; n <= 2; ++n) {
    Node node;
    node.id = n;
    node.name = QStringLiteral("Node %1").arg(n);
    node.link = QStringLiteral("trojan://pw@198.51.100.%1:443#N%1").arg(n);
    node.server = QStringLiteral("198.51.100.%1").arg(n);
    node.port = 443;
    nodes.push_back(node.toJson());
  }
  // The subscription's id 10 is part of the object names looked up below, subscription-name-10 and
  // subscription-subtitle-10.
  test::seedNodeCache(nodesCacheProvider(*m_container), nodes,
                      {{{"id", 10}, {"name", "Provider A"}, {"url", "http://127.0.0.1/a"}, {"node_ids", {1, 2}}}});
  waitForTask(nodesProvider(*m_container).refresh());
  subscriptionsProvider(*m_container).reload();
  settle();
  app().resize(784, 584);
  for (const QString &language : {QStringLiteral("en"), QStringLiteral("ar")}) {
    SCOPED_TRACE(language.toStdString());
    setLanguage(language);
    openPage(QStringLiteral("/nodes"));
    showSubscriptions();
    app().grab().save(screenshotPath(QStringLiteral("narrow-subscription-header-%1.png").arg(language)));
    const bool rtl = language == QLatin1String("ar");
    for (const QString &name : {QStringLiteral("subscription-name-10"), QStringLiteral("subscription-subtitle-10")}) {
      auto *label = find<QLabel>(name);
      ASSERT_NE(label, nullptr) << name.toStdString();
      ASSERT_TRUE(label->isVisible()) << name.toStdString();
      // The label is grabbed alone, so the columns count from its own left edge and can be
      // compared with its width.
      const auto [first, last] = inkColumns(label->grab().toImage());
      ASSERT_GE(first, 0) << name.toStdString() << " draws nothing";
      if (rtl) {
        // In a label 200 wide the last ink must lie in column 192 or later. Text aligned to the
        // left would end far short of that, provided it is shorter than the label.
        EXPECT_GE(last, label->width() - 8) << name.toStdString() << " does not start at the right";
      } else {
        // The mirrored check: the first ink lies within columns 0 to 8.
        EXPECT_LE(first, 8) << name.toStdString() << " does not start at the left";
      }
    }
  }
}

// A new policy is described in the interface language it was made in.
TEST_F(NarrowWindowViews, ANewPolicyIsDescribedInTheInterfaceLanguage) {
  app().resize(1280, 720);
  for (const AppLanguage &language : AppI18n::availableLanguages()) {
    SCOPED_TRACE(language.code.toStdString());
    setLanguage(language.code);
    openPage(QStringLiteral("/policy"));
    auto *button = find<QWidget>(QStringLiteral("new-policy"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    settle();
    const auto draft = policyDraftProvider(*m_container).value();
    ASSERT_NE(draft, nullptr);
    // The expected text comes from the same pick call for each language, with the English and
    // Chinese texts given here, so no list of translations is kept in the test.
    const QString expected = AppI18n::pick(QStringLiteral("Custom routing rules"), language.code,
                                           QStringLiteral("自定义分流规则"));
    EXPECT_EQ(draft->policy->description, expected);
    // Drops this round's draft, so the next language starts from a new one and not from a
    // description already made.
    policyDraftProvider(*m_container).discard();
    settle();
  }
}

// The deployment page's description names the package managers on one line
// in every language and window size: a wrapped Arabic line does not split
// "apt / dnf / yum" and move its pieces around the sentence's end.
TEST_F(NarrowWindowViews, ThePackageManagersStayTogetherInTheDeploymentDescription) {
  for (const AppLanguage &language : AppI18n::availableLanguages()) {
    setLanguage(language.code);
    for (const QSize size : {QSize(784, 584), QSize(1280, 720)}) {
      SCOPED_TRACE(language.code.toStdString() + " " + std::to_string(size.width()));
      app().resize(size);
      openPage(QStringLiteral("/deployment"));
      auto *label = find<QLabel>(QStringLiteral("deployment-description"));
      ASSERT_NE(label, nullptr);
      const QString text = label->text();
      const qsizetype apt = text.indexOf(QStringLiteral("apt"));
      const qsizetype yum = text.indexOf(QStringLiteral("yum"));
      ASSERT_GE(apt, 0);
      // Both names must be present and in this order, or the line comparison at the end would have
      // no meaning.
      ASSERT_GT(yum, apt);
      // The label's own wrapping, at its width.
      QTextLayout layout(text, label->font());
      QTextOption option;
      option.setWrapMode(QTextOption::WordWrap);
      // Taken from the label, as the wrapping is worked out for the direction in which the label
      // lays out its text.
      option.setTextDirection(label->layoutDirection());
      layout.setTextOption(option);
      layout.beginLayout();
      // Each line needs its width before the next is created, because the width decides how much
      // text it takes and where the next begins. An invalid line marks the end of the text.
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label->contentsRect().width());
      }
      layout.endLayout();
      // Compares the lines that hold the first letters of "apt" and "yum". Lines take the text in
      // order, so when these agree, everything between them is on that line too.
      EXPECT_EQ(layout.lineForTextPosition(int(apt)).lineNumber(), layout.lineForTextPosition(int(yum)).lineNumber())
          << text.toStdString() << " at " << label->contentsRect().width();
    }
  }
}

// The pages these checks concern, for a person to look at (run with
// ZARV_SHOTS_DIR).
TEST_F(NarrowWindowViews, Screenshots) {
  // The pictures go straight into this folder and not through screenshotPath. It has to exist
  // beforehand, as saving a pixmap does not create folders.
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (folder.isEmpty()) {
    GTEST_SKIP() << "ZARV_SHOTS_DIR not set";
  }
  storeProcessRules();
  std::vector<OrderedJson> nodes;
  for (int n = 1; n <= 4; ++n) {
    Node node;
    node.id = n;
    node.country = n % 2 == 0 ? QStringLiteral("HK") : QStringLiteral("JP");
    // Node 1 has the Hong Kong flag in its name while its country is JP, so name and country
    // differ in that row.
    node.name = n == 1 ? QString::fromUcs4(U"\U0001F1ED\U0001F1F0 HK Hong Kong 01") : QStringLiteral("Node %1").arg(n);
    node.link = QStringLiteral("trojan://pw@198.51.100.%1:443#N%1").arg(n);
    node.server = QStringLiteral("198.51.100.%1").arg(n);
    node.port = 443;
    // Node 2 alone gets a ping of 0; the others have 30, 90 and 120.
    node.pingLatencyMs = n == 2 ? 0 : 30 * n;
    node.latencyMs = 50 * n;
    nodes.push_back(node.toJson());
  }
  // Only nodes 3 and 4 belong to the subscription, so the pictures have nodes both inside and
  // outside one.
  test::seedNodeCache(nodesCacheProvider(*m_container), nodes,
                      {{{"id", 10}, {"name", "Provider A"}, {"url", "http://127.0.0.1/a"}, {"node_ids", {3, 4}}}});
  waitForTask(nodesProvider(*m_container).refresh());
  subscriptionsProvider(*m_container).reload();
  settle();
  for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar"), QStringLiteral("ru")}) {
    setLanguage(language);
    for (const QSize size : {QSize(784, 584), QSize(1280, 720), QSize(1440, 920)}) {
      app().resize(size);
      // The settings page must stay last in this list: the language dropdown is looked up right
      // after the loop, on the page left open.
      for (const QString &route : {QStringLiteral("/home"), QStringLiteral("/process-rules"), QStringLiteral("/nodes"),
                                   QStringLiteral("/deployment"), QStringLiteral("/policy"), QStringLiteral("/settings")}) {
        openPage(route);
        // The two-argument arg fills %1 and %2 together and the next call fills %3, giving
        // home-en-784.png. The width alone tells the sizes apart, so no two sizes here may share
        // one.
        app().grab().save(folder + QStringLiteral("/%1-%2-%3.png").arg(route.mid(1), language).arg(size.width()));
        if (route == QLatin1String("/nodes")) {
          showSubscriptions();
          app().grab().save(folder + QStringLiteral("/subscriptions-%1-%2.png").arg(language).arg(size.width()));
        }
      }
      auto *dropdown = find<DesktopDropdown>(QStringLiteral("settings-language"));
      QTest::mouseClick(dropdown, Qt::LeftButton, {}, dropdown->rect().center());
      settle();
      app().grab().save(folder + QStringLiteral("/language-list-%1-%2.png").arg(language).arg(size.width()));
      // Closes the list, so the next size or language does not start with it open over the page.
      QTest::keyClick(app().windowHandle(), Qt::Key_Escape);
      settle();
    }
  }
}

} // namespace
