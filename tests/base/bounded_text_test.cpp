// Texts of any length and direction controls: what is laid out of a stored
// text, and what a message echoes of it.
#include "base/text/bounded_text.h"

#include "base/i18n/user_message.h"

#include <gtest/gtest.h>

namespace zarv {
namespace {

TEST(BoundedText, AStoredTextIsCutToABoundedPrefixBeforeItIsLaidOut) {
  const QString ellipsis(QChar(0x2026));
  const QString emoji = QStringLiteral("😀");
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
      {"a character across the cut goes whole", QString(kDisplayPrefixLength - 1, QLatin1Char('e')) + emoji + QStringLiteral("x"),
       QString(kDisplayPrefixLength - 1, QLatin1Char('e')) + ellipsis},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(displayPrefix(c.text), c.shown);
  }
  EXPECT_EQ(cutToLength(QString(300, QLatin1Char('x')), kMaxNameLength), QString(kMaxNameLength, QLatin1Char('x')));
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
