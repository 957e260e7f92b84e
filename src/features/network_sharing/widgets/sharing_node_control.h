#pragma once

// The line on an expanded server card that connects that server to this
// computer's network: the state of its channel, the firewall port to open
// when the server gave this computer a port of its own, and the switch.

#include "features/deployment/models/deployment_server.h"
#include "features/deployment/providers/deployment_page_model.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

namespace zarv {

class AppContainer;
class CompactSwitch;
class DeploymentService;
class NetworkSharingService;

// What the deployment page shows of this computer's sharing: its device, the
// channels a new link may use and the words of each channel's state.
DeploymentSharingView deploymentSharingView(AppContainer &container, const QObject *context);
// Runs `onChange` on every change of the sharing service while `receiver` lives.
void followNetworkSharing(AppContainer &container, QObject *receiver, std::function<void()> onChange);

class SharingNodeControl : public QWidget {
  Q_OBJECT
public:
  // `page` is the view whose messages the switch's steps show; the card this
  // line sits on may be rebuilt while a step runs.
  SharingNodeControl(AppContainer &container, DeploymentServer server, QWidget *page, QWidget *parent = nullptr);

private:
  void refresh();

  NetworkSharingService &m_sharing;
  DeploymentService &m_deployment;
  DeploymentServer m_server;
  QPointer<QWidget> m_page;
  QLabel *m_detail;
  QLabel *m_firewall;
  CompactSwitch *m_switch;
};

} // namespace zarv
