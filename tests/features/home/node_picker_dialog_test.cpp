// The node picker through its widgets: the search narrows the list, the clear
// button brings the whole list back with the focus in the field again, and
// the text that stands in for an empty list.
#include "support/event_wait.h"
#include "base/i18n/desktop_locale_scope.h"
#include "features/home/widgets/node_picker_dialog.h"

#include <QApplication>
#include <QHoverEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QRegularExpression>
#include <QToolTip>

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace zarv {
namespace {

Node pickerNode(qint64 id, const QString &name) {
  Node node;
  node.id = id;
  node.name = name;
  node.latencyMs = 40;
  node.protocol = NodeProtocol::trojan;
  node.country = QStringLiteral("JP");
  node.server = QStringLiteral("192.0.2.%1").arg(id);
  node.port = 443;
  return node;
}

class NodePickerDialogTest : public ::testing::Test {
protected:
  void TearDown() override {
    if (m_dialog) {
      m_dialog->reject();
      delete m_dialog;
    }
    m_window.reset();
  }

  // Opens the picker over a window in `language`, as the home page does.
  NodePickerDialog *open(QList<Node> nodes, bool frontProxy, const QString &language = QStringLiteral("en")) {
    m_window = std::make_unique<QWidget>();
    DesktopLocaleScope::set(m_window.get(), language);
    // As the shell lays out an Arabic window.
    m_window->setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    m_window->resize(800, 600);
    m_window->show();
    m_dialog = new NodePickerDialog(std::move(nodes), {}, std::nullopt, frontProxy, m_window.get());
    m_dialog->open();
    EXPECT_TRUE(QTest::qWaitForWindowActive(m_dialog));
    return m_dialog;
  }
  template <typename T> T *widget(const QString &name) const {
    T *found = m_dialog->findChild<T *>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }
  QLineEdit *search() const { return widget<QLineEdit>(QStringLiteral("node-picker-search")); }
  QListView *list() const { return widget<QListView>(QStringLiteral("node-picker-list")); }
  QLabel *empty() const { return widget<QLabel>(QStringLiteral("node-picker-empty")); }
  QToolButton *clearSearch() const { return widget<QToolButton>(QStringLiteral("node-picker-clear-search")); }
  // Rows the list shows, headers included.
  int shownRows() const { return list()->isVisible() ? list()->model()->rowCount() : 0; }

  std::unique_ptr<QWidget> m_window;
  QPointer<NodePickerDialog> m_dialog;
};

TEST_F(NodePickerDialogTest, ClearingTheSearchBringsTheListBackAndTheFocusIntoTheField) {
  open({pickerNode(1, QStringLiteral("Alpha")), pickerNode(2, QStringLiteral("Bravo"))}, false);
  EXPECT_TRUE(search()->hasFocus()) << "focused when the dialog opens";
  EXPECT_EQ(shownRows(), 3); // "My nodes" and its two nodes
  EXPECT_FALSE(clearSearch()->isVisible()) << "nothing to clear yet";

  QTest::keyClicks(search(), QStringLiteral("nowhere"));
  EXPECT_EQ(shownRows(), 0);
  EXPECT_TRUE(empty()->isVisible());
  EXPECT_EQ(empty()->text(), QStringLiteral("No matches"));
  ASSERT_TRUE(clearSearch()->isVisible());

  // The focus has moved on (Tab) before the clear button is clicked.
  QTest::keyClick(search(), Qt::Key_Tab);
  ASSERT_FALSE(search()->hasFocus());
  QTest::mouseClick(clearSearch(), Qt::LeftButton, {}, clearSearch()->rect().center());

  EXPECT_EQ(search()->text(), QString());
  EXPECT_EQ(shownRows(), 3);
  EXPECT_FALSE(empty()->isVisible());
  EXPECT_FALSE(clearSearch()->isVisible());
  EXPECT_TRUE(search()->hasFocus());
  EXPECT_TRUE(m_dialog->isVisible()) << "clearing the search chooses nothing";

  // Typing again narrows the whole list, not what was left before.
  QTest::keyClicks(search(), QStringLiteral("brav"));
  EXPECT_EQ(shownRows(), 2);
}

TEST_F(NodePickerDialogTest, AnEmptyListShowsWhyInsteadOfTheList) {
  const struct {
    const char *name;
    bool frontProxy;
    int nodes;
    const char *query;
    const char *language;
    const char *expected;
  } cases[] = {
      {"a query that matches nothing", false, 2, "nowhere", "en", "No matches"},
      {"the same in Chinese", false, 2, "nowhere", "zh", "没有匹配项"},
      {"front proxy, no candidate at all", true, 0, "", "en", "No other node is available as a front proxy."},
      {"the same in Chinese", true, 0, "", "zh", "没有可作为前置代理的其他节点"},
      {"front proxy, a query that matches nothing", true, 1, "nowhere", "en", "No matches"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " (" + c.language + ")");
    QList<Node> nodes;
    for (int id = 1; id <= c.nodes; ++id) {
      nodes.append(pickerNode(id, QStringLiteral("Node %1").arg(id)));
    }
    open(nodes, c.frontProxy, QString::fromLatin1(c.language));
    QTest::keyClicks(search(), QString::fromLatin1(c.query));
    EXPECT_FALSE(list()->isVisible());
    EXPECT_TRUE(empty()->isVisible());
    EXPECT_EQ(empty()->text(), QString::fromUtf8(c.expected));
    if (c.frontProxy) {
      // Clearing the front proxy stays on offer.
      auto *none = widget<QPushButton>(QStringLiteral("node-picker-clear-front-proxy"));
      ASSERT_NE(none, nullptr);
      EXPECT_TRUE(none->isVisible());
      QTest::mouseClick(none, Qt::LeftButton, {}, none->rect().center());
      EXPECT_TRUE(std::holds_alternative<NodePickerAction>(m_dialog->result()));
    }
    TearDown();
  }
}

// Hovering a node row lights it up; over a name or an address cut short the
// tooltip shows it whole, over a text that fits there is none. Both reading
// directions: the texts sit on the mirrored side in Arabic.
TEST_F(NodePickerDialogTest, HoverLightsARowAndACutTextShowsWholeInItsTooltip) {
  const QString longName =
      QStringLiteral("A node name far too long for one line of the picker, however wide the screen may be");
  const QString longServer = QStringLiteral("a-very-long-host-name-that-does-not-fit-the-row.edge.example.net");
  Node cut = pickerNode(1, longName);
  cut.server = longServer;
  const Node fits = pickerNode(2, QStringLiteral("Short"));
  for (const char *language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    const bool rtl = std::string_view(language) == "ar";
    open({cut, fits}, false, QString::fromLatin1(language));
    if (rtl) {
      ASSERT_EQ(m_dialog->layoutDirection(), Qt::RightToLeft);
    }
    QWidget *viewport = list()->viewport();
    const QRect cutRow = list()->visualRect(list()->model()->index(1, 0));
    const QRect fitsRow = list()->visualRect(list()->model()->index(2, 0));
    ASSERT_TRUE(cutRow.isValid() && fitsRow.isValid());
    // Points in the name's line and the address line, 30 pixels into the text
    // from the flag's side.
    const auto inText = [&](const QRect &row, int dy) {
      return QPoint(rtl ? row.right() - 80 : row.left() + 80, row.top() + dy);
    };

    // The row under the pointer is lit; the one beside it is not.
    EXPECT_TRUE(viewport->testAttribute(Qt::WA_Hover) || viewport->hasMouseTracking()) << "the list follows the pointer";
    const QPoint blank(rtl ? cutRow.left() + 60 : cutRow.right() - 60, cutRow.top() + 4);
    const QColor before = viewport->grab().toImage().pixelColor(blank);
    // The pointer comes over the row (what the window system sends a view that follows it).
    QHoverEvent enter(QEvent::HoverEnter, QPointF(cutRow.center()), QPointF(viewport->mapToGlobal(cutRow.center())),
                      QPointF(-1, -1));
    QApplication::sendEvent(viewport, &enter);
    QHoverEvent move(QEvent::HoverMove, QPointF(cutRow.center()), QPointF(viewport->mapToGlobal(cutRow.center())),
                     QPointF(cutRow.center()));
    QApplication::sendEvent(viewport, &move);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewport->grab().toImage().pixelColor(blank) != before; }, test::kEventWaitMs))
        << "the hovered row is lit";
    EXPECT_EQ(viewport->grab().toImage().pixelColor(QPoint(blank.x(), fitsRow.top() + 4)), before);

    const struct {
      const char *name;
      QPoint at;
      QString tip; // empty: no tooltip
    } points[] = {{"the cut name", inText(cutRow, 16), longName},
                  {"the cut address", inText(cutRow, 35), QStringLiteral("Trojan · ") + longServer},
                  {"a name that fits", inText(fitsRow, 16), QString()},
                  {"an address that fits", inText(fitsRow, 35), QString()}};
    for (const auto &p : points) {
      SCOPED_TRACE(p.name);
      QToolTip::hideText();
      ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, test::kEventWaitMs));
      QHelpEvent help(QEvent::ToolTip, p.at, viewport->mapToGlobal(p.at));
      QApplication::sendEvent(viewport, &help);
      if (p.tip.isEmpty()) {
        EXPECT_FALSE(QToolTip::isVisible()) << QToolTip::text().toStdString();
      } else {
        EXPECT_TRUE(QToolTip::isVisible());
        // (The text may sit in a direction isolate, so that it reads the same in a mirrored window.)
        EXPECT_EQ(QString(QToolTip::text()).remove(QRegularExpression(QStringLiteral("[\u2066-\u2069]"))), p.tip);
      }
    }
    QToolTip::hideText();
    TearDown();
  }
}

} // namespace
} // namespace zarv
