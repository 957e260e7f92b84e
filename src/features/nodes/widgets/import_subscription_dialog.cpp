/*
 * Shows a modal dialog that imports a subscription from a typed URL or from the free catalog. The
 * model holds the mode, interval, error and busy state; controls write to it, and refresh() copies
 * it back into the widgets and refits the height. A manual import goes through submit() and
 * runSubmit() to the model, and closes the dialog only when something was stored. The free panel
 * reaches the model and the dialog through callbacks set in build(). Tasks and callbacks may
 * outlast the dialog, so guarded pointers tell them whether it still exists.
 */
#include "features/nodes/widgets/import_subscription_dialog.h"

#include "base/async/async.h"
#include "base/container/app_container.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/state/value_notifier.h"
#include "base/i18n/user_message.h"
#include "features/free_subscriptions/free_subscriptions_providers.h"
#include "features/free_subscriptions/services/free_subscription_catalog.h"
#include "features/free_subscriptions/widgets/free_subscription_panel.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/subscription_import.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/widgets/node_dialog_parts.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/page_navigator.h"
#include "shared/widgets/transient_message.h"
#include "shared/widgets/dialog_finished.h"

#include <QCoroTask>
#include <QEvent>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace zarv {

namespace {

constexpr int kImportPanelWidth = 560;
// The free panel's area never shrinks below this while it loads.
constexpr int kFreeAreaMinimum = 140;

} // namespace

// The order of the steps counts: build() hands the model to the free panel's callbacks, so the
// model comes first, and refresh() fills widgets that build() has made.
ImportSubscriptionDialog::ImportSubscriptionDialog(AppContainer &container, ImportSubscriptionDialogOptions options,
                                                   QWidget *parent)
    : QDialog(parent), m_container(container), m_options(std::move(options)) {
  setObjectName(QStringLiteral("import-subscription-dialog"));
  setModal(true);
  // A dialog is a window of its own and does not inherit the layout direction of its parent
  // widget, so it is copied by hand.
  if (parent != nullptr) {
    setLayoutDirection(parent->layoutDirection());
  }
  QPointer<QWidget> guard(this);
  m_model = new SubscriptionImportModel(
      SubscriptionImportModel::storesOf(nodesServiceProvider(container), nodesProvider(container),
                                        subscriptionsProvider(container)),
      // Without the free service the dialog is a plain subscription import.
      m_options.initialFree && freeSubscriptionsProvider(container).available(),
      [guard](const QString &en, const QString &zh) { return DesktopI18nContext(guard.data()).tr(en, zh); }, this);
  build();
  connect(m_model, &SubscriptionImportModel::changed, this, [this] { refresh(); });
  // Leaves 24 pixels of the window's width free: a window 500 wide gives a dialog of 476, and from
  // 584 on it stays at 560. The height is computed for this width.
  setFixedWidth(parent != nullptr ? qMin(kImportPanelWidth, parent->window()->width() - 24) : kImportPanelWidth);
  // The free panel grows as the catalog arrives: the dialog follows it.
  m_freePage->installEventFilter(this);
  refresh();
}

// The most height the dialog should take in free mode: 85 % of the parent window, so 680 for a
// window 800 high. Without a parent the screen counts instead, and without a screen a plain 720.
int ImportSubscriptionDialog::heightLimit() const {
  if (parentWidget() != nullptr) {
    return int(parentWidget()->window()->height() * 0.85);
  }
  const QScreen *screen = this->screen();
  return screen != nullptr ? int(screen->availableGeometry().height() * 0.85) : 720;
}

void ImportSubscriptionDialog::fitToContent() {
  // Cleared before the work, so that a layout request arriving from now on can schedule another
  // fit.
  m_fitScheduled = false;
  // As tall as what the page shown holds, within the window: the free
  // panel's area scrolls only when its content does not fit. Computed from
  // the parts' own sizes: the layouts' cached hints lag behind a change of
  // page until the next layout pass.
  QBoxLayout *column = static_cast<QBoxLayout *>(layout());
  const QMargins margins = column->contentsMargins();
  const int width = qMax(0, this->width() - margins.left() - margins.right());
  int chrome = margins.top() + margins.bottom();
  int items = 0;
  for (int i = 0; i < column->count(); ++i) {
    QLayoutItem *item = column->itemAt(i);
    // Hidden rows take neither height nor spacing. Title, chips and pages make three items with
    // two gaps of 12, so 24; with both chips hidden the row is empty and one gap of 12 remains.
    if (item->isEmpty()) {
      continue;
    }
    ++items;
    if (item->widget() != m_pages) {
      chrome += item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    }
  }
  chrome += column->spacing() * qMax(0, items - 1);
  const auto contentHeight = [width](QLayout *content) {
    return content->hasHeightForWidth() ? content->totalHeightForWidth(width) : content->totalSizeHint().height();
  };
  // Page 0 is the scroll area that build() adds first; the unchecked cast below relies on that
  // order.
  QWidget *freeArea = m_pages->widget(0);
  int pageHeight = 0;
  if (m_model->freeMode()) {
    const int room = qMax(kFreeAreaMinimum, heightLimit() - chrome);
    // Measured as wide as the content is when the scroll bar shows, so that
    // a text that wraps one line more there still fits.
    QLayout *content = m_freePage->layout();
    const int barWidth = static_cast<QScrollArea *>(freeArea)->verticalScrollBar()->sizeHint().width();
    const int narrow = qMax(0, width - barWidth);
    const int wanted = content->hasHeightForWidth() ? content->totalHeightForWidth(narrow) : contentHeight(content);
    // With a limit of 680 and a chrome of 200 the room is 480: content of 900 gets 480 and
    // scrolls, content of 300 gets 300, and content of 60 gets 140. The qMax above keeps the upper
    // bound from falling below the lower one, so in a very low window the minimum wins over the
    // limit.
    pageHeight = qBound(kFreeAreaMinimum, wanted, room);
    freeArea->setFixedHeight(pageHeight);
  } else {
    // Takes back the fixed height of free mode, which is a minimum and a maximum at once. The
    // stack's own minimum is the largest among its pages, hidden ones included, so a height left
    // here would keep the manual page too tall.
    freeArea->setMinimumHeight(0);
    freeArea->setMaximumHeight(QWIDGETSIZE_MAX);
    pageHeight = contentHeight(m_manualLayout);
  }
  m_pages->updateGeometry();
  column->invalidate();
  // A minimum height left on the dialog would stop the resize from making it shorter.
  setMinimumHeight(0);
  resize(this->width(), chrome + pageHeight);
}

// A burst of layout requests leads to one fit: the first sets the flag and starts a zero timer,
// the rest find the flag set. The fit thus runs from the event loop, not in the middle of the
// page's own layout work, and the event itself still goes its normal way.
bool ImportSubscriptionDialog::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_freePage && event->type() == QEvent::LayoutRequest && !m_fitScheduled) {
    m_fitScheduled = true;
    QTimer::singleShot(0, this, [this] { fitToContent(); });
  }
  return QDialog::eventFilter(watched, event);
}

ImportSubscriptionDialog::~ImportSubscriptionDialog() {
  // Gone without being closed (its window went first): a running download
  // stops with it instead of holding its connection until a time limit. The
  // import ends at once, so nothing may redraw this dialog any more.
  disconnect(m_model, nullptr, this, nullptr);
  m_model->cancelSubmit();
}

bool ImportSubscriptionDialog::freeMode() const { return m_model->freeMode(); }

bool ImportSubscriptionDialog::busy() const { return !m_model->controlsEnabled(); }

// Makes the widgets once; their translated texts come from refresh(), which can then run again on
// a change of language. The order of the pages is fixed, with the free area at index 0 and the
// manual page at index 1, and refresh() and fitToContent() use these numbers.
void ImportSubscriptionDialog::build() {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 18, 22, 18);
  layout->setSpacing(12);

  auto *titleRow = new QHBoxLayout;
  auto *icon = node_dialog::iconButton(QStringLiteral("rss"), this);
  // A button used as a picture: disabled, it takes no clicks.
  icon->setEnabled(false);
  titleRow->addWidget(icon);
  m_title = node_dialog::title(this);
  m_title->setObjectName(QStringLiteral("import-subscription-title"));
  titleRow->addWidget(m_title, 1);
  m_close = node_dialog::iconButton(QStringLiteral("x"), this);
  m_close->setObjectName(QStringLiteral("import-subscription-close"));
  connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
  titleRow->addWidget(m_close);
  layout->addLayout(titleRow);

  auto *chips = new QHBoxLayout;
  chips->setSpacing(8);
  m_manualChip = node_dialog::chip(this);
  m_manualChip->setObjectName(QStringLiteral("import-subscription-mode-manual"));
  // The refresh after the change sets both chips from the model, whatever the click itself did to
  // their checked state.
  connect(m_manualChip, &QPushButton::clicked, this, [this] {
    m_model->setFreeMode(false);
    refresh();
  });
  chips->addWidget(m_manualChip, 1);
  m_freeChip = node_dialog::chip(this);
  m_freeChip->setObjectName(QStringLiteral("import-subscription-mode-free"));
  connect(m_freeChip, &QPushButton::clicked, this, [this] {
    m_model->setFreeMode(true);
    refresh();
  });
  chips->addWidget(m_freeChip, 1);
  layout->addLayout(chips);

  // The interval chooser, moved into the page shown.
  m_interval = new QWidget(this);
  m_interval->setObjectName(QStringLiteral("import-subscription-interval"));
  auto *intervalColumn = new QVBoxLayout(m_interval);
  intervalColumn->setContentsMargins(0, 4, 0, 4);
  intervalColumn->setSpacing(6);
  m_intervalLabel = node_dialog::smallLabel(m_interval);
  intervalColumn->addWidget(m_intervalLabel);
  auto *intervalRow = new QHBoxLayout;
  intervalRow->setSpacing(8);
  for (int hours : SubscriptionImportModel::intervalHours()) {
    QPushButton *chip = node_dialog::chip(m_interval);
    chip->setObjectName(QStringLiteral("import-subscription-interval-%1").arg(hours));
    connect(chip, &QPushButton::clicked, this, [this, hours] {
      m_model->setIntervalHours(hours);
      refresh();
    });
    intervalRow->addWidget(chip);
    // Keyed by hours, so that refresh() can name each chip and check the one that equals the
    // model's interval.
    m_intervalChips.insert(hours, chip);
  }
  intervalRow->addStretch(1);
  intervalColumn->addLayout(intervalRow);

  m_pages = new QStackedWidget(this);
  layout->addWidget(m_pages, 1);

  // Free mode: the interval and the panel in a scrolling area.
  auto *freeScroll = new QScrollArea(m_pages);
  freeScroll->setObjectName(QStringLiteral("import-subscription-free"));
  freeScroll->setWidgetResizable(true);
  freeScroll->setFrameShape(QFrame::NoFrame);
  freeScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  freeScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  // Made without a parent because setWidget() below hands it to the scroll area, which then owns
  // it.
  m_freePage = new QWidget;
  m_freeLayout = new QVBoxLayout(m_freePage);
  m_freeLayout->setContentsMargins(0, 0, 6, 0);
  m_freeLayout->setSpacing(10);
  SubscriptionImportModel *model = m_model;
  QPointer<ImportSubscriptionDialog> self(this);
  FreeSubscriptionPanelModel::Callbacks callbacks;
  callbacks.readUrls = [model]() { return model->storedUrls(); };
  // Not a coroutine itself: it passes on the model's task, so the exception for a closed dialog is
  // thrown at the call and not when the task is awaited. The model is a child of the dialog, which
  // is why testing the dialog is enough.
  callbacks.importEntry = [self, model](FreeSubscription entry) -> QCoro::Task<int> {
    if (!self) {
      throw StateError(QStringLiteral("The dialog was closed"));
    }
    return model->importEntry(std::move(entry));
  };
  callbacks.translate = [self](const QString &zh, const QString &en) {
    return DesktopI18nContext(self.data()).tr(en, zh);
  };
  callbacks.onBusy = [self](bool busy) {
    if (self) {
      self->m_model->setFreeBusy(busy);
    }
  };
  // The handler is set only for a dialog opened from the empty sidebar; otherwise the callback
  // stays unset.
  if (m_options.fromEmptySidebar) {
    callbacks.sidebarHandler = [self](QList<FreeSubscription> entries, int) -> QCoro::Task<void> {
      if (!self) {
        // An already finished task stands in for a dialog that is gone, so the caller gets
        // something it can await in either case. The connect callback below does the same.
        return []() -> QCoro::Task<void> { co_return; }();
      }
      return self->checkSidebarImport(std::move(entries));
    };
  }
  callbacks.connect = [self](FreeSubscription entry) -> QCoro::Task<void> {
    if (!self) {
      return []() -> QCoro::Task<void> { co_return; }();
    }
    return self->useFreeSubscription(std::move(entry));
  };
  m_panel = new FreeSubscriptionPanel(freeSubscriptionsProvider(m_container), std::move(callbacks), m_freePage);
  m_freeLayout->addWidget(m_panel);
  m_freeLayout->addStretch(1);
  freeScroll->setWidget(m_freePage);
  node_dialog::clearBackground(freeScroll);
  m_pages->addWidget(freeScroll);

  // Manual mode: short enough for any window the application allows.
  m_manualPage = new QWidget(m_pages);
  m_manualPage->setObjectName(QStringLiteral("import-subscription-manual"));
  m_manualPage->setStyleSheet(node_dialog::fieldStyle());
  m_manualLayout = new QVBoxLayout(m_manualPage);
  m_manualLayout->setContentsMargins(0, 0, 6, 0);
  m_manualLayout->setSpacing(6);
  m_nameLabel = node_dialog::smallLabel(m_manualPage);
  m_manualLayout->addWidget(m_nameLabel);
  m_name = new QLineEdit(m_manualPage);
  m_name->setObjectName(QStringLiteral("import-subscription-name"));
  m_manualLayout->addWidget(m_name);
  m_manualLayout->addSpacing(6);
  m_urlLabel = node_dialog::smallLabel(m_manualPage);
  m_manualLayout->addWidget(m_urlLabel);
  m_url = new QLineEdit(m_manualPage);
  m_url->setObjectName(QStringLiteral("import-subscription-url"));
  m_url->setFont(AppTheme::monoFont(12));
  m_url->setPlaceholderText(QStringLiteral("https://example.com/subscription"));
  // A URL reads left to right in every language.
  m_url->setLayoutDirection(Qt::LeftToRight);
  connect(m_url, &QLineEdit::returnPressed, this, [this] { submit(); });
  m_manualLayout->addWidget(m_url);
  m_error = node_dialog::errorText(m_manualPage);
  m_error->setObjectName(QStringLiteral("import-subscription-error"));
  m_manualLayout->addWidget(m_error);
  m_manualLayout->addSpacing(6);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  m_cancel = node_dialog::secondaryButton(m_manualPage);
  m_cancel->setObjectName(QStringLiteral("import-subscription-cancel"));
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(m_cancel);
  m_import = node_dialog::primaryButton(m_manualPage);
  m_import->setObjectName(QStringLiteral("import-subscription-import"));
  connect(m_import, &QPushButton::clicked, this, [this] { submit(); });
  buttons->addWidget(m_import);
  m_manualLayout->addLayout(buttons);
  m_manualLayout->addStretch(1);
  m_pages->addWidget(m_manualPage);
}

// Brings the widgets in line with the model and the current language. It runs after model changes,
// clicks and language changes, often with nothing new, so it must give the same result when
// repeated; the const reference keeps it from writing to the model by mistake.
void ImportSubscriptionDialog::refresh() {
  const DesktopI18nContext i18n(this);
  const SubscriptionImportModel &model = *m_model;
  // This condition locks the mode and interval chips only. The text fields and the import button
  // follow isSubmitting(), while close and cancel follow isFreeBusy(), so a manual import can
  // still be cancelled.
  const bool enabled = model.controlsEnabled();
  m_title->setText(i18n.tr(QStringLiteral("Import subscription"), QStringLiteral("导入订阅")));
  setWindowTitle(m_title->text());
  // Closing stops a manual import's download; only the free panel's own
  // work keeps the dialog open.
  m_close->setEnabled(!model.isFreeBusy());
  m_manualChip->setText(i18n.tr(QStringLiteral("Manual import"), QStringLiteral("手动导入")));
  m_freeChip->setText(i18n.tr(QStringLiteral("Free subscriptions"), QStringLiteral("免费订阅")));
  m_manualChip->setChecked(!model.freeMode());
  m_freeChip->setChecked(model.freeMode());
  m_manualChip->setEnabled(enabled);
  m_freeChip->setEnabled(enabled);
  // One mode alone is no choice: neither chip is shown then.
  const bool freeOffered = freeSubscriptionsProvider(m_container).available();
  m_manualChip->setVisible(freeOffered);
  m_freeChip->setVisible(freeOffered);

  m_intervalLabel->setText(i18n.tr(QStringLiteral("Automatic update interval"), QStringLiteral("自动更新间隔")));
  for (auto it = m_intervalChips.constBegin(); it != m_intervalChips.constEnd(); ++it) {
    it.value()->setText(model.intervalText(it.key()));
    it.value()->setChecked(it.key() == model.intervalHoursValue());
    it.value()->setEnabled(enabled);
  }
  // The interval chooser sits above the panel in free mode and under the
  // URL in manual mode.
  if (model.freeMode()) {
    // Inserting the chooser takes it out of the other page's layout and gives it a new parent. The
    // parent test makes that happen once per change of mode and not on every refresh.
    if (m_interval->parentWidget() != m_freePage) {
      m_freeLayout->insertWidget(0, m_interval);
    }
    m_pages->setCurrentIndex(0);
  } else {
    if (m_interval->parentWidget() != m_manualPage) {
      // Counted from the error text, so the chooser lands right under it: the error is item 5 of
      // the column, spacers included, and the chooser becomes item 6, ahead of the gap above the
      // buttons.
      m_manualLayout->insertWidget(m_manualLayout->indexOf(m_error) + 1, m_interval);
    }
    m_pages->setCurrentIndex(1);
  }
  // A change of parent hides a widget. Shown again here, the chooser counts in the heights
  // measured at the end of this method; hidden, it would be skipped.
  m_interval->show();
  // The dialog is as tall as the page shown, not as the taller of the two.
  for (int i = 0; i < m_pages->count(); ++i) {
    // The stack's size hint leaves out pages whose policy is Ignored, so the hidden page no longer
    // adds to it.
    m_pages->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                      i == m_pages->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored);
  }

  m_nameLabel->setText(i18n.tr(QStringLiteral("Subscription name"), QStringLiteral("订阅名称")));
  m_name->setPlaceholderText(i18n.tr(QStringLiteral("e.g. Zarv main subscription"), QStringLiteral("例如：Zarv 主订阅")));
  m_urlLabel->setText(i18n.tr(QStringLiteral("Subscription URL"), QStringLiteral("订阅 URL")));
  m_error->setText(model.error());
  m_error->setVisible(!model.error().isEmpty());
  m_name->setEnabled(!model.isSubmitting());
  m_url->setEnabled(!model.isSubmitting());
  m_cancel->setText(i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")));
  m_cancel->setEnabled(!model.isFreeBusy());
  m_import->setText(model.isSubmitting() ? QStringLiteral("…") : i18n.tr(QStringLiteral("Import"), QStringLiteral("导入")));
  m_import->setEnabled(!model.isSubmitting());
  // Comes last because it measures the texts and the visibility set above.
  fitToContent();
}

// Reached from the import button and from Return in the URL field; the test drops a second start
// while an import is running.
void ImportSubscriptionDialog::submit() {
  if (!m_model->isSubmitting()) {
    runDetached(runSubmit(), QStringLiteral("Subscription import"));
  }
}

QCoro::Task<void> ImportSubscriptionDialog::runSubmit() {
  QPointer<ImportSubscriptionDialog> self(this);
  const SubscriptionImportModel::Outcome outcome = co_await m_model->submit(m_name->text(), m_url->text());
  // The dialog may be gone after the wait, so the pointer is tested before any member is used.
  // When nothing was stored the dialog stays open with its fields as typed, and refresh() shows
  // the model's error.
  if (!self || !outcome.stored) {
    co_return;
  }
  // The message appears over the parent, since the dialog itself is closed by then. The guarded
  // pointer covers a parent that goes away during the closing.
  QPointer<QWidget> anchor = parentWidget();
  accept();
  if (anchor) {
    TransientMessage::show(anchor, outcome.message);
  }
}

// A navigate function given in the options takes precedence over the page navigator. The navigator
// starts from the anchor, or from the dialog itself when there is no parent.
void ImportSubscriptionDialog::navigate(QWidget *anchor, const QString &location) {
  if (m_options.navigate) {
    m_options.navigate(location);
  } else {
    PageNavigator::go(anchor != nullptr ? static_cast<QObject *>(anchor) : this, location);
  }
}

QCoro::Task<void> ImportSubscriptionDialog::checkSidebarImport(QList<FreeSubscription> entries) {
  const QList<qint64> ids =
      SubscriptionImportModel::idsOf(entries, subscriptionsProvider(m_container).reload());
  // A dialog no longer visible has been closed, and then neither the request is stored nor the
  // page changed.
  if (!isVisible()) {
    co_return;
  }
  // Stored before the page changes, so that the request is already there when the subscriptions
  // tab opens.
  sidebarFreeImportProvider(m_container).setValue(SidebarFreeImportRequest{ids});
  QPointer<ImportSubscriptionDialog> self(this);
  // Put off to the next turn of the event loop, so that this task can finish and return to the
  // panel before the dialog closes. The dialog may be closed or deleted in between, hence both
  // tests.
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->isVisible()) {
      return;
    }
    QPointer<QWidget> anchor = self->parentWidget();
    // Copied out with the anchor before accept(), so that nothing after it needs the dialog. With
    // neither a function nor a parent the dialog just closes.
    auto navigate = self->m_options.navigate;
    // The dialog goes first, even while the panel still reports busy.
    self->accept();
    if (navigate) {
      navigate(QStringLiteral("/nodes?tab=subscriptions"));
    } else if (anchor) {
      PageNavigator::go(anchor, QStringLiteral("/nodes?tab=subscriptions"));
    }
  });
}

QCoro::Task<void> ImportSubscriptionDialog::useFreeSubscription(FreeSubscription entry) {
  const std::optional<NodeSubscription> subscription =
      SubscriptionImportModel::subscriptionOf(entry, subscriptionsProvider(m_container).subscriptions());
  // An entry without a matching stored subscription ends here, with the dialog still open.
  if (!subscription) {
    co_return;
  }
  // Either function holds its own copies of the connector and of the id or subscription, because
  // the dialog can be deleted while the connection is being made.
  std::function<QCoro::Task<void>()> connectIt;
  if (m_options.connectSubscription) {
    connectIt = [connect = m_options.connectSubscription, id = subscription->id] { return connect(id); };
  } else {
    connectIt = [connect = m_container.get<SubscriptionConnectorProviderKey>().connect, subscription = *subscription] {
      return connect(subscription);
    };
  }
  QPointer<QWidget> anchor = parentWidget();
  accept();
  // Members can still be used at this point, as showImportSubscriptionDialog() deletes the dialog
  // with deleteLater(), which waits for the event loop. After the co_await below only locals may
  // be touched.
  navigate(anchor, QStringLiteral("/home"));
  QString failure;
  // Turned into text here, so that the error does not travel on to the panel of a dialog that has
  // closed.
  try {
    co_await connectIt();
  } catch (const std::exception &error) {
    failure = userMessage(error);
  }
  // The dialog has closed: the failure goes to the window it was opened over.
  if (!failure.isEmpty() && anchor) {
    TransientMessage::show(anchor, failure);
  }
}

void ImportSubscriptionDialog::reject() {
  // Cancel, Escape, the close button and the window manager's close all
  // stop a running download at once. The free panel's import runs through
  // the maker's transport and is waited for.
  if (m_model->isFreeBusy()) {
    return;
  }
  m_model->cancelSubmit();
  QDialog::reject();
}

// The test of m_title skips a language change that arrives before build() has made the widgets
// refresh() writes to.
void ImportSubscriptionDialog::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange && m_title != nullptr) {
    refresh();
  }
  QDialog::changeEvent(event);
}

void ImportSubscriptionDialog::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), node_dialog::kPanel);
  painter.setPen(AppTheme::dark().hairline);
  // An outline reaches one pixel past the width and height of its rectangle, so it is drawn one
  // smaller: in a dialog 560 wide the right line falls on x = 559, the last column.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

QCoro::Task<void> showImportSubscriptionDialog(QWidget *context, AppContainer &container,
                                               ImportSubscriptionDialogOptions options) {
  // The parent is the whole window of the context widget, not the widget itself: width, height
  // limit and the closing message all go by it. Without a context the dialog has no parent and
  // measures itself against the screen.
  auto *dialog =
      new ImportSubscriptionDialog(container, std::move(options), context != nullptr ? context->window() : nullptr);
  // open() returns at once and leaves the event loop running; the task goes on only when the
  // dialog finishes.
  dialog->open();
  // Deleted only after it finished: the wait for its signal needs it alive.
  co_await dialogFinished(dialog);
  dialog->deleteLater();
}

} // namespace zarv
