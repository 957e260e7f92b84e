#pragma once

#include "core_document.h"
#include "proxy_table.h"
#include "traffic_ledger.h"

#include <QObject>
#include <QString>

namespace zarv::standin {

class ControllerServer;
class MixedListener;
class Scenario;

// One run of the stand-in core: reads the document, binds the controller
// and the mixed port for real, prints the lines the real core prints, and
// plays the scenario's start-up switches.
class StandinCore : public QObject {
  Q_OBJECT
public:
  StandinCore(Scenario &scenario, QString configPath, QObject *parent = nullptr);

  // Reads the document and schedules the start-up; failures that the real
  // core treats as fatal print their line and end the event loop.
  void begin();

  struct ReloadResult {
    int status = 204;
    QString message;
  };
  // PUT /configs: the scenario file is read again first, so a test can
  // switch behaviour (including a failing reload) between two reloads.
  ReloadResult reload(const QString &path);

  Scenario &scenario() { return m_scenario; }
  const CoreDocument &document() const { return m_document; }
  ProxyTable &proxies() { return m_proxies; }
  TrafficLedger &ledger() { return m_ledger; }

private:
  void bindListeners();
  void bindMixed(bool announce);
  void scheduleLateLines();
  void exitWith(int code);

  Scenario &m_scenario;
  QString m_configPath;
  CoreDocument m_document;
  ProxyTable m_proxies;
  TrafficLedger m_ledger;
  ControllerServer *m_controller = nullptr;
  MixedListener *m_mixed = nullptr;
  bool m_listenFailed = false;
};

} // namespace zarv::standin
