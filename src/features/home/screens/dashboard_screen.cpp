/*
 * Builds the home page and connects its widgets to the providers: toolbar, map area, current-node
 * card with the hero button, listener strip. Size flows from the page to the centred content box,
 * then to the map area, which places its overlays and has the chart refreshed. Connection commands
 * go through runAction, which runs the controller's coroutine detached and shows a failure as a
 * message. A picker gathers its choices from the providers, shows a message or a dialog, and turns
 * the answer into such a command. The coroutines hold the page by QPointer, as it can close
 * meanwhile.
 */
#include "features/home/screens/dashboard_screen.h"

#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "features/connect/connect_providers.h"
#include "features/dashboard/dashboard_providers.h"
#include "features/dashboard/providers/dashboard_vm_notifier.h"
#include "features/dashboard/providers/traffic_history.h"
#include "features/home/providers/home_actions.h"
#include "features/home/providers/home_pickers.h"
#include "features/home/providers/home_view_model.h"
#include "features/home/widgets/choice_dialog.h"
#include "features/home/widgets/current_node_card.h"
#include "features/home/widgets/hero_card.h"
#include "features/home/widgets/node_picker_dialog.h"
#include "features/home/widgets/proxy_listener_controls.h"
#include "features/home/widgets/stats_tiles.h"
#include "features/home/widgets/traffic_chart.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_filter.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/policy/providers/resolved_policy.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/desktop_dropdown.h"
#include "shared/widgets/desktop_toolbar.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/transient_message.h"
#include "shared/widgets/wrapped_label.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace zarv {

// A slot for a card built elsewhere, showing a quiet empty state until then.
class HomeCardSlot : public QWidget {
public:
  // The empty-state label stays in the layout for the slot's whole life. setCard() only hides it,
  // so setting a null card brings it back.
  HomeCardSlot(const QString &name, QWidget *parent) : QWidget(parent) {
    setObjectName(name);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_empty = new WrappedLabel(this);
    m_empty->setObjectName(name + QStringLiteral("-empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::dark().textDim.name()));
    layout->addWidget(m_empty);
  }
  // The slot owns its card: the previous one is deleted and the new one becomes a child. m_card is
  // a QPointer, so a card destroyed elsewhere reads as null and the delete does nothing. The
  // argument must not be the card already held, since that one is deleted first.
  void setCard(QWidget *card) {
    delete m_card;
    m_card = card;
    m_empty->setVisible(card == nullptr);
    if (card != nullptr) {
      card->setParent(this);
      layout()->addWidget(card);
      card->show();
    }
  }
  QWidget *card() const { return m_card; }
  void setEmptyText(const QString &text) { m_empty->setText(text); }
  void setFramed(bool framed) { m_framed = framed; }

protected:
  void paintEvent(QPaintEvent *) override {
    // With a card in place the slot paints nothing, so no second frame shows behind it.
    if (m_card != nullptr) {
      return;
    }
    const AppTheme theme = AppTheme::dark();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    // The half-pixel inset puts the one-pixel outline on pixel centres, so it is drawn sharp and
    // is not cut off at the widget's edge.
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_framed ? 10 : 14, m_framed ? 10 : 14);
    painter.fillPath(frame, m_framed ? AppTheme::withAlpha(theme.surface, 0.9) : theme.cardFill);
    painter.setPen(theme.hairline);
    painter.drawPath(frame);
  }

private:
  QLabel *m_empty;
  QPointer<QWidget> m_card;
  bool m_framed = false;
};

// The map with its overlays, placed by the map-area rules.
class HomeMapArea : public QWidget {
public:
  HomeMapArea(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home-map-area"));
    map = new HomeCardSlot(QStringLiteral("home-map-slot"), this);
    speedTest = new HomeCardSlot(QStringLiteral("home-speedtest-slot"), this);
    speedTest->setFramed(true);
  }
  // Computes the whole arrangement afresh from the current size, direction and cards, so it must
  // run again whenever one of these changes. The raise calls set the stacking: the map lowest,
  // then the statistics, the chart and the speed test on top.
  void place() {
    // stats is held as a plain QWidget. While it is null the cast gives null too, and a wanted
    // width of 0 is passed, which is also homeMapLayout's default.
    const auto *strip = qobject_cast<const Stats2x2 *>(stats);
    const QWidget *speedTestCard = speedTest->card();
    const HomeMapLayout layout =
        homeMapLayout(width(), height(), layoutDirection() == Qt::RightToLeft, strip != nullptr ? strip->wantedWidth() : 0,
                      speedTestCard != nullptr ? speedTestCard->minimumSizeHint().height() : 0);
    map->setGeometry(rect());
    map->lower();
    // The property is written only when it changes, which spares the map a repaint on each pass. A
    // card that never had it reads as false, the same as an uncovered caption.
    if (QWidget *card = map->card(); card != nullptr && card->property("legendCovered").toBool() != layout.captionCovered) {
      card->setProperty("legendCovered", layout.captionCovered);
      card->update();
    }
    if (stats != nullptr) {
      stats->setVisible(layout.showStats);
      stats->setGeometry(layout.stats.toRect());
      stats->raise();
    }
    if (chart != nullptr) {
      chart->setGeometry(layout.chart.toRect());
      chart->raise();
    }
    speedTest->setProperty("compact", layout.speedTestCompact);
    QRectF speedTestRect = layout.speedTest;
    // The card takes the form the slot needs: a card with a "compact"
    // property switches to it.
    if (QWidget *card = speedTest->card()) {
      card->setProperty("compact", layout.speedTestCompact);
      // The compact line keeps the height of its run button: in a very low
      // map area the slot grows upward over the chart's room, inside the area.
      const double least = std::min<double>(card->minimumSizeHint().height(), height());
      if (layout.speedTestCompact && speedTestRect.height() < least) {
        // The bottom edge stays put and the top moves up. In an area 100 high, a slot at top 70
        // and 24 high that needs 40 has its bottom at 94 and becomes top 54, height 40. A bottom
        // above 40 would be moved down to 40, so the top never goes below zero.
        const double bottom = std::clamp<double>(speedTestRect.bottom(), least, height());
        speedTestRect = QRectF(speedTestRect.left(), bottom - least, speedTestRect.width(), least);
      }
    }
    speedTest->setGeometry(speedTestRect.toRect());
    speedTest->raise();
    chartCompact = layout.chartCompact;
  }

  HomeCardSlot *map;
  HomeCardSlot *speedTest;
  // The page sets stats and chart after construction, because both are created as children of this
  // area. Until then place() skips them.
  QWidget *stats = nullptr;
  QWidget *chart = nullptr;
  // The form the last place() chose for the chart. The page's refreshChart() reads it and passes
  // it on with the data.
  bool chartCompact = false;

protected:
  void resizeEvent(QResizeEvent *) override {
    // Must come before the callback, which refreshes the chart with the chartCompact value that
    // place() sets.
    place();
    if (onResize) {
      onResize();
    }
  }
  void changeEvent(QEvent *event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) {
      place();
    }
  }

public:
  std::function<void()> onResize;
};

DashboardScreen::DashboardScreen(AppContainer &container, QWidget *parent) : QWidget(parent), m_container(container) {
  setObjectName(QStringLiteral("dashboard-screen"));
  // The language selector: a globe and the dropdown.
  auto *languageBox = new QWidget;
  languageBox->setObjectName(QStringLiteral("home-language-switcher"));
  languageBox->setFixedSize(190, 34);
  auto *languageRow = new QHBoxLayout(languageBox);
  languageRow->setContentsMargins(0, 0, 0, 0);
  languageRow->setSpacing(6);
  auto *globe = new QLabel(languageBox);
  globe->setPixmap(LucideIcon::pixmap(QStringLiteral("globe"), AppTheme::dark().textSecondary, 16, 2));
  languageRow->addWidget(globe);
  m_language = new DesktopDropdown(languageBox);
  m_language->setObjectName(QStringLiteral("home-language-dropdown"));
  m_language->setMenuMaxHeight(420);
  languageRow->addWidget(m_language, 1);
  m_language->setOnChanged([this](const QVariant &value) {
    // A store that refuses the choice is said here, as on the settings
    // page; the list goes on showing the stored language.
    if (value.isValid() && !value.toString().isEmpty()) {
      TransientMessage::saved(m_language, [this, &value] { appStorageProvider(m_container).setLocale(value.toString()); });
    }
  });
  m_toolbar = new DesktopToolbar(QString(), nullptr, {languageBox});

  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(m_toolbar);
  m_body = new QWidget(this);
  column->addWidget(m_body, 1);
  m_box = new QWidget(m_body);
  m_box->setObjectName(QStringLiteral("home-content"));
  auto *content = new QVBoxLayout(m_box);
  content->setContentsMargins(16, 16, 16, 16);
  content->setSpacing(8);
  m_map = new HomeMapArea(m_box);
  m_stats = new Stats2x2(container, m_map);
  m_chart = new TrafficChart24h(m_map);
  m_map->stats = m_stats;
  // The strip's wanted width is an input of homeMapLayout, so the overlays are placed again at
  // once and do not wait for a resize.
  connect(m_stats, &Stats2x2::wantedWidthChanged, m_map, [this] { m_map->place(); });
  m_map->chart = m_chart;
  m_map->onResize = [this] { refreshChart(); };
  content->addWidget(m_map, 1);

  auto *hero = new HeroCard(container, [this] { onConnect(); }, [this] { onReconnect(); },
                            [this] { onDisconnect(); });
  m_card = new CurrentNodeCard(container,
                               {[this] { showNodePicker(); }, [this] { showGroupPicker(); },
                                [this] { showSubscriptionPicker(); }, [this] { showPolicyPicker(); },
                                [this] { showFrontProxyPicker(); }},
                               hero, m_box);
  // The base height for normal text. The handler below starts from this same base each time, so
  // the extra height replaces the previous one and does not add up.
  m_card->setFixedHeight(currentNodeCardHeight(1.0));
  // A connect failure with its remedy reads whole: the card grows for its
  // lines. Queued: the wish changes while the card's own layout places the
  // connect button, and a card resized in the middle of that pass would keep
  // its other columns at the height it had before.
  connect(
      hero, &HeroCard::wantedExtraHeightChanged, m_card,
      [this, hero] { m_card->setFixedHeight(currentNodeCardHeight(1.0) + hero->wantedExtraHeight()); },
      Qt::QueuedConnection);
  content->addWidget(m_card);
  m_listeners = new ProxyListenerControls(container, m_box);
  content->addWidget(m_listeners);

  connect(&trafficHistoryProvider(container), &TrafficHistoryNotifier::changed, this, [this] { refreshChart(); });
  connect(appStorageProvider(container).box(), &Box::keyChanged, this, [this](const QString &key) {
    // The box reports other keys through the same signal; they do not affect the texts of this
    // page.
    if (key == QLatin1String("locale")) {
      refreshTexts();
    }
  });
  // Both calls write to widgets created above and read the providers, so they come last. They give
  // the page its first texts and chart data before any signal arrives.
  refreshTexts();
  refreshChart();
}

DashboardScreen::~DashboardScreen() = default;

// Hands the card over to the slot, which deletes the one before. The placing runs again because a
// new card has not yet been told whether its caption is covered, and no resize would follow to
// tell it.
void DashboardScreen::setMapCard(QWidget *card) {
  m_map->map->setCard(card);
  m_map->place();
}

// Ownership passes to the slot as for the map card. The new card's minimum height can change where
// the chart and the speed test go, so the whole area is placed again.
void DashboardScreen::setSpeedTestCard(QWidget *card) {
  m_map->speedTest->setCard(card);
  m_map->place();
}

// Runs at construction, when the language or the parent changes, and when the stored locale
// changes. The option labels depend on the current language, so the list is rebuilt each time, and
// before the value is set, so that the selection refers to the new list.
void DashboardScreen::refreshTexts() {
  const DesktopI18nContext i18n(this);
  m_toolbar->setTitle(i18n.trKey(QStringLiteral("nav.dashboard")));
  QList<DesktopDropdownOption> options;
  for (const LanguageOption &option : languageOptions(i18n.language())) {
    options.append(DesktopDropdown::option(option.value, option.label));
  }
  m_language->setOptions(options);
  // The selection follows the stored choice and not the language in use: with "system" stored,
  // that entry stays selected whatever language the page is shown in.
  m_language->setValue(QVariant::fromValue(languageSelection(appStorageProvider(m_container).locale())));
  m_map->map->setEmptyText(i18n.tr(QStringLiteral("World map"), QStringLiteral("世界地图")));
  m_map->speedTest->setEmptyText(i18n.tr(QStringLiteral("Speed test"), QStringLiteral("测速")));
}

// Runs for each change of the traffic history and after each resize of the map area. It passes
// both complete series again, with the peak and average already formatted, so the chart needs no
// earlier call to build on.
void DashboardScreen::refreshChart() {
  const TrafficHistory &history = trafficHistoryProvider(m_container).value();
  m_chart->setData(history.direct, history.proxied, megabytesPerSecondText(history.peak()),
                   megabytesPerSecondText(history.average()), m_map->chartCompact);
}

void DashboardScreen::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // Qt lets the page's layout handle the resize before this handler runs, so m_body already has
  // its new size here.
  layoutContent();
}

void DashboardScreen::layoutContent() {
  // m_box is in no layout, so its geometry is set by hand. It fills the body up to 1840 by 1040
  // and is centred in anything larger: a body 2000 wide leaves 80 on each side.
  m_box->setGeometry(homeContentRect(m_body->size()).toRect());
}

void DashboardScreen::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ParentChange) {
    // The page is built before it is placed: its views take the language of
    // the place they arrive in.
    QEvent change(QEvent::LanguageChange);
    // Qt passes a language change on to child widgets, but a parent change does not reach them
    // that way, so it is sent by hand. findChildren also finds nested widgets. sendEvent delivers
    // at once and takes no ownership, so one event on the stack serves them all.
    for (QWidget *child : findChildren<QWidget *>()) {
      QCoreApplication::sendEvent(child, &change);
    }
  }
  // The loop above reaches only the children. The toolbar title, the language options and the
  // empty texts are set by the page itself, so both events end here.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    refreshTexts();
  }
}

void DashboardScreen::showMessage(const QString &text) { TransientMessage::show(this, text); }

// Takes over the operation and returns at once. The lambda captures nothing and gets its values as
// parameters, because parameters are kept in the coroutine's frame, while captures would vanish
// with the temporary lambda at the first suspension. The other detached lambdas here follow the
// same rule. Closing the page drops only the message; the operation is still awaited to its end.
void DashboardScreen::runAction(QCoro::Task<void> operation) {
  runDetached(
      [](QPointer<DashboardScreen> self, QCoro::Task<void> operation) -> QCoro::Task<void> {
        const std::optional<QString> failure = co_await runHomeAction(std::move(operation));
        // A page that was closed meanwhile shows nothing.
        if (failure && self) {
          self->showMessage(*failure);
        }
      }(QPointer<DashboardScreen>(this), std::move(operation)),
      QStringLiteral("home page action"));
}

void DashboardScreen::onConnect() { runAction(coreConnectionControllerProvider(m_container).connect()); }
void DashboardScreen::onReconnect() { runAction(coreConnectionControllerProvider(m_container).reconnect()); }
void DashboardScreen::onDisconnect() { runAction(coreConnectionControllerProvider(m_container).disconnect()); }

// The request is read in a fixed order: nodes to test first lead to the test offer, a message
// takes the place of the dialog, and otherwise the dialog opens. offerNodeTest() calls this method
// again once a node can be chosen.
void DashboardScreen::showNodePicker() {
  const QString language = DesktopI18nContext(this).language();
  NodesNotifier &nodes = nodesProvider(m_container);
  const NodePickerRequest request =
      nodePickerRequest(*nodes.view(),
                        subscriptionsProvider(m_container).subscriptions(), currentNodeIdProvider(m_container).id(),
                        language);
  if (!request.nodesToTest.isEmpty()) {
    runDetached(offerNodeTest(request.nodesToTest), QStringLiteral("home node test offer"));
    return;
  }
  if (request.message) {
    showMessage(*request.message);
    return;
  }
  auto *dialog = new NodePickerDialog(request.nodes, request.subscriptions, request.selectedId, false, this);
  runDetached(
      [](QPointer<DashboardScreen> self, NodePickerDialog *dialog, AppContainer *container) -> QCoro::Task<void> {
        const NodePickerResult result = co_await NodePickerDialog::ask(dialog);
        // Any result other than a node changes nothing, and neither does an answer that comes
        // after the page has closed.
        if (!self || !std::holds_alternative<Node>(result)) {
          co_return;
        }
        self->runAction(coreConnectionControllerProvider(*container).selectNode(std::get<Node>(result)));
      }(QPointer<DashboardScreen>(this), dialog, &m_container),
      QStringLiteral("node picker"));
}

// Works like the node picker but without a test offer. The current node, the current group and the
// front proxy in use go into the request, which answers with either a message or the nodes to
// list.
void DashboardScreen::showFrontProxyPicker() {
  const QString language = DesktopI18nContext(this).language();
  NodesNotifier &nodes = nodesProvider(m_container);
  CoreConnectionController &controller = coreConnectionControllerProvider(m_container);
  const NodePickerRequest request = frontProxyPickerRequest(
      *nodes.view(), subscriptionsProvider(m_container).subscriptions(),
      controller.currentNode(), controller.currentNodeGroup(), currentFrontProxyNodeIdProvider(m_container).value(),
      language);
  if (request.message) {
    showMessage(*request.message);
    return;
  }
  auto *dialog = new NodePickerDialog(request.nodes, request.subscriptions, request.selectedId, true, this);
  runDetached(
      [](QPointer<DashboardScreen> self, NodePickerDialog *dialog, AppContainer *container) -> QCoro::Task<void> {
        const NodePickerResult result = co_await NodePickerDialog::ask(dialog);
        if (!self) {
          co_return;
        }
        CoreConnectionController &controller = coreConnectionControllerProvider(*container);
        // A chosen node becomes the front proxy and the dialog's own action clears it. Any other
        // result leaves the setting as it is.
        if (const Node *node = std::get_if<Node>(&result)) {
          self->runAction(controller.setFrontProxy(*node));
        } else if (std::holds_alternative<NodePickerAction>(result)) {
          self->runAction(controller.setFrontProxy(std::nullopt));
        }
      }(QPointer<DashboardScreen>(this), dialog, &m_container),
      QStringLiteral("front proxy picker"));
}

// A member coroutine keeps only a bare this, so after each wait self is tested before the page is
// used. The container is held in a local, since m_container could not be read through a closed
// page. The ids come by value, so they live in the coroutine's frame until the test is done.
QCoro::Task<void> DashboardScreen::offerNodeTest(QList<qint64> ids) {
  QPointer<DashboardScreen> self(this);
  AppContainer *container = &m_container;
  const DesktopI18nContext i18n(this);
  const NodeTestOffer offer = nodeTestOffer(static_cast<int>(ids.size()), i18n.language());
  ConfirmDialogSpec spec;
  spec.namePrefix = QStringLiteral("home-node-test");
  spec.title = offer.title;
  spec.text = offer.text;
  spec.confirmText = offer.confirm;
  const bool test = co_await askConfirmation(this, spec);
  if (!test || !self) {
    co_return;
  }
  showMessage(nodeTestRunningText(static_cast<int>(ids.size()), i18n.language()));
  // Awaited to the end even when the page closes meanwhile; only what would be shown afterwards is
  // dropped.
  const std::optional<QString> failure = co_await runHomeAction(nodesProvider(*container).testNodes(ids));
  if (!self) {
    co_return;
  }
  if (failure) {
    showMessage(
        withReasonColon(DesktopI18nContext(this).tr(QStringLiteral("Check failed"), QStringLiteral("检测失败"))) +
        *failure);
    co_return;
  }
  if (nodesProvider(*container).view()->switchCandidateCount() == 0) {
    // Not the same question again: the test has just been run.
    showMessage(nodeTestNonePassedText(DesktopI18nContext(this).language()));
    co_return;
  }
  // At least one node can be switched to now. The picker builds its request anew, so it lists the
  // state after the test and not the one the offer was made from.
  showNodePicker();
}

void DashboardScreen::showGroupPicker() {
  const QString language = DesktopI18nContext(this).language();
  NodeGroupsNotifier &groups = nodeGroupsProvider(m_container);
  if (groups.phase() == NodeGroupsNotifier::Phase::loading) {
    // Read on a worker: the picker opens once the list is there.
    runDetached(
        [](QPointer<DashboardScreen> self, QPointer<NodeGroupsNotifier> groups) -> QCoro::Task<void> {
          // The notifier is held by QPointer like the page, because either can be destroyed before
          // the list is read.
          if (groups) {
            co_await groups->loaded();
          }
          // Opens again only when the phase has moved on from loading, so a wait that ends without
          // a change of phase does not start another one.
          if (self && groups && groups->phase() != NodeGroupsNotifier::Phase::loading) {
            self->showGroupPicker();
          }
        }(QPointer<DashboardScreen>(this), QPointer<NodeGroupsNotifier>(&groups)),
        QStringLiteral("node group picker"));
    return;
  }
  const GroupPickerRequest request =
      groupPickerRequest(groups.groups(), currentNodeGroupIdProvider(m_container).value(), language);
  if (request.message) {
    showMessage(*request.message);
    return;
  }
  AppContainer *container = &m_container;
  // This lambda outlives the call, as the connection below runs it again. It therefore copies the
  // request and the language and holds the container by pointer, not the page. Rebuilt rows come
  // from the same copied groups, so their order stays fixed while the dialog is open.
  const auto rows = [container, request, language] {
    NodesNotifier &nodes = nodesProvider(*container);
    // Each group's members are looked up in the published index.
    const std::shared_ptr<const NodeListView> list = nodes.hasList() ? nodes.view() : NodeListView::empty();
    QList<ChoiceRow> result;
    for (const NodeGroup &group : request.groups) {
      // The has_value() test keeps a group without an id from being marked as current when no
      // group is selected.
      result.append({QStringLiteral("group-choice-%1").arg(group.id.value_or(0)), QStringLiteral("f1c3"), QString(),
                     group.name, groupPickerSubtitle(group, *list, language),
                     group.id.has_value() && group.id == request.selectedGroupId, true});
    }
    return result;
  };
  auto *dialog = new ChoiceDialog(DesktopI18nContext(this).tr(QStringLiteral("Select node group"),
                                                              QStringLiteral("切换节点组")),
                                  rows(), QString(), 440, std::nullopt, this);
  dialog->setObjectName(QStringLiteral("group-picker-dialog"));
  // The member counts follow the node list while the dialog is open.
  connect(&nodesProvider(m_container), &NodesNotifier::changed, dialog, [dialog, rows] { dialog->setRows(rows()); });
  runDetached(
      [](QPointer<DashboardScreen> self, ChoiceDialog *dialog, AppContainer *container,
         QList<NodeGroup> groups) -> QCoro::Task<void> {
        const std::optional<int> chosen = co_await ChoiceDialog::ask(dialog);
        if (!self || !chosen) {
          co_return;
        }
        // The answer is a row index. groups is a copy of the list the rows were built from, so the
        // index still fits if the notifier's groups change while the dialog is open.
        self->runAction(coreConnectionControllerProvider(*container).selectNodeGroup(groups.at(*chosen)));
      }(QPointer<DashboardScreen>(this), dialog, &m_container, request.groups),
      QStringLiteral("node group picker"));
}

// An empty list is not turned into a message as in the group and policy pickers. The dialog opens
// all the same and is given the import hint, where those two pass an empty text.
void DashboardScreen::showSubscriptionPicker() {
  const DesktopI18nContext i18n(this);
  const QString language = i18n.language();
  const QList<NodeSubscription> subscriptions = subscriptionsProvider(m_container).subscriptions();
  const std::optional<NodeSubscription> current = coreConnectionControllerProvider(m_container).currentSubscription();
  QList<ChoiceRow> rows;
  for (const NodeSubscription &subscription : subscriptions) {
    rows.append({QStringLiteral("subscription-choice-%1").arg(subscription.id), QStringLiteral("rss"), QString(),
                 subscription.name, subscriptionPickerSubtitle(subscription, language),
                 current && current->id == subscription.id, false});
  }
  auto *dialog = new ChoiceDialog(
      i18n.tr(QStringLiteral("Switch subscription"), QStringLiteral("切换订阅")), rows,
      i18n.tr(QStringLiteral("Import a subscription first"), QStringLiteral("请先导入订阅")), 420, std::nullopt, this);
  dialog->setObjectName(QStringLiteral("subscription-picker-dialog"));
  runDetached(
      [](QPointer<DashboardScreen> self, ChoiceDialog *dialog, AppContainer *container,
         QList<NodeSubscription> subscriptions) -> QCoro::Task<void> {
        const std::optional<int> chosen = co_await ChoiceDialog::ask(dialog);
        if (!self || !chosen) {
          co_return;
        }
        // Selecting does not connect.
        self->runAction(coreConnectionControllerProvider(*container).selectSubscription(subscriptions.at(*chosen)));
      }(QPointer<DashboardScreen>(this), dialog, &m_container, subscriptions),
      QStringLiteral("subscription picker"));
}

void DashboardScreen::showPolicyPicker() {
  const DesktopI18nContext i18n(this);
  const QString language = i18n.language();
  // A policy list that has no value yet is treated as an empty one, and the request decides
  // whether that calls for a message.
  const PolicyPickerRequest request = policyPickerRequest(policyListProvider(m_container).value().value_or(QList<Policy>()),
                                                          activePolicyProvider(m_container).value(), language);
  if (request.message) {
    showMessage(*request.message);
    return;
  }
  QList<ChoiceRow> rows;
  for (const Policy &policy : request.policies) {
    const QString icon = policyIconName(policy.emoji);
    // An emoji with an icon name is passed as that icon and the text stays empty. Without one the
    // emoji itself is passed, so a row never carries both.
    rows.append({QStringLiteral("policy-choice-%1").arg(policy.id.value_or(0)), icon,
                 icon.isEmpty() ? policy.emoji : QString(), policy.name,
                 policyPickerSubtitle(policy, language), policy.id == request.activePolicyId, true});
  }
  // The height argument is 68 for each row, capped at 420: three rows give 204, six give 408, and
  // seven would give 476 and get 420.
  auto *dialog = new ChoiceDialog(i18n.tr(QStringLiteral("Switch routing policy"), QStringLiteral("切换分流策略")), rows,
                                  QString(), 440, std::min(68 * static_cast<int>(rows.size()), 420), this);
  dialog->setObjectName(QStringLiteral("policy-picker-dialog"));
  runDetached(
      [](QPointer<DashboardScreen> self, ChoiceDialog *dialog, AppContainer *container,
         QList<Policy> policies) -> QCoro::Task<void> {
        const std::optional<int> chosen = co_await ChoiceDialog::ask(dialog);
        if (!self || !chosen) {
          co_return;
        }
        // The index points into the copied policies, in the order of the rows, so a later change
        // of the policy list cannot shift the choice.
        self->runAction(coreConnectionControllerProvider(*container).selectPolicy(policies.at(*chosen)));
      }(QPointer<DashboardScreen>(this), dialog, &m_container, request.policies),
      QStringLiteral("policy picker"));
}

} // namespace zarv
