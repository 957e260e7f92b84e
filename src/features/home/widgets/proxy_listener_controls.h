#pragma once

// The bottom strip of the home page: the local proxy address, the LAN
// listener's address choice (with the notice that an open listener takes no
// password), and the TUN and system-proxy switches. Listener and system-proxy
// changes go through the connection controller; the TUN switch only stores
// its setting for the next connection.

#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace zarv {

class AppContainer;
class DesktopDropdown;
struct ListenerStripWidths;
class SettingSwitch;

class ProxyListenerControls : public QWidget {
  Q_OBJECT
public:
  explicit ProxyListenerControls(AppContainer &container, QWidget *parent = nullptr);

  enum class Arrangement { oneRow, twoRows, stacked };
  Arrangement arrangement() const { return m_arrangement; }
  // The TUN and system-proxy switches share the LAN title's row; otherwise
  // they are a column below.
  bool switchesBesideLan() const { return m_switchesBesideLan; }

  // What the LAN dropdown does with a choice (the empty text: off).
  void chooseLanAddress(const QString &address);

protected:
  void changeEvent(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void refresh();
  void arrange();
  ListenerStripWidths measuredWidths() const;
  void copy(const QString &text);

  AppContainer &m_container;
  QVBoxLayout *m_body;
  QWidget *m_localHead;
  QWidget *m_localAddressRow;
  QWidget *m_tunControl;
  QWidget *m_systemProxyControl;
  QLabel *m_localTitle;
  QLabel *m_localAddress;
  QToolButton *m_localCopy;
  QLabel *m_lanTitle;
  DesktopDropdown *m_dropdown;
  QToolButton *m_refresh;
  QToolButton *m_lanCopy;
  QWidget *m_lanNotice;
  QLabel *m_lanNoticeText;
  QWidget *m_lanFailure;
  QLabel *m_lanFailureText;
  // The text form of the last refused change, until the next choice.
  QString m_lanFailureReason;
  QLabel *m_tunLabel;
  SettingSwitch *m_tunSwitch;
  QLabel *m_tunHelp;
  QLabel *m_systemProxyLabel;
  SettingSwitch *m_systemProxySwitch;
  QLabel *m_help;
  QString m_lanCopyText;
  QString m_measuredAddress;
  Arrangement m_arrangement = Arrangement::oneRow;
  bool m_switchesBesideLan = false;
  int m_localColumn = 0;
  int m_dropdownWidth = 0;
  bool m_arranged = false;
};

} // namespace zarv
