// The node badges as drawn: the country flag (the widget the sidebar, home
// page, traffic ranking and group list show, and the painter the nodes table
// and group editor use), the risk dot's label and the latency row of the
// group editor.

#include "base/i18n/desktop_locale_scope.h"
#include "features/nodes/models/node.h"
#include "features/nodes/widgets/country_flag.h"
#include "features/nodes/widgets/node_badge_widgets.h"
#include "features/nodes/widgets/node_link_actions.h"
#include "shared/widgets/country_flag_painter.h"
#include "support/test_environment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

QImage blank(QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

QImage drawnWidget(QWidget &widget) {
  QImage image = blank(widget.size());
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// The nodes table's flag: a 22 × 22 place in the name cell.
QImage drawnInTable(const QString &code) {
  QImage image = blank(QSize(22, 22));
  QPainter painter(&image);
  paintCountryFlag(painter, QRectF(0, 0, 22, 22), code);
  return image;
}

// The place-marker's grey 0xFF718096 somewhere, and no bright colour: no
// flag picture.
bool isPlaceMarker(const QImage &image) {
  bool grey = false;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() > 200 && std::abs(c.red() - 0x71) < 12 && std::abs(c.green() - 0x80) < 12 &&
          std::abs(c.blue() - 0x96) < 12) {
        grey = true;
      }
      if (c.alpha() > 200 && c.hslSaturation() > 80 && c.lightness() > 150) {
        return false;
      }
    }
  }
  return grey;
}

// The rows that hold any paint.
std::pair<int, int> paintedRows(const QImage &image) {
  int first = -1;
  int last = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y).alpha() > 0) {
        first = first < 0 ? y : first;
        last = y;
        break;
      }
    }
  }
  return {first, last};
}

} // namespace

TEST(CountryFlagTest, EveryViewResolvesACodeTheSameWay) {
  const struct {
    const char *code;
    const char *flag; // empty: the place-marker
  } cases[] = {{" UK ", "gb"}, {"uk", "gb"}, {"Us", "us"}, {"jp", "jp"}, {"", ""},
               {"USA", ""},    {"1a", ""},   {"é", ""},   {" ", ""}};
  for (const auto &c : cases) {
    const QString code = QString::fromUtf8(c.code);
    const QString flag = QString::fromUtf8(c.flag);
    SCOPED_TRACE(c.code);
    CountryFlag widget(code, 20);
    EXPECT_EQ(widget.flagCode(), flag);
    const QImage shown = drawnWidget(widget);
    const QImage inTable = drawnInTable(code);
    if (flag.isEmpty()) {
      EXPECT_TRUE(isPlaceMarker(shown));
      EXPECT_TRUE(isPlaceMarker(inTable));
    } else {
      EXPECT_FALSE(isPlaceMarker(shown));
      EXPECT_FALSE(isPlaceMarker(inTable));
      // The same flag as its plain lower-case code, in the widget and the table.
      CountryFlag plain(flag, 20);
      EXPECT_TRUE(shown == drawnWidget(plain));
      EXPECT_TRUE(inTable == drawnInTable(flag));
      // The tile fills the widget: its corners' neighbours are painted.
      EXPECT_GT(shown.pixelColor(2, 2).alpha(), 200);
      EXPECT_GT(shown.pixelColor(shown.width() - 3, shown.height() - 3).alpha(), 200);
      // In the table's square the 4:3 tile sits in the middle: 16.5 of 22 rows.
      const auto [top, bottom] = paintedRows(inTable);
      EXPECT_GE(top, 2);
      EXPECT_LE(bottom, 19);
    }
  }
  // "gb" and "us" are told apart.
  CountryFlag gb(QStringLiteral("gb"), 20);
  CountryFlag us(QStringLiteral("us"), 20);
  EXPECT_FALSE(drawnWidget(gb) == drawnWidget(us));
}

namespace {

// The flag picture the build ships for a code, as the flag shows it: scaled
// smoothly to `size`.
QImage shippedFlag(const QString &code, QSize size) {
  const QImage file(test::buildPath(QStringLiteral("data/zarv_assets/assets/flags/png/%1.png").arg(code)));
  return file.isNull() ? file
                       : file.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                             .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The mean difference of two images' colour channels over the pixels away
// from the edges (the corners are rounded off), 0 to 255.
double meanDifference(const QImage &a, const QImage &b) {
  double sum = 0;
  int count = 0;
  for (int y = 2; y < a.height() - 2; ++y) {
    for (int x = 2; x < a.width() - 2; ++x) {
      const QColor p = a.pixelColor(x, y);
      const QColor q = b.pixelColor(x, y);
      sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
      count += 3;
    }
  }
  return count == 0 ? 255 : sum / count;
}

} // namespace

TEST(CountryFlagTest, DrawsTheShippedPictureOrThePlaceMarker) {
  const struct {
    const char *code;
    const char *picture; // empty: the place-marker
  } cases[] = {{"us", "us"}, {" UK ", "gb"}, {"Jp", "jp"}, {"zz", ""}, {"USA", ""}, {"", ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    CountryFlag widget(QString::fromUtf8(c.code), 28);
    const QImage shown = drawnWidget(widget);
    const QString picture = QString::fromLatin1(c.picture);
    if (picture.isEmpty()) {
      EXPECT_TRUE(isPlaceMarker(shown));
      continue;
    }
    // The build copied the picture into the application's data.
    const QImage expected = shippedFlag(picture, shown.size());
    ASSERT_FALSE(expected.isNull());
    EXPECT_FALSE(isPlaceMarker(shown));
    EXPECT_LT(meanDifference(shown, expected), 12) << "the code's own picture";
    for (const char *other : {"us", "gb", "jp"}) {
      if (picture != QLatin1String(other)) {
        EXPECT_GT(meanDifference(shown, shippedFlag(QString::fromLatin1(other), shown.size())), 30) << other;
      }
    }
  }
}

// A picture is read from the disk once: a file removed after its first paint
// is still drawn, a file added for a code already found missing is not.
TEST(CountryFlagTest, ReadsEachPictureOnce) {
  const QString shipped = countryFlagAssetRoot();
  QTemporaryDir root;
  ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("assets/flags/png"))));
  const QString us = root.filePath(QStringLiteral("assets/flags/png/us.png"));
  const QString zz = root.filePath(QStringLiteral("assets/flags/png/zz.png"));
  ASSERT_TRUE(QFile::copy(QDir(shipped).filePath(QStringLiteral("assets/flags/png/us.png")), us));
  setCountryFlagAssetRoot(root.path());
  const QImage first = drawnInTable(QStringLiteral("us"));
  EXPECT_FALSE(isPlaceMarker(first));
  EXPECT_TRUE(isPlaceMarker(drawnInTable(QStringLiteral("zz"))));
  ASSERT_TRUE(QFile::remove(us));
  ASSERT_TRUE(QFile::copy(QDir(shipped).filePath(QStringLiteral("assets/flags/png/gb.png")), zz));
  EXPECT_TRUE(drawnInTable(QStringLiteral("us")) == first);
  EXPECT_TRUE(isPlaceMarker(drawnInTable(QStringLiteral("zz"))));
  // Another folder is read anew.
  setCountryFlagAssetRoot(root.path());
  EXPECT_TRUE(isPlaceMarker(drawnInTable(QStringLiteral("us"))));
  EXPECT_FALSE(isPlaceMarker(drawnInTable(QStringLiteral("zz"))));
  setCountryFlagAssetRoot(shipped);
}

TEST(CountryFlagTest, IsSizeWideAndThreeQuartersOfThatHigh) {
  for (const auto &[size, expected] : {std::pair{20.0, QSize(20, 15)}, std::pair{16.0, QSize(16, 12)},
                                       std::pair{28.0, QSize(28, 21)}, std::pair{26.0, QSize(26, 20)}}) {
    for (const char *code : {"JP", "", "USA"}) {
      CountryFlag flag(QString::fromLatin1(code), size);
      EXPECT_EQ(flag.size(), expected) << size << " " << code;
      EXPECT_EQ(flag.sizeHint(), expected) << size << " " << code;
    }
  }
  // A later code keeps the size; the place-marker stays inside it.
  CountryFlag flag(QStringLiteral("JP"), 16);
  flag.setCountryCode(QString());
  EXPECT_EQ(flag.size(), QSize(16, 12));
  const auto [top, bottom] = paintedRows(drawnWidget(flag));
  EXPECT_GE(top, 0);
  EXPECT_LE(bottom, 11);
  EXPECT_TRUE(isPlaceMarker(drawnWidget(flag)));
}

TEST(NodeIPRiskIndicatorTest, CarriesItsLabelFromTheStart) {
  QWidget page;
  DesktopLocaleScope::set(&page, QStringLiteral("en"));
  const struct {
    std::optional<int> score;
    const char *en;
    const char *zh;
  } cases[] = {{5, "Extremely clean", "极度纯净"},
               {60, "Elevated risk", "稍高风险"},
               {100, "Extreme risk", "极度风险"},
               {std::nullopt, "Risk unknown", "风险未知"},
               {101, "Risk unknown", "风险未知"}};
  for (const auto &c : cases) {
    DesktopLocaleScope::set(&page, QStringLiteral("en"));
    NodeIPRiskIndicator dot(c.score, &page);
    // Never hovered: a screen reader and the tooltip already have the level.
    EXPECT_EQ(dot.accessibleName(), QString::fromUtf8(c.en));
    EXPECT_EQ(dot.toolTip(), QString::fromUtf8(c.en));
    // The language follows the page.
    DesktopLocaleScope::set(&page, QStringLiteral("zh"));
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&dot, &change);
    EXPECT_EQ(dot.accessibleName(), QString::fromUtf8(c.zh));
    EXPECT_EQ(dot.toolTip(), QString::fromUtf8(c.zh));
  }
}

TEST(NodeGroupLatenciesTest, WrapsWhenWiderThanItsCell) {
  Node node;
  node.pingLatencyMs = 0;
  node.latencyMs = 160;
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    SCOPED_TRACE(direction == Qt::LeftToRight ? "ltr" : "rtl");
    QWidget cell;
    cell.setLayoutDirection(direction);
    DesktopLocaleScope::set(&cell, QStringLiteral("en"));
    auto *column = new QVBoxLayout(&cell);
    column->setContentsMargins(0, 0, 0, 0);
    auto *row = new NodeGroupLatencies(node, &cell);
    column->addWidget(row);
    column->addStretch(1);
    auto *ping = row->findChild<QLabel *>(QStringLiteral("node-group-latency-ping"));
    auto *proxy = row->findChild<QLabel *>(QStringLiteral("node-group-latency-proxy"));
    ASSERT_NE(ping, nullptr);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(ping->text(), QStringLiteral("PING No reply"));
    EXPECT_EQ(proxy->text(), QStringLiteral("Proxy latency 160ms"));
    const int both = ping->sizeHint().width() + 12 + proxy->sizeHint().width();
    const int lineHeight = ping->sizeHint().height();

    // Room for both: one line, 12 apart, from the reading side.
    cell.resize(both + 40, 80);
    cell.show();
    QApplication::processEvents();
    EXPECT_EQ(row->height(), lineHeight);
    EXPECT_EQ(proxy->y(), ping->y());
    if (direction == Qt::LeftToRight) {
      EXPECT_EQ(ping->x(), 0);
      EXPECT_EQ(proxy->x(), ping->geometry().right() + 1 + 12);
    } else {
      EXPECT_EQ(ping->geometry().right(), row->width() - 1);
      EXPECT_EQ(proxy->geometry().right() + 1 + 12, ping->x());
    }

    // Too narrow: the second text goes below, 2 apart, and the row grows.
    cell.resize(both - 20, 80);
    QApplication::processEvents();
    EXPECT_EQ(proxy->y(), ping->geometry().bottom() + 1 + 2);
    EXPECT_EQ(row->height(), 2 * lineHeight + 2);
    EXPECT_EQ(row->heightForWidth(both - 20), 2 * lineHeight + 2);
    EXPECT_EQ(row->heightForWidth(both), lineHeight);
    EXPECT_LE(proxy->geometry().right(), row->width() - 1);
    EXPECT_GE(proxy->x(), 0);
    if (direction == Qt::LeftToRight) {
      EXPECT_EQ(proxy->x(), 0);
    } else {
      EXPECT_EQ(proxy->geometry().right(), row->width() - 1);
    }
  }
}

namespace zarv {
namespace {

// The lines a word-wrapping label `width` wide shows of its text, as it lays
// them out.
QStringList qrTitleLines(const QLabel *label, int width) {
  QString text = label->text();
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(text, label->font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

// The QR dialog's title is the node's name in at most two lines of the
// 320-pixel column, cut with an ellipsis, whole in the tooltip; a name with
// no break points is broken inside itself rather than run past the edge.
TEST(NodeLinkQrTitle, AtMostTwoLinesCutWithAnEllipsis) {
  struct Case {
    const char *what;
    QString name;
    bool cut;
  };
  const Case cases[] = {
      {"a short name as it is", QStringLiteral("Tokyo 01"), false},
      {"a name without break points", QString(120, QLatin1Char('W')), true},
      {"a long name of words", QStringLiteral("Frankfurt premium relay ").repeated(8).trimmed(), true},
      {"a wide word that fits in two lines", QString(30, QLatin1Char('M')), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    node.id = 1;
    node.name = c.name;
    node.link = QStringLiteral("trojan://pw@198.51.100.1:443#x");
    NodeLinkQrDialog dialog(node);
    auto *title = dialog.findChild<QLabel *>(QStringLiteral("node-share-qr-title"));
    ASSERT_NE(title, nullptr);
    const QStringList lines = qrTitleLines(title, 320);
    EXPECT_LE(lines.size(), 2) << title->text().toStdString();
    const QFontMetricsF metrics(title->font());
    for (const QString &line : lines) {
      EXPECT_LE(metrics.horizontalAdvance(line), 320.5) << line.toStdString();
    }
    EXPECT_EQ(title->text().endsWith(QStringLiteral("…")), c.cut) << title->text().toStdString();
    if (!c.cut) {
      EXPECT_EQ(QString(title->text()).remove(QLatin1Char('\n')), c.name) << "nothing of a name that fits is lost";
    }
    EXPECT_EQ(title->toolTip(), c.name);
  }
}

} // namespace
} // namespace zarv
