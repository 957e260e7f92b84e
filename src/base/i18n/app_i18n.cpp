/*
 * Holds the interface language of the process and resolves every language code against the
 * language list and the set of codes marked unavailable. Both places that write the active
 * language pass it through normalize(), so it is a usable code at all times. Texts are looked up
 * in the built-in TranslationCatalog, with the language normalised first. Changing the unavailable
 * set re-checks the active language, so the two parts of the state stay consistent.
 */
#include "base/i18n/app_i18n.h"

#include "base/i18n/translation_catalog.h"

namespace zarv {

namespace {

const QString kEnglish = QStringLiteral("en");

// The active language must be a code that isSupported() accepts. The default "en" meets this from
// the start, since "en" is in the list and is taken out of every unavailable set.
struct I18nState {
  QString activeLanguage = QStringLiteral("en");
  QSet<QString> unavailableLanguages;
};

// Created on first use, so it can be called before other static objects are set up.
I18nState &state() {
  static I18nState instance;
  return instance;
}

} // namespace

// Unknown, empty and unavailable codes all become "en". The result is itself supported, so
// normalising twice changes nothing.
QString AppI18n::normalize(const QString &code) {
  return isSupported(code) ? code : kEnglish;
}

// The match is exact and case-sensitive: "de" is found, while "DE" or "de_AT" is not.
bool AppI18n::isSupported(const QString &code) {
  return AppLanguage::indexOf(code) >= 0 && !state().unavailableLanguages.contains(code);
}

QList<AppLanguage> AppI18n::availableLanguages() {
  QList<AppLanguage> available;
  for (const AppLanguage &language : AppLanguage::all()) {
    if (!state().unavailableLanguages.contains(language.code)) {
      available.append(language);
    }
  }
  return available;
}

void AppI18n::setActiveLanguage(const QString &code) {
  state().activeLanguage = normalize(code);
}

QString AppI18n::activeLanguage() {
  return state().activeLanguage;
}

// English is removed first because normalize() falls back to it without a further check. The new
// set has to be stored before the active language is normalised, as normalize() reads it from the
// state. With "ar" active, passing {"ar"} switches to "en"; passing an empty set later does not
// bring "ar" back.
void AppI18n::setUnavailableLanguages(const QSet<QString> &codes) {
  QSet<QString> unavailable = codes;
  unavailable.remove(kEnglish);
  state().unavailableLanguages = unavailable;
  // The language chosen from the system locale at program entry is set before
  // the font probe runs; it must not stay active once its script is known to be
  // unrenderable.
  state().activeLanguage = normalize(state().activeLanguage);
}

QSet<QString> AppI18n::unavailableLanguages() {
  return state().unavailableLanguages;
}

// Only the language part of the locale counts: de_AT gives "de", and a language outside the list,
// such as Swedish, gives "en".
QString AppI18n::fromPlatformLocale(const QLocale &locale) {
  // Qt already maps deprecated codes ("in" to "id", "iw" to "he").
  const QString code = QLocale::languageToCode(locale.language()).toLower();
  // Chinese is returned without the availability check, whatever the script or territory, so zh_CN
  // and zh_TW both give "zh". setActiveLanguage() still normalises the code when it is passed on.
  if (code == QLatin1String("zh")) {
    return code;
  }
  return normalize(code);
}

QLocale AppI18n::localeFor(const QString &code) {
  const QString normalized = normalize(code);
  if (normalized == QLatin1String("la")) {
    return QLocale(QLocale::English);
  }
  return QLocale(normalized);
}

// All three parameters are QStrings, so the compiler does not notice swapped arguments: the
// language stands between the English and the Chinese text.
QString AppI18n::pick(const QString &en, const QString &language, const QString &zh) {
  return TranslationCatalog::builtIn().pick(en, normalize(language), zh);
}

QString AppI18n::pickCurrent(const QString &en, const QString &zh) {
  return pick(en, state().activeLanguage, zh);
}

QString AppI18n::t(const QString &key, const QString &language) {
  return TranslationCatalog::builtIn().generalKey(key, normalize(language));
}

QString pickCurrentUtf8(const char *en, const char *zh) {
  return AppI18n::pickCurrent(QString::fromUtf8(en), QString::fromUtf8(zh));
}

// Here the language comes first, unlike in AppI18n::pick(), where it is the second argument.
QString pickUtf8(const QString &language, const char *en, const char *zh) {
  return AppI18n::pick(QString::fromUtf8(en), language, QString::fromUtf8(zh));
}

// A stored "de" stays "de" while it is available; an empty or unknown value becomes "en" and does
// not follow the system. Only the exact text "system" consults systemLocale.
QString resolveStoredLanguage(const QString &storedLocale, const QLocale &systemLocale) {
  if (storedLocale == QLatin1String("system")) {
    return AppI18n::fromPlatformLocale(systemLocale);
  }
  return AppI18n::normalize(storedLocale);
}

} // namespace zarv
