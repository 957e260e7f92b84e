#pragma once

// What the sharing controls show and allow, without widgets: the words of a
// channel state, the footer's state line, the enable rules of each switch and
// button, the line of one server, and the guidance steps every switch runs.
// A view hands the steps its own means (is it still shown, ask before sharing
// without a usable link, show a message) through SharingGuidance.

#include "base/i18n/desktop_i18n_context.h"
#include "features/deployment/models/deployment_server.h"
#include "features/network_sharing/services/network_sharing_service.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace zarv {

QString sharingStateLabel(const DesktopI18nContext &i18n, SharingChannelState state);
// The message bar text of a failed sharing operation.
QString sharingFailureText(const DesktopI18nContext &i18n, std::exception_ptr error);

struct SharingGuidance {
  explicit SharingGuidance(DesktopI18nContext context) : i18n(std::move(context)) {}

  DesktopI18nContext i18n;
  // Whether the view that started the step is still shown.
  std::function<bool()> mounted;
  // The question before sharing is turned on without a usable link: true to go on.
  std::function<QCoro::Task<bool>()> confirmWithoutLink;
  std::function<void(const QString &)> message;
};

// Awaits the action; a failure becomes a message while the view is shown and
// goes no further.
QCoro::Task<void> sharingAction(SharingGuidance view, std::function<QCoro::Task<void>()> action);
QCoro::Task<void> setSharingEnabledWithGuidance(SharingGuidance view, NetworkSharingService &service, bool value);
QCoro::Task<void> setNodeSharingWithGuidance(SharingGuidance view, NetworkSharingService &service,
                                             DeploymentServer server, bool value);

namespace sharingControls {

// The master switches (settings card, sidebar footer): off while loading, and
// while a switch operation runs they can only be turned off.
bool masterSwitchUsable(const NetworkSharingService &service);
// The LAN switch and the subnets' Save button.
bool lanControlsUsable(const NetworkSharingService &service);
// The footer tooltip's second line: the last failure, else the state.
QString footerStateLine(const DesktopI18nContext &i18n, const NetworkSharingService &service);
// "Network interface：eth0", or empty while no interface is known.
QString interfaceLine(const DesktopI18nContext &i18n, const NetworkSharingService &service);

struct NodeLine {
  QString status;
  // The host name and the status.
  QString detail;
  // Asks to open the registered port when it differs from the server's port.
  std::optional<QString> firewall;
  bool on = false;
  bool usable = false;
};

NodeLine nodeLine(const DesktopI18nContext &i18n, const NetworkSharingService &service, const DeploymentServer &server,
                  bool deploymentWorking);

} // namespace sharingControls

} // namespace zarv
