#pragma once

// The last minute of traffic split by route, for the home page's live chart:
// the core's own stream reports only totals, so the split is measured from
// the connection list. Rates are in MiB/s.

#include "features/traffic/models/connection.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QCoroFwd>

#include <memory>

#include <optional>

namespace zarv {

class MihomoControllerApi;
class TrafficStatsNotifier;
class Clock;

struct TrafficHistory {
  static constexpr int kPoints = 60;
  QList<double> direct;
  QList<double> proxied; // upload plus download
  QList<double> proxiedUpload;
  QList<double> proxiedDownload;
  std::optional<QDateTime> updatedAt;

  // Sixty zero points in every series.
  static TrafficHistory empty();
  double average() const;
  double peak() const;
};

struct RoutedTrafficRate {
  double direct = 0;
  double proxied = 0;
  double proxiedUpload = 0;
  double proxiedDownload = 0;
};

// Compares each connection's counters with its previous reading and adds the
// differences up by route. A connection counts from its second reading on.
class RoutedTrafficSampler {
public:
  RoutedTrafficRate sample(const ConnectionsSnapshot &snapshot, const QDateTime &now);
  void clear();

private:
  // Only the counters are compared: a whole record per id would be copied
  // and freed on every sample.
  struct Counters {
    std::int64_t upload = 0;
    std::int64_t download = 0;
  };
  QHash<QString, Counters> m_previous;
  std::optional<QDateTime> m_previousAt;
};

// Appends one point per sample of the core's traffic stream, reading the
// connection list one reading at a time.
class TrafficHistoryNotifier : public QObject {
  Q_OBJECT
public:
  TrafficHistoryNotifier(TrafficStatsNotifier &traffic, MihomoControllerApi &api, Clock &clock,
                         QObject *parent = nullptr);
  ~TrafficHistoryNotifier() override;

  const TrafficHistory &value() const { return m_value; }
  // Forgets all history; a reading under way is dropped.
  void clear();
  bool isSampling() const { return m_sampling; }

Q_SIGNALS:
  void changed();

private:
  QCoro::Task<void> sampleConnections();
  static QList<double> append(const QList<double> &series, double value);

  MihomoControllerApi &m_api;
  Clock &m_clock;
  // Read on a worker: untouched here while a reading runs.
  std::shared_ptr<ConnectionsReader> m_reader = std::make_shared<ConnectionsReader>();
  quint64 m_lastReply = 0; // the serial of the last answer read
  RoutedTrafficSampler m_sampler;
  TrafficHistory m_value = TrafficHistory::empty();
  bool m_sampling = false;
  std::shared_ptr<bool> m_disposed = std::make_shared<bool>(false);
  int m_generation = 0;
};

} // namespace zarv
