/*
 * Builds the settings card once and from then on only updates it from the sharing service. The
 * service's change signal runs refresh, which sets the switches, their callbacks, the Save button
 * and the status lines. User actions go the other way: the master switch starts a guided task,
 * while the LAN switch and Save both go through saveLan, which checks the subnet text before the
 * service is asked. The subnet field is the exception to the one-way flow, as it is filled once
 * and then left to the user.
 */
#include "features/network_sharing/widgets/network_sharing_settings.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "features/network_sharing/models/sharing_controls.h"
#include "features/network_sharing/services/network_sharing_service.h"
#include "features/network_sharing/widgets/sharing_guidance.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/feature_help_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace zarv {

// Titles and explanations are set once here; refresh later touches only values, callbacks, and the
// interface and failure lines. The signal is connected and refresh called last, because refresh
// uses every control created above.
NetworkSharingSettings::NetworkSharingSettings(NetworkSharingService &service, QWidget *parent)
    : SettingSection(QString(), parent), m_service(service) {
  setObjectName(QStringLiteral("network-sharing-settings"));
  const DesktopI18nContext i18n(this);
  const AppTheme theme = AppTheme::dark();
  setTitle(i18n.tr(QStringLiteral("Local network sharing"), QStringLiteral("本机网络共享")));

  auto *explanationRow = new QWidget(this);
  explanationRow->setObjectName(QStringLiteral("network-sharing-explanation-row"));
  auto *explanationLine = new QHBoxLayout(explanationRow);
  explanationLine->setContentsMargins(12, 6, 12, 6);
  // The stretch of 1 gives the text all spare width, so it wraps beside the help button, which
  // stays at its own size at the top.
  explanationLine->addWidget(
      sharingTextLine(i18n.tr(QStringLiteral("Devices using a Local network link can relay through the node to use this computer’s "
                                  "network. With LAN access allowed, they can also reach devices in the authorized "
                                  "subnets."),
                   QStringLiteral("外部设备使用“本机网络”链接，可经节点中转使用这台电脑的网络；允许局域网访问后，还可连接已授权网段内的设备。")),
           theme.textSecondary, 12, QStringLiteral("network-sharing-explanation")),
      1);
  explanationLine->addWidget(new FeatureHelpButton(FeatureHelpTopic::generateLink, explanationRow), 0, Qt::AlignTop);
  addRow(explanationRow);

  QPointer<NetworkSharingSettings> self(this);
  m_share = new CompactSwitch;
  m_share->setObjectName(QStringLiteral("network-sharing-settings-switch"));
  auto *shareRow = new SettingRow(i18n.tr(QStringLiteral("Share local network"), QStringLiteral("共享本机网络")),
                                  i18n.tr(QStringLiteral("Let self-hosted nodes use this computer’s physical network, "
                                                         "independently of the proxy connection."),
                                          QStringLiteral("允许自建节点使用本机网络出口；独立于首页代理连接，通过实际网卡出网。")),
                                  m_share);
  shareRow->setObjectName(QStringLiteral("network-sharing-settings-row"));
  addRow(shareRow);

  m_lan = new CompactSwitch;
  m_lan->setObjectName(QStringLiteral("network-sharing-lan-switch"));
  auto *lanRow = new SettingRow(i18n.tr(QStringLiteral("Allow LAN access"), QStringLiteral("允许访问本机局域网")),
                                i18n.tr(QStringLiteral("Allow only the private subnets below. Remote clients must route "
                                                       "these addresses through the link."),
                                        QStringLiteral("仅允许下方指定的私有网段。远端客户端需将这些地址送入代理链接。")),
                                m_lan);
  lanRow->setObjectName(QStringLiteral("network-sharing-lan-row"));
  addRow(lanRow);

  // The subnets, then the interface and the failure lines, which come and go
  // without leaving a divider of their own behind.
  auto *subnetsRow = new QWidget;
  subnetsRow->setObjectName(QStringLiteral("network-sharing-subnets-row"));
  auto *column = new QVBoxLayout(subnetsRow);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(6);
  column->addWidget(sharingTextLine(i18n.tr(QStringLiteral("Allowed LAN subnets"), QStringLiteral("允许的局域网网段")), theme.text, 13,
                         QStringLiteral("network-sharing-subnets-label")));
  auto *fieldLine = new QHBoxLayout;
  fieldLine->setSpacing(8);
  m_subnets = new QLineEdit;
  m_subnets->setObjectName(QStringLiteral("network-sharing-subnets"));
  m_subnets->setPlaceholderText(QStringLiteral("192.168.8.0/24"));
  m_subnets->setFont(AppTheme::monoFont(12));
  // The four colours are filled in by a single arg call, in the order background, text, border and
  // focused border.
  m_subnets->setStyleSheet(QStringLiteral("QLineEdit{background:%1;color:%2;border:1px solid %3;border-radius:8px;"
                                          "padding:5px 8px}QLineEdit:focus{border-color:%4}")
                               .arg(AppTheme::css(theme.background), AppTheme::css(theme.text), AppTheme::css(theme.hairline), AppTheme::css(theme.accent)));
  fieldLine->addWidget(m_subnets, 1);
  m_save = new QPushButton(i18n.tr(QStringLiteral("Save"), QStringLiteral("保存")));
  m_save->setObjectName(QStringLiteral("network-sharing-save"));
  m_save->setCursor(Qt::PointingHandCursor);
  // The disabled rule fades the accent to 35%, since a style sheet with a fixed background would
  // otherwise look the same when refresh disables the button.
  m_save->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:8px;padding:6px 16px}"
                                       "QPushButton:disabled{background:%2}")
                            .arg(AppTheme::css(theme.accent), AppTheme::css(AppTheme::withAlpha(theme.accent, 0.35))));
  fieldLine->addWidget(m_save);
  column->addLayout(fieldLine);
  // Separate from the service's failure line further down: this one is written only by saveLan, so
  // a refresh does not wipe the reason a subnet was refused.
  m_subnetsError = sharingTextLine(QString(), theme.danger, 12, QStringLiteral("network-sharing-subnets-error"));
  // Lets the user select and copy the message with the mouse.
  m_subnetsError->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_subnetsError->hide();
  column->addWidget(m_subnetsError);
  column->addWidget(sharingTextLine(i18n.tr(QStringLiteral("Separate subnets with commas. LAN access is off by default."),
                                 QStringLiteral("多个网段用逗号分隔；默认不开放局域网。")),
                         theme.textDim, 11, QStringLiteral("network-sharing-subnets-note")));
  m_interface = sharingTextLine(QString(), theme.textSecondary, 12, QStringLiteral("network-sharing-interface"));
  column->addWidget(m_interface);
  m_error = sharingTextLine(QString(), theme.danger, 12, QStringLiteral("network-sharing-error"));
  m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(m_error);
  addRow(subnetsRow);

  // Save keeps the LAN setting as it is and submits only the text. With LAN access off, the text
  // is therefore passed on without the check in saveLan.
  connect(m_save, &QPushButton::clicked, this, [this] { saveLan(m_service.allowLan()); });
  connect(&m_service, &NetworkSharingService::changed, this, &NetworkSharingSettings::refresh);
  refresh();
}

// Shared by the LAN switch, which passes its new value, and Save, which passes the current one.
// Either way the text in the field is submitted along with the flag, so flipping the switch also
// saves edits not yet saved.
void NetworkSharingSettings::saveLan(bool allow) {
  const QString text = m_subnets->text();
  if (allow) {
    // Refused here, under the field, naming the entry: the service would
    // refuse it the same way, but only as a passing message.
    try {
      // Called only for its exception; the parsed result is dropped and the service receives the
      // raw text.
      parseSharingNetworks(text);
    } catch (const FormatException &e) {
      m_subnetsError->setText(e.message());
      m_subnetsError->show();
      // The service was not called, so this path brings no change signal. Refreshing by hand sets
      // the LAN switch back to the stored value after the user has flipped it.
      refresh();
      return;
    }
  }
  // Reached when the text parsed or LAN access is being turned off; in both cases an earlier
  // refusal no longer applies.
  m_subnetsError->clear();
  m_subnetsError->hide();
  NetworkSharingService &service = m_service;
  // The step may run after this function has returned, so it owns copies of the flag and the text.
  // It refers to the service and not to the widget, and so does not depend on the card still
  // existing.
  std::function<QCoro::Task<void>()> step = [&service, allow, text] { return service.setLanAccess(allow, text); };
  runDetached(sharingAction(sharingGuidance(this), step), QStringLiteral("Network sharing LAN access"));
}

// Runs at construction and on every change signal, so it must stay repeatable: each control is set
// from the service's current state, with nothing carried over except m_filled.
void NetworkSharingSettings::refresh() {
  const DesktopI18nContext i18n(this);
  // If the card opens while the service is loading, the field stays empty until the first change
  // signal after loading. Later signals skip this block, so text being typed is not overwritten,
  // and neither does a network list changed elsewhere reach the field.
  if (!m_filled && !m_service.loading()) {
    m_subnets->setText(m_service.lanNetworks());
    m_filled = true;
  }
  m_share->setValue(m_service.enabled());
  if (sharingControls::masterSwitchUsable(m_service)) {
    // The callback can be called long after this refresh, so it checks a guarded pointer before it
    // touches the card or its service.
    QPointer<NetworkSharingSettings> self(this);
    m_share->setOnChanged([self](bool value) {
      if (self) {
        runDetached(setSharingEnabledWithGuidance(sharingGuidance(self.data()), self->m_service, value),
                    QStringLiteral("Network sharing switch"));
      }
    });
  } else {
    // Drops the callback set by an earlier refresh, so that an unusable switch starts nothing.
    m_share->setOnChanged({});
  }
  // One answer governs both the LAN switch and Save, so the two ways into saveLan open and close
  // together.
  const bool lanUsable = sharingControls::lanControlsUsable(m_service);
  m_lan->setValue(m_service.allowLan());
  if (lanUsable) {
    m_lan->setOnChanged([this](bool value) { saveLan(value); });
  } else {
    m_lan->setOnChanged({});
  }
  m_save->setEnabled(lanUsable);
  const QString interfaceText = sharingControls::interfaceLine(i18n, m_service);
  m_interface->setText(interfaceText);
  // An empty text means there is no interface to name; hiding the label also removes its spacing.
  m_interface->setVisible(!interfaceText.isEmpty());
  m_error->setText(m_service.lastError() ? userMessage(*m_service.lastError()) : QString());
  // Visibility follows the presence of an error and not the text, so the line goes away as soon as
  // the service clears its last error.
  m_error->setVisible(m_service.lastError().has_value());
}

} // namespace zarv
