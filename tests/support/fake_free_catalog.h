#pragma once

// A free-subscription catalog whose maker service is a fixed list in memory:
// the fetch answers `entries`, the cache and the outbox live in a map, and
// the import events are recorded.

#include "base/json/json.h"
#include "features/free_subscriptions/services/free_subscription_catalog.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>

namespace zarv::test {

struct FakeFreeCatalog {
  OrderedJson entries = OrderedJson::array();
  std::map<QString, OrderedJson> store;
  QList<OrderedJson> sent;

  // `available` false: a build without the free service.
  std::unique_ptr<FreeSubscriptionCatalog> make(bool available = true) {
    FreeSubscriptionCatalog::Functions f;
    f.available = available;
    f.fetch = [this]() -> QCoro::Task<OrderedJson> {
      OrderedJson list = entries;
      co_return list;
    };
    f.deviceId = []() -> QCoro::Task<QString> { co_return QStringLiteral("test-device"); };
    f.read = [this](const QString &key) -> std::optional<OrderedJson> {
      const auto it = store.find(key);
      return it == store.end() ? std::nullopt : std::optional<OrderedJson>(it->second);
    };
    f.write = [this](QString key, OrderedJson value) -> QCoro::Task<void> {
      store[key] = std::move(value);
      co_return;
    };
    f.sendEvent = [this](OrderedJson event) -> QCoro::Task<void> {
      sent.append(std::move(event));
      co_return;
    };
    return std::make_unique<FreeSubscriptionCatalog>(std::move(f));
  }
};

} // namespace zarv::test
