/*
 * A new list from the poller and a new filter value both lead to the same full recompute, which
 * replaces the filtered rows and the counts before it emits changed(), so a listener reads the two
 * from one pass.
 */
#include "features/traffic/providers/filtered_connections_notifier.h"

#include "features/traffic/providers/connections_poller.h"

namespace zarv {

FilteredConnectionsNotifier::FilteredConnectionsNotifier(ConnectionsPoller &poller, ConnectionsFilterNotifier &filter,
                                                         QObject *parent)
    : QObject(parent), m_poller(poller), m_filter(filter) {
  connect(&m_poller, &ConnectionsPoller::changed, this, &FilteredConnectionsNotifier::recompute);
  connect(&m_filter, &ValueNotifierBase::changed, this, &FilteredConnectionsNotifier::recompute);
  recompute();
}

void FilteredConnectionsNotifier::recompute() {
  const QList<Connection> &all = m_poller.snapshot().connections;
  m_connections = filterConnections(all, m_filter.value());
  m_counts = countConnections(all);
  Q_EMIT changed();
}

} // namespace zarv
