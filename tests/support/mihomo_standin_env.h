#pragma once

// Starting the stand-in proxy core (tests/support/standins/mihomo_standin) in
// tests. Its scenario switches are listed at the top of its main.cpp.
//
// For the product's runtime: point QUAB4_MIHOMO_PATH at mihomoStandinPath()
// and ZARV_STANDIN_SCENARIO at a file from writeStandinScenario(); the
// application passes its environment on to the core unchanged.
//
// For a direct run: MihomoStandinEnv writes a document with a free
// controller port, a secret and a free mixed port, starts the stand-in and
// waits for its readiness lines, and ends it when the object goes away.
// A start that does not come up says why: the stand-in's output, its exit
// status and the ports it was given.

#include "support/event_wait.h"
#include "base/json/json.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace zarv::test {

inline constexpr const char *kStandinScenarioVariable = "ZARV_STANDIN_SCENARIO";

// <build>/tests/mihomo_standin
QString mihomoStandinPath();
// Writes the scenario as JSON to `path` and returns the path.
QString writeStandinScenario(const QString &path, const OrderedJson &scenario);
// A TCP port on 127.0.0.1 that was free a moment ago, below the kernel's
// ephemeral range, and reserved for this process until it ends: no other
// call in this process and no other test process on the machine that asks
// here is handed the same port, so the listener it is meant for can bind it
// later.
quint16 freeLocalPort();
// The first port of the kernel's ephemeral range (where port 0 binds).
quint16 firstEphemeralPort();
// The lock file shared by the test processes' port reservations: one byte
// per port, locked with open-file-description locks.
QString portReservationFile();

class MihomoStandinEnv {
public:
  // A fresh data directory below the test's scratch folder and a document
  // with "external-controller", "secret" and "mixed-port" filled in.
  MihomoStandinEnv();
  ~MihomoStandinEnv();
  MihomoStandinEnv(const MihomoStandinEnv &) = delete;
  MihomoStandinEnv &operator=(const MihomoStandinEnv &) = delete;

  QString dataDir() const;
  QString configPath() const;   // <dataDir>/config.yaml
  QString scenarioPath() const; // <dataDir>/../scenario.json
  OrderedJson &config() { return *m_config; }
  OrderedJson &scenario() { return *m_scenario; }
  // Written as "config.yaml" instead of config() (for documents that are not JSON).
  void setConfigText(const QByteArray &text) { m_configText = text; }
  quint16 controllerPort() const { return m_controllerPort; }
  quint16 mixedPort() const { return m_mixedPort; }
  QString secret() const { return m_secret; }

  // Writes both files and starts the stand-in with "-d" and "-f", the data
  // directory as working directory and the scenario variable set. Output of
  // both streams is merged.
  void start();
  // start(), then waits for the readiness lines the document calls for. The
  // wait ends early when the stand-in exits or reports that a listener could
  // not bind; a failure carries the reason, the exit status, the ports and
  // the output (use it in ASSERT_TRUE).
  ::testing::AssertionResult startAndWaitReady(int timeoutMs = kEventWaitMs);
  bool waitForOutput(const QString &text, int timeoutMs = kEventWaitMs);
  bool waitForExit(int timeoutMs = kEventWaitMs);
  QString output();
  QProcess &process() { return *m_process; }
  qint64 pid() const;
  // SIGTERM, then SIGKILL after one second when the process is still there.
  void stop();

  struct Reply {
    int status = 0; // 0: no answer (connection failed or timed out)
    QByteArray body;
    QByteArray head;
  };
  // One request to the controller over a fresh connection. `target` is sent
  // as given (path and query, already encoded). The secret is sent unless
  // `withSecret` is false.
  Reply request(const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
                bool withSecret = true, int timeoutMs = kEventWaitMs) const;
  // request() with the answer parsed as JSON (null when it is not JSON).
  OrderedJson requestJson(const QByteArray &method, const QByteArray &target, const QByteArray &body = {}) const;

private:
  ::testing::AssertionResult notReady(const QString &why);

  std::unique_ptr<QTemporaryDir> m_dir;
  std::unique_ptr<QProcess> m_process;
  std::unique_ptr<OrderedJson> m_config;
  std::unique_ptr<OrderedJson> m_scenario;
  QByteArray m_output;
  QByteArray m_configText;
  quint16 m_controllerPort = 0;
  quint16 m_mixedPort = 0;
  QString m_secret;
};

} // namespace zarv::test
