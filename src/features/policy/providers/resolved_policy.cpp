/*
 * Looks the policy up anew on each call of value() and keeps no copy. Signals of the list and of
 * the id holder are passed on as one, so a listener asks again after either.
 */
#include "features/policy/providers/resolved_policy.h"

#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"

namespace zarv {

ResolvedPolicy::ResolvedPolicy(PolicyListNotifier &list, PolicyIdHolder &id, QObject *parent)
    : QObject(parent), m_list(list), m_id(id) {
  connect(&m_list, &PolicyListNotifier::changed, this, &ResolvedPolicy::changed);
  connect(&m_id, &PolicyIdHolder::changed, this, &ResolvedPolicy::changed);
}

std::optional<Policy> ResolvedPolicy::value() const {
  const std::optional<QList<Policy>> list = m_list.value();
  if (!list || list->isEmpty()) {
    return std::nullopt;
  }
  // An id no longer in the list falls through to the first policy.
  if (const std::optional<qint64> id = m_id.value()) {
    for (const Policy &policy : *list) {
      if (policy.id == id) {
        return policy;
      }
    }
  }
  return list->first();
}

} // namespace zarv
