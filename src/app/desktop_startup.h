#pragma once

// The application's first view. It shows "Starting Zarv…" at once, runs the
// initialiser after its first frame and then shows the root view; when the
// initialiser fails it shows the error text with a Retry button and gives the
// window its failure configuration.

#include "app/application_initializer.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace zarv {

class Clock;
class StartupSpinner;

class DesktopStartup : public QWidget {
  Q_OBJECT

public:
  using Initializer = std::function<QCoro::Task<DesktopStartupResult>()>;
  using FailureAction = std::function<QCoro::Task<void>()>;

  DesktopStartup(Initializer initializer, FailureAction failureAction, Clock &clock, QWidget *parent = nullptr);
  ~DesktopStartup() override;

  bool isFailed() const { return m_failed; }
  bool hasResult() const { return m_result.has_value(); }
  // The state container of the successful start, or nullptr.
  AppContainer *container() const;

  // Runs a new attempt; what the Retry button does.
  void retry();

Q_SIGNALS:
  void attemptFailed();
  void appShown();
  // The desktop services of the successful start have finished.
  void desktopServicesFinished();
  // The start-up view has been drawn; the first attempt starts now.
  void firstFrameShown();

protected:
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  // How long the first attempt waits for the first frame of a shown view.
  static constexpr int kFirstFrameFallbackMs = 1000;

  void startAfterFirstFrame();
  QCoro::Task<void> attempt();
  void updateView();

  Initializer m_initializer;
  FailureAction m_failureAction;
  Clock &m_clock;
  bool m_failed = false;
  // What the failed attempt tells the user when it says more than "could
  // not start" (a data folder that cannot be written); else empty.
  QString m_failureText;
  bool m_attemptScheduled = false;
  bool m_waitingForFrame = false;
  std::optional<DesktopStartupResult> m_result;

  QStackedLayout *m_stack;
  QWidget *m_frame;
  QLabel *m_message;
  StartupSpinner *m_spinner;
  QPushButton *m_retry;
};

} // namespace zarv
