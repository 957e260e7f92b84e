#pragma once

// The label and state of a subscription's connect button.

#include "features/connect/services/desktop_connection_controller.h"

#include <QString>

namespace zarv {

// "Waiting", "Updating", "Testing 3/10", "Connecting 1/3", else "Connect".
QString subscriptionConnectionLabel(const SubscriptionConnectionProgress &progress, const QString &language);
// A connect flow runs (a phase other than idle and failed).
bool subscriptionConnectionActive(const SubscriptionConnectionProgress &progress);

// The per-subscription connect button of the node pages: the running one
// shows its progress, every one is disabled while any runs.
struct SubscriptionConnectButtonState {
  QString label;
  bool running = false;
  bool pressable = false;
};
SubscriptionConnectButtonState subscriptionConnectButtonState(qint64 subscriptionId, bool enabled,
                                                              const SubscriptionConnectionProgress &progress,
                                                              const QString &language);

} // namespace zarv
