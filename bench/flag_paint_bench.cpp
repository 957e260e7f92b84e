// The country flags of a large node list, in a fresh process:
// flag_paint_bench COUNT. COUNT nodes stored as the application stores them,
// their countries taken in turn from every flag the build ships, and the real
// Nodes page over them at 1440 x 920. It prints, for the first paint (no flag
// drawn yet), the wait until the flags of the shown rows are drawn on
// workers, a repaint with them, and a scroll through the whole list page by
// page (once while the flags of each page are still to be drawn, once
// again), how long the step took and the longest block of the event loop.
// Run it with QT_SCALE_FACTOR=2 for a screen of pixel ratio 2, and with
// ZARV_BENCH_NO_FLAG_PICTURES=1 for the same list with place-markers only
// (the table's own cost).

#include "app/app_providers.h"
#include "base/async/async.h"
#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/screens/nodes_screen.h"
#include "features/nodes/widgets/nodes_table.h"
#include "loop_block_meter.h"
#include "node_list_seed.h"
#include "shared/widgets/country_flag_painter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>

using namespace zarv;

using zarv::bench::LoopBlockMeter;

namespace {

void report(const char *name, double ms, double block) {
  std::printf("%-44s %9.1f ms  longest block %7.1f ms\n", name, ms, block);
  std::fflush(stdout);
}

// Runs `step` and then the event loop until the flags asked for are drawn.
void measure(const char *name, const std::function<void()> &step) {
  LoopBlockMeter meter;
  QElapsedTimer clock;
  meter.start();
  clock.start();
  step();
  bench::runStep([] { return !CountryFlagPictures::instance().pending(); }, 60000);
  const double ms = clock.nsecsElapsed() / 1e6;
  report(name, ms, meter.stopMs());
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  const int count = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 10000;
  const QString assets = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../data/zarv_assets"));
  setCountryFlagAssetRoot(assets);
  QStringList codes;
  for (const QString &file : QDir(assets + QStringLiteral("/assets/flags/svg")).entryList({QStringLiteral("??.svg")})) {
    codes.append(file.left(2).toUpper());
  }
  if (codes.isEmpty()) {
    std::fprintf(stderr, "no flag pictures under %s\n", qPrintable(assets));
    return 1;
  }
  QTemporaryDir dir;
  if (qEnvironmentVariableIsSet("ZARV_BENCH_NO_FLAG_PICTURES")) {
    setCountryFlagAssetRoot(dir.path());
  }
  AppI18n::setActiveLanguage(QStringLiteral("en"));
  BoxStore store(dir.filePath(QStringLiteral("boxes")));
  store.openBox(box_names::settings)->put(QStringLiteral("locale"), "en");
  for (const QLatin1String name : {box_names::nodesCache, box_names::subscriptions, box_names::processRules}) {
    store.openBox(name);
  }
  QList<Node> nodes = bench::benchNodes(count);
  for (int i = 0; i < nodes.size(); ++i) {
    nodes[i].country = codes.at(i % codes.size());
  }
  if (!bench::storeBenchNodes(store.box(box_names::nodesCache), nodes)) {
    std::fprintf(stderr, "the seed was not written\n");
    return 1;
  }
  std::unique_ptr<AppContainer> container = createAppContainer(store);
  NodesNotifier &notifier = nodesProvider(*container);
  bool finished = false;
  bench::startStep(notifier.build(), finished);
  bench::runStep([&] { return finished && !notifier.enriching(); }, 120000);

  QWidget host;
  host.resize(1440, 920);
  new QVBoxLayout(&host);
  host.show();
  auto *page = new NodesScreen(*container, nullptr, {}, &host);
  host.layout()->addWidget(page);
  page->show();
  QCoreApplication::processEvents();
  QTableView *view = page->findChild<NodesTable *>(QStringLiteral("nodes-own-table"))->view();
  QWidget *viewport = view->viewport();
  std::printf("%d nodes, %d flag pictures, pixel ratio %.1f, %d rows shown\n", count, static_cast<int>(codes.size()),
              viewport->devicePixelRatioF(), viewport->height() / std::max(1, view->rowHeight(0)));

  measure("first paint, flags drawn on workers after", [&] { viewport->repaint(); });
  QElapsedTimer clock;
  clock.start();
  constexpr int kRepaints = 20;
  for (int i = 0; i < kRepaints; ++i) {
    viewport->repaint();
  }
  report("one repaint of the shown rows, flags drawn", clock.nsecsElapsed() / 1e6 / kRepaints, 0);

  QScrollBar *bar = view->verticalScrollBar();
  const auto scrollThrough = [&] {
    int pages = 0;
    double longestPaint = 0;
    for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->pageStep())) {
      bar->setValue(value);
      QElapsedTimer paint;
      paint.start();
      viewport->repaint();
      longestPaint = std::max(longestPaint, paint.nsecsElapsed() / 1e6);
      QCoreApplication::processEvents();
      ++pages;
    }
    std::printf("  %d pages, longest paint of one page %.1f ms\n", pages, longestPaint);
  };
  bar->setValue(0);
  measure("scroll through, flags of each page new", scrollThrough);
  measure("scroll through again", scrollThrough);
  delete page;
  container.reset();
  store.closeAll();
  return 0;
}
