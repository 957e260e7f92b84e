/*
 * Turns the state of the network sharing service into the texts and usable flags of its controls,
 * and carries out the user's switch changes as coroutines. Switching on a node while sharing is
 * off first goes through setSharingEnabledWithGuidance(). Both switch changes end in
 * sharingAction(), where an exception becomes a message for the view. The view may close during a
 * wait, so mounted() is asked again before going on. The functions in sharingControls only read
 * the service.
 */
#include "features/network_sharing/models/sharing_controls.h"
#include "base/i18n/user_message.h"

#include <QPointer>


namespace zarv {

QString sharingStateLabel(const DesktopI18nContext &i18n, SharingChannelState state) {
  switch (state) {
  case SharingChannelState::off:
    return i18n.tr(QStringLiteral("Tunnel off"), QStringLiteral("通道已关闭"));
  case SharingChannelState::connecting:
    return i18n.tr(QStringLiteral("Connecting"), QStringLiteral("通道连接中"));
  case SharingChannelState::online:
    return i18n.tr(QStringLiteral("Tunnel online"), QStringLiteral("通道在线"));
  // Shares the text below with any value outside the enum.
  case SharingChannelState::offline:
    break;
  }
  return i18n.tr(QStringLiteral("Offline · Retrying"), QStringLiteral("通道离线 · 自动重试"));
}

QString sharingFailureText(const DesktopI18nContext &i18n, std::exception_ptr error) {
  return sharingErrorMessage(error).value_or(
      i18n.tr(QStringLiteral("Network sharing failed. Please retry."), QStringLiteral("网络共享操作失败，请重试")));
}

QCoro::Task<void> sharingAction(SharingGuidance view, std::function<QCoro::Task<void>()> action) {
  // The failure ends here and is not passed on, so a caller's co_await returns normally either
  // way. Whoever needs the outcome has to look at the service's state afterwards.
  std::exception_ptr failure;
  try {
    co_await action();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && view.mounted() && view.message) {
    view.message(sharingFailureText(view.i18n, failure));
  }
}

QCoro::Task<void> setSharingEnabledWithGuidance(SharingGuidance view, NetworkSharingService &service, bool value) {
  // Only switching on without a usable link asks the user; switching off goes straight to the
  // service.
  if (value && !service.hasUsableLocalSharingLink()) {
    const bool go = co_await view.confirmWithoutLink();
    if (!view.mounted() || !go) {
      co_return;
    }
  }
  if (!view.mounted()) {
    co_return;
  }
  std::function<QCoro::Task<void>()> step = [&service, value] { return service.setEnabled(value); };
  co_await sharingAction(view, step);
}

QCoro::Task<void> setNodeSharingWithGuidance(SharingGuidance view, NetworkSharingService &service,
                                             DeploymentServer server, bool value) {
  // Readiness matters only for switching on, so a node that is no longer ready can still be
  // switched off.
  if (value && !server.isReady()) {
    if (view.message) {
      view.message(view.i18n.tr(QStringLiteral("Deploy and verify this server before connecting the local network."),
                                QStringLiteral("请先部署并确认此服务器，再连接本机网络")));
    }
    co_return;
  }
  if (value && !service.enabled()) {
    // The service goes with the application's state, which may happen while
    // the user answers the authorisation dialog; the view stays longer.
    const QPointer<NetworkSharingService> alive(&service);
    co_await setSharingEnabledWithGuidance(view, service, true);
    // alive is tested first because enabled() must not be called on a service that is gone.
    // enabled() then tells whether the step worked, since neither a refusal by the user nor a
    // failure is reported back.
    if (!alive || !view.mounted() || !service.enabled()) {
      co_return;
    }
  }
  if (!view.mounted()) {
    co_return;
  }
  // The step keeps its own copy of the id and does not refer to the server.
  const QString id = server.id;
  std::function<QCoro::Task<void>()> step = [&service, id, value] { return service.setNodeEnabled(id, value); };
  co_await sharingAction(view, step);
}

namespace sharingControls {

// While the service is busy the switch works only if sharing is already on, so it can be switched
// off during the work. Busy and still off, it is blocked.
bool masterSwitchUsable(const NetworkSharingService &service) {
  return !service.loading() && !(service.busy() && !service.enabled());
}

// Stricter than the master switch: being busy blocks these controls even when sharing is on.
bool lanControlsUsable(const NetworkSharingService &service) { return !service.loading() && !service.busy(); }

// The first match wins: an error hides loading, loading hides the off state, and the number of
// nodes counts only when sharing is on.
QString footerStateLine(const DesktopI18nContext &i18n, const NetworkSharingService &service) {
  if (service.lastError()) {
    return userMessage(*service.lastError(), i18n.language());
  }
  if (service.loading()) {
    return i18n.tr(QStringLiteral("Loading sharing"), QStringLiteral("读取共享设置"));
  }
  if (!service.enabled()) {
    return i18n.tr(QStringLiteral("Sharing off"), QStringLiteral("共享已关闭"));
  }
  const int online = service.onlineCount();
  if (online > 0) {
    return i18n.tr(QStringLiteral("Sharing on · {n} online"), QStringLiteral("共享已开启 · {n} 个节点在线"))
        .replace(QStringLiteral("{n}"), QString::number(online));
  }
  return i18n.tr(QStringLiteral("Sharing on · No online nodes"), QStringLiteral("共享已开启 · 暂无在线节点"));
}

QString interfaceLine(const DesktopI18nContext &i18n, const NetworkSharingService &service) {
  if (service.interfaceName().isEmpty()) {
    return {};
  }
  return i18n.tr(QStringLiteral("Network interface"), QStringLiteral("出口网卡")) + QStringLiteral("：") +
         service.interfaceName();
}

NodeLine nodeLine(const DesktopI18nContext &i18n, const NetworkSharingService &service, const DeploymentServer &server,
                  bool deploymentWorking) {
  NodeLine line;
  // An error of this node comes before its channel state. The hint about the switch appears only
  // with sharing off and no error.
  if (const std::optional<QString> error = service.errorFor(server.id)) {
    line.status = *error;
  } else if (service.enabled()) {
    line.status = sharingStateLabel(i18n, service.stateFor(server.id));
  } else {
    line.status = i18n.tr(QStringLiteral("Enable local network sharing using the bottom-left switch"),
                          QStringLiteral("请先开启左下角“共享本机网络”开关"));
  }
  line.detail = service.hostName() + QStringLiteral(" · ") + line.status;
  for (const DeploymentNetworkShare &share : server.networkShares) {
    if (share.deviceId == service.deviceId()) {
      // Only this device's own entry counts, and the search ends at the first one. With the server
      // on port 443 and the share on 8443 the line names 8443; with equal ports no firewall line
      // is set.
      if (share.port != server.port) {
        line.firewall = i18n.tr(QStringLiteral("Allow TCP port {port} in the node’s cloud firewall"),
                                QStringLiteral("请放行节点云安全组 TCP {port} 端口"))
                            .replace(QStringLiteral("{port}"), QString::number(share.port));
      }
      break;
    }
  }
  line.on = service.nodeEnabled(server.id);
  // The same condition as lanControlsUsable(), and in addition no deployment may be under way.
  line.usable = !service.loading() && !service.busy() && !deploymentWorking;
  return line;
}

} // namespace sharingControls

} // namespace zarv
