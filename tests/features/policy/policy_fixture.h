#pragma once

// A state container over real settings boxes in a temporary folder, with the
// interface language fixed to English.

#include "base/async/worker_task.h"
#include "base/base_providers.h"
#include "features/policy/policy_providers.h"
#include "base/container/app_container.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace zarv::test {

// A container with what the policy providers read: the foundation's and their own.
inline std::unique_ptr<AppContainer> policyContainer(BoxStore &store) {
  auto container = std::make_unique<AppContainer>(store);
  registerBaseProviders(*container);
  registerPolicyProviders(*container);
  return container;
}

class PolicyContainerTest : public ::testing::Test {
protected:
  PolicyContainerTest() {
    store.openBox(box_names::settings)->put(QStringLiteral("locale"), "en");
    store.openBox(box_names::processRules);
  }

  ~PolicyContainerTest() override {
    container.reset();
    waitForWrites();
  }

  Box &settings() { return *store.box(box_names::settings); }
  // The policy lists are written on the program's workers: every write
  // queued so far has ended once they are all done.
  static void waitForWrites() { workerPool().waitForDone(); }
  std::optional<OrderedJson> storedValue(const QString &key) {
    waitForWrites();
    return settings().get(key);
  }
  std::string stored(const char *key) {
    waitForWrites();
    const auto value = settings().get(QString::fromLatin1(key));
    return value ? json::dumpCompact(*value) : "absent";
  }
  void storeRaw(const char *key, const char *text) {
    settings().put(QString::fromLatin1(key), json::parse(std::string(text)));
  }
  // A fresh container sees what the boxes hold now.
  void restart() {
    container.reset();
    waitForWrites();
    container = policyContainer(store);
  }

  QTemporaryDir dir{scratchDir() + QStringLiteral("/policy-XXXXXX")};
  BoxStore store{dir.path()};
  std::unique_ptr<AppContainer> container = policyContainer(store);
};

} // namespace zarv::test
