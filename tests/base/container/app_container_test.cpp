/*
 * Checks that a container creates its providers lazily, once per key, and destroys them newest
 * first, and that the base providers and the language value follow the stored settings. Factories
 * count their runs in one map, and the objects they make write their names to a log when
 * destroyed, so creation and disposal can be compared as plain lists. A factory may read another
 * key while it runs, which fixes the order between the two. The language test works without a
 * container: it changes the storage and watches the notifier's signal.
 */
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/exceptions.h"
#include "base/storage/app_storage.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "support/test_environment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace zarv;

namespace {

struct Recorder {
  Recorder(std::vector<std::string> *log, std::string name) : log(log), name(std::move(name)) {}
  Recorder(const Recorder &) = delete;
  virtual ~Recorder() { log->push_back(name); }
  std::vector<std::string> *log;
  std::string name;
};
struct StandInRecorder : Recorder {
  using Recorder::Recorder;
};
struct Unrelated {};

// The keys below share one Type, so a container that told providers apart by class would mix them
// up.
struct FirstKey {
  using Type = Recorder;
  static constexpr const char *name = "first";
};
struct SecondKey {
  using Type = Recorder;
  static constexpr const char *name = "second";
};
struct SelfKey {
  using Type = Recorder;
  static constexpr const char *name = "self";
};
struct FlakyKey {
  using Type = Recorder;
  static constexpr const char *name = "flaky";
};

// An override must hold the key's own type (or a class derived from it).
template <typename Key, typename Object>
concept Overridable = requires(AppContainer &container, std::unique_ptr<Object> object) {
  // This asks whether the call compiles. The negative checks below hold only if the type rule is
  // part of the function's signature; an error inside its body would not make the concept false.
  container.overrideProvider<Key>(std::move(object));
};
static_assert(Overridable<FirstKey, Recorder>);
static_assert(Overridable<FirstKey, StandInRecorder>);
static_assert(!Overridable<FirstKey, Unrelated>);
static_assert(!Overridable<FirstKey, AppStorage>);

class ContainerTest : public ::testing::Test {
protected:
  ContainerTest() {
    container.registerProvider<FirstKey>([this](AppContainer &) {
      ++made["first"];
      return std::make_unique<Recorder>(&destroyed, "first");
    });
    container.registerProvider<SecondKey>([this](AppContainer &c) {
      ++made["second"];
      c.get<FirstKey>(); // a provider that reads another is created after it
      return std::make_unique<Recorder>(&destroyed, "second");
    });
  }

  QTemporaryDir dir;
  BoxStore store{dir.path()};
  std::vector<std::string> destroyed;
  std::map<std::string, int> made;
  // Declared last and so destroyed first: objects still alive in the container then write to
  // `destroyed`, which must exist at that time.
  AppContainer container{store};
};

} // namespace

TEST_F(ContainerTest, CreatesOnFirstReadOnceAndDisposesNewestFirst) {
  EXPECT_EQ(container.find<FirstKey>(), nullptr);
  EXPECT_EQ(container.find<SecondKey>(), nullptr); // looking up creates nothing
  EXPECT_TRUE(container.createdProviders().empty());

  // One read creates two objects. The second factory reads the first key before it returns, so
  // "first" is finished earlier and is listed earlier.
  Recorder &second = container.get<SecondKey>();
  EXPECT_EQ(&second, &container.get<SecondKey>());
  EXPECT_EQ(container.find<SecondKey>(), &second);
  ASSERT_NE(container.find<FirstKey>(), nullptr);
  EXPECT_EQ(container.find<FirstKey>()->name, "first"); // same class, its own key
  EXPECT_EQ(made, (std::map<std::string, int>{{"first", 1}, {"second", 1}}));
  EXPECT_EQ(container.createdProviders(), (std::vector<std::string>{"first", "second"}));

  container.dispose();
  EXPECT_EQ(destroyed, (std::vector<std::string>{"second", "first"}));
  EXPECT_TRUE(container.isDisposed());
  EXPECT_THROW(container.get<FirstKey>(), StateError);
  // After disposal, find throws too instead of giving null as it does for a provider not yet
  // created.
  EXPECT_THROW(container.find<FirstKey>(), StateError);
  container.dispose(); // once only
  EXPECT_EQ(destroyed.size(), 2U);
}

TEST_F(ContainerTest, AnOverrideIsUsedInPlaceOfTheRegisteredProvider) {
  std::vector<std::string> log;
  container.overrideProvider<FirstKey>(std::make_unique<StandInRecorder>(&log, "stand-in"));
  EXPECT_EQ(container.find<FirstKey>()->name, "stand-in");
  EXPECT_EQ(container.get<SecondKey>().name, "second"); // which reads the stand-in
  EXPECT_EQ(made, (std::map<std::string, int>{{"second", 1}}));
  // Too late once the provider exists.
  EXPECT_THROW(container.overrideProvider<SecondKey>(std::make_unique<Recorder>(&log, "late")), StateError);
  container.dispose();
  EXPECT_EQ(log, (std::vector<std::string>{"late", "stand-in"}));
  EXPECT_EQ(destroyed, (std::vector<std::string>{"second"}));
}

TEST_F(ContainerTest, MisusesAreStateErrorsThatLeaveTheContainerUsable) {
  // Not registered.
  EXPECT_THROW(container.get<SelfKey>(), StateError);
  // Registered twice.
  EXPECT_THROW(container.registerProvider<FirstKey>([](AppContainer &) { return std::unique_ptr<Recorder>(); }),
               StateError);
  // A provider that needs itself.
  container.registerProvider<SelfKey>([](AppContainer &c) {
    // The inner read throws StateError, which passes out through this factory to the outer read,
    // so the return below is not reached.
    c.get<SelfKey>();
    return std::unique_ptr<Recorder>();
  });
  EXPECT_THROW(container.get<SelfKey>(), StateError);
  EXPECT_EQ(container.find<SelfKey>(), nullptr);
  // A factory that fails leaves nothing behind, and the next read tries again.
  int attempts = 0;
  container.registerProvider<FlakyKey>([&](AppContainer &) {
    if (++attempts == 1) {
      throw StateError(QStringLiteral("not yet"));
    }
    return std::make_unique<Recorder>(&destroyed, "flaky");
  });
  EXPECT_THROW(container.get<FlakyKey>(), StateError);
  EXPECT_EQ(container.find<FlakyKey>(), nullptr);
  EXPECT_EQ(container.get<FlakyKey>().name, "flaky");
  // The self-reading provider failed and the first key was not read successfully by anyone, so
  // neither is listed.
  EXPECT_EQ(container.createdProviders(), (std::vector<std::string>{"flaky"}));
}

TEST(BaseProviders, ReadTheOpenBoxesAndFailOnAClosedOne) {
  QTemporaryDir dir;
  BoxStore store(dir.path());
  store.openBox(box_names::settings);
  AppContainer container(store);
  registerBaseProviders(container);
  // Nothing was written to the new box, so this is the value given for a missing setting.
  EXPECT_EQ(appStorageProvider(container).systemProxyEnabled(), true);
  EXPECT_EQ(&appStorageProvider(container), &appStorageProvider(container));
  // A box that start-up did not open cannot be read through its provider.
  EXPECT_THROW(nodesCacheProvider(container), StateError);
  EXPECT_EQ(container.find<NodesCacheProviderKey>(), nullptr);
}

#include "base/i18n/app_i18n.h"
#include "base/i18n/app_language_notifier.h"

#include <QSignalSpy>

TEST(AppLanguageProvider, ResolvesTheStoredSettingAndFollowsItsChanges) {
  QTemporaryDir dir;
  BoxStore store(dir.path());
  store.openBox(box_names::settings);
  AppStorage storage(store.box(box_names::settings));
  // The injected function fixes the system locale, so the result does not depend on the machine
  // running the test.
  AppLanguageNotifier language(storage, [] { return QLocale(QLocale::Chinese, QLocale::China); });
  EXPECT_EQ(language.value(), QStringLiteral("zh")); // "system" follows the system locale

  QSignalSpy spy(&language, &AppLanguageNotifier::changed);
  storage.setLocale(QStringLiteral("de"));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("de"));
  storage.setLocale(QStringLiteral("fr")); // not in the list
  EXPECT_EQ(language.value(), QStringLiteral("en"));
  storage.setMihomoMixedPort(7891); // other keys are not the language's business
  // The two counted changes are "zh" to "de" and "de" to "en"; the port adds none.
  EXPECT_EQ(spy.count(), 2);
}
