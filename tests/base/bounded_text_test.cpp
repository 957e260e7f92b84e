// Texts of any length and direction controls: what is laid out of a stored
// text, and what a message echoes of it.
#include "base/text/bounded_text.h"

#include "base/i18n/user_message.h"

#include <gtest/gtest.h>

namespace zarv {
namespace {

QString repeated(const QString &unit, qsizetype times) {
  QString out;
  for (qsizetype i = 0; i < times; ++i) {
    out += unit;
  }
  return out;
}

TEST(BoundedText, AStoredTextIsCutToABoundedPrefixBeforeItIsLaidOut) {
  const QString ellipsis(QChar(0x2026));
  const QString emoji = QStringLiteral("😀");
  const QString flag = QStringLiteral("🇯🇵");
  struct Case {
    const char *label;
    QString text;
    QString shown;
  } cases[] = {
      {"empty", QString(), QString()},
      {"short stays whole", QStringLiteral("Tokyo 01"), QStringLiteral("Tokyo 01")},
      {"exactly the limit stays whole", QString(kDisplayPrefixLength, QLatin1Char('a')),
       QString(kDisplayPrefixLength, QLatin1Char('a'))},
      {"one more is cut", QString(kDisplayPrefixLength + 1, QLatin1Char('a')),
       QString(kDisplayPrefixLength, QLatin1Char('a')) + ellipsis},
      {"50 MB is cut", QString(50 * 1000 * 1000, QLatin1Char('n')), QString(kDisplayPrefixLength, QLatin1Char('n')) + ellipsis},
      {"an emoji at the cut is one character", QString(kDisplayPrefixLength - 1, QLatin1Char('e')) + emoji + QStringLiteral("x"),
       QString(kDisplayPrefixLength - 1, QLatin1Char('e')) + emoji + ellipsis},
      {"a flag across the cut goes whole", QString(kDisplayPrefixLength - 1, QLatin1Char('e')) + flag + flag,
       QString(kDisplayPrefixLength - 1, QLatin1Char('e')) + flag + ellipsis},
      {"a name of flags at the name limit is shown whole", repeated(flag, kMaxNameLength),
       repeated(flag, kMaxNameLength)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(displayPrefix(c.text), c.shown);
  }
  EXPECT_EQ(cutToLength(QString(300, QLatin1Char('x')), 256), QString(256, QLatin1Char('x')));
}

// A limit counts what a reader counts: a letter with its marks, a flag, an
// emoji sequence, a CJK character is one character; a cut never splits one.
// A cluster stacked with marks far beyond any script's need counts once per
// started kMaxUnitsPerCharacter code units, so no text within a limit is
// longer than that many code units per character.
TEST(BoundedText, ALimitCountsCharactersAsAReaderDoes) {
  const QString emoji = QStringLiteral("😀");
  const QString flag = QStringLiteral("🇯🇵");
  const QString accented = QStringLiteral("e\u0301");
  const QString family = QStringLiteral("👨\u200D👩\u200D👧\u200D👦");
  const QString thai = QStringLiteral("กิ");
  const QString stacked = QStringLiteral("a") + QString(40, QChar(0x0301)); // 41 units: counts 3
  struct Case {
    const char *label;
    QString unit;   // one character
    qsizetype fits; // how many of it a name holds
  };
  const Case cases[] = {
      {"Latin", QStringLiteral("n"), kMaxNameLength},
      {"CJK", QStringLiteral("日"), kMaxNameLength},
      {"emoji (two code units)", emoji, kMaxNameLength},
      {"flag (a pair of regional indicators)", flag, kMaxNameLength},
      {"letter with a combining mark", accented, kMaxNameLength},
      {"family (a joined emoji sequence)", family, kMaxNameLength},
      {"Thai letter with its vowel above", thai, kMaxNameLength},
      {"marks stacked past any script's need", stacked, kMaxNameLength / 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const QString atLimit = repeated(c.unit, c.fits);
    EXPECT_FALSE(exceedsCharacters(atLimit, kMaxNameLength));
    EXPECT_EQ(cutToCharacters(atLimit, kMaxNameLength), atLimit);
    // One more is over, and the cut gives back the whole ones.
    const QString over = repeated(c.unit, c.fits + 1);
    EXPECT_TRUE(exceedsCharacters(over, kMaxNameLength));
    EXPECT_EQ(cutToCharacters(over, kMaxNameLength), atLimit);
    // A cut inside a run of them never ends in a piece of one.
    const QString mixed = QString(kMaxNameLength - 1, QLatin1Char('x')) + c.unit + c.unit;
    const QString cut = cutToCharacters(mixed, kMaxNameLength);
    EXPECT_TRUE(cut == QString(kMaxNameLength - 1, QLatin1Char('x')) + c.unit ||
                cut == QString(kMaxNameLength - 1, QLatin1Char('x')))
        << cut.size();
  }
  // The limit the issue was about: 130 emoji are 260 code units, and a name.
  EXPECT_FALSE(exceedsCharacters(repeated(emoji, 130), kMaxNameLength));
  // A huge text is cut from its prefix alone, whatever it holds.
  const QString huge(20 * 1000 * 1000, QChar(0x0301));
  EXPECT_TRUE(exceedsCharacters(huge, kMaxNameLength));
  EXPECT_LE(cutToCharacters(huge, kMaxNameLength).size(), kMaxNameUnits);
  EXPECT_EQ(cutToCharacters(QString(), kMaxNameLength), QString());
}

TEST(BoundedText, DirectionControlsAreTakenOutOfNamesAndMessages) {
  // "Evil\u202Egnp.exe" reads "Evilexe.png" where the override is obeyed.
  for (const char16_t control : {u'\u202A', u'\u202B', u'\u202C', u'\u202D', u'\u202E', u'\u2066', u'\u2067',
                                 u'\u2068', u'\u2069'}) {
    SCOPED_TRACE(int(control));
    const QString name = QStringLiteral("Evil") + QChar(control) + QStringLiteral("gnp.exe");
    EXPECT_EQ(withoutBidiControls(name), QStringLiteral("Evilgnp.exe"));
    EXPECT_EQ(shownName(name), QStringLiteral("Evilgnp.exe"));
    // In a sentence: its own direction run, without the control.
    EXPECT_EQ(echoedText(name), QChar(0x2066) + QStringLiteral("Evilgnp.exe") + QChar(0x2069));
    EXPECT_EQ(quoted(name, QStringLiteral("en")), QStringLiteral("“\u2066Evilgnp.exe\u2069”"));
    EXPECT_EQ(quoted(name, QStringLiteral("zh")), QStringLiteral("「\u2066Evilgnp.exe\u2069」"));
  }
  // Marks that only set a direction and Arabic with Latin stay as they are.
  const QString mixed = QStringLiteral("عقدة Tokyo") + QChar(0x200F) + QStringLiteral("01");
  EXPECT_EQ(withoutBidiControls(mixed), mixed);
  // A quoted stored text is bounded too.
  EXPECT_LE(quoted(QString(1040000, QLatin1Char('p')), QStringLiteral("en")).size(), kDisplayPrefixLength + 5);
}

// A name quoted in a sentence is its own direction run inside the marks: a
// flag-first Arabic name reads right to left in an English sentence (the
// flag counts as left to right, so a plain first-strong isolate would not
// do), a Latin name left to right in an Arabic one, and neither moves the
// sentence's own words.
TEST(BoundedText, AQuotedNameIsItsOwnDirectionRun) {
  const QString arabic = QString::fromUtf8("🇸🇦 سياسة الألعاب Gaming");
  EXPECT_EQ(quoted(arabic, QStringLiteral("en")), QStringLiteral("“") + QChar(0x2067) + arabic + QChar(0x2069) + QStringLiteral("”"));
  EXPECT_EQ(quoted(QStringLiteral("Gaming"), QStringLiteral("ar")),
            QStringLiteral("«") + QChar(0x2066) + QStringLiteral("Gaming") + QChar(0x2069) + QStringLiteral("»"));
  // Figures alone take the direction around them.
  EXPECT_EQ(quoted(QStringLiteral("01"), QStringLiteral("zh")),
            QStringLiteral("「") + QChar(0x2068) + QStringLiteral("01") + QChar(0x2069) + QStringLiteral("」"));
}

} // namespace
} // namespace zarv
