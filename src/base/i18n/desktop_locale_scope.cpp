#include "base/i18n/desktop_locale_scope.h"

#include "base/i18n/app_i18n.h"

#include <QObject>
#include <QVariant>

namespace zarv {

namespace {
// A dynamic property, so that any widget can hold a scope without a wrapper class.
constexpr const char *kScopeProperty = "zarvLocaleScope";
} // namespace

bool DesktopLocaleScope::set(QObject *scope, const QString &code) {
  if (scope == nullptr) {
    return false;
  }
  const QVariant current = scope->property(kScopeProperty);
  if (current.isValid() && current.toString() == code) {
    return false;
  }
  scope->setProperty(kScopeProperty, code);
  return true;
}

QString DesktopLocaleScope::of(const QObject *context) {
  for (const QObject *object = context; object != nullptr; object = object->parent()) {
    const QVariant code = object->property(kScopeProperty);
    if (code.isValid()) {
      return code.toString();
    }
  }
  return AppI18n::activeLanguage();
}

} // namespace zarv
