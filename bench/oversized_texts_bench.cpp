// Oversized names and values against the whole application, in a fresh
// process: oversized_texts_bench. It starts the program as its entry does
// over a home folder of its own whose stores hold what a hand edit or an
// older version may have left: the active policy named with 50 MB, another
// policy with a name of 1,040,000 characters and 4,500 rules, a node and a process rule
// with 50 MB names and values, and an application entry whose Name= is
// 20 MB. Then it opens the Routing Policy page, imports a policy exchange
// file of 4,500 rules (under the 1 MiB limit) and scrolls through its rules,
// opens the Nodes and Process rules pages and the application picker, and
// adds a node from a 10 MB share link. With the 50 MB policy still stored it
// saves another policy and deletes the 50 MB one on the Routing Policy page
// (each step ends when the store has the change), and changes the interface
// language on the Settings page. The settings box also holds a front-proxy
// map and LAN listener settings of 50 MB each, and a second process rule is
// named with 50 MB: it activates the policies with the long names (on the
// Routing Policy page, then from the tray's menu), opens the tray's "Select
// policy" menu with the 50 MB name in it, opens the editor of the node with
// the 50 MB name, opens the application picker over 3,000 installed
// applications, opens Home, connects the stand-in core (QUAB4_MIHOMO_PATH)
// with per-application routing on, opens the front-proxy picker with the
// 50 MB node among the nodes and types in its search, chooses a front proxy
// and disconnects. For each step it prints the longest block of the event
// loop and how long the step took. Aim: 30 ms. The stores have no
// generation table, as a version from before it left them; the quit at the
// end is timed to the end of the process (ZARV_BENCH_QUIT_AT_START=1: right
// after the start, while its reads may still run).

#include "app/app_router.h"
#include "app/desktop_shell.h"
#include "app/program_end.h"
#include "app/quab4_app.h"
#include "app/zarv_application.h"
#include "base/async/async.h"
#include "base/async/worker_task.h"
#include "desktop_bench.h"
#include "local_port.h"
#include "base/i18n/app_i18n.h"
#include "base/base_providers.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "features/connect/connect_providers.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/widgets/node_parameter_dialog.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_draft_notifier.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/policy/providers/policy_page_actions.h"
#include "features/policy/screens/policy_screen.h"
#include "features/policy/widgets/rule_editor.h"
#include "features/tray/models/tray_menu.h"
#include "features/tray/tray_providers.h"
#include "features/tray/widgets/qt_tray_backend.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state_notifier.h"
#include "node_list_seed.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QScreen>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QListView>
#include <QPointer>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zarv;
using zarv::bench::freeLocalPort;

namespace {

constexpr int kStepLimitMs = 300000;
constexpr qsizetype kHugeName = 50 * 1000 * 1000;

void measure(const char *name, const std::function<void()> &step, const std::function<bool()> &done,
             int limitMs = kStepLimitMs) {
  const bench::StepFigures figures = bench::measureStep(step, done, limitMs);
  std::printf("oversized  %-34s longest block %7.1f ms (cpu %6.1f)  %7.2f s  peak %7.1f MiB%s\n", name,
              figures.blockMs, figures.blockCpuMs, figures.seconds, bench::statusMiB("VmHWM:"),
              figures.finished ? "" : "  (did not finish)");
  std::fflush(stdout);
  // When the longest block was, on the clock of `perf record -k CLOCK_MONOTONIC`.
  std::fprintf(stderr, "block of %s: %.6f..%.6f\n", name, figures.longestFromS, figures.longestToS);
}

OrderedJson policyJson(qint64 id, const QString &name, int rules) {
  OrderedJson list = OrderedJson::array();
  for (int i = 0; i < rules; ++i) {
    list.push_back({{"id", QStringLiteral("r%1").arg(i).toStdString()},
                    {"rule_type", "domain"},
                    {"match_value", QStringLiteral("host%1.example").arg(i).toStdString()},
                    {"action", "direct"},
                    {"sort_order", i}});
  }
  list.push_back({{"id", "last"}, {"rule_type", "match"}, {"action", "proxy"}, {"sort_order", rules}});
  return {{"id", id}, {"name", name.toStdString()}, {"emoji", "✨"}, {"is_builtin", false}, {"rules", list}};
}

// ZARV_BENCH_OVERSIZED names the stored texts made huge, comma separated
// (default all): policy, node, rule, rulename, front, listeners.
bool huge(const char *what) {
  const QString only = qEnvironmentVariable("ZARV_BENCH_OVERSIZED");
  return only.isEmpty() || only.split(QLatin1Char(',')).contains(QLatin1String(what));
}

// The installed applications of a full desktop: kApplications entries, each
// starting a program of its own (in `binDir`, put on PATH) with an icon file.
constexpr int kApplications = 3000;

bool seedApplications(const QString &dataHome, const QString &binDir) {
  QDir().mkpath(binDir);
  const QString iconFile = dataHome + QStringLiteral("/app-icon.png");
  QImage icon(96, 96, QImage::Format_ARGB32);
  icon.fill(QColor(0x33, 0x88, 0xCC));
  if (!icon.save(iconFile)) {
    return false;
  }
  for (int i = 0; i < kApplications; ++i) {
    const QString program = QStringLiteral("bench-app-%1").arg(i);
    QFile script(binDir + QLatin1Char('/') + program);
    if (!script.open(QIODevice::WriteOnly)) {
      return false;
    }
    script.write("#!/bin/sh\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile entry(dataHome + QStringLiteral("/applications/%1.desktop").arg(program));
    if (!entry.open(QIODevice::WriteOnly)) {
      return false;
    }
    entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Application %1 of the desktop\nExec=%2\nIcon=%3\n")
                    .arg(i)
                    .arg(program, iconFile)
                    .toUtf8());
  }
  return true;
}

bool dropGenerationTables(const QString &documents) {
  for (const QLatin1String name : {box_names::settings, box_names::nodesCache, box_names::subscriptions,
                                   box_names::processRules}) {
    const QString connection = QStringLiteral("bench-drop-") + name;
    bool dropped = false;
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
      db.setDatabaseName(QDir(documents).filePath(name + QStringLiteral(".box.sqlite")));
      if (db.open()) {
        QSqlQuery query(db);
        dropped = query.exec(QStringLiteral("DROP TABLE IF EXISTS box_generation"));
        query.finish();
        db.close();
      }
    }
    QSqlDatabase::removeDatabase(connection);
    if (!dropped) {
      return false;
    }
  }
  return true;
}

// The program's own end, timed from the window's close: the shutdown until
// its event loop ends, then the workers it waits for (at most
// kWorkersAtEndGrace) before the process ends.
int quitMeasured(bench::BenchDesktop &desktop) {
  QElapsedTimer clock;
  clock.start();
  const int status = desktop.closeAndRun();
  const double loop = clock.elapsed() / 1000.0;
  const bool workersEnded = workerPool().waitForDone(static_cast<int>(kWorkersAtEndGrace.count()));
  std::printf("oversized  %-34s loop ended %6.2f s, %s, the process ends at %6.2f s\n", "quit (50 MB stored)", loop,
              workersEnded ? "workers ended" : "workers still running: not waited for", clock.elapsed() / 1000.0);
  std::fflush(stdout);
  endWithoutLateWorkers(status, std::chrono::milliseconds(0), {});
  return status;
}

bool seedHome(const QString &documents, const QString &dataHome, const QString &binDir, const QString &exchangeFile) {
  BoxStore store(documents);
  Box *settings = store.openBox(box_names::settings);
  settings->put(QStringLiteral("locale"), "en");
  settings->put(QStringLiteral("system_proxy_enabled"), false);
  OrderedJson policies = OrderedJson::array();
  policies.push_back(policyJson(1001, QString(huge("policy") ? kHugeName : 10, QLatin1Char('P')), 3));
  policies.push_back(policyJson(1002, QString(1040000, QLatin1Char('L')), 4500));
  settings->put(QStringLiteral("desktop_custom_policies_v1"), policies);
  settings->put(QStringLiteral("last_policy_id"), 1001);
  settings->put(QStringLiteral("last_node_id"), 2);
  settings->put(QStringLiteral("process_rules_enabled"), true);
  settings->put(QStringLiteral("mihomo_api_port"), freeLocalPort());
  settings->put(QStringLiteral("mihomo_mixed_port"), freeLocalPort());
  // Small settings with a 50 MB value each, as a hand edit may leave them
  // (the store itself refuses to write them).
  const auto handWritten = [settings](const char *key, const OrderedJson &value) {
    return writeBoxTexts(settings->location(), settings->writeCount(),
                         {BoxText{QString::fromLatin1(key), QByteArray::fromStdString(json::dumpCompact(value)), 0}});
  };
  if (!handWritten("front_proxy_by_outbound",
                   OrderedJson{{"node:2", 3}, {"filler", std::string(huge("front") ? kHugeName : 10, 'f')}}) ||
      !handWritten("proxy_listeners_v1", OrderedJson{{"lanEnabled", false},
                                                     {"lanAddress", std::string(huge("listeners") ? kHugeName : 10, '1')}})) {
    return false;
  }

  OrderedJson rule = {{"id", "huge"},          {"app_name", ""},      {"match_type", "process_name"},
                      {"match_value", std::string(huge("rule") ? kHugeName : 10, 'v')}, {"action", "direct"}, {"enabled", true},
                      {"order", 0}};
  OrderedJson named = {{"id", "named"},
                       {"app_name", std::string(huge("rulename") ? kHugeName : 10, 'a')},
                       {"match_type", "process_name"},
                       {"match_value", "named-app"},
                       {"action", "proxy"},
                       {"enabled", true},
                       {"order", 1}};
  store.openBox(box_names::processRules)->put(QStringLiteral("rules"), OrderedJson::array({rule, named}));
  store.openBox(box_names::subscriptions);

  QList<Node> nodes = bench::benchNodes(100);
  nodes[0].name = QString(huge("node") ? kHugeName : 10, QLatin1Char('n'));
  // It passed a test: the pickers offer it.
  nodes[0].latencyMs = 45;
  if (!bench::storeBenchNodes(store.openBox(box_names::nodesCache), std::move(nodes))) {
    return false;
  }
  store.closeAll();
  // The stores as a version from before the generation table left them: the
  // start's own pass over them must work without it.
  if (!dropGenerationTables(documents)) {
    return false;
  }

  QDir().mkpath(dataHome + QStringLiteral("/applications"));
  QFile entry(dataHome + QStringLiteral("/applications/huge.desktop"));
  if (!entry.open(QIODevice::WriteOnly)) {
    return false;
  }
  entry.write("[Desktop Entry]\nType=Application\nExec=sh\nName=");
  entry.write(QByteArray(20 * 1000 * 1000, 'a'));
  entry.write("\n");
  entry.close();
  if (!seedApplications(dataHome, binDir)) {
    return false;
  }

  // The exchange file: 4,500 rules, 848 KB as the one that froze the window.
  OrderedJson body = policyJson(0, QStringLiteral("Imported"), 4500);
  body.erase("id");
  QFile file(exchangeFile);
  if (!file.open(QIODevice::WriteOnly)) {
    return false;
  }
  file.write(QByteArray::fromStdString(
      OrderedJson({{"schema", "zarv.policy"}, {"version", 1}, {"policy", body}}).dump(2)));
  return file.size() < 1024 * 1024;
}

bool shown(QWidget *page) { return page != nullptr && page->isVisible(); }

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QTemporaryDir home;
  const QString documents = bench::useHomeOfItsOwn(home);
  const QString dataHome = home.filePath(QStringLiteral("data"));
  const QString exchangeFile = home.filePath(QStringLiteral("rules.zarv-policy.json"));

  ZarvApplication application(argc, argv);
  bench::ConnectionLogLifetime logLifetime;
  bench::nameAsTheApplication();
  // The tray's own backend; a choice from its menu is what a click on the
  // entry emits.
  QPointer<TrayBackend> trayBackend;
  TrayBackend::setDefaultFactory([&trayBackend] {
    auto backend = std::make_unique<QtTrayBackend>();
    trayBackend = backend.get();
    return backend;
  });
  const QString binDir = home.filePath(QStringLiteral("bin"));
  qputenv("PATH", (binDir + QLatin1Char(':')).toUtf8() + qgetenv("PATH"));
  if (!seedHome(documents, dataHome, binDir, exchangeFile)) {
    std::fprintf(stderr, "the seed was not written\n");
    return 1;
  }

  bench::BenchDesktop desktop;
  DesktopMainWindow &window = desktop.window();

  std::printf("oversized_texts_bench: load average %s, %d processors\n", bench::loadAverage().constData(),
              QThread::idealThreadCount());
  AppContainer *container = nullptr;
  measure(
      "start (50 MB names stored)", [&] { desktop.start(); },
      [&] {
        container = desktop.started();
        return container != nullptr && nodesProvider(*container).hasList() && !nodesProvider(*container).enriching();
      });
  if (container == nullptr || window.findChild<Quab4App *>() == nullptr) {
    std::fprintf(stderr, "the application did not start\n");
    return 1;
  }
  // ZARV_BENCH_QUIT_AT_START=1: the quit right after the start, while its
  // reads of the 50 MB values may still run.
  if (qEnvironmentVariableIntValue("ZARV_BENCH_QUIT_AT_START") == 1) {
    return quitMeasured(desktop);
  }
  AppRouter &router = window.findChild<Quab4App *>()->router();
  const auto policyPage = [&window] { return window.findChild<PolicyScreen *>(); };

  measure(
      "open Routing Policy", [&] { router.go(QStringLiteral("/policy")); },
      [&] { return shown(policyPage()) && policyDraftProvider(*container).value() != nullptr; });
  const auto activate = [&](qint64 id, const char *name) {
    PolicyScreen *page = policyPage();
    auto *button = page != nullptr ? page->findChild<QWidget *>(QStringLiteral("activate-policy-%1").arg(id)) : nullptr;
    if (button == nullptr) {
      std::fprintf(stderr, "the page has no activate button for %lld\n", static_cast<long long>(id));
      return;
    }
    measure(
        name, [&] { bench::click(button); },
        [&] {
          return activePolicyIdProvider(*container).value() == id && !activatingPolicyIdProvider(*container).value();
        });
  };
  activate(1002, "activate 1,040,000-char name");
  activate(1001, "activate the 50 MB name");
  const auto chooseFromTray = [&](qint64 id, const char *name) {
    if (trayBackend == nullptr) {
      std::fprintf(stderr, "the tray has no backend\n");
      return;
    }
    measure(
        name, [&] { Q_EMIT trayBackend->menuClicked(TrayMenuKey::selectPolicy(id)); },
        [&] {
          return activePolicyIdProvider(*container).value() == id && !activatingPolicyIdProvider(*container).value();
        });
  };
  chooseFromTray(1002, "choose 1,040,000-char name (tray)");
  chooseFromTray(1001, "choose the 50 MB name (tray)");
  {
    // The tray's menu as the tray makes it, its "Select policy" menu opened.
    std::unique_ptr<QMenu> trayMenu;
    QPointer<QMenu> policyMenu;
    measure(
        "tray: open Select policy (50 MB)",
        [&] {
          trayMenu = QtTrayBackend::buildMenu(TrayMenuBuilder::build(readTrayMenuInputs(*container, QString())),
                                              [](const QString &) {});
          policyMenu = trayMenu->findChild<QMenu *>(QStringLiteral("tray-menu-open_policy"));
          if (policyMenu != nullptr) {
            policyMenu->popup(QPoint(0, 0));
          }
        },
        [&] { return policyMenu != nullptr && policyMenu->isVisible(); });
    if (policyMenu != nullptr) {
      std::printf("oversized  the Select policy menu is %d px wide (screen %d px)\n", policyMenu->width(),
                  policyMenu->screen() != nullptr ? policyMenu->screen()->geometry().width() : 0);
      policyMenu->hide();
    } else {
      std::fprintf(stderr, "the tray menu has no Select policy menu\n");
    }
  }
  if (PolicyScreen *page = policyPage()) {
    if (auto *tile = page->findChild<QWidget *>(QStringLiteral("policy-tile-1002"))) {
      measure(
          "select 1,040,000-char name, 4,500", [&] { bench::click(tile); },
          [&] {
            const auto draft = policyDraftProvider(*container).value();
            return draft && draft->policy->id == 1002;
          });
    }
    page->setFileDialogs(PolicyFileDialogs{
        [](QWidget *, const QString &, const QString &, const QString &) { return QString(); },
        [exchangeFile](QWidget *, const QString &, const QString &) { return exchangeFile; }});
    if (auto *import = page->findChild<QWidget *>(QStringLiteral("policy-import"))) {
      measure(
          "import 4,500 rules (848 KB)", [&] { bench::click(import); },
          [&] {
            const auto draft = policyDraftProvider(*container).value();
            return draft && !draft->policy->id && draft->policy->rules.size() == 4501;
          });
    } else {
      std::fprintf(stderr, "the page has no import button\n");
    }
    if (auto *editor = page->findChild<RuleEditor *>(QStringLiteral("rule-editor"))) {
      QScrollBar *bar = editor->rulesView()->verticalScrollBar();
      int steps = 0;
      QTimer scrolling;
      scrolling.setInterval(16);
      QObject::connect(&scrolling, &QTimer::timeout, [&] {
        bar->setValue(bar->value() + bar->maximum() / 60 + 1);
        ++steps;
      });
      measure(
          "scroll through 4,500 rules", [&] { scrolling.start(); },
          [&] { return bar->value() >= bar->maximum() || steps > 200; });
      scrolling.stop();
    }
  }
  // The import left the draft changed: leaving the page asks, and the user
  // discards it, as the Nodes page can only open then.
  measure(
      "leave Routing Policy (discard)",
      [&] { router.go(QStringLiteral("/home")); },
      [&] {
        if (QWidget *dialog = bench::visibleTopLevel(QStringLiteral("policy-unsaved-changes-dialog"))) {
          if (auto *discard = dialog->findChild<QWidget *>(QStringLiteral("policy-discard-changes"))) {
            bench::click(discard);
          }
        }
        return router.location() == QLatin1String("/home");
      });
  measure(
      "open Nodes (a 50 MB node name)", [&] { router.go(QStringLiteral("/nodes")); },
      [&] {
        QWidget *page = window.findChild<QWidget *>(QStringLiteral("nodes-page"));
        auto *table = page != nullptr ? page->findChild<QTableView *>() : nullptr;
        return shown(page) && table != nullptr && table->isVisible() && table->model() != nullptr &&
               table->model()->rowCount() > 0;
      });
  if (auto *nodesPage = window.findChild<QWidget *>(QStringLiteral("nodes-page"))) {
    const auto view = nodesProvider(*container).view();
    const std::optional<Node> hugeNode = view->find(1) ? std::optional<Node>(*view->find(1)) : std::nullopt;
    bool closed = false;
    if (hugeNode) {
      measure(
          "node editor (50 MB name)",
          [&] { bench::startStep(showEditNodeDialog(nodesPage, *container, *hugeNode), closed); },
          [&] { return bench::visibleTopLevel(QStringLiteral("node-parameter-dialog")) != nullptr; });
      if (QWidget *dialog = bench::visibleTopLevel(QStringLiteral("node-parameter-dialog"))) {
        dialog->close();
      }
      bench::runStep([&] { return closed; }, kStepLimitMs);
    }
  }
  measure(
      "open Process rules (50 MB value)", [&] { router.go(QStringLiteral("/process-rules")); },
      [&] {
        QWidget *list = window.findChild<QWidget *>(QStringLiteral("process-rules-list"));
        return shown(window.findChild<QWidget *>(QStringLiteral("process-rules-screen"))) && shown(list) &&
               list->findChild<QWidget *>(QStringLiteral("process-rule-row-huge")) != nullptr;
      });
  if (auto *add = window.findChild<QWidget *>(QStringLiteral("process-rules-add")); add != nullptr && add->isVisible()) {
    measure(
        "app picker (3,000 apps, 20 MB Name=)", [&] { bench::click(add); },
        [&] {
          // Every application is listed, the 20 MB one among them (named
          // after its program, which "sh" may link to): the one whose name is
          // the start of the 20 MB one.
          QWidget *dialog = bench::visibleTopLevel(QStringLiteral("app-picker-dialog"));
          if (dialog == nullptr) {
            return false;
          }
          QStringList names;
          if (auto *grid = dialog->findChild<QAbstractItemView *>(QStringLiteral("app-picker-grid"))) {
            for (int row = 0; grid->model() != nullptr && row < grid->model()->rowCount(); ++row) {
              names.append(grid->model()->index(row, 0).data().toString());
            }
          } else {
            for (const QAbstractButton *tile : dialog->findChildren<QAbstractButton *>()) {
              if (tile->objectName().startsWith(QStringLiteral("app-tile-"))) {
                names.append(tile->accessibleName());
              }
            }
          }
          return names.size() > kApplications && std::any_of(names.cbegin(), names.cend(), [](const QString &name) {
                   return name.startsWith(QStringLiteral("aaaaaaaa"));
                 });
        });
    if (QWidget *dialog = bench::visibleTopLevel(QStringLiteral("app-picker-dialog"))) {
      dialog->close();
    }
  } else {
    std::fprintf(stderr, "the Process rules page has no add button\n");
  }
  bool added = false;
  const QString hugeLink = QStringLiteral("trojan://pw@192.0.2.1:443#") + QString(10 * 1000 * 1000, QLatin1Char('n'));
  measure(
      "add a node from a 10 MB link",
      [&] {
        bench::startStep(
            [](NodesNotifier &nodes, QString link) -> QCoro::Task<void> { co_await nodes.addNode(link, QString()); }(
                nodesProvider(*container), hugeLink),
            added);
      },
      [&] { return added; });

  // Home and the connection, with the 50 MB front-proxy map and listener
  // settings stored and the 50 MB process rule routed.
  measure(
      "open Home (50 MB settings)", [&] { router.go(QStringLiteral("/home")); },
      [&] { return shown(window.findChild<QWidget *>(QStringLiteral("proxy-listener-controls"))); });
  CoreConnectionController &controller = coreConnectionControllerProvider(*container);
  const auto status = [&] { return mihomoStateProvider(*container).value().status; };
  bool connected = false;
  measure(
      "Connect (50 MB settings)", [&] { bench::startStep(controller.connect(), connected); },
      [&] { return connected; });
  std::printf("oversized  the core %s\n", status() == MihomoStatus::connected ? "connected" : "did NOT connect");
  if (auto *open = window.findChild<QWidget *>(QStringLiteral("dashboard-select-front-proxy"));
      open != nullptr && open->isVisible() && open->isEnabled()) {
    QListView *list = nullptr;
    measure(
        "front-proxy picker (50 MB node)", [&] { bench::click(open); },
        [&] {
          QWidget *dialog = bench::visibleTopLevel(QStringLiteral("node-picker-dialog"));
          list = dialog != nullptr ? dialog->findChild<QListView *>(QStringLiteral("node-picker-list")) : nullptr;
          return list != nullptr && list->model() != nullptr && list->model()->rowCount() > 0;
        });
    if (list != nullptr) {
      bool listed = false;
      for (int row = 0; row < list->model()->rowCount(); ++row) {
        listed = listed || list->model()->index(row, 0).data(Qt::AccessibleTextRole) == QLatin1String("node-picker-node-1");
      }
      std::printf("oversized  the 50 MB node is %s the picker\n", listed ? "in" : "NOT in");
      auto *search = list->window()->findChild<QLineEdit *>(QStringLiteral("node-picker-search"));
      if (search != nullptr) {
        measure(
            "type in the picker's search",
            [&] {
              QKeyEvent press(QEvent::KeyPress, Qt::Key_N, Qt::NoModifier, QStringLiteral("n"));
              QCoreApplication::sendEvent(search, &press);
              QKeyEvent release(QEvent::KeyRelease, Qt::Key_N, Qt::NoModifier, QStringLiteral("n"));
              QCoreApplication::sendEvent(search, &release);
            },
            [&] { return search->text() == QLatin1String("n"); });
      }
      if (QWidget *dialog = bench::visibleTopLevel(QStringLiteral("node-picker-dialog"))) {
        dialog->close();
      }
    }
  } else {
    std::fprintf(stderr, "Home has no front-proxy button to click\n");
  }
  const auto nodeView = nodesProvider(*container).view();
  if (const Node *front = nodeView->find(5)) {
    bool chosen = false;
    measure(
        "choose a front proxy", [&] { bench::startStep(controller.setFrontProxy(*front), chosen); },
        [&] { return chosen; });
  }
  bool disconnected = false;
  measure(
      "Disconnect", [&] { bench::startStep(controller.disconnect(), disconnected); },
      [&] { return disconnected; });

  // The 50 MB policy is still stored: saving another policy, changing the
  // interface language and deleting it each rewrite or rebuild the list.
  router.go(QStringLiteral("/policy"));
  bench::runStep([&] { return shown(policyPage()); }, kStepLimitMs);
  PolicyListNotifier &policies = policyListProvider(*container);
  // Each step ends when the store has the change.
  const auto written = [](PolicyWrite write) -> QCoro::Task<void> { co_await write.stored(); };
  bool saved = false;
  measure(
      "save a policy (50 MB stored)",
      [&] {
        policies.save(PolicyPageActions::newPolicy(QStringLiteral("Bench"), QString()));
        bench::startStep(written(policies.lastWrite()), saved);
      },
      [&] { return saved; });
  activePolicyIdProvider(*container).setValue(1002);
  bool removed = false;
  measure(
      "delete the 50 MB policy",
      [&] {
        policies.remove(1001);
        bench::startStep(written(policies.lastWrite()), removed);
      },
      [&] { return removed; });
  // Where the user changes it.
  router.go(QStringLiteral("/settings"));
  bench::runStep([&] { return shown(window.findChild<QWidget *>(QStringLiteral("settings-screen"))); }, kStepLimitMs);
  measure(
      "change the language (50 MB stored)",
      [&] { appStorageProvider(*container).setLocale(QStringLiteral("de")); },
      [&] { return policies.value() && policies.value()->at(1).name == QStringLiteral("Globaler Proxy"); });

  return quitMeasured(desktop);
}
