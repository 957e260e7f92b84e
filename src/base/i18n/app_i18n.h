#pragma once

#include "base/i18n/app_language.h"

#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>

namespace zarv {

// The process-wide interface language and the language list. English is the
// fallback everywhere: an unavailable language, a text without a translation
// and a key without an entry all end in English (or, for keys, in the key).
// The state is changed by start-up, the root view and the tray only, all on
// the event loop, and read everywhere without locks.
class AppI18n {
public:
  AppI18n() = delete;

  // The code itself when it is available, otherwise "en".
  static QString normalize(const QString &code);
  // Whether the code is in the language list and not marked unavailable.
  static bool isSupported(const QString &code);
  // The available languages in list order.
  static QList<AppLanguage> availableLanguages();

  static void setActiveLanguage(const QString &code);
  // Always an available code.
  static QString activeLanguage();

  // The languages whose script the installed fonts cannot render. "en" is never
  // unavailable; an active language that becomes unavailable falls back to English.
  static void setUnavailableLanguages(const QSet<QString> &codes);
  static QSet<QString> unavailableLanguages();

  // The interface language for an operating-system locale: Chinese whenever the
  // locale's language is Chinese, otherwise the locale's language when available,
  // else English.
  static QString fromPlatformLocale(const QLocale &locale);
  // The locale for the toolkit's own texts (date pickers, text-field menus):
  // the language's locale, English for Latin, which the toolkit has no texts for.
  static QLocale localeFor(const QString &code);

  // The text of an English/Chinese pair in a language.
  static QString pick(const QString &en, const QString &language, const QString &zh);
  // pick() in the active language, for code without a view (services, tray, exception texts).
  static QString pickCurrent(const QString &en, const QString &zh);
  // The text of a general key in a language.
  static QString t(const QString &key, const QString &language);
};

// The interface language for the stored setting "locale" (default "system"):
// "system" follows the operating system's locale, anything else is normalised.
QString resolveStoredLanguage(const QString &storedLocale, const QLocale &systemLocale);

// AppI18n::pickCurrent() for an English/Chinese pair written as UTF-8 literals.
QString pickCurrentUtf8(const char *en, const char *zh);
// AppI18n::pick() for such a pair in a given language.
QString pickUtf8(const QString &language, const char *en, const char *zh);

} // namespace zarv
