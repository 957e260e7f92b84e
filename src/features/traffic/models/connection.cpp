#include "features/traffic/models/connection.h"

#include "base/exceptions.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace zarv {

namespace {

const QString kNone = QStringLiteral("\u2014");

[[noreturn]] void typeError(const char *key, const char *expected) {
  throw FormatException(QStringLiteral("connection field \"%1\" is not %2")
                            .arg(QString::fromLatin1(key), QString::fromLatin1(expected)));
}

QString toText(const OrderedJson &value) {
  if (value.is_string()) {
    return QString::fromStdString(value.get<std::string>());
  }
  if (value.is_number_integer()) {
    return QString::number(value.get<std::int64_t>());
  }
  if (value.is_number()) {
    const double d = value.get<double>();
    return d == std::trunc(d) && std::abs(d) < 1e15 ? QString::number(std::int64_t(d)) : QString::number(d);
  }
  if (value.is_boolean()) {
    return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  }
  if (value.is_null()) {
    return QStringLiteral("null");
  }
  return QString::fromStdString(value.dump());
}

const OrderedJson *field(const OrderedJson &object, const char *key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

QString optionalText(const OrderedJson &object, const char *key, const QString &fallback = {}) {
  const OrderedJson *value = field(object, key);
  if (!value || value->is_null()) {
    return fallback;
  }
  if (!value->is_string()) {
    typeError(key, "a text");
  }
  return QString::fromStdString(value->get<std::string>());
}

std::int64_t optionalNumber(const OrderedJson &object, const char *key) {
  const OrderedJson *value = field(object, key);
  if (!value || value->is_null()) {
    return 0;
  }
  if (value->is_number_integer()) {
    return value->get<std::int64_t>();
  }
  if (value->is_number()) {
    return std::int64_t(value->get<double>());
  }
  typeError(key, "a number");
}

std::int64_t readInt(const OrderedJson &metadata, std::initializer_list<const char *> keys) {
  for (const char *key : keys) {
    const OrderedJson *value = field(metadata, key);
    if (!value || value->is_null()) {
      continue;
    }
    if (value->is_number_integer()) {
      return value->get<std::int64_t>();
    }
    if (value->is_number_float()) {
      return std::int64_t(value->get<double>());
    }
    bool ok = false;
    const qint64 parsed = toText(*value).trimmed().toLongLong(&ok);
    if (ok) {
      return parsed;
    }
  }
  return 0;
}

QString readString(const OrderedJson &metadata, std::initializer_list<const char *> keys) {
  for (const char *key : keys) {
    const OrderedJson *value = field(metadata, key);
    if (!value || value->is_null()) {
      continue;
    }
    const QString text = toText(*value).trimmed();
    if (!text.isEmpty()) {
      return text;
    }
  }
  return {};
}

bool looksLikePath(const QString &text) { return text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\')); }

QString baseName(QString path) {
  if (path.isEmpty()) {
    return {};
  }
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

Connection Connection::fromJson(const OrderedJson &entry) {
  static const OrderedJson emptyObject = OrderedJson::object();
  const OrderedJson *meta = field(entry, "metadata");
  if (meta && !meta->is_null() && !meta->is_object()) {
    typeError("metadata", "an object");
  }
  const OrderedJson &metadata = meta && meta->is_object() ? *meta : emptyObject;

  Connection c;
  c.pid = readInt(metadata, {"processId", "processID", "pid"});
  c.processPath = readString(metadata, {"processPath", "process_path", "process-path"});
  c.process = readString(metadata, {"process", "processName", "process_name"});
  if (c.processPath.isEmpty() && looksLikePath(c.process)) {
    c.processPath = c.process;
  }
  if (c.process.isEmpty() || looksLikePath(c.process)) {
    c.process = baseName(c.processPath);
  }
  c.id = optionalText(entry, "id");
  c.network = optionalText(metadata, "network", QStringLiteral("tcp"));
  c.host = optionalText(metadata, "host");
  c.destinationIP = optionalText(metadata, "destinationIP");
  if (const OrderedJson *port = field(metadata, "destinationPort"); port && !port->is_null()) {
    c.destinationPort = toText(*port);
  }
  c.upload = optionalNumber(entry, "upload");
  c.download = optionalNumber(entry, "download");
  if (const OrderedJson *start = field(entry, "start"); start && start->is_string()) {
    c.start = QDateTime::fromString(QString::fromStdString(start->get<std::string>()), Qt::ISODateWithMs);
  }
  if (!c.start.isValid()) {
    c.start = QDateTime::currentDateTime();
  }
  if (const OrderedJson *chains = field(entry, "chains"); chains && !chains->is_null()) {
    if (!chains->is_array()) {
      typeError("chains", "a list");
    }
    for (const OrderedJson &element : *chains) {
      if (element.is_string()) {
        c.chains.append(QString::fromStdString(element.get<std::string>()));
      }
    }
  }
  c.rule = optionalText(entry, "rule");
  c.rulePayload = optionalText(entry, "rulePayload");
  return c;
}

Connection Connection::copyWithProcess(const std::optional<QString> &icon, const std::optional<QString> &name,
                                       const std::optional<QString> &path) const {
  Connection copy = *this;
  if (icon) {
    copy.iconPath = *icon;
  }
  if (name) {
    copy.process = *name;
  }
  if (path) {
    copy.processPath = *path;
  }
  return copy;
}

QString Connection::outbound() const { return chains.isEmpty() ? kNone : chains.first(); }

bool Connection::isRejected() const { return outbound().toUpper() == QLatin1String("REJECT"); }

bool Connection::isDirect() const { return outbound().toUpper() == QLatin1String("DIRECT"); }

bool Connection::isProxied() const { return !isDirect() && !isRejected() && outbound() != kNone; }

QString Connection::targetHost() const {
  if (host.isEmpty()) {
    return kNone;
  }
  return destinationPort.isEmpty() ? host : host + QLatin1Char(':') + destinationPort;
}

QString Connection::targetIp() const {
  if (destinationIP.isEmpty()) {
    return kNone;
  }
  if (destinationPort.isEmpty()) {
    return destinationIP;
  }
  const QString ip = destinationIP.contains(QLatin1Char(':')) ? QLatin1Char('[') + destinationIP + QLatin1Char(']')
                                                              : destinationIP;
  return ip + QLatin1Char(':') + destinationPort;
}

ConnectionsSnapshot ConnectionsSnapshot::fromJson(const OrderedJson &answer) {
  ConnectionsSnapshot snapshot;
  if (const OrderedJson *list = field(answer, "connections"); list && !list->is_null()) {
    if (!list->is_array()) {
      typeError("connections", "a list");
    }
    snapshot.connections.reserve(qsizetype(list->size()));
    for (const OrderedJson &entry : *list) {
      if (entry.is_object()) {
        snapshot.connections.append(Connection::fromJson(entry));
      }
    }
  }
  snapshot.downloadTotal = optionalNumber(answer, "downloadTotal");
  snapshot.uploadTotal = optionalNumber(answer, "uploadTotal");
  return snapshot;
}

const ConnectionsSnapshot &ConnectionsSnapshot::empty() {
  static const ConnectionsSnapshot snapshot;
  return snapshot;
}

ConnectionsSnapshot ConnectionsSnapshot::copyWithConnections(QList<Connection> list) const {
  ConnectionsSnapshot copy;
  copy.connections = std::move(list);
  copy.downloadTotal = downloadTotal;
  copy.uploadTotal = uploadTotal;
  return copy;
}

} // namespace zarv
