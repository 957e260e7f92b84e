// The nodes table where it is too narrow for what it holds: the columns that
// give way and their order, and names cut at the end of their own reading
// order in either direction of the page.
#include "shell_views_fixture.h"

#include "base/i18n/app_i18n.h"
#include "base/i18n/app_language.h"
#include "base/i18n/desktop_locale_scope.h"
#include "base/text/bounded_text.h"
#include "base/text/reading_direction.h"
#include "features/nodes/models/node_badges.h"
#include "features/nodes/models/node.h"
#include "features/nodes/providers/nodes_table_model.h"
#include "features/nodes/widgets/nodes_table.h"
#include "shared/theme/app_theme.h"
#include "support/test_environment.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QGlyphRun>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <QTableView>
#include <QHelpEvent>
#include <QToolTip>

#include <memory>
#include <vector>

using namespace zarv;
using namespace zarv::test;

namespace {

using Column = NodesTableModel::Column;

const QString kLongName = QStringLiteral("A very long node name that goes on and on past the end of its column");
const QString kLongServer = QStringLiteral("a-very-long-server-name.for-a-narrow-column.example-provider.net");

class NodesTableFitViews : public ShellViewsTest {
protected:
  // A table of own nodes in `language`, `width` pixels wide, in a window of
  // its own; the first node has the long name and the long server.
  NodesTable *mount(const QString &language, int width) {
    // The application's look, as the window gives it.
    AppTheme::dark().applyToApplication(*qApp);
    m_root = std::make_unique<QWidget>();
    DesktopLocaleScope::set(m_root.get(), language);
    // The whole application turns for Arabic, as the window turns it.
    const Qt::LayoutDirection direction = language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight;
    QGuiApplication::setLayoutDirection(direction);
    m_root->setLayoutDirection(direction);
    const auto none = [](const Node &) {};
    const auto noneOfMany = [](const QList<Node> &) {};
    NodesTable::Handlers handlers{none, none, none, none, noneOfMany, noneOfMany, noneOfMany, {}};
    auto *table = new NodesTable(*m_container, handlers, NodesTable::Layout{}, m_root.get());
    QList<Node> nodes;
    for (int n = 1; n <= 4; ++n) {
      Node node;
      node.id = n;
      node.country = n == 1 ? QString() : QStringLiteral("JP");
      node.name = n == 1 ? kLongName : QStringLiteral("Node %1").arg(n);
      node.server = n == 1 ? kLongServer : QStringLiteral("node-%1.example.net").arg(n);
      node.protocol = NodeProtocol::trojan;
      node.ipType = NodeIpType::idc;
      node.riskScore = 20 * n;
      node.link = QStringLiteral("trojan://pw@198.51.100.%1:443#N%1").arg(n);
      node.port = 443;
      node.pingLatencyMs = 40 * n;
      node.latencyMs = 60 * n;
      nodes.append(node);
    }
    table->setNodes(nodes);
    m_root->resize(width + 40, 420);
    table->setGeometry(0, 0, width, 400);
    m_root->show();
    settle();
    return table;
  }

  std::unique_ptr<QWidget> m_root;

  void TearDown() override {
    m_root.reset();
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    ShellViewsTest::TearDown();
  }
};

QList<int> hiddenFlexibleColumns(QTableView *view) {
  QList<int> hidden;
  for (int c = 0; c < NodesTableModel::columnCount_; ++c) {
    if (c != Column::handle && c != Column::ping && c != Column::actions && view->isColumnHidden(c)) {
      hidden.append(c);
    }
  }
  return hidden;
}

// Narrowed a pixel at a time, the table lets one column go at each width
// that lacks room for the ones it shows: the server first (where exactly
// one must go, it is the server and never the signal), then the signal, the
// risk, the IP type, the region, the protocol, the status and last the
// latency; the name stays.
TEST_F(NodesTableFitViews, ColumnsGiveWayOneAtATimeInTheirOrder) {
  const QList<int> order{Column::server, Column::signal,   Column::risk,   Column::ipType,
                         Column::region, Column::protocol, Column::status, Column::connection};
  for (const char *code : {"en", "ru", "ar"}) {
    SCOPED_TRACE(code);
    NodesTable *table = mount(QString::fromLatin1(code), 1400);
    QTableView *view = table->view();
    ASSERT_TRUE(hiddenFlexibleColumns(view).isEmpty()) << "all columns fit at 1400 pixels";
    QList<int> gone;
    for (int width = 1400; width >= 200; --width) {
      table->resize(width, 400);
      const QList<int> hidden = hiddenFlexibleColumns(view);
      if (hidden.size() == gone.size()) {
        continue;
      }
      ASSERT_EQ(hidden.size(), gone.size() + 1) << "more than one column went at " << width << " pixels";
      for (const int c : hidden) {
        if (!gone.contains(c)) {
          gone.append(c);
        }
      }
      ASSERT_EQ(gone.size(), hidden.size()) << "a column came back at " << width << " pixels";
    }
    EXPECT_EQ(gone, order);
    EXPECT_FALSE(view->isColumnHidden(Column::name));
  }
}

// A cut Latin name or server ends with its ellipsis, where the text was cut:
// at its right, in the Arabic table as in the English one. The ellipsis is
// the lowest ink of the line, lower than the top of any letter.
TEST_F(NodesTableFitViews, ACutLatinTextEndsWithItsEllipsisInEitherDirection) {
  const struct {
    const char *language;
    Column column;
  } cases[] = {
      {"en", Column::name},
      {"ar", Column::name},
      {"ar", Column::server},
  };
  for (const auto &c : cases) {
    const QString language = QString::fromLatin1(c.language);
    SCOPED_TRACE(language.toStdString() + " column " + std::to_string(c.column));
    NodesTable *table = mount(language, 1300);
    QTableView *view = table->view();
    ASSERT_FALSE(view->isColumnHidden(c.column));
    const QImage image = view->viewport()->grab().toImage();
    image.save(screenshotPath(QStringLiteral("nodes-table-cut-%1-%2.png").arg(language).arg(int(c.column))));
    const QRect cell = view->visualRect(table->model()->index(0, c.column));
    // The text's box: 12 pixels in from each side, and past the flag (22
    // pixels and 8 of space) in the name column.
    const int flag = c.column == Column::name ? 30 : 0;
    const bool rtl = language == QLatin1String("ar");
    const QRect box = cell.adjusted(12 + (rtl ? 0 : flag), 4, -12 - (rtl ? flag : 0), -4);
    const InkEnds ends = inkEnds(image, box);
    ASSERT_GE(ends.leftTop, 0) << "no text drawn";
    EXPECT_GT(ends.rightTop, ends.leftTop + 2) << "the ellipsis is not at the right end";
  }
}

// A name that starts with a flag (or an emoji, or figures) reads in the
// direction of its first letter: a flag-first Arabic name is cut at its
// left, where it ends, in the English table as in the Arabic one. The
// address "::1" keeps its left-to-right order in the Arabic table: its tall
// "1" is its right end.
TEST_F(NodesTableFitViews, AFlagFirstArabicNameEndsAtItsLeftAndAnAddressReadsLeftToRight) {
  const QString arabic = QString::fromUtf8("🇸🇦 الرياض السعودية خادم سريع جدا للبث المباشر 02 وأكثر من ذلك بكثير جدا");
  const QString sparkle = QString::fromUtf8("✨ 01 دبي الإمارات خادم سريع جدا للبث المباشر والتنزيل وأكثر من ذلك بكثير");
  const struct {
    const char *language;
    QString name;
  } cases[] = {{"en", arabic}, {"ar", arabic}, {"en", sparkle}};
  for (const auto &c : cases) {
    const QString language = QString::fromLatin1(c.language);
    SCOPED_TRACE(language.toStdString() + " " + c.name.toStdString());
    NodesTable *table = mount(language, 1300);
    QList<Node> nodes = table->model()->nodes();
    nodes[0].name = c.name;
    nodes[1].server = QStringLiteral("::1");
    table->setNodes(nodes);
    settle();
    QTableView *view = table->view();
    ASSERT_LT(view->columnWidth(Column::name), QFontMetrics(AppTheme::uiFont(13, QFont::Medium)).horizontalAdvance(c.name));
    const QImage image = view->viewport()->grab().toImage();
    image.save(screenshotPath(QStringLiteral("nodes-table-flag-first-%1-%2.png").arg(language).arg(c.name.size())));
    const bool rtl = language == QLatin1String("ar");
    const QRect cell = view->visualRect(table->model()->index(0, Column::name));
    const QRect box = cell.adjusted(12 + (rtl ? 0 : 30), 4, -12 - (rtl ? 30 : 0), -4);
    const InkEnds ends = inkEnds(image, box);
    ASSERT_GE(ends.leftTop, 0) << "no text drawn";
    EXPECT_GT(ends.leftTop, ends.rightTop + 2) << "the ellipsis is not at the left end";
    if (rtl) {
      ASSERT_FALSE(view->isColumnHidden(Column::server));
      const QRect server = view->visualRect(table->model()->index(1, Column::server)).adjusted(12, 4, -12, -4);
      // The tallest ink of the first and the last three inked columns: the
      // colons' dots at the left, the stroke of the "1" at the right.
      const int background = qGray(image.pixel(server.left() + 1, server.top() + 1));
      QList<int> heights;
      for (int x = server.left(); x <= server.right(); ++x) {
        int ink = 0;
        for (int y = server.top(); y <= server.bottom(); ++y) {
          ink += std::abs(qGray(image.pixel(x, y)) - background) > 40 ? 1 : 0;
        }
        if (ink > 0) {
          heights.append(ink);
        }
      }
      ASSERT_GE(heights.size(), 6) << "no address drawn";
      const int left = std::max({heights[0], heights[1], heights[2]});
      const int right = std::max({heights.last(), heights[heights.size() - 2], heights[heights.size() - 3]});
      EXPECT_GT(right, left + 2) << "\"::1\" is not drawn in its order";
    }
  }
}

// The tip of a cut name is the name as the cell shows it, not as stored: its
// direction controls left out (a name ending "\u202Egnp.exe" would read
// "exe.png"), a name of thousands of characters at the display cut and
// within the screen, a flag-first Arabic name read from its right end in an
// English table as in an Arabic one.
TEST_F(NodesTableFitViews, ACutNamesTipIsTheNameAsTheCellShowsIt) {
  const QString spoof = QStringLiteral("Tokyo 02 ") + kLongName + QStringLiteral(" \u202Egnp.exe");
  const QString huge = QStringLiteral("Tokyo ") + QString(2000, QLatin1Char('x'));
  const QString arabic = QString::fromUtf8("🇸🇦 الرياض السعودية خادم سريع جدا للبث المباشر 02 وأكثر من ذلك بكثير جدا");
  const struct {
    const char *label;
    QString name;
    QString shown; // what the tip reads, inside its direction run
    char16_t run;  // the run's opening mark
  } cases[] = {
      {"spoof", spoof, QStringLiteral("Tokyo 02 ") + kLongName + QStringLiteral(" gnp.exe"), 0x2066},
      {"huge", huge, QStringLiteral("Tokyo ") + QString(kDisplayPrefixLength - 6, QLatin1Char('x')) + QChar(0x2026),
       0x2066},
      {"arabic", arabic, arabic, 0x2067},
  };
  for (const QString language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar")}) {
    for (const QSize window : {QSize(784, 584), QSize(1280, 720)}) {
      for (const auto &c : cases) {
        SCOPED_TRACE(language.toStdString() + " " + c.label + " " + std::to_string(window.width()));
        NodesTable *table = mount(language, window.width() - 40);
        m_root->resize(window);
        QList<Node> nodes = table->model()->nodes();
        nodes[0].name = c.name;
        table->setNodes(nodes);
        settle();
        QTableView *view = table->view();
        const QRect cell = view->visualRect(table->model()->index(0, Column::name));
        ASSERT_FALSE(cell.isEmpty());
        QToolTip::hideText();
        settle();
        QHelpEvent help(QEvent::ToolTip, cell.center(), view->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(view->viewport(), &help);
        settle();
        ASSERT_TRUE(QToolTip::isVisible());
        // Line by line, each its own direction run; together the name as shown.
        const QStringList lines = QToolTip::text().split(QLatin1Char('\n'));
        QString joined;
        for (const QString &line : lines) {
          EXPECT_EQ(line.front(), QChar(c.run)) << line.toStdString();
          EXPECT_EQ(line.back(), QChar(0x2069)) << line.toStdString();
          EXPECT_FALSE(line.mid(1, line.size() - 2).contains(QChar(0x202E))) << line.toStdString();
          joined += line.mid(1, line.size() - 2);
        }
        const auto withoutBlanks = [](QString text) { return text.remove(QLatin1Char(' ')); };
        EXPECT_EQ(withoutBlanks(joined), withoutBlanks(c.shown));
        QWidget *label = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
          if (widget->inherits("QTipLabel") && widget->isVisible()) {
            label = widget;
          }
        }
        ASSERT_NE(label, nullptr);
        EXPECT_LE(label->width(), window.width()) << "the tip is wider than the window";
        EXPECT_LE(label->height(), window.height() / 2) << "the tip fills the window";
        label->grab().save(screenshotPath(QStringLiteral("nodes-table-name-tip-%1-%2-%3x%4.png")
                                              .arg(language, QLatin1String(c.label))
                                              .arg(window.width())
                                              .arg(window.height())));
        QToolTip::hideText();
        settle();
      }
    }
  }
}

// In the Arabic table the first title keeps its padding from the border at
// its right, as every title keeps it at its leading end.
TEST_F(NodesTableFitViews, TheFirstTitleKeepsItsPaddingInTheArabicTable) {
  for (const char *code : {"en", "ar"}) {
    const QString language = QString::fromLatin1(code);
    SCOPED_TRACE(code);
    NodesTable *table = mount(language, 1300);
    QTableView *view = table->view();
    QHeaderView *header = view->horizontalHeader();
    const QImage image = header->grab().toImage();
    image.save(screenshotPath(QStringLiteral("nodes-table-header-%1.png").arg(language)));
    const int x = header->sectionViewportPosition(Column::name);
    const QRect section(x, 0, header->sectionSize(Column::name), header->height());
    const int background = qGray(image.pixel(section.center().x(), 2));
    int first = -1;
    int last = -1;
    for (int col = section.left(); col <= section.right(); ++col) {
      for (int y = 0; y < image.height(); ++y) {
        if (qGray(image.pixel(col, y)) - background > 40) {
          first = first < 0 ? col : first;
          last = col;
          break;
        }
      }
    }
    ASSERT_GE(first, 0) << "no title drawn";
    const int gap = language == QLatin1String("ar") ? section.right() - last : first - section.left();
    EXPECT_GE(gap, 9) << "the title lies " << gap << " pixels from the border";
  }
}

// Pixels of strong colour in `image` (the text is drawn in greys).
int colouredPixels(const QImage &image) {
  int coloured = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = QColor::fromRgb(image.pixel(x, y));
      if (pixel.hsvSaturation() > 120 && pixel.value() > 90) {
        ++coloured;
      }
    }
  }
  return coloured;
}

// Emoji in names draw from the colour emoji font, in every weight the pages
// use (the bold subscription header too): in colour, and a sequence joined
// by zero-width joiners ("🏳️‍🌈", "👨‍👩‍👧") as one picture, not its pieces.
// A text field draws them the same way.
TEST_F(NodesTableFitViews, EmojiDrawInColourAndSequencesAsOnePicture) {
  // The cloud is white and the family grey in the colour font: only the
  // others are checked for colour.
  const struct {
    QString text;
    QFont::Weight weight;
    bool coloured;
  } cases[] = {
      {QString::fromUtf8("⚡"), QFont::Normal, true},         {QString::fromUtf8("☁️"), QFont::Medium, false},
      {QString::fromUtf8("🌍"), QFont::Bold, true},          {QString::fromUtf8("🌍"), QFont::Normal, true},
      {QString::fromUtf8("🏳️‍🌈"), QFont::Medium, true},     {QString::fromUtf8("👨‍👩‍👧"), QFont::Medium, false},
      {QString::fromUtf8("👨‍👩‍👧"), QFont::DemiBold, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.toStdString() + " weight " + std::to_string(int(c.weight)));
    const QFont font = AppTheme::uiFont(20, c.weight);
    // As the tables, cards and menus draw a text.
    QTextLayout layout(drawnEmojiText(c.text), font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun &run : layout.glyphRuns()) {
      glyphs += static_cast<int>(run.glyphIndexes().size());
      EXPECT_EQ(run.rawFont().familyName(), QStringLiteral("Noto Color Emoji"));
    }
    EXPECT_EQ(glyphs, 1) << "drawn in pieces";
    QImage image(80, 40, QImage::Format_RGB32);
    image.fill(QColor(0x0F, 0x12, 0x19));
    {
      QPainter painter(&image);
      painter.setPen(QColor(0xE8, 0xED, 0xF5));
      line.draw(&painter, QPointF(4, 4));
    }
    image.save(screenshotPath(QStringLiteral("emoji-%1-%2-%3.png").arg(c.text.size()).arg(int(c.weight)).arg(c.text.at(0).unicode())));
    if (c.coloured) {
      EXPECT_GT(colouredPixels(image), 20) << "drawn without colour";
    }
    // One picture is about as wide as the font is high, not two or three.
    EXPECT_LT(line.naturalTextWidth(), 20 * 1.6);
  }

  AppTheme::dark().applyToApplication(*qApp);
  QLineEdit field;
  field.setText(QString::fromUtf8("🌍 World ⚡"));
  field.resize(200, 32);
  field.show();
  settle();
  // Inside the frame, whose accent border is coloured too.
  const QImage image = field.grab().toImage().copy(field.rect().adjusted(4, 4, -4, -4));
  image.save(screenshotPath(QStringLiteral("emoji-text-field.png")));
  EXPECT_GT(colouredPixels(image), 20) << "the text field draws the emoji without colour";
}

// The ping cell of a node whose test timed out reads whole in every
// language: the column is as wide as the longest translation of "Timeout".
TEST_F(NodesTableFitViews, ThePingColumnHoldsTimeoutInEveryLanguage) {
  const QFontMetrics metrics(AppTheme::uiFont(12, QFont::Medium));
  for (const AppLanguage &language : AppI18n::availableLanguages()) {
    SCOPED_TRACE(language.code.toStdString());
    NodesTable *table = mount(language.code, 1300);
    QList<Node> nodes = table->model()->nodes();
    ASSERT_FALSE(nodes.isEmpty());
    nodes[0].pingLatencyMs = 0;
    table->setNodes(nodes);
    settle();
    QTableView *view = table->view();
    const QString timeout = tableLatencyText(0, language.code).text;
    // The text is drawn 2 pixels in from the cell's leading side and 4 from its trailing one.
    EXPECT_GE(view->columnWidth(Column::ping) - 6, metrics.horizontalAdvance(timeout)) << timeout.toStdString();
    if (language.code == QLatin1String("ar") || language.code == QLatin1String("ru")) {
      view->viewport()->grab().save(screenshotPath(QStringLiteral("nodes-table-timeout-%1.png").arg(language.code)));
    }
  }
}

// A subscription's node named with a flag emoji draws the flag, not the box
// of a missing glyph: each of the name's characters has a glyph in a font of
// the table's fallback chain, and the flag shows in colour in the table's
// name cell (the text itself is drawn in grey and white).
TEST_F(NodesTableFitViews, AFlagEmojiInANodeNameDrawsInTheTable) {
  const QString flag = QString::fromUcs4(U"\U0001F1ED\U0001F1F0");
  const QString name = flag + QStringLiteral(" HK Hong Kong 01");
  QTextLayout layout(name, AppTheme::uiFont(13, QFont::Medium));
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  int glyphs = 0;
  for (const QGlyphRun &run : layout.glyphRuns(0, flag.size())) {
    for (const quint32 glyph : run.glyphIndexes()) {
      ++glyphs;
      EXPECT_NE(glyph, 0u) << "the flag draws the missing glyph of " << run.rawFont().familyName().toStdString();
    }
  }
  EXPECT_GT(glyphs, 0);

  NodesTable *table = mount(QStringLiteral("en"), 1300);
  QList<Node> nodes = table->model()->nodes();
  nodes[0].name = name;
  table->setNodes(nodes);
  settle();
  QTableView *view = table->view();
  const QImage image = view->viewport()->grab().toImage();
  image.save(screenshotPath(QStringLiteral("nodes-table-emoji-name.png")));
  const QRect cell = view->visualRect(table->model()->index(0, Column::name));
  // Past the country flag picture (22 pixels and 8 of space) and the padding.
  const QRect text = cell.adjusted(12 + 30, 4, -12, -4);
  int coloured = 0;
  for (int y = text.top(); y <= text.bottom(); ++y) {
    for (int x = text.left(); x <= text.right(); ++x) {
      const QColor pixel = QColor::fromRgb(image.pixel(x, y));
      if (pixel.red() > 150 && pixel.red() - std::max(pixel.green(), pixel.blue()) > 80) {
        ++coloured;
      }
    }
  }
  EXPECT_GT(coloured, 20) << "no red of Hong Kong's flag in the name";
}

} // namespace
