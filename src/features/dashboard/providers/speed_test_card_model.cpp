#include "features/dashboard/providers/speed_test_card_model.h"

#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/exceptions.h"
#include "features/connect/connect_providers.h"
#include "features/dashboard/dashboard_providers.h"
#include "features/dashboard/providers/dashboard_vm_notifier.h"

#include <QCoroTask>
#include <QDebug>
#include <QPointer>

#include <cmath>

namespace zarv {

SpeedTestCardModel::SpeedTestCardModel(AppContainer &container, QObject *parent, ServiceFactory factory)
    : QObject(parent), m_container(container), m_factory(std::move(factory)) {
  if (!m_factory) {
    AppStorage *storage = &appStorageProvider(container);
    m_factory = [storage](int port) {
      return std::make_unique<SpeedTestService>(port, builtInSpeedTestEndpoints(*storage));
    };
  }
  connect(&dashboardVmProvider(container), &DashboardVmNotifier::changed, this, &SpeedTestCardModel::changed);
}

bool SpeedTestCardModel::canRun() const {
  return !m_running && dashboardVmProvider(m_container).value().status == MihomoStatus::connected;
}

double SpeedTestCardModel::gaugeValue() const {
  if (m_progress && m_progress->phase == SpeedTestPhase::upload) {
    return m_progress->uploadMbps;
  }
  if (m_progress) {
    return m_progress->downloadMbps;
  }
  return m_result ? m_result->downloadMbps : 0.0;
}

double SpeedTestCardModel::gaugeScale(double value) {
  for (double scale : {10.0, 50.0, 100.0, 300.0, 500.0}) {
    if (scale >= value) {
      return scale;
    }
  }
  return 1000.0;
}

SpeedTestCardModel::PhaseLabel SpeedTestCardModel::phaseLabel() const {
  if (!m_progress) {
    return PhaseLabel::download;
  }
  switch (m_progress->phase) {
  case SpeedTestPhase::latency:
    return PhaseLabel::preparing;
  case SpeedTestPhase::upload:
    return PhaseLabel::upload;
  case SpeedTestPhase::download:
  case SpeedTestPhase::done:
    break;
  }
  return PhaseLabel::download;
}

std::optional<double> SpeedTestCardModel::downloadMbps() const {
  if (m_progress) {
    return m_progress->downloadMbps;
  }
  return m_result ? std::optional<double>(m_result->downloadMbps) : std::nullopt;
}

std::optional<double> SpeedTestCardModel::uploadMbps() const {
  if (m_progress) {
    return m_progress->uploadMbps;
  }
  return m_result ? std::optional<double>(m_result->uploadMbps) : std::nullopt;
}

QString SpeedTestCardModel::formatMbps(std::optional<double> rate) {
  if (!rate || !(*rate > 0)) {
    return QStringLiteral("\u2014");
  }
  const QString number = *rate < 100 ? QString::number(*rate, 'f', 1) : QString::number(std::round(*rate), 'f', 0);
  return number + QStringLiteral(" Mbps");
}

void SpeedTestCardModel::run() {
  if (m_running) {
    return;
  }
  runDetached(runNow(), QStringLiteral("Speed test"));
}

QCoro::Task<void> SpeedTestCardModel::runNow() {
  if (m_running) {
    co_return;
  }
  QPointer<SpeedTestCardModel> self(this);
  m_running = true;
  m_progress = SpeedTestProgress{SpeedTestPhase::latency, 0, 0};
  m_error = false;
  m_result.reset();
  Q_EMIT changed();
  try {
    const std::optional<int> port = speedTestProxyPortProvider(m_container).value();
    if (!port) {
      throw SpeedTestProxyUnavailableException();
    }
    std::unique_ptr<SpeedTestService> service = m_factory(*port);
    std::function<void(SpeedTestProgress)> onProgress = [self](SpeedTestProgress progress) {
      if (self) {
        self->m_progress = progress;
        Q_EMIT self->changed();
      }
    };
    const SpeedTestResult result = co_await service->run(std::move(onProgress));
    if (!self) {
      co_return;
    }
    m_result = result;
    m_progress = SpeedTestProgress{SpeedTestPhase::done, result.downloadMbps, result.uploadMbps};
  } catch (...) {
    qDebug().noquote() << QStringLiteral("Speed test failed: ") + describeException(std::current_exception());
    if (self) {
      m_error = true;
    }
  }
  if (self) {
    m_running = false;
    Q_EMIT changed();
  }
}

} // namespace zarv
