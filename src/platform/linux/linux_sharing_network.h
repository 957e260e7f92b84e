#pragma once

// The physical uplink (Ethernet or Wi-Fi) through which the sharing core sends
// its traffic, never a tunnel such as the proxy core's own TUN device.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zarv {

struct LinuxSharingNetwork {
  QString interfaceName;
  // Fingerprint of the interface's addresses and default routes; it changes
  // whenever one of them does.
  QString identity;
  bool hasIPv4 = false;
  bool hasIPv6 = false;

  bool operator==(const LinuxSharingNetwork &) const = default;
};

// Picks the uplink from the JSON output of `ip -j -4 route show table main
// default`, `ip -j -6 route show table main default` and `ip -j -d address
// show`, in that order. Runs no command. Throws StateError "No physical
// network" when no interface qualifies, FormatException when an input is not
// a JSON array of objects or a field has the wrong type.
LinuxSharingNetwork selectLinuxSharingNetwork(const QByteArray &ipv4Routes, const QByteArray &ipv6Routes,
                                              const QByteArray &addresses);

// Every address of every interface in the `ip -j -d address show` listing, in
// order and once each. Throws FormatException like selectLinuxSharingNetwork.
QStringList linuxHostAddresses(const QByteArray &addresses);

} // namespace zarv
