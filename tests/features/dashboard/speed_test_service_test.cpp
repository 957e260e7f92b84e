#include "base/async/async.h"
#include "features/dashboard/services/speed_test_service.h"
#include "support/forward_proxy_standin.h"
#include "support/mihomo_standin_env.h"
#include "support/public_services_standin.h"

#include <QCoroTask>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <vector>

using namespace zarv;
using namespace zarv::test;
using namespace std::chrono_literals;
using Service = PublicServicesStandin::SpeedService;
using Step = PublicServicesStandin::SpeedStep;

namespace {

class SpeedTestServiceTest : public ::testing::Test {
protected:
  std::vector<SpeedTestEndpoint> endpoints() const {
    return builtInSpeedTestEndpoints(standin.cloudflareOrigin(), standin.libreSpeedOrigin());
  }
  // Waits until the run has ended and lets its exception through to the test. Reports are added to
  // the list without clearing it, so a second run in one test would follow on from the first.
  SpeedTestResult run(SpeedTestService &service) {
    std::function<void(SpeedTestProgress)> onProgress = [this](SpeedTestProgress progress) {
      reports.append(progress);
    };
    return waitForTask(service.run(std::move(onProgress)));
  }
  // Joins neighbouring reports of one phase, as a phase may report more than once. A phase that
  // comes back later is kept, which is how a restart on the next service shows.
  QList<SpeedTestPhase> phases() const {
    QList<SpeedTestPhase> result;
    for (const SpeedTestProgress &progress : reports) {
      if (result.isEmpty() || result.last() != progress.phase) {
        result.append(progress.phase);
      }
    }
    return result;
  }

  PublicServicesStandin standin;
  ForwardProxyStandin proxy;
  QList<SpeedTestProgress> reports;
};

TEST_F(SpeedTestServiceTest, TheFirstServiceFailsAndTheSecondGivesTheResult) {
  PublicServicesStandin::SpeedAnswer page;
  page.contentType = "text/html; charset=utf-8";
  standin.setSpeed(Service::cloudflare, Step::download, page);
  SpeedTestService service(proxy.port(), endpoints());
  const SpeedTestResult result = run(service);

  EXPECT_GT(result.downloadMbps, 0);
  EXPECT_GT(result.uploadMbps, 0);
  EXPECT_GE(result.latencyMs, 0);
  // The first service's failure is not reported: the phases start over.
  using P = SpeedTestPhase;
  EXPECT_EQ(phases(), (QList<P>{P::latency, P::download, P::latency, P::download, P::upload, P::done}));
  EXPECT_EQ(reports.last(), (SpeedTestProgress{P::done, result.downloadMbps, result.uploadMbps}));

  // Everything went through the local listener.
  const QList<FakeRequest> requests = standin.requests();
  // Two requests to the first service, latency and the rejected download, and three to the second.
  // The proxy's equal count shows that none went around it.
  ASSERT_EQ(requests.size(), 5);
  EXPECT_EQ(proxy.targets().size(), 5);
  const QUrlQuery cfLatency(QUrl(QString::fromLatin1(requests[0].target)));
  EXPECT_EQ(cfLatency.queryItemValue(QStringLiteral("bytes")), QStringLiteral("0"));
  EXPECT_FALSE(cfLatency.queryItemValue(QStringLiteral("zarv_test")).isEmpty());
  EXPECT_TRUE(requests[1].target.startsWith("/cf/__down?bytes=6000000&zarv_test="));
  EXPECT_TRUE(requests[2].target.startsWith("/ls/backend/empty.php?zarv_test="));
  EXPECT_TRUE(requests[3].target.startsWith("/ls/backend/garbage.php?ckSize=6&zarv_test="));
  for (const FakeRequest &request : requests) {
    // The last two headers matter for the measurement: no-store keeps caches from answering, and
    // identity asks for a body whose size is not changed by compression.
    EXPECT_EQ(request.headers.value("user-agent"), QByteArray("Zarv-SpeedTest/1.0"));
    EXPECT_EQ(request.headers.value("cache-control"), QByteArray("no-store"));
    EXPECT_EQ(request.headers.value("accept-encoding"), QByteArray("identity"));
  }
  // The upload: two seconds' worth of the download rate, bytes i mod 251.
  const FakeRequest &upload = requests[4];
  EXPECT_EQ(upload.method, QByteArray("POST"));
  EXPECT_TRUE(upload.target.startsWith("/ls/backend/empty.php?zarv_test="));
  EXPECT_EQ(upload.headers.value("content-type"), QByteArray("application/octet-stream"));
  // The expected size is worked out from the reported download rate, so it holds however fast the
  // machine is.
  ASSERT_EQ(upload.body.size(), SpeedTestService::uploadSizeFor(result.downloadMbps));
  // These positions test both sides of the wrap, where byte 250 is 250 and byte 251 is 0 again,
  // and the two ends of the body.
  for (qsizetype i : {qsizetype(0), qsizetype(250), qsizetype(251), upload.body.size() - 1}) {
    EXPECT_EQ(static_cast<unsigned char>(upload.body[i]), i % 251) << i;
  }
}

// The second service would need the same listener, so it is not tried: there is one latency phase
// and a different exception from the one for failing services.
TEST_F(SpeedTestServiceTest, AClosedListenerEndsTheRunAtOnce) {
  SpeedTestService service(freeLocalPort(), endpoints());
  EXPECT_THROW(run(service), SpeedTestProxyUnavailableException);
  EXPECT_EQ(phases(), QList<SpeedTestPhase>{SpeedTestPhase::latency});
  EXPECT_TRUE(standin.requests().isEmpty());
}

// Each case breaks the same step on both services, so no fallback can rescue the run and two
// failures are expected.
TEST_F(SpeedTestServiceTest, EveryServiceFailingListsEachFailureInOrder) {
  struct Case {
    const char *name;
    Step step;
    PublicServicesStandin::SpeedAnswer answer;
    const char *expected;
  };
  PublicServicesStandin::SpeedAnswer status500;
  status500.status = 500;
  status500.bytes = 0;
  // Only the type is changed here, so it is the type that gets the download rejected and not an
  // empty body.
  PublicServicesStandin::SpeedAnswer json;
  json.contentType = "application/json";
  PublicServicesStandin::SpeedAnswer empty;
  empty.bytes = 0;
  PublicServicesStandin::SpeedAnswer uploadRefused;
  uploadRefused.status = 403;
  uploadRefused.bytes = 0;
  const std::vector<Case> cases{
      {"status", Step::latency, status500, "latency: HTTP 500"},
      {"json download", Step::download, json, "download: Unexpected speed test response"},
      {"empty download", Step::download, empty, "download: Empty speed test response"},
      {"upload refused", Step::upload, uploadRefused, "upload: HTTP 403"},
  };
  for (const Case &c : cases) {
    PublicServicesStandin fresh;
    for (Service s : {Service::cloudflare, Service::libreSpeed}) {
      fresh.setSpeed(s, c.step, c.answer);
    }
    SpeedTestService service(proxy.port(),
                             builtInSpeedTestEndpoints(fresh.cloudflareOrigin(), fresh.libreSpeedOrigin()));
    try {
      run(service);
      // Without this, a run that succeeds would pass unnoticed. Unlike FAIL, it lets the remaining
      // cases run.
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const SpeedTestFailedException &error) {
      ASSERT_EQ(error.failures().size(), 2) << c.name;
      // A failure reads as service, slash, phase, colon and cause; the exception joins them with a
      // semicolon in the order tried.
      EXPECT_EQ(error.failures()[0].toString(), QStringLiteral("Cloudflare/") + QString::fromLatin1(c.expected))
          << c.name;
      EXPECT_EQ(error.failures()[1].toString(),
                QStringLiteral("LibreSpeed (Clouvider)/") + QString::fromLatin1(c.expected))
          << c.name;
      EXPECT_EQ(error.toString(), error.failures()[0].toString() + QStringLiteral("; ") +
                                      error.failures()[1].toString());
    }
  }
}

TEST_F(SpeedTestServiceTest, AStepThatRunsOutOfTimeFailsThatService) {
  PublicServicesStandin::SpeedAnswer hang;
  hang.never = true;
  PublicServicesStandin::SpeedAnswer page;
  page.contentType = "text/html";
  // The first service fails at once on the content type, so only the second one's upload has to
  // wait for the time limit.
  standin.setSpeed(Service::cloudflare, Step::download, page);
  standin.setSpeed(Service::libreSpeed, Step::upload, hang);
  SpeedTestService::Limits limits;
  // The limit applies to a single step. It is short to keep the test quick, but the steps that do
  // answer must also fit into it.
  limits.step = 300ms;
  SpeedTestService service(proxy.port(), endpoints(), limits);
  try {
    run(service);
    FAIL() << "no failure";
  } catch (const SpeedTestFailedException &error) {
    ASSERT_EQ(error.failures().size(), 2);
    // Only the service and phase are fixed; the wording of the cause is left open.
    EXPECT_TRUE(error.failures()[1].toString().startsWith(QStringLiteral("LibreSpeed (Clouvider)/upload: ")))
        << error.failures()[1].toString().toStdString();
    EXPECT_EQ(error.failures()[1].phase, SpeedTestPhase::upload);
  }
}

// Two seconds at 1 Mbps are 2,000,000 bits or 250,000 bytes. The size is kept between 4096 and
// 1,500,000: 0.01 Mbps would give 2500 and is raised, 6 Mbps lands exactly on the upper bound, and
// 100 Mbps is cut to it.
TEST(SpeedTestUploadSize, TwoSecondsOfTheDownloadWithinBounds) {
  const std::vector<std::pair<double, qint64>> cases{
      {0.0, 4096}, {0.01, 4096}, {1.0, 250000}, {2.5, 625000}, {6.0, 1500000}, {100.0, 1500000}};
  for (const auto &[mbps, bytes] : cases) {
    EXPECT_EQ(SpeedTestService::uploadSizeFor(mbps), bytes) << mbps;
  }
}

} // namespace
