/*
 * One constexpr table ties each protocol value to its stored key and its short label, and
 * everything here reads from it. Going from value to text is a direct index, while going from text
 * to value scans the rows and then tries looser aliases. Text that matches neither gives `unknown`
 * instead of an error.
 */
#include "features/nodes/models/node_protocol.h"

namespace zarv {
namespace {

struct ProtocolNames {
  NodeProtocol value;
  const char *key;
  const char *label;
};

// Rows must stay in the enum's declaration order, because names() uses the enum value as the
// index. Swapping two rows would give both protocols the wrong key and label, without a compile
// error.
constexpr ProtocolNames kNames[] = {
    {NodeProtocol::vlessVision, "vless-vision", "VLESS-V"},
    {NodeProtocol::vlessReality, "vless-reality", "VLESS-R"},
    {NodeProtocol::trojan, "trojan", "Trojan"},
    {NodeProtocol::vmess, "vmess", "VMess"},
    {NodeProtocol::hysteria2, "hysteria2", "HY2"},
    {NodeProtocol::tuic, "tuic", "TUIC"},
    {NodeProtocol::shadowsocks, "ss", "SS"},
    {NodeProtocol::shadowsocksR, "ssr", "SSR"},
    {NodeProtocol::socks5, "socks5", "SOCKS5"},
    {NodeProtocol::http, "http", "HTTP"},
    {NodeProtocol::snell, "snell", "Snell"},
    {NodeProtocol::anyTls, "anytls", "AnyTLS"},
    {NodeProtocol::mieru, "mieru", "Mieru"},
    {NodeProtocol::sudoku, "sudoku", "Sudoku"},
    {NodeProtocol::masque, "masque", "MASQUE"},
    {NodeProtocol::trustTunnel, "trusttunnel", "TrustTunnel"},
    {NodeProtocol::ssh, "ssh", "SSH"},
    {NodeProtocol::wireGuard, "wireguard", "WireGuard"},
    {NodeProtocol::unknown, "unknown", "?"},
};

const ProtocolNames &names(NodeProtocol protocol) { return kNames[static_cast<int>(protocol)]; }

} // namespace

QString key(NodeProtocol protocol) { return QString::fromLatin1(names(protocol).key); }

QString label(NodeProtocol protocol) { return QString::fromLatin1(names(protocol).label); }

const QList<NodeProtocol> &allNodeProtocols() {
  static const QList<NodeProtocol> all = [] {
    QList<NodeProtocol> list;
    for (const auto &entry : kNames) {
      list.append(entry.value);
    }
    return list;
  }();
  return all;
}

NodeProtocol nodeProtocolFromKey(const std::optional<QString> &key) {
  if (!key) {
    return NodeProtocol::unknown;
  }
  for (const auto &entry : kNames) {
    if (*key == QLatin1String(entry.key)) {
      return entry.value;
    }
  }
  // Reached only when no table key matched exactly, so plain "vless" becomes vlessVision, and any
  // other "vless..." text containing "reality" becomes vlessReality. Matching is case-sensitive.
  if (key->startsWith(QLatin1String("vless"))) {
    return key->contains(QLatin1String("reality")) ? NodeProtocol::vlessReality : NodeProtocol::vlessVision;
  }
  if (*key == QLatin1String("socks") || *key == QLatin1String("socks5")) {
    return NodeProtocol::socks5;
  }
  if (*key == QLatin1String("https")) {
    return NodeProtocol::http;
  }
  if (*key == QLatin1String("wg")) {
    return NodeProtocol::wireGuard;
  }
  if (*key == QLatin1String("hy2")) {
    return NodeProtocol::hysteria2;
  }
  return NodeProtocol::unknown;
}

} // namespace zarv
