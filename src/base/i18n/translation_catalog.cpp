/*
 * Decides which translation table supplies a text and what stands in when a language is missing.
 * pick() starts from an English and Chinese pair and tries the tables in a fixed order, with the
 * Chinese text as the lookup key; generalKey() and desktopKey() start from a symbolic key, and the
 * desktop lookup hands keys it does not have to the general one. The tables are set in the
 * constructor and only read afterwards. The order of the steps in pick() is part of the result,
 * since the same Chinese text may occur in several tables.
 */
#include "base/i18n/translation_catalog.h"

namespace zarv {

namespace {

// A row of the feature tables counts only when it is whole: a row with a
// missing column would shift the languages after it.
std::optional<QString> completeRowText(const ChineseTextTable &table, const QString &zh, const QString &code) {
  const ChineseRow *row = table.find(zh);
  // An incomplete row gives the same result as an absent one, so pick() moves on to the next
  // table. It is rejected even when the requested language itself has a text, because that text
  // may sit in the wrong column.
  if (row == nullptr || !ChineseTextTable::isComplete(*row)) {
    return std::nullopt;
  }
  return ChineseTextTable::text(*row, code);
}

} // namespace

// The tables are built from views of the given rows, so the arrays behind sources must outlive the
// catalog. The Sources object itself may be a temporary, as it is in builtIn().
TranslationCatalog::TranslationCatalog(const Sources &sources)
    : m_generalKeys(sources.generalKeys),
      m_desktopKeys(sources.desktopKeys),
      m_onboarding(sources.onboarding),
      m_chineseKeyed(sources.chineseKeyed),
      m_features(sources.features),
      m_desktopFeatures(sources.desktopFeatures),
      m_userMessages(sources.userMessages) {}

const TranslationCatalog &TranslationCatalog::builtIn() {
  // Built on the first call and shared by later ones; the language guarantees that concurrent
  // first calls construct it once. The row functions are called during that construction, so none
  // of them may call builtIn() in turn.
  static const TranslationCatalog catalog(Sources{
      .generalKeys = generalKeyRows(),
      .desktopKeys = desktopKeyRows(),
      .onboarding = onboardingRows(),
      .chineseKeyed = chineseKeyedRows(),
      .features = featureRows(),
      .desktopFeatures = desktopFeatureRows(),
      .userMessages = userMessageRows(),
  });
  return catalog;
}

// Expects a normalised code. A code such as "de-DE" would match neither shortcut nor a language
// column, and the result would be English.
QString TranslationCatalog::pick(const QString &en, const QString &code, const QString &zh) const {
  // For Chinese and English the caller's own pair is the answer. No table is consulted, so a
  // differing English text in a key row has no effect here.
  if (code == QLatin1String("zh")) {
    return zh;
  }
  if (code == QLatin1String("en")) {
    return en;
  }
  if (const ChineseRow *row = m_onboarding.find(zh)) {
    // Here a missing language does not end the search: the row is left and the later tables get
    // their turn. This differs from the two steps that follow.
    if (std::optional<QString> text = ChineseTextTable::text(*row, code)) {
      return *text;
    }
  }
  if (const ChineseRow *row = m_chineseKeyed.find(zh)) {
    // A row found here settles the result. If it lacks the language, English is returned at once,
    // even when a later table has a translation for the same Chinese text.
    return ChineseTextTable::text(*row, code).value_or(en);
  }
  // General keys are searched by their Chinese column, which scans the rows. When two keys share a
  // Chinese text, the first row in the table supplies the translation, or English if that row
  // lacks the language.
  if (const KeyRow *row = m_generalKeys.findByChinese(zh)) {
    return KeyTable::text(*row, code).value_or(en);
  }
  // The two feature tables give way to the next table when the row is absent or incomplete, so a
  // half-filled row cannot hide a good one further down.
  if (std::optional<QString> text = completeRowText(m_features, zh, code)) {
    return *text;
  }
  if (std::optional<QString> text = completeRowText(m_desktopFeatures, zh, code)) {
    return *text;
  }
  // Rows keyed by a fixed text also serve the Chinese source texts that are their key.
  if (const KeyRow *row = m_userMessages.find(zh)) {
    return KeyTable::text(*row, code).value_or(en);
  }
  return en;
}

QString TranslationCatalog::generalKey(const QString &key, const QString &code) const {
  const KeyRow *row = m_generalKeys.find(key);
  if (row == nullptr) {
    // An unknown key comes back unchanged, so a missing entry shows up as the key in the interface
    // and not as a blank.
    return key;
  }
  if (std::optional<QString> text = KeyTable::text(*row, code)) {
    return *text;
  }
  if (std::optional<QString> text = KeyTable::text(*row, QStringLiteral("en"))) {
    return *text;
  }
  // Chinese is the last text tried. A row with only a Chinese text gives that text for "de", and
  // the key appears only when the Chinese column is null as well.
  return KeyTable::text(*row, QStringLiteral("zh")).value_or(key);
}

QString TranslationCatalog::desktopKey(const QString &key, const QString &code) const {
  const KeyRow *row = m_desktopKeys.find(key);
  if (row == nullptr) {
    // Only keys the desktop table does not have at all are passed on, with the same code, and then
    // follow the fallbacks of generalKey().
    return generalKey(key, code);
  }
  if (std::optional<QString> text = KeyTable::text(*row, code)) {
    return *text;
  }
  // Once the desktop table has the key, its row decides: a row lacking both the language and
  // English gives the key itself, even if the general table holds a text for it. The Chinese text
  // is not tried here, unlike in generalKey().
  return KeyTable::text(*row, QStringLiteral("en")).value_or(key);
}

} // namespace zarv
