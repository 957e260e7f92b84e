/*
 * Joins the hide action, the named steps and the destroy action into one list, awaits them one
 * after another, and lets each caller of run() wait on the same shared outcome.
 */
#include "app/desktop_shutdown.h"

#include "base/diagnostics/connection_log.h"

namespace zarv {

DesktopShutdown::DesktopShutdown(Action hideWindow, Steps steps, Action destroyWindow)
    : m_hideWindow(std::move(hideWindow)), m_steps(std::move(steps)), m_destroyWindow(std::move(destroyWindow)) {}

QCoro::Task<void> DesktopShutdown::runSteps(Steps steps) {
  for (auto &[name, action] : steps) {
    // The try sits inside the loop, so with steps A, B and C a throw from B still leaves C to run.
    try {
      co_await action();
    } catch (...) {
      ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("shutdown"),
                                       name + QStringLiteral(" failed: ") + describeException(std::current_exception()));
    }
  }
}

QCoro::Task<void> DesktopShutdown::run() {
  if (!m_run) {
    m_run = std::make_shared<detail::Outcome<void>>();
    Steps all;
    all.emplace_back(QStringLiteral("hide window"), m_hideWindow);
    for (const auto &step : m_steps) {
      all.push_back(step);
    }
    all.emplace_back(QStringLiteral("destroy window"), m_destroyWindow);
    // The run is driven on its own, so that it finishes even when the first
    // caller stops waiting.
    detail::Outcome<void>::drive(m_run, [all = std::move(all)]() { return runSteps(all); });
  }
  // The copy lives in this coroutine, so the outcome outlasts the wait even if the object goes
  // first.
  auto run = m_run;
  co_await run->done.wait();
}

} // namespace zarv
