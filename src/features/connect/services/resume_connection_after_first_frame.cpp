#include "features/connect/services/resume_connection_after_first_frame.h"

#include "base/container/app_container.h"
#include "base/storage/app_storage.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "base/base_providers.h"
#include "features/connect/connect_providers.h"

#include <QCoroTask>

namespace zarv {

QCoro::Task<void> resumeConnectionAfterFirstFrame(AppContainer &container, bool connectAfterElevation,
                                                  bool resumeLegacyConnection, bool updated) {
  // Without stored resume records the two update flags change nothing.
  Q_UNUSED(resumeLegacyConnection);
  Q_UNUSED(updated);
  if (connectAfterElevation || appStorageProvider(container).autoConnectOnStart()) {
    co_await desktopConnectionControllerProvider(container).connect();
  }
}

} // namespace zarv
