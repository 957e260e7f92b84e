/*
 * Builds the settings page for updates and runs its two manual checks. The switches write straight
 * to storage, while the check rows start detached coroutines that hold the tab by QPointer and
 * test it after a wait before using it again; m_checkingApp and m_checkingGeo turn away clicks
 * while a check runs. The app check ends in showUpdateDialog() or a line on the page. The
 * rule-data check ends in a message or a question, and a yes opens GeoDataUpdateDialog, which
 * starts the installation from its constructor and cannot be dismissed by the user until it has
 * finished.
 */
#include "features/updates/widgets/update_tab.h"

#include "base/async/async.h"
#include "base/async/completion.h"
#include "base/base_providers.h"
#include "base/build_info.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/storage/app_storage.h"
#include "base/i18n/user_message.h"
#include "features/updates/models/update_view_model.h"
#include "features/updates/services/update_manager.h"
#include "features/updates/updates_providers.h"
#include "features/updates/widgets/update_dialog.h"
#include "mihomo/geo_data_update_service.h"
#include "mihomo/mihomo_providers.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/dialog_button.h"
#include "shared/widgets/message_box.h"
#include "shared/widgets/setting_rows.h"
#include "shared/widgets/spinner_view.h"
#include "shared/widgets/wrapped_label.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace zarv {

namespace {

// A colour for a style sheet, with its transparency.
QLabel *text(const QString &value, int size, const QColor &color, QFont::Weight weight = QFont::Normal) {
  auto *l = new WrappedLabel(value);
  l->setFont(AppTheme::uiFont(size, weight));
  l->setWordWrap(true);
  QPalette palette = l->palette();
  palette.setColor(QPalette::WindowText, color);
  l->setPalette(palette);
  return l;
}

// A settings card of the page's shape, named for tests.
SettingSection *section(QVBoxLayout *page, const QString &title, const QString &name) {
  auto *card = new SettingSection(title);
  card->setObjectName(name);
  page->addWidget(card);
  return card;
}

SettingRow *row(const QString &name, const QString &title, const QString &subtitle, QWidget *trailing,
                std::function<void()> onClick = {}) {
  auto *line = new SettingRow(title, subtitle, trailing, std::move(onClick));
  line->setObjectName(name);
  return line;
}

SettingChevron *chevron(const QString &value, const QString &name) {
  auto *label = new SettingChevron(value);
  label->setObjectName(name);
  return label;
}

// A titled message with selectable text: a lone button acknowledges it; with
// a second one it is a question.
QCoro::Task<bool> askOrTell(QWidget *parent, QString title, QString message, QString no, std::optional<QString> yes,
                            QString name) {
  // The parameters are values because a coroutine keeps its own copies of them, and these must
  // last while the box is open.
  MessageBoxSpec spec;
  spec.name = name;
  spec.title = title;
  spec.text = message;
  spec.selectableText = true;
  // The suffixes give each button its own object name: "geo-ask" yields "geo-ask-no" and
  // "geo-ask-yes". This first button reports Rejected in both uses, so a message with one button
  // returns false and its callers ignore the result. It is drawn as the primary button only when
  // it stands alone.
  spec.buttons.append({name + QStringLiteral("-no"), no,
                       yes ? DialogButtonRole::secondary : DialogButtonRole::primary, QDialog::Rejected});
  if (yes) {
    spec.buttons.append({name + QStringLiteral("-yes"), *yes, DialogButtonRole::primary, QDialog::Accepted});
  }
  co_return co_await showMessageBox(parent, spec) == QDialog::Accepted;
}

// The rule-data installation with its progress; closable once finished.
class GeoDataUpdateDialog : public QDialog {
public:
  // Opens on the service's current status and starts the installation itself, so making the dialog
  // is already the decision to install. The widgets are created first because refresh() uses all
  // of them. The running task holds the service by plain pointer, so the service has to outlive
  // it.
  GeoDataUpdateDialog(GeoDataUpdateService &service, GeoDataUpdateCheck check, QWidget *parent)
      : QDialog(parent), m_status(service.status()) {
    setObjectName(QStringLiteral("geo-update-dialog"));
    setFixedWidth(420);
    const AppTheme theme = AppTheme::dark();
    setStyleSheet(QStringLiteral("QDialog{background:%1}").arg(AppTheme::css(theme.surface)));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 18);
    layout->setSpacing(12);
    m_title = text(QString(), 16, theme.text, QFont::Bold);
    m_title->setObjectName(QStringLiteral("geo-update-title"));
    m_bar = new QProgressBar;
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(8);
    m_text = text(QString(), 13, theme.textSecondary);
    m_text->setObjectName(QStringLiteral("geo-update-text"));
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_close = dialogButton(DialogButtonRole::secondary,
                           DesktopI18nContext(this).tr(QStringLiteral("Close"), QStringLiteral("关闭")),
                           QStringLiteral("geo-update-close"), nullptr);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(m_title);
    layout->addWidget(m_bar);
    layout->addWidget(m_text);
    layout->addWidget(m_close, 0, Qt::AlignRight);
    connect(&service, &GeoDataUpdateService::statusChanged, this, [this](const GeoDataUpdateStatus &status) {
      // Once the final result is in, later status signals are ignored, so they cannot write over
      // it.
      if (!m_finished) {
        m_status = status;
        refresh();
      }
    });
    refresh();
    QPointer<GeoDataUpdateDialog> self(this);
    // The lambda captures nothing and gets its state as parameters, which the coroutine copies
    // into its frame. The lambda object is a temporary gone at the end of this statement, so
    // captures would dangle after the first wait.
    runDetached(
        [](QPointer<GeoDataUpdateDialog> self, GeoDataUpdateService *service,
           GeoDataUpdateCheck check) -> QCoro::Task<void> {
          GeoDataUpdateStatus result;
          try {
            // A thrown error becomes a status with its error text set, so success and failure take
            // the same way to the end. Left uncaught, it would skip m_finished and the user could
            // not close the dialog.
            result = co_await service->installUpdates(check);
          } catch (...) {
            result.error = userMessage(std::current_exception());
          }
          // The dialog may have gone with its window; the installation has run to its end all the
          // same.
          if (self) {
            self->m_status = result;
            self->m_finished = true;
            self->refresh();
          }
        }(self, &service, std::move(check)),
        QStringLiteral("rule-data update"));
  }
  // Escape and the window's close button end up here and are ignored until m_finished is set. The
  // Close button uses accept() instead, but refresh() hides it until then.
  void reject() override {
    if (m_finished) {
      QDialog::reject();
    }
  }

private:
  void refresh() {
    const QString language = DesktopI18nContext(this).language();
    m_title->setText(updateView::geoProgressTitle(m_status, m_finished, language));
    m_text->setText(updateView::geoProgressText(m_status, m_finished, language));
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, updateView::geoInstallFailed(m_status, m_finished)
                                               ? AppTheme::dark().danger
                                               : AppTheme::dark().textSecondary);
    m_text->setPalette(palette);
    m_bar->setVisible(!m_finished);
    // With a known fraction the bar counts thousandths, 0.5 giving 500; without one, the range 0
    // to 0 turns it into a busy indicator. The range is set on each call, so the bar can change
    // from one form to the other.
    if (const std::optional<double> fraction = updateView::geoProgressFraction(m_status)) {
      m_bar->setRange(0, 1000);
      m_bar->setValue(static_cast<int>(*fraction * 1000));
    } else {
      m_bar->setRange(0, 0);
    }
    m_close->setVisible(m_finished);
  }

  GeoDataUpdateStatus m_status;
  // Goes from false to true once; it freezes m_status, hides the bar and allows closing.
  bool m_finished = false;
  QLabel *m_title;
  QProgressBar *m_bar;
  QLabel *m_text;
  QPushButton *m_close;
};

} // namespace

// Storage and services are kept as references, and the checks pass them on as pointers, so they
// must outlive the tab and the checks it started.
UpdateTab::UpdateTab(AppStorage &storage, UpdateManager &manager, GeoDataUpdateService &geoData, QWidget *parent)
    : QWidget(parent), m_storage(storage), m_manager(manager), m_geoData(geoData) {
  setObjectName(QStringLiteral("update-tab"));
  build();
}

UpdateTab *UpdateTab::create(AppContainer &container, QWidget *parent) {
  return new UpdateTab(appStorageProvider(container), updateManagerProvider(container),
                       geoDataUpdateServiceProvider(container), parent);
}

void UpdateTab::build() {
  const DesktopI18nContext i18n(this);
  const AppTheme theme = AppTheme::dark();
  auto *page = new QVBoxLayout(this);
  page->setContentsMargins(24, 20, 24, 20);
  page->setSpacing(16);

  SettingSection *automatic =
      section(page, i18n.tr(QStringLiteral("Automatic updates"), QStringLiteral("自动更新")), QStringLiteral("update-section-auto"));
  // Each toggle is saved at once; the page has no separate step to apply it. The stored value is
  // read only here, when the tab is built.
  auto *checkSwitch = new CompactSwitch(m_storage.autoCheckUpdate(), [this](bool on) { m_storage.setAutoCheckUpdate(on); });
  checkSwitch->setObjectName(QStringLiteral("update-auto-check"));
  automatic->addRow(row(
      QStringLiteral("update-row-auto-check"), i18n.tr(QStringLiteral("Check at startup"), QStringLiteral("启动时检查更新")),
      i18n.tr(QStringLiteral("Check for a new version whenever Zarv starts."),
              QStringLiteral("每次启动 Zarv 时检查新版本，找到后弹窗提示")),
      checkSwitch));
  auto *downloadSwitch =
      new CompactSwitch(m_storage.autoDownloadUpdate(), [this](bool on) { m_storage.setAutoDownloadUpdate(on); });
  downloadSwitch->setObjectName(QStringLiteral("update-auto-download"));
  automatic->addRow(row(
      QStringLiteral("update-row-auto-download"),
      i18n.tr(QStringLiteral("Download automatically"), QStringLiteral("自动后台下载")),
      i18n.tr(QStringLiteral("Download a new installer in the background automatically."),
              QStringLiteral("检测到新版本后无需确认，立即在后台下载安装包")),
      downloadSwitch));

  SettingSection *geo = section(page, i18n.tr(QStringLiteral("GeoIP / GeoSite data"), QStringLiteral("GeoIP / GeoSite 数据")),
                        QStringLiteral("update-section-geo"));
  // Chevron and spinner share this trailing widget, and setCheckingGeoData() shows one of them at
  // a time.
  auto *geoEnd = new QWidget;
  auto *geoEndLayout = new QHBoxLayout(geoEnd);
  geoEndLayout->setContentsMargins(0, 0, 0, 0);
  m_geoChevron =
      chevron(i18n.tr(QStringLiteral("Check for updates"), QStringLiteral("检查更新")), QStringLiteral("update-geo-chevron"));
  geoEndLayout->addWidget(m_geoChevron, 0, Qt::AlignTrailing | Qt::AlignVCenter);
  m_geoSpinner = new SpinnerView(16);
  m_geoSpinner->setObjectName(QStringLiteral("update-geo-spinner"));
  m_geoSpinner->hide();
  geoEndLayout->addWidget(m_geoSpinner, 0, Qt::AlignTrailing | Qt::AlignVCenter);
  // The row keeps its width while the spinner stands in for the chevron.
  geoEnd->setMinimumWidth(m_geoChevron->sizeHint().width());
  geo->addRow(row(
      QStringLiteral("update-row-geo"), i18n.tr(QStringLiteral("Update GEOIP / GEOSITE"), QStringLiteral("更新 GEOIP / GEOSITE")),
      i18n.tr(QStringLiteral("Compare local data with the latest release. Updates apply on the next connection."),
              QStringLiteral("检测本地数据文件并与最新版本比较，更新文件将在下次连接时生效")),
      geoEnd, [this] { checkGeoData(); }));

  SettingSection *client =
      section(page, i18n.tr(QStringLiteral("Zarv client"), QStringLiteral("Zarv 客户端")), QStringLiteral("update-section-client"));
  auto *version = text(QStringLiteral("v") + build_info::version(), 13, theme.textSecondary);
  version->setObjectName(QStringLiteral("update-version"));
  client->addRow(row(QStringLiteral("update-row-version"),
                                      i18n.tr(QStringLiteral("Current version"), QStringLiteral("当前版本")),
                                      i18n.tr(QStringLiteral("Use the button on the right to check manually."),
                                              QStringLiteral("点击右侧按钮手动检查更新")),
                                      version));
  client->addRow(row(
      QStringLiteral("update-row-check"), i18n.tr(QStringLiteral("Check for updates"), QStringLiteral("检查 App 更新")),
      i18n.tr(QStringLiteral("Compare versions and show the update dialog when available."),
              QStringLiteral("比较当前版本，发现新版时显示升级对话框")),
      chevron(i18n.tr(QStringLiteral("Check"), QStringLiteral("检查")), QStringLiteral("update-check-chevron")),
      [this] { checkApp(); }));
  auto *message = text(QString(), 13, theme.textSecondary);
  message->setObjectName(QStringLiteral("update-message"));
  message->hide();
  page->addWidget(message);
  page->addStretch(1);
}

// An empty value hides the line, which is how checkApp() clears its "Checking..." text.
void UpdateTab::showMessage(const QString &value) {
  if (auto *message = findChild<QLabel *>(QStringLiteral("update-message"))) {
    message->setText(value);
    message->setVisible(!value.isEmpty());
  }
}

void UpdateTab::setCheckingGeoData(bool checking) {
  m_checkingGeo = checking;
  m_geoChevron->setVisible(!checking);
  m_geoSpinner->setVisible(checking);
}

// A click while a check runs is ignored. The flag is set here, before the coroutine starts, and
// given back once the outcome is known; if the tab has gone by then, the coroutine leaves without
// touching it.
void UpdateTab::checkApp() {
  if (m_checkingApp) {
    return;
  }
  m_checkingApp = true;
  const DesktopI18nContext i18n(this);
  showMessage(i18n.tr(QStringLiteral("Checking..."), QStringLiteral("正在检查...")));
  QPointer<UpdateTab> self(this);
  runDetached(
      [](QPointer<UpdateTab> self, UpdateManager *manager) -> QCoro::Task<void> {
        // An offer the manager already has is used as it stands, without a new check.
        std::optional<UpdateInfo> offer = manager->activeInfo();
        QString failure;
        if (!offer) {
          try {
            offer = co_await manager->check();
          } catch (...) {
            failure = userMessage(std::current_exception());
          }
        }
        if (!self) {
          co_return;
        }
        // Looked up again after the wait, as the language may have changed since the click.
        const DesktopI18nContext i18n(self);
        self->showMessage(QString());
        if (!failure.isEmpty()) {
          self->showMessage(withReasonColon(i18n.tr(QStringLiteral("Check failed"), QStringLiteral("检查失败"))) +
                            failure);
        } else if (offer->hasUpdate) {
          // Released before the dialog opens, since the check itself is over and the dialog can
          // stay open for long. A further click cannot open a second dialog: showUpdateDialog()
          // returns when one is open.
          self->m_checkingApp = false;
          co_await showUpdateDialog(self->window(), *manager, *offer);
        } else {
          self->showMessage(i18n.tr(QStringLiteral("Zarv is up to date"), QStringLiteral("已是最新版本")));
        }
        // Tested again, because the tab can be destroyed while the dialog is open.
        if (self) {
          self->m_checkingApp = false;
        }
      }(self, &m_manager),
      QStringLiteral("update check"));
}

void UpdateTab::checkGeoData() {
  if (m_checkingGeo) {
    return;
  }
  setCheckingGeoData(true);
  QPointer<UpdateTab> self(this);
  runDetached(
      [](QPointer<UpdateTab> self, GeoDataUpdateService *service) -> QCoro::Task<void> {
        GeoDataUpdateCheck result;
        QString failure;
        try {
          result = co_await service->checkForUpdates();
        } catch (...) {
          // C++ does not allow co_await inside a catch block, so the text is kept here and the
          // message box is opened after it.
          failure = userMessage(std::current_exception());
        }
        if (!self) {
          co_return;
        }
        const DesktopI18nContext i18n(self);
        const QString close = i18n.tr(QStringLiteral("Close"), QStringLiteral("关闭"));
        if (!failure.isEmpty()) {
          // A failure keeps the spinner until its message is closed; a successful check gives the
          // row back before any box opens.
          co_await askOrTell(self, i18n.tr(QStringLiteral("GEO data check failed"), QStringLiteral("检查 GEO 数据失败")),
                             failure, close, std::nullopt, QStringLiteral("geo-message"));
          if (self) {
            self->setCheckingGeoData(false);
          }
          co_return;
        }
        self->setCheckingGeoData(false);
        if (result.updateAvailable()) {
          const bool yes = co_await askOrTell(
              self, i18n.tr(QStringLiteral("GEO data update available"), QStringLiteral("发现 GEO 数据更新")),
              updateView::geoUpdateListText(result), i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")),
              i18n.tr(QStringLiteral("Update"), QStringLiteral("更新")), QStringLiteral("geo-ask"));
          // The tab may have been destroyed while the question was open, and it is needed as the
          // new dialog's parent.
          if (yes && self) {
            // The constructor starts the installation, and open() does not wait for it: this
            // coroutine ends while the dialog carries on and deletes itself on closing.
            auto *dialog = new GeoDataUpdateDialog(*service, result, self);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->open();
          }
        } else {
          co_await askOrTell(self, i18n.tr(QStringLiteral("GEO data is up to date"), QStringLiteral("GEO 数据已是最新版本")),
                             updateView::geoUpToDateText(result), close, std::nullopt, QStringLiteral("geo-message"));
        }
      }(self, &m_geoData),
      QStringLiteral("rule-data check"));
}

} // namespace zarv
