#pragma once

// The stored intent to be connected, read at the next start. Its writes run
// one after another; shutdown waits for the queue before closing the boxes.

#include "base/async/async.h"

namespace zarv {

class ConnectionResumeStore {
public:
  virtual ~ConnectionResumeStore() = default;
  // Completes when every write queued so far is done; never fails.
  virtual QCoro::Task<void> writeQueue();
  // Pins the connection intent before an installer ends the application.
  virtual QCoro::Task<void> preserveForInstallerShutdown(bool connected);

protected:
  SerialChain m_writes;
};

} // namespace zarv
