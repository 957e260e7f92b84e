#pragma once

// The left column of the shell: the connection's status card, the navigation
// list (scrollable, without scroll bars) and the network-sharing footer. It
// only reads state and navigates.

#include <QList>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace zarv {

class AppContainer;
class AppRouter;
class NodesNotifier;
class SubscriptionsNotifier;
class SidebarFreeImportItem;
class SidebarNavItem;
class SidebarStatusCard;
struct NavEntry;

class Sidebar : public QWidget {
  Q_OBJECT
public:
  static constexpr int kWidth = 228;

  Sidebar(AppContainer &container, AppRouter &router, QWidget *parent = nullptr);

  // The path of the page shown; the entry with exactly this path is selected.
  void setLocation(const QString &path);
  QString location() const { return m_location; }

  // The list in display order.
  static QList<NavEntry> entries();
  const QList<SidebarNavItem *> &navItems() const { return m_items; }
  SidebarStatusCard *statusCard() const { return m_card; }
  // The free-import entry while it is offered, else null.
  SidebarFreeImportItem *freeImportItem() const { return m_freeImport; }

protected:
  void paintEvent(QPaintEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  void updateFreeImport();
  void retranslateSections();

  AppContainer &m_container;
  AppRouter &m_router;
  NodesNotifier &m_nodes;
  SubscriptionsNotifier &m_subscriptions;
  QString m_location;
  SidebarStatusCard *m_card;
  QScrollArea *m_scroll;
  QVBoxLayout *m_list;
  QList<SidebarNavItem *> m_items;
  QList<QPair<QLabel *, QString>> m_sectionTitles;
  SidebarFreeImportItem *m_freeImport = nullptr;
};

} // namespace zarv
