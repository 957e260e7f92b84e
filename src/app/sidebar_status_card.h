#pragma once

// The connection's status card at the top of the sidebar. It shows the core's
// state, the exit while connected and the connected time; a click opens the
// home page. It is redrawn when the dashboard model changes and on every tick,
// so the duration advances.

#include <QWidget>

class QVBoxLayout;

namespace zarv {

class AppRouter;
class ConnectionTicker;
class CountryFlag;
class DashboardVmNotifier;
class OverflowTooltipText;
class SidebarPulsingDot;
struct DashboardVm;

class SidebarStatusCard : public QWidget {
  Q_OBJECT
public:
  SidebarStatusCard(DashboardVmNotifier &dashboard, ConnectionTicker &ticker, AppRouter &router, QWidget *parent = nullptr);

  bool isConnectedLook() const { return m_connected; }
  SidebarPulsingDot *dot() const { return m_dot; }
  // The tighter card of a short window: the same lines, smaller spacing and title.
  void setCompact(bool compact);
  bool isCompact() const { return m_compact; }

Q_SIGNALS:
  // The card gained or lost a line (connected or not, with or without an exit).
  void linesChanged();

protected:
  void paintEvent(QPaintEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  void refresh();

  DashboardVmNotifier &m_dashboard;
  AppRouter &m_router;
  bool m_connected = false;
  bool m_compact = false;
  bool m_exitShown = false;
  bool m_durationRoom = false;
  QVBoxLayout *m_column;
  SidebarPulsingDot *m_dot;
  OverflowTooltipText *m_statusText;
  OverflowTooltipText *m_title;
  QWidget *m_exitRow;
  CountryFlag *m_flag;
  QWidget *m_groupIcon;
  OverflowTooltipText *m_exitName;
  OverflowTooltipText *m_hint;
  QWidget *m_durationRow;
  OverflowTooltipText *m_duration;
};

} // namespace zarv
