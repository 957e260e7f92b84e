#pragma once

// The maker's promotions for one interface language: asked from the maker's
// API, kept in memory and in the settings box, and, when the API cannot be
// reached and nothing is cached, read from the list shipped with the
// application. The shipped or fetched list is cached, so the next start shows
// it at once.

#include "base/async/async.h"
#include "features/promotions/models/promotion.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace zarv {

class ApiClient;
class AppStorage;

class PromotionRepository {
public:
  // The shipped list's text; throws when it cannot be read.
  using ShippedLoader = std::function<QByteArray()>;

  // Every operating system asks for the same list.
  static constexpr const char *kPlatform = "windows";

  PromotionRepository(ApiClient &api, AppStorage &storage, ShippedLoader shipped);
  ~PromotionRepository();
  PromotionRepository(const PromotionRepository &) = delete;
  PromotionRepository &operator=(const PromotionRepository &) = delete;

  // "promotions.cache.v1.<platform>.<language>"
  static QString cacheKey(const QString &language);
  // "assets/promotions/promotions.json" under the asset root.
  static ShippedLoader assetLoader(const QString &assetRoot);

  // The list in memory, else the cached list; none when there is neither.
  std::optional<QList<Promotion>> readCached(const QString &language);
  // Two refreshes of one language share one request.
  QCoro::Task<QList<Promotion>> refresh(const QString &language);

private:
  QCoro::Task<QList<Promotion>> load(QString language);

  ApiClient &m_api;
  AppStorage &m_storage;
  ShippedLoader m_shipped;
  QHash<QString, QList<Promotion>> m_memory;
  std::map<QString, SingleFlight<QList<Promotion>>> m_requests;
  // Cleared when it goes (with its container): work that resumes afterwards
  // touches nothing of it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zarv
