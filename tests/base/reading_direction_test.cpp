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


// A name field shows a name without its emoji presentation selectors; what
// it stores afterwards is the stored name where the user changed nothing,
// and the user's typing where they did, with the selectors of the untouched
// parts kept.
TEST(ReadingDirection, AnEditedDrawnTextKeepsTheSelectorsOfWhatWasNotTouched) {
  const struct {
    const char *what;
    const char *stored;
    const char *edited; // the drawn text after the user's change
    const char *result;
  } cases[] = {
      {"unchanged", "🏳️‍🌈 Pride 01", "🏳‍🌈 Pride 01", "🏳️‍🌈 Pride 01"},
      {"unchanged, a selector last", "Cloud ☁️", "Cloud ☁", "Cloud ☁️"},
      {"appended", "🏳️‍🌈 Pride 01", "🏳‍🌈 Pride 01 HK", "🏳️‍🌈 Pride 01 HK"},
      {"appended after a selector", "Cloud ☁️", "Cloud ☁ 2", "Cloud ☁️ 2"},
      {"prepended", "🏳️‍🌈 Pride", "New 🏳‍🌈 Pride", "New 🏳️‍🌈 Pride"},
      {"middle edited", "🏳️‍🌈 Tokyo ❤️ 01", "🏳‍🌈 Osaka ❤ 01", "🏳️‍🌈 Osaka ❤️ 01"},
      {"inserted between the flag's parts", "🏳️‍🌈 A", "🏳Z‍🌈 A", "🏳️Z‍🌈 A"},
      {"the emoji deleted", "🏳️‍🌈 Pride 01", " Pride 01", " Pride 01"},
      {"an emoji replaced", "❤️ Home", "💙 Home", "💙 Home"},
      {"a selector typed by the user", "🏳️‍🌈 Pride", "🏳‍🌈 Pride ☁️", "🏳️‍🌈 Pride ☁️"},
      {"the stored text typed again", "🏳️‍🌈 Pride", "🏳️‍🌈 Pride", "🏳️‍🌈 Pride"},
      {"everything deleted", "🏳️‍🌈 Pride", "", ""},
      {"both empty", "", "", ""},
      {"no selectors stored", "Tokyo 01", "Tokyo 02", "Tokyo 02"},
      {"an Arabic name", "☁️ الرياض 01", "☁ الرياض 02", "☁️ الرياض 02"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const QString stored = QString::fromUtf8(c.stored);
    EXPECT_EQ(storedEmojiText(stored, QString::fromUtf8(c.edited)), QString::fromUtf8(c.result));
  }
  // What the field shows, left unchanged, gives back the stored text.
  for (const char *name : {"🏳️‍🌈 Pride 01", "☁️☁️ x", "\xEF\xB8\x8F lead", "👨‍👩‍👧 ⚡️"}) {
    const QString stored = QString::fromUtf8(name);
    EXPECT_EQ(storedEmojiText(stored, drawnEmojiText(stored)), stored) << name;
  }
}

} // namespace
