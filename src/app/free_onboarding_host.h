#pragma once

// The view placed around every page by the root view: it holds the first-use
// gate of free subscriptions and gives it the stored state, the existing-setup
// test, the import-subscription dialog and the subscription refresher's
// activity switch. It shows nothing of its own.

#include <QWidget>

namespace zarv {

class AppContainer;
class FreeOnboardingGate;

class FreeOnboardingHost : public QWidget {
  Q_OBJECT
public:
  // `child` is the routed content. Reading the refresher's provider here
  // starts the subscription refresh for as long as the host lives.
  FreeOnboardingHost(AppContainer &container, QWidget *child, QWidget *parent = nullptr);

  QWidget *child() const { return m_child; }
  FreeOnboardingGate *gate() const { return m_gate; }

private:
  QWidget *m_child;
  FreeOnboardingGate *m_gate;
};

} // namespace zarv
