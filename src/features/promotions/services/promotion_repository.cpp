/*
 * Serves promotion lists per language from memory, storage, the API or the shipped file. refresh()
 * joins callers of one language onto one load(), which asks the API first, then falls back to
 * readCached() and last to the shipped list. A fetched or shipped list goes to memory and storage,
 * where readCached() finds it.
 */
#include "features/promotions/services/promotion_repository.h"

#include "base/api/api_client.h"
#include "base/exceptions.h"
#include "base/storage/app_storage.h"

#include <QCoroTask>
#include <QFile>

#include <nlohmann/json.hpp>

namespace zarv {

PromotionRepository::PromotionRepository(ApiClient &api, AppStorage &storage, ShippedLoader shipped)
    : m_api(api), m_storage(storage), m_shipped(std::move(shipped)) {}

// A suspended load() holds its own share of this flag and can still read it after the repository
// is gone.
PromotionRepository::~PromotionRepository() { *m_alive = false; }

QString PromotionRepository::cacheKey(const QString &language) {
  return QStringLiteral("promotions.cache.v1.") + QLatin1String(kPlatform) + QLatin1Char('.') + language;
}

PromotionRepository::ShippedLoader PromotionRepository::assetLoader(const QString &assetRoot) {
  return [assetRoot]() {
    QFile file(assetRoot + QStringLiteral("/assets/promotions/promotions.json"));
    if (!file.open(QIODevice::ReadOnly)) {
      throw StateError(QStringLiteral("Unable to read the shipped promotions: ") + file.errorString());
    }
    return file.readAll();
  };
}

std::optional<QList<Promotion>> PromotionRepository::readCached(const QString &language) {
  if (const auto it = m_memory.constFind(language); it != m_memory.constEnd()) {
    return *it;
  }
  try {
    const QByteArray key = cacheKey(language).toUtf8();
    const OrderedJson stored = m_storage.read(SettingKey<OrderedJson>{key.constData()});
    if (stored.is_null()) {
      return std::nullopt;
    }
    // No locale is needed: toJson() stored the texts as plain strings. A list that does not parse
    // counts as no cache.
    QList<Promotion> list = Promotion::parseList(stored);
    m_memory.insert(language, list);
    return list;
  } catch (...) {
    return std::nullopt;
  }
}

QCoro::Task<QList<Promotion>> PromotionRepository::refresh(const QString &language) {
  std::function<QCoro::Task<QList<Promotion>>()> start = [this, language]() { return load(language); };
  // References to std::map elements survive later insertions, so a running request is not
  // disturbed when another language adds its own.
  co_return co_await m_requests[language].run(std::move(start));
}

QCoro::Task<QList<Promotion>> PromotionRepository::load(QString language) {
  // Taken before the first wait; after it, no member may be touched until this flag is checked.
  const std::shared_ptr<bool> alive = m_alive;
  std::optional<QList<Promotion>> list;
  try {
    const ApiQuery query{{QStringLiteral("platform"), QLatin1String(kPlatform)},
                         {QStringLiteral("locale"), promotionLocale(language)}};
    const OrderedJson data = co_await m_api.get<ApiType::object>(QStringLiteral("/client/promotions"), query);
    const auto promotions = data.find("promotions");
    // A missing "promotions" becomes null, which parseList() rejects, leading to the fallback. An
    // empty array is a valid answer and replaces the cache.
    list = Promotion::parseList(promotions == data.end() ? OrderedJson() : *promotions, language);
  } catch (...) {
    list.reset();
  }
  // Gone meanwhile (its container at shutdown): nothing is kept or read.
  if (!*alive) {
    co_return list.value_or(QList<Promotion>());
  }
  if (!list) {
    if (std::optional<QList<Promotion>> cached = readCached(language)) {
      co_return *cached;
    }
    const QByteArray shipped = m_shipped();
    OrderedJson parsed;
    try {
      parsed = OrderedJson::parse(shipped.constData(), shipped.constData() + shipped.size());
    } catch (const std::exception &) {
      throw FormatException(QStringLiteral("Invalid promotions response"));
    }
    list = Promotion::parseList(parsed, language);
  }
  // Memory is filled before the write, so a failing write still leaves the list available for this
  // run.
  m_memory.insert(language, *list);
  try {
    OrderedJson entries = OrderedJson::array();
    for (const Promotion &promotion : *list) {
      entries.push_back(promotion.toJson());
    }
    // The named array keeps the bytes alive while the setting key points into them.
    const QByteArray key = cacheKey(language).toUtf8();
    m_storage.write(SettingKey<OrderedJson>{key.constData()}, entries);
  } catch (...) {
    // The cache only saves a round trip; the list in hand is still good.
  }
  co_return QList<Promotion>(*list);
}

} // namespace zarv
