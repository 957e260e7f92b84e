// Drives one real-connection node test, the way the application does, so
// that a test can end this program in the middle of it and look at what
// becomes of the private core.
//
//   probe_driver <core> <work root>
//
// Tests one node against the core (the stand-in, whose scenario comes from
// the environment) and prints "done" when the test ends. A line "exit" on
// standard input ends the program normally while the test still runs:
// main returns, the test's coroutine is never resumed, so only the system
// can end the core. SIGKILL ends it abnormally.
#include "base/async/async.h"
#include "features/nodes/models/node.h"
#include "features/nodes/services/node_connectivity_tester.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

using namespace zarv;

namespace {

QCoro::Task<void> testOnce(std::shared_ptr<NodeConnectivityTester> tester, Node node) {
  try {
    const QList<Node> nodes{node};
    co_await tester->test(nodes);
  } catch (...) {
  }
  std::printf("done\n");
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  if (arguments.size() != 3) {
    std::fprintf(stderr, "usage: probe_driver <core> <work root>\n");
    return 64;
  }
  NodeConnectivityTester::Settings settings;
  settings.executablePath = arguments[1];
  settings.workRoot = arguments[2];
  settings.probeUrl = QStringLiteral("http://127.0.0.1:9/generate_204");
  settings.probeTimeout = std::chrono::milliseconds(600000);
  auto tester = std::make_shared<NodeConnectivityTester>(settings);
  Node node;
  node.id = 1;
  node.name = QStringLiteral("node 1");
  node.link = QStringLiteral("trojan://pw@192.0.2.1:443#N1");
  node.server = QStringLiteral("192.0.2.1");
  node.port = 443;
  runDetached(testOnce(tester, node), QStringLiteral("probe driver"));

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&app] {
    char buffer[64];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0 || QByteArray(buffer, int(count)).contains("exit")) {
      app.exit(0);
    }
  });
  return app.exec();
}
