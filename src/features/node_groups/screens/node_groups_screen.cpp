/*
 * Shows the published node groups as a page with four exchangeable views: spinner, error, empty
 * hint and list of cards. rebuild() runs after a change of the groups, the nodes, the selected id
 * or the language, and picks the view from the current state; for a list with groups it first has
 * the members' figures computed, and showCards() then makes the cards and brings the list forward.
 * The card buttons start detached coroutines that select, edit or delete a group. Changes these
 * make in the providers come back through their signals to rebuild().
 */
#include "features/node_groups/screens/node_groups_screen.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/nodes/nodes_providers.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/node_groups/widgets/node_group_card.h"
#include "features/node_groups/widgets/node_group_dialog.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/spinner_view.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/desktop_toolbar.h"
#include "shared/widgets/feature_help_button.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/page_navigator.h"
#include "shared/widgets/toolbar_button.h"
#include "shared/widgets/transient_message.h"
#include "shared/widgets/wrapped_label.h"

#include <QCoroSignal>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>


namespace zarv {

namespace {

const QColor kRed = QColor(0xFFEF4444);

// The rounded frame around the list.
class ListFrame : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(0x14FFFFFF), 1));
    painter.setBrush(QColor::fromRgba(0x0AFFFFFF));
    // A 1 px pen is centred on the path, so the half-pixel inset puts the border on whole pixels
    // inside the widget: at a width of 900 the path runs from 0.5 to 899.5 and the stroke covers 0
    // to 1 and 899 to 900.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }
};

QLabel *iconLabel(const QString &icon, const QColor &color, QWidget *parent) {
  QPixmap pixmap(96, 96);
  pixmap.fill(Qt::transparent);
  {
    // The block ends the painter before the pixmap is changed further and handed to the label.
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    LucideIcon::paint(painter, QRectF(0, 0, 96, 96), icon, color);
  }
  // Set after painting, so the drawing above works in raw pixels; the 96 px image then takes 48
  // logical pixels and stays sharp on a screen with ratio 2.
  pixmap.setDevicePixelRatio(2);
  auto *label = new QLabel(parent);
  label->setPixmap(pixmap);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

QPushButton *outlinedButton(QWidget *parent) {
  auto *button = new QPushButton(parent);
  button->setCursor(Qt::PointingHandCursor);
  // HexArgb keeps the alpha of the hairline colour, which the plain name() of the text colour
  // leaves out.
  button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 6px; padding: 6px 16px; "
                                       "color: %2; background: transparent; }")
                            .arg(AppTheme::dark().hairline.name(QColor::HexArgb), AppTheme::dark().text.name()));
  return button;
}


} // namespace

// Joins the question from parts, since the word order is the same in both languages: for a group
// called Asia, "Delete", a space, the quoted name and "?". The result of the task is the user's
// answer; nothing is deleted here.
QCoro::Task<bool> confirmNodeGroupDelete(QWidget *context, const QString &groupName) {
  const DesktopI18nContext i18n(context);
  ConfirmDialogSpec spec;
  spec.namePrefix = QStringLiteral("node-group-delete");
  spec.title = i18n.tr(QStringLiteral("Delete node group"), QStringLiteral("删除节点组"));
  spec.text = i18n.tr(QStringLiteral("Delete"), QStringLiteral("确定要删除")) + QStringLiteral(" ") +
              quoted(groupName, i18n.language()) + i18n.tr(QStringLiteral("?"), QStringLiteral("？"));
  spec.confirmText = i18n.tr(QStringLiteral("Delete"), QStringLiteral("删除"));
  spec.confirmRole = DialogButtonRole::destructive;
  spec.minimumWidth = 380;
  return askConfirmation(context, std::move(spec));
}

// The order matters: build() makes the widgets that retranslate() and rebuild() write to. The
// signals report later changes only, so the last call shows the state that is already there.
NodeGroupsScreen::NodeGroupsScreen(AppContainer &container, SelectGroup selectGroup, QWidget *parent)
    : QWidget(parent), m_container(container), m_selectGroup(std::move(selectGroup)) {
  setObjectName(QStringLiteral("node-groups-screen"));
  build();
  retranslate();
  connect(&nodeGroupsProvider(m_container), &NodeGroupsNotifier::changed, this, [this] { rebuild(); });
  connect(&nodesProvider(m_container), &NodesNotifier::changed, this, [this] { rebuild(); });
  connect(&currentNodeGroupIdProvider(m_container), &CurrentNodeGroupId::changed, this, [this] { rebuild(); });
  rebuild();
}

void NodeGroupsScreen::build() {
  const AppTheme theme = AppTheme::dark();
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  m_total = new QLabel(this);
  m_total->setObjectName(QStringLiteral("node-groups-total"));
  m_total->setFont(AppTheme::uiFont(12));
  m_total->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textDim.name()));
  // refresh() empties the published list and announces the loading phase before it reads, so the
  // page turns to the spinner at once.
  m_refresh = new ToolbarButton(QString(), [this] { nodeGroupsProvider(m_container).refresh(); },
                                QStringLiteral("refresh-cw"));
  m_refresh->setObjectName(QStringLiteral("node-groups-refresh"));
  m_create = new ToolbarButton(QString(), [this] { openEditor(std::nullopt); }, QStringLiteral("plus"));
  m_create->setObjectName(QStringLiteral("node-groups-create"));
  m_toolbar = new DesktopToolbar(QString(), new FeatureHelpButton(FeatureHelpTopic::nodeGroups),
                                 {m_total, m_refresh, m_create}, this);
  m_toolbar->setObjectName(QStringLiteral("node-groups-toolbar"));
  layout->addWidget(m_toolbar);

  m_body = new QStackedWidget(this);
  layout->addWidget(m_body, 1);

  m_loading = new QWidget(m_body);
  m_loading->setObjectName(QStringLiteral("node-groups-loading"));
  auto *loadingLayout = new QVBoxLayout(m_loading);
  loadingLayout->addWidget(new SpinnerView(20, m_loading), 0, Qt::AlignCenter);
  m_body->addWidget(m_loading);

  m_error = new QWidget(m_body);
  m_error->setObjectName(QStringLiteral("node-groups-error"));
  auto *errorLayout = new QVBoxLayout(m_error);
  errorLayout->addStretch(1);
  errorLayout->addWidget(iconLabel(QStringLiteral("circle-alert"), theme.danger, m_error));
  m_errorText = new WrappedLabel(m_error);
  m_errorText->setObjectName(QStringLiteral("node-groups-error-text"));
  m_errorText->setAlignment(Qt::AlignCenter);
  m_errorText->setWordWrap(true);
  errorLayout->addWidget(m_errorText);
  m_retry = outlinedButton(m_error);
  m_retry->setObjectName(QStringLiteral("node-groups-retry"));
  connect(m_retry, &QPushButton::clicked, this, [this] { nodeGroupsProvider(m_container).refresh(); });
  errorLayout->addWidget(m_retry, 0, Qt::AlignHCenter);
  errorLayout->addStretch(1);
  m_body->addWidget(m_error);

  m_empty = new QWidget(m_body);
  m_empty->setObjectName(QStringLiteral("node-groups-empty"));
  auto *emptyLayout = new QVBoxLayout(m_empty);
  emptyLayout->setSpacing(10);
  emptyLayout->addStretch(1);
  emptyLayout->addWidget(iconLabel(QStringLiteral("f1c3"), theme.textDim, m_empty));
  m_emptyTitle = new QLabel(m_empty);
  m_emptyTitle->setFont(AppTheme::uiFont(15, QFont::DemiBold));
  m_emptyTitle->setAlignment(Qt::AlignCenter);
  emptyLayout->addWidget(m_emptyTitle);
  m_emptyText = new WrappedLabel(m_empty);
  m_emptyText->setAlignment(Qt::AlignCenter);
  m_emptyText->setWordWrap(true);
  m_emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textSecondary.name()));
  emptyLayout->addWidget(m_emptyText);
  m_emptyCreate = outlinedButton(m_empty);
  m_emptyCreate->setObjectName(QStringLiteral("node-groups-empty-create"));
  connect(m_emptyCreate, &QPushButton::clicked, this, [this] { openEditor(std::nullopt); });
  emptyLayout->addWidget(m_emptyCreate, 0, Qt::AlignHCenter);
  emptyLayout->addStretch(1);
  m_body->addWidget(m_empty);

  // The list: a frame at least 880 px wide that scrolls sideways when the
  // page is narrower; its cards scroll vertically inside it.
  m_listPage = new QWidget(m_body);
  auto *pageLayout = new QVBoxLayout(m_listPage);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  auto *sideways = new QScrollArea(m_listPage);
  sideways->setObjectName(QStringLiteral("node-group-list-scroll"));
  sideways->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport but never goes below its minimum, the frame's minListWidth
  // plus 16 px of margin on either side; a narrower viewport brings up the horizontal bar.
  sideways->setWidgetResizable(true);
  sideways->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto *margin = new QWidget;
  auto *marginLayout = new QVBoxLayout(margin);
  marginLayout->setContentsMargins(16, 16, 16, 16);
  auto *frame = new ListFrame(margin);
  frame->setObjectName(QStringLiteral("node-group-list-frame"));
  frame->setMinimumWidth(NodeGroupColumns::minListWidth);
  auto *frameLayout = new QVBoxLayout(frame);
  // Keeps the header and the cards off the border that the frame paints along its edge.
  frameLayout->setContentsMargins(1, 1, 1, 1);
  frameLayout->setSpacing(0);
  m_header = new NodeGroupListHeader(frame);
  frameLayout->addWidget(m_header);
  auto *divider = new QWidget(frame);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,20);"));
  frameLayout->addWidget(divider);
  auto *vertical = new QScrollArea(frame);
  vertical->setObjectName(QStringLiteral("node-group-list-cards-scroll"));
  vertical->setFrameShape(QFrame::NoFrame);
  vertical->setWidgetResizable(true);
  vertical->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Covers the area, its viewport and the content widget; an opaque background in one of them
  // would hide the fill painted by the frame.
  vertical->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  m_cardsBox = new QWidget;
  m_cards = new QVBoxLayout(m_cardsBox);
  m_cards->setContentsMargins(0, 0, 0, 0);
  m_cards->setSpacing(0);
  // The stretch takes the spare height, so a few cards stay at the top. It must remain the last
  // item: showCards() removes everything before it.
  m_cards->addStretch(1);
  vertical->setWidget(m_cardsBox);
  frameLayout->addWidget(vertical, 1);
  marginLayout->addWidget(frame);
  sideways->setWidget(margin);
  pageLayout->addWidget(sideways);
  m_body->addWidget(m_listPage);
}

// Sets the fixed texts only. The total, the error text and the cards are written by rebuild(), so
// a language change needs both calls.
void NodeGroupsScreen::retranslate() {
  const DesktopI18nContext i18n(this);
  m_toolbar->setTitle(i18n.trKey(QStringLiteral("nav.nodeGroups")));
  m_refresh->setLabel(i18n.tr(QStringLiteral("Refresh"), QStringLiteral("刷新")));
  m_create->setLabel(i18n.tr(QStringLiteral("New group"), QStringLiteral("新建节点组")));
  m_retry->setText(i18n.tr(QStringLiteral("Retry"), QStringLiteral("重试")));
  m_emptyTitle->setText(i18n.tr(QStringLiteral("No node groups"), QStringLiteral("暂无节点组")));
  m_emptyText->setText(i18n.tr(QStringLiteral("Group nodes for automatic selection or failover."),
                               QStringLiteral("把多个节点编组，根据策略自动选择 / 主备切换")));
  m_emptyCreate->setText(QStringLiteral("+  ") + i18n.tr(QStringLiteral("New group"), QStringLiteral("新建节点组")));
  m_header->retranslate();
}

void NodeGroupsScreen::changeEvent(QEvent *event) {
  // The toolbar is made in build(); until then there are no texts to set.
  if (event->type() == QEvent::LanguageChange && m_toolbar != nullptr) {
    retranslate();
    rebuild();
  }
  QWidget::changeEvent(event);
}

void NodeGroupsScreen::rebuild() {
  // Cards made for an earlier state are not shown over this one.
  m_figuresWork.cancel();
  const DesktopI18nContext i18n(this);
  const NodeGroupsNotifier &groups = nodeGroupsProvider(m_container);
  const bool loaded = groups.phase() == NodeGroupsNotifier::Phase::data;
  m_total->setText(i18n.tr(QStringLiteral("Total"), QStringLiteral("共")) + QStringLiteral(" ") +
                   QString::number(loaded ? groups.groups().size() : 0));
  if (groups.phase() == NodeGroupsNotifier::Phase::loading) {
    m_body->setCurrentWidget(m_loading);
    return;
  }
  if (groups.phase() == NodeGroupsNotifier::Phase::error) {
    m_errorText->setText(withReasonColon(i18n.tr(QStringLiteral("Failed to load"), QStringLiteral("加载失败"))) +
                         userMessage(groups.errorText()));
    m_body->setCurrentWidget(m_error);
    return;
  }
  if (groups.groups().isEmpty()) {
    m_body->setCurrentWidget(m_empty);
    return;
  }
  // The members' figures are looked up in the published index; for groups
  // of many thousands of members on a worker. The cards follow the newest.
  const QList<NodeGroup> list = groups.groups();
  // A node in two groups counts twice, because it is looked up once for each: groups of 3000 and
  // 2000 members make 5000, whatever they share.
  qsizetype memberIds = 0;
  for (const NodeGroup &group : list) {
    memberIds += group.nodeIds.size();
  }
  const NodesNotifier &nodes = nodesProvider(m_container);
  // Without a node list the cards are still made, from an empty view; the nodes' changed signal
  // brings the real figures later. The shared pointer keeps this view alive while a worker reads
  // it.
  const std::shared_ptr<const NodeListView> view = nodes.hasList() ? nodes.view() : NodeListView::empty();
  // The first function may run on a worker, so it captures values and no widget or provider. The
  // second gets the same copy of the list, so figures and groups match by position even if another
  // list was published meanwhile. Until it runs, the view shown before stays up.
  m_figuresWork.run(
      this, memberIds >= NodesNotifier::kViewOnWorkerFrom,
      [list, view] {
        QList<NodeGroupFigures> figures;
        for (const NodeGroup &group : list) {
          figures.append(nodeGroupFigures(group, *view));
        }
        return figures;
      },
      [this, list](QList<NodeGroupFigures> figures) { showCards(list, figures); }, QStringLiteral("Node group figures"));
}

// Needs one entry in figures for each group, in the same order.
void NodeGroupsScreen::showCards(const QList<NodeGroup> &groups, const QList<NodeGroupFigures> &figures) {
  // The cards are made again: a few rows, each a handful of views.
  while (m_cards->count() > 1) {
    QLayoutItem *item = m_cards->takeAt(0);
    if (QWidget *widget = item->widget()) {
      // Deletion waits for the event loop, as this can be reached from a click on one of these
      // very cards; hiding takes the old card off the page until then. Deleting the layout item
      // does not delete its widget.
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  const std::optional<qint64> current = currentNodeGroupIdProvider(m_container).value();
  for (int position = 0; position < groups.size(); ++position) {
    const NodeGroup &group = groups.at(position);
    // Two empty optionals compare equal, so without the has_value() test a group without an id
    // would be marked as current whenever nothing is selected.
    const bool isCurrent = group.id.has_value() && group.id == current;
    // Each action holds its own copy of the group and so acts on what the card showed, even when
    // the list has changed since.
    auto *card = new NodeGroupCard(
        group, figures.at(position), isCurrent,
        [this, group] { runDetached(useGroup(group), QStringLiteral("use node group")); },
        [this, group] { openEditor(group); },
        [this, group] { runDetached(confirmDelete(group), QStringLiteral("delete node group")); }, m_cardsBox);
    m_cards->insertWidget(position, card);
  }
  m_body->setCurrentWidget(m_listPage);
}

void NodeGroupsScreen::openEditor(std::optional<NodeGroup> group) {
  runDetached(showNodeGroupDialog(this, m_container, std::move(group)), QStringLiteral("node group editor"));
}

// Takes the group by value: the card and its callback may be replaced while the coroutine is
// suspended, and a reference into them would dangle.
QCoro::Task<void> NodeGroupsScreen::useGroup(NodeGroup group) {
  QPointer<NodeGroupsScreen> self(this);
  // A copy: the page may go while the selection runs.
  const SelectGroup select = m_selectGroup;
  QString failure;
  try {
    co_await select(group);
  } catch (const std::exception &error) {
    failure = userMessage(error);
  }
  // From here on the members and this are used, which is only valid if the page outlived the wait.
  if (!self) {
    co_return;
  }
  if (failure.isEmpty()) {
    PageNavigator::go(this, QStringLiteral("/home"));
    co_return;
  }
  const DesktopI18nContext i18n(this);
  TransientMessage::show(
      this,
      withReasonColon(i18n.tr(QStringLiteral("Unable to use group"), QStringLiteral("选择节点组失败"))) + failure);
}

QCoro::Task<void> NodeGroupsScreen::confirmDelete(NodeGroup group) {
  QPointer<NodeGroupsScreen> self(this);
  const bool yes = co_await confirmNodeGroupDelete(this, group.name);
  // The page is checked after the dialog, since it may have been closed with the question open. A
  // group without an id cannot be addressed in the store and is left alone.
  if (!yes || !group.id || !self) {
    co_return;
  }
  try {
    // No rebuild is needed here: deleteGroup() writes the shorter list and emits changed. It
    // throws while the list is not published, for instance when a refresh began during the
    // question; the stored groups then stay as they were and the reason is shown.
    nodeGroupsProvider(m_container).deleteGroup(*group.id);
  } catch (const std::exception &error) {
    const DesktopI18nContext i18n(this);
    TransientMessage::show(this, withReasonColon(i18n.tr(QStringLiteral("Delete failed"), QStringLiteral("删除失败"))) +
                                     userMessage(error));
  }
}

} // namespace zarv
