/*
 * Shows and changes the local proxy address, the LAN proxy address, the TUN flag and the system
 * proxy flag in one strip. The constructor makes the widgets once; refresh fills them from the
 * providers and storage, and runs whenever one of those sources reports a change. arrange then
 * measures the texts and places the same widgets in one row, two rows or a stack, rebuilding the
 * layouts only when the outcome differs. A LAN choice is sent off as a detached task, and its
 * failure comes back through m_lanFailureReason and another refresh.
 */
#include "features/home/widgets/proxy_listener_controls.h"

#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "features/connect/connect_providers.h"
#include "features/home/home_providers.h"
#include "features/home/providers/home_actions.h"
#include "features/home/providers/lan_proxy_addresses_notifier.h"
#include "features/home/providers/listener_strip_layout.h"
#include "features/home/providers/proxy_listener_view.h"
#include "mihomo/core_listeners.h"
#include "mihomo/mihomo_bridge.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state_notifier.h"
#include "mihomo/proxy_listener_settings_notifier.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/desktop_dropdown.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/setting_switch.h"
#include "shared/widgets/transient_message.h"
#include "shared/widgets/wrapped_label.h"

#include <QClipboard>
#include <QCoroTask>
#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace zarv {

namespace {

QToolButton *iconButton(const QString &icon, const QString &name, QWidget *parent) {
  auto *button = new QToolButton(parent);
  button->setObjectName(name);
  QIcon pictures(LucideIcon::pixmap(icon, AppTheme::dark().textSecondary, 15, 2));
  // The toolkit's own disabled rendering lightens the icon on a dark ground.
  pictures.addPixmap(LucideIcon::pixmap(icon, AppTheme::withAlpha(AppTheme::dark().textDim, 0.5), 15, 2),
                     QIcon::Disabled);
  button->setIcon(pictures);
  button->setIconSize(QSize(15, 15));
  button->setFixedSize(30, 30);
  button->setCursor(Qt::PointingHandCursor);
  // The hairline colours are written with their alpha as #AARRGGBB; plain name() would make the
  // faint borders solid.
  button->setStyleSheet(QStringLiteral("QToolButton{background:transparent;border:1px solid %1;border-radius:6px}"
                                       "QToolButton:hover{border-color:%2}QToolButton:disabled{background:transparent;border-color:%3}")
                            .arg(AppTheme::dark().hairline.name(QColor::HexArgb), AppTheme::dark().accent.name(),
                                 AppTheme::withAlpha(AppTheme::dark().hairline, 0.04).name(QColor::HexArgb)));
  return button;
}

QLabel *label(const QString &name, QWidget *parent, int size, QFont::Weight weight, const QColor &color) {
  auto *text = new WrappedLabel(parent);
  text->setObjectName(name);
  // The font is set on the widget rather than in the style sheet, and measuredWidths reads it back
  // from there to work out how much room the text needs.
  text->setFont(AppTheme::uiFont(size, weight));
  text->setStyleSheet(QStringLiteral("color:%1").arg(color.name()));
  return text;
}

const QColor kAmber(0xF5, 0x9E, 0x0B);
// The LAN address field's height (the dropdown's own).
constexpr int kFieldHeight = 36;

} // namespace

// Creates each widget with its texts still empty and connects the sources that lead to refresh.
// The container is kept by reference and used by later handlers, so it must outlive this widget.
ProxyListenerControls::ProxyListenerControls(AppContainer &container, QWidget *parent)
    : QWidget(parent), m_container(container) {
  setObjectName(QStringLiteral("proxy-listener-controls"));
  const AppTheme theme = AppTheme::dark();
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  // Holds only what arrange places, and is emptied and filled again on each new arrangement. The
  // help text belongs to the outer column, so it stays below whatever the arrangement is.
  m_body = new QVBoxLayout;
  m_body->setContentsMargins(0, 0, 0, 0);
  column->addLayout(m_body);

  // Local proxy: the icon and title, then the address and its copy button.
  m_localHead = new QWidget(this);
  auto *localHead = new QHBoxLayout(m_localHead);
  localHead->setContentsMargins(0, 0, 0, 0);
  localHead->setSpacing(8);
  auto *icon = new QLabel(m_localHead);
  icon->setPixmap(LucideIcon::pixmap(QStringLiteral("network"), theme.accent, 16, 2));
  localHead->addWidget(icon);
  m_localTitle = label(QStringLiteral("local-proxy-section-title"), m_localHead, 12, QFont::DemiBold, theme.text);
  localHead->addWidget(m_localTitle);
  localHead->addStretch(1);
  m_localAddressRow = new QWidget(this);
  auto *localAddress = new QHBoxLayout(m_localAddressRow);
  localAddress->setContentsMargins(0, 0, 0, 0);
  localAddress->setSpacing(2);
  m_localAddress = label(QStringLiteral("local-proxy-address"), m_localAddressRow, 12, QFont::Normal, theme.text);
  m_localAddress->setFont(AppTheme::monoFont(12));
  m_localAddress->setTextInteractionFlags(Qt::TextSelectableByMouse);
  localAddress->addWidget(m_localAddress);
  m_localCopy = iconButton(QStringLiteral("copy"), QStringLiteral("local-proxy-copy"), m_localAddressRow);
  // Reads the label at the moment of the click, so it copies the address as last refreshed.
  connect(m_localCopy, &QToolButton::clicked, this, [this] { copy(m_localAddress->text()); });
  localAddress->addWidget(m_localCopy);
  localAddress->addStretch(1);

  // LAN proxy: its title, the address field, refresh and copy, and the
  // notice while it is open.
  m_lanTitle = label(QStringLiteral("lan-proxy-section-title"), this, 12, QFont::DemiBold, theme.text);
  m_dropdown = new DesktopDropdown(this);
  m_dropdown->setObjectName(QStringLiteral("lan-proxy-address"));
  m_refresh = iconButton(QStringLiteral("refresh-cw"), QStringLiteral("refresh-lan-addresses"), this);
  // Only asks for a new list of addresses; the result arrives through the notifier's changed
  // signal, connected below, which refreshes the strip.
  connect(m_refresh, &QToolButton::clicked, this, [this] { lanProxyAddressesProvider(m_container).refresh(); });
  m_lanCopy = iconButton(QStringLiteral("copy"), QStringLiteral("lan-proxy-copy"), this);
  // Copies the text that refresh last stored, since what the dropdown displays is not necessarily
  // the text to copy.
  connect(m_lanCopy, &QToolButton::clicked, this, [this] { copy(m_lanCopyText); });
  m_lanNotice = new QWidget(this);
  m_lanNotice->setObjectName(QStringLiteral("lan-proxy-open-notice"));
  auto *notice = new QHBoxLayout(m_lanNotice);
  notice->setContentsMargins(0, 0, 0, 0);
  notice->setSpacing(6);
  auto *warning = new QLabel(m_lanNotice);
  warning->setPixmap(LucideIcon::pixmap(QStringLiteral("shield-alert"), kAmber, 14, 2));
  notice->addWidget(warning, 0, Qt::AlignTop);
  m_lanNoticeText = label(QStringLiteral("lan-proxy-open-notice-text"), m_lanNotice, 11, QFont::Normal, kAmber);
  m_lanNoticeText->setWordWrap(true);
  notice->addWidget(m_lanNoticeText, 1);
  // A change the controller refused (the port taken, the address gone): the
  // dropdown shows the setting as it stays, and this says why and what to
  // change, beside it, until the user chooses again.
  m_lanFailure = new QWidget(this);
  m_lanFailure->setObjectName(QStringLiteral("lan-proxy-failure"));
  auto *failureRow = new QHBoxLayout(m_lanFailure);
  failureRow->setContentsMargins(0, 0, 0, 0);
  failureRow->setSpacing(6);
  auto *failureIcon = new QLabel(m_lanFailure);
  failureIcon->setPixmap(LucideIcon::pixmap(QStringLiteral("circle-alert"), theme.danger, 14, 2));
  failureRow->addWidget(failureIcon, 0, Qt::AlignTop);
  m_lanFailureText = label(QStringLiteral("lan-proxy-failure-text"), m_lanFailure, 11, QFont::Normal, theme.danger);
  m_lanFailureText->setWordWrap(true);
  failureRow->addWidget(m_lanFailureText, 1);
  // Stays hidden until a change fails; refresh shows it only while m_lanFailureReason holds a
  // text.
  m_lanFailure->hide();

  // TUN and system proxy.
  auto *tun = new QWidget(this);
  m_tunControl = tun;
  tun->setObjectName(QStringLiteral("home-tun-control"));
  auto *tunRow = new QHBoxLayout(tun);
  tunRow->setContentsMargins(0, 0, 0, 0);
  tunRow->setSpacing(8);
  m_tunLabel = label(QStringLiteral("home-tun-label"), tun, 12, QFont::DemiBold, theme.text);
  tunRow->addWidget(m_tunLabel);
  // Lets the switch's handler find out, after it has stored the setting, whether this widget still
  // exists before it shows a message on it.
  QPointer<ProxyListenerControls> self(this);
  m_tunSwitch = new SettingSwitch(false, [self, this](bool value) -> QCoro::Task<void> {
    // The handler only stores the flag and asks nothing of the connection controller, unlike the
    // system proxy switch. The message therefore says that a reconnect is needed.
    appStorageProvider(m_container).setTunEnabled(value);
    if (self) {
      TransientMessage::show(self, DesktopI18nContext(self.data())
                                       .tr(QStringLiteral("TUN takes effect on the next connection. Reconnect if "
                                                          "already connected. System authorization may be "
                                                          "requested on first use."),
                                           QStringLiteral("TUN 模式将在下次连接时生效；已连接时请重新连接。首次使用可能需要系统授权。")));
    }
    // There is nothing to await here; co_return is what makes the lambda a coroutine, so that it
    // yields the Task the switch expects.
    co_return;
  }, tun);
  m_tunSwitch->setObjectName(QStringLiteral("home-tun-switch"));
  tunRow->addWidget(m_tunSwitch);
  m_tunHelp = label(QStringLiteral("home-tun-help"), tun, 11, QFont::Normal, theme.textDim);
  m_tunHelp->setWordWrap(true);
  tunRow->addWidget(m_tunHelp, 1);
  auto *systemProxy = new QWidget(this);
  m_systemProxyControl = systemProxy;
  systemProxy->setObjectName(QStringLiteral("home-system-proxy-control"));
  auto *systemRow = new QHBoxLayout(systemProxy);
  systemRow->setContentsMargins(0, 0, 0, 0);
  systemRow->setSpacing(8);
  m_systemProxyLabel = label(QStringLiteral("home-system-proxy-label"), systemProxy, 12, QFont::DemiBold, theme.text);
  systemRow->addWidget(m_systemProxyLabel);
  // Value and action are placeholders: the refresh at the end of the constructor sets both,
  // depending on whether a change is under way.
  m_systemProxySwitch = new SettingSwitch(true, {}, systemProxy);
  m_systemProxySwitch->setObjectName(QStringLiteral("home-system-proxy-switch"));
  systemRow->addWidget(m_systemProxySwitch);

  m_help = label(QStringLiteral("proxy-listener-help"), this, 11, QFont::Normal, theme.textDim);
  m_help->setWordWrap(true);
  column->addWidget(m_help);

  connect(&proxyListenerSettingsProvider(container), &ProxyListenerSettingsNotifier::changed, this,
          [this] { refresh(); });
  connect(&lanProxyAddressesProvider(container), &LanProxyAddressesNotifier::changed, this, [this] { refresh(); });
  connect(&mihomoStateProvider(container), &MihomoStateNotifier::changed, this, [this] { refresh(); });
  connect(&proxyListenerUpdatingProvider(container), &ValueNotifierBase::changed, this, [this] { refresh(); });
  // Storage reports each key by name, so only the three settings that refresh reads from it lead
  // to a refresh. A further stored setting shown here needs its key added to this test.
  connect(appStorageProvider(container).box(), &Box::keyChanged, this, [this](const QString &key) {
    if (key == QLatin1String("mihomo_mixed_port") || key == QLatin1String("tun_enabled") ||
        key == QLatin1String("system_proxy_enabled")) {
      refresh();
    }
  });
  // The order matters: refresh puts the texts in, and arrange measures them. refresh does not call
  // arrange itself yet, because m_arranged is still false.
  refresh();
  arrange();
}

// Rewrites the whole strip from the current state, so any source may call it, and calling it again
// without a change gives the same picture. It reads the language afresh each time, which makes it
// the way to retranslate as well. It starts no change itself; it only installs the handlers that
// do.
void ProxyListenerControls::refresh() {
  const DesktopI18nContext i18n(this);
  AppStorage &storage = appStorageProvider(m_container);
  const MihomoStatus status = mihomoStateProvider(m_container).value().status;
  // The port the core is really listening on, as opposed to the one saved in the settings. It
  // stays empty unless the core is connected or recovering and has an active configuration. If the
  // saved port goes from 7890 to 7891 during a connection whose configuration still says 7890, the
  // view receives both numbers.
  std::optional<int> listeningPort;
  if (status == MihomoStatus::connected || status == MihomoStatus::recovering) {
    if (const std::optional<QString> &running = mihomoBridgeProvider(m_container).activeConfig()) {
      listeningPort = configuredMixedPort(*running);
    }
  }
  const ProxyListenerView view = proxyListenerView(
      proxyListenerSettingsProvider(m_container).value(), storage.mihomoMixedPort(),
      lanProxyAddressesProvider(m_container).addresses(), status, proxyListenerUpdatingProvider(m_container).value(),
      i18n.language(), listeningPort);
  m_localTitle->setText(i18n.tr(QStringLiteral("Local proxy"), QStringLiteral("本地代理")));
  m_localAddress->setText(view.localAddress);
  const QString copyTip = i18n.tr(QStringLiteral("Copy address"), QStringLiteral("复制地址"));
  m_localCopy->setToolTip(copyTip);
  m_lanCopy->setToolTip(copyTip);
  m_refresh->setToolTip(i18n.tr(QStringLiteral("Refresh"), QStringLiteral("刷新")));
  m_lanTitle->setText(i18n.tr(QStringLiteral("LAN proxy"), QStringLiteral("局域网代理")));
  QList<DesktopDropdownOption> options;
  for (const LanAddressOption &option : view.options) {
    options.append(DesktopDropdown::option(option.value, option.label, option.selectedLabel, option.enabled));
  }
  m_dropdown->setOptions(options);
  m_dropdown->setValue(QVariant::fromValue(view.selectedLanAddress));
  // While a change is being applied the dropdown has no handler, so a second pick cannot start
  // another change on top of it. The refresh that follows the end of the update installs the
  // handler again.
  if (view.busy) {
    m_dropdown->setOnChanged({});
  } else {
    m_dropdown->setOnChanged([this](const QVariant &value) {
      // An invalid value carries no address and is dropped here, whereas an empty string is a
      // valid value and is passed on.
      if (value.isValid()) {
        chooseLanAddress(value.toString());
      }
    });
  }
  m_refresh->setEnabled(!view.busy);
  // Stored for the copy button, whose handler was connected once in the constructor and reads this
  // member on each click.
  m_lanCopyText = view.lanCopyText;
  // The field is made as wide as its address with the port ("192.168.1.1"
  // standing in while none is chosen).
  m_measuredAddress = (view.selectedLanAddress.isEmpty() ? QStringLiteral("192.168.1.1") : view.selectedLanAddress) +
                      QLatin1Char(':') + QString::number(storage.mihomoMixedPort());
  m_lanCopy->setEnabled(view.available);
  m_lanNotice->setVisible(view.lanOpen);
  m_lanNoticeText->setText(view.lanOpenNotice);
  // Told in the language of the moment, not of the failure's.
  m_lanFailure->setVisible(!m_lanFailureReason.isEmpty());
  // Only the bare reason is kept, and the sentence around it is put together on each refresh. An
  // empty reason stands for no failure and also clears the label.
  m_lanFailureText->setText(m_lanFailureReason.isEmpty()
                                ? QString()
                                : withReasonColon(i18n.tr(QStringLiteral("The LAN proxy setting was not changed"),
                                                          QStringLiteral("局域网代理未更改"))) +
                                      userMessage(m_lanFailureReason, i18n.language()));
  m_tunLabel->setText(QStringLiteral("TUN"));
  m_tunHelp->setText(i18n.tr(QStringLiteral("TUN changes take effect on the next connection; reconnect if already "
                                            "connected."),
                             QStringLiteral("TUN 开关变更在下次连接时生效；当前已连接需重新连接。")));
  m_tunSwitch->setValue(storage.tunEnabled());
  m_systemProxyLabel->setText(i18n.tr(QStringLiteral("Enable system proxy"), QStringLiteral("启用系统代理")));
  m_systemProxySwitch->setValue(storage.systemProxyEnabled());
  // As with the dropdown, the action is taken away while an update is running. Otherwise the
  // switch hands the task of the connection controller back to its caller.
  if (view.busy) {
    m_systemProxySwitch->setAction({});
  } else {
    m_systemProxySwitch->setAction([this](bool value) {
      return coreConnectionControllerProvider(m_container).setSystemProxyEnabled(value);
    });
  }
  QString help = i18n.tr(QStringLiteral("Set an app HTTP or SOCKS5 proxy to this address; it is available while "
                                       "Zarv is connected."),
                        QStringLiteral("将应用的 HTTP 或 SOCKS5 代理设置为此地址，Zarv 连接后生效。"));
  // The port notice joins the help text instead of having a label of its own, so it comes and goes
  // without touching the arrangement.
  if (!view.pendingPortNotice.isEmpty()) {
    help += QLatin1Char(' ') + view.pendingPortNotice;
  }
  m_help->setText(help);
  // New texts can be wider or narrower than the old ones, so the arrangement is checked again. The
  // guard leaves the first arrangement to the constructor.
  if (m_arranged) {
    arrange();
  }
}

// Turns the picked address into new listener settings and sends them to the connection controller
// without waiting. The widget does not show the change as done: the dropdown follows the settings
// provider, so after a refusal it still shows the old address.
void ProxyListenerControls::chooseLanAddress(const QString &address) {
  const std::optional<ProxyListenerSettings> next =
      lanAddressChange(proxyListenerSettingsProvider(m_container).value(), address,
                       lanProxyAddressesProvider(m_container).addresses());
  // Without new settings there is nothing to send, and the message of an earlier failure stays as
  // it is.
  if (!next) {
    return;
  }
  // A new choice replaces what the last one's failure said.
  m_lanFailureReason.clear();
  // Hides the old failure at once, before the new attempt has had time to end.
  refresh();
  // The change may outlast this widget, for instance if the page is closed meanwhile, so the task
  // holds a guarded pointer that becomes null on destruction.
  QPointer<ProxyListenerControls> self(this);
  // The lambda captures nothing and takes all it needs as parameters, which are copied into the
  // coroutine's frame. Captures would live in the temporary lambda object, which is gone after
  // this statement while the coroutine may still be suspended. The container goes in as a pointer
  // of its own, so reaching it does not depend on the widget, but it must outlive the task.
  runDetached(
      [](QPointer<ProxyListenerControls> self, AppContainer *container,
         ProxyListenerSettings settings) -> QCoro::Task<void> {
        QString failure;
        try {
          co_await coreConnectionControllerProvider(*container).setProxyListeners(settings);
        } catch (...) {
          failure = describeException(std::current_exception());
          // An empty reason would read as no failure in refresh and the refusal would go unseen,
          // so a text is put in its place.
          if (failure.isEmpty()) {
            failure = QStringLiteral("Unknown error");
          }
        }
        // The widget is tested after the await, because it may have been destroyed during it. On
        // success nothing is done here; the connected change signals bring the strip up to date.
        if (!failure.isEmpty() && self) {
          self->m_lanFailureReason = failure;
          self->refresh();
        }
      }(self, &m_container, *next),
      QStringLiteral("LAN listener change"));
}

void ProxyListenerControls::copy(const QString &text) {
  QGuiApplication::clipboard()->setText(text);
  TransientMessage::show(this, DesktopI18nContext(this).tr(QStringLiteral("Copied"), QStringLiteral("已复制")));
}

ListenerStripWidths ProxyListenerControls::measuredWidths() const {
  const auto measure = [](const QFont &font, const QString &text) {
    // Rounds up to whole pixels: a text 83.2 wide counts as 84, since 83 would be too narrow to
    // hold it.
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
  };
  ListenerStripWidths widths;
  widths.localTitle = measure(m_localTitle->font(), m_localTitle->text());
  widths.localAddress = measure(m_localAddress->font(), m_localAddress->text());
  widths.lanTitle = measure(m_lanTitle->font(), m_lanTitle->text());
  // The field's own face (its default small text).
  widths.selectedAddress = measure(AppTheme::uiFont(12), m_measuredAddress);
  widths.tunLabel = measure(m_tunLabel->font(), m_tunLabel->text());
  widths.systemProxyLabel = measure(m_systemProxyLabel->font(), m_systemProxyLabel->text());
  return widths;
}

// Picks the arrangement for the current width and, if it differs from the present one, takes the
// old layouts apart and builds new ones around the same widgets. Switch states, the selected text
// and connected handlers survive, because no widget is recreated.
void ProxyListenerControls::arrange() {
  const ListenerStripLayout next = listenerStripLayout(measuredWidths(), width());
  Arrangement rows = Arrangement::stacked;
  if (next.rows == ListenerStripLayout::Rows::one) {
    rows = Arrangement::oneRow;
  } else if (next.rows == ListenerStripLayout::Rows::two) {
    rows = Arrangement::twoRows;
  }
  // Runs on each resize and refresh, so it returns when nothing that shapes the layout has
  // changed. Whatever the code below comes to depend on must also be compared here, or a change in
  // it would go unnoticed. m_arranged lets the first call through, when the stored values mean
  // nothing yet.
  if (m_arranged && rows == m_arrangement && next.switchesBesideLan == m_switchesBesideLan &&
      next.localColumn == m_localColumn && next.dropdown == m_dropdownWidth) {
    return;
  }
  m_arranged = true;
  m_arrangement = rows;
  m_switchesBesideLan = next.switchesBesideLan;
  m_localColumn = next.localColumn;
  m_dropdownWidth = next.dropdown;

  // The widgets stay; the layouts that place them are made anew.
  while (QLayoutItem *item = m_body->takeAt(0)) {
    // A layout is its own item; deleting it deletes its inner layouts too.
    delete item;
  }
  m_dropdown->setFixedWidth(m_dropdownWidth);
  const int fieldHeight = kFieldHeight;
  // Undoes the limits an earlier arrangement left on these widgets. Two rows fix both widths to
  // the local column; without this reset, a change from there to one row would keep, say, 180
  // pixels for a title that needs less or more.
  m_localHead->setMinimumWidth(0);
  m_localHead->setMaximumWidth(QWIDGETSIZE_MAX);
  m_localAddressRow->setMinimumWidth(0);
  m_localAddressRow->setMaximumWidth(QWIDGETSIZE_MAX);
  m_localHead->setMinimumHeight(0);

  // Puts both switches at the end of an existing row. The TUN control has the stretch, so its
  // wrapping help text takes up the spare width.
  const auto switchesInRow = [this](QHBoxLayout *row) {
    row->addSpacing(8);
    row->addWidget(m_tunControl, 1);
    row->addWidget(m_systemProxyControl);
  };
  // Builds the LAN title line shared by the two row and stacked arrangements. The switches follow
  // on it if there is room; otherwise a stretch keeps title and buttons together at the leading
  // side. The new layout has no owner until the caller adds it to another one.
  const auto lanHeader = [&]() {
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(m_lanTitle);
    row->addWidget(m_refresh);
    row->addWidget(m_lanCopy);
    if (m_switchesBesideLan) {
      switchesInRow(row);
    } else {
      row->addStretch(1);
    }
    return row;
  };

  switch (rows) {
  case Arrangement::oneRow: {
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    // The head is as tall as the address field, so a strip with a short title keeps its height.
    m_localHead->setMinimumHeight(fieldHeight);
    row->addWidget(m_localHead);
    row->addWidget(m_localAddressRow);
    row->addWidget(m_lanTitle);
    row->addWidget(m_dropdown);
    row->addWidget(m_refresh);
    row->addWidget(m_lanCopy);
    // This row always takes the switches, so it counts on switchesBesideLan being true for one
    // row. With false, the block after the switch statement would place them again in a column
    // below.
    switchesInRow(row);
    m_body->addLayout(row);
    m_body->addWidget(m_lanNotice);
    m_body->addWidget(m_lanFailure);
    break;
  }
  // A grid keeps the two halves aligned: local head and address in column 0, LAN header and field
  // in column 1, with the notices under the LAN field they refer to. Notices that are hidden take
  // up no room.
  case Arrangement::twoRows: {
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    // Both local widgets get the same fixed width, so the LAN column starts at the same place in
    // both rows.
    m_localHead->setFixedWidth(m_localColumn);
    m_localAddressRow->setFixedWidth(m_localColumn);
    grid->addWidget(m_localHead, 0, 0);
    grid->addLayout(lanHeader(), 0, 1);
    grid->setRowMinimumHeight(0, fieldHeight);
    grid->addWidget(m_localAddressRow, 1, 0);
    // The dropdown has a fixed width, and without an alignment it would be centred in the wider
    // cell. Leading also follows the layout direction.
    grid->addWidget(m_dropdown, 1, 1, Qt::AlignLeading);
    grid->addWidget(m_lanNotice, 2, 1);
    grid->addWidget(m_lanFailure, 3, 1);
    // All spare width goes to the LAN column, as the local column is fixed.
    grid->setColumnStretch(1, 1);
    m_body->addLayout(grid);
    break;
  }
  // The narrowest form: the local block on top, the LAN block beneath it, and the switches either
  // on the LAN header or below everything.
  case Arrangement::stacked: {
    auto *local = new QVBoxLayout;
    local->setSpacing(2);
    m_localHead->setMinimumHeight(fieldHeight);
    local->addWidget(m_localHead);
    local->addWidget(m_localAddressRow);
    m_body->addLayout(local);
    m_body->addSpacing(8);
    auto *lan = new QVBoxLayout;
    lan->setSpacing(4);
    QHBoxLayout *header = lanHeader();
    lan->addLayout(header);
    lan->addWidget(m_dropdown, 0, Qt::AlignLeading);
    lan->addWidget(m_lanNotice);
    lan->addWidget(m_lanFailure);
    m_body->addLayout(lan);
    break;
  }
  }
  // Covers each arrangement whose LAN header did not take the switches. They must be placed
  // exactly once, since a widget can belong to only one layout at a time.
  if (!m_switchesBesideLan) {
    // Below, as a column: TUN with its help beside it, the system proxy under it.
    m_body->addSpacing(8);
    auto *switches = new QVBoxLayout;
    switches->setSpacing(2);
    switches->addWidget(m_tunControl);
    switches->addWidget(m_systemProxyControl, 0, Qt::AlignLeading);
    m_body->addLayout(switches);
  }
}

// The texts are set from code, so a language change has to run refresh to replace them. A new
// parent does the same, as the language is looked up through this widget.
void ProxyListenerControls::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    refresh();
  }
}

// The choice between the arrangements depends on the width, so each resize asks again; arrange
// returns early as long as the answer is the same.
void ProxyListenerControls::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  arrange();
}

} // namespace zarv
