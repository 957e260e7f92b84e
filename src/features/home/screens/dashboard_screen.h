#pragma once

// The page of "/home": the toolbar with the language selector; the map area
// with the statistics tiles, the live chart and the speed-test card over it;
// the current-outlet card with the connect button; the listener strip. Every
// connection command of the page runs one controller operation, and a
// failure's text goes to the window's message bar. The page keeps no state.

#include <QWidget>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class AppContainer;
class CurrentNodeCard;
class DesktopDropdown;
class DesktopToolbar;
class HeroCard;
class HomeMapArea;
class ProxyListenerControls;
class Stats2x2;
class TrafficChart24h;

class DashboardScreen : public QWidget {
  Q_OBJECT
public:
  explicit DashboardScreen(AppContainer &container, QWidget *parent = nullptr);
  ~DashboardScreen() override;

  // The world map fills the map area and the speed-test card sits below the
  // live chart; until they are given, each slot shows its empty state. The
  // page takes ownership; a later card replaces the earlier one.
  void setMapCard(QWidget *card);
  void setSpeedTestCard(QWidget *card);

  // The page operations behind the cards' controls.
  void onConnect();
  void onReconnect();
  void onDisconnect();
  void showNodePicker();
  // No node has passed a test: ask to test them, then open the picker.
  QCoro::Task<void> offerNodeTest(QList<qint64> ids);
  void showGroupPicker();
  void showSubscriptionPicker();
  void showPolicyPicker();
  void showFrontProxyPicker();

protected:
  void changeEvent(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void runAction(QCoro::Task<void> operation);
  void showMessage(const QString &text);
  void refreshTexts();
  void refreshChart();
  void layoutContent();

  AppContainer &m_container;
  DesktopToolbar *m_toolbar;
  DesktopDropdown *m_language;
  QWidget *m_body;
  QWidget *m_box;
  HomeMapArea *m_map;
  Stats2x2 *m_stats;
  TrafficChart24h *m_chart;
  CurrentNodeCard *m_card;
  ProxyListenerControls *m_listeners;
};

} // namespace zarv
