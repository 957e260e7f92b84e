// Promotions: reading the maker's list and the fall-back from the API (a
// local stand-in) to the cache to the shipped list.

#include "base/api/api_client.h"
#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "features/promotions/models/promotion.h"
#include "features/promotions/services/promotion_repository.h"
#include "support/event_wait.h"
#include "support/freed_memory_poison.h"
#include "support/maker_api_standin.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace zarv;
using namespace zarv::test;

namespace {

constexpr const char *kPath = "/api/client/promotions";

// Builds one list element with its text under "title"; the shipped list below uses "name" instead,
// which the parser takes too.
OrderedJson item(const char *name, const char *url) { return OrderedJson{{"title", name}, {"url", url}}; }

// Joins a repository to a local API, a temporary box store and a shipped list held in memory.
// Member order matters: the store needs the directory's path, the storage needs the store, and the
// repository is built on the client and the storage. Destruction runs the other way, so the
// repository goes first, then the client.
struct PromotionRig {
  MakerApiStandin api;
  QTemporaryDir dir;
  BoxStore store{dir.path()};
  AppStorage storage{store.openBox(QStringLiteral("settings"))};
  std::unique_ptr<ApiClient> client;
  // Read when the loader runs, not when the repository is built, so a test can replace it at any
  // time before a refresh.
  QByteArray shipped = R"([{"name": "Shipped", "url": "https://example.org/shipped"}])";
  // Counts loader calls across restart(), because the counter belongs to the rig and not to the
  // repository.
  int shippedReads = 0;
  std::unique_ptr<PromotionRepository> repository;

  PromotionRig() {
    ApiClient::Config config;
    config.baseUrl = api.apiBase();
    client = std::make_unique<ApiClient>(config, [] { return std::optional<QString>(); }, [] {});
    // The loader captures the rig's address, so the rig has to stay where it is for as long as the
    // repository may call it.
    repository = std::make_unique<PromotionRepository>(*client, storage, [this] {
      ++shippedReads;
      return shipped;
    });
  }
  // Wraps the list in a "promotions" member inside the success reply; the bare array is what the
  // parser gets to see in the list tests.
  void serve(const OrderedJson &promotions) {
    api.reply("GET", QString::fromLatin1(kPath), MakerApiStandin::success(OrderedJson{{"promotions", promotions}}));
  }
  QStringList names(const QList<Promotion> &list) {
    QStringList out;
    for (const Promotion &p : list) {
      out << p.name;
    }
    return out;
  }
  // A fresh repository over the same box: a new start of the application.
  void restart() {
    // Client, storage and counter are kept, so whatever the new repository knows at once must come
    // from the box.
    repository = std::make_unique<PromotionRepository>(*client, storage, [this] {
      ++shippedReads;
      return shipped;
    });
  }
};

} // namespace

// A translation member that is present but null counts as missing: Chinese
// falls back to English, and a text with neither is empty; the list around
// it is still read.
TEST(PromotionList, ANullTranslationCountsAsMissing) {
  // The "de" row has Chinese text only and still expects an empty result: languages other than
  // Chinese read English and stop there.
  const struct {
    const char *title;
    const char *locale;
    const char *expected;
  } cases[] = {
      {R"({"en": "E", "zh": null})", "zh_CN", "E"},
      {R"({"en": "E", "zh": null})", "en", "E"},
      {R"({"en": null, "zh": "中"})", "zh", "中"},
      {R"({"en": null, "zh": "中"})", "de", ""},
      {R"({"en": null, "zh": null})", "zh", ""},
  };
  for (const auto &c : cases) {
    const OrderedJson title = OrderedJson::parse(c.title);
    EXPECT_EQ(localizedPromotionText(&title, QString::fromLatin1(c.locale)), QString::fromUtf8(c.expected))
        << c.title << " " << c.locale;
    // The inner braces make one object and the outer ones an array around it, since parseList
    // refuses a bare object. The plain title keeps the element valid even when its description
    // comes out empty.
    const OrderedJson list = OrderedJson{{{"title", "A"}, {"description", title}, {"url", "https://a.example"}}};
    EXPECT_EQ(Promotion::parseList(list, QString::fromLatin1(c.locale))[0].description, QString::fromUtf8(c.expected))
        << c.title << " " << c.locale;
  }
}

TEST(PromotionList, ReadsTextsAndTranslationsAndRefusesBadElements) {
  // The first element has blanks around its texts and URL, which must be trimmed; in the second a
  // null title gives way to "name".
  const OrderedJson value = OrderedJson::parse(R"([
    {"title": {"en": " Offer ", "zh": "优惠"}, "description": "  Cheap  ", "url": " https://a.example/x "},
    {"title": null, "name": "Named", "url": "https://b.example"}
  ])");
  // German has no text of its own here and reads the English one.
  const QList<Promotion> english = Promotion::parseList(value, QStringLiteral("de"));
  ASSERT_EQ(english.size(), 2);
  EXPECT_EQ(english[0], (Promotion{QStringLiteral("Offer"), QStringLiteral("Cheap"), QStringLiteral("https://a.example/x")}));
  EXPECT_EQ(english[1].name, QStringLiteral("Named"));
  // The absent description is no error, unlike an absent title. QString compares null and empty as
  // equal, so either passes.
  EXPECT_EQ(english[1].description, QString());
  EXPECT_EQ(Promotion::parseList(value, QStringLiteral("zh"))[0].name, QStringLiteral("优惠"));
  // Chinese falls back to English; English does not fall back to Chinese.
  EXPECT_EQ(Promotion::parseList(OrderedJson::parse(R"([{"title": {"en": "E"}, "url": "u"}])"), QStringLiteral("zh"))[0].name,
            QStringLiteral("E"));
  // The only title is Chinese and no locale is passed, so the title ends up empty, and an element
  // without a title is refused.
  EXPECT_THROW(Promotion::parseList(OrderedJson::parse(R"([{"title": {"zh": "中"}, "url": "u"}])")), FormatException);

  // The message tells which check refused the input: the list's shape, an element, a translation's
  // type or a text's type. The last row has a valid first element, so one bad element refuses the
  // whole list.
  const struct {
    const char *json;
    const char *error;
  } bad[] = {
      {R"({"promotions": []})", "FormatException: Invalid promotions response"},
      {R"([{"title": "A", "url": 5}])", "FormatException: Invalid promotion"},
      {R"([{"title": "A"}])", "FormatException: Invalid promotion"},
      {R"([{"title": " ", "url": "u"}])", "FormatException: Invalid promotion"},
      {R"([{"title": "A", "url": "  "}])", "FormatException: Invalid promotion"},
      {R"(["text"])", "FormatException: Invalid promotion"},
      {R"([{"title": {"en": 1}, "url": "u"}])", "FormatException: Invalid promotion translation"},
      {R"([{"title": 7, "url": "u"}])", "FormatException: Invalid promotion text"},
      {R"([{"title": "A", "url": "u"}, {"url": "u"}])", "FormatException: Invalid promotion"},
  };
  for (const auto &c : bad) {
    try {
      Promotion::parseList(OrderedJson::parse(c.json));
      // Reached only if parseList accepts the input; without it such a row would pass unnoticed.
      // It does not end the test, so the remaining rows still run.
      ADD_FAILURE() << c.json;
    } catch (const FormatException &error) {
      EXPECT_EQ(describeException(error), QString::fromLatin1(c.error)) << c.json;
    }
  }
  // Blanks, letter case and the kind of separator do not matter: " ZH_cn" and "zh-Hant" both give
  // "zh", while "ja" gives "en".
  EXPECT_EQ(promotionLocale(QStringLiteral("zh-Hant")), QStringLiteral("zh"));
  EXPECT_EQ(promotionLocale(QStringLiteral(" ZH_cn")), QStringLiteral("zh"));
  EXPECT_EQ(promotionLocale(QStringLiteral("ja")), QStringLiteral("en"));
}

TEST(PromotionRepositoryTest, TheApiListIsAskedForTheLanguageAndCached) {
  PromotionRig rig;
  rig.serve(OrderedJson::array({item("One", "https://one.example"), item("Two", "https://two.example")}));
  EXPECT_EQ(rig.repository->readCached(QStringLiteral("de")), std::nullopt);
  const QList<Promotion> list = waitForTask(rig.repository->refresh(QStringLiteral("de")));
  EXPECT_EQ(rig.names(list), (QStringList{QStringLiteral("One"), QStringLiteral("Two")}));
  const auto requests = rig.api.requests(QString::fromLatin1(kPath));
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].query.queryItemValue(QStringLiteral("platform")), QStringLiteral("windows"));
  // The API is asked for "en" although the caller said "de"; the cache key below keeps the
  // caller's "de".
  EXPECT_EQ(requests[0].query.queryItemValue(QStringLiteral("locale")), QStringLiteral("en"));
  EXPECT_EQ(PromotionRepository::cacheKey(QStringLiteral("de")), QStringLiteral("promotions.cache.v1.windows.de"));
  rig.restart();
  ASSERT_TRUE(rig.repository->readCached(QStringLiteral("de")).has_value());
  EXPECT_EQ(rig.names(*rig.repository->readCached(QStringLiteral("de"))), (QStringList{QStringLiteral("One"), QStringLiteral("Two")}));
  // The cache is kept per caller's language, so the list stored for "de" is not offered for "fr".
  EXPECT_EQ(rig.repository->readCached(QStringLiteral("fr")), std::nullopt);
  EXPECT_EQ(rig.shippedReads, 0);
}

TEST(PromotionRepositoryTest, AnAnswerWithOneBadItemFallsBackToTheCacheThenTheShippedList) {
  PromotionRig rig;
  // One valid and one invalid item: the whole answer is refused.
  rig.serve(OrderedJson::array({item("Good", "https://g.example"), OrderedJson{{"title", "Bad"}, {"url", 3}}}));
  // The request itself succeeds; parsing refuses the answer. Nothing is cached yet, so the shipped
  // list is read, once.
  QList<Promotion> list = waitForTask(rig.repository->refresh(QStringLiteral("en")));
  EXPECT_EQ(rig.names(list), QStringList{QStringLiteral("Shipped")});
  EXPECT_EQ(rig.shippedReads, 1);
  // The shipped list was cached: the next start shows it at once, and an
  // unreachable API leaves it in place without reading the shipped file.
  rig.restart();
  EXPECT_EQ(rig.names(*rig.repository->readCached(QStringLiteral("en"))), QStringList{QStringLiteral("Shipped")});
  rig.api.reply("GET", QString::fromLatin1(kPath), MakerApiStandin::json(500, OrderedJson{{"code", 500}}));
  // Reading this text would throw, so the refresh can only succeed by taking the cached list
  // before the shipped one.
  rig.shipped = "not json";
  list = waitForTask(rig.repository->refresh(QStringLiteral("en")));
  EXPECT_EQ(rig.names(list), QStringList{QStringLiteral("Shipped")});
  EXPECT_EQ(rig.shippedReads, 1);
}

TEST(PromotionRepositoryTest, OnlyABrokenShippedListReachesTheCaller) {
  PromotionRig rig;
  rig.api.reply("GET", QString::fromLatin1(kPath), MakerApiStandin::drop());
  // Valid JSON of the wrong shape; the text further down is not JSON at all. Both must surface as
  // FormatException.
  rig.shipped = R"({"not": "a list"})";
  EXPECT_THROW(waitForTask(rig.repository->refresh(QStringLiteral("en"))), FormatException);
  rig.shipped = "{";
  // This also shows that the first failure left nothing in the cache, as a cached list would have
  // been returned instead of the exception.
  EXPECT_THROW(waitForTask(rig.repository->refresh(QStringLiteral("en"))), FormatException);
}

TEST(PromotionRepositoryTest, TwoRefreshesOfOneLanguageShareOneRequest) {
  PromotionRig rig;
  rig.serve(OrderedJson::array({item("One", "https://one.example")}));
  // Both refreshes are launched before the test waits for anything, so the second one finds the
  // first still running.
  auto first = detail::launch(rig.repository->refresh(QStringLiteral("zh")));
  auto second = detail::launch(rig.repository->refresh(QStringLiteral("zh")));
  // Another language must not join the running request; it gets one of its own.
  waitForTask(rig.repository->refresh(QStringLiteral("en")));
  // The English refresh may finish before the Chinese ones, so events are processed until both of
  // those are done too.
  while (!first->done.isDone() || !second->done.isDone()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  const auto requests = rig.api.requests(QString::fromLatin1(kPath));
  // Three refreshes give two requests: one for "en" and one shared by the two for "zh". The count
  // below confirms that split.
  ASSERT_EQ(requests.size(), 2);
  int chinese = 0;
  for (const auto &request : requests) {
    chinese += request.query.queryItemValue(QStringLiteral("locale")) == QStringLiteral("zh") ? 1 : 0;
  }
  EXPECT_EQ(chinese, 1);
  EXPECT_EQ(first->take().size(), 1);
}

// The repository goes with its container while its request runs; the API
// client, which goes after it, ends the request: what comes back then
// touches nothing of the repository, neither its memory nor its cache.
TEST(PromotionRepositoryTest, ARepositoryDestroyedWhileItsRequestRunsKeepsNothing) {
  PromotionRig rig;
  rig.api.reply("GET", QString::fromLatin1(kPath), MakerApiStandin::hang());
  auto refreshing = detail::launch(rig.repository->refresh(QStringLiteral("de")));
  // Waits until the request has arrived at the API, so that the repository is destroyed with the
  // request truly under way.
  ASSERT_TRUE(QTest::qWaitFor([&rig] { return !rig.api.requests(QString::fromLatin1(kPath)).isEmpty(); }, kEventWaitMs));
  {
    // Stays in force through both resets and the wait, the span in which the unfinished refresh
    // could still reach for the freed repository.
    test::FreedMemoryPoison poison(0xA5);
    rig.repository.reset();
    // The hanging reply never comes, so it is the end of the client that lets the refresh finish.
    rig.client.reset();
    ASSERT_TRUE(QTest::qWaitFor([&refreshing] { return refreshing->done.isDone(); }, kEventWaitMs));
  }
  // The refresh ends with an empty list rather than an exception, and it does not fall back to the
  // shipped list.
  EXPECT_TRUE(refreshing->take().isEmpty());
  EXPECT_EQ(rig.shippedReads, 0);
  // Looks in the box directly because the repository is gone; the rig's storage is still alive.
  EXPECT_FALSE(rig.storage.box()->contains(PromotionRepository::cacheKey(QStringLiteral("de"))));
}
