/*
 * Both overloads end in one lookup in the built-in catalog, the shorter one by supplying the
 * active language.
 */
#include "base/i18n/desktop_i18n.h"

#include "base/i18n/app_i18n.h"
#include "base/i18n/translation_catalog.h"

namespace zarv {

QString DesktopI18n::key(const QString &key) {
  return DesktopI18n::key(key, AppI18n::activeLanguage());
}

// The language is normalized here, so callers of either overload may pass a code as they have it.
QString DesktopI18n::key(const QString &key, const QString &language) {
  return TranslationCatalog::builtIn().desktopKey(key, AppI18n::normalize(language));
}

} // namespace zarv
