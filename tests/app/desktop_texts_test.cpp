/*
 * Checks the desktop's own texts: each table row must give a distinct, non-blank text in the
 * sixteen languages, and a lookup that finds nothing must return the English it was passed. The
 * last test builds the startup view under a temporary language and reads its labels afterwards.
 */
#include "app/desktop_startup.h"
#include "core/async/clock.h"
#include "core/i18n/app_i18n.h"
#include "core/i18n/app_language.h"
#include "platform/desktop_texts.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace zarv;

TEST(DesktopTexts, EveryTextExistsInAllSixteenLanguages) {
  ASSERT_EQ(AppLanguage::all().size(), 16);
  for (const DesktopTextRow &row : desktopTextRows()) {
    const QString en = QString::fromUtf8(row.en);
    const QString zh = QString::fromUtf8(row.zh);
    SCOPED_TRACE(row.en);
    QSet<QString> seen;
    for (const AppLanguage &language : AppLanguage::all()) {
      const QString text = desktopTextIn(en, zh, language.code);
      EXPECT_FALSE(text.trimmed().isEmpty()) << language.code.toStdString();
      if (language.code != QLatin1String("en")) {
        // A language that fell back to English would repeat the English text.
        EXPECT_NE(text, en) << language.code.toStdString();
      }
      seen.insert(text);
    }
    // Also catches two languages other than English that share one text.
    EXPECT_EQ(seen.size(), 16);
  }
}

TEST(DesktopTexts, UnknownLanguagesAndTextsFallBackToEnglish) {
  EXPECT_EQ(desktopTextIn("Retry", "重试", "de"), "Erneut versuchen");
  EXPECT_EQ(desktopTextIn("Retry", "重试", "zh"), "重试");
  EXPECT_EQ(desktopTextIn("Retry", "重试", "fr"), "Retry");
  // This pair is not in the table, so even a supported language gets the English argument back.
  EXPECT_EQ(desktopTextIn("Elsewhere", "别处", "de"), "Elsewhere");
}

TEST(DesktopTexts, TheStartupViewSpeaksTheActiveLanguage) {
  const QString before = AppI18n::activeLanguage();
  AppI18n::setActiveLanguage(QStringLiteral("zh"));
  FakeClock clock;
  DesktopStartup view([]() -> QCoro::Task<DesktopStartupResult> { co_return DesktopStartupResult{}; },
                      []() -> QCoro::Task<void> { co_return; }, clock);
  // Set back before the labels are read, so the view must have taken its texts at construction and
  // kept them.
  AppI18n::setActiveLanguage(before);
  EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("startupMessage"))->text(), "正在启动 Zarv…");
  EXPECT_EQ(view.findChild<QPushButton *>(QStringLiteral("startupRetryButton"))->text(), "重试");
}
