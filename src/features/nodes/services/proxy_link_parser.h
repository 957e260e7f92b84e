#pragma once

// Turns one node's share link into one entry of the core's "proxies" list: a
// map of core option names to values. The same entry is the node's canonical
// definition for the configuration document, the connection key, the test
// core and the parameter editor.

#include "base/json/json.h"

#include <QString>

class QUrl;

namespace zarv {

struct Node;

class ProxyLinkParser {
public:
  // Throws FormatException for a link it cannot read: its own fixed texts, or
  // the message of the URI, base64, UTF-8 or JSON reader, or of a link option
  // the parameter schema cannot decode.
  static OrderedJson parse(const Node &node);
  static OrderedJson parse(const QString &link, const QString &name);
  // The same for a link in URI form that the caller has already read:
  // `trimmedLink` is not a VMess, Shadowsocks or ShadowsocksR link, `url` is
  // its valid tolerant-mode reading and `query` the splitQuery of its fully
  // encoded query. Spares a caller that needs the URI itself a second reading.
  static OrderedJson parseUri(const QString &trimmedLink, const QString &name, const QUrl &url, OrderedJson query);
  // The same for a VMess link whose object the caller has already read from
  // exactly the text after "vmess://" (no name, nothing trimmed).
  static OrderedJson parseVmess(const QString &trimmedLink, const QString &name, OrderedJson object);

  // The options a link carries, by link form: the VMess object, the
  // ShadowsocksR query, or the URI query. Throws like parse.
  static OrderedJson linkOptions(const QString &trimmedLink);
};

// The URI reader's message without the echo of the link (which may hold
// credentials).
QString uriErrorText(const QString &qtErrorString);

} // namespace zarv
