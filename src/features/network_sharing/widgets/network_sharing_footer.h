#pragma once

// The network-sharing shortcut at the bottom of the sidebar. Sharing itself is
// not part of this build yet, so its switch is shown off and cannot be used.

#include <QWidget>

namespace zarv {

class CompactSwitch;
class OverflowTooltipText;

class NetworkSharingFooter : public QWidget {
  Q_OBJECT
public:
  explicit NetworkSharingFooter(QWidget *parent = nullptr);

protected:
  void changeEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  void retranslate();

  OverflowTooltipText *m_label;
  CompactSwitch *m_switch;
};

} // namespace zarv
