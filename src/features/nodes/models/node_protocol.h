#pragma once

// The protocol of a node. The key is what a stored node holds under
// "protocol" (and the scheme of most written links); the label is the short
// text of badges and default node names.

#include <QList>
#include <QString>

#include <optional>

namespace zarv {

enum class NodeProtocol {
  vlessVision,
  vlessReality,
  trojan,
  vmess,
  hysteria2,
  tuic,
  shadowsocks,
  shadowsocksR,
  socks5,
  http,
  snell,
  anyTls,
  mieru,
  sudoku,
  masque,
  trustTunnel,
  ssh,
  wireGuard,
  unknown,
};

QString key(NodeProtocol protocol);
QString label(NodeProtocol protocol);

// Every value in declaration order, `unknown` last.
const QList<NodeProtocol> &allNodeProtocols();

// Reads a stored key; also accepts the core's type names and link schemes
// ("vless", "hy2", "wg", "https", "socks"), so a proxy entry's "type" reads too.
NodeProtocol nodeProtocolFromKey(const std::optional<QString> &key);

} // namespace zarv
