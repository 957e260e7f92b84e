/*
 * Builds drafts that start with one record in both roles, and finds unsaved edits by comparing
 * fields.
 */
#include "features/policy/providers/policy_draft.h"

namespace zarv {

std::shared_ptr<const PolicyDraft> PolicyDraft::fresh(const Policy &policy) {
  auto record = std::make_shared<const Policy>(policy);
  return std::make_shared<const PolicyDraft>(PolicyDraft{record, record});
}

bool PolicyDraft::isDirty() const {
  const Policy &a = *policy;
  const Policy &b = *savedPolicy;
  if (!a.id || a.name != b.name || a.description != b.description || a.emoji != b.emoji ||
      a.rules.size() != b.rules.size()) {
    return true;
  }
  // The size check above has already returned on a mismatch, so one index fits both lists;
  // swapping two differing rules counts as a change.
  for (int i = 0; i < a.rules.size(); ++i) {
    const Rule &x = a.rules[i];
    const Rule &y = b.rules[i];
    if (x.type != y.type || x.matchValue != y.matchValue || x.action != y.action || x.dnsMode != y.dnsMode ||
        x.network != y.network || x.port != y.port) {
      return true;
    }
  }
  return false;
}

} // namespace zarv
