/*
 * Builds the sections of the settings page and ties their controls to the stored settings and
 * services. Simple switches write straight to the storage, while the language and the port show
 * the earlier value again if the store refuses the new one. Launch at startup goes through a model
 * instead, whose change signal makes the section redraw its row and switch. Texts are looked up
 * once, while a section is built, save for those set on a refresh or shown in a message. The
 * storage and services are held by reference and must outlive the widgets.
 */
#include "features/settings/widgets/settings_tabs.h"

#include "base/async/async.h"
#include "base/build_info.h"
#include "base/diagnostics/connection_log.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "base/storage/app_storage.h"
#include "features/network_sharing/widgets/network_sharing_settings.h"
#include "features/settings/models/settings_view_model.h"
#include "features/settings/providers/startup_registration_model.h"
#include "features/settings/widgets/connection_logs_dialog.h"
#include "shared/widgets/external_link_mark.h"
#include "shared/widgets/desktop_integration.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/desktop_dropdown.h"
#include "shared/widgets/transient_message.h"

#include <QCoroTask>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace zarv {

namespace {

// A switch on one stored flag.
SettingSwitch *storedSwitch(bool value, std::function<void(bool)> write, const QString &name) {
  // The switch expects an action that returns a task. The write itself is done at once inside it,
  // and an exception it throws is carried by the task to whoever awaits it.
  auto *toggle = new SettingSwitch(value, [write](bool on) -> QCoro::Task<void> {
    write(on);
    co_return;
  });
  toggle->setObjectName(name);
  return toggle;
}

// Stores a change; a store that refuses it is said where the change was made.
bool saved(QWidget *where, const std::function<void()> &write) { return TransientMessage::saved(where, write); }

SettingRow *named(SettingRow *row, const QString &name) {
  // Hands the row back so that it can be named within the addRow() call.
  row->setObjectName(name);
  return row;
}

// A trailing sign that the row opens something outside the application.
QLabel *externalMark() {
  auto *mark = new ExternalLinkMark();
  mark->setFont(AppTheme::uiFont(15));
  QPalette palette = mark->palette();
  palette.setColor(QPalette::WindowText, AppTheme::dark().textDim);
  mark->setPalette(palette);
  return mark;
}

} // namespace

AccountTab::AccountTab(AppStorage &storage, QWidget *parent) : SettingSection(QString(), parent) {
  setObjectName(QStringLiteral("settings-account"));
  const DesktopI18nContext i18n(this);
  // Set here and not through the base constructor, which gets an empty title: the translation is
  // looked up from this widget, and that needs the base to exist first.
  setTitle(i18n.tr(QStringLiteral("Language & Interface"), QStringLiteral("语言与界面")));

  auto *dropdown = new DesktopDropdown;
  dropdown->setObjectName(QStringLiteral("settings-language"));
  dropdown->setFixedWidth(180);
  QList<DesktopDropdownOption> options;
  for (const settingsView::LanguageOption &option : settingsView::languageOptions(i18n.language())) {
    options.append(DesktopDropdown::option(option.value, option.label));
  }
  dropdown->setOptions(options);
  dropdown->setValue(settingsView::selectedLanguage(storage.locale()));
  // Shows the new choice first and stores it second. The earlier value is kept so that the
  // dropdown can return to it if the store refuses.
  dropdown->setOnChanged([&storage, dropdown](const QVariant &value) {
    const QVariant before = dropdown->value();
    dropdown->setValue(value);
    // The page may be rebuilt in the new language while the setting is written.
    const QPointer<DesktopDropdown> alive(dropdown);
    if (!saved(dropdown, [&storage, &value] { storage.setLocale(value.toString()); }) && alive) {
      // Puts the old language back after a refused write, provided the dropdown still exists.
      alive->setValue(before);
    }
  });
  addRow(named(new SettingRow(i18n.tr(QStringLiteral("Display language"), QStringLiteral("显示语言")),
                              i18n.tr(QStringLiteral("Applied to the desktop interface immediately"),
                                      QStringLiteral("切换后立即应用到桌面界面")),
                              dropdown),
               QStringLiteral("settings-language-row")));
  addRow(named(new SettingRow(i18n.tr(QStringLiteral("Close to tray"), QStringLiteral("关闭到托盘")),
                              i18n.tr(QStringLiteral("Keep Zarv running in the system tray"),
                                      QStringLiteral("关闭主窗口后继续在系统托盘运行")),
                              storedSwitch(storage.closeToTray(), [&storage](bool on) { storage.setCloseToTray(on); },
                                           QStringLiteral("settings-close-to-tray"))),
               QStringLiteral("settings-close-to-tray-row")));
}

PortRow::PortRow(const QString &title, const QString &subtitle, int port, std::function<void(int)> save,
                 QWidget *parent)
    : SettingRow(title, subtitle, new QLineEdit, {}, parent) {
  // The field is created in the base constructor's argument list, before this class has members to
  // keep it in, and is fetched back here. The cast holds only as long as that argument is a
  // QLineEdit.
  m_field = static_cast<QLineEdit *>(trailing());
  m_field->setFixedWidth(96);
  m_field->setAlignment(Qt::AlignCenter);
  m_field->setMaxLength(5);
  // Limits typing to at most five digits and nothing more: an empty field or 99999 gets past it,
  // and the decision on the number is left to parsePort() when Return is pressed.
  m_field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), m_field));
  m_field->setInputMethodHints(Qt::ImhDigitsOnly);
  const AppTheme theme = AppTheme::dark();
  m_field->setStyleSheet(QStringLiteral("QLineEdit{background:%1;color:%2;border:1px solid %3;border-radius:8px;"
                                        "padding:4px 6px}QLineEdit:focus{border-color:%4}")
                             .arg(AppTheme::css(theme.background), AppTheme::css(theme.text), AppTheme::css(theme.hairline), AppTheme::css(theme.accent)));
  // Fills the field from the stored port and sets the value to fall back on; nothing is saved by
  // this.
  setPort(port);
  connect(m_field, &QLineEdit::returnPressed, this, [this, save = std::move(save)] {
    // Text that does not parse is neither saved nor replaced; it stays in the field for the user
    // to correct.
    if (const std::optional<int> value = settingsView::parsePort(m_field->text())) {
      if (saved(this, [&save, &value] { save(*value); })) {
        // Moves on only after the store has accepted the port, so this is the last value known to
        // be saved.
        m_saved = *value;
      } else {
        // The store refused the port, so the field goes back to the last saved one. With 7890
        // saved and 8000 refused, it shows 7890 again.
        setPort(m_saved);
      }
    }
  });
}

// Sets the field and the fallback value together without calling the save function, so it serves
// both for the first fill and for undoing a refused change.
void PortRow::setPort(int port) {
  m_saved = port;
  m_field->setText(QString::number(port));
}

// One widget on the page that looks like separate sections: it adds no margins of its own, and its
// spacing of 16 equals the one the page puts between sections.
NetworkTab::NetworkTab(AppStorage &storage, NetworkSharingService &sharing, QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("settings-network"));
  const DesktopI18nContext i18n(this);
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  column->addWidget(new NetworkSharingSettings(sharing, this));

  auto *ports = new SettingSection(i18n.tr(QStringLiteral("Mihomo ports"), QStringLiteral("mihomo 端口")));
  ports->setObjectName(QStringLiteral("settings-ports"));
  // The row knows nothing of the storage; it gets the present port and a function that saves a new
  // one.
  auto *portRow = new PortRow(i18n.tr(QStringLiteral("Mixed proxy port"), QStringLiteral("混合代理端口")),
                              i18n.tr(QStringLiteral("Shared HTTP and SOCKS port (default: 7890)"),
                                      QStringLiteral("HTTP / SOCKS 共用端口（默认 7890）")),
                              storage.mihomoMixedPort(), [&storage](int port) { storage.setMihomoMixedPort(port); });
  portRow->setObjectName(QStringLiteral("settings-mixed-port-row"));
  portRow->field()->setObjectName(QStringLiteral("settings-mixed-port"));
  ports->addRow(portRow);
  column->addWidget(ports);
}

LogsTab::LogsTab(ConnectionLog &log, QWidget *parent) : SettingSection(QString(), parent), m_log(log) {
  setObjectName(QStringLiteral("settings-logs"));
  const DesktopI18nContext i18n(this);
  setTitle(i18n.tr(QStringLiteral("Logs"), QStringLiteral("日志")));
  auto *open = new QPushButton(QStringLiteral("\u2630"));
  open->setObjectName(QStringLiteral("open-connection-logs"));
  open->setToolTip(i18n.tr(QStringLiteral("View logs"), QStringLiteral("查看日志")));
  open->setCursor(Qt::PointingHandCursor);
  open->setFixedSize(32, 32);
  const AppTheme theme = AppTheme::dark();
  open->setStyleSheet(QStringLiteral("QPushButton{background:transparent;color:%1;border:none;border-radius:8px;"
                                     "font-size:16px}QPushButton:hover{background:%2}")
                          .arg(AppTheme::css(theme.textSecondary), AppTheme::css(theme.hairline)));
  // The button and a click on the row, set below, lead to the same dialog.
  connect(open, &QPushButton::clicked, this, [this] { openLogs(); });
  addRow(named(new SettingRow(i18n.tr(QStringLiteral("Connection logs"), QStringLiteral("连接日志")),
                              i18n.tr(QStringLiteral("Connection events and errors are saved automatically and kept "
                                                     "after restarting."),
                                      QStringLiteral("自动记录连接与异常，重启后仍可查看。")),
                              open, [this] { openLogs(); }),
               QStringLiteral("settings-connection-logs-row")));
}

void LogsTab::openLogs() {
  // The parent is the window and not this section, so the dialog stays open when a change of
  // language replaces the sections of the page. It also takes its height from that window.
  auto *dialog = new ConnectionLogsDialog(m_log, window());
  // No pointer to the dialog is kept, so it has to delete itself when closed; open() returns at
  // once without waiting for that.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

// The model is a child of this widget and is made before the controls, since the switch takes its
// first value from it.
StartupTab::StartupTab(AppStorage &storage, StartupRegistrationService &registration, QWidget *parent)
    : QWidget(parent), m_model(new StartupRegistrationModel(registration, storage, this)) {
  setObjectName(QStringLiteral("settings-startup"));
  const DesktopI18nContext i18n(this);
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  auto *launch = new SettingSection(i18n.tr(QStringLiteral("Launch at startup"), QStringLiteral("开机启动")));
  launch->setObjectName(QStringLiteral("settings-launch-section"));
  // Made without an action, and the row below without a subtitle: refresh() fills in both
  // according to the model's state.
  m_switch = new SettingSwitch(m_model->displayedValue(), {});
  m_switch->setObjectName(QStringLiteral("settings-launch-at-startup"));
  m_row = named(new SettingRow(i18n.tr(QStringLiteral("Launch Zarv at startup"), QStringLiteral("开机自启动 Zarv")),
                               QString(), m_switch),
                QStringLiteral("settings-launch-at-startup-row"));
  launch->addRow(m_row);
  column->addWidget(launch);

  auto *behaviour = new SettingSection(i18n.tr(QStringLiteral("Startup behavior"), QStringLiteral("启动后行为")));
  behaviour->setObjectName(QStringLiteral("settings-startup-behavior"));
  // This switch and the next are plain stored flags that write directly to the storage, unlike the
  // launch switch above, whose changes go through the model.
  behaviour->addRow(named(
      new SettingRow(i18n.tr(QStringLiteral("Connect automatically"), QStringLiteral("启动后自动连接")),
                     i18n.tr(QStringLiteral("Load the last used node and start Mihomo when Zarv is ready."),
                             QStringLiteral("应用就绪后自动加载上次使用的节点并启动 mihomo")),
                     storedSwitch(storage.autoConnectOnStart(), [&storage](bool on) { storage.setAutoConnectOnStart(on); },
                                  QStringLiteral("settings-auto-connect"))),
      QStringLiteral("settings-auto-connect-row")));
  behaviour->addRow(named(
      new SettingRow(i18n.tr(QStringLiteral("Start in tray"), QStringLiteral("启动到托盘")),
                     i18n.tr(QStringLiteral("Show only the system tray icon without opening the main window."),
                             QStringLiteral("应用启动后只在系统托盘显示，不弹出主窗口")),
                     storedSwitch(storage.startMinimized(), [&storage](bool on) { storage.setStartMinimized(on); },
                                  QStringLiteral("settings-start-minimized"))),
      QStringLiteral("settings-start-minimized-row")));
  column->addWidget(behaviour);

  // The order matters: the signal is connected first, the present state is shown next, and only
  // then does the reading begin, so that its outcome reaches refresh() and the row is filled in
  // meanwhile.
  connect(m_model, &StartupRegistrationModel::changed, this, [this] { refresh(); });
  refresh();
  m_model->read();
}

// Sets each part in both directions, adding or taking away the retry and the switch's action,
// because the row and switch are reused from one state to the next.
void StartupTab::refresh() {
  const DesktopI18nContext i18n(this);
  if (m_model->readFailed()) {
    m_row->setSubtitle(i18n.tr(QStringLiteral("Could not read the system startup entry. Click to retry."),
                               QStringLiteral("读取系统启动项失败，点击此处重试")));
    // After a failed read the whole row becomes the retry control; the other branch takes this
    // away again.
    m_row->setOnTap([this] { m_model->read(); });
  } else {
    m_row->setSubtitle(i18n.tr(QStringLiteral("Start Zarv automatically after signing in"),
                               QStringLiteral("登录系统后自动启动 Zarv")));
    m_row->setOnTap({});
  }
  // Takes the value from the model each time, so the switch follows the model rather than the last
  // click.
  m_switch->setValue(m_model->displayedValue());
  if (m_model->canChange()) {
    StartupRegistrationModel *model = m_model;
    // Returns the model's task to the switch, so that the switch has the whole change to wait for,
    // not just its start.
    m_switch->setAction([model](bool on) { return model->change(on); });
  } else {
    // Without an action the switch cannot start a change while the model does not allow one.
    m_switch->setAction({});
  }
}

AboutTab::AboutTab(QWidget *parent) : SettingSection(QString(), parent) {
  setObjectName(QStringLiteral("settings-about"));
  const DesktopI18nContext i18n(this);
  setTitle(i18n.tr(QStringLiteral("About"), QStringLiteral("关于")));
  addRow(named(new SettingRow(QStringLiteral("Zarv"), build_info::version()), QStringLiteral("settings-about-version")));
  for (const settingsView::AboutLink &link : settingsView::aboutLinks(i18n.language())) {
    // Copied because the handler runs long after the loop has ended and its list of links is gone.
    const QUrl url = link.url;
    const bool mail = link.name == QLatin1String("email");
    auto open = [this, url, mail] {
      bool opened = false;
      try {
        // The address is handed to the desktop only if the check passes; the mail flag tells the
        // check which kind of link to expect.
        opened = settingsView::isOpenableLink(url, mail) && DesktopIntegration::current().openUrl(url);
      } catch (...) {
        // An exception ends in the same message as a refused link or a failed opening, and does
        // not escape into the click handler.
        opened = false;
      }
      if (!opened) {
        TransientMessage::show(this, DesktopI18nContext(this).tr(QStringLiteral("Unable to open link"),
                                                                 QStringLiteral("无法打开链接")));
      }
    };
    // An empty subtitle is passed as no subtitle at all. The link's name completes the row's
    // object name, so "email" gives "settings-about-email".
    addRow(named(new SettingRow(i18n.tr(link.en, link.zh),
                                link.subtitle.isEmpty() ? std::nullopt : std::optional<QString>(link.subtitle),
                                externalMark(), open),
                 QStringLiteral("settings-about-") + link.name));
  }
}

} // namespace zarv
