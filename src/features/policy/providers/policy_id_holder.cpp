/*
 * Stores an optional id and signals once it has changed; setting an equal value stays silent.
 */
#include "features/policy/providers/policy_id_holder.h"

namespace zarv {

PolicyIdHolder::PolicyIdHolder(std::optional<qint64> initial, QObject *parent) : QObject(parent), m_value(initial) {}

void PolicyIdHolder::set(std::optional<qint64> value) {
  if (value == m_value) {
    return;
  }
  m_value = value;
  Q_EMIT changed();
}

} // namespace zarv
