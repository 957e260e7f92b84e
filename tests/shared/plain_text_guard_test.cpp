// Labels and tooltips show outside texts as typed; the program's own markup,
// with outside texts escaped into it, still draws as markup. The guard is on
// the tests' application as the program's start puts it on the program's.
#include "shared/widgets/plain_text_guard.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace zarv;

namespace {

// What markup reads as once drawn.
QString readAs(const QString &markup) {
  QTextDocument document;
  document.setHtml(markup);
  return document.toPlainText();
}

QLabel *visibleTip() {
  for (QWidget *widget : QApplication::topLevelWidgets()) {
    if (widget->inherits("QTipLabel") && widget->isVisible()) {
      return static_cast<QLabel *>(widget);
    }
  }
  return nullptr;
}

// The texts that read as something else when taken for markup.
const QString kHostile[] = {
    QStringLiteral("<b>bold</b> name"),
    QStringLiteral("<img src=\"/nowhere/picture.png\" width=99999 height=99999>"),
    QStringLiteral("&lt;i&gt; &amp; &nbsp;"),
    QStringLiteral("first\n<font color=red>second</font>"),
    QStringLiteral("  two  blanks\tand a tab  "),
    QStringLiteral("'quoted' \"twice\" %1 %2"),
};

// Escaped into the program's markup, an outside text reads as typed: tags,
// entities, line breaks (also "\r\n"), runs of blanks and blanks that start
// a line, quotes, and "%1" inside a text put into a pattern.
TEST(ProgramMarkup, AnOutsideTextReadsAsTyped) {
  for (const QString &text : kHostile) {
    SCOPED_TRACE(text.toStdString());
    // A tab reads as a blank.
    const QString typed = QString(text).replace(QLatin1Char('\t'), QLatin1Char(' '));
    EXPECT_EQ(readAs(escapedForMarkup(text)), typed);
    EXPECT_EQ(readAs(ProgramMarkup::of(QStringLiteral("<b>%1</b> and <i>%2</i>"), {text, QStringLiteral("x")}).markup()),
              typed + QStringLiteral(" and x"));
  }
  EXPECT_EQ(readAs(escapedForMarkup(QStringLiteral("a\r\nb\rc"))), QStringLiteral("a\nb\nc"));
  // Markers without a text stay as written.
  EXPECT_EQ(ProgramMarkup::of(QStringLiteral("100% %3 %a"), {QStringLiteral("x")}).markup(), QStringLiteral("100% %3 %a"));
}

// A menu entry reads as typed: "&&" is one drawn ampersand, a tab no column.
TEST(ProgramMarkup, AMenuEntryKeepsItsAmpersandsAndTabs) {
  EXPECT_EQ(menuEntryText(QStringLiteral("R&D & Co\tx")), QStringLiteral("R&&D && Co x"));
}

class PlainTextGuardTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_window = std::make_unique<QWidget>();
    m_window->resize(640, 480);
    m_layout = new QVBoxLayout(m_window.get());
  }
  void TearDown() override {
    QToolTip::hideText();
    m_window.reset();
    QCoreApplication::processEvents();
  }

  QLabel *label(const QString &text) {
    auto *made = new QLabel(text);
    m_layout->addWidget(made);
    return made;
  }

  // Sends what the toolkit sends when the pointer rests on `widget`.
  static QLabel *hover(QWidget *widget) {
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), widget->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(widget, &help);
    return visibleTip();
  }

  std::unique_ptr<QWidget> m_window;
  QVBoxLayout *m_layout = nullptr;
};

// A label shows its text as typed, set before it is shown, after, or in a
// format asked for after it was shown; and the window keeps its size.
TEST_F(PlainTextGuardTest, ALabelShowsItsTextAsTyped) {
  QLabel *before = label(kHostile[1]);
  QLabel *after = label(QString());
  QLabel *asked = label(QString());
  m_window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
  after->setText(kHostile[0]);
  asked->setTextFormat(Qt::RichText);
  asked->setText(kHostile[1]);
  m_window->repaint();
  QCoreApplication::processEvents();
  for (QLabel *shown : {before, after, asked}) {
    EXPECT_EQ(shown->textFormat(), Qt::PlainText) << shown->text().toStdString();
    EXPECT_LT(shown->sizeHint().width(), 1000) << shown->text().toStdString();
  }
  EXPECT_EQ(m_window->size(), QSize(640, 480));
}

// A widget's tooltip reads as typed within the screen; a label the program
// gave its own markup keeps it, outside texts escaped in.
TEST_F(PlainTextGuardTest, ATooltipShowsItsTextAsTypedAndProgramMarkupStays) {
  QLabel *named = label(QStringLiteral("name"));
  QLabel *markup = label(QString());
  setProgramMarkup(markup, ProgramMarkup::of(QStringLiteral("<b>%1</b>"), {kHostile[0]}));
  m_window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
  for (const QString &text : kHostile) {
    SCOPED_TRACE(text.toStdString());
    named->setToolTip(text);
    QLabel *tip = hover(named);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->textFormat(), Qt::PlainText);
    EXPECT_EQ(tip->text(), text);
    EXPECT_LT(tip->width(), 1000);
    QToolTip::hideText();
  }
  m_window->repaint();
  EXPECT_EQ(markup->textFormat(), Qt::RichText);
  EXPECT_EQ(readAs(markup->text()), kHostile[0]);
}

// The program's markup tip draws as markup; another widget's tip asked for
// while it is up reads as typed, and the markup tip shown again over a plain
// one is markup again.
TEST_F(PlainTextGuardTest, AMarkupTipIsNotReusedForAnotherWidgetsText) {
  QLabel *legend = label(QStringLiteral("?"));
  QLabel *named = label(QStringLiteral("name"));
  named->setToolTip(kHostile[0]);
  m_window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
  const ProgramMarkup markup = ProgramMarkup::of(QStringLiteral("<span style='color:red'>●</span> %1"), {kHostile[2]});
  const auto showLegend = [&] {
    showProgramMarkupTip(legend->mapToGlobal(QPoint(2, 2)), markup, legend);
    return visibleTip();
  };
  QLabel *tip = showLegend();
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(showsProgramMarkup(tip));
  EXPECT_EQ(tip->textFormat(), Qt::RichText);

  tip = hover(named);
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->textFormat(), Qt::PlainText);
  EXPECT_EQ(tip->text(), kHostile[0]);

  tip = showLegend();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->textFormat(), Qt::RichText);
  EXPECT_EQ(readAs(tip->text()), QStringLiteral("● ") + kHostile[2]);
}

} // namespace
