#pragma once

#include <QString>

class QObject;

namespace zarv {

// The interface language of a subtree of views. A scope is a language code
// kept on one object (the root view above every page, or a dialog that keeps
// the language it opened with); every object below it, through parent(),
// takes that language.
class DesktopLocaleScope {
public:
  DesktopLocaleScope() = delete;

  // Places or updates the scope on an object. Returns true when the code
  // changed, so the holder rebuilds its subtree only then.
  static bool set(QObject *scope, const QString &code);
  // The code of the nearest scope at or above the object, or the active
  // language when there is none.
  static QString of(const QObject *context);
};

} // namespace zarv
