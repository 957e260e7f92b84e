#pragma once

// The network-sharing quick switch at the bottom of the sidebar: the label
// (its tooltip tells the sharing state or the last failure; a click opens the
// settings) and the master switch of the sharing service.

#include <QColor>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace zarv {

class CompactSwitch;
class NetworkSharingService;
class OverflowTooltipText;

class NetworkSharingFooter : public QWidget {
  Q_OBJECT
public:
  NetworkSharingFooter(NetworkSharingService &service, std::function<void()> openSettings, QWidget *parent = nullptr);

  // The tooltip's state line (or the last failure) for the current state.
  QString stateLine() const;

protected:
  void changeEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void refresh();

  NetworkSharingService &m_service;
  std::function<void()> m_openSettings;
  OverflowTooltipText *m_label;
  CompactSwitch *m_switch;
  QVariantAnimation *m_background;
  QColor m_color;
};

} // namespace zarv
