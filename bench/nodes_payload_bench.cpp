// Reading a downloaded subscription of 10,000 links (target: at most 200 ms):
// the payload into parsed links, and on into core proxy entries and
// connection keys as the nodes service and the configuration writer do.
#include "features/nodes/models/node.h"
#include "features/nodes/services/node_connection_key.h"
#include "features/nodes/services/subscription_payload.h"
#include "features/nodes/services/proxy_link_parser.h"

#include <nlohmann/json.hpp>

#include <QStringList>

#include <benchmark/benchmark.h>

using namespace zarv;

namespace {

constexpr int kLinks = 10000;

// A realistic mix of schemes, every link different.
QString samplePayload() {
  QStringList lines;
  lines.reserve(kLinks);
  for (int i = 0; i < kLinks; ++i) {
    const QString host = QStringLiteral("192.0.2.%1").arg(i % 254 + 1);
    const int port = 10000 + i;
    switch (i % 6) {
    case 0:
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
      lines.append(QStringLiteral("trojan://pass%1@%2:%3").arg(i).arg(host).arg(port) +
                   QStringLiteral("?sni=t.example.com&type=ws&path=%2Ftj&alpn=h2,http/1.1#T") + QString::number(i));
      break;
    case 3:
      lines.append(QStringLiteral("ss://YWVzLTI1Ni1nY206bjB0UzNjcmV0@%1:%2").arg(host).arg(port) +
                   QStringLiteral("?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dcdn.example.com#SS") + QString::number(i));
      break;
    case 4:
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

const QString &payload() {
  static const QString text = samplePayload();
  return text;
}

void BM_PayloadToParsedLinks(benchmark::State &state) {
  for (auto _ : state) {
    const auto links = parseSubscriptionPayload(payload());
    if (links.size() != kLinks) state.SkipWithError("links lost");
    benchmark::DoNotOptimize(links.size());
  }
  state.SetItemsProcessed(state.iterations() * kLinks);
}
BENCHMARK(BM_PayloadToParsedLinks)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PayloadToProxyEntries(benchmark::State &state) {
  for (auto _ : state) {
    int entries = 0;
    for (const ParsedNodeLink &link : parseSubscriptionPayload(payload())) {
      const OrderedJson entry = ProxyLinkParser::parse(link.link, link.name);
      entries += entry.is_object() ? 1 : 0;
    }
    if (entries != kLinks) state.SkipWithError("entries lost");
  }
  state.SetItemsProcessed(state.iterations() * kLinks);
}
BENCHMARK(BM_PayloadToProxyEntries)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ConnectionKeys(benchmark::State &state) {
  QList<Node> nodes;
  for (const ParsedNodeLink &link : parseSubscriptionPayload(payload())) {
    Node node;
    node.name = link.name;
    node.link = link.link;
    nodes.append(node);
  }
  for (auto _ : state) {
    for (const Node &node : nodes) benchmark::DoNotOptimize(nodeConnectionKey(node));
  }
  state.SetItemsProcessed(state.iterations() * nodes.size());
}
BENCHMARK(BM_ConnectionKeys)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
