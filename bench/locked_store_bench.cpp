// Connect while another program holds the settings store's write lock, in a
// fresh process: locked_store_bench. It starts the program as its entry does
// over a home folder of its own, with two untested nodes in a node group,
// and connects the stand-in core (QUAB4_MIHOMO_PATH) through the group (its
// choice tested first): once with the store free, once while another
// connection to settings.box.sqlite holds "BEGIN IMMEDIATE" for the whole
// step, and disconnects each time. Then it lets the lock go and waits for
// the settings written meanwhile to reach the file. For each step it prints
// the longest block of the event loop, how long the step took and the load
// average it ran under. Aim: 30 ms, the lock held or not.

#include "app/zarv_application.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "desktop_bench.h"
#include "local_port.h"
#include "features/connect/connect_providers.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "features/node_groups/models/node_group.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state_notifier.h"
#include "node_list_seed.h"

#include <QApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zarv;
using zarv::bench::freeLocalPort;

namespace {

constexpr int kStepLimitMs = 120000;
constexpr qint64 kGroupId = 41;

void measure(const char *name, const std::function<void()> &step, const std::function<bool()> &done,
             const std::function<QString()> &outcome) {
  const QByteArray load = bench::loadAverage();
  const bench::StepFigures figures = bench::measureStep(step, done, kStepLimitMs);
  std::printf("locked_store  %-40s longest block %8.1f ms (cpu %6.1f)  %7.2f s  %s%s  [load %s]\n", name,
              figures.blockMs, figures.blockCpuMs, figures.seconds, qPrintable(outcome()),
              figures.finished ? "" : "  (did not finish)", load.constData());
  std::fflush(stdout);
}

NodeGroup benchGroup() {
  NodeGroup group;
  group.id = kGroupId;
  group.name = QStringLiteral("Pair");
  group.strategy = NodeGroupStrategy::fallback;
  group.nodeIds = {1, 2};
  group.healthCheckUrl = QStringLiteral("http://127.0.0.1:9/probe");
  return group;
}

bool seedHome(const QString &documents) {
  BoxStore store(documents);
  Box *settings = store.openBox(box_names::settings);
  settings->put(QStringLiteral("locale"), "en");
  settings->put(QStringLiteral("system_proxy_enabled"), false);
  settings->put(QStringLiteral("mihomo_api_port"), freeLocalPort());
  settings->put(QStringLiteral("mihomo_mixed_port"), freeLocalPort());
  settings->put(QStringLiteral("desktop_node_groups_v1"), OrderedJson::array({benchGroup().toJson()}));
  store.openBox(box_names::processRules);
  store.openBox(box_names::subscriptions);
  return bench::storeBenchNodes(store.openBox(box_names::nodesCache), bench::benchNodes(2, false));
}

// Another program's hold on the settings store: a connection of its own
// that began a write and neither commits nor rolls back until let go.
class StoreLock {
public:
  explicit StoreLock(const QString &path) {
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-store-lock"));
    m_db.setDatabaseName(path);
    m_held = m_db.open() && QSqlQuery(m_db).exec(QStringLiteral("BEGIN IMMEDIATE"));
  }
  ~StoreLock() { release(); }
  bool held() const { return m_held; }
  void release() {
    if (m_db.isOpen()) {
      QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
      m_db.close();
    }
    m_held = false;
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench-store-lock"));
  }

private:
  QSqlDatabase m_db;
  bool m_held = false;
};

// The value stored under `key` in the file, read past the program.
QByteArray storedValue(const QString &path, const QString &key) {
  QByteArray value;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-store-read"));
    db.setDatabaseName(path);
    if (db.open()) {
      QSqlQuery query(db);
      query.prepare(QStringLiteral("SELECT CAST(value AS BLOB) FROM entries WHERE key = ?"));
      query.bindValue(0, key);
      if (query.exec() && query.next()) {
        value = query.value(0).toByteArray();
      }
    }
  }
  QSqlDatabase::removeDatabase(QStringLiteral("bench-store-read"));
  return value;
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QTemporaryDir home;
  const QString documents = bench::useHomeOfItsOwn(home);

  ZarvApplication application(argc, argv);
  bench::ConnectionLogLifetime logLifetime;
  bench::nameAsTheApplication();
  if (qEnvironmentVariableIsEmpty("QUAB4_MIHOMO_PATH")) {
    std::fprintf(stderr, "QUAB4_MIHOMO_PATH names no stand-in core: nothing will connect\n");
  }
  if (!seedHome(documents)) {
    std::fprintf(stderr, "the seed was not written\n");
    return 1;
  }
  const QString settingsFile = QDir(documents).filePath(QStringLiteral("settings.box.sqlite"));

  bench::BenchDesktop desktop;
  std::printf("locked_store_bench: load average %s, %d processors\n", bench::loadAverage().constData(),
              QThread::idealThreadCount());
  AppContainer *container = nullptr;
  measure(
      "start", [&] { desktop.start(); },
      [&] {
        container = desktop.started();
        return container != nullptr && nodesProvider(*container).hasList();
      },
      [] { return QString(); });
  if (container == nullptr) {
    std::fprintf(stderr, "the application did not start\n");
    return 1;
  }
  CoreConnectionController &controller = coreConnectionControllerProvider(*container);
  const auto status = [&] { return mihomoStateProvider(*container).value().status; };
  const auto said = [&](const char *what) {
    return [&status, what] {
      return QString::fromLatin1(what) + QStringLiteral(": ") +
             (status() == MihomoStatus::connected      ? QStringLiteral("connected")
              : status() == MihomoStatus::disconnected ? QStringLiteral("disconnected")
                                                       : QStringLiteral("other state"));
    };
  };
  const auto connectGroup = [&](bool &finished) {
    bench::startStep(
        [](CoreConnectionController &controller, NodeGroup group) -> QCoro::Task<void> {
          co_await controller.selectNodeGroup(group);
          co_await controller.connect();
        }(controller, benchGroup()),
        finished);
  };

  bool connected = false;
  measure(
      "Connect the group (store free)", [&] { connectGroup(connected); }, [&] { return connected; },
      said("the core"));
  bool disconnected = false;
  measure(
      "Disconnect (store free)", [&] { bench::startStep(controller.disconnect(), disconnected); },
      [&] { return disconnected; }, said("the core"));

  // Forgotten, so that the connect below writes it again under the lock.
  appStorageProvider(*container).box()->remove(QStringLiteral("last_node_group_id"));
  StoreLock lock(settingsFile);
  if (!lock.held()) {
    std::fprintf(stderr, "the settings store could not be locked\n");
    return 1;
  }
  measure(
      "Connect the group (store held)", [&] { connectGroup(connected); }, [&] { return connected; },
      said("the core"));
  measure(
      "Disconnect (store held)", [&] { bench::startStep(controller.disconnect(), disconnected); },
      [&] { return disconnected; }, said("the core"));
  lock.release();
  measure(
      "after the lock went", [] {},
      [&] { return storedValue(settingsFile, QStringLiteral("last_node_group_id")) == QByteArray::number(kGroupId); },
      [&] {
        return storedValue(settingsFile, QStringLiteral("last_node_group_id")) == QByteArray::number(kGroupId)
                   ? QStringLiteral("the group choice reached the file")
                   : QStringLiteral("the group choice is NOT in the file");
      });

  return desktop.closeAndRun();
}
