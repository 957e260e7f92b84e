/*
 * Supplies the fixed language list and derives from it both the position of a code and the label
 * shown in a language picker. The list is built once, on the first call of all(), and is shared by
 * reference afterwards. Positions matter beyond this code, because translation rows are written in
 * the same order.
 */
#include "base/i18n/app_language.h"

namespace zarv {

// The order is a contract with the translation tables. The rows of the Chinese-keyed table name
// their languages in this order without "zh" and "en", so "ru" at position 2 matches their first
// translation and "de" at position 10 their ninth. Moving, inserting or removing an entry here
// means reordering those rows as well. Callers may keep the returned reference, since the list
// lives until the process ends.
const QList<AppLanguage> &AppLanguage::all() {
  static const QList<AppLanguage> languages = {
      {QStringLiteral("zh"), QStringLiteral("中文"), QStringLiteral("Chinese")},
      {QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("English")},
      {QStringLiteral("ru"), QStringLiteral("Русский"), QStringLiteral("Russian")},
      {QStringLiteral("ko"), QStringLiteral("한국어"), QStringLiteral("Korean")},
      {QStringLiteral("ja"), QStringLiteral("日本語"), QStringLiteral("Japanese")},
      {QStringLiteral("ar"), QStringLiteral("العربية"), QStringLiteral("Arabic")},
      {QStringLiteral("th"), QStringLiteral("ไทย"), QStringLiteral("Thai")},
      {QStringLiteral("hi"), QStringLiteral("हिन्दी"), QStringLiteral("Hindi")},
      {QStringLiteral("es"), QStringLiteral("Español"), QStringLiteral("Spanish")},
      {QStringLiteral("la"), QStringLiteral("Latina"), QStringLiteral("Latin")},
      {QStringLiteral("de"), QStringLiteral("Deutsch"), QStringLiteral("German")},
      {QStringLiteral("it"), QStringLiteral("Italiano"), QStringLiteral("Italian")},
      {QStringLiteral("pt"), QStringLiteral("Português"), QStringLiteral("Portuguese")},
      {QStringLiteral("tr"), QStringLiteral("Türkçe"), QStringLiteral("Turkish")},
      {QStringLiteral("vi"), QStringLiteral("Tiếng Việt"), QStringLiteral("Vietnamese")},
      {QStringLiteral("id"), QStringLiteral("Bahasa Indonesia"), QStringLiteral("Indonesian")},
  };
  return languages;
}

// Compares whole codes with their case, so "ZH" or an empty string gives -1. Callers must test for
// -1 before using the result as an index.
int AppLanguage::indexOf(const QString &code) {
  const QList<AppLanguage> &languages = all();
  for (int i = 0; i < languages.size(); ++i) {
    if (languages[i].code == code) {
      return i;
    }
  }
  return -1;
}

// With the interface in "de", the Spanish entry reads "Español / Spanish"; with the interface in
// "es" or "zh" it reads just "Español". The English entry is "English" in every interface, as its
// two names are equal. The interface code is compared as passed, so it should be normalised
// beforehand.
QString AppLanguage::listLabel(const QString &interfaceLanguage) const {
  const bool ownNameOnly =
      interfaceLanguage == QLatin1String("zh") || interfaceLanguage == code || nativeName == englishName;
  if (ownNameOnly) {
    return nativeName;
  }
  // A list line takes its direction from its first letter: an own name
  // written right to left would turn the line and put the English name first.
  // A left-to-right mark keeps the own name first, as in every other line.
  const QString lead = nativeName.isRightToLeft() ? QString(QChar(0x200E)) : QString();
  return lead + nativeName + QStringLiteral(" / ") + englishName;
}

} // namespace zarv
