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
#include "support/event_wait.h"
#include "support/label_lines.h"
#include "support/test_environment.h"
#include "support/worker_pool_gate.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

QImage blank(QSize size, qreal ratio = 1) {
  QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  return image;
}

// Waits for the flag pictures a paint asked for.
void waitForFlagPictures() {
  ASSERT_TRUE(QTest::qWaitFor([] { return !CountryFlagPictures::instance().pending(); }, test::kEventWaitMs));
}

// What the widget shows once its picture is drawn.
QImage drawnWidget(QWidget &widget) {
  QImage image = blank(widget.size());
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  if (CountryFlagPictures::instance().pending()) {
    waitForFlagPictures();
    image = blank(widget.size());
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  return image;
}

// The flag painted into `place` of an image of `size` logical pixels at the
// pixel ratio `ratio`, through a painter scaled by `scale`; once its picture
// is drawn.
QImage painted(const QString &code, QSize size, QRectF place, qreal ratio = 1, qreal scale = 1) {
  QImage image;
  for (int pass = 0; pass < 2; ++pass) {
    image = blank(size, ratio);
    QPainter painter(&image);
    painter.scale(scale, scale);
    paintCountryFlag(painter, place, code);
    painter.end();
    if (!CountryFlagPictures::instance().pending()) {
      break;
    }
    waitForFlagPictures();
  }
  return image;
}

// The nodes table's flag: a 22 × 22 place in the name cell.
QImage drawnInTable(const QString &code, int size = 22) {
  return painted(code, QSize(size, size), QRectF(0, 0, size, size));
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

// The vector picture the build ships for a code, drawn straight at `pixels`
// device pixels; a null image when there is none.
QImage shippedFlag(const QString &code, QSize pixels) {
  QSvgRenderer renderer(test::buildPath(QStringLiteral("data/zarv_assets/assets/flags/svg/%1.svg").arg(code)));
  if (!renderer.isValid()) {
    return {};
  }
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
  return image;
}

// The mean difference of two images' colour channels over the pixels away
// from the edges (the corners are rounded off), 0 to 255. Both are compared
// pixel by pixel, as stored (whatever their pixel ratio).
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

// How sharp a picture's edges are: the sum of the colour steps between
// neighbouring pixels. A picture blown up from fewer pixels spreads each
// step over several pixels and has far less of it.
double edgeEnergy(const QImage &image) {
  double sum = 0;
  for (int y = 2; y < image.height() - 2; ++y) {
    for (int x = 2; x < image.width() - 3; ++x) {
      const QColor p = image.pixelColor(x, y);
      const QColor right = image.pixelColor(x + 1, y);
      const QColor below = image.pixelColor(x, y + 1);
      sum += std::pow(std::abs(p.red() - right.red()) + std::abs(p.green() - right.green()) +
                          std::abs(p.blue() - right.blue()),
                      2) +
             std::pow(std::abs(p.red() - below.red()) + std::abs(p.green() - below.green()) +
                          std::abs(p.blue() - below.blue()),
                      2);
    }
  }
  return sum;
}

// The pixels of `image` without its pixel ratio: what the screen gets.
QImage devicePixels(QImage image) {
  image.setDevicePixelRatio(1);
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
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
      EXPECT_GT(shown.pixelColor(2, 2).alpha(), 150);
      EXPECT_GT(shown.pixelColor(shown.width() - 3, shown.height() - 3).alpha(), 150);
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

// Each code shows its own picture, the countries the old small set lacked
// (South Sudan, Curaçao, Sint Maarten, the Caribbean Netherlands, the Channel
// Islands, Man, Saint Barthélemy, Saint Martin) included; a code the set has
// no picture for, or that is no country ("zz", "eo"), the place-marker.
TEST(CountryFlagTest, DrawsTheShippedPictureOrThePlaceMarker) {
  const struct {
    const char *code;
    const char *picture; // empty: the place-marker
  } cases[] = {{"us", "us"}, {" UK ", "gb"}, {"Jp", "jp"}, {"ss", "ss"}, {"CW", "cw"}, {"sx", "sx"},
               {"bq", "bq"}, {"gg", "gg"},   {"je", "je"}, {"im", "im"}, {"bl", "bl"}, {"mf", "mf"},
               {"xk", ""},   {"zz", ""},     {"eo", ""},   {"USA", ""},  {"", ""}};
  // (Some of these countries fly their neighbour's flag: Saint Barthélemy the
  // French one, the Caribbean Netherlands the Dutch one.)
  const QStringList candidates = {QStringLiteral("us"), QStringLiteral("gb"), QStringLiteral("jp")};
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
    ASSERT_FALSE(shippedFlag(picture, shown.size()).isNull());
    EXPECT_FALSE(isPlaceMarker(shown));
    EXPECT_LT(meanDifference(shown, shippedFlag(picture, shown.size())), 6) << "the code's own picture";
    // Not one of the others.
    for (const QString &other : candidates) {
      if (other != picture) {
        EXPECT_GT(meanDifference(shown, shippedFlag(other, shown.size())), 12) << other.toStdString();
      }
    }
  }
}

// The picture is drawn for the device pixels it covers: at 28 wide on a
// screen of pixel ratio 2 (or through a painter that doubles), 56 × 42 pixels
// as sharp as the vector picture itself, not a small picture blown up.
TEST(CountryFlagTest, IsDrawnSharpForTheDevicePixels) {
  const struct {
    const char *name;
    qreal size;
    qreal ratio;
    qreal scale;
    QSize pixels;
  } cases[] = {{"the picker at ratio 1", 28, 1, 1, QSize(28, 21)},
               {"the picker at ratio 2", 28, 2, 1, QSize(56, 42)},
               {"a painter scaled by 2", 28, 1, 2, QSize(56, 42)},
               {"the outlet card at ratio 1.5", 26, 1.5, 1, QSize(39, 29)}};
  for (const char *code : {"us", "gb", "bq"}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(code) + ", " + c.name);
      const QSize logical = QSizeF(c.size * c.scale, c.size * 0.75 * c.scale).toSize();
      const QImage shown = devicePixels(
          painted(QString::fromLatin1(code), logical, QRectF(0, 0, c.size, c.size * 0.75), c.ratio, c.scale));
      ASSERT_EQ(shown.size(), (QSizeF(logical) * c.ratio).toSize());
      const QImage native = shippedFlag(QString::fromLatin1(code), c.pixels);
      ASSERT_FALSE(native.isNull());
      const QImage region = shown.copy(QRect(QPoint(0, 0), c.pixels));
      EXPECT_LT(meanDifference(region, native), 3) << "the vector picture, pixel for pixel";
      // A picture of 16 × 11, or of the logical size on a screen of ratio 2,
      // blown up, is far softer.
      QList<QSize> smaller{QSize(16, 11)};
      if (c.ratio * c.scale >= 2) {
        smaller.append((QSizeF(c.pixels) / (c.ratio * c.scale)).toSize());
      }
      for (const QSize small : smaller) {
        const QImage blownUp = shippedFlag(QString::fromLatin1(code), small)
                                   .scaled(c.pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_GT(edgeEnergy(region), 1.5 * edgeEnergy(blownUp)) << small.width() << "x" << small.height();
      }
    }
  }
}

// A view painted before the picture was drawn is repainted with it, without
// anything else happening.
TEST(CountryFlagTest, AViewPaintedWhileThePictureIsDrawnIsRepaintedWithIt) {
  // A size no other test paints: the picture is not drawn yet.
  CountryFlag flag(QStringLiteral("ss"), 37);
  int paints = 0;
  struct PaintCounter : QObject {
    int *count;
    explicit PaintCounter(int *c) : count(c) {}
    bool eventFilter(QObject *, QEvent *event) override {
      if (event->type() == QEvent::Paint) {
        ++*count;
      }
      return false;
    }
  } counter(&paints);
  flag.installEventFilter(&counter);
  // The picture waits on its worker until the first paint is over.
  test::WorkerPoolGate gate;
  flag.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&flag));
  ASSERT_TRUE(QTest::qWaitFor([&] { return paints > 0; }, test::kEventWaitMs));
  ASSERT_TRUE(CountryFlagPictures::instance().pending()) << "the first paint asked for the picture";
  QTest::qWait(50);
  const int first = paints;
  gate.release();
  waitForFlagPictures();
  EXPECT_TRUE(QTest::qWaitFor([&] { return paints > first; }, test::kEventWaitMs)) << "repainted once the picture was ready";
  QImage image = blank(flag.size());
  flag.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  EXPECT_FALSE(CountryFlagPictures::instance().pending());
  EXPECT_LT(meanDifference(image, shippedFlag(QStringLiteral("ss"), image.size())), 6);
}

// A picture is read from the disk once: a file removed after its first paint
// is still drawn, at any size; a file added for a code already found missing
// is not.
TEST(CountryFlagTest, ReadsEachPictureOnce) {
  const QString shipped = countryFlagAssetRoot();
  QTemporaryDir root;
  ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("assets/flags/svg"))));
  const QString us = root.filePath(QStringLiteral("assets/flags/svg/us.svg"));
  const QString zz = root.filePath(QStringLiteral("assets/flags/svg/zz.svg"));
  ASSERT_TRUE(QFile::copy(QDir(shipped).filePath(QStringLiteral("assets/flags/svg/us.svg")), us));
  setCountryFlagAssetRoot(root.path());
  const QImage first = drawnInTable(QStringLiteral("us"));
  EXPECT_FALSE(isPlaceMarker(first));
  EXPECT_TRUE(isPlaceMarker(drawnInTable(QStringLiteral("zz"))));
  ASSERT_TRUE(QFile::remove(us));
  ASSERT_TRUE(QFile::copy(QDir(shipped).filePath(QStringLiteral("assets/flags/svg/gb.svg")), zz));
  EXPECT_TRUE(drawnInTable(QStringLiteral("us")) == first);
  EXPECT_FALSE(isPlaceMarker(drawnInTable(QStringLiteral("us"), 30))) << "another size, from the text read before";
  EXPECT_TRUE(isPlaceMarker(drawnInTable(QStringLiteral("zz"))));
  // A file that is no picture is the place-marker too.
  QFile broken(root.filePath(QStringLiteral("assets/flags/svg/fr.svg")));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("<svg");
  broken.close();
  EXPECT_TRUE(isPlaceMarker(drawnInTable(QStringLiteral("fr"))));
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

QStringList qrTitleLines(const QLabel *label, int width) { return test::wrappedLabelLines(label, width); }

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
