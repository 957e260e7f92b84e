/*
 * Shows the dialog that turns chosen programs into process rules, in two steps: picking on three
 * tabs, then configuring match method, action and target. The tabs and both steps work on one
 * m_state; a change to it is followed by refresh(), which redraws both steps from that state, so
 * widgets hold no choices of their own. Scans and saving run as detached coroutines that hold a
 * QPointer to the dialog and check it after each wait, since the user may close it meanwhile. Rows
 * are put in a list's model before its refresh function decides between list and notice.
 */
#include "features/process_rules/widgets/app_picker_dialog.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "base/text/bounded_text.h"
#include "base/text/reading_direction.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/process_rules/providers/installed_apps_provider.h"
#include "features/process_rules/providers/process_rules_page.h"
#include "features/process_rules/providers/process_rules_notifier.h"
#include "features/process_rules/providers/running_processes_provider.h"
#include "features/process_rules/widgets/app_picker_lists.h"
#include "features/process_rules/widgets/executable_icon.h"
#include "shared/widgets/dialog_button.h"
#include "shared/widgets/leading_alignment.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/desktop_dropdown.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/transient_message.h"
#include "shared/widgets/wrapped_label.h"

#include <QCheckBox>
#include <QCoroTask>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace zarv {

namespace {

// An action's coloured mark, painted so that it shows without an emoji font.
constexpr int kActionMarkSize = 10;

// The bitmap has kActionMarkSize times `ratio` pixels a side, so 10 becomes 20 at ratio 2. Once
// the ratio is set on it, the painter works in logical units, and the same 8 by 8 circle fits at
// any ratio.
QPixmap actionMarkPixmap(const QColor &color, qreal ratio) {
  QPixmap pixmap(QSize(kActionMarkSize, kActionMarkSize) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color.darker(140), 1));
  painter.setBrush(color);
  // The one-unit inset leaves room for the outline, which is drawn half outside the rectangle.
  painter.drawEllipse(QRectF(1, 1, kActionMarkSize - 2, kActionMarkSize - 2));
  return pixmap;
}

// Removes everything a rebuilt area held.
QVBoxLayout *cleared(QWidget *area) {
  // The cast is unchecked: `area` has to come from column(), which installs a QVBoxLayout.
  auto *layout = static_cast<QVBoxLayout *>(area->layout());
  while (QLayoutItem *item = layout->takeAt(0)) {
    if (QWidget *widget = item->widget()) {
      // Hidden at once because deleteLater waits for the event loop, and old and new content would
      // otherwise show together. Deleting directly is no option: the widget may be the button
      // whose click led to this rebuild.
      widget->hide();
      widget->deleteLater();
    }
    // takeAt hands the item over, so it is freed here. Rebuilt areas hold widgets and spacers
    // directly; widgets inside a nested layout would not be removed by this loop.
    delete item;
  }
  return layout;
}

// A bare vertical container. Callers rely on its layout being a QVBoxLayout when they cast it for
// stretch factors, nested layouts or clearing.
QWidget *column(QWidget *parent = nullptr) {
  auto *widget = new QWidget(parent);
  auto *layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  return widget;
}

QLabel *makeLabel(const QString &value, const QColor &color, int size = 13, bool mono = false) {
  auto *label = new WrappedLabel(value);
  label->setFont(mono ? AppTheme::monoFont(size) : AppTheme::uiFont(size));
  label->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(color)));
  return label;
}

// A label cut with an ellipsis to the width it gets.
class ElidedLabel : public QLabel {
public:
  ElidedLabel(const QString &full, Qt::TextElideMode mode = Qt::ElideRight) : m_full(full), m_mode(mode) {
    setToolTip(full);
    // Ignoring the text's own width lets the layout make the label narrower than its text, and
    // keeps the setText in resizeEvent from asking for another width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(20);
  }

protected:
  void resizeEvent(QResizeEvent *event) override {
    QLabel::resizeEvent(event);
    // Cuts from the full text each time, not from the text shown, so that a label that grows gets
    // its lost characters back.
    setText(fontMetrics().elidedText(m_full, m_mode, width()));
  }

private:
  QString m_full;
  Qt::TextElideMode m_mode;
};

// The scroll area takes ownership of `content`, and resizing is on so that the content follows the
// width of the view.
QScrollArea *scroller(QWidget *content) {
  auto *scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(content);
  scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent}"));
  content->setStyleSheet(QStringLiteral("background:transparent"));
  return scroll;
}

} // namespace

// Gives the dialog its file chooser as a function, so that a caller can put another in its place.
// This one blocks in exec() until the user answers, and gives none when they cancel.
BrowseExecutable platformBrowseExecutable() {
  return [](QWidget *parent, const QString &title, const QString &typeLabel) -> std::optional<QString> {
    QFileDialog dialog(parent, title);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The toolkit's own dialog honours the permission filter.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // AllDirs keeps folders listed whatever the filters say, so the user can still walk to a
    // program; Executable narrows the files.
    dialog.setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
    // The pattern lets any file name through, because the narrowing is done by permission and not
    // by extension.
    dialog.setNameFilter(typeLabel + QStringLiteral(" (*)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
      return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
  };
}

// Builds both steps once; later changes only refill their bodies. The parent is also kept as the
// anchor for messages, which have to outlast the dialog. `container` is held by reference and has
// to live longer than the dialog.
AppPickerDialog::AppPickerDialog(AppContainer &container, QStringList targetOptions, BrowseExecutable browse,
                                 QWidget *parent)
    : QDialog(parent), m_container(container), m_targetOptions(std::move(targetOptions)), m_browse(std::move(browse)),
      m_messageAnchor(parent) {
  setObjectName(QStringLiteral("app-picker-dialog"));
  setModal(true);
  const AppTheme theme = AppTheme::dark();
  const DesktopI18nContext i18n(parent != nullptr ? static_cast<QObject *>(parent) : this);
  setMaximumSize(720, 640);
  resize(720, 600);
  // Check and radio marks drawn so that they show on the dark background.
  setStyleSheet(QStringLiteral("QDialog{background:%1} QLabel{background:transparent}"
                               "QRadioButton{color:%2;spacing:8px;padding:3px 0}"
                               "QRadioButton::indicator{width:12px;height:12px;border-radius:7px;border:1px solid %3}"
                               "QRadioButton::indicator:checked{border:4px solid %4;width:6px;height:6px;"
                               "background:white}"
                               "QCheckBox::indicator{width:14px;height:14px;border-radius:4px;border:1px solid %3}"
                               "QCheckBox::indicator:checked{background:%4;border:1px solid %4}")
                    .arg(AppTheme::css(theme.background), AppTheme::css(theme.text), AppTheme::css(theme.textSecondary), AppTheme::css(theme.accent)));

  auto *root = new QVBoxLayout(this);
  root->setContentsMargins(20, 16, 20, 16);
  root->setSpacing(12);
  auto *header = new QHBoxLayout;
  auto *headerIcon = new QLabel;
  headerIcon->setPixmap(LucideIcon::pixmap(QStringLiteral("app-window"), theme.active, 20, devicePixelRatioF()));
  header->addWidget(headerIcon);
  m_title = makeLabel(QString(), theme.text, 16);
  m_title->setObjectName(QStringLiteral("app-picker-title"));
  m_title->setFont(AppTheme::uiFont(16, QFont::DemiBold));
  header->addWidget(m_title);
  m_count = makeLabel(QString(), theme.active, 12);
  m_count->setObjectName(QStringLiteral("app-picker-count"));
  header->addWidget(m_count);
  header->addStretch(1);
  auto *close = new QToolButton;
  close->setObjectName(QStringLiteral("app-picker-close"));
  close->setAutoRaise(true);
  close->setIcon(QIcon(LucideIcon::pixmap(QStringLiteral("x"), theme.textSecondary, 16, devicePixelRatioF())));
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  header->addWidget(close);
  root->addLayout(header);

  m_steps = new QStackedWidget;
  root->addWidget(m_steps, 1);

  // Picking: three tabs over one selection.
  m_tabs = new QTabWidget;
  m_tabs->setObjectName(QStringLiteral("app-picker-tabs"));
  m_tabs->setDocumentMode(true);
  styleDialogTabs(m_tabs);
  auto *installedTab = column();
  installedTab->layout()->setContentsMargins(0, 10, 0, 0);
  m_search = new QLineEdit;
  m_search->setObjectName(QStringLiteral("app-picker-search"));
  m_search->setPlaceholderText(
      i18n.tr(QStringLiteral("Search app or process name..."), QStringLiteral("搜索应用名称 / 进程名...")));
  // Filters first and refreshes second: refreshInstalled reads the model's row count to choose
  // between the list and "No matching apps".
  connect(m_search, &QLineEdit::textChanged, this, [this] {
    showInstalled();
    refreshInstalled();
  });
  installedTab->layout()->addWidget(m_search);
  // What stands in for the list while it loads, when the scan failed or
  // when nothing matches.
  m_installedBody = column();
  installedTab->layout()->addWidget(m_installedBody);
  m_installedModel = new AppPickerListModel(QStringLiteral("app-tile-"), true, 38, devicePixelRatioF(), this);
  m_installedView = new AppPickerListView(m_installedModel, AppPickerListView::Look::tiles);
  m_installedView->setObjectName(QStringLiteral("app-picker-grid"));
  connect(m_installedView, &AppPickerListView::toggled, this, [this](int row) {
    // Copies the entry out of the model, so that it does not depend on the model while toggleApp
    // refreshes it.
    const SelectedApp entry = m_installedModel->row(row).entry;
    toggleApp(entry);
  });
  installedTab->layout()->addWidget(m_installedView);
  // The view takes the spare height when shown. It and m_installedBody share the tab, and
  // refreshInstalled shows one of them at a time.
  static_cast<QVBoxLayout *>(installedTab->layout())->setStretchFactor(m_installedView, 1);
  m_tabs->addTab(installedTab, i18n.tr(QStringLiteral("Installed apps"), QStringLiteral("已安装应用")));

  auto *runningTab = column();
  runningTab->layout()->setContentsMargins(0, 10, 0, 0);
  auto *runningHeader = new QHBoxLayout;
  runningHeader->addWidget(makeLabel(i18n.tr(QStringLiteral("Currently running processes"),
                                        QStringLiteral("当前正在运行的进程")),
                                theme.textSecondary, 12));
  runningHeader->addStretch(1);
  auto *refreshButton = new QPushButton(i18n.tr(QStringLiteral("Refresh"), QStringLiteral("刷新")));
  refreshButton->setObjectName(QStringLiteral("app-picker-refresh"));
  styleDialogButton(refreshButton, DialogButtonRole::secondary);
  refreshButton->setIcon(QIcon(LucideIcon::pixmap(QStringLiteral("refresh-cw"), theme.textSecondary, 14)));
  connect(refreshButton, &QPushButton::clicked, this, [this] {
    // Has to come before loadRunning, which takes whatever value the provider then offers.
    runningProcessesProvider(m_container).invalidate();
    loadRunning();
  });
  runningHeader->addWidget(refreshButton);
  static_cast<QVBoxLayout *>(runningTab->layout())->addLayout(runningHeader);
  m_runningBody = column();
  runningTab->layout()->addWidget(m_runningBody);
  m_runningModel = new AppPickerListModel(QStringLiteral("running-row-"), false, 24, devicePixelRatioF(), this);
  m_runningView = new AppPickerListView(m_runningModel, AppPickerListView::Look::rows);
  m_runningView->setObjectName(QStringLiteral("app-picker-running-list"));
  connect(m_runningView, &AppPickerListView::toggled, this, [this](int row) {
    const SelectedApp entry = m_runningModel->row(row).entry;
    toggleApp(entry);
  });
  runningTab->layout()->addWidget(m_runningView);
  static_cast<QVBoxLayout *>(runningTab->layout())->setStretchFactor(m_runningView, 1);
  m_tabs->addTab(runningTab, i18n.tr(QStringLiteral("Running"), QStringLiteral("正在运行")));

  auto *manualTab = column();
  manualTab->layout()->setContentsMargins(0, 10, 0, 0);
  manualTab->layout()->addWidget(makeLabel(i18n.tr(QStringLiteral("Enter a process name or full path, then press Enter"),
                                              QStringLiteral("手动输入进程名或完整路径，回车添加")),
                                      theme.textSecondary, 12));
  auto *manualLine = new QHBoxLayout;
  m_manualInput = new QLineEdit;
  m_manualInput->setObjectName(QStringLiteral("app-picker-manual-input"));
  m_manualInput->setFont(AppTheme::monoFont(13));
  m_manualInput->setPlaceholderText(
      i18n.tr(QStringLiteral("firefox or /usr/bin/firefox"), QStringLiteral("firefox 或 /usr/bin/firefox")));
  connect(m_manualInput, &QLineEdit::returnPressed, this, &AppPickerDialog::submitManual);
  manualLine->addWidget(m_manualInput, 1);
  auto *browseButton = new QPushButton(i18n.tr(QStringLiteral("Browse"), QStringLiteral("浏览")));
  browseButton->setObjectName(QStringLiteral("app-picker-browse"));
  styleDialogButton(browseButton, DialogButtonRole::secondary);
  connect(browseButton, &QPushButton::clicked, this, &AppPickerDialog::browseExecutable);
  manualLine->addWidget(browseButton);
  static_cast<QVBoxLayout *>(manualTab->layout())->addLayout(manualLine);
  m_manualList = column();
  manualTab->layout()->addWidget(scroller(m_manualList));
  m_tabs->addTab(manualTab, i18n.tr(QStringLiteral("Manual input"), QStringLiteral("手动输入")));
  m_steps->addWidget(m_tabs);

  m_configureBody = column();
  m_configureBody->layout()->setSpacing(8);
  // Added after the tabs, which gives it index 1; refresh() selects the step by these positions.
  m_steps->addWidget(scroller(m_configureBody));

  auto *footer = dialogButtonRow({});
  m_secondary = new QPushButton;
  m_primary = new QPushButton;
  // A QDialog presses its default button on Enter. With this off for both footer buttons, Enter in
  // the manual field adds an entry and does not move on, save or cancel.
  m_primary->setDefault(false);
  m_primary->setAutoDefault(false);
  m_secondary->setAutoDefault(false);
  styleDialogButton(m_secondary, DialogButtonRole::secondary);
  styleDialogButton(m_primary, DialogButtonRole::primary);
  connect(m_secondary, &QPushButton::clicked, this, [this] {
    // One button with two roles, told apart by the step. Going back leaves selection and choices
    // in m_state, so nothing has to be entered again.
    if (m_state.step == AppPickerState::Step::configuring) {
      m_state.step = AppPickerState::Step::picking;
      refresh();
    } else {
      reject();
    }
  });
  connect(m_primary, &QPushButton::clicked, this, [this] {
    if (m_state.step == AppPickerState::Step::picking) {
      m_state.step = AppPickerState::Step::configuring;
      refresh();
    } else {
      submit();
    }
  });
  footer->addWidget(m_secondary);
  footer->addWidget(m_primary);
  // Why Save was refused, over the buttons in both steps, so that it stays in
  // view while the user goes back to remove or change what it names.
  m_refusal = makeLabel(QString(), theme.danger, 12);
  m_refusal->setObjectName(QStringLiteral("app-picker-refusal"));
  m_refusal->setWordWrap(true);
  m_refusal->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_refusal->hide();
  root->addWidget(m_refusal);
  root->addLayout(footer);

  // Comes before the loads: it gives title and buttons their texts, and a load that finishes at
  // once finds a dialog that is already complete.
  refresh();
  loadInstalled();
  loadRunning();
}

void AppPickerDialog::showMessage(const QString &message) {
  // Prefers the parent, where the message stays visible after the dialog closes; the dialog itself
  // stands in when there is no parent.
  TransientMessage::show(m_messageAnchor ? m_messageAnchor.data() : static_cast<QWidget *>(this), message);
}

void AppPickerDialog::loadInstalled() {
  // The coroutine takes what it needs as parameters, which are copied into its frame. Captures
  // would live in the lambda object, and that is gone once this method returns, while the
  // coroutine may still be waiting.
  auto load = [](QPointer<AppPickerDialog> self, InstalledAppsProvider *provider) -> QCoro::Task<void> {
    try {
      QList<InstalledApp> apps = co_await provider->value();
      // The dialog may have been closed during the wait; the pointer is then null and the answer
      // is dropped.
      if (self) {
        self->m_installed = std::move(apps);
        self->m_installedLoad = Load::done;
      }
    } catch (const std::exception &error) {
      if (self) {
        self->m_installedError = userMessage(error);
        self->m_installedLoad = Load::failed;
      }
    }
    if (self) {
      // Runs after success and failure alike: the rows are emptied or filled first, then the
      // refresh picks the list, the error or the empty notice.
      self->showInstalled();
      self->refreshInstalled();
    }
  };
  runDetached(load(QPointer<AppPickerDialog>(this), &installedAppsProvider(m_container)),
              QStringLiteral("installed apps"));
}

void AppPickerDialog::loadRunning() {
  // Numbers the loads so that a late answer cannot replace a newer one: when Refresh starts load 2
  // while load 1 still waits, load 1 finds 2 here and leaves without a trace.
  const std::uint64_t generation = ++m_runningGeneration;
  m_runningLoad = Load::loading;
  // Shows the loading mark before the coroutine starts; the other way round, an answer that came
  // at once would be covered by it.
  refreshRunning();
  auto load = [](QPointer<AppPickerDialog> self, RunningProcessesProvider *provider,
                 std::uint64_t generation) -> QCoro::Task<void> {
    std::optional<QList<RunningProcess>> processes;
    QString failure;
    try {
      processes = co_await provider->value();
    } catch (const std::exception &error) {
      failure = userMessage(error);
    }
    // `self` is tested first, since the generation is a member of the dialog.
    if (!self || self->m_runningGeneration != generation) {
      co_return;
    }
    if (processes) {
      // The rows go in before refreshRunning, which counts them. After a failure the old rows stay
      // in the model, but the load state keeps them hidden.
      self->m_runningModel->setRows(appPickerRows(*processes));
      self->m_runningLoad = Load::done;
    } else {
      self->m_runningError = failure;
      self->m_runningLoad = Load::failed;
    }
    self->refreshRunning();
  };
  runDetached(load(QPointer<AppPickerDialog>(this), &runningProcessesProvider(m_container), generation),
              QStringLiteral("running processes"));
}

void AppPickerDialog::toggleApp(const SelectedApp &entry) {
  // The one way into and out of the selection for all tabs, so an entry ticked on one tab shows as
  // ticked or listed on the others.
  m_state.toggleApp(entry);
  refresh();
}

void AppPickerDialog::submitManual() {
  const std::optional<SelectedApp> entry = AppPickerState::manualEntry(m_manualInput->text());
  // Text that makes no entry is left in the field for the user to correct.
  if (!entry) {
    return;
  }
  m_manualInput->clear();
  toggleApp(*entry);
}

// The chosen file goes straight into the selection. Cancelling or a path that makes no entry
// changes nothing, and an error from the chooser becomes a message while the dialog stays open.
void AppPickerDialog::browseExecutable() {
  const DesktopI18nContext i18n(this);
  std::optional<QString> chosen;
  try {
    chosen = m_browse(this, i18n.tr(QStringLiteral("Browse"), QStringLiteral("浏览")),
                      i18n.tr(QStringLiteral("Executable programs"), QStringLiteral("可执行程序")));
  } catch (const std::exception &error) {
    showMessage(withReasonColon(i18n.tr(QStringLiteral("Unable to select file"), QStringLiteral("选择文件失败"))) +
                userMessage(error));
    return;
  }
  if (!chosen) {
    return;
  }
  const std::optional<SelectedApp> entry = AppPickerState::browsedEntry(*chosen);
  if (!entry) {
    return;
  }
  m_manualInput->clear();
  toggleApp(*entry);
}

// Checks first, then saves in the background. On success the dialog announces the count and
// closes; on refusal or failure it stays open with the selection and shows the reason over the
// buttons.
void AppPickerDialog::submit() {
  if (m_state.selection().isEmpty()) {
    return;
  }
  // An earlier failure must not stay on show beside the outcome of this attempt.
  m_saveFailure.clear();
  // Rules the core cannot hold are refused before anything is stored, with
  // the entries named; nothing of the batch is saved until they are fixed.
  if (m_state.refusal(DesktopI18nContext(this))) {
    // Makes refresh() work out the refusal again after each change, so the text follows what the
    // user corrects.
    m_refused = true;
    refresh();
    return;
  }
  // `state` is a copy taken at the click: changes made in the dialog during the save do not reach
  // the batch being stored.
  auto save = [](QPointer<AppPickerDialog> self, AppPickerState state,
                 ProcessRulesNotifier *rules) -> QCoro::Task<void> {
    int count = 0;
    std::exception_ptr failure;
    try {
      count = co_await state.submit(*rules);
    } catch (...) {
      // Kept instead of handled on the spot, because what follows depends on whether the dialog is
      // still there.
      failure = std::current_exception();
    }
    if (!self) {
      // With the dialog gone there is nowhere to show the failure, but it is still passed on to
      // runDetached.
      if (failure) {
        std::rethrow_exception(failure);
      }
      co_return;
    }
    if (failure) {
      // The dialog stays open with its selection and says why.
      self->m_saveFailure = userMessage(failure, DesktopI18nContext(self.data()).language());
      self->refresh();
      // Thrown on after it was shown, so that runDetached also learns of it.
      std::rethrow_exception(failure);
    }
    const QString message = AppPickerState::addedMessage(DesktopI18nContext(self.data()), count);
    // Shown before accept(), while the dialog is still there to supply the language and the
    // anchor.
    self->showMessage(message);
    self->accept();
  };
  // A failure leaves the dialog open with its selection.
  runDetached(save(QPointer<AppPickerDialog>(this), m_state, &processRulesProvider(m_container)),
              QStringLiteral("add process rules"));
}

// Redraws title, buttons, refusal, the three tabs and the configure step from m_state. It is
// called after each change of selection, step or choice, and has to stay free of changes to those,
// or a redraw would alter what the user chose.
void AppPickerDialog::refresh() {
  const DesktopI18nContext i18n(this);
  const bool picking = m_state.step == AppPickerState::Step::picking;
  m_title->setText(picking ? i18n.tr(QStringLiteral("Select apps"), QStringLiteral("选择应用"))
                           : i18n.tr(QStringLiteral("Configure rules"), QStringLiteral("配置规则")));
  const qsizetype count = m_state.selection().size();
  m_count->setText(count == 0 ? QString()
                              : i18n.tr(QStringLiteral("Selected"), QStringLiteral("已选")) + QStringLiteral(" ") +
                                    QString::number(count));
  // The object names change with the role, so a lookup by name finds "app-picker-back" only while
  // the button really goes back.
  m_secondary->setObjectName(picking ? QStringLiteral("app-picker-cancel") : QStringLiteral("app-picker-back"));
  m_secondary->setText(picking ? i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消"))
                               : i18n.tr(QStringLiteral("Back"), QStringLiteral("上一步")));
  m_primary->setObjectName(picking ? QStringLiteral("app-picker-next") : QStringLiteral("app-picker-save"));
  m_primary->setText(picking ? i18n.tr(QStringLiteral("Next"), QStringLiteral("下一步"))
                             : i18n.tr(QStringLiteral("Save"), QStringLiteral("保存")));
  // Next and Save both need at least one entry; going back and removing the last one disables the
  // button again.
  m_primary->setEnabled(count > 0);
  m_steps->setCurrentIndex(picking ? 0 : 1);
  // A refusal follows the selection and the choices: it goes once nothing
  // it named is left.
  std::optional<QString> refusal;
  if (m_refused) {
    refusal = m_state.refusal(i18n);
    // Once the refusal is resolved the check is switched off, and a new conflict is not reported
    // until the next Save.
    m_refused = refusal.has_value();
  }
  // A refusal goes before an older save failure. The failure text itself stays until the next
  // submit() clears it.
  if (!refusal && !m_saveFailure.isEmpty()) {
    refusal = m_saveFailure;
  }
  m_refusal->setText(refusal.value_or(QString()));
  m_refusal->setVisible(refusal.has_value());
  refreshInstalled();
  refreshRunning();
  refreshManual();
  refreshConfigure();
}

void AppPickerDialog::showInstalled() {
  // Until the scan is done the model gets no rows, whatever the search field says. Filtering
  // starts from the full m_installed each time, so shortening the search brings entries back.
  m_installedModel->setRows(m_installedLoad == Load::done
                                ? appPickerRows(AppPickerState::filterApps(m_installed, m_search->text()))
                                : QList<AppPickerRow>());
}

void AppPickerDialog::refreshInstalled() {
  const DesktopI18nContext i18n(this);
  const AppTheme theme = AppTheme::dark();
  QVBoxLayout *layout = cleared(m_installedBody);
  // Set even when the list ends up hidden, so that the ticks are right as soon as it shows again.
  m_installedModel->setSelected(m_state.selection());
  // An empty result and an unfinished scan both hide the list; the branches below tell them apart
  // by the load state.
  const bool listed = m_installedLoad == Load::done && m_installedModel->rowCount() > 0;
  m_installedView->setVisible(listed);
  m_installedBody->setVisible(!listed);
  if (listed) {
    return;
  }
  if (m_installedLoad == Load::loading) {
    auto *busy = makeLabel(QStringLiteral("…"), theme.textDim);
    busy->setObjectName(QStringLiteral("app-picker-installed-loading"));
    layout->addWidget(busy, 0, Qt::AlignCenter);
    layout->addStretch(1);
    return;
  }
  if (m_installedLoad == Load::failed) {
    auto *failed = makeLabel(withReasonColon(i18n.tr(QStringLiteral("Scan failed"), QStringLiteral("扫描失败"))) +
                                 m_installedError,
                             theme.danger);
    failed->setObjectName(QStringLiteral("app-picker-installed-error"));
    failed->setWordWrap(true);
    layout->addWidget(failed);
    layout->addStretch(1);
    return;
  }
  // Reached when the scan succeeded but no row is left, either because the search matches nothing
  // or because no application was found.
  auto *icon = new QLabel;
  icon->setPixmap(LucideIcon::pixmap(QStringLiteral("app-window"), theme.textDim, 36, devicePixelRatioF()));
  layout->addSpacing(40);
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  auto *none = makeLabel(i18n.tr(QStringLiteral("No matching apps"), QStringLiteral("没有匹配的应用")), theme.textDim);
  none->setObjectName(QStringLiteral("app-picker-no-apps"));
  layout->addWidget(none, 0, Qt::AlignHCenter);
  layout->addStretch(1);
}

void AppPickerDialog::refreshRunning() {
  const DesktopI18nContext i18n(this);
  const AppTheme theme = AppTheme::dark();
  QVBoxLayout *layout = cleared(m_runningBody);
  m_runningModel->setSelected(m_state.selection());
  // The row count alone would not do: during a reload or after a failed one the model still holds
  // the rows of the scan before.
  const bool listed = m_runningLoad == Load::done && m_runningModel->rowCount() > 0;
  m_runningView->setVisible(listed);
  m_runningBody->setVisible(!listed);
  if (listed) {
    return;
  }
  if (m_runningLoad == Load::loading) {
    layout->addWidget(makeLabel(QStringLiteral("…"), theme.textDim), 0, Qt::AlignCenter);
  } else if (m_runningLoad == Load::failed) {
    auto *failed =
        makeLabel(withReasonColon(i18n.tr(QStringLiteral("Scan failed"), QStringLiteral("扫描失败"))) + m_runningError,
                  theme.danger);
    failed->setObjectName(QStringLiteral("app-picker-running-error"));
    failed->setWordWrap(true);
    layout->addWidget(failed);
  } else {
    auto *none = makeLabel(i18n.tr(QStringLiteral("No processes detected"), QStringLiteral("未检测到进程")), theme.textDim);
    none->setObjectName(QStringLiteral("app-picker-no-processes"));
    layout->addWidget(none, 0, Qt::AlignHCenter);
  }
  layout->addStretch(1);
}

void AppPickerDialog::refreshManual() {
  const DesktopI18nContext i18n(this);
  const AppTheme theme = AppTheme::dark();
  QVBoxLayout *layout = cleared(m_manualList);
  // This tab lists the whole selection, including entries picked on the other two tabs, so the
  // notice appears only when nothing at all is selected.
  if (m_state.selection().isEmpty()) {
    auto *none = makeLabel(i18n.tr(QStringLiteral("No match entries added"), QStringLiteral("尚未添加任何匹配项")),
                      theme.textDim, 12);
    none->setObjectName(QStringLiteral("app-picker-no-entries"));
    layout->addWidget(none);
  }
  for (const SelectedApp &entry : m_state.selection()) {
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("manual-entry-") + entry.processName);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto *check = new QLabel;
    check->setPixmap(LucideIcon::pixmap(QStringLiteral("check"), QColor(0x22, 0xC5, 0x5E), 14, devicePixelRatioF()));
    line->addWidget(check);
    // Shows the path when there is one, else the process name, cut in the middle so that both the
    // start of a path and the file name stay readable.
    auto *value = new ElidedLabel(entry.path.value_or(entry.processName), Qt::ElideMiddle);
    value->setFont(AppTheme::monoFont(12));
    value->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(theme.text)));
    line->addWidget(value, 1);
    auto *remove = new QToolButton;
    remove->setObjectName(QStringLiteral("manual-remove-") + entry.processName);
    remove->setAutoRaise(true);
    remove->setToolTip(i18n.tr(QStringLiteral("Remove"), QStringLiteral("移除")));
    remove->setIcon(QIcon(LucideIcon::pixmap(QStringLiteral("x"), theme.textSecondary, 14, devicePixelRatioF())));
    // The entry is captured by value, because the list this loop runs over changes when the entry
    // is toggled out. The refresh that follows also replaces this very button, which cleared()
    // deletes later for that reason.
    connect(remove, &QToolButton::clicked, this, [this, entry] { toggleApp(entry); });
    line->addWidget(remove);
    layout->addWidget(row);
  }
  layout->addStretch(1);
}

// Rebuilds the second step even while the first is showing, so it already fits the selection when
// the user presses Next. Which sections appear depends on m_state: the match method needs an entry
// with a path, and the target needs the proxy action.
void AppPickerDialog::refreshConfigure() {
  const DesktopI18nContext i18n(this);
  const AppTheme theme = AppTheme::dark();
  QVBoxLayout *layout = cleared(m_configureBody);
  auto *selection = column();
  selection->layout()->setSpacing(4);
  selection->layout()->setContentsMargins(10, 8, 10, 8);
  for (const SelectedApp &entry : m_state.selection()) {
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(new ExecutableIcon(entry.iconPath, 16));
    // The name is the application's own (any script), the path reads left
    // to right; the line starts beside the icon, at the layout's leading
    // edge, whatever the direction of its text.
    auto *label = new ElidedLabel(isolatedRun(entry.displayName) + QStringLiteral(" · ") +
                                      leftToRightRun(entry.path.value_or(entry.processName)),
                                  Qt::ElideMiddle);
    label->setObjectName(QStringLiteral("app-picker-selected-app"));
    label->setFont(AppTheme::monoFont(12));
    label->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(theme.text)));
    alignLeadingByLayout(label);
    line->addWidget(label, 1);
    selection->layout()->addWidget(row);
  }
  auto *box = scroller(selection);
  box->setObjectName(QStringLiteral("app-picker-selection"));
  box->setMaximumHeight(160);
  // Reserves 26 per entry plus 16 for the margins, up to the maximum: one entry gives 42, three
  // give 94, and six would give 172 and are held at 160, from where the box scrolls.
  box->setMinimumHeight(qMin(160, 26 * static_cast<int>(m_state.selection().size()) + 16));
  box->setStyleSheet(QStringLiteral("QScrollArea{border:1px solid %1;border-radius:8px;background:%2}")
                         .arg(AppTheme::css(theme.hairline), AppTheme::css(theme.cardFill)));
  layout->addWidget(box);

  // Both helpers capture locals by reference and are for use within this call only; what outlives
  // it, the click handler in `radio`, copies `choose`.
  auto caption = [&](const QString &value) {
    auto *label = makeLabel(value, theme.textSecondary, 12);
    label->setFont(AppTheme::uiFont(12, QFont::DemiBold));
    layout->addSpacing(6);
    layout->addWidget(label);
  };
  auto radio = [&](const QString &name, const QString &label, bool checked, std::function<void()> choose,
                   const QColor &mark = QColor()) -> QRadioButton * {
    auto *button = new QRadioButton(label);
    button->setObjectName(name);
    // The default QColor is invalid and means no mark, as for the match method.
    if (mark.isValid()) {
      button->setIcon(QIcon(actionMarkPixmap(mark, devicePixelRatioF())));
      button->setIconSize(QSize(kActionMarkSize, kActionMarkSize));
    }
    // Checked before the layout gives it a parent. Radio buttons under one parent exclude each
    // other, so checking it later would clear the choice of the other group in this body.
    button->setChecked(checked);
    // `clicked` answers the user's press and not setChecked, so drawing the state does not count
    // as a choice. The refresh then redraws both groups from m_state.
    connect(button, &QRadioButton::clicked, this, [this, choose] {
      choose();
      refresh();
    });
    layout->addWidget(button, 0, Qt::AlignLeft);
    return button;
  };
  // Matching by full path makes sense only when at least one entry has a path; otherwise the
  // choice is not offered.
  if (m_state.anyPath()) {
    caption(i18n.tr(QStringLiteral("Match method"), QStringLiteral("匹配方式")));
    radio(QStringLiteral("app-picker-match-name"),
          i18n.tr(QStringLiteral("Process name (recommended)"), QStringLiteral("进程名（推荐）")),
          !m_state.matchByPath, [this] { m_state.matchByPath = false; });
    radio(QStringLiteral("app-picker-match-path"), i18n.tr(QStringLiteral("Full path"), QStringLiteral("完整路径")),
          m_state.matchByPath, [this] { m_state.matchByPath = true; });
  }
  caption(i18n.tr(QStringLiteral("Action"), QStringLiteral("动作")));
  for (ProcessRuleAction action : {ProcessRuleAction::proxy, ProcessRuleAction::direct, ProcessRuleAction::reject}) {
    radio(QStringLiteral("app-picker-action-") + storedText(action), processRuleActionLabel(i18n, action),
          m_state.action == action, [this, action] { m_state.action = action; }, processRuleActionMark(action));
  }
  if (m_state.action == ProcessRuleAction::proxy) {
    caption(i18n.tr(QStringLiteral("Target node"), QStringLiteral("目标节点")));
    auto *target = new DesktopDropdown;
    target->setObjectName(QStringLiteral("app-picker-target"));
    target->setFixedWidth(260);
    QList<DesktopDropdownOption> options;
    for (const QString &option : m_targetOptions) {
      options << DesktopDropdown::option(option, shownName(option));
    }
    target->setOptions(options);
    // A target that is no longer among the options shows as no value instead of a wrong one;
    // m_state.target itself is left as it is.
    target->setValue(m_targetOptions.contains(m_state.target) ? QVariant(m_state.target) : QVariant());
    // Attached after setValue, so that filling in the dropdown cannot start another refresh from
    // within this one.
    target->setOnChanged([this](const QVariant &value) {
      m_state.target = value.toString();
      refresh();
    });
    layout->addWidget(target);
  }
  layout->addStretch(1);
}

} // namespace zarv
