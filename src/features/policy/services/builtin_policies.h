#pragma once

// The four built-in routing policies, generated in a language.

#include <QList>
#include <QString>

namespace zarv {

struct Policy;

// Ids 1 to 4: Smart Routing, Global Proxy, Blocked Sites, Direct; names and
// descriptions in `language`. Every call makes new random rule ids.
QList<Policy> builtinPoliciesForLanguage(const QString &language);

} // namespace zarv
