// Writes to real boxes for the storage tests.
//
//   box_writer burst <dir> <first round>  writes rounds of puts and put-manys
//       over several boxes until killed; prints "round N" after each round.
//   box_writer nodes <dir> <first round> <count>  starts the node store as
//       the program does, prints what it found ("found N", "found none" or
//       "found broken"), then writes a list of <count> nodes through it per
//       round until killed; prints "round N" after each round.
//   box_writer settings <dir>             writes typed settings, then exits.
//   box_writer dump <dir> <box>           prints "key<TAB>value" per key.
//   box_writer hold <file>                holds the write lock of the box file
//       as another program would ("BEGIN IMMEDIATE"), prints "held"; lets go
//       when a line arrives on standard input or it closes, prints
//       "released" and exits.
#include "burst_values.h"
#include "node_rounds.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/services/nodes_service.h"
#include "features/nodes/services/nodes_state.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <iostream>
#include <string>

using namespace zarv;

namespace {

int burst(const QString &dir, qint64 round) {
  BoxStore store(dir);
  for (const QString &name : test::burst::boxNames()) {
    store.openBox(name);
  }
  Box *nodes = store.box(QStringLiteral("nodes_cache"));
  for (;; ++round) {
    for (const QString &name : test::burst::boxNames()) {
      Box *box = store.box(name);
      for (const QString &key : test::burst::singleKeys()) {
        box->put(key, test::burst::value(name, key, round));
      }
      BoxEntries group;
      for (const QString &key : test::burst::groupKeys()) {
        group.emplace_back(key, test::burst::value(name, key, round));
      }
      box->putMany(group);
    }
    nodes->putMany({{QStringLiteral("nodes"), test::burst::nodes(round)},
                    {QStringLiteral("subscriptions"), test::burst::subscriptions(round)}});
    std::printf("round %lld\n", static_cast<long long>(round));
    std::fflush(stdout);
  }
}

int nodeRounds(const QString &dir, qint64 round, int count) {
  BoxStore store(dir);
  NodesCache cache(store.openBox(QStringLiteral("nodes_cache")));
  NodesService::Options options;
  options.mixedPort = 0;
  options.coreConnected = [] { return false; };
  NodesService service(cache, nullptr, options);
  const QList<Node> found = waitForTask(service.listNodes());
  if (found.isEmpty()) {
    std::printf("found none\n");
  } else if (const std::optional<qint64> foundRound = test::rounds::roundOf(found, count)) {
    std::printf("found %lld\n", static_cast<long long>(*foundRound));
  } else {
    std::printf("found broken\n");
  }
  std::fflush(stdout);
  for (;; ++round) {
    const QList<Node> list = test::rounds::nodes(round, count);
    const NodesChange replace = [list](NodesState &state) -> unsigned {
      state.nodes = list;
      return kNodesPart;
    };
    waitForTask(service.change(replace));
    std::printf("round %lld\n", static_cast<long long>(round));
    std::fflush(stdout);
  }
}

int settings(const QString &dir) {
  BoxStore store(dir);
  AppStorage storage(store.openBox(QStringLiteral("settings")));
  storage.setLocale(QStringLiteral("zh"));
  storage.setTunEnabled(true);
  storage.setSystemProxyEnabled(false);
  storage.setMihomoMixedPort(17890);
  storage.setLastNodeId(42);
  storage.box()->put(QStringLiteral("fraction"), 2.5);
  storage.box()->put(QStringLiteral("whole_fraction"), 3.0);
  storage.box()->put(QStringLiteral("nested"),
                     json::parse(std::string(R"({"z":[1,2.0,"三",{"b":false,"a":null}],"a":{}})")));
  return 0;
}

int dump(const QString &dir, const QString &name) {
  BoxStore store(dir);
  if (!store.boxExists(name)) {
    return 3;
  }
  Box *box = store.openBox(name);
  for (const QString &key : box->keys()) {
    std::printf("%s\t%s\n", key.toUtf8().constData(), json::dumpCompact(*box->get(key)).c_str());
  }
  return 0;
}

int hold(const QString &file) {
  const QString name = QStringLiteral("box-writer-hold");
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(file);
    if (!db.open() || !QSqlQuery(db).exec(QStringLiteral("BEGIN IMMEDIATE"))) {
      std::fprintf(stderr, "cannot lock %s: %s\n", qPrintable(file), qPrintable(db.lastError().text()));
      return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
  std::printf("released\n");
  std::fflush(stdout);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  try {
    if (args.size() == 4 && args[1] == QLatin1String("burst")) {
      return burst(args[2], args[3].toLongLong());
    }
    if (args.size() == 5 && args[1] == QLatin1String("nodes")) {
      return nodeRounds(args[2], args[3].toLongLong(), args[4].toInt());
    }
    if (args.size() == 3 && args[1] == QLatin1String("settings")) {
      return settings(args[2]);
    }
    if (args.size() == 4 && args[1] == QLatin1String("dump")) {
      return dump(args[2], args[3]);
    }
    if (args.size() == 3 && args[1] == QLatin1String("hold")) {
      return hold(args[2]);
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", qPrintable(describeException(e)));
    return 1;
  }
  std::fprintf(stderr, "usage: box_writer burst|nodes|settings|dump|hold ...\n");
  return 64;
}
