// The direction a text reads in by itself, and the isolates that keep a
// user's value in its own order inside a joined line.
#include "base/text/reading_direction.h"

#include <QTextLayout>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

const QChar kLri(0x2066), kRli(0x2067), kFsi(0x2068), kPdi(0x2069);

// The first letter decides, past flags, emoji, figures, punctuation and
// isolate marks; a text without letters reads left to right.
TEST(ReadingDirection, TheFirstLetterDecides) {
  const struct {
    const char *text;
    Qt::LayoutDirection direction;
  } cases[] = {
      {"🇸🇦 الرياض السعودية خادم سريع جدا للبث المباشر 02", Qt::RightToLeft},
      {"🇦🇪🇸🇦 ✨ 01 دبي", Qt::RightToLeft},
      {"⚡ 03 - [תל אביב]", Qt::RightToLeft},
      {"🇯🇵 Tokyo 01", Qt::LeftToRight},
      {"🇯🇵 東京 01", Qt::LeftToRight},
      {"ⓘ  قواعد", Qt::RightToLeft},
      {"\u2068🇸🇦 الرياض\u2069", Qt::RightToLeft},
      {"Tokyo الرياض", Qt::LeftToRight},
      {"::1", Qt::LeftToRight},
      {"🏳️‍🌈 👨‍👩‍👧", Qt::LeftToRight},
      {"", Qt::LeftToRight},
  };
  for (const auto &c : cases) {
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(readingDirectionOf(text), c.direction) << c.text;
  }
}

// A value becomes one run in its own direction; an address one left-to-right
// run. Laid out in a right-to-left line, "::1" keeps its order.
TEST(ReadingDirection, RunsTakeTheValuesDirection) {
  const QString arabic = QString::fromUtf8("🇸🇦 الرياض 02");
  EXPECT_EQ(isolatedRun(arabic), kRli + arabic + kPdi);
  EXPECT_EQ(isolatedRun(QStringLiteral("Tokyo")), kLri + QStringLiteral("Tokyo") + kPdi);
  EXPECT_EQ(isolatedRun(QStringLiteral("120")), kFsi + QStringLiteral("120") + kPdi);
  EXPECT_EQ(leftToRightRun(QStringLiteral("::1")), kLri + QStringLiteral("::1") + kPdi);

  const QString line = QString::fromUtf8("الخادم ") + leftToRightRun(QStringLiteral("::1"));
  QTextLayout layout(line);
  QTextOption option;
  option.setTextDirection(Qt::RightToLeft);
  layout.setTextOption(option);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  const QTextLine row = layout.lineAt(0);
  const int colons = static_cast<int>(line.indexOf(QStringLiteral("::")));
  // Left to right inside the run: the colons lie left of the "1".
  EXPECT_LT(row.cursorToX(colons + 1), row.cursorToX(colons + 2));
}

} // namespace
