/*
 * Builds the node management page and keeps it in step with the shared node list, filter and
 * subscription list. Notifier signals lead to rebuild(), which picks the loading, error or list
 * view and has the lists computed; applyLists() then fills the own-node table and the subscription
 * sections. User actions run as detached coroutines that mark what is being worked on, await a
 * notifier, and touch the page afterwards only if it still exists. Those marks live in the page,
 * and sections are redrawn from a state handed to them. Tests and imports requested elsewhere are
 * taken once, after the first frame.
 */
#include "features/nodes/screens/nodes_screen.h"

#include "base/text/bounded_text.h"

#include "base/async/worker_task.h"

#include "base/async/async.h"
#include "base/container/app_container.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/state/value_notifier.h"
#include "base/i18n/user_message.h"
#include "features/connect/widgets/subscription_connect_button.h"
#include "features/free_subscriptions/free_subscriptions_providers.h"
#include "features/free_subscriptions/providers/sidebar_free_import_workflow.h"
#include "features/free_subscriptions/widgets/sidebar_free_import_banner.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_filter.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/nodes_page_connection.h"
#include "features/nodes/providers/nodes_page_model.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/widgets/import_subscription_dialog.h"
#include "features/nodes/widgets/nodes_table.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state_notifier.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/desktop_toolbar.h"
#include "shared/widgets/feature_help_button.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/page_navigator.h"
#include "shared/widgets/text_line_ranges.h"
#include "shared/widgets/toolbar_button.h"
#include "shared/widgets/transient_message.h"
#include "shared/widgets/wrapped_label.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDialog>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTime>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <chrono>

namespace zarv {

namespace {

// fromRgba reads the value as alpha, red, green, blue, so the leading 0xFF makes the colour
// opaque.
const QColor kDeleteNodesRed = QColor::fromRgba(0xFFEF4444);
// The load error's reason: at most this wide.
constexpr int kLoadErrorWidth = 320;

// For caught exceptions. A failure that arrives as text, from failureOf() or from the node list,
// goes through userMessage() directly instead.
QString errorText(const std::exception &error) { return userMessage(error); }

QLabel *iconLabel(const QString &icon, const QColor &color, int size, QWidget *parent) {
  auto *label = new QLabel(parent);
  label->setPixmap(LucideIcon::pixmap(icon, color, size, 2.0));
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral("background: transparent;"));
  return label;
}

QPushButton *iconButton(const QString &icon, const QColor &color, QWidget *parent) {
  auto *button = new QPushButton(parent);
  QIcon drawn(LucideIcon::pixmap(icon, color, 18, 2.0));
  // Without a pixmap of its own for the disabled state Qt would derive one from the normal pixmap.
  // With this one, buttons of different colours look the same when disabled: the red trash button
  // turns dim as well.
  drawn.addPixmap(LucideIcon::pixmap(icon, AppTheme::withAlpha(AppTheme::dark().textDim, 0.5), 18, 2.0), QIcon::Disabled);
  button->setIcon(drawn);
  button->setIconSize(QSize(18, 18));
  button->setFixedSize(32, 32);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 6px; background: transparent; }"
                                       "QPushButton:hover { background: rgba(255,255,255,0.06); }"
                                       "QPushButton:disabled { background: transparent; }"));
  return button;
}

// A small turning arc in place of a button while its work runs.
class Spinner : public QWidget {
public:
  // The width is that of the button the spinner stands in for, so a row need not shift when one
  // replaces the other. The timer only asks for a repaint every 80 ms; the angle is worked out in
  // paintEvent().
  Spinner(int slotWidth, QWidget *parent) : QWidget(parent) {
    setFixedSize(slotWidth, 32);
    auto *timer = new QTimer(this);
    timer->setInterval(80);
    connect(timer, &QTimer::timeout, this, [this] { update(); });
    timer->start();
  }

protected:
  // The angle comes from the clock, not from a counter of ticks, so delayed or merged repaints do
  // not slow the turning, and spinners shown together turn in step.
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AppTheme::dark().accent, 2, Qt::SolidLine, Qt::RoundCap));
    // One turn a second: 250 ms into a second gives 250 * 360 / 1000 = 90 degrees.
    const int start = int((QTime::currentTime().msecsSinceStartOfDay() % 1000) * 360 / 1000);
    const QRectF box(width() / 2.0 - 9, height() / 2.0 - 9, 18, 18);
    // drawArc counts in sixteenths of a degree and counter-clockwise, hence the factor 16 and the
    // minus sign for a clockwise turn. The span of 270 degrees leaves a quarter of the circle
    // open. The inset of 1 keeps the 2-pixel pen inside the 18-pixel box.
    painter.drawArc(box.adjusted(1, 1, -1, -1), -start * 16, 270 * 16);
  }
};


} // namespace

// Not a coroutine itself: it fills the spec, with the button text in the language of the context
// at this moment, and returns the task of askConfirmation(). Node and subscription deletion both
// await it and go on only when it gives true.
QCoro::Task<bool> confirmNodesDelete(QWidget *context, const QString &title, const QString &text) {
  const DesktopI18nContext i18n(context);
  ConfirmDialogSpec spec;
  spec.namePrefix = QStringLiteral("nodes-confirm");
  spec.confirmName = QStringLiteral("delete");
  spec.title = title;
  spec.text = text;
  spec.confirmText = i18n.tr(QStringLiteral("Delete"), QStringLiteral("删除"));
  spec.confirmRole = DialogButtonRole::destructive;
  return askConfirmation(context, std::move(spec));
}

// ---------------------------------------------------------------------------
// The page.

NodesScreen::NodesScreen(AppContainer &container, std::shared_ptr<NodesPageConnection> connection, Dialogs dialogs,
                         QWidget *parent)
    : QWidget(parent), m_container(container), m_connection(std::move(connection)), m_dialogs(std::move(dialogs)) {
  // build() creates the widgets with empty texts and retranslate() fills them, so this order is
  // fixed: retranslate() writes to the labels and buttons that build() made. The signals are
  // connected after that, and the explicit calls at the end show what the providers already held
  // before the page existed.
  setObjectName(QStringLiteral("nodes-page"));
  build();
  retranslate();
  NodesNotifier &nodes = nodesProvider(m_container);
  // (A new list reaches the page through the filter, which passes it on:
  // the page is rebuilt once for it.)
  connect(&nodes, &NodesNotifier::testProgressChanged, this, [this] {
    updateProgress();
    updateBusy();
  });
  // The search field is brought in line first, then the lists. When the change came from typing in
  // that field, showQueryInForce() finds the same text there and leaves the field alone.
  connect(&nodesFilterProvider(m_container), &NodesFilterNotifier::changed, this, [this] {
    showQueryInForce();
    rebuild();
  });
  SubscriptionsNotifier &subscriptions = subscriptionsProvider(m_container);
  // Covers imports, refreshes and deletions, whoever started them: the notifier emits this when
  // the published list differs from the one before. The page's own delete and refresh actions
  // therefore do not rebuild the lists themselves.
  connect(&subscriptions, &SubscriptionsNotifier::changed, this, [this] { rebuild(); });
  // A hand-over that arrives while the page is shown is taken after the next frame.
  connect(&subscriptions, &SubscriptionsNotifier::testNavigationChanged, this, [this] {
    // Before the first frame nothing is done here, because the timer set in showEvent() will look
    // for the request. The check for a value also matters: taking the request clears it and raises
    // this same signal again, which must not start a second round.
    if (m_firstFrameDone && subscriptionsProvider(m_container).testNavigation()) {
      QTimer::singleShot(0, this, [this] { consumeSubscriptionTest(); });
    }
  });
  connect(&sidebarFreeImportProvider(m_container), &ValueNotifierBase::changed, this, [this] {
    // Same rule as for the subscription test: wait for the first frame, and ignore the signal
    // raised when the request is cleared.
    if (m_firstFrameDone && sidebarFreeImportProvider(m_container).value()) {
      QTimer::singleShot(0, this, [this] { consumeSidebarImport(); });
    }
  });
  connect(&sidebarFreeImportWorkflowProvider(m_container), &SidebarFreeImportWorkflow::changed, this,
          [this] { updateBanner(); });
  // The page also works without a connection object. Then useNode() and connectSubscription()
  // connect nothing, and busy() depends on tests alone.
  if (m_connection) {
    connect(m_connection.get(), &NodesPageConnection::changed, this, [this] { updateBusy(); });
  }
  rebuild();
  updateProgress();
  updateBanner();
}

NodesScreen::~NodesScreen() = default;

// The toolbar goes directly into the outer layout and spans the full width; the rest sits in an
// inner layout with margins. m_body has to exist before the three views are added, since they are
// created as its children, and rebuild() later chooses which of them shows.
void NodesScreen::build() {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  addNodesToolbar(layout);

  auto *content = new QVBoxLayout;
  content->setContentsMargins(24, 12, 24, 12);
  content->setSpacing(10);
  layout->addLayout(content, 1);

  addFreeImportBanner(content);
  addTestProgressRow(content);

  m_body = new QStackedWidget(this);
  content->addWidget(m_body, 1);

  addLoadingView();
  addLoadErrorView();
  addNodeTabsPage();
}

// The labels stay empty until retranslate() sets them. The add button comes from the dialogs'
// callback when one is given; otherwise a plain toolbar button without an action takes its place,
// so m_addNode is set in either case as far as this method is concerned.
void NodesScreen::addNodesToolbar(QVBoxLayout *layout) {
  const AppTheme theme = AppTheme::dark();
  m_counts = new QLabel(this);
  m_counts->setObjectName(QStringLiteral("nodes-counts"));
  m_counts->setFont(AppTheme::uiFont(12));
  m_counts->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textDim.name()));
  m_testAll = new ToolbarButton(QString(), [this] { runDetached(testAll(), QStringLiteral("Test all nodes")); },
                                LucideIcon::nameOf(0xF4BD));
  m_testAll->setObjectName(QStringLiteral("nodes-test-all"));
  m_import = new ToolbarButton(QString(), [this] { openImportSubscription(); }, QStringLiteral("refresh-cw"));
  m_import->setObjectName(QStringLiteral("nodes-import-subscription"));
  if (m_dialogs.addNodeMenu) {
    m_addNode = m_dialogs.addNodeMenu(this);
  } else {
    m_addNode = new ToolbarButton(QString(), {}, QStringLiteral("plus"));
    m_addNode->setObjectName(QStringLiteral("nodes-add-node"));
  }
  m_toolbar = new DesktopToolbar(QString(), new FeatureHelpButton(FeatureHelpTopic::nodes),
                                 {m_counts, m_testAll, m_import, m_addNode}, this);
  m_toolbar->setObjectName(QStringLiteral("nodes-toolbar"));
  // The counts repeat what the tabs and the footer say: the first to go.
  m_toolbar->setOptional(m_counts);
  layout->addWidget(m_toolbar);
}

void NodesScreen::addFreeImportBanner(QVBoxLayout *content) {
  SidebarFreeImportBanner::Options bannerOptions;
  // The page takes import requests itself, in consumeSidebarImport(), because it must also unfold
  // the imported subscriptions and switch the tab. A request is cleared when taken, so two
  // consumers would compete for it.
  bannerOptions.consumeRequests = false;
  // Called with a status and not stored as text, so the language is looked up at each call and a
  // language change needs no new banner.
  bannerOptions.text = [this](const SidebarFreeImportStatus &status) {
    return freeImportBannerText(status, DesktopI18nContext(this).language());
  };
  m_banner = new SidebarFreeImportBanner(m_container, bannerOptions, this);
  // Created with the id 0 as a placeholder; updateBanner() sets the recommended subscription's id
  // and shows the button only while there is one.
  m_bannerConnect = new SubscriptionConnectButton(m_container, 0, [this] {
    // The recommendation is read at the time of the click and looked up in the current list. If it
    // was withdrawn, or the subscription has been deleted meanwhile, no entry matches and the
    // click does nothing.
    const std::optional<qint64> id = sidebarFreeImportWorkflowProvider(m_container).state().recommendedSubscriptionId;
    for (const NodeSubscription &subscription : subscriptionsProvider(m_container).subscriptions()) {
      if (id && subscription.id == *id) {
        connectSubscription(subscription);
        return;
      }
    }
  });
  m_banner->addTrailingWidget(m_bannerConnect);
  content->addWidget(m_banner);
}

void NodesScreen::addTestProgressRow(QVBoxLayout *content) {
  const AppTheme theme = AppTheme::dark();
  m_progress = new QWidget(this);
  m_progress->setObjectName(QStringLiteral("nodes-test-progress"));
  auto *progressRow = new QHBoxLayout(m_progress);
  progressRow->setContentsMargins(0, 0, 0, 0);
  progressRow->setSpacing(10);
  progressRow->addWidget(iconLabel(LucideIcon::nameOf(0xF4BD), theme.accent, 16, m_progress));
  m_progressCaption = new QLabel(m_progress);
  progressRow->addWidget(m_progressCaption);
  m_progressBar = new QProgressBar(m_progress);
  m_progressBar->setObjectName(QStringLiteral("nodes-test-progress-bar"));
  // Thousandths rather than percent, so the bar moves in finer steps on a long run;
  // updateProgress() multiplies the fraction by the same 1000, and the two must be changed
  // together.
  m_progressBar->setRange(0, 1000);
  m_progressBar->setTextVisible(false);
  m_progressBar->setFixedHeight(6);
  m_progressBar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                              "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                                   .arg(theme.hairline.name(QColor::HexArgb), theme.accent.name()));
  progressRow->addWidget(m_progressBar, 1);
  m_progressText = new QLabel(m_progress);
  m_progressText->setObjectName(QStringLiteral("nodes-test-progress-text"));
  m_progressText->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textSecondary.name()));
  progressRow->addWidget(m_progressText);
  content->addWidget(m_progress);
}

void NodesScreen::addLoadingView() {
  m_loading = new QWidget(m_body);
  m_loading->setObjectName(QStringLiteral("nodes-loading"));
  auto *loadingLayout = new QVBoxLayout(m_loading);
  loadingLayout->addWidget(new Spinner(40, m_loading), 0, Qt::AlignCenter);
  m_body->addWidget(m_loading);
}

// Shown by rebuild() when loading failed and there is no list to show. The stretches above and
// below keep the group in the vertical middle. The reason's text, height and tooltip are set there
// too, since they depend on the message.
void NodesScreen::addLoadErrorView() {
  const AppTheme theme = AppTheme::dark();
  m_error = new QWidget(m_body);
  m_error->setObjectName(QStringLiteral("nodes-error"));
  auto *errorLayout = new QVBoxLayout(m_error);
  errorLayout->setSpacing(10);
  errorLayout->addStretch(1);
  errorLayout->addWidget(iconLabel(QStringLiteral("circle-alert"), theme.danger, 40, m_error));
  m_errorTitle = new QLabel(m_error);
  m_errorTitle->setAlignment(Qt::AlignCenter);
  m_errorTitle->setFont(AppTheme::uiFont(15, QFont::DemiBold));
  errorLayout->addWidget(m_errorTitle);
  m_errorText = new WrappedLabel(m_error);
  m_errorText->setObjectName(QStringLiteral("nodes-error-text"));
  m_errorText->setAlignment(Qt::AlignCenter);
  m_errorText->setWordWrap(true);
  // As wide as the lines it is given are measured for.
  m_errorText->setFixedWidth(kLoadErrorWidth);
  m_errorText->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textSecondary.name()));
  errorLayout->addWidget(m_errorText, 0, Qt::AlignHCenter);
  m_retry = new QPushButton(m_error);
  m_retry->setObjectName(QStringLiteral("nodes-retry"));
  m_retry->setCursor(Qt::PointingHandCursor);
  // Starts a new load of the node list. The view is not switched here: what the notifier then
  // publishes brings the page to rebuild(), which chooses the view.
  connect(m_retry, &QPushButton::clicked, this,
          [this] { runDetached(nodesProvider(m_container).refresh(), QStringLiteral("Reload nodes")); });
  errorLayout->addWidget(m_retry, 0, Qt::AlignHCenter);
  errorLayout->addStretch(1);
  m_body->addWidget(m_error);
}

void NodesScreen::addNodeTabsPage() {
  m_tabsPage = new QWidget(m_body);
  auto *tabsLayout = new QVBoxLayout(m_tabsPage);
  tabsLayout->setContentsMargins(0, 0, 0, 0);
  tabsLayout->setSpacing(8);
  addNodesFilterRow(tabsLayout);
  addNodeTabBar(tabsLayout);
  // The order of these two calls fixes the index of the pages in m_tabs: own nodes 0,
  // subscriptions 1. The tab titles in applyLists() and the jumps to tab 1 rely on it.
  addOwnNodesTab();
  addSubscriptionsTab();
  m_body->addWidget(m_tabsPage);
}

void NodesScreen::addNodesFilterRow(QVBoxLayout *tabsLayout) {
  const AppTheme theme = AppTheme::dark();
  // The search field and the chips; the chips go on onto a second line
  // where one line is too narrow for them, never onto the field.
  auto *filterBar = new QWidget(m_tabsPage);
  filterBar->setObjectName(QStringLiteral("nodes-filter-bar"));
  auto *filterRow = new FlowLayout(filterBar, 6, 8);
  m_search = new QLineEdit(filterBar);
  m_search->setObjectName(QStringLiteral("nodes-search"));
  m_search->setClearButtonEnabled(true);
  m_search->setMinimumWidth(220);
  m_search->setMaximumWidth(480);
  m_search->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_search->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 8px; "
                                         "padding: 6px 10px; color: %3; }")
                              .arg(theme.cardFill.name(QColor::HexArgb), theme.hairline.name(QColor::HexArgb),
                                   theme.text.name()));
  // The filter outlives the page: a page opened again starts with the query
  // that narrows its lists, so what filters them is what the field shows.
  showQueryInForce();
  // Starts from a copy of the filter in force and replaces the query alone, so the chosen chips
  // stay. Setting the filter comes back as its changed signal, which rebuilds the lists.
  connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
    NodesFilterNotifier &filter = nodesFilterProvider(m_container);
    NodesFilter next = filter.filter();
    next.query = text;
    filter.setFilter(next);
  });
  filterRow->addWidget(m_search);
  // The chips stay together: on the field's line or all on the next.
  auto *chips = new QWidget(filterBar);
  chips->setObjectName(QStringLiteral("nodes-filter-chips"));
  auto *chipRow = new QHBoxLayout(chips);
  chipRow->setContentsMargins(0, 0, 0, 0);
  chipRow->setSpacing(6);
  filterRow->addWidget(chips);
  // The buttons are appended in the order of kNodesFilterChips. updateChips() and retranslate()
  // pair m_chips[i] with kNodesFilterChips[i], so a button added, left out or moved here would
  // give the others the wrong label and state.
  for (const NodesFilterChip chip : kNodesFilterChips) {
    auto *button = new QPushButton(chips);
    button->setObjectName(QStringLiteral("nodes-chip-") + QString::number(static_cast<int>(chip)));
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 13px; padding: 4px 12px; "
                                         "color: %2; background: transparent; }"
                                         "QPushButton:checked { background: %3; color: white; border-color: %3; }")
                              .arg(theme.hairline.name(QColor::HexArgb), theme.textSecondary.name(),
                                   theme.accent.name()));
    // A checkable button toggles itself before clicked is emitted, so its look can differ from the
    // filter. The filter decides: applyNodesFilterChip() works out the next one, and the buttons
    // are then set from it. updateChips() uses setChecked(), which does not emit clicked, so this
    // cannot loop.
    connect(button, &QPushButton::clicked, this, [this, chip] {
      NodesFilterNotifier &filter = nodesFilterProvider(m_container);
      filter.setFilter(applyNodesFilterChip(filter.filter(), chip));
      // A click on the chip already chosen changes no filter, but its button
      // toggled.
      updateChips();
    });
    m_chips.append(button);
    chipRow->addWidget(button);
  }
  tabsLayout->addWidget(filterBar);
}

void NodesScreen::addNodeTabBar(QVBoxLayout *tabsLayout) {
  const AppTheme theme = AppTheme::dark();
  m_tabBar = new QTabBar(m_tabsPage);
  m_tabBar->setObjectName(QStringLiteral("nodes-tabs"));
  m_tabBar->setDrawBase(false);
  m_tabBar->setExpanding(false);
  // Both tabs are added empty; applyLists() writes the titles, as they contain counts. There must
  // be as many tabs as pages in m_tabs, because the bar's index is passed straight to the stack.
  m_tabBar->addTab(QString());
  m_tabBar->addTab(QString());
  m_tabBar->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 6px 14px; color: %1; background: transparent; "
                                         "border: none; border-bottom: 2px solid transparent; }"
                                         "QTabBar::tab:selected { color: %2; border-bottom: 2px solid %3; }")
                              .arg(theme.textSecondary.name(), theme.text.name(), theme.accent.name()));
  tabsLayout->addWidget(m_tabBar);
  m_tabs = new QStackedWidget(m_tabsPage);
  tabsLayout->addWidget(m_tabs, 1);
  // Connected after the tabs were added, so the bar's first selection does not reach a stack that
  // has no pages yet. Later changes, by click or by setCurrentIndex(), switch the page through
  // this connection.
  connect(m_tabBar, &QTabBar::currentChanged, m_tabs, &QStackedWidget::setCurrentIndex);
}

void NodesScreen::addOwnNodesTab() {
  const AppTheme theme = AppTheme::dark();
  // First tab: the own nodes.
  auto *own = new QWidget(m_tabs);
  auto *ownLayout = new QVBoxLayout(own);
  ownLayout->setContentsMargins(0, 0, 0, 0);
  ownLayout->setSpacing(6);
  // The table reports what the user chose and the page does the work. The actions are coroutines
  // started with runDetached(), whose second argument names them. The handlers capture the page;
  // the table is a descendant of the page and is destroyed with it.
  NodesTable::Handlers handlers;
  handlers.onUse = [this](const Node &node) { runDetached(useNode(node), QStringLiteral("Use node")); };
  handlers.onTest = [this](const Node &node) { runDetached(testNode(node), QStringLiteral("Test node")); };
  handlers.onDelete = [this](const Node &node) { runDetached(deleteNodes({node}), QStringLiteral("Delete node")); };
  // Editing needs a dialog supplied from outside; without one the handler does nothing.
  handlers.onEdit = [this](const Node &node) {
    if (m_dialogs.editNode) {
      runDetached(m_dialogs.editNode(this, node), QStringLiteral("Edit node"));
    }
  };
  handlers.onPingSelected = [this](const QList<Node> &nodes) {
    runDetached(testSelectedNodes(nodes, true), QStringLiteral("Ping nodes"));
  };
  handlers.onConnectionTestSelected = [this](const QList<Node> &nodes) {
    runDetached(testSelectedNodes(nodes, false), QStringLiteral("Test nodes"));
  };
  handlers.onDeleteSelected = [this](const QList<Node> &nodes) {
    runDetached(deleteNodes(nodes), QStringLiteral("Delete nodes"));
  };
  // Only this table has a reorder handler. The tables inside the subscription sections are given
  // neither reordering nor editing.
  handlers.onReorder = [this](const QList<qint64> &ids) { reorder(ids); };
  NodesTable::Layout tableLayout;
  tableLayout.fillHeight = true;
  m_ownTable = new NodesTable(m_container, handlers, tableLayout, own);
  m_ownTable->setObjectName(QStringLiteral("nodes-own-table"));
  ownLayout->addWidget(m_ownTable, 1);
  m_footer = new QLabel(own);
  m_footer->setObjectName(QStringLiteral("nodes-footer"));
  m_footer->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textDim.name()));
  ownLayout->addWidget(m_footer);
  m_tabs->addWidget(own);
}

void NodesScreen::addSubscriptionsTab() {
  const AppTheme theme = AppTheme::dark();
  // Second tab: the subscriptions.
  auto *subscriptions = new QWidget(m_tabs);
  auto *subscriptionsLayout = new QVBoxLayout(subscriptions);
  subscriptionsLayout->setContentsMargins(0, 0, 0, 0);
  // This notice and the scroll area below share the tab; rebuildSubscriptions() shows one of them
  // and hides the other, depending on whether there are subscriptions.
  m_noSubscriptions = new QWidget(subscriptions);
  m_noSubscriptions->setObjectName(QStringLiteral("nodes-no-subscriptions"));
  auto *emptyLayout = new QVBoxLayout(m_noSubscriptions);
  emptyLayout->addStretch(1);
  emptyLayout->addWidget(iconLabel(QStringLiteral("refresh-cw"), theme.textDim, 36, m_noSubscriptions));
  m_noSubscriptionsText = new QLabel(m_noSubscriptions);
  m_noSubscriptionsText->setAlignment(Qt::AlignCenter);
  m_noSubscriptionsText->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textDim.name()));
  emptyLayout->addWidget(m_noSubscriptionsText);
  emptyLayout->addStretch(1);
  subscriptionsLayout->addWidget(m_noSubscriptions);
  m_subscriptionsScroll = new QScrollArea(subscriptions);
  m_subscriptionsScroll->setObjectName(QStringLiteral("nodes-subscriptions"));
  m_subscriptionsScroll->setWidgetResizable(true);
  m_subscriptionsScroll->setFrameShape(QFrame::NoFrame);
  m_subscriptionsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The table heights in the sections are shared out from the viewport's height, which can change
  // without the page itself being resized, for example when the banner or the progress row
  // appears. eventFilter() watches for that.
  m_subscriptionsScroll->viewport()->installEventFilter(this);
  m_subscriptionsColumn = new QWidget;
  m_subscriptionsColumn->setStyleSheet(QStringLiteral("background: transparent;"));
  m_subscriptionsLayout = new QVBoxLayout(m_subscriptionsColumn);
  m_subscriptionsLayout->setContentsMargins(0, 0, 0, 0);
  m_subscriptionsLayout->setSpacing(12);
  // The stretch stays the last item and pushes the sections to the top. rebuildSubscriptions()
  // inserts at positions counted from 0, which keeps it behind them.
  m_subscriptionsLayout->addStretch(1);
  m_subscriptionsScroll->setWidget(m_subscriptionsColumn);
  subscriptionsLayout->addWidget(m_subscriptionsScroll, 1);
  m_tabs->addWidget(subscriptions);
}

// Sets the texts that do not depend on the lists, then those that follow progress, busy state and
// banner. Counts, tab titles, footer and sections are written by applyLists(), so on a language
// change rebuild() has to follow, as changeEvent() does.
void NodesScreen::retranslate() {
  const DesktopI18nContext i18n(this);
  m_toolbar->setTitle(i18n.tr(QStringLiteral("Nodes"), QStringLiteral("节点管理")));
  m_import->setLabel(i18n.tr(QStringLiteral("Import subscription"), QStringLiteral("导入订阅")));
  // The widget made by the dialogs' callback may be of another class. The cast then gives null,
  // and its text is left to itself.
  if (auto *add = qobject_cast<ToolbarButton *>(m_addNode)) {
    add->setLabel(i18n.tr(QStringLiteral("Add node"), QStringLiteral("添加节点")));
  }
  m_progressCaption->setText(i18n.tr(QStringLiteral("Test progress"), QStringLiteral("检测进度")));
  m_errorTitle->setText(i18n.tr(QStringLiteral("Failed to load"), QStringLiteral("加载失败")));
  m_retry->setText(i18n.tr(QStringLiteral("Retry"), QStringLiteral("重试")));
  m_search->setPlaceholderText(
      i18n.tr(QStringLiteral("Search name, IP, or protocol..."), QStringLiteral("搜索节点名称、IP、协议...")));
  m_noSubscriptionsText->setText(i18n.tr(QStringLiteral("No subscriptions"), QStringLiteral("暂无订阅")));
  for (int i = 0; i < m_chips.size(); ++i) {
    m_chips[i]->setText(nodesFilterChipLabel(kNodesFilterChips[i], i18n.language()));
  }
  updateProgress();
  updateBusy();
  updateBanner();
}

// Reads the tab from the part after the question mark: for "/nodes?tab=subscriptions" the mark is
// at 6, and the query parsed is "tab=subscriptions". Without a question mark m_routeTab becomes
// empty. The tab is switched only before the first frame; after that a new location leaves the
// open tab as it is.
void NodesScreen::setRouteLocation(const QString &location) {
  const int query = location.indexOf(QLatin1Char('?'));
  m_routeTab = query < 0 ? QString() : QUrlQuery(location.mid(query + 1)).queryItemValue(QStringLiteral("tab"));
  if (m_routeTab == QLatin1String("subscriptions") && !m_firstFrameDone) {
    m_tabBar->setCurrentIndex(1);
  }
}

int NodesScreen::currentTab() const { return m_tabBar->currentIndex(); }

// The ids in the order in which the sections stand on screen, read from the layout and not from
// the notifier. The stretch item has no widget, so the cast gives null and it is skipped.
QList<qint64> NodesScreen::sectionOrder() const {
  QList<qint64> ids;
  for (int i = 0; i < m_subscriptionsLayout->count(); ++i) {
    if (auto *section = qobject_cast<SubscriptionSection *>(m_subscriptionsLayout->itemAt(i)->widget())) {
      ids.append(section->state().subscription.id);
    }
  }
  return ids;
}

// True while a test run is going on, a subscription is being connected, or single nodes are marked
// as under test. A running refresh of a subscription does not count: it is kept apart in
// m_refreshing and concerns that section alone.
bool NodesScreen::busy() const {
  const bool connecting = m_connection && m_connection->connectingSubscriptionId().has_value();
  return nodesProvider(m_container).testProgress().isRunning || connecting || !m_testingNodeIds.isEmpty();
}

// The order depends on page state as well as on the stored list: the subscription whose test was
// requested and those of a free import are passed along. Section order and default unfolding must
// both use this list, or they would disagree.
QList<NodeSubscription> NodesScreen::orderedSubscriptions() const {
  return orderSubscriptions(subscriptionsProvider(m_container).subscriptions(), m_requestedSubscriptionId,
                            m_freeImportIds);
}

void NodesScreen::updateChips() {
  const NodesFilter &filter = nodesFilterProvider(m_container).filter();
  for (int i = 0; i < m_chips.size(); ++i) {
    m_chips[i]->setChecked(nodesFilterChipSelected(filter, kNodesFilterChips[i]));
  }
}

void NodesScreen::showQueryInForce() {
  const QString &query = nodesFilterProvider(m_container).filter().query;
  // Writing the same text again would move the cursor to the end while the user types in the
  // middle, hence the comparison. The blocker keeps a text that came from the filter from being
  // sent back to it as an edit.
  if (m_search->text() != query) {
    const QSignalBlocker blocker(m_search);
    m_search->setText(query);
  }
}

// Called for a new node list, filter, subscription list or language. It chooses the view at once,
// but the counts and tables follow through applyLists() when the computed lists arrive. A failed
// reload with a list already present keeps showing that list: the error view needs both the error
// phase and no list.
void NodesScreen::rebuild() {
  const NodesNotifier &nodes = nodesProvider(m_container);
  const bool loaded = nodes.hasList();
  if (!loaded && nodes.phase() == NodesNotifier::Phase::error) {
    // At most three lines, cut with an ellipsis; the whole text in the tooltip.
    const QString reason = userMessage(nodes.errorText());
    // Cut for the same width and font the label will use, otherwise the label could wrap the text
    // again and need more lines than the three measured here.
    const LinesForWidth shown = linesForWidth(reason, m_errorText->font(), kLoadErrorWidth, 3);
    m_errorText->setText(shown.text);
    // The page's stack does not ask its pages for a height at their width:
    // the label keeps the height of all its wrapped lines (a wrapped reason
    // in Chinese would otherwise get one line's height and be clipped).
    m_errorText->setFixedHeight(m_errorText->heightForWidth(kLoadErrorWidth));
    m_errorText->setToolTip(shown.cut ? reason : QString());
    m_body->setCurrentWidget(m_error);
  } else if (!loaded) {
    m_body->setCurrentWidget(m_loading);
  } else {
    m_body->setCurrentWidget(m_tabsPage);
  }
  updateChips();
  // Counted, filtered and split: for a list of many thousands on a worker.
  // What is shown stays until the newest result comes; an older result that
  // comes after a newer one, or after the page is gone, is dropped.
  const QList<Node> all = loaded ? nodes.nodes() : QList<Node>();
  // The node list, the filter and the subscriptions are captured by value, so the computation does
  // not read the notifiers while it runs on a worker. With fewer nodes than the threshold no
  // worker is asked for. Before the first load the list is empty, and the empty result clears the
  // counts.
  m_listsWork.run(
      this, all.size() >= kNodesPageListsOnWorkerFrom,
      [all, filter = nodesFilterProvider(m_container).filter(),
       subscriptions = subscriptionsProvider(m_container).subscriptions()] {
        return nodesPageLists(all, filter, subscriptions);
      },
      [this](NodesPageLists lists) { applyLists(std::move(lists)); }, QStringLiteral("Nodes page lists"));
}

// The one place where computed lists reach the widgets. m_lists is stored first, because
// rebuildSubscriptions() reads member counts and nodes from it, also in later calls that compute
// nothing new, such as those that change a mark.
void NodesScreen::applyLists(NodesPageLists lists) {
  const DesktopI18nContext i18n(this);
  const QString language = i18n.language();
  // The exchange puts the new lists in place and gives back the old ones, whose own-node list goes
  // to releaseOnWorker(). Letting go of many thousands of nodes then need not hold up the
  // interface thread.
  releaseOnWorker(std::exchange(m_lists, std::move(lists)).own);
  m_counts->setText(nodesCountsText(m_lists.total, m_lists.online, language));
  m_ownTable->setNodes(m_lists.own);
  m_ownTable->setTestingNodeIds(m_testingNodeIds);
  m_footer->setText(nodesFooterText(static_cast<int>(m_lists.own.size()), m_lists.ownTotal, language));
  m_tabBar->setTabText(0, ownNodesTabTitle(static_cast<int>(m_lists.own.size()), language));
  // The title counts the subscriptions held now by the notifier, while the own-node title counts
  // the rows left after filtering. The footer sets that number beside the unfiltered total.
  m_tabBar->setTabText(1, subscriptionsTabTitle(static_cast<int>(subscriptionsProvider(m_container).subscriptions().size()),
                                                language));
  rebuildSubscriptions();
  updateBusy();
}

// For changes of the testing marks alone. The lists stay as they are, so nothing is filtered or
// counted again; the marks are handed to the own table, to the sections and to the busy state.
void NodesScreen::updateMarks() {
  m_ownTable->setTestingNodeIds(m_testingNodeIds);
  rebuildSubscriptions();
  updateBusy();
}

// Brings the sections in line with the ordered subscriptions. A section is reused by subscription
// id, so its table object survives a refresh or a new order; new ids get a section, and ids that
// are gone lose theirs. It can be called as often as wanted, since it works from the page's
// present state.
void NodesScreen::rebuildSubscriptions() {
  const QList<NodeSubscription> ordered = orderedSubscriptions();
  const bool pageBusy = busy();
  const std::optional<qint64> connecting = m_connection ? m_connection->connectingSubscriptionId() : std::nullopt;
  QSet<qint64> present;
  for (int position = 0; position < ordered.size(); ++position) {
    const NodeSubscription &subscription = ordered[position];
    present.insert(subscription.id);
    SubscriptionSection *section = m_sections.value(subscription.id);
    if (section == nullptr) {
      section = new SubscriptionSection(m_container, this, subscription, m_subscriptionsColumn);
      m_sections.insert(subscription.id, section);
    }
    // Taking the section out and inserting it at its position sorts step by step. With sections 3,
    // 7 on screen and the order 7, 3 wanted, position 0 moves 7 to the front and position 1 puts 3
    // behind it. For a new section the removal finds nothing.
    m_subscriptionsLayout->removeWidget(section);
    m_subscriptionsLayout->insertWidget(position, section);
    SubscriptionSection::State state;
    state.subscription = subscription;
    // A subscription the lists were not yet made for shows none until they are.
    state.memberCount = m_lists.memberCounts.value(subscription.id);
    state.nodes = m_lists.sections.value(subscription.id);
    state.expanded = subscriptionExpanded(m_expanded, subscription.id, ordered);
    state.refreshing = m_refreshing.contains(subscription.id);
    state.testing = m_testingSubscriptions.contains(subscription.id);
    state.busy = pageBusy;
    // An empty optional equals no id, so without a connecting subscription this is false.
    state.connectingThis = connecting == subscription.id;
    state.testingNodeIds = m_testingNodeIds;
    section->setState(state);
  }
  for (auto it = m_sections.begin(); it != m_sections.end();) {
    if (!present.contains(it.key())) {
      // Deleted later, not at once: this method can run inside a section's own mouse handler,
      // through toggleExpanded(), and the object must outlive that call. It leaves m_sections
      // immediately, so the height calculation below no longer counts it.
      it.value()->deleteLater();
      it = m_sections.erase(it);
    } else {
      ++it;
    }
  }
  m_noSubscriptions->setVisible(ordered.isEmpty());
  m_subscriptionsScroll->setVisible(!ordered.isEmpty());
  updateSectionHeights();
}

// Gives one common height to the tables of all sections, worked out from the visible height, the
// number of sections and how many are unfolded. It has to run again after a section is added,
// removed, folded or unfolded, and after a resize.
void NodesScreen::updateSectionHeights() {
  int expanded = 0;
  for (SubscriptionSection *section : m_sections) {
    expanded += section->state().expanded ? 1 : 0;
  }
  const int available = m_subscriptionsScroll->viewport()->height();
  const int height = subscriptionTableHeight(available, static_cast<int>(m_sections.size()), expanded);
  for (SubscriptionSection *section : m_sections) {
    section->setTableHeight(height);
  }
}

// Runs on each progress signal of a test, so it avoids the full rebuildSubscriptions(). It changes
// the test button and, in the sections, just the two flags that depend on busy state and
// connecting.
void NodesScreen::updateBusy() {
  const bool isBusy = busy();
  const DesktopI18nContext i18n(this);
  const bool running = nodesProvider(m_container).testProgress().isRunning;
  m_testAll->setLabel(running ? i18n.tr(QStringLiteral("Testing"), QStringLiteral("检测中"))
                              : i18n.tr(QStringLiteral("Test all"), QStringLiteral("测试全部")));
  // Dimmed and inert while busy.
  m_testAll->setAttribute(Qt::WA_TransparentForMouseEvents, isBusy);
  // The effect is created once and reused. The button owns it, and setting a new one each time
  // would delete the old one on every progress signal.
  auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_testAll->graphicsEffect());
  if (effect == nullptr) {
    effect = new QGraphicsOpacityEffect(m_testAll);
    m_testAll->setGraphicsEffect(effect);
  }
  effect->setOpacity(isBusy ? 0.55 : 1.0);
  const std::optional<qint64> connecting = m_connection ? m_connection->connectingSubscriptionId() : std::nullopt;
  for (SubscriptionSection *section : m_sections) {
    SubscriptionSection::State state = section->state();
    const bool connectingThis = connecting.has_value() && *connecting == state.subscription.id;
    // setState() sets the texts, the icon and the nodes of the table again, so a section whose two
    // flags are unchanged is skipped. During a long test they change at the start and the end, not
    // at each step.
    if (state.busy != isBusy || state.connectingThis != connectingThis) {
      state.busy = isBusy;
      state.connectingThis = connectingThis;
      section->setState(state);
    }
  }
}

void NodesScreen::updateProgress() {
  const NodeTestProgress &progress = nodesProvider(m_container).testProgress();
  m_progress->setVisible(progress.isRunning);
  // The bar's range is 0 to 1000: a fraction of 0.25 sets 250. The decimals are cut off, not
  // rounded.
  m_progressBar->setValue(static_cast<int>(progress.fraction() * 1000));
  m_progressText->setText(nodeTestProgressText(progress, DesktopI18nContext(this).language()));
}

void NodesScreen::updateBanner() {
  const SidebarFreeImportStatus &status = sidebarFreeImportWorkflowProvider(m_container).state();
  // Without a recommendation the button keeps its last id and is merely hidden.
  if (status.recommendedSubscriptionId) {
    m_bannerConnect->setSubscriptionId(*status.recommendedSubscriptionId);
  }
  m_bannerConnect->setVisible(status.recommendedSubscriptionId.has_value());
}

void NodesScreen::changeEvent(QEvent *event) {
  // Change events can arrive while the page is still being set up; without a toolbar there are no
  // texts to set yet. rebuild() follows because the counts, titles and section texts are
  // language-dependent too.
  if (event->type() == QEvent::LanguageChange && m_toolbar != nullptr) {
    retranslate();
    rebuild();
  }
  QWidget::changeEvent(event);
}

void NodesScreen::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // Set once by the timer below and not reset, so showing the page again after that starts nothing
  // here. Requests that arrive later come in through the signals connected in the constructor.
  if (m_firstFrameDone) {
    return;
  }
  // After the first frame: the free import first, then the subscription test.
  QTimer::singleShot(0, this, [this] {
    m_firstFrameDone = true;
    consumeSidebarImport();
    consumeSubscriptionTest();
  });
}

void NodesScreen::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  updateSectionHeights();
}

// Looks on without taking the event: the viewport still gets its resize. The heights are set on
// the next turn of the event loop, because changing them here would alter the content's layout in
// the middle of the scroll area's own resizing.
bool NodesScreen::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_subscriptionsScroll->viewport() && event->type() == QEvent::Resize) {
    QTimer::singleShot(0, this, [this] { updateSectionHeights(); });
  }
  return QWidget::eventFilter(watched, event);
}

void NodesScreen::showSubscriptionsTab() {
  m_openSubscriptionsTab = true;
  ++m_tabGeneration;
  m_tabBar->setCurrentIndex(1);
}

// Takes the request to test one subscription: unfolds it, moves it up through
// m_requestedSubscriptionId, opens its tab and starts the test. While the page is hidden the
// request is left in the notifier. The filter is reset so that no member under test is filtered
// out of view; rebuild() is called as well, since an unchanged filter need not send a signal.
void NodesScreen::consumeSubscriptionTest() {
  SubscriptionsNotifier &subscriptions = subscriptionsProvider(m_container);
  const std::optional<qint64> id = subscriptions.testNavigation();
  if (!id || !isVisible()) {
    return;
  }
  // Taken once: a second consumer finds the provider empty.
  subscriptions.setTestNavigation(std::nullopt);
  // Both go: the field follows the filter.
  nodesFilterProvider(m_container).setFilter(NodesFilter{});
  m_requestedSubscriptionId = id;
  m_expanded.insert(*id, true);
  showSubscriptionsTab();
  rebuild();
  runDetached(testRequestedSubscription(*id), QStringLiteral("Requested subscription test"));
}

// Waits for a running test to end and then tests the subscription. The mark is set before the
// wait, so the section shows its spinner from the start. The container is taken as a local
// reference because the page, and m_container with it, can be gone when the coroutine resumes.
QCoro::Task<void> NodesScreen::testRequestedSubscription(qint64 id) {
  QPointer<NodesScreen> self(this);
  AppContainer &container = m_container;
  m_testingSubscriptions.insert(id);
  rebuildSubscriptions();
  // Looks again every 200 ms. The page is checked first on each round, so a page closed during the
  // wait ends the loop without starting a test.
  while (self && nodesProvider(container).testProgress().isRunning) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::milliseconds(200));
    co_await timer;
  }
  if (!self) {
    co_return;
  }
  // Looked up after the wait, since a refresh may have changed the members or a deletion removed
  // the subscription. It is copied because the notifier's list can be replaced while the test
  // runs. If it is gone, nothing is tested and only the mark is cleared.
  std::optional<NodeSubscription> found;
  for (const NodeSubscription &subscription : subscriptionsProvider(container).subscriptions()) {
    if (subscription.id == id) {
      found = subscription;
    }
  }
  std::exception_ptr failure;
  if (found) {
    try {
      co_await testSubscription(*found);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // testSubscription() clears the mark at its normal end but not when it returns early, for
  // instance for a subscription without nodes. Clearing it here as well covers those cases and a
  // thrown failure; removing it twice does no harm.
  if (self) {
    m_testingSubscriptions.remove(id);
    rebuildSubscriptions();
  }
  if (failure) {
    // Thrown again only after the mark is gone, so that runDetached() still learns of the failure
    // while the section does not keep its spinner.
    std::rethrow_exception(failure);
  }
}

// Takes the request of a free import: unfolds the imported subscriptions, opens their tab and
// starts the workflow, whose state the banner follows. The request is copied before the provider
// is cleared, as the rest of the method still needs it. While the page is hidden it is left where
// it is.
void NodesScreen::consumeSidebarImport() {
  auto &handOver = sidebarFreeImportProvider(m_container);
  const std::optional<SidebarFreeImportRequest> request = handOver.value();
  if (!request || !isVisible()) {
    return;
  }
  handOver.setValue(std::nullopt);
  for (const qint64 id : request->subscriptionIds) {
    // Ids are added to those of earlier imports, not put in their place, so several imports during
    // the life of the page keep their special order and stay unfolded.
    m_freeImportIds.insert(id);
    m_expanded.insert(id, true);
  }
  showSubscriptionsTab();
  rebuild();
  runDetached(sidebarFreeImportWorkflowProvider(m_container).start(*request), QStringLiteral("Free import node test"));
}

// The present state may come from a default and not from an entry, so it is asked for through
// subscriptionExpanded() with the same ordered list as the drawing uses. Its opposite is then
// stored, and from there on the user's choice is in m_expanded.
void NodesScreen::toggleExpanded(qint64 id) {
  const bool current = subscriptionExpanded(m_expanded, id, orderedSubscriptions());
  m_expanded.insert(id, !current);
  rebuildSubscriptions();
}

void NodesScreen::openImportSubscription() {
  ImportSubscriptionDialogOptions options;
  QPointer<NodesScreen> self(this);
  // The dialog can outlast the page; the guarded pointer then gives null and not a stale address.
  options.navigate = [self](const QString &location) { PageNavigator::go(self, location); };
  std::shared_ptr<NodesPageConnection> connection = m_connection;
  AppContainer &container = m_container;
  // The connection is held by shared pointer, so the dialog can connect after the page is gone.
  // The subscription is looked up by id on each call: one just imported is already in the
  // notifier's list by then, and an unknown id ends without connecting.
  options.connectSubscription = [connection, &container](qint64 id) -> QCoro::Task<void> {
    for (const NodeSubscription &subscription : subscriptionsProvider(container).subscriptions()) {
      if (subscription.id == id && connection) {
        co_await connection->connectSubscription(subscription);
        co_return;
      }
    }
  };
  runDetached(showImportSubscriptionDialog(this, m_container, std::move(options)), QStringLiteral("Import subscription"));
}

// Selects a node and, if no connection is up or being made, connects as well. The node is taken by
// value because the coroutine outlives the table's call.
QCoro::Task<void> NodesScreen::useNode(Node node) {
  QPointer<NodesScreen> self(this);
  AppContainer &container = m_container;
  std::shared_ptr<NodesPageConnection> connection = m_connection;
  std::optional<Node> found;
  // The row's copy may be older than the list. The node is fetched again by id, so that its
  // present data decides whether it can be used; one deleted meanwhile ends the action silently.
  if (const Node *listed = nodesProvider(container).view()->find(node.id)) {
    found = *listed;
  }
  if (!found || !canUseNode(*found) || !connection) {
    co_return;
  }
  // The status before anything changes decides whether to connect.
  const MihomoStatus status = mihomoStateProvider(container).value().status;
  // In a state other than these two, connecting or connected for instance, selecting the node is
  // enough. The same flag later chooses the wording of the message.
  const bool connectAfter = status == MihomoStatus::disconnected || status == MihomoStatus::error;
  QString failure;
  try {
    co_await connection->selectNode(*found);
    if (connectAfter) {
      co_await connection->connect();
    }
  } catch (const std::exception &error) {
    failure = errorText(error);
    // The log keeps the failure's own text form, whatever the interface language.
    ConnectionLog::instance().record(QStringLiteral("ERROR"), QStringLiteral("connection"),
                                     QStringLiteral("Node selection/connection failed nodeId=") +
                                         QString::number(found->id) + QStringLiteral(": ") + describeException(error));
  }
  // The log entry above is written even when the page has gone; the message needs the page.
  if (!self) {
    co_return;
  }
  const DesktopI18nContext i18n(this);
  if (failure.isEmpty()) {
    TransientMessage::show(this, useNodeMessage(connectAfter, found->name, i18n.language()));
  } else {
    TransientMessage::show(
        this, withReasonColon(i18n.tr(QStringLiteral("Connection failed"), QStringLiteral("连接失败"))) + failure);
  }
}

// Tests one node and reports the result. One test runs at a time across the page: a running test
// or any marked node makes this return without a word. The mark goes in before the first
// suspension, so a second click finds it.
QCoro::Task<void> NodesScreen::testNode(Node node) {
  QPointer<NodesScreen> self(this);
  AppContainer &container = m_container;
  if (nodesProvider(container).testProgress().isRunning || !m_testingNodeIds.isEmpty()) {
    co_return;
  }
  m_testingNodeIds.insert(node.id);
  updateMarks();
  const QString failure = co_await failureOf(nodesProvider(container).testNode(node.id));
  if (!self) {
    co_return;
  }
  const DesktopI18nContext i18n(this);
  if (failure.isEmpty()) {
    // The result is in the newly published list, not in the node passed in. If the node was
    // removed during the test, the copy from before is used for the message.
    const Node *listed = nodesProvider(container).view()->find(node.id);
    const Node latest = listed != nullptr ? *listed : node;
    TransientMessage::show(this, nodeTestResultText(latest, i18n.language()));
  } else {
    TransientMessage::show(this, withReasonColon(i18n.tr(QStringLiteral("Check failed"), QStringLiteral("检测失败"))) +
                                     userMessage(failure, i18n.language()));
  }
  m_testingNodeIds.remove(node.id);
  updateMarks();
}

// Tests the chosen nodes by ping or by connection, depending on the flag. The same guard as in
// testNode() applies, so the ids removed at the end are exactly the ones this call had marked.
QCoro::Task<void> NodesScreen::testSelectedNodes(QList<Node> nodes, bool ping) {
  QPointer<NodesScreen> self(this);
  AppContainer &container = m_container;
  if (nodes.isEmpty() || nodesProvider(container).testProgress().isRunning || !m_testingNodeIds.isEmpty()) {
    co_return;
  }
  // Drops repeated ids and keeps the order of the selection: 5, 3, 5 becomes 5, 3.
  QList<qint64> ids;
  for (const Node &node : nodes) {
    if (!ids.contains(node.id)) {
      ids.append(node.id);
    }
  }
  for (const qint64 id : ids) {
    m_testingNodeIds.insert(id);
  }
  updateMarks();
  QString failure;
  try {
    if (ping) {
      co_await nodesProvider(container).testPingNodes(ids);
    } else {
      co_await nodesProvider(container).testConnectionNodes(ids);
    }
  } catch (const std::exception &error) {
    failure = errorText(error);
  }
  if (!self) {
    co_return;
  }
  if (!failure.isEmpty()) {
    const DesktopI18nContext i18n(this);
    TransientMessage::show(this, withReasonColon(i18n.tr(QStringLiteral("Check failed"), QStringLiteral("检测失败"))) +
                                     failure);
  }
  for (const qint64 id : ids) {
    m_testingNodeIds.remove(id);
  }
  updateMarks();
}

// Marks no single nodes: the progress row, the button's label and the busy state follow the
// notifier's progress instead. An empty failure text means that the run succeeded.
QCoro::Task<void> NodesScreen::testAll() {
  QPointer<NodesScreen> self(this);
  AppContainer &container = m_container;
  if (nodesProvider(container).testProgress().isRunning || !m_testingNodeIds.isEmpty()) {
    co_return;
  }
  const QString failure = co_await failureOf(nodesProvider(container).testAll());
  if (!self) {
    co_return;
  }
  const DesktopI18nContext i18n(this);
  TransientMessage::show(
      this, failure.isEmpty() ? i18n.tr(QStringLiteral("Check complete"), QStringLiteral("检测完成"))
                              : withReasonColon(i18n.tr(QStringLiteral("Check failed"), QStringLiteral("检测失败"))) +
                                    userMessage(failure, i18n.language()));
}

// Asks first, then deletes. The question can stay open for long, so the page is checked before
// anything is deleted: if it has gone meanwhile, nothing is removed, even when the answer was yes.
QCoro::Task<void> NodesScreen::deleteNodes(QList<Node> nodes) {
  QPointer<NodesScreen> self(this);
  AppContainer &container = m_container;
  if (nodes.isEmpty()) {
    co_return;
  }
  const DesktopI18nContext i18n(this);
  const bool confirmed = co_await confirmNodesDelete(this, i18n.tr(QStringLiteral("Delete node"), QStringLiteral("删除节点")),
                                                     deleteNodesQuestion(nodes, i18n.language()));
  if (!self || !confirmed) {
    co_return;
  }
  QString failure;
  try {
    if (nodes.size() == 1) {
      co_await nodesProvider(container).deleteNode(nodes.first().id);
    } else {
      QSet<qint64> ids;
      for (const Node &node : nodes) {
        ids.insert(node.id);
      }
      co_await nodesProvider(container).deleteNodes(ids);
    }
    if (self) {
      // Subscriptions hold the ids of their members, so after nodes are deleted their list is read
      // again from the store. It follows the deletion, as an earlier read would still contain the
      // old members.
      co_await subscriptionsProvider(container).reloadFromStore();
    }
  } catch (const std::exception &error) {
    failure = errorText(error);
  }
  if (self && !failure.isEmpty()) {
    TransientMessage::show(this, withReasonColon(i18n.tr(QStringLiteral("Delete failed"), QStringLiteral("删除失败"))) +
                                     failure);
  }
}

// Success needs no message. The third argument of runDetached() receives the failure; it may come
// after the page is closed, hence the guarded pointer.
void NodesScreen::reorder(const QList<qint64> &ids) {
  QPointer<NodesScreen> self(this);
  runDetached(nodesProvider(m_container).reorderNodes(ids), QStringLiteral("Reorder nodes"), [self](const QString &) {
    if (self) {
      const DesktopI18nContext i18n(self);
      TransientMessage::show(self, i18n.tr(QStringLiteral("Could not save order. Please retry."),
                                           QStringLiteral("保存排序失败，请重试")));
    }
  });
}

void NodesScreen::connectSubscription(const NodeSubscription &subscription) {
  // The message bar's window is taken before the page goes away.
  QPointer<QWidget> window(this->window());
  PageNavigator::go(this, QStringLiteral("/home"));
  if (!m_connection) {
    return;
  }
  std::shared_ptr<NodesPageConnection> connection = m_connection;
  // The lambda captures nothing and gets what it needs as parameters. Parameters are copied into
  // the coroutine's frame, while captures would live in the lambda object, which ends with this
  // method although the connecting still runs.
  auto run = [](std::shared_ptr<NodesPageConnection> connection, NodeSubscription subscription,
                QPointer<QWidget> window) -> QCoro::Task<void> {
    try {
      co_await connection->connectSubscription(subscription);
    } catch (const std::exception &error) {
      if (window) {
        TransientMessage::show(window, userMessage(error));
      }
    }
  };
  runDetached(run(connection, subscription, window), QStringLiteral("Connect subscription"));
}

// Returns silently when there is nothing to test, another test is running, or this subscription is
// being refreshed, since a refresh may replace the very members to be tested.
// testRequestedSubscription() awaits it too, with the mark already set; inserting it again changes
// nothing.
QCoro::Task<void> NodesScreen::testSubscription(NodeSubscription subscription) {
  QPointer<NodesScreen> self(this);
  AppContainer &container = m_container;
  if (subscription.nodeIds.isEmpty() || nodesProvider(container).testProgress().isRunning ||
      !m_testingNodeIds.isEmpty() || m_refreshing.contains(subscription.id)) {
    co_return;
  }
  m_testingSubscriptions.insert(subscription.id);
  rebuildSubscriptions();
  const QString failure = co_await failureOf(nodesProvider(container).testNodes(subscription.nodeIds));
  if (!self) {
    co_return;
  }
  if (!failure.isEmpty()) {
    const DesktopI18nContext i18n(this);
    TransientMessage::show(this, withReasonColon(i18n.tr(QStringLiteral("Check failed"), QStringLiteral("检测失败"))) +
                                     userMessage(failure, i18n.language()));
  }
  m_testingSubscriptions.remove(subscription.id);
  rebuildSubscriptions();
}

// One refresh per subscription from this page; different subscriptions may refresh at the same
// time. The notifier in turn lets callers for the same id share one run, so a scheduled refresh
// already under way is joined, and its outcome is what the message reports.
QCoro::Task<void> NodesScreen::refreshSubscription(NodeSubscription subscription) {
  QPointer<NodesScreen> self(this);
  AppContainer &container = m_container;
  if (m_refreshing.contains(subscription.id)) {
    co_return;
  }
  m_refreshing.insert(subscription.id);
  rebuildSubscriptions();
  const QString failure = co_await failureOf(subscriptionsProvider(container).refreshSubscription(subscription.id));
  if (!self) {
    co_return;
  }
  const DesktopI18nContext i18n(this);
  TransientMessage::show(
      this, failure.isEmpty() ? i18n.tr(QStringLiteral("Subscription refreshed"), QStringLiteral("订阅已刷新"))
                              : withReasonColon(i18n.tr(QStringLiteral("Refresh failed"), QStringLiteral("刷新失败"))) +
                                    userMessage(failure, i18n.language()));
  m_refreshing.remove(subscription.id);
  rebuildSubscriptions();
}

// The notifier deletes the subscription, refreshes the nodes and publishes the new list, so the
// page does nothing more on success: the changed signal leads to rebuild(), which drops the
// section.
QCoro::Task<void> NodesScreen::deleteSubscription(NodeSubscription subscription) {
  QPointer<NodesScreen> self(this);
  AppContainer &container = m_container;
  const DesktopI18nContext i18n(this);
  const bool confirmed =
      co_await confirmNodesDelete(this, i18n.tr(QStringLiteral("Delete subscription"), QStringLiteral("删除订阅")),
                                  deleteSubscriptionQuestion(subscription.name, i18n.language()));
  if (!self || !confirmed) {
    co_return;
  }
  QString failure;
  try {
    co_await subscriptionsProvider(container).deleteSubscription(subscription.id);
  } catch (const std::exception &error) {
    failure = errorText(error);
  }
  if (self && !failure.isEmpty()) {
    TransientMessage::show(this, withReasonColon(i18n.tr(QStringLiteral("Delete failed"), QStringLiteral("删除失败"))) +
                                     failure);
  }
}

// ---------------------------------------------------------------------------
// A subscription's section.

SubscriptionSection::SubscriptionSection(AppContainer &container, NodesScreen *page,
                                         const NodeSubscription &subscription, QWidget *parent)
    : QWidget(parent), m_container(container), m_page(page) {
  // The subscription is kept at once, because the handlers below read m_state at the time of the
  // click and so act on the latest state given by setState(), not on the one the section was made
  // with. The id goes into the object names, which stay the same for the section's life.
  m_state.subscription = subscription;
  const QString id = QString::number(subscription.id);
  setObjectName(QStringLiteral("subscription-section-") + id);
  const AppTheme theme = AppTheme::dark();
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto *header = new QWidget(this);
  header->setObjectName(QStringLiteral("subscription-header-") + id);
  // mousePressEvent() uses the same 68 to tell a click on the header from one below it; change
  // both together.
  header->setFixedHeight(68);
  header->setCursor(Qt::PointingHandCursor);
  header->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  auto *row = new QHBoxLayout(header);
  row->setContentsMargins(14, 0, 10, 0);
  row->setSpacing(8);
  m_chevron = new QLabel(header);
  m_chevron->setFixedSize(18, 18);
  row->addWidget(m_chevron);
  row->addWidget(iconLabel(QStringLiteral("refresh-cw"), theme.accent, 18, header));
  auto *titles = new QVBoxLayout;
  titles->setSpacing(2);
  m_name = new QLabel(header);
  m_name->setObjectName(QStringLiteral("subscription-name-") + id);
  m_name->setFont(AppTheme::uiFont(14, QFont::DemiBold));
  m_name->setMinimumWidth(40);
  // An ignored horizontal size hint keeps a long name from widening the header and pushing the
  // buttons out. The name gets the space that is left, with 40 pixels as the least.
  m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  titles->addWidget(m_name);
  m_subtitle = new QLabel(header);
  m_subtitle->setObjectName(QStringLiteral("subscription-subtitle-") + id);
  m_subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textDim.name()));
  m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  titles->addWidget(m_subtitle);
  row->addLayout(titles, 1);
  m_connect = new SubscriptionConnectButton(container, subscription.id, [this] {
    if (m_page) {
      m_page->connectSubscription(m_state.subscription);
    }
  }, header);
  row->addWidget(m_connect);
  m_refresh = iconButton(QStringLiteral("refresh-cw"), theme.textSecondary, header);
  m_refresh->setObjectName(QStringLiteral("subscription-refresh-") + id);
  connect(m_refresh, &QPushButton::clicked, this, [this] {
    if (m_page) {
      runDetached(m_page->refreshSubscription(m_state.subscription), QStringLiteral("Refresh subscription"));
    }
  });
  row->addWidget(m_refresh);
  // Button and spinner lie side by side in the row; setState() shows one of the two. The pair for
  // testing works in the same way.
  m_refreshSpinner = new Spinner(32, header);
  m_refreshSpinner->setObjectName(QStringLiteral("subscription-refreshing-") + id);
  row->addWidget(m_refreshSpinner);
  m_test = iconButton(LucideIcon::nameOf(0xF4BD), theme.textSecondary, header);
  m_test->setObjectName(QStringLiteral("subscription-test-") + id);
  connect(m_test, &QPushButton::clicked, this, [this] {
    if (m_page) {
      runDetached(m_page->testSubscription(m_state.subscription), QStringLiteral("Test subscription"));
    }
  });
  row->addWidget(m_test);
  m_testSpinner = new Spinner(40, header);
  m_testSpinner->setObjectName(QStringLiteral("subscription-testing-") + id);
  row->addWidget(m_testSpinner);
  m_delete = iconButton(QStringLiteral("trash-2"), kDeleteNodesRed, header);
  m_delete->setObjectName(QStringLiteral("subscription-delete-") + id);
  connect(m_delete, &QPushButton::clicked, this, [this] {
    if (m_page) {
      runDetached(m_page->deleteSubscription(m_state.subscription), QStringLiteral("Delete subscription"));
    }
  });
  row->addWidget(m_delete);
  column->addWidget(header);
  m_divider = new QWidget(this);
  m_divider->setFixedHeight(1);
  m_divider->setStyleSheet(QStringLiteral("background: %1;").arg(theme.hairline.name(QColor::HexArgb)));
  column->addWidget(m_divider);

  NodesTable::Handlers handlers;
  handlers.onUse = [this](const Node &node) {
    if (m_page) {
      runDetached(m_page->useNode(node), QStringLiteral("Use node"));
    }
  };
  handlers.onTest = [this](const Node &node) {
    if (m_page) {
      runDetached(m_page->testNode(node), QStringLiteral("Test node"));
    }
  };
  handlers.onDelete = [this](const Node &node) {
    if (m_page) {
      runDetached(m_page->deleteNodes({node}), QStringLiteral("Delete node"));
    }
  };
  handlers.onPingSelected = [this](const QList<Node> &nodes) {
    if (m_page) {
      runDetached(m_page->testSelectedNodes(nodes, true), QStringLiteral("Ping nodes"));
    }
  };
  handlers.onConnectionTestSelected = [this](const QList<Node> &nodes) {
    if (m_page) {
      runDetached(m_page->testSelectedNodes(nodes, false), QStringLiteral("Test nodes"));
    }
  };
  handlers.onDeleteSelected = [this](const QList<Node> &nodes) {
    if (m_page) {
      runDetached(m_page->deleteNodes(nodes), QStringLiteral("Delete nodes"));
    }
  };
  NodesTable::Layout layout;
  layout.embedded = true;
  // A starting height; updateSectionHeights() replaces it at the end of the rebuild that creates
  // the section.
  layout.height = 72;
  layout.sortByConnectionInitially = true;
  m_table = new NodesTable(container, handlers, layout, this);
  m_table->setObjectName(QStringLiteral("subscription-table-") + id);
  column->addWidget(m_table);
}

// Draws the whole section from one state, with nothing carried over from the last call. The state
// is stored first, since placeForDirection() reads from it whether the section is unfolded. The
// enabled buttons follow from the flags and the member count together, through
// subscriptionControls().
void SubscriptionSection::setState(const State &state) {
  m_state = state;
  const DesktopI18nContext i18n(this);
  m_name->setText(shownName(state.subscription.name));
  m_name->setToolTip(shownName(state.subscription.name));
  // The date keeps its own order in a right-to-left line.
  const DesktopI18nContext texts(this);
  // U+2068 and U+2069 are Unicode's first strong isolate and its closing mark. They set the date
  // apart, so the text around it cannot reorder it and it cannot reorder that text.
  m_subtitle->setText(texts.tr(QStringLiteral("Nodes"), QStringLiteral("节点")) + QStringLiteral(" ") +
                      QString::number(state.memberCount) + QStringLiteral(" · ") + QChar(0x2068) +
                      subscriptionUpdateText(state.subscription.updatedAt, texts.language()) + QChar(0x2069));
  placeForDirection();
  const SubscriptionControls controls =
      subscriptionControls(state.refreshing, state.testing, state.busy, state.connectingThis, state.memberCount);
  m_connect->setAllowed(controls.connectEnabled);
  m_refresh->setVisible(!state.refreshing);
  m_refreshSpinner->setVisible(state.refreshing);
  m_refresh->setEnabled(controls.refreshEnabled);
  m_refresh->setToolTip(i18n.tr(QStringLiteral("Refresh"), QStringLiteral("刷新订阅")));
  m_test->setVisible(!state.testing);
  m_testSpinner->setVisible(state.testing);
  m_test->setEnabled(controls.testEnabled);
  m_test->setToolTip(i18n.tr(QStringLiteral("Test this subscription"), QStringLiteral("检测此订阅节点")));
  m_delete->setEnabled(controls.deleteEnabled);
  m_delete->setToolTip(i18n.tr(QStringLiteral("Delete"), QStringLiteral("删除订阅")));
  m_divider->setVisible(state.expanded);
  m_table->setVisible(state.expanded);
  // The table is filled even while folded, so it is up to date when the section is opened.
  m_table->setNodes(state.nodes);
  m_table->setTestingNodeIds(state.testingNodeIds);
}

// Built from the state, not read from the label, and without the two invisible isolation marks
// that the label's text contains.
QString SubscriptionSection::subtitle() const {
  const DesktopI18nContext i18n(this);
  return i18n.tr(QStringLiteral("Nodes"), QStringLiteral("节点")) + QStringLiteral(" ") +
         QString::number(m_state.memberCount) + QStringLiteral(" · ") +
         subscriptionUpdateText(m_state.subscription.updatedAt, i18n.language());
}

void SubscriptionSection::setTableHeight(int height) { m_table->setTableHeight(height); }

// Called for a new state and for a new direction, as the chevron depends on both. AlignAbsolute
// stops Qt from mirroring left and right itself; the side was already chosen from the direction,
// and mirroring would turn it back.
void SubscriptionSection::placeForDirection() {
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Name and subtitle start beside the icon, at the page's leading side,
  // whatever direction each text reads in (a label would put a Latin name at
  // the left of a right-to-left page).
  const Qt::Alignment side = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter;
  m_name->setAlignment(side);
  m_subtitle->setAlignment(side);
  // Unfolded, it points down in both directions. Folded, it points to where the text runs: right
  // in a left-to-right page, left in a right-to-left one.
  m_chevron->setPixmap(LucideIcon::pixmap(m_state.expanded ? QStringLiteral("chevron-down")
                                          : rtl            ? QStringLiteral("chevron-left")
                                                           : QStringLiteral("chevron-right"),
                                          AppTheme::dark().textSecondary, 18, 2.0));
}

void SubscriptionSection::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  // The header's sides and its chevron follow the page's direction.
  if (event->type() == QEvent::LayoutDirectionChange) {
    placeForDirection();
  }
}

void SubscriptionSection::mousePressEvent(QMouseEvent *event) {
  // A click on the header outside its buttons folds or unfolds the section.
  if (event->button() == Qt::LeftButton && event->position().y() < 68 && m_page) {
    m_page->toggleExpanded(m_state.subscription.id);
    return;
  }
  QWidget::mousePressEvent(event);
}

void SubscriptionSection::paintEvent(QPaintEvent *) {
  // The first byte of each colour is the alpha: 0x14 is 20 of 255, about 8 percent white for the
  // edge, and 0x0A is 10 of 255, about 4 percent for the fill. The inset of 0.5 puts the 1-pixel
  // line on pixel centres, so the straight edges stay sharp and inside the widget.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor::fromRgba(0x14FFFFFF), 1));
  painter.setBrush(QColor::fromRgba(0x0AFFFFFF));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

} // namespace zarv
