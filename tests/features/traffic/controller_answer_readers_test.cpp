// The readers of the core's lists against a loopback server: an answer
// nested far too deeply is an error for every reader, one answer of
// "/connections" serves the readers that ask for it together, and a core
// whose list cannot be read (too large, never ending) is shown on the
// Connections page in the user's language while the readers stop asking
// every second.
#include "base/async/async.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/i18n/user_message.h"
#include "features/dashboard/providers/traffic_history.h"
#include "features/traffic/providers/connections_poller.h"
#include "features/traffic/services/connections_service.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/mihomo_exception.h"
#include "mihomo/traffic_stats_notifier.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"
#include "support/hostile_http_server.h"
#include "support/standin_process_scanner.h"

#include <nlohmann/json.hpp>

#include <QTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace zarv {
namespace {

using test::HostileHttpServer;
using test::HostilePlan;
using test::hostilePlan;

const QByteArray kTwoConnections =
    R"({"downloadTotal":9,"uploadTotal":3,"connections":[)"
    R"({"id":"a","metadata":{"host":"a.test"},"upload":1,"download":2,"chains":["DIRECT"]},)"
    R"({"id":"b","metadata":{"host":"b.test"},"upload":3,"download":4,"chains":["Node","Proxy"]}],)"
    R"("zarvTraffic":{"version":1,"session":"s","outbounds":{"Node":{"upload":3,"download":4}}}})";

QByteArray nested(const char *member, int depth) {
  return QByteArrayLiteral("{\"") + member + "\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + '}';
}

// Waits for a task while the event loop runs; the failure's text form, or
// empty when it succeeded.
template <typename T> QString failureOf(QCoro::Task<T> task) {
  try {
    waitForTask(std::move(task));
  } catch (const std::exception &error) {
    return describeException(error);
  }
  return {};
}

TEST(ControllerAnswerReaders, AListNestedTooDeeplyIsAnErrorForEveryReader) {
  const QByteArray proxies = nested("proxies", 200000);
  const QByteArray connections = nested("connections", 200000);
  HostileHttpServer server([&](const QByteArray &, const QByteArray &target) {
    return hostilePlan(HostilePlan::Body::complete, target.startsWith("/proxies") ? proxies : connections);
  });
  MihomoControllerApi api(server.port(), QString());
  test::StandinProcessScanner scanner;
  FakeClock clock;
  ConnectionsService service(api, scanner, clock);
  const std::function<QString()> readers[] = {
      [&] { return failureOf(api.getProxies()); },
      [&] { return failureOf(api.getConnections()); },
      [&] { return failureOf(api.getConnectionsTraffic()); },
      [&] { return failureOf(service.fetchSnapshot()); },
  };
  for (std::size_t i = 0; i < std::size(readers); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(readers[i]().contains(QStringLiteral("nested deeper than")));
  }
  // Text that is not JSON at all stays what it was: an empty list.
  HostileHttpServer textServer(
      [](const QByteArray &, const QByteArray &) { return hostilePlan(HostilePlan::Body::complete, "[[not json"); });
  MihomoControllerApi textApi(textServer.port(), QString());
  EXPECT_TRUE(waitForTask(textApi.getProxies()).empty());
}

// The Connections page's poll and the home page's traffic history ask for
// the list in the same second, as they do every second while both show.
TEST(ControllerAnswerReaders, OneAnswerServesTheReadersThatAskTogether) {
  HostileHttpServer server([](const QByteArray &, const QByteArray &) {
    return hostilePlan(HostilePlan::Body::complete, kTwoConnections);
  });
  MihomoControllerApi::Limits limits;
  limits.sharedAnswerAge = std::chrono::minutes(1); // "the same second", however slow the machine
  MihomoControllerApi api(server.port(), QString(), limits);
  test::StandinProcessScanner scanner;
  FakeClock clock;
  ConnectionsService service(api, scanner, clock);
  TrafficStatsNotifier traffic;
  TrafficHistoryNotifier history(traffic, api, clock);
  int samples = 0;
  QObject::connect(&history, &TrafficHistoryNotifier::changed, [&] { ++samples; });

  // Both at once: one request.
  traffic.setValue(TrafficStats{1, 1});
  const ConnectionsSnapshot snapshot = waitForTask(service.fetchSnapshot());
  ASSERT_TRUE(QTest::qWaitFor([&] { return samples == 1; }, test::kEventWaitMs));
  EXPECT_EQ(snapshot.connections.size(), 2);
  EXPECT_EQ(server.requestCount(), 1);

  // A third reader a moment later takes the same answer.
  const std::pair<OrderedJson, quint64> counters = waitForTask(api.getConnectionsTraffic());
  EXPECT_EQ(counters.first["zarvTraffic"]["outbounds"]["Node"]["download"], 4);
  EXPECT_FALSE(counters.first.contains("connections"));
  EXPECT_EQ(counters.first["downloadTotal"], 9); // what follows the list is kept
  EXPECT_EQ(server.requestCount(), 1);

  // A reader that had it already is asked for a new one: never the same
  // answer twice to one reader.
  EXPECT_EQ(waitForTask(service.fetchSnapshot()).connections.size(), 2);
  EXPECT_EQ(server.requestCount(), 2);
  traffic.setValue(TrafficStats{1, 1});
  ASSERT_TRUE(QTest::qWaitFor([&] { return samples == 2; }, test::kEventWaitMs));
  EXPECT_EQ(server.requestCount(), 2);

  // A change through the controller makes the shared answer stale.
  waitForTask(api.closeConnection(QStringLiteral("a")));
  const int beforeRead = server.requestCount();
  waitForTask(api.getConnections());
  EXPECT_EQ(server.requestCount(), beforeRead + 1);
}

TEST(ControllerAnswerReaders, AnUnreadableListShowsOnThePageAndTheReadersBackOff) {
  std::atomic<bool> endless{true};
  HostileHttpServer server([&](const QByteArray &, const QByteArray &) {
    return endless ? hostilePlan(HostilePlan::Body::endless, QByteArray(64 * 1024, ' '))
                   : hostilePlan(HostilePlan::Body::complete, kTwoConnections);
  });
  MihomoControllerApi::Limits limits;
  limits.listAnswerBytes = 1024 * 1024;
  // Past the fifth poll: the polls and the back-off run on one clock.
  limits.unreadableBackoff = 5 * ConnectionsPoller::kPeriod;
  FakeClock clock;
  MihomoControllerApi api(server.port(), QString(), limits, clock);
  test::StandinProcessScanner scanner;
  ConnectionsService service(api, scanner, clock);
  ValueNotifier<bool> paused{false};
  ConnectionsPoller poller([&] { return service.fetchSnapshot(); }, paused, clock);
  const auto settle = [&] { ASSERT_TRUE(QTest::qWaitFor([&] { return !poller.isFetching(); }, test::kEventWaitMs)); };
  const qsizetype logBefore = ConnectionLog::instance().entries().size();

  poller.start();
  settle();
  for (int tick = 0; tick < 4; ++tick) {
    clock.advance(ConnectionsPoller::kPeriod);
    settle();
  }
  // Five polls, one request: the others were refused without asking.
  EXPECT_EQ(server.requestCount(), 1);
  ASSERT_EQ(poller.phase(), ConnectionsPoller::Phase::error);
  EXPECT_TRUE(poller.answersUnreadable());
  struct Shown {
    const char *language;
    const char *text;
  };
  for (const Shown &shown : {Shown{"en", "The core's answers cannot be read: they are too large or never end."},
                             Shown{"zh", "无法读取内核的应答：应答过大或永不结束。"},
                             Shown{"de", "Die Antworten des Kerns können nicht gelesen werden: Sie sind zu groß oder enden nie."}}) {
    EXPECT_EQ(userMessage(poller.errorText(), QString::fromLatin1(shown.language)), QString::fromUtf8(shown.text));
  }
  // The log has one line for it, not one per poll.
  const QStringList lines = ConnectionLog::instance().entries().mid(logBefore);
  EXPECT_EQ(std::count_if(lines.cbegin(), lines.cend(),
                          [](const QString &line) { return line.contains(QStringLiteral("cannot be read")); }),
            1)
      << lines.join(QLatin1Char('\n')).toStdString();

  // Once the back-off has passed the core is asked again; a readable list
  // brings the page back.
  endless = false;
  clock.advance(ConnectionsPoller::kPeriod);
  settle();
  EXPECT_EQ(server.requestCount(), 2);
  EXPECT_EQ(poller.phase(), ConnectionsPoller::Phase::data);
  EXPECT_EQ(poller.snapshot().connections.size(), 2);
  EXPECT_FALSE(poller.answersUnreadable());
}

} // namespace
} // namespace zarv
