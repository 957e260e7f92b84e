#pragma once

// The traffic page: this month's and the lifetime's direct and proxied
// volume, today's proxied upload and download, what is counted, older
// unclassified usage, and two tabs: the seven-day proxy trend and this
// month's node ranking with its reset. It holds no data: every change of the
// record's revision rebuilds it from the usage store.

#include <QCoroTask>
#include <QWidget>

#include <optional>

class QGridLayout;
class QLabel;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace zarv {

class AppContainer;
class DesktopToolbar;
class OverflowTooltipText;
class ToolbarButton;
class TrafficBarChart;

class TrafficScreen : public QWidget {
  Q_OBJECT
public:
  explicit TrafficScreen(AppContainer &container, QWidget *parent = nullptr);

  bool isResetting() const { return m_resetting; }

protected:
  void changeEvent(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void build();
  void rebuild();
  void rebuildRanking();
  void alignValues();
  // The width a summary card needs for its texts on one line each.
  int cardNeed(int index) const;
  void arrangeCards();
  QCoro::Task<void> reset();

  AppContainer &m_container;
  DesktopToolbar *m_toolbar = nullptr;
  ToolbarButton *m_refresh = nullptr;
  QWidget *m_cardsBox = nullptr;
  QGridLayout *m_cardsGrid = nullptr;
  QList<QWidget *> m_cards;
  std::optional<bool> m_cardsInOneRow;
  QList<QLabel *> m_cardTitles;
  QLabel *m_monthLocalLabel = nullptr;
  QLabel *m_monthProxyLabel = nullptr;
  QLabel *m_totalLocalLabel = nullptr;
  QLabel *m_totalProxyLabel = nullptr;
  QLabel *m_monthLocal = nullptr;
  QLabel *m_monthProxy = nullptr;
  QLabel *m_totalLocal = nullptr;
  QLabel *m_totalProxy = nullptr;
  QLabel *m_todayDownload = nullptr;
  QLabel *m_todayUpload = nullptr;
  OverflowTooltipText *m_scope = nullptr;
  OverflowTooltipText *m_legacy = nullptr;
  QTabWidget *m_tabs = nullptr;
  QList<QLabel *> m_statLabels;
  QLabel *m_peak = nullptr;
  QLabel *m_average = nullptr;
  QLabel *m_total = nullptr;
  TrafficBarChart *m_chart = nullptr;
  QLabel *m_legendDownload = nullptr;
  QLabel *m_legendUpload = nullptr;
  QPushButton *m_reset = nullptr;
  QLabel *m_rankingEmpty = nullptr;
  QWidget *m_rankingList = nullptr;
  QVBoxLayout *m_rankingRows = nullptr;
  bool m_resetting = false;
};

} // namespace zarv
