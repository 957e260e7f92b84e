#pragma once

// How a page or a dialog asks the application to go to another location
// without knowing the router: the root view installs a navigator on itself,
// and a request from any view below it (through parent()) reaches it.

#include <QString>

#include <functional>

class QObject;

namespace zarv {

class PageNavigator {
public:
  using Navigate = std::function<void(const QString &location)>;

  PageNavigator() = delete;

  // Installs (or replaces) the navigator of the subtree below `root`.
  static void set(QObject *root, Navigate navigate);
  // Goes to the location through the nearest navigator at or above the
  // object. Returns false when there is none.
  static bool go(const QObject *from, const QString &location);
};

} // namespace zarv
