#include "features/auth/services/post_device_report.h"

#include "base/api/http_exception.h"
#include "base/async/async.h"
#include "base/exceptions.h"
#include "support/maker_api_standin.h"

#include <QElapsedTimer>
#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace zarv;
using zarv::test::MakerApiStandin;
using namespace std::chrono_literals;

namespace {

const QString kPath = QStringLiteral("/api/client/devices/report");

enum class Expect { success, httpError, formatError, timeout };

// The exception's kind and text, or "ok".
std::pair<Expect, QString> outcomeOf(QCoro::Task<void> call) {
  try {
    waitForTask(std::move(call));
    return {Expect::success, QString()};
  } catch (const HttpException &error) {
    return {Expect::httpError, error.message()};
  } catch (const FormatException &error) {
    return {Expect::formatError, error.message()};
  } catch (const TimeoutException &error) {
    return {Expect::timeout, error.message()};
  }
}

// The device name is not ASCII on purpose: the body must carry it as UTF-8 bytes, not as escape
// sequences.
OrderedJson payload() { return json::parse(std::string(R"({"platform":"linux","device_name":"主机"})")); }

} // namespace

TEST(PostDeviceReport, SendsCompactUtf8JsonWithItsHeaders) {
  MakerApiStandin standin;
  const QUrl endpoint(standin.origin().toString() + kPath);
  EXPECT_EQ(outcomeOf(postDeviceReport(endpoint, payload())).first, Expect::success);
  ASSERT_EQ(standin.requests(kPath).size(), 1);
  const auto request = standin.requests(kPath).front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.body, QByteArray(R"({"platform":"linux","device_name":"主机"})"));
}

TEST(PostDeviceReport, SucceedsOnlyForA2xxEnvelopeWithCodeZero) {
  struct Case {
    const char *name;
    MakerApiStandin::Reply reply;
    Expect expect;
    // Left empty where the text is not compared, as with the JSON parser's own message.
    QString message;
  };
  const QString failed = QStringLiteral("Device activity request failed");
  const QString invalid = QStringLiteral("Invalid device response");
  MakerApiStandin::Reply redirect = MakerApiStandin::raw(301, "text/plain", "");
  redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("/api/client/devices/other")));
  // Success needs both a 2xx status and code 0, so code 0 under status 500 still fails. A wrong
  // status or code is an HTTP error; a body that is not a JSON object, or is too long, is a format
  // error. The object is 10 bytes, so 32,758 spaces make exactly 32,768, which is still accepted.
  // Leading spaces are valid JSON, so only the size decides.
  const std::vector<Case> cases = {
      {"200 code 0", MakerApiStandin::success(nullptr), Expect::success, QString()},
      {"201 code 0", MakerApiStandin::envelope(0, QStringLiteral("ok"), nullptr, 201), Expect::success, QString()},
      {"200 code 1", MakerApiStandin::envelope(1, QStringLiteral("no"), nullptr), Expect::httpError, failed},
      {"200 without code", MakerApiStandin::json(200, json::parse(std::string("{}"))), Expect::httpError, failed},
      {"500 code 0", MakerApiStandin::envelope(0, QStringLiteral("ok"), nullptr, 500), Expect::httpError, failed},
      {"404 html", MakerApiStandin::raw(404, "text/html", "<p>x</p>"), Expect::httpError, failed},
      {"redirect is not followed", redirect, Expect::httpError, failed},
      {"not json", MakerApiStandin::raw(200, "text/plain", "hello"), Expect::formatError, QString()},
      {"a list", MakerApiStandin::json(200, json::parse(std::string("[0]"))), Expect::formatError, invalid},
      {"too large", MakerApiStandin::raw(200, "application/json", QByteArray(40'000, ' ') + "{\"code\":0}"),
       Expect::formatError, invalid},
      {"exactly the limit", MakerApiStandin::raw(200, "application/json", QByteArray(32'758, ' ') + "{\"code\":0}"),
       Expect::success, QString()},
  };
  MakerApiStandin standin;
  const QUrl endpoint(standin.origin().toString() + kPath);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    standin.reply("POST", kPath, c.reply);
    const auto [kind, message] = outcomeOf(postDeviceReport(endpoint, payload()));
    EXPECT_EQ(kind, c.expect) << message.toStdString();
    if (!c.message.isEmpty()) {
      EXPECT_EQ(message, c.message);
    }
  }
  EXPECT_EQ(standin.requests(QStringLiteral("/api/client/devices/other")).size(), 0);
}

TEST(PostDeviceReport, SilenceAndBrokenConnectionsFail) {
  MakerApiStandin standin;
  const QUrl endpoint(standin.origin().toString() + kPath);
  DeviceReportLimits quick;
  quick.connect = 2s;
  quick.sendAndHead = 300ms;
  quick.bodyGap = 300ms;

  // Both limits end with the same failure: each case makes the limit it does
  // not test far longer, and checks that the call ended well before it.
  const auto farOff = 20s;
  // Here the wait for the head ends after 300 ms and the gap limit is 20 s away; gapLimit is the
  // reverse.
  DeviceReportLimits headLimit = quick;
  headLimit.bodyGap = farOff;
  DeviceReportLimits gapLimit = quick;
  gapLimit.sendAndHead = farOff;
  const struct {
    const char *name;
    MakerApiStandin::Reply reply;
    DeviceReportLimits limits;
  } stalls[] = {
      {"no head", MakerApiStandin::hang(), headLimit},
      {"a stall in the body",
       MakerApiStandin::stallBody(200, json::parse(std::string(R"({"code":0,"pad":"xxxxxxxx"})"))), gapLimit},
  };
  for (const auto &stall : stalls) {
    SCOPED_TRACE(stall.name);
    standin.reply("POST", kPath, stall.reply);
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(outcomeOf(postDeviceReport(endpoint, payload(), stall.limits)).first, Expect::timeout);
    // Half of 20 s is 10 s: far above the 300 ms under test, so a slow machine still passes, and
    // well below the other limit.
    EXPECT_LT(took.elapsed(), std::chrono::milliseconds(farOff).count() / 2) << "ended by the other limit";
  }

  // A connection closed without an answer counts as an HTTP error, not as a timeout, even with the
  // short limits in force.
  standin.reply("POST", kPath, MakerApiStandin::drop());
  EXPECT_EQ(outcomeOf(postDeviceReport(endpoint, payload(), quick)).first, Expect::httpError);
}
