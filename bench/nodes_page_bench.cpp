// The node list's edits and the Nodes page with a large stored list, in a
// fresh process: nodes_page_bench COUNT. The list is stored as the
// application stores it; the program's own providers load it, the real
// page opens over it, and one node is added, edited, tested and deleted
// through the page's providers while the page is shown. For each step it
// prints how long the step took, the longest block of the event loop
// meanwhile and the process's peak resident memory. Aims: a longest block of
// 100 ms with 128,000 nodes and 30 ms with 10,000.

#include "app/app_providers.h"
#include "base/async/async.h"
#include "loop_block_meter.h"
#include "node_list_seed.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/screens/nodes_screen.h"
#include "features/nodes/services/nodes_service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>

using namespace zarv;

using zarv::bench::LoopBlockMeter;
using zarv::bench::statusMiB;

namespace {

// Runs `step` (which starts its work) and the event loop until `done`, and
// prints its figures.
void measure(const char *name, int count, const std::function<void()> &step, const std::function<bool()> &done) {
  LoopBlockMeter meter;
  QElapsedTimer clock;
  meter.start();
  clock.start();
  step();
  const bool finished = bench::runStep(done, 120000);
  const double seconds = clock.elapsed() / 1000.0 - 0.3;
  const double block = meter.stopMs();
  std::printf("%7d nodes  %-26s %6.2f s  longest block %7.1f ms  peak %7.1f MiB%s\n", count, name, seconds, block,
              statusMiB("VmHWM:"), finished ? "" : "  (did not finish)");
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  const int count = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 10000;
  QTemporaryDir dir;
  AppI18n::setActiveLanguage(QStringLiteral("en"));
  BoxStore store(dir.filePath(QStringLiteral("boxes")));
  store.openBox(box_names::settings)->put(QStringLiteral("locale"), "en");
  for (const QLatin1String name : {box_names::nodesCache, box_names::subscriptions, box_names::processRules}) {
    store.openBox(name);
  }
  if (!bench::storeBenchNodes(store.box(box_names::nodesCache), bench::benchNodes(count))) {
    std::fprintf(stderr, "the seed was not written\n");
    return 1;
  }
  std::unique_ptr<AppContainer> container = createAppContainer(store);
  NodesNotifier &nodes = nodesProvider(*container);

  bool finished = false;
  measure("load the list", count, [&] { bench::startStep(nodes.build(), finished); }, [&] { return finished && !nodes.enriching(); });

  QWidget host;
  host.resize(1280, 720);
  new QVBoxLayout(&host);
  host.show();
  NodesScreen *page = nullptr;
  measure(
      "open the Nodes page", count,
      [&] {
        page = new NodesScreen(*container, nullptr, {}, &host);
        host.layout()->addWidget(page);
        page->show();
      },
      [] { return true; });

  const qint64 added = count + 1;
  measure("add one node", count,
          [&] { bench::startStep(nodes.addNode(bench::benchNodeLink(count + 7, QStringLiteral("Added")), QStringLiteral("Added")), finished); },
          [&] { return finished; });
  measure("edit one node", count,
          [&] { bench::startStep(nodes.updateNode(added, bench::benchNodeLink(count + 8, QStringLiteral("Edited")), QStringLiteral("Edited")), finished); },
          [&] { return finished; });
  measure("record one test result", count,
          [&] {
            QHash<qint64, int> result;
            result.insert(5, 123);
            bench::startStep(nodes.recordConnectionTestResults(result), finished);
          },
          [&] { return finished; });
  measure("delete one node", count, [&] { bench::startStep(nodes.deleteNode(added), finished); }, [&] { return finished; });
  measure("close the Nodes page", count, [&] { delete page; }, [] { return true; });
  measure("open the Nodes page again", count,
          [&] {
            page = new NodesScreen(*container, nullptr, {}, &host);
            host.layout()->addWidget(page);
            page->show();
          },
          [] { return true; });
  delete page;
  container.reset();
  store.closeAll();
  return 0;
}
