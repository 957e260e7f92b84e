#pragma once

// The first-use offer of free subscriptions, without widgets: when to check,
// whether to show the dialog, what to store and what to do with the answer.
// The gate widget supplies the view side (is the window ready, show the
// dialog, run after the next frame, a one-shot timer); the host supplies the
// stored state and the choice handler.

#include <QCoroFwd>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;

namespace zarv {

enum class FreeOnboardingAction { free, own, later };

class FreeOnboardingFlow : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kRetryDelay{100};

  struct Host {
    std::function<bool()> pending;
    std::function<QCoro::Task<void>()> markComplete;
    std::function<QCoro::Task<bool>()> hasExistingSetup;
    std::function<QCoro::Task<void>(bool)> choose; // true: free, false: own
    std::function<void(bool)> setRefresherActive;
    // A build without the maker's free-subscription service offers nothing
    // free: the first run goes to adding the user's own nodes instead.
    std::function<bool()> freeAvailable;
    std::function<void()> startWithoutFree;
  };
  struct View {
    std::function<bool()> navigatorReady;
    std::function<QCoro::Task<std::optional<FreeOnboardingAction>>()> showDialog;
    std::function<void(std::function<void()>)> afterNextFrame;
  };

  FreeOnboardingFlow(Host host, View view, QObject *parent = nullptr);
  ~FreeOnboardingFlow() override;

  bool showing() const { return m_showing; }
  bool scheduled() const { return m_scheduled; }
  bool handled() const { return m_handled; }

  // Asks for a check after the next frame (see the Part's scheduling rules).
  void schedule();
  // A change of the application's lifecycle state.
  void lifecycleChanged();
  QCoro::Task<void> showIfNeeded();

private:
  void waitForNavigator();

  Host m_host;
  View m_view;
  bool m_showing = false;
  bool m_scheduled = false;
  bool m_handled = false;
  QTimer *m_retry;
};

} // namespace zarv
