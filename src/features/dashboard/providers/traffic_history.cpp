#include "features/dashboard/providers/traffic_history.h"

#include "base/async/async.h"
#include "base/async/clock.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/traffic_stats_notifier.h"

#include <nlohmann/json.hpp>
#include <QCoroTask>

#include <algorithm>
#include <cmath>

namespace zarv {

TrafficHistory TrafficHistory::empty() {
  TrafficHistory history;
  const QList<double> zeros(kPoints, 0.0);
  history.direct = zeros;
  history.proxied = zeros;
  history.proxiedUpload = zeros;
  history.proxiedDownload = zeros;
  return history;
}

double TrafficHistory::average() const {
  if (direct.isEmpty()) {
    return 0;
  }
  double sum = 0;
  for (qsizetype i = 0; i < direct.size(); ++i) {
    sum += direct[i] + (i < proxied.size() ? proxied[i] : 0.0);
  }
  return sum / double(direct.size());
}

double TrafficHistory::peak() const {
  double best = 0;
  for (qsizetype i = 0; i < direct.size(); ++i) {
    const double value = direct[i] + (i < proxied.size() ? proxied[i] : 0.0);
    if (!std::isnan(value) && value > best) {
      best = value;
    }
  }
  return best;
}

namespace {

enum class SampledRoute { direct, proxied, skipped };

// Direct, rejected (any outbound whose name begins with REJECT) or none ("—")
// as the upper-cased outbound tells it; upper-casing each name would make a
// text per connection and sample, so plain ASCII names are compared in place.
SampledRoute sampledRoute(const Connection &connection) {
  if (!connection.chains.isEmpty()) {
    const QString &outbound = connection.chains.constFirst();
    const bool ascii = std::all_of(outbound.cbegin(), outbound.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
      if (outbound.compare(QLatin1String("DIRECT"), Qt::CaseInsensitive) == 0) {
        return SampledRoute::direct;
      }
      return outbound.startsWith(QLatin1String("REJECT"), Qt::CaseInsensitive) ? SampledRoute::skipped
                                                                                : SampledRoute::proxied;
    }
  }
  const QString outbound = connection.outbound().toUpper();
  if (outbound == QLatin1String("DIRECT")) {
    return SampledRoute::direct;
  }
  if (outbound == QStringLiteral("\u2014") || outbound.startsWith(QLatin1String("REJECT"))) {
    return SampledRoute::skipped;
  }
  return SampledRoute::proxied;
}

} // namespace

RoutedTrafficRate RoutedTrafficSampler::sample(const ConnectionsSnapshot &snapshot, const QDateTime &now) {
  const double elapsed = m_previousAt ? double(m_previousAt->msecsTo(now)) / 1000.0 : 0.0;
  double directBytes = 0;
  double proxiedUp = 0;
  double proxiedDown = 0;
  QHash<QString, Counters> current;
  current.reserve(snapshot.connections.size());
  for (const Connection &connection : snapshot.connections) {
    if (connection.id.isEmpty()) {
      continue;
    }
    current.insert(connection.id, {connection.upload, connection.download});
    const auto previous = m_previous.constFind(connection.id);
    if (previous == m_previous.constEnd() || !(elapsed > 0)) {
      continue;
    }
    // A counter that went down (a reused id) contributes nothing.
    const std::int64_t up = connection.upload - previous->upload;
    const std::int64_t down = connection.download - previous->download;
    const double upDelta = up < 1 ? 0.0 : double(up);
    const double downDelta = down < 1 ? 0.0 : double(down);
    switch (sampledRoute(connection)) {
    case SampledRoute::direct:
      directBytes += upDelta + downDelta;
      break;
    case SampledRoute::proxied:
      proxiedUp += upDelta;
      proxiedDown += downDelta;
      break;
    case SampledRoute::skipped:
      break;
    }
  }
  m_previous = std::move(current);
  m_previousAt = now;
  if (!(elapsed > 0)) {
    return {};
  }
  constexpr double mib = 1048576.0;
  return {directBytes / mib / elapsed, (proxiedUp + proxiedDown) / mib / elapsed, proxiedUp / mib / elapsed,
          proxiedDown / mib / elapsed};
}

void RoutedTrafficSampler::clear() {
  m_previous.clear();
  m_previousAt.reset();
}

TrafficHistoryNotifier::TrafficHistoryNotifier(TrafficStatsNotifier &traffic, MihomoControllerApi &api, Clock &clock,
                                               QObject *parent)
    : QObject(parent), m_api(api), m_clock(clock) {
  connect(&traffic, &TrafficStatsNotifier::changed, this, [this] {
    if (!m_sampling) {
      runDetached(sampleConnections(), QStringLiteral("Traffic history sample"));
    }
  });
}

TrafficHistoryNotifier::~TrafficHistoryNotifier() { *m_disposed = true; }

void TrafficHistoryNotifier::clear() {
  ++m_generation;
  m_sampler.clear();
  m_value = TrafficHistory::empty();
  Q_EMIT changed();
}

QList<double> TrafficHistoryNotifier::append(const QList<double> &series, double value) {
  QList<double> next = series;
  if (next.size() >= TrafficHistory::kPoints) {
    next.removeFirst();
  }
  next.append(value);
  return next;
}

QCoro::Task<void> TrafficHistoryNotifier::sampleConnections() {
  m_sampling = true;
  const int generation = m_generation;
  const std::shared_ptr<bool> disposed = m_disposed;
  try {
    MihomoControllerApi::ConnectionsReply reply = co_await m_api.getConnectionsReply(m_lastReply);
    if (*disposed) {
      co_return;
    }
    if (generation != m_generation) {
      m_sampling = false;
      co_return;
    }
    m_lastReply = reply.serial;
    // An answer another reader asked for a moment ago counts at the time it
    // was received, so that the rates stay true.
    const QDateTime now = m_clock.nowUtc().toLocalTime().addMSecs(-reply.ageMs);
    const ConnectionsSnapshot snapshot = co_await ConnectionsReader::readOnWorker(m_reader, std::move(reply.bytes));
    if (*disposed) {
      co_return;
    }
    if (generation != m_generation) {
      m_sampling = false;
      co_return;
    }
    const RoutedTrafficRate rate = m_sampler.sample(snapshot, now);
    TrafficHistory next;
    next.direct = append(m_value.direct, rate.direct);
    next.proxied = append(m_value.proxied, rate.proxied);
    next.proxiedUpload = append(m_value.proxiedUpload, rate.proxiedUpload);
    next.proxiedDownload = append(m_value.proxiedDownload, rate.proxiedDownload);
    next.updatedAt = now;
    m_value = std::move(next);
    Q_EMIT changed();
  } catch (...) {
    if (*disposed) {
      co_return;
    }
    // The next good reading starts over with a zero point.
    m_sampler.clear();
  }
  m_sampling = false;
}

} // namespace zarv
