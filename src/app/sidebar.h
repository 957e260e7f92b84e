#pragma once

// The left column of the shell: the connection's status card, the navigation
// list (scrollable, without scroll bars) and the network-sharing footer. It
// only reads state and navigates.
//
// A window too short for the list at its full spacing gets tighter rows and a
// tighter card, so every entry stays in view on common small screens; when
// even that does not fit, a cue at the list's edge shows that it scrolls.

#include <QList>
#include <QWidget>

class QLabel;
class QScrollArea;
class QWidget;
class QVBoxLayout;

namespace zarv {

class AppContainer;
class AppRouter;
class NodesNotifier;
class SubscriptionsNotifier;
class SidebarFreeImportItem;
class SidebarNavItem;
class SidebarScrollCue;
class SidebarStatusCard;
struct NavEntry;

class Sidebar : public QWidget {
  Q_OBJECT
public:
  // The narrowest the column gets, and the widest it grows to for a
  // language whose entries need more.
  static constexpr int kWidth = 228;
  static constexpr int kMaxWidth = 264;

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
  // The navigation list's scroll area.
  QScrollArea *navScrollArea() const { return m_scroll; }
  // True while the rows and the card are tightened for a short window.
  bool isCompact() const { return m_compact; }

protected:
  void paintEvent(QPaintEvent *event) override;
  void changeEvent(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void updateFreeImport();
  void retranslateSections();
  // As wide as the longest entry of the current language needs, within
  // kWidth and kMaxWidth.
  void fitWidth();
  // Chooses the full or the tight spacing for the current height and content.
  void fitHeight();
  void applyDensity(int level);

  AppContainer &m_container;
  AppRouter &m_router;
  NodesNotifier &m_nodes;
  SubscriptionsNotifier &m_subscriptions;
  QString m_location;
  SidebarStatusCard *m_card;
  QWidget *m_cardHolder;
  QWidget *m_listWidget;
  QWidget *m_footer;
  SidebarScrollCue *m_cueUp;
  SidebarScrollCue *m_cueDown;
  bool m_compact = false;
  bool m_fitting = false;
  QScrollArea *m_scroll;
  QVBoxLayout *m_list;
  QList<SidebarNavItem *> m_items;
  QList<QPair<QLabel *, QString>> m_sectionTitles;
  SidebarFreeImportItem *m_freeImport = nullptr;
};

} // namespace zarv
