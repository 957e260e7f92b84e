#pragma once

// The connect button of the home page and the per-subscription connect
// button of the node pages. Neither holds state or calls the controller: the
// owner gives the actions; they follow the dashboard model, the node-group
// check and the subscription connection's progress.

#include "features/home/providers/home_view_model.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QPushButton;
class QStackedLayout;
class QTimer;

namespace zarv {

class AppContainer;
class OverflowTooltipText;

// The large filled button: icon or spinner, and a label that shrinks to fit.
class HeroActionButton : public QAbstractButton {
  Q_OBJECT
public:
  explicit HeroActionButton(QWidget *parent = nullptr);
  void setState(const HeroButtonState &state);
  const HeroButtonState &state() const { return m_state; }
  QSize sizeHint() const override { return {180, 72}; }
  QSize minimumSizeHint() const override { return {96, 40}; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  HeroButtonState m_state;
  QTimer *m_spin;
  int m_angle = 0;
};

class HeroCard : public QWidget {
  Q_OBJECT
public:
  using Action = std::function<void()>;
  HeroCard(AppContainer &container, Action onConnect, Action onReconnect, Action onDisconnect,
           QWidget *parent = nullptr);

  HeroActionButton *button() const { return m_button; }
  QPushButton *cancelButton() const { return m_cancel; }
  OverflowTooltipText *failureText() const { return m_failure; }

protected:
  void changeEvent(QEvent *event) override;

private:
  void refresh();
  void press();

  AppContainer &m_container;
  Action m_onConnect;
  Action m_onReconnect;
  Action m_onDisconnect;
  QStackedLayout *m_stack;
  HeroActionButton *m_button;
  QPushButton *m_cancel;
  OverflowTooltipText *m_failure;
};

} // namespace zarv
