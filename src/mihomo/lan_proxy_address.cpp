#include "mihomo/lan_proxy_address.h"

#include "base/exceptions.h"
#include "mihomo/proxy_listener_settings.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QUdpSocket>

#include <algorithm>

namespace zarv {

std::vector<LanProxyAddress> LanProxyAddress::choose(const std::vector<Interface> &interfaces) {
  static const QRegularExpression skipped(QStringLiteral("^(lo\\d*$|utun|tun|tap|wintun|zarv)"),
                                          QRegularExpression::CaseInsensitiveOption);
  std::vector<LanProxyAddress> chosen;
  QSet<QString> seen;
  for (const Interface &interface : interfaces) {
    if (skipped.match(interface.name).hasMatch()) {
      continue;
    }
    for (const QString &address : interface.addresses) {
      if (ProxyListenerSettings::isLanAddress(address) && !seen.contains(address)) {
        seen.insert(address);
        chosen.push_back(LanProxyAddress{address, interface.name});
      }
    }
  }
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const LanProxyAddress &a, const LanProxyAddress &b) { return a.address < b.address; });
  return chosen;
}

QCoro::Task<std::vector<LanProxyAddress>> LanProxyAddress::load() {
  std::vector<Interface> interfaces;
  for (const QNetworkInterface &platform : QNetworkInterface::allInterfaces()) {
    Interface interface{platform.name(), {}};
    for (const QNetworkAddressEntry &entry : platform.addressEntries()) {
      const QHostAddress ip = entry.ip();
      if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback() || ip.isLinkLocal()) {
        continue;
      }
      interface.addresses.push_back(ip.toString());
    }
    interfaces.push_back(std::move(interface));
  }
  co_return choose(interfaces);
}

QCoro::Task<void> LanProxyAddress::checkBinding(QString address, int port) {
  const QHostAddress host(address);
  const auto where = QStringLiteral("address = %1, port = %2").arg(address).arg(port);
  QTcpServer tcp;
  if (host.isNull() || !tcp.listen(host, static_cast<quint16>(port))) {
    throw LanBindingException(QStringLiteral("SocketException: %1, %2")
                                  .arg(host.isNull() ? QStringLiteral("Invalid address") : tcp.errorString(), where));
  }
  QUdpSocket udp;
  // Without address sharing, so a port the core already holds counts as taken.
  if (!udp.bind(host, static_cast<quint16>(port), QAbstractSocket::DontShareAddress)) {
    const QString reason = udp.errorString();
    tcp.close();
    throw LanBindingException(QStringLiteral("SocketException: %1, %2").arg(reason, where));
  }
  udp.close();
  tcp.close();
  co_return;
}

} // namespace zarv
