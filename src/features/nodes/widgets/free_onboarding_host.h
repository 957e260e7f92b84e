#pragma once

// The view placed around every page by the root view: it holds the first-use
// gate of free subscriptions, with the stored state, the existing-setup test
// and the import dialog as its host functions.

#include <QWidget>

#include <functional>

namespace zarv {

class AppContainer;
class FreeOnboardingGate;

class FreeOnboardingHost : public QWidget {
  Q_OBJECT
public:
  // `openImport` opens the import-subscription dialog, on its free tab when
  // given true and on its manual tab when given false.
  FreeOnboardingHost(AppContainer &container, std::function<void(bool)> openImport, QWidget *child,
                     QWidget *parent = nullptr);

  QWidget *child() const { return m_child; }
  FreeOnboardingGate *gate() const { return m_gate; }

private:
  QWidget *m_child;
  FreeOnboardingGate *m_gate;
};

} // namespace zarv
