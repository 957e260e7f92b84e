#pragma once

// The provider of the dashboard view model. Connection control is not part of
// this build yet, so the model is set from outside (start-up leaves it
// disconnected; tests drive every state); the connected duration is counted
// on the injected clock from the moment the connection began.

#include "features/connect/providers/dashboard_vm.h"

#include <QObject>

#include <cstdint>

namespace zarv {

class Clock;

class DashboardVmSource : public QObject {
  Q_OBJECT
public:
  explicit DashboardVmSource(Clock &clock, QObject *parent = nullptr);

  // The model now: while connected, the duration grows with the clock.
  DashboardVm value() const;
  // A connected model counts its duration on from the given one.
  void set(const DashboardVm &vm);

Q_SIGNALS:
  void changed();

private:
  Clock &m_clock;
  DashboardVm m_vm;
  std::int64_t m_connectedSinceMs = 0;
};

} // namespace zarv
