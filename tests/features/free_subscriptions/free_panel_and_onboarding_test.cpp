// The panel's logic and the first-use offer's logic, without widgets.
#include "support/event_wait.h"
#include "base/async/async.h"
#include "base/exceptions.h"
#include "features/free_subscriptions/providers/free_onboarding_flow.h"
#include "features/free_subscriptions/providers/free_subscription_panel_model.h"
#include "features/free_subscriptions/services/free_onboarding.h"
#include "features/free_subscriptions/services/free_subscription_catalog.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

// Two entries in a fixed order. The tests lean on that order: id 1 comes first, so it is the entry
// a fresh panel ticks, and rows()[1] is id 2.
const char *kTwo = R"([{"id": 1, "name": "Tokyo", "url": "https://a.example/1"},
                       {"id": 2, "name": "Paris", "url": "https://a.example/2"}])";

// Backs a catalog with memory instead of network and disk. The functions it hands out capture this
// object by pointer, so a host has to be declared before the catalog that uses it and must stay in
// place.
struct CatalogHost {
  std::map<QString, OrderedJson> store;
  QList<OrderedJson> sent;
  // A test may replace this fetch. functions() wraps it in a lambda that looks the member up at
  // call time, so the replacement is used even if the functions were made earlier.
  std::function<QCoro::Task<OrderedJson>()> fetch = []() -> QCoro::Task<OrderedJson> { co_return OrderedJson::parse(kTwo); };
  FreeSubscriptionCatalog::Functions functions() {
    FreeSubscriptionCatalog::Functions f;
    f.fetch = [this] { return fetch(); };
    f.deviceId = []() -> QCoro::Task<QString> { co_return QStringLiteral("d"); };
    // A key that was not stored reads as nullopt, which is how a test gets a catalog with no
    // cache.
    f.read = [this](const QString &key) -> std::optional<OrderedJson> {
      const auto it = store.find(key);
      return it == store.end() ? std::nullopt : std::optional<OrderedJson>(it->second);
    };
    // Key and value are taken by value because a coroutine keeps its own copies of value
    // parameters; a reference could outlive what it refers to once a coroutine suspends.
    f.write = [this](QString key, OrderedJson value) -> QCoro::Task<void> {
      store[key] = value;
      co_return;
    };
    f.sendEvent = [this](OrderedJson event) -> QCoro::Task<void> {
      sent.append(event);
      co_return;
    };
    return f;
  }
};

// Plays the user's subscriptions for the panel model. Importing changes the same urls list that
// readUrls reports, so an imported entry counts as added on the next read.
struct Subscriptions {
  QStringList urls;
  // Ids whose import throws. The throw comes before the URL is appended, so a failed entry leaves
  // urls as it was and can be tried again.
  QSet<qint64> failing;
  QList<QPair<QStringList, int>> sidebar;
  FreeSubscriptionPanelModel::Callbacks callbacks() {
    FreeSubscriptionPanelModel::Callbacks c;
    c.readUrls = [this]() -> QCoro::Task<QStringList> { co_return QStringList(urls); };
    c.importEntry = [this](FreeSubscription entry) -> QCoro::Task<int> {
      if (failing.contains(entry.id)) {
        throw FormatException(QStringLiteral("No supported nodes found."));
      }
      urls.append(entry.url);
      // Each successful import reports three nodes. The sidebar's total can therefore be checked:
      // one import and one failure must give 3, not 6.
      co_return 3;
    };
    // Picks the English text, so the expectations below can be written in English.
    c.translate = [](const QString &, const QString &en) { return en; };
    c.sidebarHandler = [this](QList<FreeSubscription> entries, int nodes) -> QCoro::Task<void> {
      QStringList names;
      for (const FreeSubscription &e : entries) {
        names.append(e.name);
      }
      sidebar.append({names, nodes});
      co_return;
    };
    return c;
  }
};

// Five rounds, because one queued step can queue the next. It does not wait for time to pass, so
// it suits work driven by the event queue and not work that needs a timer to run down.
void settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
  }
}

} // namespace

TEST(FreeSubscriptionPanelModel, FirstEntryIsTickedFromTheCacheOrWhenTheRefreshDelivers) {
  CatalogHost cached;
  // The cache is filled before the catalog is built, and nothing refreshes it here. The tick on id
  // 1 must therefore come from the stored list alone.
  cached.store[QLatin1String(FreeSubscriptionCatalog::kCatalogKey)] = OrderedJson::parse(kTwo);
  FreeSubscriptionCatalog withCache(cached.functions());
  Subscriptions subscriptions;
  FreeSubscriptionPanelModel model(withCache, subscriptions.callbacks());
  EXPECT_EQ(model.selected(), QSet<qint64>{1});
  EXPECT_EQ(model.importSelectedText(), QStringLiteral("Import selected (1)"));

  CatalogHost empty;
  FreeSubscriptionCatalog catalog(empty.functions());
  FreeSubscriptionPanelModel fresh(catalog, subscriptions.callbacks());
  EXPECT_TRUE(fresh.selected().isEmpty());
  EXPECT_EQ(fresh.emptyText(), QStringLiteral("No free subscriptions yet"));
  EXPECT_FALSE(fresh.importSelectedEnabled());
  // The refresh goes through the catalog and not through the model, so the tick shows that the
  // model follows changes of its catalog.
  waitForTask(catalog.refresh());
  EXPECT_EQ(fresh.selected(), QSet<qint64>{1});
  ASSERT_EQ(fresh.rows().size(), 2);
  EXPECT_EQ(fresh.rows()[1].buttonText, QStringLiteral("Import"));
}

TEST(FreeSubscriptionPanelModel, ImportMarksAddedAndFailedRowsAndHandsAddedOnesToTheSidebar) {
  CatalogHost host;
  host.store[QLatin1String(FreeSubscriptionCatalog::kCatalogKey)] = OrderedJson::parse(R"([
      {"id": 1, "name": "Tokyo", "url": "https://a.example/1"},
      {"id": 2, "name": "Paris", "url": "https://a.example/2"},
      {"id": 3, "name": "Old", "url": "https://a.example/3"}])");
  FreeSubscriptionCatalog catalog(host.functions());
  Subscriptions subscriptions;
  subscriptions.urls = {QStringLiteral("https://a.example/3")};
  subscriptions.failing = {2};
  FreeSubscriptionPanelModel model(catalog, subscriptions.callbacks());
  // Row 2 counts as added because its URL is among the user's own. The URLs have to be read before
  // the rows are checked.
  waitForTask(model.readUrls());
  EXPECT_FALSE(model.rows()[2].checkEnabled); // already added
  EXPECT_EQ(model.rows()[2].buttonText, QStringLiteral("Connect subscription"));
  // Select all takes the added entry too.
  model.setAllSelected(true);
  EXPECT_TRUE(model.allSelected());
  EXPECT_EQ(model.selected().size(), 3);

  // The three ticked entries take three paths: Tokyo is imported, Paris throws, and Old is in urls
  // already. Only Tokyo goes to the sidebar, with its 3 nodes.
  waitForTask(model.importSelected());
  const auto rows = model.rows();
  EXPECT_TRUE(rows[0].added);
  EXPECT_EQ(rows[0].buttonText, QStringLiteral("Connect subscription"));
  EXPECT_TRUE(rows[1].failed);
  EXPECT_EQ(rows[1].buttonText, QStringLiteral("Retry"));
  EXPECT_EQ(model.selected(), QSet<qint64>{2}); // the failed one keeps its tick
  EXPECT_EQ(subscriptions.sidebar.size(), 1);
  EXPECT_EQ(subscriptions.sidebar[0].first, QStringList{QStringLiteral("Tokyo")});
  EXPECT_EQ(subscriptions.sidebar[0].second, 3);
  // Gives the sending of events its turns of the event loop before they are counted.
  settle();
  ASSERT_EQ(host.sent.size(), 1); // "Old" gave existing: no event
  EXPECT_EQ(host.sent[0]["subscription_id"], 1);
  EXPECT_FALSE(model.busy());

  // An error that escapes the run shows the group failure line.
  auto callbacks = subscriptions.callbacks();
  callbacks.sidebarHandler = [](QList<FreeSubscription>, int) -> QCoro::Task<void> {
    throw StateError(QStringLiteral("group"));
    // Never reached, but its presence makes the lambda a coroutine. The error is then stored in
    // the returned task and surfaces when that is awaited, not at the moment of the call.
    co_return;
  };
  // Paris must import this time, or the run would have nothing to hand to the sidebar handler that
  // throws.
  subscriptions.failing.clear();
  FreeSubscriptionPanelModel second(catalog, callbacks);
  waitForTask(second.activate(2));
  EXPECT_EQ(second.groupFailureText(),
            QStringLiteral("Saved nodes are kept. Could not create the group; select the sources and retry."));
}

TEST(FreeSubscriptionPanelModel, WhileARefreshRunsRefreshIsDisabledButImportIsNot) {
  CatalogHost host;
  host.store[QLatin1String(FreeSubscriptionCatalog::kCatalogKey)] = OrderedJson::parse(kTwo);
  Completion release;
  // The fetch stays suspended until release is finished, which holds the catalog in its loading
  // state. The coroutine reads release through the closure kept in host.fetch, so that member must
  // not be replaced while a fetch is waiting.
  host.fetch = [&release]() -> QCoro::Task<OrderedJson> {
    co_await release.wait();
    co_return OrderedJson::parse(kTwo);
  };
  FreeSubscriptionCatalog catalog(host.functions());
  Subscriptions subscriptions;
  FreeSubscriptionPanelModel model(catalog, subscriptions.callbacks());
  // Started without waiting for its end: the fetch cannot finish before release does, so waiting
  // here would block the test.
  model.refresh();
  settle();
  EXPECT_TRUE(catalog.loading());
  EXPECT_FALSE(model.refreshEnabled());
  // Import needs a tick but no finished refresh; the tick comes from the cached list, where id 1
  // is selected at once.
  EXPECT_TRUE(model.importSelectedEnabled());
  EXPECT_TRUE(model.rows()[0].buttonEnabled);
  release.finish();
  settle();
  EXPECT_TRUE(model.refreshEnabled());
}

TEST(FreeSubscriptionPanelModel, ErrorLinesAndAnUnavailableService) {
  CatalogHost host;
  host.fetch = []() -> QCoro::Task<OrderedJson> {
    throw FormatException(QStringLiteral("Free subscription request unavailable"));
    co_return OrderedJson();
  };
  FreeSubscriptionCatalog catalog(host.functions());
  Subscriptions subscriptions;
  FreeSubscriptionPanelModel model(catalog, subscriptions.callbacks());
  // The failing fetch ends as a line in the panel. The store is empty here, yet the text is the
  // same as with cached entries.
  waitForTask(catalog.refresh());
  EXPECT_EQ(model.errorText(), QStringLiteral("Could not update the catalog. Cached entries are kept; refresh to retry."));

  auto functions = host.functions();
  // Changed on a copy of the functions, so the first catalog, built from its own set, stays
  // available.
  functions.available = false;
  FreeSubscriptionCatalog off(functions);
  FreeSubscriptionPanelModel unavailable(off, subscriptions.callbacks());
  EXPECT_FALSE(unavailable.available());
  EXPECT_FALSE(unavailable.refreshEnabled());
  EXPECT_EQ(unavailable.unavailableText(), QStringLiteral("Free subscriptions are not available in this build."));
}

namespace {

// State and answers for one run of the first-use offer. The host and view lambdas point back to
// this object, so a test can change ready or read dialogs while a flow is using them.
struct Offer {
  QString stored = QStringLiteral("pending");
  bool existing = false;
  bool ready = true;
  int dialogs = 0;
  // What the dialog returns; nullopt stands for a dialog closed without a choice.
  std::optional<FreeOnboardingAction> answer = FreeOnboardingAction::later;
  // One element for each call of choose: true for free nodes, false for an own subscription. An
  // empty list means choose was not called.
  QList<bool> choices;
  int refresherActivations = 0;

  FreeOnboardingFlow::Host host() {
    FreeOnboardingFlow::Host h;
    h.pending = [this] { return stored == QLatin1String("pending"); };
    h.markComplete = [this]() -> QCoro::Task<void> {
      stored = QStringLiteral("complete");
      co_return;
    };
    h.hasExistingSetup = [this]() -> QCoro::Task<bool> { co_return existing; };
    h.choose = [this](bool free) -> QCoro::Task<void> {
      choices.append(free);
      co_return;
    };
    // Counts calls and ignores the flag, so an expected 1 also rules out a second call that
    // switches it off again.
    h.setRefresherActive = [this](bool) { ++refresherActivations; };
    return h;
  }
  FreeOnboardingFlow::View view() {
    FreeOnboardingFlow::View v;
    v.navigatorReady = [this] { return ready; };
    v.showDialog = [this]() -> QCoro::Task<std::optional<FreeOnboardingAction>> {
      ++dialogs;
      // The offer is already stored as made while the dialog is open.
      EXPECT_EQ(stored, QStringLiteral("pending"));
      co_return answer;
    };
    // Posts the callback to the event queue in place of a real frame. schedule() thus returns
    // before the check runs, and a test has to pump events to see its result.
    v.afterNextFrame = [](std::function<void()> run) { QMetaObject::invokeMethod(qApp, run, Qt::QueuedConnection); };
    return v;
  }
};

} // namespace

TEST(FreeOnboardingFlow, OffersOnceOnAFreshInstallAndStoresComplete) {
  struct Case {
    const char *name;
    std::optional<FreeOnboardingAction> answer;
    // Only the two definite answers reach choose. Later and closed leave the list empty, yet they
    // still use the offer up.
    QList<bool> choices;
  };
  const std::vector<Case> cases = {
      {"get free nodes", FreeOnboardingAction::free, {true}},
      {"I have a subscription", FreeOnboardingAction::own, {false}},
      {"maybe later", FreeOnboardingAction::later, {}},
      {"closed", std::nullopt, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Offer offer;
    offer.answer = c.answer;
    FreeOnboardingFlow flow(offer.host(), offer.view());
    flow.schedule();
    flow.schedule(); // one check waits at a time
    settle();
    EXPECT_EQ(offer.dialogs, 1);
    EXPECT_EQ(offer.stored, QStringLiteral("complete"));
    EXPECT_EQ(offer.choices, c.choices);
    EXPECT_TRUE(flow.handled());
    EXPECT_FALSE(flow.showing());
    // A change of lifecycle is another occasion to offer. With the offer handled, the dialog count
    // must stay at 1.
    flow.lifecycleChanged();
    settle();
    EXPECT_EQ(offer.dialogs, 1);
    EXPECT_EQ(offer.refresherActivations, 1);
  }
}

TEST(FreeOnboardingFlow, NoDialogWhenNotPendingOrTheUserHasSomething) {
  Offer complete;
  complete.stored = QStringLiteral("complete");
  FreeOnboardingFlow quiet(complete.host(), complete.view());
  quiet.schedule();
  settle();
  EXPECT_EQ(complete.dialogs, 0);

  Offer existing;
  // The state is pending, but the user already has a setup. The offer is then settled without a
  // dialog and stored as complete, so it does not come back later.
  existing.existing = true;
  FreeOnboardingFlow skip(existing.host(), existing.view());
  skip.schedule();
  settle();
  EXPECT_EQ(existing.dialogs, 0);
  EXPECT_EQ(existing.stored, QStringLiteral("complete"));
}

// A build without the free service offers nothing free: the first run goes
// to adding the user's own nodes, once, and only when there is nothing yet.
TEST(FreeOnboardingFlow, WithoutTheFreeServiceTheFirstRunGoesToAddingNodes) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "the user has nodes" : "an empty start");
    Offer offer;
    offer.existing = existing;
    int started = 0;
    // A copy of the host with two functions added. The copied lambdas still point to offer, so its
    // counters go on working.
    FreeOnboardingFlow::Host host = offer.host();
    host.freeAvailable = [] { return false; };
    host.startWithoutFree = [&started] { ++started; };
    FreeOnboardingFlow flow(host, offer.view());
    flow.schedule();
    settle();
    EXPECT_EQ(offer.dialogs, 0);
    EXPECT_EQ(offer.stored, QStringLiteral("complete"));
    EXPECT_TRUE(offer.choices.isEmpty());
    EXPECT_EQ(started, existing ? 0 : 1);
    // A second occasion after the first run must not start the adding of nodes again: the count
    // stays at 1 for an empty start and at 0 for a user with nodes.
    flow.lifecycleChanged();
    settle();
    EXPECT_EQ(started, existing ? 0 : 1);
  }
}

TEST(FreeOnboardingFlow, WaitsForTheWindowBeforeOffering) {
  Offer offer;
  offer.ready = false;
  FreeOnboardingFlow flow(offer.host(), offer.view());
  flow.schedule();
  settle();
  EXPECT_EQ(offer.dialogs, 0);
  // Waiting for the window must not use the offer up, so the stored state is unchanged.
  EXPECT_EQ(offer.stored, QStringLiteral("pending"));
  offer.ready = true;
  // Nothing calls the flow after ready turns true, so the dialog shows that the flow looks again
  // by itself. It needs real time, hence a timed wait instead of settle().
  EXPECT_TRUE(QTest::qWaitFor([&] { return offer.dialogs == 1; }, test::kEventWaitMs));
  EXPECT_EQ(offer.stored, QStringLiteral("complete"));
}

TEST(OnboardingTranslation, RowsOfTheOnboardingTable) {
  EXPECT_EQ(onboardingTranslation(QStringLiteral("连接"), QStringLiteral("de")), QStringLiteral("Verbinden"));
  // A language without a text for this row gives nullopt and not the source text, so the caller
  // can tell the two apart.
  EXPECT_EQ(onboardingTranslation(QStringLiteral("连接"), QStringLiteral("fr")), std::nullopt);
  EXPECT_EQ(onboardingTranslation(QStringLiteral("不在表里"), QStringLiteral("de")), std::nullopt);
  EXPECT_EQ(onboardingTranslation(QStringLiteral("从免费节点开始"), QStringLiteral("ar")), QStringLiteral("ابدأ بالعقد المجانية"));
}
