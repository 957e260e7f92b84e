/*
 * Decides when the first-use offer is shown and carries out the answer. schedule() waits for the
 * next frame and then runs showIfNeeded(), which either settles the offer or, when the navigator
 * is not ready, arms a short timer that leads back to schedule(). Three flags keep this to one
 * check at a time and one offer per object. The object can be destroyed during an await, so a
 * QPointer is tested before members are used again.
 */
#include "features/free_subscriptions/providers/free_onboarding_flow.h"

#include "base/async/async.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <typeinfo>

namespace zarv {

FreeOnboardingFlow::FreeOnboardingFlow(Host host, View view, QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_view(std::move(view)), m_retry(new QTimer(this)) {
  m_retry->setSingleShot(true);
  m_retry->setInterval(kRetryDelay);
  connect(m_retry, &QTimer::timeout, this, &FreeOnboardingFlow::schedule);
}

FreeOnboardingFlow::~FreeOnboardingFlow() { m_retry->stop(); }

void FreeOnboardingFlow::schedule() {
  if (m_scheduled || m_showing || m_handled || !m_host.pending()) {
    return;
  }
  // This check replaces a waiting retry, which would otherwise ask for a second one.
  m_retry->stop();
  m_scheduled = true;
  QPointer<FreeOnboardingFlow> self(this);
  m_view.afterNextFrame([self] {
    if (!self) {
      return;
    }
    // Cleared before the check runs, since a retry armed by that check has to pass the guard in
    // schedule().
    self->m_scheduled = false;
    runDetached(self->showIfNeeded(), QStringLiteral("First-use setup"));
  });
}

void FreeOnboardingFlow::lifecycleChanged() {
  if (m_host.setRefresherActive) {
    m_host.setRefresherActive(true);
  }
  schedule();
}

void FreeOnboardingFlow::waitForNavigator() {
  m_retry->stop();
  m_retry->start();
}

QCoro::Task<void> FreeOnboardingFlow::showIfNeeded() {
  if (m_showing || m_handled || !m_host.pending()) {
    co_return;
  }
  if (!m_view.navigatorReady()) {
    waitForNavigator();
    co_return;
  }
  QPointer<FreeOnboardingFlow> self(this);
  m_showing = true;
  try {
    // If this throws, m_handled stays false, so a later schedule() can check again; no retry is
    // armed for it.
    const bool existing = co_await m_host.hasExistingSetup();
    if (!self) {
      co_return;
    }
    if (existing) {
      m_handled = true;
      co_await m_host.markComplete();
    } else if (m_host.freeAvailable && !m_host.freeAvailable()) {
      m_handled = true;
      co_await m_host.markComplete();
      if (self && m_host.startWithoutFree) {
        m_host.startWithoutFree();
      }
    } else if (!m_view.navigatorReady()) {
      // Readiness is tested again because the window may have changed during the await. m_handled
      // stays false, so the retry can still make the offer.
      waitForNavigator();
    } else {
      auto answer = m_view.showDialog();
      // The offer counts as made as soon as the dialog is open, even if the
      // application ends before it is answered.
      m_handled = true;
      co_await m_host.markComplete();
      const std::optional<FreeOnboardingAction> action = co_await std::move(answer);
      if (!self) {
        co_return;
      }
      // A later answer, or none, matches neither branch and changes nothing more.
      if (action == FreeOnboardingAction::free) {
        co_await m_host.choose(true);
      } else if (action == FreeOnboardingAction::own) {
        co_await m_host.choose(false);
      }
    }
  } catch (const std::exception &error) {
    std::fprintf(stderr, "First-use setup unavailable: %s\n", typeid(error).name());
  } catch (...) {
    std::fprintf(stderr, "First-use setup unavailable: unknown\n");
  }
  if (self) {
    m_showing = false;
  }
}

} // namespace zarv
