#include "app/sidebar.h"

#include "app/app_router.h"
#include "app/app_routes.h"
#include "features/dashboard/dashboard_providers.h"
#include "shared/theme/app_theme.h"
#include "app/import_dialog_opener.h"
#include "app/sidebar_free_import_item.h"
#include "app/sidebar_nav_item.h"
#include "app/sidebar_scroll_cue.h"
#include "app/sidebar_status_card.h"
#include "base/async/async.h"
#include "base/container/app_container.h"
#include "base/i18n/desktop_i18n_context.h"
#include "features/free_subscriptions/free_subscriptions_providers.h"
#include "features/free_subscriptions/services/free_subscription_catalog.h"
#include "features/network_sharing/network_sharing_providers.h"
#include "features/network_sharing/widgets/network_sharing_footer.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/widgets/import_subscription_dialog.h"
#include "features/connect/connect_providers.h"
#include "features/nodes/nodes_providers.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zarv {

namespace {

constexpr SidebarSection kSections[] = {SidebarSection::common, SidebarSection::advanced, SidebarSection::monitor,
                                        SidebarSection::app};

// The entries of one section, in route-table order.
QList<NavEntry> sectionEntries(SidebarSection section) {
  QList<NavEntry> entries;
  for (const AppRoute &route : appRoutes()) {
    if (route.section == section) {
      entries.append(NavEntry{route.pathText(), route.label, route.icon});
    }
  }
  return entries;
}

} // namespace

QList<NavEntry> Sidebar::entries() {
  QList<NavEntry> all;
  for (const SidebarSection section : kSections) {
    all.append(sectionEntries(section));
  }
  return all;
}

Sidebar::Sidebar(AppContainer &container, AppRouter &router, QWidget *parent)
    : QWidget(parent), m_container(container), m_router(router), m_nodes(nodesProvider(container)),
      m_subscriptions(subscriptionsProvider(container)) {
  setObjectName(QStringLiteral("sidebar"));
  setFixedWidth(kWidth);
  const AppTheme theme = AppTheme::dark();

  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 1, 0);
  column->setSpacing(0);

  auto *cardHolder = new QWidget(this);
  m_cardHolder = cardHolder;
  auto *cardLayout = new QVBoxLayout(cardHolder);
  cardLayout->setContentsMargins(12, 14, 12, 8);
  m_card = new SidebarStatusCard(dashboardVmProvider(container), connectionTickerProvider(container), router, cardHolder);
  cardLayout->addWidget(m_card);
  column->addWidget(cardHolder);

  m_scroll = new QScrollArea(this);
  m_scroll->setObjectName(QStringLiteral("sidebar-nav-scroll"));
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->viewport()->setAutoFillBackground(false);
  auto *listWidget = new QWidget(m_scroll);
  m_listWidget = listWidget;
  listWidget->setAutoFillBackground(false);
  m_list = new QVBoxLayout(listWidget);
  m_list->setContentsMargins(12, 2, 12, 12);
  m_list->setSpacing(1);
  for (const SidebarSection section : kSections) {
    const QString titleKey = sidebarSectionTitleKey(section);
    auto *title = new QLabel(listWidget);
    title->setObjectName(QStringLiteral("sidebar-") + QString(titleKey).replace(QLatin1Char('.'), QLatin1Char('-')));
    QFont font = AppTheme::uiFont(10.5, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    title->setFont(font);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textDim.name()));
    title->setContentsMargins(10, 12, 10, 5);
    m_sectionTitles.append({title, titleKey});
    m_list->addWidget(title);
    for (const NavEntry &entry : sectionEntries(section)) {
      auto *item = new SidebarNavItem(entry, listWidget);
      const QString path = entry.path;
      connect(item, &QAbstractButton::clicked, this, [this, path] { m_router.go(path); });
      m_items.append(item);
      m_list->addWidget(item);
    }
  }
  m_list->addStretch(1);
  m_scroll->setWidget(listWidget);
  column->addWidget(m_scroll, 1);

  m_footer = new NetworkSharingFooter(networkSharingProvider(m_container), [this] { m_router.go(QStringLiteral("/settings")); }, this);
  column->addWidget(m_footer);
  m_cueUp = new SidebarScrollCue(m_scroll, SidebarScrollCue::Edge::top);
  m_cueDown = new SidebarScrollCue(m_scroll, SidebarScrollCue::Edge::bottom);
  // Queued: the card's lines are measured once its layout has taken the change.
  connect(m_card, &SidebarStatusCard::linesChanged, this, &Sidebar::fitHeight, Qt::QueuedConnection);

  connect(&m_nodes, &NodesNotifier::changed, this, &Sidebar::updateFreeImport);
  connect(&m_subscriptions, &SubscriptionsNotifier::changed, this, &Sidebar::updateFreeImport);
  retranslateSections();
  fitWidth();
  updateFreeImport();
  setLocation(router.path());
}

void Sidebar::setLocation(const QString &path) {
  m_location = path;
  for (SidebarNavItem *item : m_items) {
    item->setSelected(item->entry().path == path);
  }
}

void Sidebar::updateFreeImport() {
  // Only once the node list is loaded: a list still loading, or one that
  // failed to load, is not an empty one.
  // A build without the free-subscription service has nothing to offer here.
  const bool offer = freeSubscriptionsProvider(m_container).available() && m_nodes.hasList() &&
                     m_nodes.nodes().isEmpty() && m_subscriptions.subscriptions().isEmpty();
  if (offer && m_freeImport == nullptr) {
    m_freeImport = new SidebarFreeImportItem(
        [this] {
          openImportSubscriptionDialog(this, m_container, m_router, /*initialFree=*/true, /*fromEmptySidebar=*/true);
        },
        m_list->parentWidget());
    // After the last entry, before the stretch.
    m_list->insertSpacing(m_list->count() - 1, 10);
    m_list->insertWidget(m_list->count() - 1, m_freeImport);
    fitHeight();
  } else if (!offer && m_freeImport != nullptr) {
    // Takes no space once either list has an element.
    const int index = m_list->indexOf(m_freeImport);
    m_list->removeWidget(m_freeImport);
    delete m_freeImport;
    m_freeImport = nullptr;
    if (index > 0) {
      QLayoutItem *spacing = m_list->takeAt(index - 1);
      delete spacing;
    }
    fitHeight();
  }
}

void Sidebar::applyDensity(int level) {
  // Full, compact and tight spacing; the tight one is for the smallest
  // windows a display gives, in scripts with tall lines.
  struct Density {
    int row;
    int titleTop;
    int titleBottom;
    int cardTop;
    int cardBottom;
    int listBottom;
  };
  static constexpr Density kDensities[] = {{38, 12, 5, 14, 8, 12}, {32, 7, 2, 10, 4, 6}, {29, 5, 1, 8, 3, 4}};
  const Density &density = kDensities[qBound(0, level, 2)];
  m_compact = level > 0;
  for (SidebarNavItem *item : m_items) {
    item->setRowHeight(density.row);
  }
  for (const auto &[label, key] : m_sectionTitles) {
    label->setContentsMargins(10, density.titleTop, 10, density.titleBottom);
  }
  m_card->setCompact(m_compact);
  m_cardHolder->layout()->setContentsMargins(12, density.cardTop, 12, density.cardBottom);
  m_list->setContentsMargins(12, 2, 12, density.listBottom);
}

void Sidebar::fitHeight() {
  // Measured at the full spacing each time, so the choice depends only on
  // the height and what the card and the list hold, never on the last choice.
  if (m_fitting || height() <= 0) {
    return;
  }
  m_fitting = true;
  for (int level = 0; level <= 2; ++level) {
    applyDensity(level);
    // The card's hint may take two lines: its height follows the width.
    const int card = m_cardHolder->hasHeightForWidth() ? m_cardHolder->heightForWidth(width())
                                                       : m_cardHolder->sizeHint().height();
    const int need = card + m_listWidget->sizeHint().height() + m_footer->sizeHint().height();
    if (need <= height()) {
      break;
    }
  }
  m_fitting = false;
  m_cueUp->refresh();
  m_cueDown->refresh();
}

void Sidebar::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  fitHeight();
}

void Sidebar::retranslateSections() {
  const DesktopI18nContext i18n(this);
  // Spaced capitals suit alphabetic scripts; spacing would tear joined scripts apart.
  static const QStringList kSpaced = {QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("es"),
                                      QStringLiteral("la"), QStringLiteral("de"), QStringLiteral("it"),
                                      QStringLiteral("pt"), QStringLiteral("tr"), QStringLiteral("vi"),
                                      QStringLiteral("id")};
  const bool spaced = kSpaced.contains(i18n.language());
  for (const auto &[label, key] : m_sectionTitles) {
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, spaced ? 0.8 : 0.0);
    label->setFont(font);
    label->setText(i18n.trKey(key).toUpper());
  }
}

void Sidebar::fitWidth() {
  const DesktopI18nContext i18n(this);
  int width = kWidth;
  // The entries sit inside the list's side margins and the column's hair-line.
  const QMargins list = m_list->contentsMargins();
  const int chrome = list.left() + list.right() + layout()->contentsMargins().right();
  for (SidebarNavItem *item : m_items) {
    width = std::max(width, item->widthFor(item->entry().label.text(i18n)) + chrome);
  }
  setFixedWidth(std::min(width, kMaxWidth));
}

void Sidebar::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    retranslateSections();
    fitWidth();
    fitHeight();
  }
  QWidget::changeEvent(event);
}

void Sidebar::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  QPainter painter(this);
  painter.fillRect(rect(), theme.background);
  painter.fillRect(rect(), QColor::fromRgba(0x05FFFFFF));
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  painter.fillRect(QRect(rtl ? 0 : width() - 1, 0, 1, height()), theme.hairline);
}

} // namespace zarv
