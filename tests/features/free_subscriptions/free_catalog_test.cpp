// The free catalog: parsing, refresh and its cache, imports and the outbox of
// import events, delivered to the stand-in maker API.
#include "base/api/api_client.h"
#include "base/api/api_exception.h"
#include "base/api/zarv_free_transport.h"
#include "base/async/async.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "features/free_subscriptions/services/free_subscription_catalog.h"
#include "support/event_wait.h"
#include "support/free_service_fixture.h"
#include "support/freed_memory_poison.h"

#include <QCoroTask>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace zarv;
using namespace zarv::test;

namespace {

// Fields go in unchanged, so a test can pass a URL with stray spaces and see how the catalog
// itself compares it.
FreeSubscription entry(qint64 id, const QString &name, const QString &url) { return FreeSubscription{id, name, url}; }

// In-memory settings and scripted callbacks.
struct Host {
  // Backs both read and write. Tests plant a cached list or an outbox here under the catalog's own
  // keys and look here for what was stored.
  std::map<QString, OrderedJson> store;
  std::function<QCoro::Task<OrderedJson>()> fetch = []() -> QCoro::Task<OrderedJson> {
    co_return OrderedJson::parse(R"([{"id": 1, "name": "A", "url": "https://a.example/s"}])");
  };
  // Holds each attempt to send, including those that onSend then makes fail.
  QList<OrderedJson> sent;
  // Throwing from here makes a delivery fail; when empty, the event counts as accepted.
  std::function<void(const OrderedJson &)> onSend;
  // Number of coming writes that fail, whatever their key. With 1, the next write throws and the
  // one after it succeeds.
  int failingWrites = 0;
  // Time in seconds. It stands still until a test moves it, so age limits can be crossed without
  // waiting.
  qint64 clock = 1'700'000'000;

  // The callbacks hold a pointer to this Host, so it has to outlive the catalog built from them;
  // the tests declare it first for that reason. In return, a test can change fetch, onSend,
  // failingWrites or clock after the catalog exists and the next call sees the change.
  FreeSubscriptionCatalog::Functions functions() {
    FreeSubscriptionCatalog::Functions f;
    // Forwards to the member instead of copying it; a copy would keep running the old script after
    // a test assigns a new one.
    f.fetch = [this] { return fetch(); };
    f.deviceId = []() -> QCoro::Task<QString> { co_return QStringLiteral("install-1"); };
    f.read = [this](const QString &key) -> std::optional<OrderedJson> {
      const auto it = store.find(key);
      return it == store.end() ? std::nullopt : std::optional<OrderedJson>(it->second);
    };
    // The exception is thrown inside a coroutine, so it is kept in the task and surfaces where the
    // task is awaited, not at the call itself.
    f.write = [this](QString key, OrderedJson value) -> QCoro::Task<void> {
      if (failingWrites > 0) {
        --failingWrites;
        // Thrown before the assignment below, so a failed write leaves the previous value in the
        // store.
        throw StateError(QStringLiteral("disk full"));
      }
      store[key] = value;
      co_return;
    };
    f.sendEvent = [this](OrderedJson event) -> QCoro::Task<void> {
      // Recorded before onSend runs, because onSend may throw and the attempt must still be
      // counted.
      sent.append(event);
      if (onSend) {
        onSend(event);
      }
      co_return;
    };
    f.now = [this] { return clock; };
    return f;
  }
};

// The list is read anew at each call, so URLs added during an import show up in later reads. The
// pointer must stay valid until the import has ended.
FreeSubscriptionCatalog::UrlReader urls(QStringList *list) {
  // A copy: QCoro moves out of what co_return names.
  return [list]() -> QCoro::Task<QStringList> { co_return QStringList(*list); };
}

} // namespace

TEST(FreeSubscriptionParse, KeepsUsableEntriesFirstIdWins) {
  // Ten elements of which two survive. An id must be a positive whole number given as a number:
  // "8", 0 and 1.5 are dropped. So are an empty name, a scheme other than http or https, a URL
  // without a host and an element that is not a map.
  const OrderedJson raw = OrderedJson::parse(R"([
    {"id": 7, "name": " First ", "url": " https://a.example/s "},
    {"id": 7, "name": "Second", "url": "https://b.example/s"},
    {"id": "8", "name": "Text id", "url": "https://c.example/s"},
    {"id": 0, "name": "Zero", "url": "https://c.example/s"},
    {"id": 9, "name": "", "url": "https://c.example/s"},
    {"id": 10, "name": "Ftp", "url": "ftp://c.example/s"},
    {"id": 11, "name": "No host", "url": "https:///s"},
    {"id": 12, "name": 5, "url": "http://d.example/s"},
    "not a map",
    {"id": 1.5, "name": "Fraction", "url": "https://e.example/s"}
  ])");
  const QList<FreeSubscription> entries = FreeSubscription::parse(raw);
  ASSERT_EQ(entries.size(), 2);
  // Name and URL come out trimmed, and the second entry with id 7 is ignored in favour of the
  // first.
  EXPECT_EQ(entries[0], entry(7, QStringLiteral("First"), QStringLiteral("https://a.example/s")));
  // A numeric name is accepted and turned into text: 5 becomes "5".
  EXPECT_EQ(entries[1], entry(12, QStringLiteral("5"), QStringLiteral("http://d.example/s")));
  try {
    // Bad elements are skipped one by one, but a top level that is not a list rejects the whole
    // catalog.
    FreeSubscription::parse(OrderedJson::object());
    FAIL();
  } catch (const FormatException &error) {
    EXPECT_EQ(error.message(), QStringLiteral("Invalid subscription catalog"));
  }
}

TEST(FreeSubscriptionCatalog, RefreshCachesTheListAndKeepsItOnFailure) {
  Host host;
  // Planted before the catalog is built, since entries() is expected to show the cached list with
  // no refresh run.
  host.store[QLatin1String(FreeSubscriptionCatalog::kCatalogKey)] =
      OrderedJson::parse(R"([{"id": 3, "name": "Cached", "url": "https://c.example/s"}])");
  FreeSubscriptionCatalog catalog(host.functions());
  ASSERT_EQ(catalog.entries().size(), 1);
  EXPECT_EQ(catalog.entries()[0].name, QStringLiteral("Cached"));

  int fetches = 0;
  // The captured reference lives in the closure held by host.fetch, not in the coroutine frame. So
  // host.fetch may be replaced only after both refreshes below have ended.
  host.fetch = [&fetches]() -> QCoro::Task<OrderedJson> {
    ++fetches;
    // Suspends so that the first refresh is still running when the second is called. A fetch that
    // finished at once would leave nothing to share.
    co_await sleepFor(Clock::system(), std::chrono::milliseconds(10));
    co_return OrderedJson::parse(R"([{"id": 1, "name": "A", "url": "https://a.example/s"}])");
  };
  // Callers that arrive while a refresh runs share it.
  auto first = catalog.refresh();
  auto second = catalog.refresh();
  EXPECT_TRUE(catalog.loading());
  // Both tasks are awaited: the caller that joined a running refresh must be completed by it as
  // well.
  waitForTask(std::move(first));
  waitForTask(std::move(second));
  EXPECT_EQ(fetches, 1);
  EXPECT_FALSE(catalog.loading());
  EXPECT_EQ(catalog.entries()[0].name, QStringLiteral("A"));
  // The new list has replaced the cached one in the store too, not just in memory.
  EXPECT_EQ(host.store[QLatin1String(FreeSubscriptionCatalog::kCatalogKey)][0]["name"], "A");

  // A failed write keeps the old entries and cache.
  host.fetch = []() -> QCoro::Task<OrderedJson> { co_return OrderedJson::parse(R"([{"id": 2, "name": "B", "url": "https://b.example/s"}])"); };
  // The fetch itself succeeds with B and just the write fails. Seeing A afterwards shows that the
  // list in memory does not run ahead of the stored one. The refresh does not throw; lastError()
  // carries the failure.
  host.failingWrites = 1;
  waitForTask(catalog.refresh());
  EXPECT_EQ(catalog.lastError(), QStringLiteral("catalog"));
  EXPECT_EQ(catalog.entries()[0].name, QStringLiteral("A"));
  // A failed fetch too.
  host.fetch = []() -> QCoro::Task<OrderedJson> { throw FormatException(QStringLiteral("Invalid free catalog")); co_return OrderedJson(); };
  waitForTask(catalog.refresh());
  EXPECT_EQ(catalog.lastError(), QStringLiteral("catalog"));
  EXPECT_EQ(catalog.entries()[0].name, QStringLiteral("A"));
}

TEST(FreeSubscriptionCatalog, ImportGivesAddedExistingAndFailedAndRecordsEventsForAddedOnly) {
  Host host;
  // Events stay in the outbox for this test.
  host.onSend = [](const OrderedJson &) { throw ApiException(ApiException::kTransportError, QStringLiteral("offline")); };
  FreeSubscriptionCatalog catalog(host.functions());
  // The spaces are deliberate: entry 3 has the same URL without them and must still be found as
  // existing.
  QStringList present{QStringLiteral(" https://old.example/s ")};
  // Entry 2 repeats the URL of entry 1 with a leading space, so it becomes existing once entry 1
  // has been imported. Entries 4 and 5 cover the two ways an import can fail.
  const QList<FreeSubscription> batch{
      entry(1, QStringLiteral("New"), QStringLiteral("https://new.example/s")),
      entry(2, QStringLiteral("Same URL"), QStringLiteral(" https://new.example/s")),
      entry(3, QStringLiteral("Old"), QStringLiteral("https://old.example/s")),
      entry(4, QStringLiteral("Empty"), QStringLiteral("https://empty.example/s")),
      entry(5, QStringLiteral("Broken"), QStringLiteral("https://broken.example/s")),
  };
  QList<qint64> reported;
  const auto results = waitForTask(catalog.importEntries(
      batch, urls(&present), [&reported](qint64 id, FreeImportResult) { reported.append(id); },
      [&present](FreeSubscription e) -> QCoro::Task<int> {
        if (e.id == 4) {
          // Zero nodes means failure even though nothing was thrown.
          co_return 0;
        }
        if (e.id == 5) {
          // An exception fails this entry alone; it must not escape from importEntries or lose the
          // results of the others.
          throw FormatException(QStringLiteral("No supported nodes found."));
        }
        // Plays the part of the application storing the subscription, so the URL reader reports it
        // when entry 2 is checked.
        present.append(e.url);
        co_return 12;
      }));
  EXPECT_EQ(results.value(1), (FreeImportResult{FreeImportStatus::added, 12}));
  EXPECT_EQ(results.value(2), (FreeImportResult{FreeImportStatus::existing, 0}));
  EXPECT_EQ(results.value(3), (FreeImportResult{FreeImportStatus::existing, 0}));
  EXPECT_EQ(results.value(4), (FreeImportResult{FreeImportStatus::failed, 0}));
  EXPECT_EQ(results.value(5), (FreeImportResult{FreeImportStatus::failed, 0}));
  // The callback runs once for each entry, in batch order, whatever the outcome.
  EXPECT_EQ(reported, (QList<qint64>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(catalog.importing());

  const QList<OrderedJson> outbox = catalog.outbox();
  // Five entries but one event: existing and failed entries leave none.
  ASSERT_EQ(outbox.size(), 1);
  EXPECT_EQ(outbox[0]["subscription_id"], 1);
  EXPECT_EQ(outbox[0]["platform"], "linux");
  EXPECT_EQ(outbox[0]["install_id"], "install-1");
  EXPECT_EQ(outbox[0]["node_count"], 12);
  EXPECT_EQ(outbox[0]["event_id"].get<std::string>().size(), 36u);
}

TEST(FreeSubscriptionCatalog, ASecondBatchWhileOneRunsDoesNothing) {
  Host host;
  FreeSubscriptionCatalog catalog(host.functions());
  QStringList present;
  // Keeps the first import suspended inside its importer until finish() is called.
  Completion release;
  auto running = catalog.importEntries({entry(1, QStringLiteral("A"), QStringLiteral("https://a.example/s"))}, urls(&present), {},
                                       [&release](FreeSubscription) -> QCoro::Task<int> {
                                         co_await release.wait();
                                         co_return 1;
                                       });
  EXPECT_TRUE(catalog.importing());
  // The second batch returns an empty result at once instead of queuing behind the first, so entry
  // 2 gets no status at all.
  EXPECT_TRUE(waitForTask(catalog.importEntries({entry(2, QStringLiteral("B"), QStringLiteral("https://b.example/s"))},
                                                urls(&present), {}, [](FreeSubscription) -> QCoro::Task<int> { co_return 1; }))
                  .isEmpty());
  // Has to come before the wait below, which would otherwise wait for an import that nothing lets
  // go on.
  release.finish();
  EXPECT_EQ(waitForTask(std::move(running)).size(), 1);
}

TEST(FreeSubscriptionCatalog, AFailedEventWriteReportsButTheImportStands) {
  Host host;
  // No refresh runs here, so the first write is the one that stores the import event, and that is
  // the one that fails.
  host.failingWrites = 1;
  FreeSubscriptionCatalog catalog(host.functions());
  QStringList present;
  const auto results = waitForTask(catalog.importEntries({entry(1, QStringLiteral("A"), QStringLiteral("https://a.example/s"))},
                                                         urls(&present), {},
                                                         [](FreeSubscription) -> QCoro::Task<int> { co_return 3; }));
  EXPECT_EQ(results.value(1).status, FreeImportStatus::added);
  // The error is kept apart from the import result: "report" stands for a lost event, "catalog" in
  // the refresh test for a failed list.
  EXPECT_EQ(catalog.lastError(), QStringLiteral("report"));
}

TEST(FreeSubscriptionCatalog, AnEventTheServiceKeepsRefusingIsDroppedWithALogLine) {
  Host host;
  host.onSend = [](const OrderedJson &) { throw ApiException(400, QStringLiteral("unknown subscription"), 400); };
  const OrderedJson refused = {{"subscription_id", 1}, {"platform", "linux"}, {"install_id", "i"},
                               {"event_id", "refused-1"}, {"node_count", 2}};
  const OrderedJson offline = {{"subscription_id", 2}, {"platform", "linux"}, {"install_id", "i"},
                               {"event_id", "offline-1"}, {"node_count", 2}};
  host.store[QLatin1String(FreeSubscriptionCatalog::kOutboxKey)] = OrderedJson::array({refused});
  FreeSubscriptionCatalog catalog(host.functions());
  // Runs one flush short of the limit. If kMaxRefusals were 3, i would be 1 and 2, and the flush
  // after the loop would bring the third refusal.
  for (int i = 1; i < FreeSubscriptionCatalog::kMaxRefusals; ++i) {
    waitForTask(catalog.flush());
    ASSERT_EQ(catalog.outbox().size(), 1) << i;
    // The count is kept in the outbox entry itself, next to the fields of the event.
    EXPECT_EQ(catalog.outbox()[0]["refusals"], i);
  }
  // What is sent is the event alone, without the bookkeeping.
  EXPECT_EQ(host.sent.back(), refused);
  waitForTask(catalog.flush());
  EXPECT_TRUE(catalog.outbox().isEmpty());
  // The log is a shared instance that other code may have written to, so just the last line is
  // looked at.
  EXPECT_TRUE(ConnectionLog::instance().entries().last().contains(QStringLiteral("Free import event refused-1 dropped")));

  // The age bound: a refusal a week after the first one drops it too.
  host.store[QLatin1String(FreeSubscriptionCatalog::kOutboxKey)] = OrderedJson::array({refused});
  waitForTask(catalog.flush());
  // 604800 seconds. The next refusal finds the first one exactly a week old, and that must already
  // be enough to drop the event.
  host.clock += 7 * 24 * 3600;
  waitForTask(catalog.flush());
  EXPECT_TRUE(catalog.outbox().isEmpty());

  // Failures in transport never count: nothing is lost while offline.
  host.onSend = [](const OrderedJson &) { throw ApiException(ApiException::kTransportError, QStringLiteral("offline")); };
  host.store[QLatin1String(FreeSubscriptionCatalog::kOutboxKey)] = OrderedJson::array({offline});
  // More flushes than the limit allows refusals, so an offline failure counted by mistake would
  // empty the outbox.
  for (int i = 0; i < FreeSubscriptionCatalog::kMaxRefusals + 5; ++i) {
    waitForTask(catalog.flush());
  }
  // Goes well past the week as well, to show that age alone does not drop an event that was not
  // refused.
  host.clock += 30 * 24 * 3600;
  waitForTask(catalog.flush());
  ASSERT_EQ(catalog.outbox().size(), 1);
  EXPECT_FALSE(catalog.outbox()[0].contains("refusals"));
}

// Only a definite refusal counts toward the limit: a 4xx other than 408 and
// 429. A server outage, a time-out, a success whose "data" is not an object:
// the event is sent again by every later flush, for as long as it takes.
TEST(FreeSubscriptionCatalog, OnlyADefiniteRefusalCountsTowardTheLimit) {
  const OrderedJson event = {{"subscription_id", 1}, {"platform", "linux"}, {"install_id", "i"},
                             {"event_id", "e-1"}, {"node_count", 2}};
  const OrderedJson next = {{"subscription_id", 2}, {"platform", "linux"}, {"install_id", "i"},
                            {"event_id", "e-2"}, {"node_count", 3}};
  // In each failure the first argument is the error code and the third the HTTP status. Code 1004
  // with status 404 is dropped while code 1001 with status 200 is kept, so the status decides and
  // not the code.
  const struct {
    const char *what;
    ApiException failure;
    bool dropped; // after the limit of refusals
  } cases[] = {
      {"HTTP 400", ApiException(400, QStringLiteral("HTTP 400"), 400), true},
      {"HTTP 404 with a code", ApiException(1004, QStringLiteral("unknown subscription"), 404), true},
      {"HTTP 403", ApiException(403, QStringLiteral("HTTP 403"), 403), true},
      {"HTTP 408", ApiException(408, QStringLiteral("HTTP 408"), 408), false},
      {"HTTP 429", ApiException(429, QStringLiteral("HTTP 429"), 429), false},
      {"HTTP 500", ApiException(500, QStringLiteral("HTTP 500"), 500), false},
      {"HTTP 503 with a code", ApiException(5003, QStringLiteral("maintenance"), 503), false},
      {"data absent", ApiException(ApiException::kTypeMismatch, QStringLiteral("type"), 200, OrderedJson()), false},
      {"data a list",
       ApiException(ApiException::kTypeMismatch, QStringLiteral("type"), 200, OrderedJson::array()), false},
      {"a code on HTTP 200", ApiException(1001, QStringLiteral("busy"), 200), false},
      {"offline", ApiException(ApiException::kTransportError, QStringLiteral("offline")), false},
      {"time-out", ApiException(ApiException::kTimeout, QStringLiteral("slow")), false},
      {"no status", ApiException(ApiException::kNoStatus, QStringLiteral("no status")), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Host for each case, so the clock, the store and the list of sent events do not carry
    // over.
    Host host;
    host.onSend = [&c, &event](const OrderedJson &sent) {
      // Matches only if the event arrives without its bookkeeping. An event sent with a refusal
      // count would differ, be accepted here and upset the expectations below.
      if (sent == event) {
        throw c.failure;
      }
    };
    host.store[QLatin1String(FreeSubscriptionCatalog::kOutboxKey)] = OrderedJson::array({event});
    FreeSubscriptionCatalog catalog(host.functions());
    for (int i = 0; i < FreeSubscriptionCatalog::kMaxRefusals + 5; ++i) {
      waitForTask(catalog.flush());
    }
    host.clock += 30 * 24 * 3600;
    waitForTask(catalog.flush());
    EXPECT_EQ(catalog.outbox().isEmpty(), c.dropped);
    // A dropped event was sent once per refusal up to the limit, and later flushes had nothing to
    // send. A kept one went out in each flush: the limit plus 5 in the loop, plus 1 after the
    // clock moved.
    EXPECT_EQ(host.sent.size(), c.dropped ? FreeSubscriptionCatalog::kMaxRefusals : FreeSubscriptionCatalog::kMaxRefusals + 6);
    if (!c.dropped) {
      ASSERT_EQ(catalog.outbox().size(), 1);
      // A failure that does not count must leave no trace in the entry, not even a count of zero.
      EXPECT_FALSE(catalog.outbox()[0].contains("refusals"));
      // The service is back: the event goes.
      host.onSend = nullptr;
      waitForTask(catalog.flush());
      EXPECT_TRUE(catalog.outbox().isEmpty());
      EXPECT_EQ(host.sent.back(), event);
    }
  }

  // An event refused or not taken does not hold back the ones after it.
  for (const ApiException &failure : {ApiException(400, QStringLiteral("HTTP 400"), 400),
                                      ApiException(ApiException::kTypeMismatch, QStringLiteral("t"), 200)}) {
    Host host;
    host.onSend = [&failure, &event](const OrderedJson &sent) {
      if (sent == event) {
        throw failure;
      }
    };
    // The failing event stands first, so a flush that stopped at the first failure would never
    // reach e-2.
    host.store[QLatin1String(FreeSubscriptionCatalog::kOutboxKey)] = OrderedJson::array({event, next});
    FreeSubscriptionCatalog catalog(host.functions());
    waitForTask(catalog.flush());
    // After a single flush e-2 has been delivered and removed, while e-1 stays for another try.
    ASSERT_EQ(catalog.outbox().size(), 1) << failure.code();
    EXPECT_EQ(catalog.outbox()[0]["event_id"], "e-1");
    EXPECT_EQ(host.sent.back(), next);
  }
}

TEST(FreeSubscriptionCatalog, WithoutTheServiceNothingIsFetchedOrSent) {
  Host host;
  int fetches = 0;
  host.fetch = [&fetches]() -> QCoro::Task<OrderedJson> {
    ++fetches;
    co_return OrderedJson::array();
  };
  // An event is waiting, so an empty list of sent events means that flush() held back, not that it
  // had nothing to do.
  host.store[QLatin1String(FreeSubscriptionCatalog::kOutboxKey)] =
      OrderedJson::parse(R"([{"subscription_id": 1, "platform": "linux", "install_id": "i", "event_id": "e", "node_count": 1}])");
  auto functions = host.functions();
  // Set before the catalog is built, as the constructor takes the functions. Both calls below then
  // complete normally without reaching their callbacks.
  functions.available = false;
  FreeSubscriptionCatalog catalog(functions);
  waitForTask(catalog.refresh());
  waitForTask(catalog.flush());
  EXPECT_EQ(fetches, 0);
  EXPECT_TRUE(host.sent.isEmpty());
  EXPECT_FALSE(catalog.available());
}

// Against the stand-in service over HTTPS, with a real settings box.
class FreeCatalogWithService : public ::testing::Test {
protected:
  void SetUp() override {
    trustAuthority(standin);
    // Built from the same settings the transport uses, so that both ends agree.
    standin.serveFreeService(testFreeService(settings, OrderedJson::parse(R"({"subscriptions": [
        {"id": 11, "name": "Free Tokyo", "url": "https://sub.example.org/tokyo"},
        {"id": 12, "name": "Free Paris", "url": "https://sub.example.org/paris"}]})")));
    boxes = std::make_unique<BoxStore>(dir.path());
    // The read and write callbacks look the box up by name and do not open it, so it must be open
    // before a catalog is built.
    boxes->openBox(box_names::settings);
  }

  // writeFails sees the key and value of each write and returns true to make that write throw.
  // Left empty, all writes go to the box. The callbacks point into the fixture, so a catalog must
  // not outlive it.
  FreeSubscriptionCatalog::Functions functions(std::function<bool(const QString &, const OrderedJson &)> writeFails = {}) {
    FreeSubscriptionCatalog::Functions f;
    f.fetch = [this] { return transport.catalog(); };
    f.deviceId = []() -> QCoro::Task<QString> { co_return QStringLiteral("install-7"); };
    f.read = [this](const QString &key) { return boxes->box(box_names::settings)->get(key); };
    f.write = [this, writeFails](QString key, OrderedJson value) -> QCoro::Task<void> {
      if (writeFails && writeFails(key, value)) {
        throw StateError(QStringLiteral("the application ended"));
      }
      boxes->box(box_names::settings)->put(key, value);
      co_return;
    };
    f.sendEvent = [this](OrderedJson event) -> QCoro::Task<void> {
      const QString path = QLatin1String(FreeSubscriptionCatalog::kImportsPath);
      // The answer is discarded, but its type matters: data that is not an object makes the post
      // throw, and the event then stays in the outbox.
      co_await api.post<ApiType::object>(path, event);
    };
    return f;
  }

  // Declaration order matters from here on: the settings take the origin of this service, the
  // transport takes the settings, and the client takes the service's API base.
  MakerApiStandin standin{MakerApiStandin::Transport::tlsTestAuthority};
  FreeServiceSettings settings = testFreeSettings(standin.origin());
  ZarvFreeTransport transport{settings};
  ApiClient api{ApiClient::Config{standin.apiBase()}, [] { return std::optional<QString>(); }, [] {}};
  // Declared before boxes, so the store is destroyed before its directory is removed.
  QTemporaryDir dir;
  std::unique_ptr<BoxStore> boxes;
};

TEST_F(FreeCatalogWithService, ImportEventReachesTheServiceAndLeavesTheOutboxAlsoAcrossARestart) {
  // The first run ends after the event was sent but before its removal
  // was written.
  auto catalog = std::make_unique<FreeSubscriptionCatalog>(functions([](const QString &key, const OrderedJson &value) {
    // Adding the event writes a non-empty list and goes through; removing it writes an empty one
    // and throws. The event is thus stored and sent, but its removal is lost. Writes under the
    // catalog key are not affected.
    return key == QLatin1String(FreeSubscriptionCatalog::kOutboxKey) && value.empty();
  }));
  waitForTask(catalog->refresh());
  ASSERT_EQ(catalog->entries().size(), 2);
  QStringList present;
  const auto results = waitForTask(catalog->importEntries(
      {catalog->entries()[0]}, urls(&present), {}, [&present](FreeSubscription e) -> QCoro::Task<int> {
        present.append(e.url);
        co_return 4;
      }));
  EXPECT_EQ(results.value(11), (FreeImportResult{FreeImportStatus::added, 4}));
  ASSERT_TRUE(standin.waitForRequests(QLatin1String(MakerApiStandin::kImportsPath), 1));
  // The request has arrived, but its answer still has to come back and the removal be tried.
  // Checking the outbox earlier could pass before that happened.
  QTest::qWait(50);
  ASSERT_EQ(catalog->outbox().size(), 1);
  const OrderedJson event = standin.importEvents()[0];
  EXPECT_EQ(event["subscription_id"], 11);
  EXPECT_EQ(event["install_id"], "install-7");
  EXPECT_EQ(event["node_count"], 4);
  // Ends the first run before another catalog opens on the same box.
  catalog.reset();

  // The next run, from the same settings box, delivers it again and removes it.
  FreeSubscriptionCatalog restarted(functions());
  EXPECT_EQ(restarted.entries().size(), 2);
  waitForTask(restarted.flush());
  EXPECT_TRUE(restarted.outbox().isEmpty());
  // The event arrives twice, since a removal that was not stored leads to a second delivery rather
  // than a loss. The unchanged event_id lets the receiver recognise the repeat.
  ASSERT_EQ(standin.importEvents().size(), 2);
  EXPECT_EQ(standin.importEvents()[1]["event_id"], event["event_id"]);
}

TEST_F(FreeCatalogWithService, AnAnswerWithoutAnObjectLeavesTheEventForTheNextFlush) {
  for (const OrderedJson &data : {OrderedJson(nullptr), OrderedJson::array()}) {
    standin.reply("POST", QLatin1String(MakerApiStandin::kImportsPath), MakerApiStandin::success(data));
    boxes->box(box_names::settings)->put(QLatin1String(FreeSubscriptionCatalog::kOutboxKey),
                                         OrderedJson::parse(R"([{"subscription_id": 1, "platform": "linux", "install_id": "i", "event_id": "e1", "node_count": 1}])"));
    FreeSubscriptionCatalog catalog(functions());
    // The service keeps the events of the previous round, so the count is relative: 0 to 2 in the
    // first round, 2 to 4 in the second.
    const int before = standin.importEvents().size();
    waitForTask(catalog.flush());
    // A second flush shows that the event is really sent again, not just left in the outbox.
    waitForTask(catalog.flush());
    EXPECT_EQ(standin.importEvents().size(), before + 2);
    EXPECT_EQ(catalog.outbox().size(), 1);
  }
}

// The catalog goes (with its container) while an import waits for the
// device id of its event: the import ends there, and nothing reaches the
// outbox of the catalog that is gone.
TEST(FreeSubscriptionCatalog, ACatalogDestroyedWhileAnEventWaitsForTheDeviceIdKeepsNothing) {
  Host host;
  // Shared because the closure that holds one reference goes away with the catalog, while the
  // coroutine it started still waits. The test's own reference keeps the Completion alive until
  // then.
  auto keyring = std::make_shared<Completion>();
  FreeSubscriptionCatalog::Functions functions = host.functions();
  functions.deviceId = [keyring]() -> QCoro::Task<QString> {
    co_await keyring->wait();
    // Uses nothing captured: by the time this runs, the closure has been destroyed with the
    // catalog.
    co_return QStringLiteral("install-1");
  };
  auto catalog = std::make_unique<FreeSubscriptionCatalog>(std::move(functions));
  QStringList present;
  auto importing = detail::launch(catalog->importEntries(
      {entry(1, QStringLiteral("A"), QStringLiteral("https://a.example/s"))}, urls(&present), {},
      [](FreeSubscription) -> QCoro::Task<int> { co_return 3; }));
  // Makes sure the import really is suspended at the device id; otherwise the rest would prove
  // nothing.
  ASSERT_FALSE(importing->done.isDone());
  {
    // Starts before the catalog is freed and lasts until the import has ended, so that code
    // resuming into the dead catalog would meet the pattern instead of old values that still look
    // right.
    test::FreedMemoryPoison poison(0xA5);
    catalog.reset();
    // Must follow the reset: this is what resumes the import after its catalog is gone.
    keyring->finish();
    ASSERT_TRUE(QTest::qWaitFor([&importing] { return importing->done.isDone(); }, kEventWaitMs));
  }
  // The importer had already returned 3 nodes, yet no result is handed out for the entry.
  EXPECT_TRUE(importing->take().isEmpty());
  EXPECT_EQ(host.store.count(QLatin1String(FreeSubscriptionCatalog::kOutboxKey)), 0u);
  EXPECT_TRUE(host.sent.isEmpty());
}
