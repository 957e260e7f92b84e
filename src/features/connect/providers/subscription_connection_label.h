#pragma once

// The label of a subscription's connect button while its connect flow runs.

#include "features/connect/services/desktop_connection_controller.h"

#include <QString>

namespace zarv {

// "Waiting", "Updating", "Testing 3/10", "Connecting 1/3", else "Connect".
QString subscriptionConnectionLabel(const SubscriptionConnectionProgress &progress, const QString &language);
// A connect flow runs (a phase other than idle and failed).
bool subscriptionConnectionActive(const SubscriptionConnectionProgress &progress);

} // namespace zarv
