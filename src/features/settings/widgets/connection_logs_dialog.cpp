/*
 * Shows the connection log in a modal dialog and runs copy, export and clear on it. The list is a
 * filtered copy of the log's entries, rebuilt whenever the log signals a change or the filter is
 * switched. The three actions pass through one runner that admits a single action at a time,
 * disables their buttons meanwhile and reports a failure. Since an action may outlast the dialog,
 * the code that resumes after one holds a guarded pointer and checks it before touching a widget.
 * The log is held by reference and must outlive the dialog.
 */
#include "features/settings/widgets/connection_logs_dialog.h"

#include "base/async/async.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "features/settings/models/settings_view_model.h"
#include "shared/widgets/dialog_button.h"
#include "shared/widgets/desktop_integration.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/transient_message.h"
#include "shared/widgets/wrapped_label.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

namespace zarv {

namespace {

// Made without a parent; the layout it is added to gives it one.
QPushButton *button(const QString &text, const QString &name) {
  auto *b = new QPushButton(text);
  b->setObjectName(name);
  styleDialogButton(b, DialogButtonRole::secondary);
  return b;
}

} // namespace

ConnectionLogsDialog::ConnectionLogsDialog(ConnectionLog &log, QWidget *parent) : QDialog(parent), m_log(log) {
  setObjectName(QStringLiteral("connection-logs-dialog"));
  const DesktopI18nContext i18n(this);
  setWindowTitle(i18n.tr(QStringLiteral("Connection logs"), QStringLiteral("连接日志")));
  setModal(true);
  // Takes 65% of the height of the parent's window but at least 320: a window 1000 high gives 650,
  // one 400 high would give 260 and so gets 320.
  const int height = parent != nullptr ? qMax(320, static_cast<int>(parent->window()->height() * 0.65)) : 520;
  resize(860, height);
  const AppTheme theme = AppTheme::dark();
  setStyleSheet(QStringLiteral(
                    "QDialog{background:%1}QLabel{color:%2}"
                    "QPushButton{background:%3;color:%2;border:1px solid %4;border-radius:8px;padding:6px 12px}"
                    "QPushButton:disabled{color:%5}QPushButton:checked{background:%6;border-color:%6;color:#ffffff}"
                    "QListView{background:%7;color:%2;border:1px solid %4;border-radius:8px}")
                    .arg(AppTheme::css(theme.surface), AppTheme::css(theme.text), AppTheme::css(theme.cardFill), AppTheme::css(theme.hairline),
                         AppTheme::css(theme.textDim), AppTheme::css(theme.accent), AppTheme::css(theme.background)));

  auto *layout = new QVBoxLayout(this);
  auto *title = new QLabel(i18n.tr(QStringLiteral("Connection logs"), QStringLiteral("连接日志")));
  title->setFont(AppTheme::uiFont(16, QFont::Bold));
  layout->addWidget(title);

  auto *controls = new QHBoxLayout;
  m_filter = button(i18n.tr(QStringLiteral("Errors and warnings"), QStringLiteral("仅异常")),
                    QStringLiteral("connection-logs-errors-only"));
  m_filter->setCheckable(true);
  connect(m_filter, &QPushButton::toggled, this, [this](bool on) { setErrorsOnly(on); });
  m_copy = button(i18n.tr(QStringLiteral("Copy"), QStringLiteral("复制")), QStringLiteral("copy-connection-logs"));
  connect(m_copy, &QPushButton::clicked, this, [this] { copy(); });
  m_export = button(i18n.tr(QStringLiteral("Export logs"), QStringLiteral("导出日志")),
                    QStringLiteral("export-connection-logs"));
  connect(m_export, &QPushButton::clicked, this, [this] { exportLog(); });
  m_clear = button(i18n.tr(QStringLiteral("Clear logs"), QStringLiteral("清空日志")), QStringLiteral("clear-connection-logs"));
  connect(m_clear, &QPushButton::clicked, this, [this] { clearLog(); });
  controls->addWidget(m_filter);
  controls->addStretch(1);
  controls->addWidget(m_copy);
  controls->addWidget(m_export);
  controls->addWidget(m_clear);
  layout->addLayout(controls);

  m_writeError = new WrappedLabel;
  m_writeError->setObjectName(QStringLiteral("connection-log-write-error"));
  m_writeError->setWordWrap(true);
  QPalette danger = m_writeError->palette();
  danger.setColor(QPalette::WindowText, theme.danger);
  m_writeError->setPalette(danger);
  // The dialog's own style sheet sets a colour for every QLabel, which wins over the palette, so
  // the danger colour has to be set by a style sheet here as well.
  m_writeError->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(theme.danger)));
  layout->addWidget(m_writeError);

  m_model = new QStringListModel(this);
  m_list = new QListView;
  m_list->setObjectName(QStringLiteral("connection-log-list"));
  m_list->setModel(m_model);
  m_list->setFont(AppTheme::monoFont(12));
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Lets the view measure one row and use its size for the rest, which keeps a long log cheap to
  // lay out.
  m_list->setUniformItemSizes(true);
  // Log lines read left to right whatever the interface language.
  m_list->setLayoutDirection(Qt::LeftToRight);
  layout->addWidget(m_list, 1);
  m_empty = new QLabel(i18n.tr(QStringLiteral("No logs yet"), QStringLiteral("暂无日志")));
  m_empty->setObjectName(QStringLiteral("connection-log-empty"));
  m_empty->setAlignment(Qt::AlignCenter);
  // Has the same stretch as the list because it takes the list's place: refresh() shows one of the
  // two and hides the other.
  layout->addWidget(m_empty, 1);

  auto *close = button(i18n.tr(QStringLiteral("Close"), QStringLiteral("关闭")), QStringLiteral("connection-logs-close"));
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(close, 0, Qt::AlignRight);

  // Connected before the initialization starts, so that a change signalled while it runs reaches
  // the list.
  connect(&m_log, &ConnectionLog::changed, this, [this] { refresh(); });
  runDetached(m_log.initialize(), QStringLiteral("connection log initialization"));
  // Shows what the log holds already, without waiting for the initialization to end.
  refresh();
}

// Serves both the button and a caller in code. When the call comes from code, setChecked() emits
// toggled and enters here once more; by then the button agrees with the flag, so the nesting stops
// there.
void ConnectionLogsDialog::setErrorsOnly(bool on) {
  m_errorsOnly = on;
  if (m_filter->isChecked() != on) {
    m_filter->setChecked(on);
  }
  refresh();
}

QStringList ConnectionLogsDialog::shownLines() const { return m_model->stringList(); }

// Builds everything from the log's present state, so it can be called at any time after the
// constructor has made the widgets.
void ConnectionLogsDialog::refresh() {
  const DesktopI18nContext i18n(this);
  if (const std::optional<QString> error = m_log.lastWriteError()) {
    m_writeError->setText(
        withReasonColon(i18n.tr(QStringLiteral("Unable to save logs"), QStringLiteral("日志保存失败"))) + *error);
    m_writeError->show();
  } else {
    m_writeError->clear();
    m_writeError->hide();
  }
  const QStringList lines = settingsView::visibleLogLines(m_log.entries(), m_errorsOnly);
  // Replacing the whole list resets the model, so selected rows do not stay selected across a
  // change of the log.
  m_model->setStringList(lines);
  m_list->setVisible(!lines.isEmpty());
  m_empty->setVisible(lines.isEmpty());
}

// The filter stays usable while an action runs, as it changes only what is shown.
void ConnectionLogsDialog::setBusy(bool busy) {
  m_busy = busy;
  m_copy->setEnabled(!busy);
  m_export->setEnabled(!busy);
  m_clear->setEnabled(!busy);
}

// A call made while another action runs is dropped, not queued.
void ConnectionLogsDialog::run(std::function<QCoro::Task<void>()> action) {
  if (m_busy) {
    return;
  }
  setBusy(true);
  QPointer<ConnectionLogsDialog> self(this);
  // The coroutine takes its data as parameters, not captures: parameters are moved into its frame,
  // while the captures of this temporary lambda would be gone once the statement ends. Keeping the
  // action in the frame also keeps the action's own captures alive until it has finished.
  runDetached(
      [](QPointer<ConnectionLogsDialog> self, std::function<QCoro::Task<void>()> action) -> QCoro::Task<void> {
        QString failure;
        try {
          co_await action();
        } catch (...) {
          failure = userMessage(std::current_exception());
        }
        // The dialog may have been deleted while the action was awaited; then there is no button
        // to enable and no place for a message.
        if (!self) {
          co_return;
        }
        if (!failure.isEmpty()) {
          TransientMessage::show(self, ConnectionLog::redact(failure));
        }
        // Reached after success and failure alike, since the exception was caught above; otherwise
        // the buttons would stay disabled.
        self->setBusy(false);
      }(self, std::move(action)),
      QStringLiteral("connection logs action"));
}

void ConnectionLogsDialog::copy() {
  QPointer<ConnectionLogsDialog> self(this);
  // The text is taken at the click and comes straight from the log, so the filter does not narrow
  // what is copied.
  run([self, text = m_log.text()]() -> QCoro::Task<void> {
    DesktopIntegration::current().copyText(text);
    if (self) {
      TransientMessage::show(self, DesktopI18nContext(self).tr(QStringLiteral("Copied"), QStringLiteral("已复制")));
    }
    co_return;
  });
}

void ConnectionLogsDialog::exportLog() {
  QPointer<ConnectionLogsDialog> self(this);
  // As with copying, the text is fixed before the file is chosen: entries that arrive while the
  // user picks a place are not in the export.
  run([self, text = m_log.text()]() -> QCoro::Task<void> {
    if (!self) {
      co_return;
    }
    const DesktopIntegration &desktop = DesktopIntegration::current();
    const QString path = desktop.saveLocation(self, DesktopI18nContext(self).tr(QStringLiteral("Export logs"),
                                                                                QStringLiteral("导出日志")),
                                              QStringLiteral("Log (*.log *.txt)"),
                                              settingsView::logExportFileName(desktop.now()));
    // With an empty path the action ends quietly, with no file and no message.
    if (!path.isEmpty()) {
      settingsView::writeLogExport(path, text);
    }
  });
}

void ConnectionLogsDialog::clearLog() {
  // Captures the log and not the dialog, so clearing can finish after the dialog is gone. The list
  // needs no call here, as it follows the log's change signal.
  ConnectionLog *log = &m_log;
  run([log]() -> QCoro::Task<void> { co_await log->clear(); });
}

} // namespace zarv
