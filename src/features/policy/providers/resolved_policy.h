#pragma once

// A policy picked from the list by an id holder: the policy with that id,
// else the first of the list, none while the list has no value. Serves as the
// active policy (the id the user activated) and as the policy shown in the
// editor (the selected id).

#include "features/policy/models/policy.h"

#include <QObject>

#include <optional>

namespace zarv {

class PolicyIdHolder;
class PolicyListNotifier;

class ResolvedPolicy : public QObject {
  Q_OBJECT
public:
  ResolvedPolicy(PolicyListNotifier &list, PolicyIdHolder &id, QObject *parent = nullptr);

  std::optional<Policy> value() const;

Q_SIGNALS:
  // The list or the id changed.
  void changed();

private:
  PolicyListNotifier &m_list;
  PolicyIdHolder &m_id;
};

} // namespace zarv
