#pragma once

// The outlined "Connect subscription" button of one subscription. While that
// subscription's connect flow runs it shows the flow's phase with a spinner;
// while any flow runs it does nothing.

#include <QAbstractButton>

#include <functional>

class QTimer;

namespace zarv {

class AppContainer;

class SubscriptionConnectButton : public QAbstractButton {
  Q_OBJECT
public:
  SubscriptionConnectButton(AppContainer &container, qint64 subscriptionId, std::function<void()> action,
                            QWidget *parent = nullptr);

  qint64 subscriptionId() const { return m_id; }
  void setSubscriptionId(qint64 id);
  // The caller's own rule; the button adds its own (no flow running).
  void setAllowed(bool allowed);
  QString label() const;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  void refresh();
  bool connectingThis() const;

  AppContainer &m_container;
  qint64 m_id;
  std::function<void()> m_action;
  bool m_allowed = true;
  QTimer *m_spin = nullptr;
};

} // namespace zarv
