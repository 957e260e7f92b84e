/*
 * Converts a node record to its stored JSON map and back, and derives online state and test
 * freshness from its latency fields. Reading goes through small helpers that treat a missing key
 * and a null alike; most throw FormatException for a value of the wrong kind, while dates, the
 * risk score and the IP source drop a bad value silently. Writing sets the known keys in a fixed
 * order and appends the unknown members last. Both directions share one list of known keys, which
 * is what lets unknown fields survive a round trip.
 */
#include "features/nodes/models/node.h"

#include "base/exceptions.h"

#include <nlohmann/json.hpp>


#include <cmath>
#include <string_view>

namespace zarv {
namespace {

constexpr qint64 kFreshTestWindowMs = 24LL * 60 * 60 * 1000;

// Being noreturn lets truncatedNumber end in this call without a return value.
[[noreturn]] void wrongKind(const char *key, const char *expected) {
  throw FormatException(QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), QLatin1String(expected)));
}

// The result points into the map, so it holds only while the map lives unchanged.
const OrderedJson *present(const OrderedJson &map, const char *key) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) {
    return nullptr;
  }
  return &*it;
}

// Fractions are cut toward zero: 12.9 gives 12 and -0.5 gives 0. The float limit of 9.2e18 lies
// just below the largest qint64, about 9.223e18.
qint64 truncatedNumber(const OrderedJson &value, const char *key) {
  if (value.is_number_integer()) {
    return value.get<qint64>();
  }
  if (value.is_number_unsigned()) {
    return static_cast<qint64>(value.get<quint64>());
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Beyond the integer range the conversion would be undefined.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) {
      wrongKind(key, "a finite number");
    }
    return static_cast<qint64>(std::trunc(d));
  }
  wrongKind(key, "a number");
}

// The fallback stands in only for an absent or null value; a text such as "443" throws instead.
qint64 readNumber(const OrderedJson &map, const char *key, qint64 fallback) {
  const OrderedJson *value = present(map, key);
  return value ? truncatedNumber(*value, key) : fallback;
}

// The text stored under the key, or nullptr when the key is absent or null.
const std::string *storedText(const OrderedJson &map, const char *key) {
  const OrderedJson *value = present(map, key);
  if (!value) {
    return nullptr;
  }
  if (!value->is_string()) {
    wrongKind(key, "a text");
  }
  return &value->get_ref<const std::string &>();
}

QString readText(const OrderedJson &map, const char *key) {
  const std::string *text = storedText(map, key);
  return text ? QString::fromStdString(*text) : QString();
}

// Hands the stored UTF-8 bytes on as they are, without a detour through QString.
Utf8Text readUtf8Text(const OrderedJson &map, const char *key) {
  const std::string *text = storedText(map, key);
  return text ? Utf8Text::fromUtf8(QByteArray::fromStdString(*text)) : Utf8Text();
}

// Keeps "no value" apart from an empty text: absent or null gives nullopt, "" gives an empty
// string. The key-to-enum readers in fromJson receive that difference.
std::optional<QString> readOptionalText(const OrderedJson &map, const char *key) {
  if (!present(map, key)) {
    return std::nullopt;
  }
  return readText(map, key);
}

// Unlike the text and number readers this does not throw for a wrong kind: a number or an
// unreadable date counts as no date, so it cannot cost the whole node.
std::optional<QDateTime> readDateTime(const OrderedJson &map, const char *key) {
  const OrderedJson *value = present(map, key);
  if (!value || !value->is_string()) {
    return std::nullopt;
  }
  return parseNodeDateTime(QString::fromStdString(value->get_ref<const std::string &>()));
}

// Every key toJson writes or fromJson reads.
constexpr std::string_view kNodeFields[] = {
    "id",          "name",          "country",        "protocol",     "ip_type",
    "risk_score",  "ip_source",     "server",         "port",         "monthly_limit",
    "monthly_used", "expires_at",   "link",           "ping_latency", "connection_latency",
    "connection_tested_at", "connection_test_url", "latency", "status"};

// toUtc matters only for local times, because nodeDateTimeText already moves offset and zone
// values to UTC.
OrderedJson textOrNull(const std::optional<QDateTime> &value, bool toUtc) {
  if (!value) {
    return nullptr;
  }
  return nodeDateTimeText(toUtc ? value->toUTC() : *value).toStdString();
}

} // namespace

QString nodeDateTimeText(const QDateTime &value) {
  QDateTime shown = value;
  // The format below has no place for an offset, so such values become UTC first: 12:00 at +02:00
  // is written as 10:00:00.000Z. A local time keeps its clock reading and gets no "Z".
  if (value.timeSpec() == Qt::OffsetFromUTC || value.timeSpec() == Qt::TimeZone) {
    shown = value.toUTC();
  }
  QString text = shown.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  if (shown.timeSpec() == Qt::UTC) {
    text += QLatin1Char('Z');
  }
  return text;
}

// Text without "Z" or an offset is read as local time, which matches how nodeDateTimeText writes
// local values.
std::optional<QDateTime> parseNodeDateTime(const QString &text) {
  const QDateTime parsed = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
  if (!parsed.isValid()) {
    return std::nullopt;
  }
  return parsed;
}

// Each key set here must also stand in kNodeFields; otherwise fromJson would take it for an
// unknown field and keep a second copy in otherFields.
OrderedJson Node::toJson() const {
  OrderedJson map = OrderedJson::object();
  // Room for all 19 members at once: a store of 10,000 nodes writes 190,000,
  // and one member more than the room moves every member to a new block.
  map.get_ref<OrderedJson::object_t &>().reserve(19);
  map["id"] = id;
  map["name"] = name.toStdString();
  map["country"] = country.toStdString();
  map["protocol"] = key(protocol).toStdString();
  map["ip_type"] = key(ipType).toStdString();
  map["risk_score"] = riskScore ? OrderedJson(*riskScore) : OrderedJson(nullptr);
  map["ip_source"] = ipInfoSource.toStdString();
  map["server"] = server.toStdString();
  map["port"] = port;
  map["monthly_limit"] = monthlyLimit;
  map["monthly_used"] = monthlyUsed;
  // A local expiry stays local time in the store, while the test time below is written in UTC.
  map["expires_at"] = textOrNull(expiresAt, false);
  map["link"] = link.utf8().toStdString();
  map["ping_latency"] = pingLatencyMs;
  map["connection_latency"] = latencyMs;
  map["connection_tested_at"] = textOrNull(connectionTestedAt, true);
  map["connection_test_url"] = connectionTestUrl.toStdString();
  // Older readers only know "latency".
  map["latency"] = latencyMs;
  map["status"] = key(status).toStdString();
  json::appendOtherFields(map, otherFields, kNodeFields);
  return map;
}

// Missing keys leave defaults, so an empty map gives id 0, port 0 and both latencies -1, which
// means untested.
Node Node::fromJson(const OrderedJson &map) {
  if (!map.is_object()) {
    throw FormatException(QStringLiteral("A node is not a map"));
  }
  Node node;
  node.id = readNumber(map, "id", 0);
  node.name = readText(map, "name");
  node.country = readText(map, "country");
  node.protocol = nodeProtocolFromKey(readOptionalText(map, "protocol"));
  node.ipType = nodeIpTypeFromKey(readOptionalText(map, "ip_type"));
  // A score that is fractional or outside 0 to 100 is dropped, not clamped. An unsigned value too
  // large for qint64 turns negative in the cast, so the range check drops it as well.
  if (const OrderedJson *risk = present(map, "risk_score"); risk && (risk->is_number_integer() || risk->is_number_unsigned())) {
    const qint64 value = risk->is_number_unsigned() ? static_cast<qint64>(risk->get<quint64>()) : risk->get<qint64>();
    if (value >= 0 && value <= 100) {
      node.riskScore = static_cast<int>(value);
    }
  }
  if (const OrderedJson *source = present(map, "ip_source"); source && source->is_string()) {
    const std::string &text = source->get_ref<const std::string &>();
    // Any other source name leaves the field empty.
    if (text == "ping0" || text == "ippure") {
      node.ipInfoSource = QString::fromStdString(text);
    }
  }
  node.server = readText(map, "server");
  node.port = static_cast<int>(readNumber(map, "port", 0));
  node.monthlyLimit = readNumber(map, "monthly_limit", 0);
  node.monthlyUsed = readNumber(map, "monthly_used", 0);
  node.expiresAt = readDateTime(map, "expires_at");
  node.link = readUtf8Text(map, "link");
  node.pingLatencyMs = static_cast<int>(readNumber(map, "ping_latency", -1));
  // "latency" counts only when "connection_latency" is absent or null; with both stored, as toJson
  // writes them, the newer key wins.
  if (present(map, "connection_latency")) {
    node.latencyMs = static_cast<int>(readNumber(map, "connection_latency", -1));
  } else {
    node.latencyMs = static_cast<int>(readNumber(map, "latency", -1));
  }
  if (auto tested = readDateTime(map, "connection_tested_at")) {
    node.connectionTestedAt = tested->toUTC();
  }
  node.connectionTestUrl = readText(map, "connection_test_url");
  node.status = nodeStatusFromKey(readOptionalText(map, "status"));
  node.otherFields = json::otherFields(map, kNodeFields);
  return node;
}

// Fields without an entry in Changes, such as id, protocol, server, port and otherFields, carry
// over untouched, even when the link is replaced.
Node Node::copyWith(const Changes &changes) const {
  Node copy = *this;
  if (changes.name) copy.name = *changes.name;
  if (changes.country) copy.country = *changes.country;
  if (changes.ipType) copy.ipType = *changes.ipType;
  if (changes.riskScore) copy.riskScore = changes.riskScore;
  // Runs after the score is set, so clearing wins when a caller asks for both.
  if (changes.clearRiskScore) copy.riskScore.reset();
  if (changes.ipInfoSource) copy.ipInfoSource = *changes.ipInfoSource;
  if (changes.link) copy.link = *changes.link;
  if (changes.pingLatencyMs) copy.pingLatencyMs = *changes.pingLatencyMs;
  if (changes.latencyMs) copy.latencyMs = *changes.latencyMs;
  if (changes.connectionTestedAt) copy.connectionTestedAt = changes.connectionTestedAt;
  if (changes.connectionTestUrl) copy.connectionTestUrl = *changes.connectionTestUrl;
  if (changes.status) copy.status = *changes.status;
  return copy;
}

// A latency of 35 gives active, 0 unreachable and -1 unknown. A stored active or unreachable has
// no say, and neither the ping result nor expiresAt is looked at.
NodeStatus Node::effectiveStatus() const {
  if (status == NodeStatus::expired || status == NodeStatus::disabled) {
    return status;
  }
  if (latencyMs > 0) {
    return NodeStatus::active;
  }
  return latencyMs == 0 ? NodeStatus::unreachable : NodeStatus::unknown;
}

QString Node::hostPort() const { return server + QLatin1Char(':') + QString::number(port); }

bool Node::hasFreshSuccessfulConnectionTest(const QDateTime &now, const QString &url) const {
  // The URL must match character for character, since a result against one target says nothing
  // about another.
  if (connectionTestUrl != url || latencyMs <= 0 || !connectionTestedAt) {
    return false;
  }
  // A good latency can remain on a node after it was disabled or expired, so the stored status is
  // checked as well.
  if (status == NodeStatus::expired || status == NodeStatus::disabled) {
    return false;
  }
  // The age is negative when the test time lies after now, for example once the clock was set
  // back. Exactly 24 hours, 86,400,000 ms, is already too old.
  const qint64 ageMs = connectionTestedAt->msecsTo(now);
  return ageMs >= 0 && ageMs < kFreshTestWindowMs;
}

} // namespace zarv
