#pragma once

// The state behind the speed-test card: one run at a time through the core's
// speed-test listener, its latest progress, the last result and whether the
// last run failed; plus the gauge's value and scale and the rate format.

#include "features/dashboard/services/speed_test_service.h"

#include <QCoroFwd>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zarv {

class AppContainer;

class SpeedTestCardModel : public QObject {
  Q_OBJECT
public:
  enum class PhaseLabel { preparing, download, upload };
  using ServiceFactory = std::function<std::unique_ptr<SpeedTestService>(int port)>;

  // The services come from the stored settings unless `factory` is given.
  explicit SpeedTestCardModel(AppContainer &container, QObject *parent = nullptr, ServiceFactory factory = {});

  bool isRunning() const { return m_running; }
  const std::optional<SpeedTestProgress> &progress() const { return m_progress; }
  const std::optional<SpeedTestResult> &result() const { return m_result; }
  // The last run failed; its text is the same whatever the cause.
  bool hasError() const { return m_error; }
  // Connected and no run under way.
  bool canRun() const;

  // During the upload the upload rate, else the download rate of the
  // progress or of the result, else 0.
  double gaugeValue() const;
  // The first of 10, 50, 100, 300 and 500 not below the value, else 1000.
  static double gaugeScale(double value);
  PhaseLabel phaseLabel() const;
  std::optional<double> downloadMbps() const;
  std::optional<double> uploadMbps() const;

  // "—" for none, 0 or less; one decimal below 100, none from 100 on; " Mbps".
  static QString formatMbps(std::optional<double> rate);

  // The run button: does nothing while a run is under way.
  void run();
  QCoro::Task<void> runNow();

Q_SIGNALS:
  void changed();

private:
  AppContainer &m_container;
  ServiceFactory m_factory;
  bool m_running = false;
  std::optional<SpeedTestProgress> m_progress;
  std::optional<SpeedTestResult> m_result;
  bool m_error = false;
};

} // namespace zarv
