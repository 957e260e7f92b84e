/*
 * Builds the live connections page once, then keeps it current from notifiers in the container:
 * the poller gives the phase and the list, the filtered notifier the rows and counts, two more the
 * pause state and the rates. The search field, chips and pause button write to the shared filter
 * and pause values; the change signals lead back to refresh() or refreshToolbar(), which draw the
 * result. Closing connections and loading app icons run as detached coroutines that check a
 * QPointer to the screen after waiting. build() must run before retranslate() and the refresh
 * methods, which use its widgets.
 */
#include "features/traffic/screens/connections_screen.h"

#include "base/async/async.h"
#include "base/async/clock.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/process_rules/providers/installed_apps_provider.h"
#include "features/traffic/providers/connections_poller.h"
#include "features/traffic/providers/connections_table_model.h"
#include "features/traffic/providers/filtered_connections_notifier.h"
#include "features/traffic/services/connections_service.h"
#include "features/traffic/traffic_providers.h"
#include "features/traffic/widgets/connections_table_view.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/traffic_stats.h"
#include "mihomo/traffic_stats_notifier.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/desktop_toolbar.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/toolbar_button.h"
#include "shared/widgets/transient_message.h"
#include "shared/widgets/wrapped_label.h"

#include <QClipboard>
#include <QApplication>
#include <QCoroSignal>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace zarv {

namespace {

// One index ties together the filters, the object names, m_chips and the values and labels in
// refreshToolbar(). A new or moved chip has to change in all of them, and in the loop count of
// build().
const ConnectionFilter kChipFilters[] = {ConnectionFilter::all, ConnectionFilter::proxy, ConnectionFilter::direct,
                                         ConnectionFilter::reject};
const char *const kChipNames[] = {"connections-chip-all", "connections-chip-proxy", "connections-chip-direct",
                                  "connections-chip-reject"};

// The search field: its glyph, paddings and border beside the text, and the
// width it grows to at most.
constexpr int kSearchChrome = 52;
constexpr int kSearchMaxWidth = 420;

// Numbers and units kept in their own order inside a right-to-left text.
QString isolated(const QString &text) { return QStringLiteral("\u2066") + text + QStringLiteral("\u2069"); }

// The pixmap is rendered once, at the application's device pixel ratio of that moment, and the
// parent owns the label.
QLabel *glyphLabel(const QString &icon, const QColor &color, int size, QWidget *parent) {
  auto *label = new QLabel(parent);
  label->setPixmap(LucideIcon::pixmap(icon, color, size, qApp->devicePixelRatio()));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// A round dot in one colour. Setting the colour does not repaint by itself, so the caller follows
// it with update().
class StatusDot : public QWidget {
public:
  using QWidget::QWidget;
  QColor color;

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // Drawn one pixel inside the widget, so the smoothed edge is not cut off: an 8 by 8 widget
    // shows a dot 6 wide.
    painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
  }
};


} // namespace

// Not a coroutine itself: it puts the question together and hands on the task of
// askConfirmation(), which gives the answer. The sentence is joined around the number, so a count
// of 3 reads "Close all current 3 connections? Active apps may need to reconnect."
QCoro::Task<bool> showCloseAllConnectionsConfirmation(QWidget *context, int count) {
  const DesktopI18nContext i18n(context);
  ConfirmDialogSpec spec;
  spec.namePrefix = QStringLiteral("close-all-connections");
  spec.title = i18n.tr(QStringLiteral("Close all connections"), QStringLiteral("关闭所有连接"));
  spec.text = i18n.tr(QStringLiteral("Close all current"), QStringLiteral("确定要关闭当前所有")) + QLatin1Char(' ') +
              QString::number(count) + QLatin1Char(' ') +
              i18n.tr(QStringLiteral("connections? Active apps may need to reconnect."),
                      QStringLiteral("个连接？正在使用的应用可能需要重新连接。"));
  spec.confirmText = i18n.tr(QStringLiteral("Close all"), QStringLiteral("关闭所有"));
  spec.confirmRole = DialogButtonRole::destructive;
  return askConfirmation(context, std::move(spec));
}

// The order matters. The model exists before build(), which hands it to the table, and the texts
// are set once the widgets exist. The signals are connected before the poll starts, so a change it
// emits at once is not missed.
ConnectionsScreen::ConnectionsScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent), m_container(container) {
  setObjectName(QStringLiteral("connections-screen"));
  m_model = new ConnectionsTableModel(this);
  build();
  retranslate();
  ConnectionsPoller &poller = connectionsPollingProvider(m_container);
  FilteredConnectionsNotifier &filtered = filteredConnectionsProvider(m_container);
  // The poller's signal covers changes of phase, the filtered notifier's covers changes of the
  // filter. A new list arrives by both ways, because the filtered notifier recomputes on the
  // poller's signal.
  connect(&poller, &ConnectionsPoller::changed, this, [this] { refresh(); });
  connect(&filtered, &FilteredConnectionsNotifier::changed, this, [this] { refresh(); });
  connect(&connectionsPausedProvider(m_container), &ValueNotifierBase::changed, this, [this] { refreshToolbar(); });
  connect(&mihomoTrafficProvider(m_container), &TrafficStatsNotifier::changed, this, [this] { refreshRates(); });
  // The poll starts with the page's first showing and then runs on.
  poller.start();
  // The providers may hold a state from before this screen existed, for which no signal will come,
  // so the present state is drawn directly.
  refresh();
  refreshRates();
  // Runs beside the page: the table can show its rows before the applications are known, and the
  // model gets the list later.
  runDetached(loadInstalledApps(), QStringLiteral("Installed applications for connection icons"));
}

// Creates the widgets and their connections, with most texts left empty for retranslate() and the
// refresh methods to fill. The colours are written into the style sheets here, from the dark
// theme.
void ConnectionsScreen::build() {
  const AppTheme theme = AppTheme::dark();
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  m_summary = new QLabel(this);
  m_summary->setObjectName(QStringLiteral("connections-summary"));
  m_summary->setFont(AppTheme::uiFont(12));
  m_summary->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textSecondary.name()));
  // The press just flips the shared value. The label, the glyph and the status dot follow through
  // its changed signal and refreshToolbar(), so they also follow a change made elsewhere.
  m_pause = new ToolbarButton(QString(), [this] {
    ValueNotifier<bool> &paused = connectionsPausedProvider(m_container);
    paused.setValue(!paused.value());
  });
  m_pause->setObjectName(QStringLiteral("connections-pause"));
  m_closeAll = new ToolbarButton(
      QString(),
      [this] {
        // The count is read at the press, not when the button is built. It covers the whole list,
        // not the filtered rows, because the action closes the hidden connections too.
        runDetached(confirmCloseAll(filteredConnectionsProvider(m_container).counts().total),
                    QStringLiteral("Close all connections"));
      },
      QStringLiteral("trash-2"), true);
  m_closeAll->setObjectName(QStringLiteral("connections-close-all"));
  m_export = new ToolbarButton(QString(), [this] { exportCsv(); }, QStringLiteral("download"));
  m_export->setObjectName(QStringLiteral("connections-export"));
  m_toolbar = new DesktopToolbar(QString(), nullptr, {m_summary, m_pause, m_closeAll, m_export}, this);
  m_toolbar->setObjectName(QStringLiteral("connections-toolbar"));
  // The figures stand in the status strip and the chips too: the first to
  // go where the bar is short.
  m_toolbar->setOptional(m_summary);
  layout->addWidget(m_toolbar);

  // The filter row: search, then the route chips with their counts. The
  // chips go on onto a second line where one line is too narrow for them,
  // never onto the field.
  auto *filterRow = new QWidget(this);
  filterRow->setObjectName(QStringLiteral("connections-filter-row"));
  auto *filters = new FlowLayout(filterRow, 8, 8);
  filters->setContentsMargins(16, 12, 16, 0);
  m_search = new QLineEdit(filterRow);
  m_search->setObjectName(QStringLiteral("connections-search"));
  m_search->setClearButtonEnabled(true);
  // The same limit bounds the minimum width set in retranslate(), so the minimum cannot pass the
  // maximum.
  m_search->setMaximumWidth(kSearchMaxWidth);
  m_search->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_search->addAction(QIcon(LucideIcon::pixmap(QStringLiteral("search"), theme.textSecondary, 16, qApp->devicePixelRatio())),
                      QLineEdit::LeadingPosition);
  m_search->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 8px; "
                                         "padding: 6px 8px; color: %3; }")
                              .arg(theme.cardFill.name(QColor::HexArgb), theme.hairline.name(QColor::HexArgb),
                                   theme.text.name()));
  // Each edit passes just the text to copyWith() and a chip passes just the route, so search and
  // route meet in one filter value. The new value makes the filtered notifier recompute, and its
  // signal brings the rows back through refresh().
  connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
    ConnectionsFilterNotifier &filter = connectionsFilterProvider(m_container);
    filter.setValue(filter.value().copyWith(text));
  });
  filters->addWidget(m_search);
  // The chips stay together: on the field's line or all on the next.
  auto *chips = new QWidget(filterRow);
  chips->setObjectName(QStringLiteral("connections-chips"));
  auto *chipRow = new QHBoxLayout(chips);
  chipRow->setContentsMargins(0, 0, 0, 0);
  chipRow->setSpacing(8);
  for (int i = 0; i < 4; ++i) {
    auto *chip = new QPushButton(chips);
    chip->setObjectName(QString::fromLatin1(kChipNames[i]));
    chip->setCursor(Qt::PointingHandCursor);
    chip->setCheckable(true);
    // Copied for the handler, which runs long after the loop and its index are gone.
    const ConnectionFilter route = kChipFilters[i];
    connect(chip, &QPushButton::clicked, this, [this, route] {
      ConnectionsFilterNotifier &filter = connectionsFilterProvider(m_container);
      filter.setValue(filter.value().copyWith(std::nullopt, route));
    });
    m_chips.append(chip);
    chipRow->addWidget(chip);
  }
  filters->addWidget(chips);
  layout->addWidget(filterRow);

  // One page of the stack shows at a time, chosen in refresh() from the poller's phase. The
  // stretch gives the stack the height left over by the toolbar, the filter row and the strip.
  m_body = new QStackedWidget(this);
  m_body->setObjectName(QStringLiteral("connections-body"));
  layout->addWidget(m_body, 1);

  // The first page added to the stack is its current one, so this shows until refresh() chooses.
  m_loading = new QWidget(m_body);
  m_loading->setObjectName(QStringLiteral("connections-loading"));
  auto *loadingLayout = new QVBoxLayout(m_loading);
  auto *dots = new QLabel(QStringLiteral("…"), m_loading);
  dots->setAlignment(Qt::AlignCenter);
  dots->setFont(AppTheme::uiFont(24));
  dots->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textDim.name()));
  loadingLayout->addWidget(dots);
  m_body->addWidget(m_loading);

  m_error = new QWidget(m_body);
  m_error->setObjectName(QStringLiteral("connections-error"));
  auto *errorLayout = new QVBoxLayout(m_error);
  errorLayout->setSpacing(8);
  // This stretch and its equal after the texts keep the block in the middle of the page's height.
  errorLayout->addStretch(1);
  errorLayout->addWidget(glyphLabel(QStringLiteral("circle-alert"), theme.danger, 44, m_error));
  m_errorTitle = new QLabel(m_error);
  m_errorTitle->setObjectName(QStringLiteral("connections-error-title"));
  m_errorTitle->setFont(AppTheme::uiFont(15, QFont::DemiBold));
  m_errorTitle->setAlignment(Qt::AlignCenter);
  errorLayout->addWidget(m_errorTitle);
  m_errorHint = new WrappedLabel(m_error);
  m_errorHint->setAlignment(Qt::AlignCenter);
  m_errorHint->setWordWrap(true);
  m_errorHint->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textSecondary.name()));
  errorLayout->addWidget(m_errorHint);
  m_errorText = new WrappedLabel(m_error);
  m_errorText->setObjectName(QStringLiteral("connections-error-text"));
  m_errorText->setAlignment(Qt::AlignCenter);
  m_errorText->setWordWrap(true);
  // Room for two lines and 2 pixels to spare, so a long error cannot push the rest away: with a
  // line spacing of 15 the limit is 32. The metrics use the font set on the next line; change both
  // together.
  m_errorText->setMaximumHeight(QFontMetrics(AppTheme::uiFont(12)).lineSpacing() * 2 + 2);
  m_errorText->setFont(AppTheme::uiFont(12));
  m_errorText->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textDim.name()));
  errorLayout->addWidget(m_errorText);
  errorLayout->addStretch(1);
  m_body->addWidget(m_error);

  // Before the user connects: a calm state, not the alarm of a core that
  // stopped answering.
  m_notConnected = new QWidget(m_body);
  m_notConnected->setObjectName(QStringLiteral("connections-not-connected"));
  auto *idleLayout = new QVBoxLayout(m_notConnected);
  idleLayout->setSpacing(8);
  idleLayout->addStretch(1);
  idleLayout->addWidget(glyphLabel(QStringLiteral("power"), theme.textDim, 40, m_notConnected));
  m_notConnectedTitle = new QLabel(m_notConnected);
  m_notConnectedTitle->setObjectName(QStringLiteral("connections-not-connected-title"));
  m_notConnectedTitle->setFont(AppTheme::uiFont(15, QFont::DemiBold));
  m_notConnectedTitle->setAlignment(Qt::AlignCenter);
  m_notConnectedTitle->setStyleSheet(QStringLiteral("color: %1;").arg(theme.text.name()));
  idleLayout->addWidget(m_notConnectedTitle);
  m_notConnectedHint = new WrappedLabel(m_notConnected);
  m_notConnectedHint->setObjectName(QStringLiteral("connections-not-connected-hint"));
  m_notConnectedHint->setAlignment(Qt::AlignCenter);
  m_notConnectedHint->setWordWrap(true);
  m_notConnectedHint->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textSecondary.name()));
  idleLayout->addWidget(m_notConnectedHint);
  idleLayout->addStretch(1);
  m_body->addWidget(m_notConnected);

  // This page has no member of its own. refresh() finds it as the table's parent, so the table has
  // to stay a direct child of it.
  auto *tablePage = new QWidget(m_body);
  auto *tableLayout = new QVBoxLayout(tablePage);
  tableLayout->setContentsMargins(16, 16, 16, 16);
  // The table's callback holds a guarded pointer, so a close asked for after the screen is
  // destroyed does nothing.
  QPointer<ConnectionsScreen> self(this);
  m_table = new ConnectionsTableView(
      m_model,
      [self](const Connection &connection) {
        if (self) {
          runDetached(self->closeOne(connection), QStringLiteral("Close connection"));
        }
      },
      tablePage);
  tableLayout->addWidget(m_table);
  m_body->addWidget(tablePage);

  // The status strip.
  auto *strip = new QWidget(this);
  strip->setObjectName(QStringLiteral("connections-status-strip"));
  strip->setFixedHeight(34);
  auto *status = new QHBoxLayout(strip);
  status->setContentsMargins(20, 0, 20, 6);
  status->setSpacing(8);
  // refreshToolbar() casts m_dot back to StatusDot, so nothing else may be stored there.
  auto *dot = new StatusDot(strip);
  dot->setFixedSize(8, 8);
  m_dot = dot;
  status->addWidget(dot, 0, Qt::AlignVCenter);
  m_status = new QLabel(strip);
  m_status->setObjectName(QStringLiteral("connections-status"));
  m_status->setFont(AppTheme::uiFont(12));
  m_status->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textSecondary.name()));
  status->addWidget(m_status);
  status->addStretch(1);
  m_downloadRate = new QLabel(strip);
  m_downloadRate->setObjectName(QStringLiteral("connections-download-rate"));
  // Digits of equal width keep the figures from shifting as the rates change.
  m_downloadRate->setFont(AppTheme::monoFont(12));
  m_downloadRate->setStyleSheet(QStringLiteral("color: %1;").arg(connection_colors::success.name()));
  status->addWidget(m_downloadRate);
  m_uploadRate = new QLabel(strip);
  m_uploadRate->setObjectName(QStringLiteral("connections-upload-rate"));
  m_uploadRate->setFont(AppTheme::monoFont(12));
  m_uploadRate->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textSecondary.name()));
  status->addWidget(m_uploadRate);
  layout->addWidget(strip);
}

// Sets the texts in the current language, at construction and again on a language change. Texts
// that also depend on live state are left to the refresh methods called from here, so the wording
// exists in one place.
void ConnectionsScreen::retranslate() {
  const DesktopI18nContext i18n(this);
  m_toolbar->setTitle(i18n.trKey(QStringLiteral("nav.connections")));
  m_closeAll->setLabel(i18n.tr(QStringLiteral("Close all"), QStringLiteral("关闭所有")));
  m_export->setLabel(i18n.tr(QStringLiteral("Export CSV"), QStringLiteral("导出 CSV")));
  m_search->setPlaceholderText(
      i18n.tr(QStringLiteral("Search domain, IP, process, or PID..."), QStringLiteral("搜索域名 / IP / 进程 / PID...")));
  // Wide enough for its hint beside the glyph, in every language.
  m_search->setMinimumWidth(std::clamp(
      QFontMetrics(m_search->font()).horizontalAdvance(m_search->placeholderText()) + kSearchChrome, 220, kSearchMaxWidth));
  // Done in whatever phase the poller is, so the hidden error page has the new language too when
  // it comes up.
  refreshErrorTitle();
  m_notConnectedTitle->setText(i18n.tr(QStringLiteral("Not connected"), QStringLiteral("未连接")));
  m_notConnectedHint->setText(i18n.tr(QStringLiteral("Live connections appear here after connecting the VPN"),
                                      QStringLiteral("连接 VPN 后实时连接会显示在这里")));
  // Shown while connected: the VPN is up, there is simply no connection yet.
  m_table->setEmptyTexts(i18n.tr(QStringLiteral("No connections"), QStringLiteral("暂无连接")),
                         i18n.tr(QStringLiteral("No connections yet. They appear here as apps use the network."),
                                 QStringLiteral("还没有连接。应用使用网络时，连接会显示在这里。")));
  m_table->setProperty("closeTooltip", i18n.tr(QStringLiteral("Close connection"), QStringLiteral("关闭连接")));
  const QString download = i18n.tr(QStringLiteral("Download"), QStringLiteral("下行"));
  const QString upload = i18n.tr(QStringLiteral("Upload"), QStringLiteral("上行"));
  // The labels follow the order of ConnectionsTableModel::Column, from process to close. The close
  // column has an empty label, which must stay in the list to keep the count at eleven.
  m_model->setTexts({i18n.tr(QStringLiteral("Process"), QStringLiteral("进程")), QStringLiteral("PID"),
                     i18n.tr(QStringLiteral("Target"), QStringLiteral("目标")),
                     i18n.tr(QStringLiteral("Target IP"), QStringLiteral("目标 IP")),
                     i18n.tr(QStringLiteral("Rule"), QStringLiteral("规则")),
                     i18n.tr(QStringLiteral("Node"), QStringLiteral("节点")),
                     i18n.tr(QStringLiteral("Protocol"), QStringLiteral("协议")), download, upload,
                     i18n.tr(QStringLiteral("Duration"), QStringLiteral("时长")), QString()},
                    i18n.tr(QStringLiteral("Blocked"), QStringLiteral("已拦截")));
  refreshToolbar();
  refreshRates();
}

// The error phase has two causes that need different advice: answers arrive but cannot be read, or
// no usable contact exists. The poller tells which, and it is asked anew on each call because the
// cause can change between polls.
void ConnectionsScreen::refreshErrorTitle() {
  const DesktopI18nContext i18n(this);
  if (connectionsPollingProvider(m_container).answersUnreadable()) {
    // The core does respond: what it sends cannot be used.
    m_errorTitle->setText(i18n.tr(QStringLiteral("The connection list cannot be loaded"), QStringLiteral("无法加载连接列表")));
    m_errorHint->setText(i18n.tr(QStringLiteral("Mihomo is running. The list will be read again shortly."),
                                 QStringLiteral("Mihomo 正在运行，稍后会重新读取列表。")));
    return;
  }
  m_errorTitle->setText(
      i18n.tr(QStringLiteral("The Mihomo controller is not responding"), QStringLiteral("mihomo 控制器无响应")));
  m_errorHint->setText(i18n.tr(QStringLiteral("Check that Mihomo is running and the API port is correct"),
                               QStringLiteral("请检查 mihomo 是否已运行 / API 端口是否正确")));
}

// A language change can reach the widget before build() has made the toolbar; the null check keeps
// retranslate() from using widgets that do not exist yet. The base class receives the event in
// either case.
void ConnectionsScreen::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange && m_toolbar != nullptr) {
    retranslate();
  }
  QWidget::changeEvent(event);
}

// Brings the page, the rows and the toolbar in line with the providers. It reads their present
// state and takes nothing from the signal, so calling it more often than needed does no harm to
// the result.
void ConnectionsScreen::refresh() {
  const ConnectionsPoller &poller = connectionsPollingProvider(m_container);
  const FilteredConnectionsNotifier &filtered = filteredConnectionsProvider(m_container);
  switch (poller.phase()) {
  case ConnectionsPoller::Phase::loading:
    m_body->setCurrentWidget(m_loading);
    break;
  case ConnectionsPoller::Phase::error:
    // The text and the title are set before the page is switched, so an earlier error does not
    // show first.
    m_errorText->setText(userMessage(poller.errorText()));
    refreshErrorTitle();
    m_body->setCurrentWidget(m_error);
    break;
  case ConnectionsPoller::Phase::data:
    // The table's parent is the page that was added to the stack, not the table itself.
    m_body->setCurrentWidget(m_table->parentWidget());
    break;
  case ConnectionsPoller::Phase::notConnected:
    m_body->setCurrentWidget(m_notConnected);
    break;
  }
  // Done in each phase, even while another page covers the table, so the model does not hold on to
  // rows the notifier has dropped. The time passed here is the end point for the durations, so
  // they are worked out anew with each refresh.
  m_model->setConnections(filtered.connections(), Clock::system().nowUtc());
  refreshToolbar();
}

// Redraws what depends on the counts, the filter or the pause state: the summary, the pause
// button, the chips, the dot and the status text. A pause change calls it alone, without touching
// the table's rows.
void ConnectionsScreen::refreshToolbar() {
  const DesktopI18nContext i18n(this);
  const ConnectionsPoller &poller = connectionsPollingProvider(m_container);
  // The counts cover the unfiltered list, so the chips keep their numbers while a search narrows
  // the table.
  const ConnectionCounts counts = filteredConnectionsProvider(m_container).counts();
  m_summary->setText(i18n.tr(QStringLiteral("Active"), QStringLiteral("活跃")) + QStringLiteral(": ") +
                     QString::number(counts.total) + QStringLiteral(" · ") +
                     i18n.tr(QStringLiteral("Total traffic"), QStringLiteral("总流量")) + QStringLiteral(": ") +
                     isolated(TrafficStats::formatBytes(poller.snapshot().downloadTotal)));
  const bool paused = connectionsPausedProvider(m_container).value();
  m_pause->setLabel(paused ? i18n.tr(QStringLiteral("Resume"), QStringLiteral("继续"))
                           : i18n.tr(QStringLiteral("Pause"), QStringLiteral("暂停刷新")));
  // The glyph of what a press does.
  m_pause->setIconName(paused ? QStringLiteral("play") : QStringLiteral("pause"));
  // Same order as kChipFilters: with 12 connections, 7 of them proxied, the first two chips read
  // "All (12)" and "Proxy (7)".
  const int values[] = {counts.total, counts.proxied, counts.direct, counts.rejected};
  const QString labels[] = {i18n.tr(QStringLiteral("All"), QStringLiteral("全部")),
                            i18n.tr(QStringLiteral("Proxy"), QStringLiteral("代理")),
                            i18n.tr(QStringLiteral("Direct"), QStringLiteral("直连")),
                            i18n.tr(QStringLiteral("Blocked"), QStringLiteral("已拦截"))};
  const ConnectionFilter current = connectionsFilterProvider(m_container).value().routeFilter;
  const AppTheme theme = AppTheme::dark();
  for (int i = 0; i < m_chips.size(); ++i) {
    QPushButton *chip = m_chips[i];
    // The lit chip is derived from the filter value, so the four exclude one another without a
    // button group.
    const bool selected = kChipFilters[i] == current;
    chip->setText(labels[i] + QStringLiteral(" (") + QString::number(values[i]) + QLatin1Char(')'));
    chip->setChecked(selected);
    // Colours that can be translucent are written with their alpha, as #AARRGGBB. Plain name()
    // drops it and would turn the selected chip's 12 percent tint into a solid fill.
    chip->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 14px; padding: 5px 12px; color: %2; "
                       "background: %3; }")
            .arg(selected ? theme.active.name() : theme.hairline.name(QColor::HexArgb),
                 selected ? theme.active.name() : theme.textSecondary.name(),
                 selected ? AppTheme::withAlpha(theme.active, 0.12).name(QColor::HexArgb)
                          : QStringLiteral("transparent")));
  }
  // StatusDot has no Q_OBJECT macro, so qobject_cast is not available for it. The static cast
  // holds because build() stores a StatusDot in m_dot.
  auto *dot = static_cast<StatusDot *>(m_dot);
  dot->color = paused ? theme.textDim : connection_colors::success;
  dot->update();
  m_status->setText(paused ? i18n.tr(QStringLiteral("Paused"), QStringLiteral("已暂停"))
                           : i18n.tr(QStringLiteral("Refreshes every second"), QStringLiteral("自动刷新 · 每 1 秒")));
}

// The rates have a notifier of their own, so these two labels change without a new list and
// without redrawing the toolbar.
void ConnectionsScreen::refreshRates() {
  const DesktopI18nContext i18n(this);
  const TrafficStats &rates = mihomoTrafficProvider(m_container).value();
  m_downloadRate->setText(i18n.tr(QStringLiteral("Download"), QStringLiteral("下行")) + QStringLiteral(": ") +
                          isolated(TrafficStats::formatRate(rates.down)));
  m_uploadRate->setText(i18n.tr(QStringLiteral("Upload"), QStringLiteral("上行")) + QStringLiteral(": ") +
                        isolated(TrafficStats::formatRate(rates.up)));
}

// The connection is taken by value on purpose: the table passes a reference into the model's list,
// which a refresh can replace while the coroutine waits. The copy lives in the coroutine until it
// ends.
QCoro::Task<void> ConnectionsScreen::closeOne(Connection connection) {
  QPointer<ConnectionsScreen> self(this);
  ConnectionsService &service = connectionsServiceProvider(m_container);
  // The error is kept as text, so the message is shown after the check that the screen still
  // exists. An empty text stands for success, which shows nothing.
  QString failure;
  try {
    co_await service.close(connection.id);
  } catch (const std::exception &error) {
    failure = userMessage(error);
  }
  // After the wait the screen may be destroyed, so this check has to come before any use of a
  // member.
  if (!self || failure.isEmpty()) {
    co_return;
  }
  const DesktopI18nContext i18n(this);
  TransientMessage::show(this, withReasonColon(i18n.tr(QStringLiteral("Failed to close"), QStringLiteral("关闭失败"))) +
                                   failure);
}

// Asks first, then closes, then restarts the poll. The count was taken at the press and serves the
// question alone; closeAll() does not receive it. With no connections there is nothing to ask, so
// no dialog opens.
QCoro::Task<void> ConnectionsScreen::confirmCloseAll(int count) {
  if (count == 0) {
    co_return;
  }
  QPointer<ConnectionsScreen> self(this);
  const bool yes = co_await showCloseAllConnectionsConfirmation(this, count);
  // The dialog can stay open for long, and the screen can go meanwhile. Without this check the
  // next line would read a member of a destroyed object.
  if (!yes || !self) {
    co_return;
  }
  // Taken from the screen before the next wait, so the restart below works even if the screen is
  // destroyed while the connections close. The container itself has to outlive the coroutine.
  AppContainer &container = m_container;
  QString failure;
  try {
    co_await connectionsServiceProvider(container).closeAll();
    // Reached when closeAll() did not throw. An exception from the restart is caught here too and
    // shown as a failure to close.
    connectionsPollingProvider(container).restart();
  } catch (const std::exception &error) {
    failure = userMessage(error);
  }
  if (!self || failure.isEmpty()) {
    co_return;
  }
  const DesktopI18nContext i18n(this);
  TransientMessage::show(this, withReasonColon(i18n.tr(QStringLiteral("Failed to close"), QStringLiteral("关闭失败"))) +
                                   failure);
}

// Puts the list on the clipboard as CSV text; no file is written. It reads the poller's snapshot
// rather than the model, so with 40 connections and 5 shown by the filter, 40 are copied and the
// message says 40.
void ConnectionsScreen::exportCsv() {
  const DesktopI18nContext i18n(this);
  const ConnectionsSnapshot &snapshot = connectionsPollingProvider(m_container).snapshot();
  // An empty list returns early, so the clipboard keeps what it held.
  if (snapshot.connections.isEmpty()) {
    TransientMessage::show(this, i18n.tr(QStringLiteral("No connections to export"), QStringLiteral("暂无连接可导出")));
    return;
  }
  // Every connection of the list, whatever the filter and the sort show.
  QGuiApplication::clipboard()->setText(connectionsCsv(snapshot.connections, Clock::system().nowUtc()));
  TransientMessage::show(this, i18n.tr(QStringLiteral("Copied"), QStringLiteral("已复制")) + QLatin1Char(' ') +
                                   QString::number(snapshot.connections.size()) + QLatin1Char(' ') +
                                   i18n.tr(QStringLiteral("connections to the clipboard"), QStringLiteral("条到剪贴板")));
}

// Gives the model the installed applications for its icons. A failure is swallowed here and does
// not reach runDetached(), since the page works without them.
QCoro::Task<void> ConnectionsScreen::loadInstalledApps() {
  QPointer<ConnectionsScreen> self(this);
  QList<InstalledApp> apps;
  try {
    apps = co_await installedAppsProvider(m_container).value();
  } catch (...) {
    // Without them a process without its own icon shows the placeholder.
  }
  // After a failure the list is still empty and is passed on as such. The screen may be gone by
  // now, and the model with it, as the screen is its parent.
  if (self) {
    m_model->setInstalledApps(apps);
  }
}

} // namespace zarv
