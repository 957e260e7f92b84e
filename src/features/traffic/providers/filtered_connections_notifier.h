#pragma once

// The connections the monitor shows (the latest list through the filter) and
// the counts by route of the whole list, recomputed when a new list or a new
// filter arrives.

#include "base/state/value_notifier.h"
#include "features/traffic/providers/connections_filter.h"

#include <QObject>

namespace zarv {

class ConnectionsPoller;

using ConnectionsFilterNotifier = ValueNotifier<ConnectionsFilter>;

class FilteredConnectionsNotifier : public QObject {
  Q_OBJECT
public:
  FilteredConnectionsNotifier(ConnectionsPoller &poller, ConnectionsFilterNotifier &filter, QObject *parent = nullptr);

  const QList<Connection> &connections() const { return m_connections; }
  const ConnectionCounts &counts() const { return m_counts; }

Q_SIGNALS:
  void changed();

private:
  void recompute();

  ConnectionsPoller &m_poller;
  ConnectionsFilterNotifier &m_filter;
  QList<Connection> m_connections;
  ConnectionCounts m_counts;
};

} // namespace zarv
