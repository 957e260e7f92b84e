// Stores a node list in a box directory as the application would have stored
// it: seed_nodes DIRECTORY COUNT.
#include "../node_list_seed.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"

#include <QCoreApplication>

#include <cstdio>

using namespace zarv;

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: seed_nodes DIRECTORY COUNT\n");
    return 2;
  }
  const QString directory = QString::fromLocal8Bit(argv[1]);
  const int count = QString::fromLatin1(argv[2]).toInt();
  BoxStore boxes(directory);
  const bool stored = bench::storeBenchNodes(boxes.openBox(box_names::nodesCache), bench::benchNodes(count, false));
  boxes.closeAll();
  return stored ? 0 : 1;
}
