#include "base/storage/app_storage.h"

#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/storage/box.h"
#include "base/storage/set_aside_values.h"
#include "base/storage/setting_bounds.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <type_traits>

namespace zarv {
namespace {

[[noreturn]] void wrongType(const QString &key, const char *expected) {
  throw FormatException(QStringLiteral("The setting \"%1\" is not %2").arg(key, QString::fromLatin1(expected)));
}

template <typename T>
T convert(const OrderedJson &value, const QString &key);

template <>
bool convert<bool>(const OrderedJson &value, const QString &key) {
  if (!value.is_boolean()) {
    wrongType(key, "a boolean");
  }
  return value.get<bool>();
}

template <>
qint64 convert<qint64>(const OrderedJson &value, const QString &key) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
      wrongType(key, "an integer in range");
    }
    return static_cast<qint64>(number);
  }
  if (!value.is_number_integer()) {
    wrongType(key, "an integer");
  }
  return value.get<qint64>();
}

template <>
int convert<int>(const OrderedJson &value, const QString &key) {
  const qint64 number = convert<qint64>(value, key);
  if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
    wrongType(key, "an integer in range");
  }
  return static_cast<int>(number);
}

template <>
double convert<double>(const OrderedJson &value, const QString &key) {
  if (!value.is_number()) {
    wrongType(key, "a number");
  }
  return value.get<double>();
}

template <>
QString convert<QString>(const OrderedJson &value, const QString &key) {
  if (!value.is_string()) {
    wrongType(key, "a text");
  }
  return QString::fromStdString(value.get_ref<const std::string &>());
}

template <>
OrderedJson convert<OrderedJson>(const OrderedJson &value, const QString &) {
  return value;
}

// A decimal integer with optional sign and surrounding blanks, as a node id
// may have been written by hand.
std::optional<qint64> parseDecimal(const QString &text) {
  static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
  QString trimmed = text.trimmed();
  if (!pattern.match(trimmed).hasMatch()) {
    return std::nullopt;
  }
  if (trimmed.startsWith(QLatin1Char('+'))) {
    trimmed.remove(0, 1);
  }
  bool ok = false;
  const qint64 number = trimmed.toLongLong(&ok, 10);
  return ok ? std::optional<qint64>(number) : std::nullopt;
}

// A front-proxy entry as a node id: numbers are cut toward zero, anything else
// is read as decimal text; what does not convert gives nullopt.
std::optional<qint64> toNodeId(const OrderedJson &value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
      return std::nullopt;
    }
    return static_cast<qint64>(number);
  }
  if (value.is_number_integer()) {
    return value.get<qint64>();
  }
  if (value.is_number_float()) {
    const double cut = std::trunc(value.get<double>());
    // 2^63 is the first double past the range.
    if (!std::isfinite(cut) || cut < -9223372036854775808.0 || cut >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<qint64>(cut);
  }
  if (value.is_null()) {
    return parseDecimal(QString());
  }
  if (value.is_string()) {
    return parseDecimal(QString::fromStdString(value.get_ref<const std::string &>()));
  }
  return parseDecimal(json::toQString(value));
}

} // namespace

namespace front_proxy {
QString nodeOutbound(qint64 id) { return QStringLiteral("node:") + QString::number(id); }
QString groupOutbound(qint64 id) { return QStringLiteral("group:") + QString::number(id); }
QString subscriptionOutboundPrefix(qint64 id) {
  return QStringLiteral("subscription:") + QString::number(id) + QLatin1Char('\n');
}
} // namespace front_proxy

AppStorage::AppStorage(Box *box) : m_box(box) {}

QString AppStorage::setAsideWronglyTyped(const QString &key, const FormatException &error) const {
  try {
    return m_box->setAside(key, error.message());
  } catch (const ZarvException &failure) {
    // The store refused the move (busy, full, read-only): the value stays
    // where it is, still read as the default.
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("application"), failure.message());
    return QString();
  }
}

template <typename T>
std::optional<T> AppStorage::get(const QString &key) const {
  const std::optional<OrderedJson> value = m_box->get(key);
  if (!value || value->is_null()) {
    return std::nullopt;
  }
  try {
    return convert<T>(*value, key);
  } catch (const FormatException &error) {
    // Of no use to its reader, and overwritten by its next write: kept
    // aside and told, as a value that is not JSON is.
    setAsideWronglyTyped(key, error);
    throw;
  }
}

template std::optional<bool> AppStorage::get<bool>(const QString &) const;
template std::optional<int> AppStorage::get<int>(const QString &) const;
template std::optional<qint64> AppStorage::get<qint64>(const QString &) const;
template std::optional<double> AppStorage::get<double>(const QString &) const;
template std::optional<QString> AppStorage::get<QString>(const QString &) const;
template std::optional<OrderedJson> AppStorage::get<OrderedJson>(const QString &) const;

void AppStorage::remove(const QString &key) { m_box->remove(key); }

namespace {

// The JSON form of a setting's value; nullopt removes the key.
std::optional<OrderedJson> toStored(bool value) { return OrderedJson(value); }
std::optional<OrderedJson> toStored(int value) { return OrderedJson(value); }
std::optional<OrderedJson> toStored(const QString &value) { return json::fromQString(value); }
std::optional<OrderedJson> toStored(const std::optional<qint64> &value) {
  return value ? std::optional<OrderedJson>(OrderedJson(*value)) : std::nullopt;
}
std::optional<OrderedJson> toStored(const OrderedJson &value) {
  return value.is_null() ? std::nullopt : std::optional<OrderedJson>(value);
}

// The type a setting's value is stored as: an optional setting stores its value.
template <typename T>
struct StoredAs {
  using Type = T;
};
template <typename T>
struct StoredAs<std::optional<T>> {
  using Type = T;
};

} // namespace

template <typename T>
T AppStorage::read(const SettingKey<T> &key) const {
  const std::optional<OrderedJson> value = m_box->get(key.key());
  if constexpr (std::is_same_v<T, OrderedJson>) {
    return value.value_or(OrderedJson());
  } else {
    if (!value || value->is_null()) {
      return key.fallback;
    }
    try {
      return convert<typename StoredAs<T>::Type>(*value, key.key());
    } catch (const FormatException &error) {
      // A value written by hand or by another program must not lock the user
      // out or break a control, nor be lost to the next change of the
      // setting: it is set aside (its text kept as stored, logged and told,
      // as a value that is not JSON is) and the setting reads as its default.
      if (!setAsideWronglyTyped(key.key(), error).isEmpty()) {
        return key.fallback;
      }
      // Where it could not be moved it stays, read as the default with one
      // warning until replaced.
      const std::string text = json::dumpCompact(*value);
      const auto reported = m_reported.constFind(key.key());
      if (reported == m_reported.constEnd() || *reported != text) {
        m_reported.insert(key.key(), text);
        ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("application"),
                                         error.message() +
                                             QStringLiteral("; its default is used until the setting is changed"));
      }
      return key.fallback;
    }
  }
}

template <typename T>
void AppStorage::write(const SettingKey<T> &key, const T &value) {
  if (const std::optional<OrderedJson> stored = toStored(value)) {
    m_box->put(key.key(), *stored);
  } else {
    m_box->remove(key.key());
  }
  m_reported.remove(key.key());
}

template bool AppStorage::read<bool>(const SettingKey<bool> &) const;
template void AppStorage::write<bool>(const SettingKey<bool> &, const bool &);
template int AppStorage::read<int>(const SettingKey<int> &) const;
template void AppStorage::write<int>(const SettingKey<int> &, const int &);
template QString AppStorage::read<QString>(const SettingKey<QString> &) const;
template void AppStorage::write<QString>(const SettingKey<QString> &, const QString &);
template std::optional<qint64> AppStorage::read<std::optional<qint64>>(const SettingKey<std::optional<qint64>> &) const;
template void AppStorage::write<std::optional<qint64>>(const SettingKey<std::optional<qint64>> &,
                                                       const std::optional<qint64> &);
template OrderedJson AppStorage::read<OrderedJson>(const SettingKey<OrderedJson> &) const;
template void AppStorage::write<OrderedJson>(const SettingKey<OrderedJson> &, const OrderedJson &);

namespace {

OrderedJson readShaped(Box *box, const QString &key, bool list, bool *unreadable) {
  const std::size_t setAsideBefore = SetAsideValues::instance().all().size();
  std::optional<OrderedJson> value = box->get(key);
  if (unreadable != nullptr) {
    // Not JSON: set aside by the read.
    *unreadable = SetAsideValues::instance().all().size() != setAsideBefore && !value;
  }
  if (!value || value->is_null()) {
    return OrderedJson();
  }
  if (list ? value->is_array() : value->is_object()) {
    return std::move(*value);
  }
  box->setAside(key, list ? QStringLiteral("not a list") : QStringLiteral("not a map"));
  if (unreadable != nullptr) {
    *unreadable = true;
  }
  return OrderedJson();
}

} // namespace

OrderedJson AppStorage::readList(const SettingKey<OrderedJson> &key, bool *unreadable) {
  return readShaped(m_box, key.key(), true, unreadable);
}

OrderedJson AppStorage::readMap(const SettingKey<OrderedJson> &key, bool *unreadable) {
  return readShaped(m_box, key.key(), false, unreadable);
}

namespace {

// The stored front-proxy map. A text over its bound is set aside unread (the
// settings box bounds it); one of another kind (a list) is of no use and
// would be overwritten by the next choice: it is set aside too, and told.
OrderedJson readFrontProxies(Box *box) {
  const QString key = setting::frontProxyByOutbound.key();
  std::optional<OrderedJson> stored =
      box->getBounded(key, kFrontProxyMapBytes, oversizedSettingReason(kFrontProxyMapBytes));
  if (!stored || stored->is_null() || stored->is_object()) {
    return stored ? std::move(*stored) : OrderedJson();
  }
  try {
    box->setAside(key, QStringLiteral("not a map"));
  } catch (const ZarvException &failure) {
    // Left where it is, still read as no front proxy.
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("application"), failure.message());
  }
  return OrderedJson();
}

// The choice is refused, nothing written, when the map would be more than
// its next read takes.
void requireFrontProxiesFit(const OrderedJson &map) {
  if (json::dumpCompact(map).size() > kFrontProxyMapBytes) {
    throw FormatException(QStringLiteral(
        "The front proxy was not saved: the front proxies chosen for your nodes, groups and subscriptions take up "
        "all the room Zarv keeps for them. Clear the front proxy of one you no longer use, then try again. / "
        "前置代理未保存：你为节点、节点组和订阅选择的前置代理已占满 Zarv 为其保留的空间。请清除一个不再使用的前置代理后重试。"));
  }
}

} // namespace

std::optional<qint64> AppStorage::frontProxyNodeId(const QString &outboundKey) const {
  const OrderedJson stored = readFrontProxies(m_box);
  if (!stored.is_object()) {
    return std::nullopt;
  }
  const auto it = stored.find(outboundKey.toStdString());
  return toNodeId(it == stored.end() ? OrderedJson() : *it);
}

void AppStorage::setFrontProxyNodeId(const QString &outboundKey, std::optional<qint64> nodeId,
                                     const std::function<bool(const QString &)> &outboundGone) {
  OrderedJson map = OrderedJson::object();
  const OrderedJson stored = readFrontProxies(m_box);
  const std::string key = outboundKey.toStdString();
  if (stored.is_object()) {
    for (const auto &[entry, value] : stored.items()) {
      if (entry != key && outboundGone && outboundGone(QString::fromStdString(entry))) {
        continue;
      }
      if (const std::optional<qint64> id = toNodeId(value)) {
        map[entry] = *id;
      }
    }
  }
  if (nodeId) {
    map[key] = *nodeId; // an existing entry keeps its position
  } else {
    map.erase(key);
  }
  requireFrontProxiesFit(map);
  write(setting::frontProxyByOutbound, map);
}

bool AppStorage::forgetFrontProxies(const std::function<bool(const QString &)> &outboundGone) {
  const OrderedJson stored = readFrontProxies(m_box);
  if (!stored.is_object()) {
    return false;
  }
  OrderedJson map = OrderedJson::object();
  bool dropped = false;
  for (const auto &[entry, value] : stored.items()) {
    if (outboundGone(QString::fromStdString(entry))) {
      dropped = true;
    } else {
      map[entry] = value;
    }
  }
  if (dropped) {
    write(setting::frontProxyByOutbound, map.empty() ? OrderedJson() : map);
  }
  return dropped;
}

} // namespace zarv
