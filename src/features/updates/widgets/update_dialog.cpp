/*
 * Shows an offered update and then the progress of its installation in one modal dialog. The
 * manager's changed signal reaches onManagerChanged(), which closes the dialog after a completed
 * installation and otherwise calls rebuild(); that picks the offer or the progress view and,
 * within one phase, only refreshes the figures. The install and cancel buttons act on the manager
 * through update() and cancel(), and its signals bring the result back. showUpdateDialog() is the
 * way in: the manager's dialogOpen flag keeps it to one dialog at a time, and the coroutine ends
 * when that dialog has closed.
 */
#include "features/updates/widgets/update_dialog.h"

#include "base/api/api_host.h"
#include "base/async/async.h"
#include "base/async/completion.h"
#include "base/i18n/desktop_i18n_context.h"
#include "features/updates/models/update_view_model.h"
#include "features/updates/services/update_manager.h"
#include "shared/widgets/dialog_button.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/plain_text_guard.h"
#include "shared/widgets/wrapped_label.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace zarv {

namespace {

// A colour for a style sheet, with its transparency.

// A line icon of the interface's set, centred; drawn rather than an emoji,
// which needs a colour emoji font the desktop may not have.
QLabel *updateIcon(const QString &name, const QColor &color, int size, QWidget *view) {
  auto *icon = new QLabel;
  icon->setObjectName(QStringLiteral("update-icon-") + name);
  icon->setPixmap(LucideIcon::pixmap(name, color, size, view->devicePixelRatioF()));
  icon->setAlignment(Qt::AlignCenter);
  return icon;
}

QLabel *label(const QString &text, int size, QFont::Weight weight, const QColor &color, const QString &name = {}) {
  auto *l = new WrappedLabel(text);
  l->setFont(AppTheme::uiFont(size, weight));
  l->setWordWrap(true);
  QPalette palette = l->palette();
  palette.setColor(QPalette::WindowText, color);
  l->setPalette(palette);
  if (!name.isEmpty()) {
    l->setObjectName(name);
  }
  return l;
}

QPushButton *button(const QString &text, const QString &name, bool primary) {
  auto *b = new QPushButton(text);
  b->setObjectName(name);
  styleDialogButton(b, primary ? DialogButtonRole::primary : DialogButtonRole::secondary);
  return b;
}

// The value label is named after the box, so "update-received" holds "update-received-value", the
// name updateProgressView() looks up. The style sheet selects by object name because QLabel is
// itself a QFrame: a plain QFrame rule would put the fill and rounded corners behind both labels
// too.
QWidget *box(const QString &title, const QString &value, const QString &name) {
  const AppTheme theme = AppTheme::dark();
  auto *frame = new QFrame;
  frame->setObjectName(name);
  frame->setStyleSheet(QStringLiteral("QFrame#%1{background:%2;border-radius:8px}").arg(name, AppTheme::css(theme.cardFill)));
  auto *layout = new QVBoxLayout(frame);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->addWidget(label(title, 11, QFont::Normal, theme.textSecondary));
  layout->addWidget(label(value, 13, QFont::DemiBold, theme.text, name + QStringLiteral("-value")));
  return frame;
}

} // namespace

UpdateDialog::UpdateDialog(UpdateManager &manager, UpdateInfo offer, QWidget *parent)
    : QDialog(parent), m_manager(manager), m_offer(std::move(offer)) {
  setObjectName(QStringLiteral("update-dialog"));
  setModal(true);
  m_started = manager.isInstalling() && manager.isRunning(m_offer);
  // Taken before any signal arrives, so that an installation already under way is known to
  // onManagerChanged() and its end is noticed.
  m_wasInstalling = manager.isInstalling();
  setWindowTitle(QStringLiteral("Zarv"));
  const AppTheme theme = AppTheme::dark();
  setStyleSheet(QStringLiteral("QDialog#update-dialog{background:%1;border:1px solid %2;border-radius:14px}")
                    .arg(AppTheme::css(theme.surface), AppTheme::css(theme.hairline)));
  setMinimumWidth(420);
  setMaximumWidth(480);
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(24, 20, 24, 20);
  connect(&m_manager, &UpdateManager::changed, this, &UpdateDialog::onManagerChanged);
  rebuild();
}

void UpdateDialog::changeEvent(QEvent *event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    // m_kind names only the view and phase, not the language. Without this flag rebuild() could
    // refresh the figures in place and leave captions and buttons in the old language.
    m_languageChanged = true;
    rebuild();
  }
}

void UpdateDialog::reject() {
  // A forced offer cannot be dismissed with escape.
  if (m_offer.forceUpdate) {
    return;
  }
  // cancel() closes through done() and not reject(), so this does not call itself again.
  cancel();
}

// Looks for the moment an installation ends: m_wasInstalling is true and isInstalling() now false.
// With the phase done the dialog closes; with another phase, such as failed, it falls through to
// rebuild(), which can then show the error. m_wasInstalling is updated on both paths, so one
// ending is acted on once.
void UpdateDialog::onManagerChanged() {
  const bool installing = m_manager.isInstalling();
  if (m_wasInstalling && !installing) {
    const std::optional<UpdateProgress> progress = m_manager.progressFor(m_offer);
    if (progress && progress->phase == UpdatePhase::done) {
      // The package went to the desktop's installer: nothing left to show.
      m_wasInstalling = installing;
      // Closing waits for the event loop, so that the dialog does not finish, and wake
      // showUpdateDialog(), from inside the manager's own signal.
      QTimer::singleShot(0, this, [this] { done(QDialog::Accepted); });
      return;
    }
  }
  m_wasInstalling = installing;
  rebuild();
}

void UpdateDialog::rebuild() {
  const std::optional<UpdateProgress> progress = m_manager.progressFor(m_offer);
  const bool failed = progress && progress->phase == UpdatePhase::failed;
  // m_started covers the time between the click and the manager's first report, isRunning() an
  // update begun before this dialog opened, and failed keeps the error and its Retry button in
  // view once nothing runs any more.
  const bool showProgress = m_started || m_manager.isRunning(m_offer) || failed;
  const UpdateProgress shown = progress.value_or(UpdateProgress::initial());
  // Within one phase only the figures change: they are updated in place,
  // so that every chunk of a download does not rebuild the view.
  const QString kind = showProgress ? QStringLiteral("progress-") + updatePhaseName(shown.phase) : QStringLiteral("offer");
  // The kind is "offer", or "progress-" with the phase name. Two reports of one phase give the
  // same kind and take this short way; a step to failed changes it and the view is built anew. The
  // offer view is rebuilt every time.
  if (m_content && showProgress && m_kind == kind && !m_languageChanged) {
    updateProgressView(shown);
    return;
  }
  m_kind = kind;
  m_languageChanged = false;
  if (m_content) {
    m_layout->removeWidget(m_content);
    // Deletion is put off because rebuild() can run inside a click of a button in this very view,
    // as when update() is called from the offer.
    m_content->deleteLater();
  }
  m_content = showProgress ? buildProgressView(shown) : buildOfferView();
  m_layout->addWidget(m_content);
  // A layout gives hidden widgets no room, so the new view is shown before the dialog fits its
  // size to it.
  m_content->show();
  adjustSize();
}

// Writes to the labels by object name, so these names must match the ones set in
// buildProgressView(). A name that is not found is passed over: the failed view, for example, has
// a title and a message but no figures and no bar.
void UpdateDialog::updateProgressView(const UpdateProgress &progress) {
  const QString language = DesktopI18nContext(this).language();
  auto set = [this](const char *name, const QString &value) {
    if (auto *label = m_content->findChild<QLabel *>(QString::fromLatin1(name))) {
      label->setText(value);
    }
  };
  set("update-progress-title", updateView::progressTitle(progress, m_offer, language));
  set("update-progress-message", updateView::progressMessage(progress, language));
  set("update-received-value", formatByteAmount(progress.receivedBytes));
  set("update-total-value", formatByteAmount(progress.totalBytes));
  set("update-speed-value", updateView::speedText(progress.bytesPerSecond));
  set("update-left-value", updateView::timeLeftText(progress.totalBytes, progress.receivedBytes, progress.bytesPerSecond));
  if (auto *bar = m_content->findChild<QProgressBar *>(QStringLiteral("update-progress-bar"))) {
    if (!updateView::isIndeterminate(progress)) {
      bar->setValue(static_cast<int>(progress.fraction() * 1000));
    }
  }
}

// The view is returned without a parent; rebuild() adds it to m_layout, which makes the dialog its
// owner. Whether the package is prepared changes only the title and the text of the install button
// here, since both cases go on through update().
QWidget *UpdateDialog::buildOfferView() {
  const DesktopI18nContext i18n(this);
  const QString language = i18n.language();
  const AppTheme theme = AppTheme::dark();
  const bool prepared = m_manager.isPrepared(m_offer);
  auto *view = new QWidget;
  view->setObjectName(QStringLiteral("update-offer"));
  auto *layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(updateIcon(LucideIcon::nameOf(lucide::gift), theme.accent, 40, view));
  auto *title = label(updateView::offerTitle(prepared, m_offer.forceUpdate, language), 20, QFont::Bold, theme.text,
                      QStringLiteral("update-title"));
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  auto *versions = label(QString(), 14, QFont::Normal, theme.textSecondary, QStringLiteral("update-versions"));
  // The versions come from the update server.
  setProgramMarkup(versions, ProgramMarkup::of(QStringLiteral("Zarv %1 → <b style='color:%3'>%2</b>"),
                                               {m_offer.currentVersion, m_offer.latestVersion,
                                                AppTheme::css(theme.accent)}));
  versions->setAlignment(Qt::AlignCenter);
  // Version numbers read left to right in every language.
  versions->setLayoutDirection(Qt::LeftToRight);
  layout->addWidget(versions);
  const QStringList notes = updateView::releaseNoteLines(m_offer.releaseNotes);
  if (!notes.isEmpty()) {
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("update-notes"));
    card->setStyleSheet(QStringLiteral("QFrame#update-notes{background:%1;border-radius:8px}").arg(AppTheme::css(theme.cardFill)));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->addWidget(label(i18n.tr(QStringLiteral("What's new"), QStringLiteral("更新内容")),
                                13, QFont::DemiBold, theme.text));
    for (const QString &line : notes) {
      cardLayout->addWidget(label(line, 12, QFont::Normal, theme.textSecondary));
    }
    layout->addWidget(card);
  }
  auto *boxes = new QHBoxLayout;
  boxes->addWidget(box(i18n.tr(QStringLiteral("Download size"), QStringLiteral("下载大小")),
                       updateView::downloadSizeText(m_offer), QStringLiteral("update-size")));
  boxes->addWidget(box(i18n.tr(QStringLiteral("Released"), QStringLiteral("发布时间")),
                       updateView::releaseDateText(m_offer), QStringLiteral("update-date")));
  layout->addLayout(boxes);
  layout->addWidget(label(i18n.tr(QStringLiteral("The new version installs after the download; the app may restart."),
                                  QStringLiteral("下载完成后将自动安装新版本，应用可能会重启")),
                          12, QFont::Normal, theme.textDim, QStringLiteral("update-hint")));
  auto *buttons = new QHBoxLayout;
  auto *details = button(i18n.tr(QStringLiteral("Details"), QStringLiteral("查看详情")),
                         QStringLiteral("update-details"), false);
  connect(details, &QPushButton::clicked, this, [] {
    // The maker's web site, whose download section tells what is new; it
    // lives on the configured host, so without one there is nothing to open.
    const QUrl site = ApiHost::origin();
    if (site.isValid() && !site.isEmpty()) {
      QDesktopServices::openUrl(QUrl(site.toString() + QStringLiteral("/#download")));
    }
  });
  buttons->addWidget(details, 1);
  if (!m_offer.forceUpdate) {
    auto *later = button(i18n.tr(QStringLiteral("Later"), QStringLiteral("稍后")), QStringLiteral("update-later"), false);
    connect(later, &QPushButton::clicked, this, [this] { cancel(); });
    buttons->addWidget(later, 1);
  }
  auto *go = button(updateView::updateButtonText(prepared, language), QStringLiteral("update-install"), true);
  connect(go, &QPushButton::clicked, this, [this] { update(); });
  // With stretch 1, 1 and 2 the install button gets about half of the row; for a forced offer,
  // which has no Later button, 1 and 2 give it about two thirds.
  buttons->addWidget(go, 2);
  layout->addLayout(buttons);
  return view;
}

// Gives one of three forms. A failed update has its message with Close and Retry, without bar or
// figures; a finishing one has the figures and a closing line but no buttons; any other has the
// figures with buttons to cancel or to go on in the background.
QWidget *UpdateDialog::buildProgressView(const UpdateProgress &progress) {
  const DesktopI18nContext i18n(this);
  const QString language = i18n.language();
  const AppTheme theme = AppTheme::dark();
  const bool failed = updateView::isFailed(progress);
  const bool finishing = updateView::isFinishing(progress);
  auto *view = new QWidget;
  view->setObjectName(QStringLiteral("update-progress"));
  auto *layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(updateIcon(failed ? QStringLiteral("circle-alert") : QStringLiteral("download"),
                               failed ? theme.danger : QColor(0x3b, 0x82, 0xf6), 34, view));
  auto *title = label(updateView::progressTitle(progress, m_offer, language), 18, QFont::Bold, theme.text,
                      QStringLiteral("update-progress-title"));
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  auto *message = label(updateView::progressMessage(progress, language), failed ? 13 : 26,
                        failed ? QFont::Normal : QFont::Bold, failed ? theme.danger : theme.text,
                        QStringLiteral("update-progress-message"));
  message->setAlignment(Qt::AlignCenter);
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(message);
  if (!failed) {
    auto *bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("update-progress-bar"));
    bar->setFixedHeight(8);
    bar->setTextVisible(false);
    if (updateView::isIndeterminate(progress)) {
      // A range from 0 to 0 makes QProgressBar show a busy indicator in place of a percentage.
      bar->setRange(0, 0);
    } else {
      bar->setRange(0, 1000);
      // The bar counts in thousandths, which moves in finer steps than whole percents: a fraction
      // of 0.4275 becomes 427, the remainder being cut off.
      bar->setValue(static_cast<int>(progress.fraction() * 1000));
    }
    layout->addWidget(bar);
    auto *figures = new QHBoxLayout;
    figures->addWidget(box(i18n.tr(QStringLiteral("Downloaded"), QStringLiteral("已下载")),
                           formatByteAmount(progress.receivedBytes), QStringLiteral("update-received")));
    figures->addWidget(box(i18n.tr(QStringLiteral("Total"), QStringLiteral("总大小")),
                           formatByteAmount(progress.totalBytes), QStringLiteral("update-total")));
    figures->addWidget(box(i18n.tr(QStringLiteral("Speed"), QStringLiteral("下载速度")),
                           updateView::speedText(progress.bytesPerSecond), QStringLiteral("update-speed")));
    figures->addWidget(box(i18n.tr(QStringLiteral("Time left"), QStringLiteral("剩余")),
                           updateView::timeLeftText(progress.totalBytes, progress.receivedBytes, progress.bytesPerSecond),
                           QStringLiteral("update-left")));
    layout->addLayout(figures);
  }
  layout->addWidget(label(updateView::formatHint(m_offer.format, language), 12, QFont::Normal, theme.textDim,
                          QStringLiteral("update-format-hint")));
  if (finishing) {
    layout->addWidget(label(updateView::finishedLine(m_offer.format, language), 13, QFont::DemiBold,
                            QColor(0x22, 0xc5, 0x5e), QStringLiteral("update-finished")));
  } else {
    auto *buttons = new QHBoxLayout;
    if (failed) {
      auto *close = button(i18n.tr(QStringLiteral("Close"), QStringLiteral("关闭")), QStringLiteral("update-close"), false);
      connect(close, &QPushButton::clicked, this, [this] { cancel(); });
      auto *retry = button(i18n.tr(QStringLiteral("Retry"), QStringLiteral("重试")), QStringLiteral("update-retry"), true);
      connect(retry, &QPushButton::clicked, this, [this] { update(); });
      buttons->addWidget(close, 1);
      buttons->addWidget(retry, 1);
    } else {
      auto *cancelButton = button(i18n.tr(QStringLiteral("Cancel download"), QStringLiteral("取消下载")),
                                  QStringLiteral("update-cancel"), false);
      connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
      auto *background = button(i18n.tr(QStringLiteral("Download in background"), QStringLiteral("后台下载")),
                                QStringLiteral("update-background"), true);
      // Closes the dialog without telling the manager, so the update goes on; a dialog opened
      // later for the same offer finds it through isRunning().
      connect(background, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
      buttons->addWidget(cancelButton, 1);
      buttons->addWidget(background, 1);
    }
    layout->addLayout(buttons);
  }
  return view;
}

void UpdateDialog::update() {
  // Set before rebuild(), so that the progress view replaces the offer at once and not only when
  // the manager first reports.
  m_started = true;
  rebuild();
  // A failure shows in the progress view; nothing else to report.
  runDetached(m_manager.install(m_offer), QStringLiteral("update"), [](const QString &) {});
}

// Only a running or failed update of this offer is cancelled in the manager; a failed one no
// longer runs but still has progress on record there. Choosing Later on an untouched offer just
// closes the dialog.
void UpdateDialog::cancel() {
  const std::optional<UpdateProgress> progress = m_manager.progressFor(m_offer);
  if (m_manager.isRunning(m_offer) || (progress && progress->phase == UpdatePhase::failed)) {
    m_manager.cancelDownload();
  }
  done(QDialog::Rejected);
}

QCoro::Task<void> showUpdateDialog(QWidget *parent, UpdateManager &manager, UpdateInfo info) {
  // Checked here and set below without a wait in between, so on one thread two callers cannot both
  // get past this point.
  if (manager.dialogOpen()) {
    co_return;
  }
  // An offer the manager already has in hand goes ahead of the one passed in, and it is this one
  // that is marked as offered.
  const UpdateInfo offer = manager.activeInfo().value_or(info);
  manager.setDialogOpen(true);
  manager.markOffered(offer.identity());
  // The window behind the dialog is dimmed while it is open.
  QPointer<QWidget> backdrop;
  if (parent != nullptr) {
    QWidget *window = parent->window();
    backdrop = new QWidget(window);
    backdrop->setObjectName(QStringLiteral("update-backdrop"));
    backdrop->setAttribute(Qt::WA_StyledBackground);
    backdrop->setStyleSheet(QStringLiteral("QWidget#update-backdrop{background:rgba(0,0,0,153)}"));
    backdrop->setGeometry(window->rect());
    backdrop->show();
    backdrop->raise();
  }
  QPointer<UpdateDialog> dialog = new UpdateDialog(manager, offer, parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto closed = std::make_shared<Completion>();
  // finished reports a normal close; destroyed covers a dialog deleted along with its window,
  // which sends no finished. Both can come for one dialog. The lambdas share ownership of the
  // completion, so it lasts as long as either connection.
  QObject::connect(dialog.data(), &QDialog::finished, closed.get(), [closed] { closed->finish(); });
  QObject::connect(dialog.data(), &QObject::destroyed, closed.get(), [closed] { closed->finish(); });
  // open() returns at once, with no nested event loop; the wait for the end is the co_await below.
  dialog->open();
  // The dialog is a child of the window, which goes after the manager at
  // shutdown: its end may come when the manager is gone.
  const QPointer<UpdateManager> owner(&manager);
  co_await closed->wait();
  if (backdrop) {
    backdrop->deleteLater();
  }
  if (owner) {
    owner->setDialogOpen(false);
  }
}

} // namespace zarv
