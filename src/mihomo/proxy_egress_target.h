#pragma once

// The chain of choices behind the selected outbound, resolved fresh at every
// health check: from the selected group through the groups' current choices
// down to the exit that really carries the traffic.

#include "base/json/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace zarv {

// Group name to member name, in the order the selections were made.
using ProxySelections = std::vector<std::pair<QString, QString>>;

struct ProxyEgressTarget {
  QString group;    // the first selected group (in practice "Proxy")
  QString url;      // the first automatic group's "url", else the default probe URL
  QString chainKey; // every name on the chain from `group` on, joined with "|"
  std::optional<QString> autoGroup; // the first "url-test", "fallback" or "load-balance" group on the chain
  QStringList autoMembers;          // that group's "proxies" that are texts
  QString leaf;                     // the actual exit

  // `document` is the decoded configuration document, `proxies` the core's
  // "/proxies" answer. `selections` must not be empty (ArgumentError).
  static ProxyEgressTarget resolve(const OrderedJson &document, const ProxySelections &selections,
                                   const OrderedJson &proxies);
};

} // namespace zarv
