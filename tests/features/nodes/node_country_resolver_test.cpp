#include "base/async/async.h"
#include "features/nodes/services/node_country_resolver.h"
#include "support/maker_api_standin.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

using namespace zarv;
using namespace zarv::test;

// The name wins over the server: "us2" on a ".de" host gives US. Letters inside a word do not
// count, so "Plugin node" gives nothing, and neither does the generic label "com".
TEST(NodeCountryResolver, InfersFromWordsThenTheLastLabel) {
  struct Case {
    const char *name;
    const char *server;
    const char *code;
  };
  for (const Case &c : std::vector<Case>{
           {"HK-01 Premium", "198.51.100.1", "HK"},
           {"Hongkong 3", "198.51.100.1", "HK"},
           {"香港节点", "198.51.100.1", "HK"},
           {"Tokyo 1", "198.51.100.1", "JP"},
           {"Plugin node", "1.2.3.4", ""},
           {"us2", "node.example.de", "US"},
           {"plain", "node.example.io", "IO"},
           {"plain", "node.example.japan", "JP"},
           {"plain", "node.example.com", ""},
       }) {
    EXPECT_EQ(NodeCountryResolver::inferCountry(QString::fromUtf8(c.name), QString::fromUtf8(c.server)),
              QString::fromUtf8(c.code))
        << c.name << " " << c.server;
  }
}

TEST(NodeCountryResolver, PrivateAddressesAreNeverSent) {
  for (const char *address : {"127.0.0.1", "10.1.2.3", "100.64.0.1", "169.254.1.1", "172.16.5.5", "192.168.1.10",
                              "0.1.2.3", "224.0.0.1", "::1", "::", "fd00::1", "fe80::1"}) {
    EXPECT_TRUE(NodeCountryResolver::isPrivate(QHostAddress(QString::fromLatin1(address)))) << address;
  }
  for (const char *address : {"1.2.3.4", "203.0.113.9", "172.32.0.1", "2001:db8::1"}) {
    EXPECT_FALSE(NodeCountryResolver::isPrivate(QHostAddress(QString::fromLatin1(address)))) << address;
  }
}

TEST(NodeCountryResolver, AsksTheServicesAndCachesAnswers) {
  MakerApiStandin services;
  QUrl first = services.origin();
  first.setPath(QStringLiteral("/c"));
  QUrl fallback = services.origin();
  fallback.setPath(QStringLiteral("/g"));
  NodeCountryResolver resolver({first, fallback, std::chrono::milliseconds(300)});
  // The name "plain" and a numeric address give no hint of a country, so an answer has to come
  // from a service.
  const auto resolve = [&](const char *server) {
    return waitForTask(resolver.resolve(QStringLiteral("plain"), QString::fromLatin1(server)));
  };

  EXPECT_EQ(resolve("192.168.1.10"), QString());
  EXPECT_EQ(resolve("localhost"), QString());
  // This has to stay ahead of the first public lookup, since the log covers the whole test.
  EXPECT_TRUE(services.requests().isEmpty());

  services.reply("GET", QStringLiteral("/c/203.0.113.1"), MakerApiStandin::json(200, {{"country", " jp "}}));
  // A QCoro task starts running when it is called, so b begins before a is awaited. The leading
  // blank in b's address must not make it a different address. The lambda needs a name because the
  // coroutine uses its captures until it finishes.
  auto both = [&]() -> QCoro::Task<QStringList> {
    QCoro::Task<QString> a = resolver.resolve(QStringLiteral("a"), QStringLiteral("203.0.113.1"));
    QCoro::Task<QString> b = resolver.resolve(QStringLiteral("b"), QStringLiteral(" 203.0.113.1"));
    const QString first = co_await std::move(a);
    const QString second = co_await std::move(b);
    co_return QStringList{first, second};
  };
  EXPECT_EQ(waitForTask(both()), (QStringList{QStringLiteral("JP"), QStringLiteral("JP")}));
  // Answering from the cache, or to a waiter, leaves the answer there for the next one.
  EXPECT_EQ(resolve("203.0.113.1"), QStringLiteral("JP"));
  EXPECT_EQ(resolve("203.0.113.1"), QStringLiteral("JP"));
  // Two overlapping calls and two later ones made one request in all.
  EXPECT_EQ(services.requests(QStringLiteral("/c/203.0.113.1")).size(), 1);

  services.reply("GET", QStringLiteral("/c/203.0.113.6"), MakerApiStandin::json(200, {{"country", "fr"}}));
  // With three calls, two wait on the same lookup, and each must get the answer.
  auto three = [&]() -> QCoro::Task<QStringList> {
    QCoro::Task<QString> a = resolver.resolve(QStringLiteral("a"), QStringLiteral("203.0.113.6"));
    QCoro::Task<QString> b = resolver.resolve(QStringLiteral("b"), QStringLiteral("203.0.113.6"));
    QCoro::Task<QString> c = resolver.resolve(QStringLiteral("c"), QStringLiteral("203.0.113.6"));
    QStringList answers;
    answers << co_await std::move(a) << co_await std::move(b) << co_await std::move(c);
    co_return answers;
  };
  EXPECT_EQ(waitForTask(three()), QStringList(3, QStringLiteral("FR")));

  // An answer without "country" is final: no fallback.
  services.reply("GET", QStringLiteral("/c/203.0.113.2"), MakerApiStandin::json(200, {{"ip", "203.0.113.2"}}));
  EXPECT_EQ(resolve("203.0.113.2"), QString());
  EXPECT_TRUE(services.requests(QStringLiteral("/g/203.0.113.2")).isEmpty());

  // The first service times out, the fallback says no: nothing is cached.
  services.reply("GET", QStringLiteral("/c/203.0.113.3"), MakerApiStandin::hang());
  services.reply("GET", QStringLiteral("/g/203.0.113.3"), MakerApiStandin::json(200, {{"success", false}}));
  EXPECT_EQ(resolve("203.0.113.3"), QString());
  EXPECT_EQ(resolve("203.0.113.3"), QString());
  // Two calls, two fallback requests: the empty result was not kept. The assertion also guards the
  // index below.
  ASSERT_EQ(services.requests(QStringLiteral("/g/203.0.113.3")).size(), 2);
  EXPECT_EQ(services.requests(QStringLiteral("/g/203.0.113.3"))[0].query.queryItemValue(QStringLiteral("fields")),
            QStringLiteral("success,country_code"));

  // The fallback's code, normalised; three letters are no code.
  services.reply("GET", QStringLiteral("/c/203.0.113.4"), MakerApiStandin::raw(500, "text/plain", "down"));
  // A status of 500 leads to the fallback just as a timeout does.
  services.reply("GET", QStringLiteral("/g/203.0.113.4"),
                 MakerApiStandin::json(200, {{"success", true}, {"country_code", "de"}}));
  EXPECT_EQ(resolve("203.0.113.4"), QStringLiteral("DE"));
  services.reply("GET", QStringLiteral("/c/203.0.113.5"), MakerApiStandin::json(200, {{"country", "DEU"}}));
  EXPECT_EQ(resolve("203.0.113.5"), QString());
}
