/*
 * Resolves the language from the context object on each call, then passes it to the pair lookup or
 * the key lookup, so nothing is cached between calls.
 */
#include "base/i18n/desktop_i18n_context.h"

#include "base/i18n/app_i18n.h"
#include "base/i18n/desktop_i18n.h"
#include "base/i18n/desktop_locale_scope.h"

namespace zarv {

DesktopI18nContext::DesktopI18nContext(const QObject *context) : m_context(context) {}

// The QPointer turns null once the context object is destroyed, so the scope lookup then receives
// nullptr and not a dangling pointer.
QString DesktopI18nContext::language() const {
  return DesktopLocaleScope::of(m_context.data());
}

// AppI18n::pick takes the language between the two texts, unlike this method's own order. All
// three are QStrings, so a swapped argument would still compile.
QString DesktopI18nContext::tr(const QString &en, const QString &zh) const {
  return AppI18n::pick(en, language(), zh);
}

QString DesktopI18nContext::trKey(const QString &key) const {
  return DesktopI18n::key(key, language());
}

} // namespace zarv
