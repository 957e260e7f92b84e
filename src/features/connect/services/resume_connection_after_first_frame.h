#pragma once

#include <qcoro/qcorofwd.h>

namespace zarv {

class AppContainer;

// The start-up connection resume: connects when asked to after an elevation,
// or when "auto_connect_on_start" is on. A failure reaches the caller.
QCoro::Task<void> resumeConnectionAfterFirstFrame(AppContainer &container, bool connectAfterElevation,
                                                  bool resumeLegacyConnection, bool updated);

} // namespace zarv
