#pragma once

// The view around the application's content that makes the first-use offer
// of free subscriptions once the window is up (see FreeOnboardingFlow), and
// the first-use dialog itself.

#include "features/free_subscriptions/providers/free_onboarding_flow.h"

#include <QCoroFwd>
#include <QWidget>

#include <functional>
#include <optional>

namespace zarv {

using FreeTranslate = std::function<QString(const QString &zh, const QString &en)>;

class FreeOnboardingGate : public QWidget {
  Q_OBJECT
public:
  // `host.choose` and the others come from the host; the translator gives
  // the dialog's texts.
  FreeOnboardingGate(QWidget *child, FreeOnboardingFlow::Host host, FreeTranslate translate,
                     QWidget *parent = nullptr);

  FreeOnboardingFlow &flow() { return *m_flow; }

protected:
  void showEvent(QShowEvent *event) override;

private:
  FreeOnboardingFlow *m_flow;
};

// Opens the first-use dialog over `context` and completes with the answer,
// or with none when it is closed otherwise.
QCoro::Task<std::optional<FreeOnboardingAction>> showFreeOnboarding(QWidget *context, FreeTranslate translate);

} // namespace zarv
