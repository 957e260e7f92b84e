// How tests start the stand-in core: a start that does not come up ends as
// soon as the reason is known and says what it was, and the ports the tests
// choose are never handed out twice.
#include "support/mihomo_standin_env.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QSet>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <vector>

using zarv::OrderedJson;
using zarv::test::MihomoStandinEnv;

TEST(StandinEnv, AStartThatDoesNotComeUpSaysWhy) {
  enum class Taken { none, controller, mixed };
  struct Case {
    const char *name;
    OrderedJson scenario;
    OrderedJson proxies;
    Taken taken;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"exits at once",
       {{"exitAfterMs", 0}, {"exitCode", 7}},
       OrderedJson::array(),
       Taken::none,
       {"ended before it was ready", "exit status 7", "(no output)"}},
      {"refuses the document",
       {{"exitWhenProxy", "bad"}, {"exitWhenProxyCode", 4}},
       {{{"name", "bad"}, {"type", "ss"}, {"server", "10.0.0.66"}, {"port", 1}}},
       Taken::none,
       {"ended before it was ready", "exit status 4", "its output:", "Parse config error"}},
      // The stand-in runs on after a failed bind, as the real core does, so
      // only its words can end the wait before the time limit.
      {"controller port taken",
       OrderedJson::object(),
       OrderedJson::array(),
       Taken::controller,
       {"could not listen", "still running", "External controller listen error", "address already in use"}},
      {"mixed port taken",
       OrderedJson::object(),
       OrderedJson::array(),
       Taken::mixed,
       {"could not listen", "still running", "Start Mixed(http+socks) server error", "address already in use"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MihomoStandinEnv env;
    env.scenario() = c.scenario;
    env.config()["proxies"] = c.proxies;
    QTcpServer holder;
    if (c.taken != Taken::none) {
      ASSERT_TRUE(
          holder.listen(QHostAddress::LocalHost, c.taken == Taken::mixed ? env.mixedPort() : env.controllerPort()));
    }
    const ::testing::AssertionResult started = env.startAndWaitReady();
    ASSERT_FALSE(started);
    const std::string message = started.message();
    for (const std::string &words : c.said) {
      EXPECT_NE(message.find(words), std::string::npos) << words << " in: " << message;
    }
    EXPECT_NE(message.find("controller port " + std::to_string(env.controllerPort())), std::string::npos) << message;
    EXPECT_NE(message.find("mixed port " + std::to_string(env.mixedPort())), std::string::npos) << message;
  }
}

TEST(StandinEnv, PortsAreNeverHandedOutTwice) {
  // Within one process: far more ports than the range makes likely to come
  // up twice by chance.
  QSet<quint16> seen;
  for (int i = 0; i < 1000; ++i) {
    const quint16 port = zarv::test::freeLocalPort();
    ASSERT_FALSE(seen.contains(port)) << port << " came twice";
    seen.insert(port);
  }

  // Across processes: a port another holder has reserved is not handed out
  // (a port from the kernel's own choice, at or above the ephemeral range,
  // may be).
  const int file = ::open(QFile::encodeName(zarv::test::portReservationFile()).constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(file, 0);
  const auto lock = [file](int type, off_t start, off_t length) {
    struct flock range {};
    range.l_type = short(type);
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return ::fcntl(file, F_OFD_SETLK, &range) == 0;
  };
  // Ports other test processes hold stay theirs (and may come free
  // meanwhile), so only those locked here are checked.
  std::vector<bool> lockedHere(65536, false);
  for (int port = 1; port < 65536; ++port) {
    lockedHere[port] = lock(F_WRLCK, port, 1);
  }
  std::optional<quint16> handedOut;
  for (int i = 0; i < 5 && !handedOut; ++i) {
    const quint16 port = zarv::test::freeLocalPort();
    if (port < zarv::test::firstEphemeralPort() && lockedHere[port]) {
      handedOut = port;
    }
  }
  lock(F_UNLCK, 1, 65535);
  ::close(file);
  EXPECT_FALSE(handedOut) << *handedOut << " was handed out while reserved elsewhere";
}
