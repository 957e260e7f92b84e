/*
 * Plays the start, reload and exit of a proxy core, with faults injected from the scenario. begin
 * reads the document and fills the proxy table, then a timer leads to bindListeners, which opens
 * the controller and the mixed port and logs the ready lines. reload swaps in a new document while
 * the listeners run. Document, scenario, proxy table and listeners are shared by these steps, so
 * the table must be rebuilt whenever the document changes.
 */
#include "standin_core.h"

#include "controller_server.h"
#include "mixed_listener.h"
#include "scenario.h"
#include "standin_log.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

namespace zarv::standin {

namespace {

const QString kControllerError = QStringLiteral("External controller listen error: ");
const QString kMixedError = QStringLiteral("Start Mixed(http+socks) server error: ");

// Produces the log text of an occupied port without touching any port, so a test can have the
// conflict without arranging a real one.
QString conflictText(const QString &host, int port) {
  return StandinLog::listenErrorText(host.isEmpty() ? QStringLiteral("127.0.0.1") : host, static_cast<quint16>(port),
                                     QAbstractSocket::AddressInUseError, {});
}

} // namespace

StandinCore::StandinCore(Scenario &scenario, QString configPath, QObject *parent)
    : QObject(parent), m_scenario(scenario), m_configPath(std::move(configPath)) {}

// Settles everything that can end the run before a listener is opened; each exit is followed by a
// return, because exitWith comes back to its caller.
void StandinCore::begin() {
  try {
    m_document = CoreDocument::read(m_configPath);
  } catch (const std::exception &error) {
    StandinLog::fatal(QStringLiteral("Parse config error: %1").arg(QString::fromUtf8(error.what())));
    exitWith(1);
    return;
  }

  // "exitWhenProxy": a proxy the real core would die on, keyed by name or server.
  const OrderedJson fatalProxies = m_scenario.data().value("exitWhenProxy", OrderedJson());
  // The switch may be one string or a list; list items that are not strings are skipped.
  QStringList fatalKeys;
  if (fatalProxies.is_string()) {
    fatalKeys.append(QString::fromStdString(fatalProxies.get<std::string>()));
  } else if (fatalProxies.is_array()) {
    for (const OrderedJson &key : fatalProxies) {
      if (key.is_string()) {
        fatalKeys.append(QString::fromStdString(key.get<std::string>()));
      }
    }
  }
  for (qsizetype i = 0; i < m_document.proxies.size(); ++i) {
    const ProxyEntry &proxy = m_document.proxies[i];
    // The test for an empty server keeps an empty key from matching every proxy that has no
    // server.
    if (fatalKeys.contains(proxy.name) || (!proxy.server.isEmpty() && fatalKeys.contains(proxy.server))) {
      StandinLog::fatal(QStringLiteral("Parse config error: proxy %1: %2 is not supported").arg(i).arg(proxy.name));
      exitWith(static_cast<int>(m_scenario.number("exitWhenProxyCode", 1)));
      return;
    }
  }

  m_proxies.rebuild(m_document, m_scenario);
  StandinLog::info(QStringLiteral("Start initial configuration in progress"));

  // Zero, a negative number or no entry means no planned exit. The time runs from here and not
  // from the moment the ports are open: exitAfterMs 100 with startDelayMs 500 ends the run before
  // anything listens.
  const qint64 exitAfter = m_scenario.number("exitAfterMs", -1);
  if (exitAfter > 0) {
    QTimer::singleShot(static_cast<int>(exitAfter), this, [this] {
      // Message and code are looked up when the timer fires, so a scenario reloaded in the
      // meantime decides them.
      if (const QString message = m_scenario.text("exitMessage"); !message.isEmpty()) {
        StandinLog::raw(message);
      }
      exitWith(static_cast<int>(m_scenario.number("exitCode", 1)));
    });
  }
  // Negative delays count as 0. Even then the binding waits for the event loop and does not run
  // inside begin.
  QTimer::singleShot(static_cast<int>(std::max<qint64>(0, m_scenario.number("startDelayMs", 0))), this,
                     &StandinCore::bindListeners);
}

void StandinCore::bindListeners() {
  QElapsedTimer started;
  started.start();
  const QString conflict = m_scenario.text("portConflict");
  const QString listenError = m_scenario.text("listenError");
  // Without this key the error text hits the controller. bindMixed reads the key without that
  // default, so its port then opens normally.
  const QString listenErrorOn = m_scenario.text("listenErrorOn", QStringLiteral("controller"));

  const bool hasController = !m_document.controllerHost.isEmpty() || m_document.controllerPort > 0;
  if (hasController) {
    m_controller = new ControllerServer(*this, this);
    QString error;
    // An injected error takes the place of the listen call, so the port really stays closed.
    if (conflict == QLatin1String("controller")) {
      error = conflictText(m_document.controllerHost, m_document.controllerPort);
    } else if (!listenError.isEmpty() && listenErrorOn == QLatin1String("controller")) {
      error = listenError;
    } else {
      m_controller->listen(m_document.controllerHost, static_cast<quint16>(m_document.controllerPort),
                           m_document.secret, &error);
    }
    if (!error.isEmpty()) {
      StandinLog::error(kControllerError + error);
      m_listenFailed = true;
      // The null pointer is what later leaves the controller out of the ready lines.
      delete m_controller;
      m_controller = nullptr;
    }
  }
  m_mixed = new MixedListener(m_proxies, m_ledger, this);
  // No announcement here, since the ready lines below report the port in the order the scenario
  // wants.
  bindMixed(false);

  // A value that is not a string, such as true, selects the default text. This error does not set
  // m_listenFailed, so it does not trigger exitOnListenError.
  if (m_document.tunEnabled && m_scenario.has("tunError")) {
    const QString reason =
        m_scenario.text("tunError", QStringLiteral("configure tun interface: operation not permitted"));
    StandinLog::error(QStringLiteral("Start TUN listening error: %1").arg(reason));
  }

  // Tested after both ports were tried, so that both errors reach the log before the exit.
  if (m_listenFailed && m_scenario.flag("exitOnListenError")) {
    exitWith(static_cast<int>(m_scenario.number("listenErrorExitCode", 1)));
    return;
  }

  if (!m_scenario.flag("noReadyLines") && !m_scenario.flag("neverReady")) {
    QStringList ready;
    if (m_controller) {
      ready.append(QStringLiteral("RESTful API listening at: 127.0.0.1:%1").arg(m_document.controllerPort));
    }
    if (m_mixed->isListening()) {
      ready.append(QStringLiteral("Mixed(http+socks) proxy listening at: 127.0.0.1:%1").arg(m_mixed->port()));
    }
    if (m_scenario.flag("mixedLineFirst")) {
      std::reverse(ready.begin(), ready.end());
    }
    for (const QString &line : ready) {
      StandinLog::info(line);
    }
  }
  // Logged even when the ready lines are held back or a listener failed, unless the run ended
  // above.
  StandinLog::info(QStringLiteral("Initial configuration complete, total time: %1ms").arg(started.elapsed()));
  scheduleLateLines();
}

// Closes the old port first, so a document without a mixed port leaves it closed. The accounts are
// set before listening, so the first client already meets them.
void StandinCore::bindMixed(bool announce) {
  m_mixed->close();
  m_mixed->setAuthentication(m_document.authentication);
  if (m_document.mixedPort <= 0) {
    return;
  }
  const QString conflict = m_scenario.text("portConflict");
  const QString listenError = m_scenario.text("listenError");
  QString error;
  if (conflict == QLatin1String("mixed")) {
    error = conflictText({}, m_document.mixedPort);
  } else if (!listenError.isEmpty() && m_scenario.text("listenErrorOn") == QLatin1String("mixed")) {
    error = listenError;
  } else {
    m_mixed->listen(static_cast<quint16>(m_document.mixedPort), &error);
  }
  if (!error.isEmpty()) {
    StandinLog::error(kMixedError + error);
    m_listenFailed = true;
  } else if (announce) {
    StandinLog::info(QStringLiteral("Mixed(http+socks) proxy listening at: 127.0.0.1:%1").arg(m_mixed->port()));
  }
}

void StandinCore::scheduleLateLines() {
  const OrderedJson lines = m_scenario.data().value("lines", OrderedJson::array());
  if (lines.is_array()) {
    for (const OrderedJson &line : lines) {
      if (line.is_string()) {
        StandinLog::raw(QString::fromStdString(line.get<std::string>()));
      }
    }
  }
  // "too many open streams" as the real core reports a full multiplexed link.
  const OrderedJson spec = m_scenario.data().value("streamLimitLines", OrderedJson());
  // A plain number gives the count, with all lines due at once; an object can add a delay and a
  // spacing.
  const int count = spec.is_number() ? spec.get<int>() : spec.is_object() ? spec.value("count", 0) : 0;
  const int afterMs = spec.is_object() ? spec.value("afterMs", 0) : 0;
  const int intervalMs = spec.is_object() ? spec.value("intervalMs", 0) : 0;
  // With count 3, afterMs 100 and intervalMs 50 the lines come after 100, 150 and 200 ms, with
  // ports 50000 to 50002.
  for (int i = 0; i < count; ++i) {
    QTimer::singleShot(afterMs + i * intervalMs, this, [i] {
      StandinLog::warning(QStringLiteral("[TCP] dial Proxy (match Match/) 127.0.0.1:%1 --> host-%2.example.com:443 "
                                         "error: too many open streams")
                              .arg(50000 + i)
                              .arg(i));
    });
  }
}

// The scenario is read first, so a test can change the switches and have them apply to this very
// reload. If that fails, the reload goes on with the old ones.
StandinCore::ReloadResult StandinCore::reload(const QString &path) {
  try {
    m_scenario.load();
  } catch (const std::exception &error) {
    StandinLog::warning(QStringLiteral("scenario not reloaded: %1").arg(QString::fromUtf8(error.what())));
  }
  // An injected status returns before the new document is read, so the running one stays in force.
  if (const qint64 status = m_scenario.number("reloadStatus", 0); status > 0) {
    return {static_cast<int>(status), m_scenario.text("reloadMessage", QStringLiteral("configuration update failed"))};
  }
  const QString file = path.isEmpty() ? m_configPath : path;
  if (!QDir::isAbsolutePath(file)) {
    return {400, QStringLiteral("path is not a absolute path")};
  }
  // Parsed into a local, so a broken file leaves the running document untouched.
  CoreDocument next;
  try {
    next = CoreDocument::read(file);
  } catch (const std::exception &error) {
    StandinLog::error(QStringLiteral("Parse config error: %1").arg(QString::fromUtf8(error.what())));
    return {400, QString::fromUtf8(error.what())};
  }
  // The controller and its secret belong to the run, as in the real core;
  // everything else follows the new document.
  next.controllerHost = m_document.controllerHost;
  next.controllerPort = m_document.controllerPort;
  next.secret = m_document.secret;
  // Has to be compared before m_document is overwritten.
  const bool mixedChanged = next.mixedPort != m_document.mixedPort;
  m_document = next;
  m_proxies.rebuild(m_document, m_scenario);
  // There is no mixed listener yet while the start delay runs; bindListeners then uses the new
  // document. An unchanged port is not reopened and only gets the new accounts.
  if (m_mixed) {
    if (mixedChanged) {
      bindMixed(true);
    } else {
      m_mixed->setAuthentication(m_document.authentication);
    }
  }
  StandinLog::info(QStringLiteral("Configuration file %1 loaded").arg(file));
  return {};
}

// Flushes first so the last log lines are not left in a buffer. QCoreApplication::exit only asks a
// running event loop to stop, so this must be called from within it, and code after the call still
// runs.
void StandinCore::exitWith(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  QCoreApplication::exit(code);
}

} // namespace zarv::standin
