#pragma once

// The connect button of the home page and the per-subscription connect
// button of the node pages. Neither holds state or calls the controller: the
// owner gives the actions; they follow the dashboard model, the node-group
// check and the subscription connection's progress.

#include "features/home/providers/home_view_model.h"

#include <QAbstractButton>
#include <QRectF>
#include <QWidget>

#include <functional>

class QPushButton;
class QStackedLayout;
class QTimer;

namespace zarv {

class AppContainer;
class OverflowTooltipText;

// The large filled button: icon or spinner, and a label that shrinks to fit,
// never below a readable size: where the icon and the label do not fit side
// by side, the icon goes above the label.
class HeroActionButton : public QAbstractButton {
  Q_OBJECT
public:
  static constexpr int kLabelPixels = 17;
  static constexpr int kLeastLabelPixels = 13;

  struct LabelLayout {
    int pixelSize = kLabelPixels;
    bool stacked = false; // the icon above the label
    QRectF icon;
    QRectF text;
  };

  explicit HeroActionButton(QWidget *parent = nullptr);
  void setState(const HeroButtonState &state);
  const HeroButtonState &state() const { return m_state; }
  // Where the icon and the label go at the button's current size.
  LabelLayout labelLayout() const;
  QSize sizeHint() const override { return {180, 72}; }
  // As wide as the label needs at its least size, the icon above it.
  QSize minimumSizeHint() const override;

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

  // The lines a connect failure may take, and how many of them the card
  // holds at its own height.
  static constexpr int kFailureLines = 5;
  static constexpr int kFailureLinesInRoom = 2;
  // The height the card that holds this one needs beyond its own for the
  // failure's lines at the current width (0 without a failure).
  int wantedExtraHeight() const;

Q_SIGNALS:
  void wantedExtraHeightChanged();

protected:
  void changeEvent(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void refresh();
  void press();
  void updateWantedHeight();

  AppContainer &m_container;
  Action m_onConnect;
  Action m_onReconnect;
  Action m_onDisconnect;
  QStackedLayout *m_stack;
  HeroActionButton *m_button;
  QPushButton *m_cancel;
  OverflowTooltipText *m_failure;
  int m_wantedExtraHeight = 0;
};

} // namespace zarv
