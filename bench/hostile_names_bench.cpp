// Node names written as markup, against the whole application, in a fresh
// process: hostile_names_bench. It starts the program as its entry does over
// a home folder of its own whose node list holds a name that reads as markup
// (a bold tag, then a picture from a local PNG file at 99999 x 99999 pixels,
// then a few words; under 256 characters, as a subscription may serve it) and
// the same name without the markup. On the Nodes page at 1280 x 720 it rests
// the pointer on each cut name until its tip is shown and drawn, then shows
// the "Connected to" message with each name. For each step it prints the
// longest block of the event loop, how far the resident memory peaked above
// what the process held before the step, and the size of the tip or message.
// Aim: the markup name costs what the plain one does (a block of 30 ms or
// less, a few MiB), and nothing is larger than the screen. Run it on an X
// server (QT_QPA_PLATFORM=xcb under xvfb-run, as scripts/bench.sh does):
// off-screen the toolkit draws no window of that size, and the cost is not seen.

#include "app/app_router.h"
#include "app/desktop_main_window.h"
#include "app/quab4_app.h"
#include "app/zarv_application.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "desktop_bench.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/nodes_page_model.h"
#include "features/nodes/providers/nodes_table_model.h"
#include "features/nodes/widgets/nodes_table.h"
#include "node_list_seed.h"
#include "shared/widgets/transient_message.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QToolTip>

#include <cstdio>
#include <functional>

using namespace zarv;

namespace {

constexpr int kStepLimitMs = 600000;

// Sets the process's peak resident size back to what it holds now, so that
// the next reading of the peak is that of one step.
void resetPeakMemory() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) {
    clear.write("5");
  }
}

QLabel *shownTip() {
  for (QWidget *widget : QApplication::topLevelWidgets()) {
    if (widget->inherits("QTipLabel") && widget->isVisible()) {
      return static_cast<QLabel *>(widget);
    }
  }
  return nullptr;
}

void measure(const char *name, const std::function<void()> &step, const std::function<bool()> &done,
             const std::function<QSize()> &size) {
  const double before = bench::statusMiB("VmRSS:");
  resetPeakMemory();
  const bench::StepFigures figures = bench::measureStep(step, done, kStepLimitMs);
  const QSize shown = size();
  std::printf("hostile  %-34s longest block %8.1f ms (cpu %8.1f)  %7.2f s  peak +%7.1f MiB  shown %dx%d%s\n", name,
              figures.blockMs, figures.blockCpuMs, figures.seconds, bench::statusMiB("VmHWM:") - before,
              shown.width(), shown.height(), figures.finished ? "" : "  (did not finish)");
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // A short path: the picture's tag then fits in the first line of the tip.
  QTemporaryDir home(QDir::tempPath() + QStringLiteral("/hn-XXXXXX"));
  const QString documents = bench::useHomeOfItsOwn(home);

  ZarvApplication application(argc, argv);
  bench::ConnectionLogLifetime logLifetime;
  bench::nameAsTheApplication();

  // Any picture the user's account may read will do.
  const QString picture = home.filePath(QStringLiteral("p.png"));
  QImage image(64, 64, QImage::Format_ARGB32);
  image.fill(QColor(0xE0, 0x40, 0x40));
  if (!image.save(picture)) {
    std::fprintf(stderr, "the picture was not written\n");
    return 1;
  }
  const QString words = QStringLiteral(" Tokyo streaming node for the whole family");
  const QString markup = QStringLiteral("<b>x</b><img src=\"%1\" width=99999 height=99999>").arg(picture) + words;
  const QString plain = QStringLiteral("x") + words;
  {
    BoxStore store(documents);
    Box *settings = store.openBox(box_names::settings);
    settings->put(QStringLiteral("locale"), "en");
    settings->put(QStringLiteral("system_proxy_enabled"), false);
    QList<Node> nodes = bench::benchNodes(20);
    nodes[0].name = markup;
    nodes[1].name = plain;
    if (!bench::storeBenchNodes(store.openBox(box_names::nodesCache), std::move(nodes))) {
      std::fprintf(stderr, "the seed was not written\n");
      return 1;
    }
    store.closeAll();
  }

  bench::BenchDesktop desktop;
  DesktopMainWindow &window = desktop.window();
  std::printf("hostile_names_bench: load average %s, %d processors, a name of %lld characters\n",
              bench::loadAverage().constData(), QThread::idealThreadCount(), static_cast<long long>(markup.size()));
  AppContainer *container = nullptr;
  desktop.start();
  bench::runStep(
      [&] {
        container = desktop.started();
        return container != nullptr && nodesProvider(*container).hasList();
      },
      kStepLimitMs);
  auto *root = window.findChild<Quab4App *>();
  if (container == nullptr || root == nullptr) {
    std::fprintf(stderr, "the application did not start\n");
    return 1;
  }
  window.resize(1280, 720);
  root->router().go(QStringLiteral("/nodes"));
  NodesTable *table = nullptr;
  bench::runStep(
      [&] {
        table = window.findChild<NodesTable *>();
        return table != nullptr && table->isVisible() && table->model()->rowCount() > 1;
      },
      kStepLimitMs);
  if (table == nullptr) {
    std::fprintf(stderr, "the Nodes page did not open\n");
    return 1;
  }

  const auto hover = [&](const char *name, qint64 id) {
    QTableView *view = table->view();
    int row = -1;
    for (int i = 0; i < table->model()->rowCount(); ++i) {
      if (table->model()->nodeAt(i).id == id) {
        row = i;
      }
    }
    const QRect cell = view->visualRect(table->model()->index(row, NodesTableModel::name));
    QToolTip::hideText();
    bench::runStep([] { return !QToolTip::isVisible(); }, kStepLimitMs);
    measure(
        name,
        [&] {
          // What the toolkit sends when the pointer has rested on the cell.
          QHelpEvent help(QEvent::ToolTip, cell.center(), view->viewport()->mapToGlobal(cell.center()));
          QApplication::sendEvent(view->viewport(), &help);
        },
        [] { return QToolTip::isVisible(); },
        [] {
          QLabel *tip = shownTip();
          return tip != nullptr ? tip->size() : QSize();
        });
  };
  hover("hover the cut name, no markup", 2);
  hover("hover the cut name, markup", 1);
  hover("hover the cut name, markup again", 1);
  QToolTip::hideText();

  const auto toast = [&](const char *name, const QString &nodeName) {
    measure(
        name, [&] { TransientMessage::show(&window, useNodeMessage(true, nodeName, QStringLiteral("en"))); },
        [&] { return !TransientMessage::current(&window).isEmpty(); },
        [&] {
          auto *bar = window.findChild<QLabel *>(QStringLiteral("transient-message"));
          return bar != nullptr ? bar->size() : QSize();
        });
  };
  toast("\"Connected to\" message, no markup", plain);
  toast("\"Connected to\" message, markup", markup);
  return desktop.closeAndRun();
}
