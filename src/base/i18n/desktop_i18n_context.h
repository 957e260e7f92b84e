#pragma once

#include <QPointer>
#include <QString>

namespace zarv {

// Text lookups for one view, in the language of the nearest DesktopLocaleScope
// above it. The language is read at each call, so a context kept by a view
// follows later changes of the scope.
//
// Pages call DesktopI18nContext(this).tr(english, chinese); QObject::tr is never
// used for the application's texts.
class DesktopI18nContext {
public:
  explicit DesktopI18nContext(const QObject *context);

  // The language the texts are given in.
  QString language() const;
  // The text of an English/Chinese pair.
  QString tr(const QString &en, const QString &zh) const;
  // The text of a desktop or general key.
  QString trKey(const QString &key) const;

private:
  QPointer<const QObject> m_context;
};

} // namespace zarv
