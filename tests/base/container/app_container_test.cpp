#include "base/container/app_container.h"
#include "base/exceptions.h"
#include "base/storage/app_storage.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "support/test_environment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

struct Recorder {
  std::vector<std::string> *log;
  std::string name;
  ~Recorder() { log->push_back(name); }
};

class TestContainer : public AppContainer {
public:
  using AppContainer::AppContainer;
  std::vector<std::string> destroyed;
  Recorder &first() {
    return provide<Recorder>("first", [this] { return std::make_unique<Recorder>(&destroyed, "first"); });
  }
  Recorder &second() {
    return provide<Recorder>("second", [this] {
      first(); // a provider that reads another is created after it
      return std::make_unique<Recorder>(&destroyed, "second");
    });
  }
};

} // namespace

TEST(AppContainer, CreatesOnFirstReadAndDisposesNewestFirst) {
  QTemporaryDir dir;
  BoxStore store(dir.path());
  store.openBox(box_names::settings);
  std::vector<std::string> destroyed;
  {
    TestContainer container(store);
    Recorder &a = container.second();
    EXPECT_EQ(&a, &container.second());
    EXPECT_EQ(container.createdProviders(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(container.appStorageProvider().systemProxyEnabled(), true);
    container.dispose();
    destroyed = container.destroyed;
    EXPECT_THROW(container.first(), StateError);
  }
  EXPECT_EQ(destroyed, (std::vector<std::string>{"second", "first"}));
}

TEST(AppContainer, OverrideReplacesAProviderBeforeItsFirstRead) {
  QTemporaryDir dir;
  BoxStore store(dir.path());
  std::vector<std::string> log;
  TestContainer container(store);
  container.overrideProvider<Recorder>("first", std::make_unique<Recorder>(&log, "stand-in"));
  EXPECT_EQ(container.first().name, "stand-in");
  // A box that start-up did not open cannot be read through its provider.
  EXPECT_THROW(container.nodesCacheProvider(), StateError);
}

#include "base/i18n/app_i18n.h"
#include "base/i18n/app_language_notifier.h"

#include <QSignalSpy>

TEST(AppLanguageProvider, ResolvesTheStoredSettingAndFollowsItsChanges) {
  QTemporaryDir dir;
  BoxStore store(dir.path());
  store.openBox(box_names::settings);
  AppStorage storage(store.box(box_names::settings));
  AppLanguageNotifier language(storage, [] { return QLocale(QLocale::Chinese, QLocale::China); });
  EXPECT_EQ(language.value(), QStringLiteral("zh")); // "system" follows the system locale

  QSignalSpy spy(&language, &AppLanguageNotifier::changed);
  storage.setLocale(QStringLiteral("de"));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("de"));
  storage.setLocale(QStringLiteral("fr")); // not in the list
  EXPECT_EQ(language.value(), QStringLiteral("en"));
  storage.setMihomoMixedPort(7891); // other keys are not the language's business
  EXPECT_EQ(spy.count(), 2);
}
