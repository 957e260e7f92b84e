#pragma once

#include "base/i18n/chinese_text_table.h"
#include "base/i18n/key_table.h"

#include <QString>

namespace zarv {

// The lookup rules over one set of translation tables. The codes it receives
// are already normalised by AppI18n; the catalog itself keeps no state, so the
// rules can be checked against small tables of their own.
class TranslationCatalog {
public:
  struct Sources {
    std::span<const KeyRow> generalKeys;
    std::span<const KeyRow> desktopKeys;
    std::span<const ChineseRow> onboarding;
    std::span<const ChineseRow> chineseKeyed;
    std::span<const ChineseRow> features;
    std::span<const ChineseRow> desktopFeatures;
    std::span<const KeyRow> userMessages = {};
  };

  explicit TranslationCatalog(const Sources &sources);

  // The tables compiled into the program.
  static const TranslationCatalog &builtIn();

  // The text of an English/Chinese pair in a language, English when no table has it.
  QString pick(const QString &en, const QString &code, const QString &zh) const;
  // A general key's text: the language, else English, else Chinese, else the key itself.
  QString generalKey(const QString &key, const QString &code) const;
  // A desktop key's text: the language, else English, else the key; keys the
  // desktop table lacks are resolved as general keys.
  QString desktopKey(const QString &key, const QString &code) const;

  const KeyTable &generalKeys() const { return m_generalKeys; }
  const KeyTable &desktopKeys() const { return m_desktopKeys; }
  const ChineseTextTable &onboarding() const { return m_onboarding; }
  const ChineseTextTable &chineseKeyed() const { return m_chineseKeyed; }
  const ChineseTextTable &features() const { return m_features; }
  const ChineseTextTable &desktopFeatures() const { return m_desktopFeatures; }
  const KeyTable &userMessages() const { return m_userMessages; }

private:
  KeyTable m_generalKeys;
  KeyTable m_desktopKeys;
  ChineseTextTable m_onboarding;
  ChineseTextTable m_chineseKeyed;
  ChineseTextTable m_features;
  ChineseTextTable m_desktopFeatures;
  KeyTable m_userMessages;
};

} // namespace zarv
