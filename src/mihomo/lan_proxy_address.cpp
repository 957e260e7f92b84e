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

QString LanProxyAddress::bindingRefusal(const QString &address, int port, QAbstractSocket::SocketError error,
                                        const QString &reason) {
  // Fixed Chinese sentences with the values in them: the user-message table
  // shows them in the language of the moment, and the log in English. What
  // the user can change is the port (the mixed proxy port in the settings)
  // or the address (the LAN proxy's choice on Home).
  const QString where = QStringLiteral("%1:%2").arg(address).arg(port);
  QString text;
  switch (error) {
  case QAbstractSocket::AddressInUseError:
    text = QStringLiteral("局域网代理端口 %1 被占用。请退出旧版 Zarv 或占用该端口的程序，或在“设置”中另选“混合代理端口”，然后重试。")
               .arg(where);
    break;
  case QAbstractSocket::SocketAccessError:
    text = QStringLiteral("局域网代理端口 %1 需要管理员权限：1024 以下的端口只有管理员可以使用。请在“设置”中把“混合代理端口”改为大于 "
                          "1023 的端口后重试。")
               .arg(where);
    break;
  case QAbstractSocket::SocketAddressNotAvailableError:
    text = QStringLiteral("局域网代理地址 %1 不属于这台电脑。请在首页的“局域网代理”中另选一个地址后重试。").arg(where);
    break;
  default:
    text = QStringLiteral("局域网代理无法监听 %1（%2）。请在首页的“局域网代理”中另选地址，或在“设置”中另选“混合代理端口”，然后重试。")
               .arg(where, reason);
    break;
  }
  return QStringLiteral("SocketException: ") + text;
}

QCoro::Task<void> LanProxyAddress::checkBinding(QString address, int port) {
  const QHostAddress host(address);
  if (host.isNull()) {
    // Not an address at all, so none this computer has.
    throw LanBindingException(bindingRefusal(address, port, QAbstractSocket::SocketAddressNotAvailableError, {}));
  }
  QTcpServer tcp;
  if (!tcp.listen(host, static_cast<quint16>(port))) {
    throw LanBindingException(bindingRefusal(address, port, tcp.serverError(), tcp.errorString()));
  }
  QUdpSocket udp;
  // Without address sharing, so a port the core already holds counts as taken.
  if (!udp.bind(host, static_cast<quint16>(port), QAbstractSocket::DontShareAddress)) {
    const QString refusal = bindingRefusal(address, port, udp.error(), udp.errorString());
    tcp.close();
    throw LanBindingException(refusal);
  }
  udp.close();
  tcp.close();
  co_return;
}

} // namespace zarv
