/*
 * Builds the payload from the loop index alone, so the same count gives the same text on every
 * run. The index picks the scheme through i % 6 and also feeds the host, port and name of each
 * entry. The joined lines are encoded once as a whole, so a vmess entry, whose JSON is already
 * base64, ends up encoded twice.
 */
#pragma once

// A subscription as providers serve it: base64 of a list of share links, a
// realistic mix of schemes, every link different.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zarv::bench {

// A realistic mix of schemes, every link different.
inline QString subscriptionPayload(int count) {
  QStringList lines;
  lines.reserve(count);
  for (int i = 0; i < count; ++i) {
    const QString host = QStringLiteral("192.0.2.%1").arg(i % 254 + 1);
    const int port = 10000 + i % 50000;
    switch (i % 6) {
    case 0:
      // The escaped name is appended after arg(), which would take sequences such as %97 and %20
      // for place markers.
      lines.append(QStringLiteral("vless://5f3c9e2a-8b1d-4c7e-9a2f-%1@%2:%3?encryption=none&flow=xtls-rprx-vision&security=reality"
                                  "&sni=www.example.com&fp=chrome&pbk=AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dw&sid=6ba85179e30d4fc2"
                                  "&type=tcp")
                       .arg(i, 12, 10, QLatin1Char('0')).arg(host).arg(port) +
                   QStringLiteral("#%E6%97%A5%E6%9C%AC%20") + QString::number(i));
      break;
    case 1: {
      const QByteArray json = QStringLiteral(R"({"v":"2","ps":"香港 %1","add":"%2","port":"%3","id":"0b7d4e61-2c9a-4f35-8e1b-7a6c5d4e3f21","aid":"0","scy":"auto","net":"ws","host":"v.example.com","path":"/vm","tls":"tls","sni":"v.example.com"})")
                                  .arg(i).arg(host).arg(port).toUtf8();
      lines.append(QStringLiteral("vmess://") + QString::fromLatin1(json.toBase64()));
      break;
    }
    case 2:
      // The query stays out of the arg() string as well: the %2 of %2Ftj would be replaced by the
      // host.
      lines.append(QStringLiteral("trojan://pass%1@%2:%3").arg(i).arg(host).arg(port) +
                   QStringLiteral("?sni=t.example.com&type=ws&path=%2Ftj&alpn=h2,http/1.1#T") + QString::number(i));
      break;
    case 3:
      lines.append(QStringLiteral("ss://YWVzLTI1Ni1nY206bjB0UzNjcmV0@%1:%2").arg(host).arg(port) +
                   QStringLiteral("?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dcdn.example.com#SS") + QString::number(i));
      break;
    case 4:
      // One arg(i) fills both %1 markers, so i = 4 gives secret4 and #HY4.
      lines.append(QStringLiteral("hysteria2://secret%1@%2:%3?sni=h.example.com&obfs=salamander&obfs-password=ob&insecure=1#HY%1").arg(i).arg(host).arg(port));
      break;
    default:
      lines.append(QStringLiteral("tuic://0b7d4e61-2c9a-4f35-8e1b-7a6c5d4e3f21:pw%1@%2:%3?congestion_control=bbr&alpn=h3&sni=tuic.example.com#TU%1")
                       .arg(i).arg(host).arg(port));
    }
  }
  // Subscriptions are usually served as base64 of the link list.
  return QString::fromLatin1(lines.join(QLatin1Char('\n')).toUtf8().toBase64());
}

} // namespace zarv::bench
