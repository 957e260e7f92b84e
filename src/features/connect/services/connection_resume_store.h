#pragma once

// The stored intent to be connected, read at the next start. Its writes run
// one after another; shutdown waits for the queue before closing the boxes.

#include "base/async/async.h"
#include "base/json/json.h"
#include "base/storage/setting_key.h"

namespace zarv {

class AppStorage;

namespace setting {
// {"sourceVersion", "targetVersion", "connected", "createdAt"}: written just
// before an update replaces the application, read by the relaunched one.
inline constexpr SettingKey<OrderedJson> desktopUpdateConnectionResume{"desktop_update_connection_resume"};
} // namespace setting

class ConnectionResumeStore {
public:
  virtual ~ConnectionResumeStore() = default;
  // Completes when every write queued so far is done; never fails.
  virtual QCoro::Task<void> writeQueue();
  // Pins the connection intent before an installer ends the application.
  virtual QCoro::Task<void> preserveForInstallerShutdown(bool connected);
  // Queues the record of an update about to replace the application.
  virtual QCoro::Task<void> prepareUpdate(AppStorage &storage, bool connected, QString targetVersion);
  // Queues the removal of that record, after a failed installation.
  virtual QCoro::Task<void> cancelUpdate(AppStorage &storage);

protected:
  SerialChain m_writes;
};

} // namespace zarv
