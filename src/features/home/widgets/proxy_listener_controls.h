#pragma once

// The bottom strip of the home page: the local proxy address, the LAN
// listener's address choice (with the notice that an open listener takes no
// password), and the TUN and system-proxy switches. Listener and system-proxy
// changes go through the connection controller; the TUN switch only stores
// its setting for the next connection.

#include <QWidget>

class QGridLayout;
class QLabel;
class QToolButton;

namespace zarv {

class AppContainer;
class DesktopDropdown;
class SettingSwitch;

class ProxyListenerControls : public QWidget {
  Q_OBJECT
public:
  explicit ProxyListenerControls(AppContainer &container, QWidget *parent = nullptr);

  enum class Arrangement { oneRow, twoRows, stacked };
  Arrangement arrangement() const { return m_arrangement; }

  // What the LAN dropdown does with a choice (the empty text: off).
  void chooseLanAddress(const QString &address);

protected:
  void changeEvent(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void refresh();
  void arrange();
  void copy(const QString &text);

  AppContainer &m_container;
  QGridLayout *m_grid;
  QWidget *m_local;
  QWidget *m_lan;
  QWidget *m_switches;
  QLabel *m_localTitle;
  QLabel *m_localAddress;
  QToolButton *m_localCopy;
  QLabel *m_lanTitle;
  DesktopDropdown *m_dropdown;
  QToolButton *m_refresh;
  QToolButton *m_lanCopy;
  QWidget *m_lanNotice;
  QLabel *m_lanNoticeText;
  QLabel *m_tunLabel;
  SettingSwitch *m_tunSwitch;
  QLabel *m_tunHelp;
  QLabel *m_systemProxyLabel;
  SettingSwitch *m_systemProxySwitch;
  QLabel *m_help;
  QString m_lanCopyText;
  Arrangement m_arrangement = Arrangement::oneRow;
  bool m_arranged = false;
};

} // namespace zarv
