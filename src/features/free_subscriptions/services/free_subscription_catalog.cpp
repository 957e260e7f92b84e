/*
 * Keeps the catalog entries in memory with a stored copy, imports chosen entries through
 * callbacks, and reports each added one through a stored outbox. A refresh replaces the entries
 * and then starts a flush; an import that adds a subscription appends an event and starts one too.
 * Outbox changes go through one write chain, while a flush walks a snapshot and applies its
 * outcome by event id. The coroutines can outlive the object, so they hold a QPointer and test it
 * after a wait before touching members.
 */
#include "features/free_subscriptions/services/free_subscription_catalog.h"

#include "base/api/api_exception.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QUuid>

#include <nlohmann/json.hpp>

namespace zarv {

namespace {

// Bookkeeping kept beside an event in the outbox; never sent.
constexpr const char *kRefusals = "refusals";
// Unix seconds of an event's first refusal. Later refusals carry it over unchanged, because the
// age limit is measured from it.
constexpr const char *kFirstRefusedAt = "first_refused_at";

// The id by which a flush finds its event again in the outbox. A missing or non-string id gives an
// empty string instead of an exception.
QString eventIdOf(const OrderedJson &event) {
  const auto it = event.find("event_id");
  return it != event.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The event as the web API receives it: the five members, nothing more.
OrderedJson wireForm(const OrderedJson &event) {
  // Copied by name, so whatever else is stored beside the event stays local until it is listed
  // here. A missing member is left out, not sent as null.
  OrderedJson wire = OrderedJson::object();
  for (const char *key : {"subscription_id", "platform", "install_id", "event_id", "node_count"}) {
    if (const auto it = event.find(key); it != event.end()) {
      wire[key] = *it;
    }
  }
  return wire;
}

// What a failed delivery means for its event.
enum class DeliveryFailure {
  // The service said no to this event for good: an HTTP 4xx other than 408
  // (it timed out) and 429 (too many requests). Counted toward the limit.
  refused,
  // The service answered with success but the event was not taken (an
  // envelope code, a "data" that is not an object): kept for the next flush;
  // the events after it may still go.
  notTaken,
  // No answer, or a passing one (offline, time-out, cancelled, 5xx, 408,
  // 429): kept, and the flush stops here until the next one.
  notDelivered,
};

// Rethrows the stored exception to learn its type. For example, 404 is refused, 429 and 503 are
// notDelivered, and an ApiException carrying status 200 is notTaken. An exception of another type
// counts as notDelivered, so an unexpected error never uses up an event's refusals.
DeliveryFailure classify(const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiException &api) {
    const std::optional<int> status = api.statusCode();
    if (!status) {
      return DeliveryFailure::notDelivered;
    }
    if (*status >= 400 && *status < 500) {
      return *status == 408 || *status == 429 ? DeliveryFailure::notDelivered : DeliveryFailure::refused;
    }
    return *status >= 200 && *status < 300 ? DeliveryFailure::notTaken : DeliveryFailure::notDelivered;
  } catch (...) {
    return DeliveryFailure::notDelivered;
  }
}

// Text for the log line of a dropped event; something thrown that is neither exception type still
// gets a text.
QString describe(const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const ZarvException &known) {
    return known.toString();
  } catch (const std::exception &other) {
    return QString::fromUtf8(other.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

} // namespace

FreeSubscriptionCatalog::FreeSubscriptionCatalog(Functions functions, QObject *parent)
    : QObject(parent), m_functions(std::move(functions)) {
  // The stored copy gives the panel entries before the first fetch. A copy that cannot be read or
  // parsed leaves the list empty; construction goes on.
  try {
    if (const std::optional<OrderedJson> cached = m_functions.read(QLatin1String(kCatalogKey))) {
      m_entries = FreeSubscription::parse(*cached);
    }
  } catch (...) {
    m_entries.clear();
  }
}

FreeSubscriptionCatalog::~FreeSubscriptionCatalog() = default;

qint64 FreeSubscriptionCatalog::now() const {
  return m_functions.now ? m_functions.now() : QDateTime::currentSecsSinceEpoch();
}

void FreeSubscriptionCatalog::notify() {
  if (!m_disposed) {
    Q_EMIT changed();
  }
}

// Silences the object without stopping it: running coroutines continue and still write, but
// notify() emits nothing from here on.
void FreeSubscriptionCatalog::dispose() {
  m_disposed = true;
  disconnect(this, &FreeSubscriptionCatalog::changed, nullptr, nullptr);
}

// Reads the store afresh on each call; no copy is kept in memory. What is skipped here also
// disappears from the store at the next changeOutbox(), which writes back only what this returned.
QList<OrderedJson> FreeSubscriptionCatalog::outbox() const {
  QList<OrderedJson> events;
  const std::optional<OrderedJson> stored = m_functions.read(QLatin1String(kOutboxKey));
  if (!stored || !stored->is_array()) {
    return events;
  }
  for (const OrderedJson &element : *stored) {
    if (element.is_object()) {
      events.append(element);
    }
  }
  return events;
}

QCoro::Task<void> FreeSubscriptionCatalog::refresh() {
  if (!m_functions.available) {
    co_return;
  }
  // Named, not a temporary inside the co_await expression: GCC 12 destroys
  // such temporaries twice.
  std::function<QCoro::Task<void>()> start = [this] { return runRefresh(); };
  co_await m_refresh.run(std::move(start));
}

// Fetches, stores and then shows the catalog. A failure at any of these steps leaves the previous
// entries in place and sets the error to "catalog".
QCoro::Task<void> FreeSubscriptionCatalog::runRefresh() {
  QPointer<FreeSubscriptionCatalog> self(this);
  m_loading = true;
  m_lastError.clear();
  notify();
  try {
    const OrderedJson raw = co_await m_functions.fetch();
    if (!self) {
      co_return;
    }
    const QList<FreeSubscription> parsed = FreeSubscription::parse(raw);
    // The cache is rebuilt from the parsed entries, so it holds what parse() accepted and not the
    // raw answer.
    OrderedJson cache = OrderedJson::array();
    for (const FreeSubscription &entry : parsed) {
      cache.push_back(entry.toJson());
    }
    co_await m_functions.write(QLatin1String(kCatalogKey), cache);
    if (!self) {
      co_return;
    }
    // Assigned only after the write succeeded: a failed write counts as a failed refresh and the
    // old list stays.
    m_entries = parsed;
  } catch (...) {
    if (!self) {
      co_return;
    }
    m_lastError = QStringLiteral("catalog");
  }
  // Reached after success and failure alike, so the loading state ends and waiting events get a
  // delivery attempt even when the fetch failed.
  m_loading = false;
  notify();
  runDetached(flush(), QStringLiteral("Free import event delivery"));
}

// Handles the entries one after another and reports each result as it is known. A failing entry is
// recorded as failed and the loop goes on with the next.
QCoro::Task<QHash<qint64, FreeImportResult>> FreeSubscriptionCatalog::importEntries(QList<FreeSubscription> entries,
                                                                                  UrlReader readUrls,
                                                                                  ResultCallback onResult,
                                                                                  EntryImporter importEntry) {
  QHash<qint64, FreeImportResult> results;
  // One import at a time: a second call gets an empty result at once and its `onResult` is not
  // called.
  if (m_importing) {
    co_return results;
  }
  QPointer<FreeSubscriptionCatalog> self(this);
  m_importing = true;
  notify();
  try {
    for (const FreeSubscription &entry : entries) {
      FreeImportResult result;
      try {
        // Read again for every entry, so the comparison also sees URLs that were added while this
        // import was running.
        const QStringList urls = co_await readUrls();
        bool present = false;
        for (const QString &url : urls) {
          present = present || url.trimmed() == entry.url.trimmed();
        }
        if (present) {
          result = FreeImportResult{FreeImportStatus::existing, 0};
        } else {
          const int count = co_await importEntry(entry);
          // An import that yields no node counts as failed; the exception goes to the handler just
          // below.
          if (count < 1) {
            throw FormatException(QStringLiteral("No supported nodes"));
          }
          result = FreeImportResult{FreeImportStatus::added, count};
        }
      } catch (...) {
        result = FreeImportResult{FreeImportStatus::failed, 0};
      }
      if (!self) {
        co_return results;
      }
      if (result.status == FreeImportStatus::added) {
        // The subscription is already added at this point, so a report that cannot be queued only
        // sets the error to "report"; the result stays `added`.
        try {
          co_await recordEvent(entry, result.nodeCount);
        } catch (...) {
          if (self) {
            m_lastError = QStringLiteral("report");
          }
        }
        if (!self) {
          co_return results;
        }
      }
      results.insert(entry.id, result);
      if (onResult) {
        onResult(entry.id, result);
      }
    }
  } catch (...) {
    // Reached when, for instance, `onResult` throws. Without the reset, m_importing would stay
    // true and every later import would return empty.
    if (self) {
      m_importing = false;
      notify();
    }
    throw;
  }
  m_importing = false;
  notify();
  co_return results;
}

// Queues the event before attempting delivery, so a failed delivery still finds it in the outbox.
// The flush is detached: the import does not wait for the network.
QCoro::Task<void> FreeSubscriptionCatalog::recordEvent(const FreeSubscription &entry, int nodeCount) {
  const QPointer<FreeSubscriptionCatalog> self(this);
  const QString installId = co_await m_functions.deviceId();
  // Gone meanwhile (its container at shutdown): the event is not kept.
  if (!self) {
    co_return;
  }
  OrderedJson event = OrderedJson::object();
  event["subscription_id"] = entry.id;
  event["platform"] = platform().toStdString();
  event["install_id"] = installId.toStdString();
  // Created once and stored with the event, so repeated deliveries of the same event carry the
  // same id.
  event["event_id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  event["node_count"] = nodeCount;
  OutboxChange append = [event](QList<OrderedJson> events) {
    events.append(event);
    return events;
  };
  co_await changeOutbox(std::move(append));
  if (self) {
    runDetached(flush(), QStringLiteral("Free import event delivery"));
  }
}

QCoro::Task<void> FreeSubscriptionCatalog::changeOutbox(OutboxChange change) {
  // Its turn comes after the writes queued before it.
  std::function<QCoro::Task<void>()> job = [self = QPointer<FreeSubscriptionCatalog>(this),
                                            change]() -> QCoro::Task<void> {
    if (!self) {
      co_return;
    }
    // The outbox is read inside the job, when its turn has come. Reading it before queueing would
    // let this write undo a change made by an earlier job.
    FreeSubscriptionCatalog *catalog = self.data();
    OrderedJson list = OrderedJson::array();
    for (const OrderedJson &event : change(catalog->outbox())) {
      list.push_back(event);
    }
    co_await catalog->m_functions.write(QLatin1String(kOutboxKey), list);
  };
  co_await m_writes.enqueue<void>(std::move(job));
}

QCoro::Task<void> FreeSubscriptionCatalog::flush() {
  if (!m_functions.available) {
    co_return;
  }
  std::function<QCoro::Task<void>()> start = [this] { return runFlush(); };
  co_await m_flush.run(std::move(start));
}

// Sends the events in stored order. Events added meanwhile are not in the snapshot and wait for a
// later flush.
QCoro::Task<void> FreeSubscriptionCatalog::runFlush() {
  QPointer<FreeSubscriptionCatalog> self(this);
  const QList<OrderedJson> snapshot = outbox();
  for (const OrderedJson &event : snapshot) {
    const QString id = eventIdOf(event);
    // The exception is carried out of the handler because C++ does not allow co_await inside a
    // catch block, and the handling below has to wait for outbox writes.
    std::exception_ptr failure;
    try {
      co_await m_functions.sendEvent(wireForm(event));
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) {
      co_return;
    }
    try {
      if (!failure) {
        // Removed by id, not by position, since the outbox may have grown since the snapshot. If
        // this write fails, the event stays stored and is sent again later.
        OutboxChange remove = [id](QList<OrderedJson> events) {
          events.removeIf([&id](const OrderedJson &stored) { return eventIdOf(stored) == id; });
          return events;
        };
        co_await changeOutbox(std::move(remove));
      } else if (const DeliveryFailure kind = classify(failure); kind == DeliveryFailure::notTaken) {
        // Sent again by the next flush; nothing counts toward the limit.
        continue;
      } else if (kind == DeliveryFailure::refused) {
        // Count the refusal; give the event up once the service has said no
        // often enough or for long enough. The next event may still go.
        const qint64 at = now();
        const QString reason = describe(failure);
        // Runs on the outbox as it is at write time; other events pass through unchanged.
        OutboxChange count = [id, at, reason](QList<OrderedJson> events) {
          QList<OrderedJson> kept;
          for (OrderedJson stored : events) {
            if (eventIdOf(stored) != id) {
              kept.append(stored);
              continue;
            }
            // A first refusal gives 1 and an age of 0. With 19 stored, the next makes 20 and
            // reaches kMaxRefusals; an event first refused 604800 seconds (7 days) ago is dropped
            // whatever its count.
            const int refusals = stored.value(kRefusals, 0) + 1;
            const qint64 first = stored.value(kFirstRefusedAt, at);
            if (refusals >= kMaxRefusals ||
                at - first >= std::chrono::duration_cast<std::chrono::seconds>(kMaxRefusalAge).count()) {
              ConnectionLog::instance().record(
                  QStringLiteral("WARNING"), QStringLiteral("application"),
                  QStringLiteral("Free import event %1 dropped after %2 refusals: %3").arg(id).arg(refusals).arg(reason));
              continue;
            }
            stored[kRefusals] = refusals;
            stored[kFirstRefusedAt] = first;
            kept.append(stored);
          }
          return kept;
        };
        co_await changeOutbox(std::move(count));
        if (!self) {
          co_return;
        }
        continue;
      } else {
        // Not delivered (offline, time-out, a server error): try again on
        // the next flush, without limit.
        co_return;
      }
    } catch (...) {
      // An outbox change that fails ends the flush; the remaining events stay stored for the next
      // one.
      co_return;
    }
    if (!self) {
      co_return;
    }
  }
}

} // namespace zarv
