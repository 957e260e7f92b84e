/*
 * Turns the JSON configuration into a CoreDocument and throws at the first thing it cannot accept,
 * so a caller gets either a complete document or an exception. Scalar settings come first, then
 * proxies, then groups, and last the check that group members exist, which needs the name set
 * filled by the two loops before it. A text or list field of the wrong type counts as absent,
 * while a bad port or controller address, a missing or repeated name and an unknown member are
 * fatal.
 */
#include "core_document.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QSet>

#include <stdexcept>

namespace zarv::standin {

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail(const QString &message) { throw std::runtime_error(message.toStdString()); }

// A missing key and a non-string value both give an empty string. find() on a value that is not an
// object gives end(), so list entries may be passed in unchecked.
QString textOf(const Json &object, const char *key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

int portOf(const Json &object, const char *key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return 0;
  }
  // Ports are whole numbers from 0 to 65535, with 0 also standing for an absent or null key;
  // 70000, -1 and a quoted "7890" all throw.
  if (!it->is_number_integer() || it->get<qint64>() < 0 || it->get<qint64>() > 65535) {
    fail(QStringLiteral("%1: invalid port").arg(QLatin1String(key)));
  }
  return it->get<int>();
}

const QSet<QString> &builtInNames() {
  static const QSet<QString> names{QStringLiteral("DIRECT"), QStringLiteral("REJECT"), QStringLiteral("REJECT-DROP"),
                                   QStringLiteral("PASS")};
  return names;
}

} // namespace

CoreDocument CoreDocument::read(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    fail(QStringLiteral("open %1: %2").arg(path, file.errorString()));
  }
  // With exceptions off, broken text gives a discarded value, which fails the object test below,
  // so a syntax error and a top-level list end in the same message.
  const Json root = Json::parse(file.readAll().toStdString(), nullptr, false);
  if (!root.is_object()) {
    fail(QStringLiteral("%1 is not a configuration object").arg(path));
  }

  CoreDocument doc;
  const QString controller = textOf(root, "external-controller").trimmed();
  if (!controller.isEmpty()) {
    // The last colon divides host from port, so "[::1]:9090" gives port 9090 and, once the
    // brackets are gone, host "::1".
    const qsizetype colon = controller.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const int port = colon < 0 ? -1 : controller.mid(colon + 1).toInt(&ok);
    if (!ok || port < 0 || port > 65535) {
      fail(QStringLiteral("external-controller %1: invalid address").arg(controller));
    }
    QString host = controller.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
      host = host.mid(1, host.size() - 2);
    }
    doc.controllerHost = host;
    doc.controllerPort = port;
  }
  doc.secret = textOf(root, "secret");
  doc.mixedPort = portOf(root, "mixed-port");
  if (const auto it = root.find("authentication"); it != root.end() && it->is_array()) {
    for (const Json &entry : *it) {
      if (entry.is_string()) {
        doc.authentication.append(QString::fromStdString(entry.get<std::string>()));
      }
    }
  }
  if (const QString mode = textOf(root, "mode"); !mode.isEmpty()) {
    doc.mode = mode.toLower();
  }
  if (const auto it = root.find("tun"); it != root.end() && it->is_object()) {
    doc.tunJson = it->dump();
    // Comparing JSON values demands a real boolean: 1 or "true" leaves the flag off.
    doc.tunEnabled = it->value("enable", Json(false)) == Json(true);
  }
  Json settings = Json::object();
  for (const char *key : {"allow-lan", "bind-address", "log-level", "ipv6"}) {
    if (root.contains(key)) {
      settings[key] = root.at(key);
    }
  }
  doc.settingsJson = settings.dump();

  // Names are checked as the real core checks them, so that a document it
  // would refuse is refused here as well.
  QSet<QString> names = builtInNames();
  if (const auto it = root.find("proxies"); it != root.end() && it->is_array()) {
    int index = 0;
    for (const Json &entry : *it) {
      const ProxyEntry proxy{textOf(entry, "name"), textOf(entry, "type"), textOf(entry, "server")};
      if (!entry.is_object() || proxy.name.isEmpty()) {
        fail(QStringLiteral("proxy %1: missing name").arg(index));
      }
      if (names.contains(proxy.name)) {
        fail(QStringLiteral("proxy %1 is the duplicate name").arg(proxy.name));
      }
      names.insert(proxy.name);
      doc.proxies.append(proxy);
      ++index;
    }
  }
  if (const auto it = root.find("proxy-groups"); it != root.end() && it->is_array()) {
    int index = 0;
    for (const Json &entry : *it) {
      GroupEntry group{textOf(entry, "name"), textOf(entry, "type"), textOf(entry, "url"), {}};
      if (!entry.is_object() || group.name.isEmpty()) {
        fail(QStringLiteral("proxy group[%1]: missing name").arg(index));
      }
      if (names.contains(group.name)) {
        fail(QStringLiteral("proxy group %1: the duplicate name").arg(group.name));
      }
      names.insert(group.name);
      if (const auto members = entry.find("proxies"); members != entry.end() && members->is_array()) {
        for (const Json &member : *members) {
          if (member.is_string()) {
            group.members.append(QString::fromStdString(member.get<std::string>()));
          }
        }
      }
      // Members that are not strings were skipped above, so a list holding nothing else is refused
      // like a missing one.
      if (group.members.isEmpty()) {
        fail(QStringLiteral("proxy group[%1]: `use` or `proxies` missing").arg(index));
      }
      doc.groups.append(group);
      ++index;
    }
  }
  // Runs after all groups are read, so a group may list one defined further down. Groups that list
  // each other pass this check.
  for (const GroupEntry &group : doc.groups) {
    for (const QString &member : group.members) {
      if (!names.contains(member)) {
        fail(QStringLiteral("proxy group[%1]: '%2' not found").arg(group.name, member));
      }
    }
  }
  return doc;
}

} // namespace zarv::standin
