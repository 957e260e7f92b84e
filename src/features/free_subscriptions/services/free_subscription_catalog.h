#pragma once

// The free catalog of the maker's service: the cached list of entries, the
// import of chosen entries as subscriptions through the host's callbacks, and
// the outbox of import events, which survives failed deliveries and restarts
// and is delivered until the web API accepts each event.
//
// An event the service keeps refusing for good (an HTTP 4xx other than 408
// and 429) is not kept for ever: after kMaxRefusals refusals, or once its
// first refusal lies kMaxRefusalAge behind, it is dropped with a log line.
// Every other failed delivery (offline, time-outs, server errors, a success
// whose "data" is not an object) never counts: the event is sent again by
// every later flush, so nothing is lost while the machine is offline or the
// service is down.

#include "base/async/async.h"
#include "base/json/json.h"
#include "features/free_subscriptions/models/free_subscription.h"

#include <QCoroFwd>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace zarv {

class FreeSubscriptionCatalog : public QObject {
  Q_OBJECT
public:
  static constexpr const char *kCatalogKey = "free_subscriptions.catalog.v1";
  static constexpr const char *kOutboxKey = "free_subscriptions.outbox.v1";
  static constexpr const char *kImportsPath = "/client/free-subscriptions/imports";
  static constexpr int kMaxRefusals = 20;
  static constexpr std::chrono::hours kMaxRefusalAge{24 * 7};

  struct Functions {
    std::function<QCoro::Task<OrderedJson>()> fetch; // the raw catalog list
    std::function<QCoro::Task<QString>()> deviceId;
    std::function<std::optional<OrderedJson>(const QString &)> read;
    std::function<QCoro::Task<void>(OrderedJson)> sendEvent;
    std::function<QCoro::Task<void>(QString, OrderedJson)> write;
    // Unix seconds; the system clock when empty.
    std::function<qint64()> now;
    // Whether the service is configured at all; when false nothing is
    // fetched or sent.
    bool available = true;
  };
  using UrlReader = std::function<QCoro::Task<QStringList>()>;
  using ResultCallback = std::function<void(qint64, FreeImportResult)>;
  using EntryImporter = std::function<QCoro::Task<int>(FreeSubscription)>;

  explicit FreeSubscriptionCatalog(Functions functions, QObject *parent = nullptr);
  ~FreeSubscriptionCatalog() override;

  QString platform() const { return QStringLiteral("linux"); }
  bool available() const { return m_functions.available; }
  const QList<FreeSubscription> &entries() const { return m_entries; }
  bool loading() const { return m_loading; }
  bool importing() const { return m_importing; }
  // Empty, "catalog" or "report".
  const QString &lastError() const { return m_lastError; }

  QCoro::Task<void> refresh();
  QCoro::Task<QHash<qint64, FreeImportResult>> importEntries(QList<FreeSubscription> entries, UrlReader readUrls,
                                                             ResultCallback onResult, EntryImporter importEntry);
  QCoro::Task<void> flush();
  void dispose();

  // The outbox as stored: a value that is not a list is empty, elements
  // that are not maps are skipped.
  QList<OrderedJson> outbox() const;

Q_SIGNALS:
  void changed();

private:
  void notify();
  QCoro::Task<void> runRefresh();
  QCoro::Task<void> runFlush();
  QCoro::Task<void> recordEvent(const FreeSubscription &entry, int nodeCount);
  // Runs `change` on the outbox through the write chain.
  using OutboxChange = std::function<QList<OrderedJson>(QList<OrderedJson>)>;
  QCoro::Task<void> changeOutbox(OutboxChange change);
  qint64 now() const;

  Functions m_functions;
  QList<FreeSubscription> m_entries;
  bool m_loading = false;
  bool m_importing = false;
  QString m_lastError;
  bool m_disposed = false;
  SingleFlight<void> m_refresh;
  SingleFlight<void> m_flush;
  SerialChain m_writes;
};

} // namespace zarv
