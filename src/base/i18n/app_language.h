#pragma once

#include <QList>
#include <QString>

namespace zarv {

// One interface language. The list of all sixteen is fixed; its order is the
// order of the language pickers and the column order of the translation tables.
struct AppLanguage {
  QString code;
  QString nativeName;
  QString englishName;

  bool operator==(const AppLanguage &other) const = default;

  // All sixteen languages, "zh" and "en" first.
  static const QList<AppLanguage> &all();
  // Position of the code in all(), or -1 for a code outside the list.
  static int indexOf(const QString &code);
  // The language's line in a language list shown in `interfaceLanguage`: its
  // own name, followed by the English name where that helps ("Deutsch /
  // German"); only the own name in Chinese, for the interface's own language
  // and where the two names are the same ("English").
  QString listLabel(const QString &interfaceLanguage) const;
};

} // namespace zarv
