#pragma once

// The private IPv4 addresses of this computer that the LAN listener may use,
// and a test that the core will be able to listen on one of them.

#include "base/exceptions.h"

#include <QAbstractSocket>
#include <QString>

#include <vector>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

// The LAN listener cannot listen on its address and port (the port taken, a
// port below 1024, the address gone): "SocketException: " and a fixed text
// that names the address and port and what to change; userMessage() shows it
// in the interface language.
class LanBindingException : public ZarvException {
public:
  using ZarvException::ZarvException;
};

struct LanProxyAddress {
  QString address;       // dotted IPv4
  QString interfaceName; // the first interface that carries it

  // One network interface as the platform lists it.
  struct Interface {
    QString name;
    std::vector<QString> addresses; // loopback and link-local already left out
  };

  // The machine's private IPv4 addresses, sorted by address text.
  static QCoro::Task<std::vector<LanProxyAddress>> load();
  // The same choice over a given listing: interfaces named like loopback,
  // tunnel, TAP or the core's own TUN device are skipped; each address is
  // kept once.
  static std::vector<LanProxyAddress> choose(const std::vector<Interface> &interfaces);
  // Binds a TCP listener and then a UDP socket on address:port and closes
  // both; throws LanBindingException with bindingRefusal() of the socket's
  // error when either fails.
  static QCoro::Task<void> checkBinding(QString address, int port);
  // The failure text for a socket `error`: a port taken, a port only the
  // administrator may use, an address this computer lacks; any other error
  // is told with the socket's own `reason`.
  static QString bindingRefusal(const QString &address, int port, QAbstractSocket::SocketError error,
                                const QString &reason);

  friend bool operator==(const LanProxyAddress &, const LanProxyAddress &) = default;
};

} // namespace zarv
