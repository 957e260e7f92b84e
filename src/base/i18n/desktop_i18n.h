#pragma once

#include <QString>

namespace zarv {

// Text keys of the desktop pages. A key the desktop table lacks is looked up in
// the general key table; a key of neither table is shown as it is.
class DesktopI18n {
public:
  DesktopI18n() = delete;

  // In the active language.
  static QString key(const QString &key);
  static QString key(const QString &key, const QString &language);
};

} // namespace zarv
