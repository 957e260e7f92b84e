// mihomo_standin: a stand-in for the proxy core `mihomo` in tests.
//
//   mihomo_standin -d <data dir> -f <configuration file>
//
// Reads the configuration document as JSON (also when it is called
// "config.yaml"), never reads standard input, and acts on:
//   "external-controller"  "127.0.0.1:<port>": the HTTP controller listens here
//   "secret"               non-empty: every request needs "Authorization: Bearer <secret>" (else 401)
//   "mixed-port"           >0: a real HTTP + SOCKS5 listener on 127.0.0.1:<port>
//   "authentication"       ["user:password", ...]: proxy authentication on the mixed port
//   "mode", "tun", "allow-lan", "bind-address", "log-level", "ipv6": echoed by GET /configs
//   "proxies", "proxy-groups": names for /proxies, selections and delay tests
// The mixed port relays HTTP CONNECT, plain HTTP proxy requests and SOCKS5
// CONNECT to loopback targets only (127.0.0.0/8, ::1, "localhost"). Every
// other target is refused before any socket is opened (HTTP 403, SOCKS5
// reply 0x02) and no other name is ever resolved, so the stand-in never
// opens a connection that leaves the machine. Delay tests never fetch their URL.
//
// Output (stdout unless switched): lines like the real core's,
//   time="…" level=info msg="RESTful API listening at: 127.0.0.1:9090"
//   time="…" level=info msg="Mixed(http+socks) proxy listening at: 127.0.0.1:7890"
//   time="…" level=error msg="External controller listen error: listen tcp 127.0.0.1:9090: bind: address already in use"
//   time="…" level=error msg="Start Mixed(http+socks) server error: listen tcp 127.0.0.1:7890: bind: address already in use"
//   time="…" level=error msg="Start TUN listening error: …"
//   time="…" level=fatal msg="Parse config error: …"   (exit status 1)
// Readiness lines are printed only after the sockets listen. SIGTERM and
// SIGINT end the process at once with status 0.
//
// Controller: GET /version, GET /configs, PUT /configs?force=true {"path"},
// GET /proxies, GET|PUT /proxies/{name}, GET /proxies/{name}/delay,
// GET /group/{name}/delay, GET|DELETE /connections, DELETE /connections/{id},
// GET /traffic (chunked, one JSON line per interval). Path parts are
// percent-decoded after splitting at "/".
//
// Scenario switches: a JSON object in the file named by the environment
// variable ZARV_STANDIN_SCENARIO. Every key is optional. The file is read at
// start and again on every PUT /configs (start-up switches then no longer
// matter; the others take effect for later requests).
//
// Start-up and exit
//   "exitAfterMs": 0        exit at start with "exitCode", before any output
//   "exitAfterMs": N > 0    run normally, then print "exitMessage" (if set) and exit with "exitCode"
//   "exitCode": N           status for "exitAfterMs" (default 1)
//   "exitWhenProxy": "name" | ["name" or server, ...]
//                           a matching proxy makes the document fatal: "Parse config error" line,
//                           exit with "exitWhenProxyCode" (default 1)
//   "startDelayMs": N       wait before binding and printing readiness
//   "ignoreSigterm": true   SIGTERM is ignored (SIGKILL still works)
//   "recordFile": path      append {"argv","cwd","cwdMode","configMode","pid","ppid"} as one JSON line per start
//                           ("cwdMode": the working directory's permission bits in octal, e.g. "700";
//                           "configMode": those of the file after -f)
// Output
//   "logStream": "stderr"   lines on standard error instead of standard output
//   "lineEnding": "\r\n"    or "\r"; default "\n"
//   "mixedLineFirst": true  mixed readiness line before the controller's
//   "noReadyLines": true    no readiness lines (the controller still answers)
//   "neverReady": true      no readiness lines and GET /version never answers
//   "versionHangs": true    GET /version never answers (readiness lines printed)
//   "version": "text"       the version GET /version reports (default "v1.19.0-standin")
//   "lines": ["…", …]       raw lines printed after readiness
//   "streamLimitLines": N | {"count": N, "afterMs": A, "intervalMs": I}
//                           "too many open streams" warning lines after readiness
// Listen errors
//   "portConflict": "mixed" | "controller"
//                           print the port-conflict line for that listener without binding it
//                           (a port really taken prints the same line from the real bind error)
//   "listenError": "text", "listenErrorOn": "controller" (default) | "mixed"
//                           print "<listener> … error: text" instead of binding
//   "exitOnListenError": true, "listenErrorExitCode": N (default 1)
//                           exit after a listen error instead of running on
//   "tunError": true | "text"
//                           with "tun"."enable" true: print "Start TUN listening error: text"
//   "configsTun": value     GET /configs reports this as "tun" (null: no "tun" key)
// Proxies and delay tests
//   "delays": {"<proxy name, group name or server>": N | {"delay": N, "status": S, "waitMs": W, "hang": true}}
//                           a group is answered from its own entry, else from the leaf its
//                           "now" leads to, else from that leaf's server. "status" non-2xx
//                           answers a failure; "waitMs" above the request's timeout answers 504
//                           at the timeout; "hang" never answers
//   "defaultDelay": N       delay of every other proxy (default 100)
//   "groupNow": {"group": "member"}  initial choice instead of the first member
//   "reloadStatus": S, "reloadMessage": "text"
//                           PUT /configs fails with status S and {"message": text}
//   "responses": {"GET /version": {"status": S, "body": json | "bodyText": "raw", "waitMs": W, "hang": true}}
//                           a fixed answer for "METHOD /decoded/path" (after the secret check)
// Connections and traffic
//   "outbounds": {"<name>": "grow" | "freeze" | {"download": "grow"|"freeze", "upload": "grow"|"freeze",
//                 "start": N, "step": N, "uploadStart": N, "uploadStep": N}}
//                           scripted per-outbound counters in "zarvTraffic" (added to really relayed
//                           bytes); "grow" adds a step on every GET /connections
//   "omitTrafficBlock": true         no "zarvTraffic" block
//   "trafficBlockVersion": N         "zarvTraffic"."version" (default 1)
//   "generatedConnections": {"count": N, "chains": [["node-a", "Proxy"], …], "pidKey": "processId"|"pid",
//                            "growBytes": N}
//                           N listed connections "gen-1"… with metadata (process proc-<i%7>, pid
//                           1000+i%7, host host-<i>.example.com, every fifth one udp); closed by
//                           DELETE like real ones
//   "trafficIntervalMs": N   /traffic line interval (default 1000; the first line comes at once)
//   "trafficRate": {"up": N, "down": N}  added to the relayed rate of every /traffic line
//   "trafficLines": [json or "raw text", …], "trafficLinesRepeat": true
//                           lines sent first on every /traffic stream (junk, lists, {"up":"x"})
//   "trafficEndAfter": N     end the /traffic answer after N lines
#include "scenario.h"
#include "standin_core.h"
#include "standin_log.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace zarv::standin;

namespace {

void endAtOnce(int) { _exit(0); }

// A stand-in started under a test program (directly, by the desktop under
// test, or by a program that test started) ends with that program, however
// it ended: a test that crashed or was killed leaves no core running. The
// test program names itself in the environment its children inherit; its end
// is watched on a thread of its own, as the product's core guard watches its
// parent, so that a stand-in that is busy or holds an answer still ends.
void endWithTheTestProgram() {
  const QByteArray named = qgetenv("ZARV_TEST_PROCESS");
  bool ok = false;
  const pid_t program = static_cast<pid_t>(named.toLongLong(&ok));
  if (!ok || program <= 1) {
    return;
  }
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
  if (handle < 0) {
    if (errno == ESRCH) {
      _exit(137); // the test program is gone already
    }
    return;
  }
  std::thread([handle] {
    pollfd ended{handle, POLLIN, 0};
    while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    _exit(137);
  }).detach();
}

std::string fileMode(const char *path) {
  struct stat info {};
  if (::stat(path, &info) != 0) {
    return std::string();
  }
  char text[8];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(info.st_mode & 07777));
  return text;
}

QString configArgument(const QStringList &arguments) {
  const qsizetype flag = arguments.indexOf(QStringLiteral("-f"));
  return flag >= 0 ? arguments.value(flag + 1) : QString();
}

void record(const QString &path, const QStringList &arguments) {
  nlohmann::ordered_json argv = nlohmann::ordered_json::array();
  for (const QString &argument : arguments) {
    argv.push_back(argument.toStdString());
  }
  const nlohmann::ordered_json line = {{"argv", argv},
                                       {"cwd", QDir::currentPath().toStdString()},
                                       {"cwdMode", fileMode(".")},
                                       {"configMode", fileMode(QFile::encodeName(configArgument(arguments)).constData())},
                                       {"pid", static_cast<qint64>(::getpid())},
                                       {"ppid", static_cast<qint64>(::getppid())}};
  QFile file(path);
  if (file.open(QIODevice::Append)) {
    file.write(QByteArray::fromStdString(line.dump()) + "\n");
  }
}

} // namespace

int main(int argc, char **argv) {
  endWithTheTestProgram();
  QCoreApplication app(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();

  QString dataDir;
  QString configFile;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString &flag = arguments[i];
    if ((flag == QLatin1String("-d") || flag == QLatin1String("-f")) && i + 1 < arguments.size()) {
      (flag == QLatin1String("-d") ? dataDir : configFile) = arguments[++i];
    } else {
      std::fprintf(stderr, "flag provided but not defined: %s\n", qPrintable(flag));
      return 2;
    }
  }
  if (dataDir.isEmpty()) {
    dataDir = QDir::currentPath();
  }
  dataDir = QDir::current().absoluteFilePath(dataDir);
  configFile = configFile.isEmpty() ? QDir(dataDir).filePath(QStringLiteral("config.yaml"))
                                    : QDir::current().absoluteFilePath(configFile);

  Scenario scenario;
  try {
    scenario.load();
  } catch (const std::exception &error) {
    std::fprintf(stderr, "time=\"\" level=fatal msg=\"stand-in: %s\"\n", error.what());
    return 3;
  }
  const QString lineEnding = scenario.text("lineEnding", QStringLiteral("\n"));
  StandinLog::configure(scenario.text("logStream") == QLatin1String("stderr"), lineEnding.toLatin1());

  if (const QString path = scenario.text("recordFile"); !path.isEmpty()) {
    record(path, arguments);
  }
  if (scenario.flag("ignoreSigterm")) {
    std::signal(SIGTERM, SIG_IGN);
  } else {
    struct sigaction action {};
    action.sa_handler = endAtOnce;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }
  if (scenario.number("exitAfterMs", -1) == 0) {
    return static_cast<int>(scenario.number("exitCode", 1));
  }

  StandinCore core(scenario, configFile);
  QTimer::singleShot(0, &core, &StandinCore::begin);
  return app.exec();
}
