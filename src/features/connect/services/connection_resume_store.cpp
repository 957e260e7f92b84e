#include "features/connect/services/connection_resume_store.h"

namespace zarv {

QCoro::Task<void> ConnectionResumeStore::writeQueue() { co_await m_writes.drain(); }

QCoro::Task<void> ConnectionResumeStore::preserveForInstallerShutdown(bool connected) {
  // No connection is ever made without a proxy core, so there is no intent to
  // record beyond what the settings already hold.
  Q_UNUSED(connected);
  co_await m_writes.enqueue<void>([]() -> QCoro::Task<void> { co_return; });
}

} // namespace zarv
