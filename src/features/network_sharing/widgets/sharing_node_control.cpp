/*
 * Gives the deployment page its access to network sharing and builds the sharing line of one
 * server card. The line listens to both the sharing and the deployment service; either signal runs
 * refresh, which fetches the server again and derives texts, switch state and usability from one
 * computed view. A flip of the switch starts a detached task tied to the page and not to this
 * widget.
 */
#include "features/network_sharing/widgets/sharing_node_control.h"

#include "base/async/async.h"
#include "base/i18n/desktop_i18n_context.h"
#include "features/deployment/deployment_providers.h"
#include "features/deployment/services/deployment_service.h"
#include "features/network_sharing/models/sharing_controls.h"
#include "features/network_sharing/network_sharing_providers.h"
#include "features/network_sharing/services/network_sharing_service.h"
#include "features/network_sharing/widgets/sharing_guidance.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/lucide_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zarv {

// The device id and host name are copied now, while the two callbacks ask the service at each
// call. They keep a plain pointer to the service, which must therefore outlive the returned view;
// only the context object is guarded.
DeploymentSharingView deploymentSharingView(AppContainer &container, const QObject *context) {
  NetworkSharingService *sharing = &networkSharingProvider(container);
  QPointer<const QObject> guard(context);
  DeploymentSharingView view;
  view.deviceId = sharing->deviceId();
  view.hostName = sharing->hostName();
  // Reads the device id afresh instead of using the copy above, so the answer matches the
  // service's state at the time of the call.
  view.canUse = [sharing](const QString &serverId) { return sharing->canUse(serverId, sharing->deviceId()); };
  view.stateLabel = [sharing, guard](const QString &serverId) {
    return sharingStateLabel(DesktopI18nContext(guard.data()), sharing->stateFor(serverId));
  };
  return view;
}

void followNetworkSharing(AppContainer &container, QObject *receiver, std::function<void()> onChange) {
  // The receiver is the connection's context: Qt drops the connection when it is destroyed, so
  // callers have nothing to disconnect.
  QObject::connect(&networkSharingProvider(container), &NetworkSharingService::changed, receiver,
                   [onChange = std::move(onChange)] { onChange(); });
}

SharingNodeControl::SharingNodeControl(AppContainer &container, DeploymentServer server, QWidget *page, QWidget *parent)
    : QWidget(parent), m_sharing(networkSharingProvider(container)), m_deployment(deploymentProvider(container)),
      m_server(std::move(server)), m_page(page) {
  // The server id is part of the object names, so that the controls of several cards can be told
  // apart.
  setObjectName(QStringLiteral("sharing-node-control-") + m_server.id);
  // The card is not in the page yet: the texts follow the page's language.
  const DesktopI18nContext i18n(page != nullptr ? static_cast<QObject *>(page) : this);
  const AppTheme theme = AppTheme::dark();
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(10);
  auto *icon = new QLabel(this);
  icon->setPixmap(LucideIcon::pixmap(QStringLiteral("monitor-smartphone"), theme.accent, 18, devicePixelRatioF()));
  icon->setFixedSize(18, 18);
  row->addWidget(icon, 0, Qt::AlignTop);
  auto *column = new QVBoxLayout;
  column->setSpacing(2);
  QLabel *title = sharingTextLine(QString(), theme.text, 13, QStringLiteral("sharing-node-title-") + m_server.id);
  title->setText(i18n.tr(QStringLiteral("Connect this computer’s network"), QStringLiteral("连接本机网络")));
  // Replaces the regular weight that sharingTextLine has set.
  title->setFont(AppTheme::uiFont(13, QFont::DemiBold));
  column->addWidget(title);
  m_detail = sharingTextLine(QString(), theme.textSecondary, 12, QStringLiteral("sharing-node-status-") + m_server.id);
  column->addWidget(m_detail);
  m_firewall = sharingTextLine(QString(), QColor(0xFFF59E0B), 12, QStringLiteral("sharing-node-firewall-") + m_server.id);
  column->addWidget(m_firewall);
  row->addLayout(column, 1);
  m_switch = new CompactSwitch(this);
  m_switch->setObjectName(QStringLiteral("sharing-node-") + m_server.id);
  row->addWidget(m_switch, 0, Qt::AlignVCenter);
  connect(&m_sharing, &NetworkSharingService::changed, this, &SharingNodeControl::refresh);
  connect(&m_deployment, &DeploymentService::changed, this, &SharingNodeControl::refresh);
  // Fills the detail, firewall and switch, which are still blank; it needs all three to exist.
  refresh();
}

void SharingNodeControl::refresh() {
  const DesktopI18nContext i18n(m_page ? static_cast<QObject *>(m_page.data()) : this);
  try {
    // Works on a fresh copy, since the server may have been edited or deployed since the last
    // signal. If the lookup throws, the assignment does not happen and the last known copy serves
    // the rest of this function.
    m_server = m_deployment.server(m_server.id);
  } catch (const std::out_of_range &) {
    // Removed: the page drops this card at its next rebuild.
  }
  const sharingControls::NodeLine view =
      sharingControls::nodeLine(i18n, m_sharing, m_server, m_deployment.busyServerId().has_value());
  // At most three lines of host name and status.
  const QFontMetrics metrics(m_detail->font());
  // With a line spacing of 16 pixels the limit is 16 * 3 + 2 = 50. Longer text is cut off, which
  // is why the tooltip repeats it in full.
  m_detail->setMaximumHeight(metrics.lineSpacing() * 3 + 2);
  m_detail->setText(view.detail);
  m_detail->setToolTip(view.detail);
  m_firewall->setText(view.firewall.value_or(QString()));
  m_firewall->setVisible(view.firewall.has_value());
  m_switch->setValue(view.on);
  if (view.usable) {
    // Falls back to this widget when there is no page, so the guard in the callback still has an
    // object to watch.
    QPointer<QWidget> page = m_page ? m_page : QPointer<QWidget>(this);
    NetworkSharingService *sharing = &m_sharing;
    // The callback owns this copy and does not capture the control, so a task it starts can go on
    // after the card has been rebuilt. The service is held by plain pointer and must outlive the
    // switch.
    const DeploymentServer server = m_server;
    m_switch->setOnChanged([page, sharing, server](bool value) {
      if (page) {
        runDetached(setNodeSharingWithGuidance(sharingGuidance(page.data()), *sharing, server, value),
                    QStringLiteral("Network sharing server switch"));
      }
    });
  } else {
    m_switch->setOnChanged({});
  }
}

} // namespace zarv
