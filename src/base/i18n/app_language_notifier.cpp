/*
 * Keeps the resolved interface language in step with the stored setting. The value is computed
 * once at construction and again on each change event of the locale key, and listeners are told
 * after the new value is in place.
 */
#include "base/i18n/app_language_notifier.h"

#include "base/i18n/app_i18n.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"

namespace zarv {

// resolve() reads both the storage and the locale source, so it runs in the body, after those
// members are set. The storage is held by reference and must outlive this object. Passing this as
// the context ends the connection when the notifier is destroyed.
AppLanguageNotifier::AppLanguageNotifier(AppStorage &storage, SystemLocale systemLocale, QObject *parent)
    : QObject(parent), m_storage(storage), m_systemLocale(std::move(systemLocale)) {
  m_value = resolve();
  connect(m_storage.box(), &Box::keyChanged, this, [this](const QString &key) {
    if (!setting::locale.is(key)) {
      return;
    }
    // Stored before the signal goes out, so a slot that calls value() already sees the new
    // language.
    m_value = resolve();
    Q_EMIT changed(m_value);
  });
}

// The system locale is asked again on each call, yet a change of it alone triggers nothing here:
// it takes effect with the next change event of the setting.
QString AppLanguageNotifier::resolve() const {
  return resolveStoredLanguage(m_storage.locale(), m_systemLocale());
}

} // namespace zarv
