#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <string>

namespace zarv::standin {

struct ProxyEntry {
  QString name;
  QString type;
  QString server;
};

struct GroupEntry {
  QString name;
  QString type; // as written: select, url-test, fallback, load-balance
  QString url;
  QStringList members;
};

// The fields of the configuration document the stand-in acts on. The
// document is JSON text whatever the file is called.
class CoreDocument {
public:
  // Throws std::runtime_error with the reason the real core would give in
  // its "Parse config error" line.
  static CoreDocument read(const QString &path);

  QString controllerHost; // empty: no controller
  int controllerPort = 0;
  QString secret;
  int mixedPort = 0;
  QStringList authentication; // "user:password"
  QString mode = QStringLiteral("rule");
  bool tunEnabled = false;
  std::string tunJson;      // compact "tun" object as written; empty when absent
  std::string settingsJson; // other echoed settings (allow-lan, bind-address, log-level, ipv6)
  QList<ProxyEntry> proxies;
  QList<GroupEntry> groups;
};

} // namespace zarv::standin
