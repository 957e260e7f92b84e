#pragma once

// Holds the newest traffic sample of the running core (zero while none runs)
// and tells every listener about each sample.

#include "mihomo/traffic_stats.h"

#include <QObject>

namespace zarv {

class TrafficStatsNotifier : public QObject {
  Q_OBJECT
public:
  explicit TrafficStatsNotifier(QObject *parent = nullptr) : QObject(parent) {}

  const TrafficStats &value() const { return m_value; }
  void setValue(const TrafficStats &value) {
    m_value = value;
    Q_EMIT changed(m_value);
  }

Q_SIGNALS:
  void changed(const zarv::TrafficStats &stats);

private:
  TrafficStats m_value;
};

} // namespace zarv
