/*
 * Follows the current choices from the first selected group down to a name that has no further
 * choice. Two sources are read on the way: the configuration document tells whether a name is an
 * automatic group and what it tests, and the core's answer tells what each group has chosen now.
 * Selections after the first play no part.
 */
#include "mihomo/proxy_egress_target.h"

#include "base/exceptions.h"
#include "mihomo/default_probe_url.h"

#include <nlohmann/json.hpp>

namespace zarv {

namespace {

// Returns a pointer into `document`, valid while that lives unchanged, or nullptr when the list or
// the name is missing.
const OrderedJson *findGroup(const OrderedJson &document, const std::string &name) {
  if (!document.is_object()) {
    return nullptr;
  }
  const auto groups = document.find("proxy-groups");
  if (groups == document.end() || !groups->is_array()) {
    return nullptr;
  }
  for (const OrderedJson &group : *groups) {
    // A group without a name yields null here, which equals no text, so it is passed over.
    if (group.is_object() && group.value("name", OrderedJson()) == name) {
      return &group;
    }
  }
  return nullptr;
}

bool isAutomatic(const OrderedJson &group) {
  const auto type = group.find("type");
  if (type == group.end() || !type->is_string()) {
    return false;
  }
  const std::string text = type->get<std::string>();
  return text == "url-test" || text == "fallback" || text == "load-balance";
}

} // namespace

ProxyEgressTarget ProxyEgressTarget::resolve(const OrderedJson &document, const ProxySelections &selections,
                                             const OrderedJson &proxies) {
  if (selections.empty()) {
    throw ArgumentError(QStringLiteral("selections: empty"));
  }
  ProxyEgressTarget target;
  target.group = selections.front().first;
  target.url = defaultNodeProbeUrl();
  QStringList chain{target.group};
  QString current = selections.front().second;
  for (;;) {
    // With "A" choosing "B" and "B" choosing "A", the chain stays A, B and the leaf becomes "A".
    if (chain.contains(current)) {
      break; // a selection loop ends at the name seen again
    }
    chain << current;
    const std::string name = current.toStdString();
    // The first automatic group settles the URL and the members; one nested further down changes
    // neither.
    if (!target.autoGroup) {
      if (const OrderedJson *group = findGroup(document, name); group && isAutomatic(*group)) {
        target.autoGroup = current;
        if (const auto url = group->find("url"); url != group->end() && url->is_string()) {
          target.url = QString::fromStdString(url->get<std::string>());
        }
        if (const auto members = group->find("proxies"); members != group->end() && members->is_array()) {
          for (const OrderedJson &member : *members) {
            if (member.is_string()) {
              target.autoMembers << QString::fromStdString(member.get<std::string>());
            }
          }
        }
      }
    }
    if (!proxies.is_object()) {
      break;
    }
    const auto entry = proxies.find(name);
    if (entry == proxies.end() || !entry->is_object()) {
      break;
    }
    const auto now = entry->find("now");
    // An entry without a current choice is the end of the chain, so `current` stays as the leaf.
    if (now == entry->end() || !now->is_string() || now->get<std::string>().empty()) {
      break;
    }
    current = QString::fromStdString(now->get<std::string>());
  }
  // For "Proxy" set to "Auto", whose current choice is "HK1", the key is "Proxy|Auto|HK1" and the
  // leaf "HK1". A new choice at any level therefore changes the key.
  target.chainKey = chain.join(QLatin1Char('|'));
  target.leaf = current;
  return target;
}

} // namespace zarv
