#pragma once

// The strip under the home page's map: the current outlet (front proxy when
// set, then the exit node or group), the four switch buttons, the policy
// button and, at its right end, the hero card. It follows the dashboard
// model and calls only the actions its owner gives it.

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace zarv {

class AppContainer;
class CountryFlag;
class OverflowTooltipText;
struct OutletRowTexts;

// One outlet: a 40 x 40 picture tile, caption, title and subtitle.
class OutletRow : public QWidget {
  Q_OBJECT
public:
  explicit OutletRow(QWidget *parent = nullptr);
  void setTexts(const OutletRowTexts &texts);
  QString caption() const;
  QString title() const;
  QString subtitle() const;
  bool isGroup() const { return m_isGroup; }

private:
  QWidget *m_picture;
  CountryFlag *m_flag;
  QLabel *m_groupIcon;
  OverflowTooltipText *m_caption;
  OverflowTooltipText *m_title;
  OverflowTooltipText *m_subtitle;
  bool m_isGroup = false;
};

class CurrentNodeCard : public QWidget {
  Q_OBJECT
public:
  using Action = std::function<void()>;
  struct Actions {
    Action onSelectNode;
    Action onSelectGroup;
    Action onSelectSubscription;
    Action onSelectPolicy;
    Action onSelectFrontProxy;
  };
  CurrentNodeCard(AppContainer &container, Actions actions, QWidget *heroCard, QWidget *parent = nullptr);

  bool isCompact() const { return m_compact; }
  QPushButton *switchButton(int index) const { return m_buttons[index]; }

protected:
  void changeEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void refresh();
  // The policy column's width: what its name needs, as far as the outlet
  // and the connect button leave room; a longer name is cut, never drawn
  // over its neighbours.
  void fitPolicyColumn();

  AppContainer &m_container;
  Actions m_actions;
  OverflowTooltipText *m_title;
  QPushButton *m_buttons[4] = {};
  OutletRow *m_frontRow;
  QWidget *m_frontDivider;
  OutletRow *m_exitRow;
  QPushButton *m_policy;
  OverflowTooltipText *m_policyCaption;
  QWidget *m_outlet = nullptr;
  QWidget *m_hero = nullptr;
  int m_policyNeed = 60;
  OverflowTooltipText *m_policyName;
  QWidget *m_dividers[2] = {};
  bool m_compact = false;
};

} // namespace zarv
