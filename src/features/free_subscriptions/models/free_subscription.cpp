#include "features/free_subscriptions/models/free_subscription.h"

#include "base/exceptions.h"

#include <QSet>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace zarv {

namespace {

// The text form of a member, as a person would read it: a string as it
// stands, a number or a boolean in its JSON form, absent or null as "".
QString memberText(const OrderedJson &map, const char *key) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) {
    return QString();
  }
  if (it->is_string()) {
    return QString::fromStdString(it->get<std::string>());
  }
  return QString::fromStdString(it->dump());
}

} // namespace

OrderedJson FreeSubscription::toJson() const {
  return OrderedJson{{"id", id}, {"name", name.toStdString()}, {"url", url.toStdString()}};
}

QList<FreeSubscription> FreeSubscription::parse(const OrderedJson &raw) {
  if (!raw.is_array()) {
    throw FormatException(QStringLiteral("Invalid subscription catalog"));
  }
  QList<FreeSubscription> entries;
  QSet<qint64> seen;
  for (const OrderedJson &element : raw) {
    if (!element.is_object()) {
      continue;
    }
    const auto id = element.find("id");
    if (id == element.end() || !id->is_number_integer()) {
      continue;
    }
    FreeSubscription entry;
    entry.id = id->get<qint64>();
    entry.name = memberText(element, "name").trimmed();
    entry.url = memberText(element, "url").trimmed();
    const QUrl url(entry.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (entry.id <= 0 || entry.name.isEmpty() || !url.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty() ||
        seen.contains(entry.id)) {
      continue;
    }
    seen.insert(entry.id);
    entries.append(entry);
  }
  return entries;
}

} // namespace zarv
