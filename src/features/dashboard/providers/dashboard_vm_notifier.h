#pragma once

// The dashboard model, rebuilt on every change of its inputs: the core's
// state and traffic samples, the node selection, the active policy and the
// traffic summary. The core sends a traffic sample about once a second while
// it runs, so the connected time moves on at that pace.

#include "features/dashboard/providers/dashboard_vm.h"

#include <QObject>

namespace zarv {

class AppStorage;
class Clock;
class MihomoStateNotifier;
class ResolvedPolicy;
class TrafficStatsNotifier;
class TrafficSummaryNotifier;

// The node side of the model. Filled by whoever owns the selection (node
// and group choice, node list, front proxy, subscription).
class DashboardSelectionNotifier : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  const DashboardSelection &value() const { return m_value; }
  void setValue(DashboardSelection value) {
    if (value == m_value) {
      return;
    }
    m_value = std::move(value);
    Q_EMIT changed();
  }

Q_SIGNALS:
  void changed();

private:
  DashboardSelection m_value;
};

class DashboardVmNotifier : public QObject {
  Q_OBJECT
public:
  struct Sources {
    MihomoStateNotifier &state;
    TrafficStatsNotifier &traffic;
    AppStorage &storage;
    DashboardSelectionNotifier &selection;
    ResolvedPolicy *activePolicy = nullptr; // none: no policy name
    TrafficSummaryNotifier &summary;
    Clock &clock;
  };
  explicit DashboardVmNotifier(Sources sources, QObject *parent = nullptr);

  const DashboardVm &value() const { return m_vm; }
  // Builds the model anew from the current inputs and tells the listeners.
  void rebuild();
  // The user chose another node, group or subscription: a failure of the
  // core shown now is no longer the current outbound's. A later failure is
  // shown again.
  void dismissFailure();

Q_SIGNALS:
  void changed();

private:
  Sources m_sources;
  DashboardVm m_vm;
  // The failure text dismissed; none while the core is not in its error state.
  std::optional<QString> m_dismissedFailure;
};

} // namespace zarv
