// A downloaded subscription of 100,000 links (base64 of the link list, mixed
// schemes), timed in a fresh process: payload -> parsed links -> core proxy
// entries. One line of key=value figures; scripts/bench.sh runs it several
// times.
#include "features/nodes/services/proxy_link_parser.h"
#include "features/nodes/services/subscription_payload.h"
#include "subscription_sample.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace zarv;

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  constexpr int kLinks = 100000;
  const QString payload = bench::subscriptionPayload(kLinks);
  const double megabytes = payload.size() / 1e6; // base64 text: one byte per character

  QElapsedTimer timer;
  timer.start();
  int entries = 0;
  for (const ParsedNodeLink &link : parseSubscriptionPayload(payload)) {
    entries += ProxyLinkParser::parse(link.link, link.name).is_object() ? 1 : 0;
  }
  const double seconds = timer.nsecsElapsed() / 1e9;
  if (entries != kLinks) {
    std::fprintf(stderr, "only %d of %d links became entries\n", entries, kLinks);
    return 1;
  }
  std::printf("payload_mb=%.1f payload_ms=%.0f payload_mb_per_s=%.1f\n", megabytes, seconds * 1000,
              megabytes / seconds);
  return 0;
}
