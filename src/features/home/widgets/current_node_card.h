#pragma once

// The strip under the home page's map: the current outlet (front proxy when
// set, then the exit node or group), the four switch buttons, the policy
// button and, at its right end, the hero card. It follows the dashboard
// model and calls only the actions its owner gives it.

#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QGridLayout;
class QLabel;
class QPushButton;

namespace zarv {

class AppContainer;
class CountryFlag;
class HeroActionButton;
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
  // The width at which the picture and every text of the row show whole.
  int wholeWidth() const;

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
  // Whether the four switches stand in the title's row (else beside the
  // outlet rows, two by two).
  bool switchesInTitleRow() const { return m_switchesInTitleRow.value_or(true); }

protected:
  void changeEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  bool event(QEvent *event) override;

private:
  void refresh();
  // The columns' least widths: the connect button what its label needs at
  // its least size, the policy what its name needs as far as the outlet
  // leaves room (at least its first characters; a longer name is cut, never
  // drawn over its neighbours), and the switches in the title's row or
  // beside the outlet rows, whichever leaves the title whole.
  void fitColumns();
  void placeSwitches(bool inTitleRow);

  AppContainer &m_container;
  Actions m_actions;
  OverflowTooltipText *m_title;
  QPushButton *m_buttons[4] = {};
  QWidget *m_switches = nullptr;
  QGridLayout *m_switchGrid = nullptr;
  QBoxLayout *m_header = nullptr;
  QBoxLayout *m_rows = nullptr;
  QBoxLayout *m_body = nullptr;
  std::optional<bool> m_switchesInTitleRow;
  HeroActionButton *m_heroButton = nullptr;
  int m_policyLeast = 60;
  OutletRow *m_frontRow;
  QWidget *m_frontDivider;
  OutletRow *m_exitRow;
  QPushButton *m_policy;
  OverflowTooltipText *m_policyCaption;
  QWidget *m_outlet = nullptr;
  QWidget *m_hero = nullptr;
  int m_policyNeed = 60;
  int m_policyNameNeed = 60;
  OverflowTooltipText *m_policyName;
  QWidget *m_dividers[2] = {};
  bool m_compact = false;
};

} // namespace zarv
