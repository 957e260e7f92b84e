/*
 * Shows the user's deployment servers as cards with a status, action buttons and a link table, and
 * runs the operations started from them. The service holds the records, while the page remembers
 * which cards are open and which link texts are being added. A change of the service or of sharing
 * queues one rebuild(), which drops the old cards and builds new ones from the current records.
 * Operations run as detached coroutines that ask what they must and hand a step to run(), which
 * reports the outcome. After an await, the page is touched only once a QPointer shows that it
 * still exists.
 */
#include "features/deployment/screens/deployment_screen.h"

#include "base/async/async.h"
#include "base/container/app_container.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "base/text/embedded_run.h"
#include "features/deployment/deployment_providers.h"
#include "features/deployment/providers/deployment_page_model.h"
#include "features/deployment/services/deployment_service.h"
#include "features/deployment/widgets/deployment_dialogs.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/desktop_toolbar.h"
#include "shared/widgets/feature_help_button.h"
#include "shared/widgets/leading_alignment.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/page_navigator.h"
#include "shared/widgets/toolbar_button.h"
#include "shared/widgets/transient_message.h"
#include "shared/widgets/dialog_finished.h"
#include "shared/widgets/wrapped_label.h"

#include <QClipboard>
#include <QCoroSignal>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace zarv {

namespace {

// Sets the leading alignment itself, so a caller that wants centred text has to change the
// alignment on the returned label, as the error and empty states do.
QLabel *note(const QString &text, QWidget *parent, const QColor &color, const QString &name = {}) {
  auto *label = new WrappedLabel(text, parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setFont(AppTheme::uiFont(12));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  // A Latin line (the protocols, a host, a remote error) starts where the
  // page's paragraphs start, also in a right-to-left page.
  alignLeadingByLayout(label);
  return label;
}

// Shows or hides the host label of one card as the card changes width. It is installed on the card
// as an event filter and is also the card's child, so it goes when a rebuild drops the card.
class DeploymentHostColumnFollower final : public QObject {
public:
  DeploymentHostColumnFollower(QWidget *card, QLabel *host) : QObject(card), m_host(host) {}

  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Resize) {
      auto *card = static_cast<QWidget *>(watched);
      // Measured on the card rather than the window, because the card is what the label has to fit
      // in.
      const bool wide = deploymentShowsHostColumn(card->width(), AppTheme::textScaleFactor(card));
      // True only when the state has to change: hidden on a wide card, or shown on a narrow one.
      // isHidden() reads the label's own flag, whereas isVisible() would also be false while the
      // page around it is hidden. Leaving an unchanged label alone spares the layout another pass
      // during a resize.
      if (m_host->isHidden() == wide) {
        m_host->setVisible(wide);
      }
    }
    // The filter only observes; returning true would keep the resize from the card itself.
    return false;
  }

private:
  // Not owned. The label and this follower are both children of the same card.
  QLabel *m_host;
};

} // namespace

// Builds the parts that last as long as the page: toolbar, introduction, busy bar and an empty
// scroll area. What depends on the records is left to rebuild(), which runs once at the end here
// and later through scheduleRebuild().
DeploymentScreen::DeploymentScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent), m_container(container), m_service(deploymentProvider(container)),
      m_sharingAccess(container.get<DeploymentSharingAccessProviderKey>()) {
  setObjectName(QStringLiteral("deployment-page"));
  const DesktopI18nContext i18n(this);
  const AppTheme theme = AppTheme::dark();
  // The page toolbar every page has: title, help, then the actions.
  auto *add = new ToolbarButton(i18n.tr(QStringLiteral("Add server"), QStringLiteral("添加服务器")),
                                [this] { runDetached(edit(std::nullopt), QStringLiteral("deployment server dialog")); },
                                QStringLiteral("plus"), false, true);
  add->setObjectName(QStringLiteral("deployment-add"));
  // Kept because rebuild() switches this button on and off with the state of the service; the
  // toolbar itself is never rebuilt.
  m_add = add;
  auto *nodes = new ToolbarButton(i18n.tr(QStringLiteral("Nodes"), QStringLiteral("节点列表")),
                                  [this] { PageNavigator::go(this, QStringLiteral("/nodes")); }, LucideIcon::nameOf(0xF33A));
  nodes->setObjectName(QStringLiteral("deployment-nodes"));
  auto *toolbar = new DesktopToolbar(i18n.tr(QStringLiteral("Deployment"), QStringLiteral("部署")),
                                     new FeatureHelpButton(FeatureHelpTopic::deployment), {add, nodes}, this);
  toolbar->setObjectName(QStringLiteral("deployment-toolbar"));
  auto *page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  page->addWidget(toolbar);
  // The toolbar spans the full width of the page, so the margins belong to this inner layout that
  // holds everything below it.
  auto *column = new QVBoxLayout;
  column->setContentsMargins(24, 16, 24, 24);
  column->setSpacing(10);
  page->addLayout(column, 1);
  // The package managers' names stay together in their own order in every
  // language, in a wrapped Arabic line too.
  column->addWidget(note(keepRunTogether(i18n.tr(QStringLiteral("Deploy Xray on your Linux server over SSH, then generate "
                                                                "and import links. Requires systemd and apt / dnf / yum."),
                                                 QStringLiteral("通过 SSH 在自己的 Linux 服务器部署 Xray，生成链接后即可导入使用。"
                                                                "支持 systemd 和 apt / dnf / yum。")),
                                         QStringLiteral("apt / dnf / yum")),
                         this, theme.textSecondary, QStringLiteral("deployment-description")));
  column->addWidget(note(QStringLiteral("VLESS Reality / TLS · VMess / TLS · Trojan · Shadowsocks · SOCKS5 · HTTP / HTTPS · "
                                        "Hysteria2 · WireGuard"),
                         this, theme.textDim, QStringLiteral("deployment-protocols")));
  m_busyBar = new QProgressBar(this);
  m_busyBar->setObjectName(QStringLiteral("deployment-busy"));
  // An empty range makes the bar run without a percentage, since the page has no measure of an
  // operation's progress.
  m_busyBar->setRange(0, 0);
  m_busyBar->setFixedHeight(4);
  m_busyBar->setTextVisible(false);
  column->addWidget(m_busyBar);
  m_busyNote = note(i18n.tr(QStringLiteral("Working in the background. You can switch pages; keep the app running."),
                            QStringLiteral("操作进行中，切换页面后会继续；请保持应用运行。")),
                    this, theme.textSecondary, QStringLiteral("deployment-busy-note"));
  column->addWidget(m_busyNote);
  m_body = new QScrollArea(this);
  m_body->setObjectName(QStringLiteral("deployment-body"));
  m_body->setFrameShape(QFrame::NoFrame);
  // Lets the content follow the width of the viewport, which the wrapped notes and the stretching
  // table columns need; without it the content would keep its own size.
  m_body->setWidgetResizable(true);
  column->addWidget(m_body, 1);
  // Queued through scheduleRebuild() rather than tied to rebuild(), so a burst of changes costs
  // one rebuild.
  connect(&m_service, &DeploymentService::changed, this, &DeploymentScreen::scheduleRebuild);
  // The link rows show this computer's channel states.
  m_sharingAccess.follow(this, [this] { scheduleRebuild(); });
  // Start-up left the records in a keyring that would ask for a password;
  // the user has come for them now.
  if (m_service.loadDeferred()) {
    runDetached(m_service.load(), QStringLiteral("deployment load"));
  }
  // Fills the page at once, so that it is not blank until the first change arrives.
  rebuild();
}

void DeploymentScreen::scheduleRebuild() {
  // Queued: a change often arrives while a button of the old cards is still
  // delivering its click.
  if (!m_rebuildQueued) {
    // Folds requests together: five changes in one turn of the event loop find the flag set after
    // the first and lead to a single rebuild.
    m_rebuildQueued = true;
    // With the page as context object, a page destroyed before the timer fires takes the pending
    // call with it.
    QTimer::singleShot(0, this, [this] {
      // Cleared before rebuild() runs, so a change reported during the rebuild queues another one
      // instead of being lost.
      m_rebuildQueued = false;
      // The page outlives the application's state at shutdown.
      if (!m_container.isDisposed()) {
        rebuild();
      }
    });
  }
}

// Asks afresh on every call, so a table built now shows the present state of sharing. The page is
// passed as the context for the language of its words.
DeploymentSharingView DeploymentScreen::sharing() const { return m_sharingAccess.view(this); }

// Adds nothing when the service has no notice. rebuild() calls it for an empty list as well as a
// filled one, because unreadable records may be the very reason that no server is shown.
void DeploymentScreen::addUnreadableNotice(QVBoxLayout *column, QWidget *content) {
  // Records that cannot be read are kept, not shown: said above the others.
  const QString unreadable = m_service.unreadableNotice();
  if (!unreadable.isEmpty()) {
    auto *notice = note(unreadable, content, AppTheme::dark().danger, QStringLiteral("deployment-unreadable"));
    // It carries the records' own names: plain text.
    notice->setTextFormat(Qt::PlainText);
    notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(notice);
  }
}

// Replaces the whole body from the current state of the service instead of patching it. State that
// has to survive lives outside the widgets: open cards in m_expanded, links being added in
// m_adding, and the scroll position, which is carried over by hand. The order of the branches
// matters: loading comes before a load error, and both come before the list, so an empty list is
// called empty only after a successful load.
void DeploymentScreen::rebuild() {
  const DesktopI18nContext i18n(this);
  const AppTheme theme = AppTheme::dark();
  // One operation runs for the whole page: while any server is busy, the actions that need
  // idleness are off on all cards, not just on the busy one.
  const bool idle = !m_service.busyServerId().has_value();
  m_add->setEnabled(idle && !m_service.loading() && !m_service.loadError());
  // Says why it cannot be used, when the records could not be read.
  m_add->setToolTip(m_service.loadError().value_or(QString()));
  m_busyBar->setVisible(!idle);
  m_busyNote->setVisible(!idle);
  // Read before setWidget() below, because the scroll bar belongs to the old content until then.
  // On the first call there is no content and the position is 0.
  const int scroll = m_body->widget() != nullptr ? m_body->verticalScrollBar()->value() : 0;
  auto *content = new QWidget;
  content->setObjectName(QStringLiteral("deployment-content"));
  auto *column = new QVBoxLayout(content);
  column->setContentsMargins(0, 6, 0, 0);
  column->setSpacing(16);
  if (m_service.loading()) {
    auto *spinner = new QProgressBar(content);
    spinner->setObjectName(QStringLiteral("deployment-loading"));
    spinner->setRange(0, 0);
    spinner->setFixedWidth(120);
    spinner->setTextVisible(false);
    // Equal stretches above and below keep the spinner in the middle of the free height.
    column->addStretch(1);
    column->addWidget(spinner, 0, Qt::AlignCenter);
    column->addStretch(1);
  } else if (m_service.loadError()) {
    column->addStretch(1);
    auto *title = new QLabel(i18n.tr(QStringLiteral("Unable to load deployments"), QStringLiteral("读取部署数据失败")), content);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto *error = note(*m_service.loadError(), content, theme.danger, QStringLiteral("deployment-load-error"));
    error->setAlignment(Qt::AlignCenter);
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(error);
    auto *retry = new QPushButton(i18n.tr(QStringLiteral("Retry"), QStringLiteral("重试")), content);
    retry->setObjectName(QStringLiteral("deployment-retry-load"));
    retry->setFlat(true);
    // Starting to load again is all that is done here; the new state reaches the page through the
    // service's changed signal.
    connect(retry, &QPushButton::clicked, this, [this] { runDetached(m_service.load(), QStringLiteral("deployment load")); });
    column->addWidget(retry, 0, Qt::AlignCenter);
    column->addStretch(1);
  } else if (m_service.servers().isEmpty()) {
    addUnreadableNotice(column, content);
    column->addStretch(1);
    auto *icon = new QLabel(content);
    icon->setPixmap(LucideIcon::pixmap(LucideIcon::nameOf(lucide::cloudUpload), theme.textDim, 48, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto *empty = note(i18n.tr(QStringLiteral("Add your server to deploy your first node"),
                               QStringLiteral("添加自己的服务器，开始部署节点")),
                       content, theme.textSecondary, QStringLiteral("deployment-empty"));
    empty->setAlignment(Qt::AlignCenter);
    column->addWidget(empty);
    // Twice the stretch used above the icon, so the block sits above the middle: of 300 spare
    // pixels, 100 go above it and 200 below.
    column->addStretch(2);
  } else {
    addUnreadableNotice(column, content);
    for (const DeploymentServer &server : m_service.servers()) {
      column->addWidget(serverCard(server, content));
    }
    // Takes up the spare height, so that a few cards stay at the top in their own size instead of
    // being spread out.
    column->addStretch(1);
  }
  // The scroll area takes ownership of the new content and deletes the old one right here, with
  // its cards and buttons. That is why a click handler must go through scheduleRebuild() and never
  // call rebuild() itself.
  m_body->setWidget(content);
  // The scroll bar limits the value to its range, so a position past the end of a shorter page
  // lands at its end.
  m_body->verticalScrollBar()->setValue(scroll);
}

// Makes one icon button for a card or a link row. The key becomes the object name after
// "deployment-", for example "deployment-test-" followed by the server's id, so it has to include
// the id or link key to stay distinct.
QToolButton *DeploymentScreen::action(QWidget *parent, const QString &icon, const QString &key, const QString &tip,
                                      const QColor &color, bool enabled, std::function<void()> press) {
  auto *button = new QToolButton(parent);
  button->setObjectName(QStringLiteral("deployment-") + key);
  button->setFixedSize(32, 32);
  button->setAutoRaise(true);
  button->setToolTip(tip);
  // The colour is painted into the pixmap, so enabling the button later would not bring the icon
  // back to full colour; a change of state has to come through a rebuild that makes a new button.
  const QColor shown = enabled ? color : AppTheme::withAlpha(AppTheme::dark().textDim, 0.35);
  button->setIcon(QIcon(LucideIcon::pixmap(icon, shown, 18, devicePixelRatioF())));
  button->setIconSize(QSize(18, 18));
  button->setEnabled(enabled);
  // The page is the context object, but the connection also ends with the button, which a rebuild
  // deletes along with its card or row.
  connect(button, &QToolButton::clicked, this, [press = std::move(press)] { press(); });
  return button;
}

// Builds one card from a snapshot of the record. The handlers capture the id and not the record,
// because the service may have changed or dropped the record by the time of the click; they look
// it up again then.
QWidget *DeploymentScreen::serverCard(const DeploymentServer &server, QWidget *parent) {
  const DesktopI18nContext i18n(this);
  const AppTheme theme = AppTheme::dark();
  const bool idle = !m_service.busyServerId().has_value();
  // An empty optional compares unequal to any id, so this is false while nothing runs. When it is
  // true, idle is false.
  const bool busyHere = m_service.busyServerId() == server.id;
  const bool expanded = m_expanded.contains(server.id);
  const QString id = server.id;
  auto *card = new QFrame(parent);
  card->setObjectName(QStringLiteral("deployment-server-") + id);
  card->setFrameShape(QFrame::StyledPanel);
  // The selector names this one frame. A bare QFrame rule would also match the labels and the
  // divider inside, since QLabel derives from QFrame, and would draw a border around each of them.
  card->setStyleSheet(QStringLiteral("QFrame#deployment-server-%1 { border: 1px solid %2; border-radius: 10px; }")
                          .arg(id, theme.hairline.name(QColor::HexArgb)));
  auto *column = new QVBoxLayout(card);
  column->setContentsMargins(14, 10, 14, 12);
  column->setSpacing(6);
  auto *head = new QHBoxLayout;
  // A button with a layout of labels inside it. The labels leave mouse presses to their parent, so
  // the whole strip from chevron to status chip opens and closes the card.
  auto *toggle = new QPushButton(card);
  toggle->setObjectName(QStringLiteral("deployment-toggle-") + id);
  toggle->setFlat(true);
  toggle->setCursor(Qt::PointingHandCursor);
  const QString hostLine = server.host + QStringLiteral(" · SSH ") + QString::number(server.sshPort);
  toggle->setToolTip(server.name + QLatin1Char('\n') + hostLine);
  auto *toggleRow = new QHBoxLayout(toggle);
  toggleRow->setContentsMargins(4, 0, 4, 0);
  auto *chevron = new QLabel(toggle);
  // A closed card's chevron points along the reading direction, so it is mirrored in a
  // right-to-left page; the open one points down in both.
  chevron->setPixmap(LucideIcon::pixmap(expanded ? QStringLiteral("chevron-down")
                                                 : (layoutDirection() == Qt::RightToLeft ? QStringLiteral("chevron-left")
                                                                                         : QStringLiteral("chevron-right")),
                                        theme.textSecondary, 16, devicePixelRatioF()));
  toggleRow->addWidget(chevron);
  auto *name = new QLabel(server.name, toggle);
  name->setObjectName(QStringLiteral("deployment-name-") + id);
  name->setFont(AppTheme::uiFont(15, QFont::DemiBold));
  // Replaces the label's own minimum, which is the full width of its text. A long name can then be
  // squeezed while the count and the chip keep their room; the tooltip of the strip has the whole
  // name.
  name->setMinimumWidth(40);
  toggleRow->addWidget(name, 1);
  auto *count = new QLabel(QStringLiteral("(%1)").arg(server.links.size()), toggle);
  count->setObjectName(QStringLiteral("deployment-count-") + id);
  count->setToolTip(i18n.tr(QStringLiteral("{count} links"), QStringLiteral("{count} 个链接"))
                        .replace(QStringLiteral("{count}"), QString::number(server.links.size())));
  count->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(theme.accent.name()));
  toggleRow->addWidget(count);
  auto *chip = new QLabel(deploymentStatusText(i18n, server.status), toggle);
  chip->setObjectName(QStringLiteral("deployment-status-") + id);
  chip->setFont(AppTheme::uiFont(11, QFont::DemiBold));
  // Only these three statuses have a colour of their own; any other text, including an empty one,
  // gets the neutral grey.
  const QColor chipColor = server.status == QLatin1String("ready")     ? QColor(0xFF22C55E)
                           : server.status == QLatin1String("failed")  ? theme.danger
                           : server.status == QLatin1String("deploying") ? theme.accent
                                                                          : theme.textSecondary;
  // The background is the chip's colour at 15 percent opacity. It needs the HexArgb form, because
  // the plain name() drops the alpha and would give text and background the same colour.
  chip->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 9px; padding: 1px 8px; }")
                          .arg(chipColor.name(), AppTheme::withAlpha(chipColor, 0.15).name(QColor::HexArgb)));
  toggleRow->addWidget(chip);
  // A push button takes its size hint from its own text and icon, both unset here, and not from
  // the layout inside it, so the height is given by hand.
  toggle->setMinimumHeight(34);
  connect(toggle, &QPushButton::clicked, this, [this, id] {
    // remove() tells whether the id was in the set: an open card is closed by it, and a closed one
    // falls through to the insert. The set outlives the card, so the rebuild finds the new state.
    if (!m_expanded.remove(id)) {
      m_expanded.insert(id);
    }
    scheduleRebuild();
  });
  head->addWidget(toggle, 1);
  auto *host = new QLabel(hostLine, card);
  host->setObjectName(QStringLiteral("deployment-host-") + id);
  host->setFixedWidth(200);
  host->setFont(AppTheme::monoFont(12));
  // Measured with the font set just before, so the order matters. The limit of 196 leaves 4 pixels
  // of the fixed width of 200, and the original line goes into the tooltip only if it was cut.
  host->setText(host->fontMetrics().elidedText(hostLine, Qt::ElideRight, 196));
  if (host->text() != hostLine) {
    host->setToolTip(hostLine);
  }
  head->addWidget(host);
  // Shown while the card is wide enough, which is known only once the card
  // is laid out and changes with every resize of the window.
  host->setVisible(deploymentShowsHostColumn(card->width(), AppTheme::textScaleFactor(card)));
  // Has to be installed before the card gets its first layout: the width read just above is only
  // that of a new widget, and the first resize corrects the choice.
  card->installEventFilter(new DeploymentHostColumnFollower(card, host));
  const QColor grey = theme.textSecondary;
  head->addWidget(action(card, QStringLiteral("circle-check"), QStringLiteral("test-") + id,
                         i18n.tr(QStringLiteral("Test SSH"), QStringLiteral("检测连接")), grey, idle,
                         [this, id] { runDetached(test(id), QStringLiteral("deployment test")); }));
  // Off while a link deletion is unfinished, so that deletion has to be completed first. An
  // unready server can be deployed, which is how it becomes ready.
  head->addWidget(action(card, LucideIcon::nameOf(lucide::cloudUpload), QStringLiteral("deploy-") + id,
                         server.isReady() ? i18n.tr(QStringLiteral("Redeploy"), QStringLiteral("重新部署"))
                                          : i18n.trKey(QStringLiteral("deployment.deploy")),
                         theme.accent, idle && server.pendingDeletionId.isEmpty(),
                         [this, id] { runDetached(deploy(id), QStringLiteral("deployment deploy")); }));
  // Turns the button into a retry of the unfinished generation, with another icon and tip. It also
  // lets the button work on a server that is not ready, which a new link would require.
  const bool retry = server.canRetryGeneration();
  head->addWidget(action(card, retry ? QStringLiteral("refresh-cw") : QStringLiteral("plus"),
                         QStringLiteral("generate-") + id,
                         retry ? i18n.tr(QStringLiteral("Retry link generation"), QStringLiteral("重试生成链接"))
                               : i18n.tr(QStringLiteral("Generate link"), QStringLiteral("生成链接")),
                         theme.accent, idle && server.pendingDeletionId.isEmpty() && (server.isReady() || retry),
                         [this, id] { runDetached(generate(id), QStringLiteral("deployment generate")); }));
  // The one head button that does not depend on idle, so the log can be opened while an operation
  // is still writing it.
  head->addWidget(action(card, LucideIcon::nameOf(lucide::clock), QStringLiteral("logs-") + id,
                         i18n.tr(QStringLiteral("Logs"), QStringLiteral("日志")), grey, true, [this, id] {
                           runDetached(showDeploymentLog(this, m_service, id), QStringLiteral("deployment log"));
                         }));
  head->addWidget(action(card, QStringLiteral("pencil"), QStringLiteral("edit-") + id,
                         i18n.tr(QStringLiteral("Edit"), QStringLiteral("编辑")), grey, idle, [this, id] {
                           try {
                             // Fetches the record at the moment of the click, so the dialog starts
                             // from the latest values. If the server has gone in the meantime,
                             // server() throws and the click does nothing.
                             runDetached(edit(m_service.server(id)), QStringLiteral("deployment server dialog"));
                           } catch (const std::out_of_range &) {
                           }
                         }));
  head->addWidget(action(card, QStringLiteral("trash-2"), QStringLiteral("remove-") + id,
                         i18n.tr(QStringLiteral("Remove"), QStringLiteral("移除")), theme.danger, idle,
                         [this, id] { runDetached(remove(id), QStringLiteral("deployment remove")); }));
  column->addLayout(head);

  if (expanded) {
    // Added only to an open card. The page is passed as the place for messages and the card as the
    // parent, so the control goes with the card.
    column->addWidget(m_sharingAccess.nodeControl(server, this, card));
  }
  if (!server.lastError.isEmpty()) {
    auto *error = note(userMessage(server.lastError), card, theme.danger, QStringLiteral("deployment-error-") + id);
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(error);
  }
  if (server.unsupportedInbounds > 0) {
    column->addWidget(note(i18n.tr(QStringLiteral("Some remote configurations cannot be exported; their settings are preserved"),
                                   QStringLiteral("部分远端配置暂不支持生成链接，已保留原配置")),
                           card, theme.textSecondary));
  }
  if (server.pendingLink) {
    // The stored status alone is not enough: a record can still say "generating" when no operation
    // is running on it. Only together with busyHere does it count as progress; otherwise the user
    // is asked to retry.
    column->addWidget(note(busyHere && server.generationStatus == QLatin1String("generating")
                               ? i18n.tr(QStringLiteral("Generating link"), QStringLiteral("正在生成链接"))
                               : i18n.tr(QStringLiteral("Link generation is incomplete. Please retry."),
                                         QStringLiteral("链接生成未完成，请重试")),
                           card, theme.textSecondary, QStringLiteral("deployment-pending-") + id));
  }
  // The trimmed test keeps a log of nothing but white space from adding an empty line to the card.
  // The line shows on a closed card too, so progress stays visible.
  if (busyHere && !server.log.trimmed().isEmpty()) {
    column->addWidget(note(deploymentLastLogLine(server.log), card, theme.textSecondary,
                           QStringLiteral("deployment-logline-") + id));
  }
  if (expanded) {
    auto *divider = new QFrame(card);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::withAlpha(theme.accent, 0.5).name(QColor::HexArgb)));
    column->addWidget(divider);
    if (server.links.isEmpty()) {
      column->addWidget(note(i18n.tr(QStringLiteral("No generated links"), QStringLiteral("暂无生成链接")), card,
                             theme.textSecondary, QStringLiteral("deployment-nolinks-") + id));
    } else {
      // The links are listed but cannot be relied on until the server is ready. The hint is left
      // out when a generation can be retried, since that is then the next step and not a
      // redeployment.
      if (!server.isReady() && !server.canRetryGeneration()) {
        column->addWidget(note(i18n.tr(QStringLiteral("Redeploy to activate and verify these links"),
                                       QStringLiteral("请重新部署以确认链接已生效")),
                               card, theme.textSecondary, QStringLiteral("deployment-redeploy-note-") + id));
      }
      column->addWidget(linkTable(server, card));
    }
  }
  return card;
}

// Builds the table of an open card from the same snapshot as the card. Three columns come from the
// model, and the actions column is filled with real button widgets. Nothing here updates the table
// later; a change replaces it together with its card.
QWidget *DeploymentScreen::linkTable(const DeploymentServer &server, QWidget *parent) {
  const DesktopI18nContext i18n(this);
  const AppTheme theme = AppTheme::dark();
  const bool idle = !m_service.busyServerId().has_value();
  auto *table = new QTableView(parent);
  table->setObjectName(QStringLiteral("deployment-links-") + server.id);
  auto *model = new DeploymentLinkTableModel(table);
  // Filled before the view gets the model, so the rows and columns exist when the header is set up
  // below.
  model->setRows(deploymentLinkRows(i18n, server, idle, sharing()),
                 {i18n.tr(QStringLiteral("Name"), QStringLiteral("名称")),
                  i18n.tr(QStringLiteral("Network type"), QStringLiteral("网络类型")),
                  i18n.tr(QStringLiteral("Protocol / port"), QStringLiteral("协议/端口")), QString()});
  table->setModel(model);
  table->verticalHeader()->hide();
  table->setShowGrid(false);
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->setFocusPolicy(Qt::NoFocus);
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setTextElideMode(Qt::ElideRight);
  table->setWordWrap(false);
  table->setFrameShape(QFrame::NoFrame);
  table->setStyleSheet(QStringLiteral("QTableView { background: transparent; } QHeaderView::section { background: "
                                      "transparent; border: none; color: %1; font-size: 11px; padding: 2px 6px; }")
                           .arg(theme.textDim.name()));
  QHeaderView *header = table->horizontalHeader();
  // Sets the mode of all sections, so it has to come before the exception for the actions column.
  // That second call also needs the model in place, because a section exists only once there is a
  // column for it.
  header->setSectionResizeMode(QHeaderView::Stretch);
  header->setSectionResizeMode(DeploymentLinkTableModel::ActionsColumn, QHeaderView::Fixed);
  // Room for six slots of 32 pixels, which make 192, with 8 to spare. Another button in the row
  // needs a larger width here.
  header->resizeSection(DeploymentLinkTableModel::ActionsColumn, 200);
  header->setDefaultAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  header->setHighlightSections(false);
  // The same 38 is used for the table's fixed height below; the two have to change together.
  table->verticalHeader()->setDefaultSectionSize(38);
  const QString id = server.id;
  const QColor grey = theme.textSecondary;
  for (int row = 0; row < model->rowCount(); ++row) {
    const DeploymentLinkRow &view = model->rowAt(row);
    // Pairs row and link by position, which relies on deploymentLinkRows() giving one row per link
    // in the order of server.links. Leaving out or sorting rows there would attach the buttons to
    // the wrong link.
    const DeploymentLink link = server.links.at(row);
    const QString key = view.key;
    auto *actions = new QWidget(table);
    actions->setObjectName(QStringLiteral("deployment-link-") + key);
    auto *line = new QHBoxLayout(actions);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    if (view.local) {
      // The click asks for the opposite of the state shown when the row was built, not of the
      // state at the moment of the click. The switch goes through run(), so a failure is reported
      // like that of any other operation.
      line->addWidget(action(actions, QStringLiteral("power"), QStringLiteral("toggle-sharing-link-") + key,
                             view.enabled ? i18n.tr(QStringLiteral("Disable link"), QStringLiteral("停用链接"))
                                          : i18n.tr(QStringLiteral("Enable link"), QStringLiteral("启用链接")),
                             view.enabled ? theme.accent : grey, view.canToggle, [this, id, key, enabled = view.enabled] {
                               runDetached(run(id, [this, id, key, enabled] {
                                 return m_service.setSharedLinkEnabled(id, key, !enabled);
                               }, QString()), QStringLiteral("deployment link switch"));
                             }));
    } else {
      // As wide as the missing power button, so the other icons line up between local and remote
      // rows.
      line->addSpacing(32);
    }
    // Needed here only to see whether this link is being added right now. It stays empty if the
    // text cannot be made.
    QString text;
    try {
      text = server.linkFor(link);
    } catch (...) {
      // Shown when an action meets it; the row keeps its other cells.
    }
    // Holds copies of the record and the link, since the handlers run long after this function has
    // returned. Making the text at the click lets a failure be shown as a message at that point.
    const auto linkText = [server, link]() -> QString { return server.linkFor(link); };
    line->addWidget(action(actions, QStringLiteral("share-2"), QStringLiteral("qr-") + key,
                           i18n.tr(QStringLiteral("Show node QR code"), QStringLiteral("显示节点二维码")), theme.accent,
                           view.canShare, [this, linkText, name = link.name] {
                             try {
                               // linkText() is evaluated before the dialog's coroutine starts, so
                               // its exception reaches the catch below and not the detached task.
                               runDetached(showDeploymentQr(this, name, linkText()), QStringLiteral("deployment QR"));
                             } catch (...) {
                               message(deploymentErrorText(std::current_exception()));
                             }
                           }));
    line->addWidget(action(actions, QStringLiteral("copy"), QStringLiteral("copy-") + key,
                           i18n.tr(QStringLiteral("Copy link"), QStringLiteral("复制链接")), grey, view.canShare,
                           [this, linkText] {
                             try {
                               QGuiApplication::clipboard()->setText(linkText());
                               message(DesktopI18nContext(this).tr(QStringLiteral("Link copied"), QStringLiteral("链接已复制")));
                             } catch (...) {
                               message(deploymentErrorText(std::current_exception()));
                             }
                           }));
    // Disabled while the same text is in m_adding. An empty text never blocks the button: the
    // click then reaches add(), which tells the user why the link cannot be made.
    line->addWidget(action(actions, QStringLiteral("link"), QStringLiteral("add-") + key,
                           i18n.tr(QStringLiteral("Add to nodes"), QStringLiteral("加入节点列表")), grey,
                           view.canShare && !(text.size() > 0 && m_adding.contains(text)),
                           [this, id, link] { runDetached(add(id, link), QStringLiteral("deployment add node")); }));
    line->addWidget(action(actions, QStringLiteral("pencil"), QStringLiteral("rename-link-") + key,
                           i18n.tr(QStringLiteral("Rename"), QStringLiteral("重命名")), grey, view.canRename,
                           [this, id, link] { runDetached(renameLink(id, link), QStringLiteral("deployment rename")); }));
    // For a link whose deletion was begun but not finished, the same button becomes a retry, and
    // deleteLink() then skips its question.
    line->addWidget(action(actions, view.beingDeleted ? QStringLiteral("refresh-cw") : QStringLiteral("trash-2"),
                           QStringLiteral("delete-link-") + key,
                           view.beingDeleted ? i18n.tr(QStringLiteral("Retry link deletion"), QStringLiteral("重试删除链接"))
                                             : i18n.tr(QStringLiteral("Delete link"), QStringLiteral("删除链接")),
                           theme.danger, view.canDelete,
                           [this, id, link] { runDetached(deleteLink(id, link), QStringLiteral("deployment delete link")); }));
    line->addStretch(1);
    // The view takes ownership of the widget and keeps it placed over the cell.
    table->setIndexWidget(model->index(row, DeploymentLinkTableModel::ActionsColumn), actions);
  }
  // With both scroll bars off, the table has to be as tall as its content or rows would be cut
  // off. Three rows give the header's height plus 114 plus 4 pixels, and the page does the
  // scrolling.
  table->setFixedHeight(header->sizeHint().height() + 38 * model->rowCount() + 4);
  return table;
}

// Runs one operation and reports how it ended. The parameters are taken by value because the
// coroutine goes on after its caller's arguments may be gone. A failure of the action is turned
// into a message and not thrown on, so callers can clean up after awaiting this.
QCoro::Task<void> DeploymentScreen::run(QString serverId, std::function<QCoro::Task<void>()> action, QString success) {
  // Becomes null when the page is destroyed. It is tested before m_container in each check,
  // because m_container is a member and cannot be read once the page has gone.
  QPointer<DeploymentScreen> self(this);
  std::exception_ptr failure;
  try {
    // A lambda that is itself a coroutine keeps its captures in the lambda object and not in its
    // own frame. The copy held in the action parameter keeps them alive until the work is done.
    co_await action();
  } catch (...) {
    // Only stored here, because C++ allows no co_await inside a catch block and the host key
    // question below has to wait for the user.
    failure = std::current_exception();
  }
  // The page stays until the window goes; the service goes before it.
  if (!self || m_container.isDisposed()) {
    co_return;
  }
  if (!failure) {
    // An empty text means silence on success, for steps that show their own message or whose
    // result is visible on the page.
    if (!success.isEmpty()) {
      message(success);
    }
    co_return;
  }
  message(deploymentErrorText(failure));
  // A refused host key: nothing was sent. Only the user may trust the new key.
  const std::optional<QString> offered = m_service.offeredHostKey(serverId);
  // An ordinary failure ends here; only an offered key leads on to the question.
  if (!offered) {
    co_return;
  }
  DeploymentServer record;
  try {
    // Read again after the failed step, because the dialog needs the host and the fingerprint
    // stored now. A server removed in the meantime ends the matter without a further message.
    record = m_service.server(serverId);
  } catch (const std::out_of_range &) {
    co_return;
  }
  const bool trust = co_await askDeploymentHostKey(this, record.host, record.fingerprint, *offered);
  if (!self || !trust || m_container.isDisposed()) {
    co_return;
  }
  try {
    // Saves exactly the key the user was shown. The failed operation is not repeated, which is why
    // the message asks the user to start it again.
    co_await m_service.acceptHostKey(serverId, *offered);
    if (self) {
      message(DesktopI18nContext(this).tr(QStringLiteral("New host key saved. Run the operation again."),
                                          QStringLiteral("已保存新的主机密钥，请重新执行操作。")));
    }
  } catch (...) {
    if (self) {
      message(deploymentErrorText(std::current_exception()));
    }
  }
}

void DeploymentScreen::message(const QString &text) { TransientMessage::show(this, text); }

// Tests the connection and opens the card. The success message is made inside the step, because it
// depends on the record as the test left it, so run() gets an empty text.
QCoro::Task<void> DeploymentScreen::test(QString id) {
  QPointer<DeploymentScreen> self(this);
  std::function<QCoro::Task<void>()> step = [this, self, id]() -> QCoro::Task<void> {
    co_await m_service.test(id);
    if (!self) {
      co_return;
    }
    // Fetched after the test, not before, so the message describes what the test stored. If the
    // server has gone, the exception reaches run() and is shown there.
    const DeploymentServer record = m_service.server(id);
    m_expanded.insert(id);
    scheduleRebuild();
    message(deploymentTestMessage(DesktopI18nContext(this), record));
  };
  co_await run(id, step, QString());
}

// Checks in the order that costs the user least: the server still exists, this build can install,
// and only then the question. Nothing is sent before the confirmation.
QCoro::Task<void> DeploymentScreen::deploy(QString id) {
  QPointer<DeploymentScreen> self(this);
  DeploymentServer record;
  try {
    record = m_service.server(id);
  } catch (const std::out_of_range &) {
    co_return;
  }
  const DesktopI18nContext i18n(this);
  if (!m_service.canInstallXray()) {
    // Said before anything is asked or sent.
    message(i18n.tr(QStringLiteral("Deploying is not available in this build: it was made without the checksum of the "
                                   "Xray installer. Nothing was sent to the server. Use an official release to deploy."),
                    QStringLiteral("此版本未内置 Xray 安装脚本的校验值，无法部署。未向服务器发送任何内容，请使用正式发布版本进行部署。")));
    co_return;
  }
  // The host is put in after the translation, so every language can place {host} where its
  // sentence needs it. It comes from the record read above, before the wait.
  const bool yes = co_await askDeploymentConfirm(
      this, QStringLiteral("deployment-deploy-dialog"), i18n.tr(QStringLiteral("Deploy node"), QStringLiteral("部署节点")),
      i18n.tr(QStringLiteral("Install Xray on {host} and replace its configuration, keeping a backup. Existing generated "
                             "links are retained. The SSH account must have root privileges."),
              QStringLiteral("将在 {host} 安装 Xray 并接管其配置，原有配置会备份。已有自建链接会保留。请确保 SSH 账号具有 root 权限。"))
          .replace(QStringLiteral("{host}"), record.host),
      i18n.tr(QStringLiteral("Deploy"), QStringLiteral("开始部署")), false);
  if (!yes || !self || m_container.isDisposed()) {
    co_return;
  }
  std::function<QCoro::Task<void>()> step = [this, id] { return m_service.deploy(id); };
  co_await run(id, step, QString());
}

// Has two ways in: an unfinished generation is retried without a dialog, and otherwise the dialog
// collects the answer for a new link. Which one applies is checked again after the wait, since the
// record may have changed while the dialog was open.
QCoro::Task<void> DeploymentScreen::generate(QString id) {
  QPointer<DeploymentScreen> self(this);
  DeploymentServer record;
  try {
    record = m_service.server(id);
  } catch (const std::out_of_range &) {
    co_return;
  }
  std::optional<DeploymentGenerateAnswer> answer;
  if (!record.canRetryGeneration()) {
    // The dialog's parent is the window: what it calls must outlive this page.
    DeploymentService &service = m_service;
    // Captures the service and the id but not the page, because the dialog may still ask for a
    // port after the page has gone.
    DeploymentGenerateDialog::ProposePort propose = [&service, id](DeploymentProtocol protocol, bool local) {
      return service.nextPort(id, protocol, local);
    };
    const DeploymentSharingAccess &access = m_sharingAccess;
    DeploymentGenerateDialog::ReadSharing readSharing = [&access](const QObject *context) {
      return access.view(context);
    };
    auto *dialog = new DeploymentGenerateDialog(record, propose, readSharing, window());
    // The dialog is the receiver, so it is told of sharing changes only while it lives.
    m_sharingAccess.follow(dialog, [dialog] { dialog->sharingChanged(); });
    // open() returns at once and the coroutine waits below, so the event loop and running
    // operations go on; exec() would start a nested loop here.
    dialog->open();
    const int result = co_await dialogFinished(dialog);
    if (result == QDialog::Accepted) {
      // Taken before deleteLater(). A cancelled dialog leaves the answer empty.
      answer = dialog->answer();
    }
    dialog->deleteLater();
  }
  if (!self || m_container.isDisposed()) {
    co_return;
  }
  bool retry = false;
  try {
    retry = m_service.server(id).canRetryGeneration();
  } catch (const std::out_of_range &) {
    co_return;
  }
  // Nothing to do: the dialog was cancelled, or the generation that was to be retried has been
  // settled in the meantime.
  if (!retry && !answer) {
    co_return;
  }
  // Opens the card before the work starts, so the new link can be seen as soon as it is there.
  m_expanded.insert(id);
  scheduleRebuild();
  // Taken once, before the work starts, so the device id and host name used for the link come from
  // the same reading of sharing.
  const DeploymentSharingView view = sharing();
  std::function<QCoro::Task<void>()> step = [this, id, answer, view]() -> QCoro::Task<void> {
    // An unfinished generation goes first. If one appeared while the dialog was open, it is
    // retried and the answer is not used.
    if (m_service.server(id).canRetryGeneration()) {
      co_await m_service.retryGeneration(id);
      co_return;
    }
    // The return above leaves no case without both a retry and an answer, so the optional holds a
    // value here.
    const DeploymentGenerateAnswer a = *answer;
    // Empty device id and host name stand for a link outside the local network; the two are set or
    // left empty together.
    co_await m_service.generate(id, a.name, a.protocol, a.port, a.useLocalNetwork ? view.deviceId : QString(),
                                a.useLocalNetwork ? view.hostName : QString());
  };
  co_await run(id, step,
               DesktopI18nContext(this).tr(QStringLiteral("Link generated. Copy it or add it to your nodes."),
                                           QStringLiteral("链接已生成，可复制或加入节点列表")));
}

// Asks first and then leaves the removal to the service. No record is fetched here, so a server
// that has already gone shows up as a failure of the step, reported by run().
QCoro::Task<void> DeploymentScreen::remove(QString id) {
  QPointer<DeploymentScreen> self(this);
  const DesktopI18nContext i18n(this);
  const bool yes = co_await askDeploymentConfirm(
      this, QStringLiteral("deployment-remove-dialog"), i18n.tr(QStringLiteral("Remove server"), QStringLiteral("移除服务器")),
      i18n.tr(QStringLiteral("Remove the saved server and deployment credentials from this device. The remote service and "
                             "imported nodes will remain."),
              QStringLiteral("仅移除本机保存的服务器和部署凭据，远端服务及已导入的节点仍会保留。")),
      i18n.tr(QStringLiteral("Remove"), QStringLiteral("移除")), false);
  if (!yes || !self || m_container.isDisposed()) {
    co_return;
  }
  std::function<QCoro::Task<void>()> step = [this, id] { return m_service.remove(id); };
  co_await run(id, step, QString());
}

// An empty optional opens the dialog for a new server. The dialog belongs to the window and works
// on the service directly, so it can outlast the page, and nothing of the page is touched after
// the wait.
QCoro::Task<void> DeploymentScreen::edit(std::optional<DeploymentServer> server) {
  auto *dialog = new DeploymentServerDialog(m_service, std::move(server), window());
  co_await runDeploymentDialog(dialog);
}

// Adds the link to the node list under its name. The link's text serves as its identity, both in
// m_adding and in the search for a node that is already there.
QCoro::Task<void> DeploymentScreen::add(QString id, DeploymentLink link) {
  QPointer<DeploymentScreen> self(this);
  QString text;
  try {
    text = m_service.server(id).linkFor(link);
  } catch (...) {
    message(deploymentErrorText(std::current_exception()));
    co_return;
  }
  // Catches a second click that arrives before the queued rebuild has disabled the button.
  if (m_adding.contains(text)) {
    co_return;
  }
  m_adding.insert(text);
  scheduleRebuild();
  NodesNotifier &nodes = nodesProvider(m_container);
  AppContainer &container = m_container;
  // Captures the notifier and the container but not the page, so the link is still added if the
  // page goes away during the refresh.
  std::function<QCoro::Task<void>()> step = [&nodes, &container, text, name = link.name]() -> QCoro::Task<void> {
    // Refreshes first, so the search for a duplicate below sees the current list.
    co_await nodes.refresh();
    if (container.isDisposed()) {
      co_return;
    }
    for (const Node &node : nodes.nodes()) {
      if (node.link == text) {
        // A node with exactly this text counts as success: no second one is made, and the user
        // still gets the message that the link is in the list.
        co_return;
      }
    }
    co_await nodes.addNode(text, name);
  };
  co_await run(id, step, DesktopI18nContext(this).tr(QStringLiteral("Added to nodes"), QStringLiteral("已加入节点列表")));
  // Reached after a failure too, because run() does not pass the step's exceptions on. Otherwise
  // the button for this link would stay disabled.
  if (self) {
    m_adding.remove(text);
    scheduleRebuild();
  }
}

// Asks for the name with the present one filled in; an empty optional means the user cancelled.
// The link is then addressed by its identity and not by its row, which may have shifted while the
// dialog was open.
QCoro::Task<void> DeploymentScreen::renameLink(QString id, DeploymentLink link) {
  QPointer<DeploymentScreen> self(this);
  const std::optional<QString> name = co_await askDeploymentRename(this, link.name);
  if (!name || !self || m_container.isDisposed()) {
    co_return;
  }
  const QString key = link.identity();
  const QString newName = *name;
  std::function<QCoro::Task<void>()> step = [this, id, key, newName] { return m_service.renameLink(id, key, newName); };
  co_await run(id, step, QString());
}

// Deletes a link from the server's configuration, or resumes a deletion that did not finish.
QCoro::Task<void> DeploymentScreen::deleteLink(QString id, DeploymentLink link) {
  QPointer<DeploymentScreen> self(this);
  const QString key = link.identity();
  bool beingDeleted = false;
  try {
    // Looked up now and not taken from the row, which may be older. Only a pending deletion of
    // this very link counts; one of another link still leads to the question.
    beingDeleted = m_service.server(id).pendingDeletionId == key;
  } catch (const std::out_of_range &) {
    co_return;
  }
  // The user agreed when the deletion was first started, so a retry goes straight to the step.
  if (!beingDeleted) {
    const DesktopI18nContext i18n(this);
    const bool yes = co_await askDeploymentConfirm(
        this, QStringLiteral("deployment-delete-link-dialog"),
        i18n.tr(QStringLiteral("Delete link"), QStringLiteral("删除链接")),
        i18n.tr(QStringLiteral("Delete \"{name}\" from this device and the server configuration? Shared or imported copies "
                               "will stop working. Other links will remain."),
                QStringLiteral("从本机和服务器配置中删除「{name}」？已分享或导入的该链接将无法连接，其他链接会保留。"))
            .replace(QStringLiteral("{name}"), link.name),
        i18n.tr(QStringLiteral("Delete link"), QStringLiteral("删除链接")), true);
    if (!yes || !self || m_container.isDisposed()) {
      co_return;
    }
  }
  std::function<QCoro::Task<void>()> step = [this, id, key] { return m_service.deleteLink(id, key); };
  // The same message serves a first deletion and a completed retry; on failure run() shows the
  // error instead.
  co_await run(id, step,
               DesktopI18nContext(this).tr(QStringLiteral("Link deleted from server"), QStringLiteral("已从服务器删除链接")));
}

} // namespace zarv
