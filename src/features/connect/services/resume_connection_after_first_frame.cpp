/*
 * Decides at start-up whether to connect, carries that out, and from then on records whether the
 * core is running so that a later start can decide again. The stored decision is taken first and
 * the observer is created after it, so status changes during that read are not the observer's to
 * record. A ChangeWatch spans each wait: once the core's state has moved, the automatic connect
 * gives way to whatever moved it. Failed writes of the record are reported to the user and never
 * stop the start-up.
 */
#include "features/connect/services/resume_connection_after_first_frame.h"

#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/exceptions.h"
#include "base/storage/app_storage.h"
#include "base/storage/box_names.h"
#include "base/storage/box_write_failure.h"
#include "base/storage/unsaved_changes.h"
#include "features/connect/connect_providers.h"
#include "features/connect/services/connection_resume_store.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state_notifier.h"
#include "base/async/first_emission.h"

#include <QCoroTask>
#include <QDebug>

#include <memory>

namespace zarv {

namespace {

// Notes whether the core's state changed while it is alive.
struct ChangeWatch {
  explicit ChangeWatch(MihomoStateNotifier &state)
      : connection(QObject::connect(&state, &MihomoStateNotifier::changed, [flag = changed](const MihomoState &) {
          *flag = true;
        })) {}
  ~ChangeWatch() { QObject::disconnect(connection); }
  // Must stay declared before `connection`: members are initialised in declaration order, and the
  // constructor's lambda copies this pointer.
  std::shared_ptr<bool> changed = std::make_shared<bool>(false);
  QMetaObject::Connection connection;
};

// The record is written behind the user's back: a failure is told, in
// their words, not only logged.
void tellUnsavedResume(std::exception_ptr failure, const QString &boxPath) {
  const QString text = describeException(failure);
  qWarning().noquote() << "Connection resume state could not be saved:" << text;
  try {
    // Rethrown only to sort the failure by type: a box write failure brings its own message,
    // anything else gets a general text naming the settings box and session key.
    std::rethrow_exception(failure);
  } catch (const BoxWriteException &error) {
    UnsavedChanges::instance().record(error.message());
  } catch (...) {
    // The store's recovery file, or a box closed under it: the log says
    // what; the user reads that it was not saved.
    UnsavedChanges::instance().record(boxWriteFailureText(box_names::settings,
                                                          QString::fromLatin1(ConnectionResumeStore::kSessionKey),
                                                          BoxWriteReason::other, boxPath));
  }
}

QCoro::Task<void> recordOrTell(ConnectionResumeStore &store, bool connected) {
  const QString boxPath = store.boxPath();
  try {
    co_await store.recordConnection(connected);
  } catch (...) {
    tellUnsavedResume(std::current_exception(), boxPath);
  }
}

} // namespace

ConnectionResumeObserver::ConnectionResumeObserver(MihomoStateNotifier &state, ConnectionResumeStore &store,
                                                   QObject *parent)
    : QObject(parent), m_store(store), m_status(state.value().status) {
  // Only settled statuses are recorded: disconnected, connecting, connected writes once. The
  // passing ones still update m_status, so falling back from connecting to disconnected writes
  // again.
  connect(&state, &MihomoStateNotifier::changed, this, [this](const MihomoState &next) {
    if (next.status == m_status) {
      return;
    }
    m_status = next.status;
    if (m_status == MihomoStatus::connecting || m_status == MihomoStatus::disconnecting) {
      return;
    }
    runDetached(recordOrTell(m_store, isMihomoRunning(m_status)), QStringLiteral("Connection resume record"));
  });
}

// Either failure leaves `decision` empty, and the stored auto-connect setting then answers. A
// decision of false is an answer and does not fall back.
QCoro::Task<bool> initializeStartupConnection(AppContainer &container, bool resumeLegacyConnection, bool updated) {
  std::optional<bool> decision;
  try {
    decision = co_await connectionResumeStoreProvider(container).takeUpdateResume(resumeLegacyConnection, updated);
  } catch (const BoxWriteException &) {
    // Read, but what this run records in its place was not saved.
    tellUnsavedResume(std::current_exception(), connectionResumeStoreProvider(container).boxPath());
  } catch (const std::exception &error) {
    qWarning().noquote() << "Connection resume state could not be read:" << describeException(error);
  }
  connectionResumeObserverProvider(container);
  co_return decision ? *decision : appStorageProvider(container).autoConnectOnStart();
}

QCoro::Task<void> restoreStartupConnection(AppContainer &container, bool connect) {
  if (!connect) {
    co_return;
  }
  MihomoStateNotifier &state = mihomoStateProvider(container);
  ChangeWatch watch(state);
  const MihomoState remembered = state.value();
  try {
    NodesNotifier &nodes = nodesProvider(container);
    // Ends when a list is there or loading has stopped without one; in the second case the connect
    // is still tried.
    while (!nodes.hasList() && nodes.phase() == NodesNotifier::Phase::loading) {
      co_await firstEmission(&nodes, &NodesNotifier::changed);
    }
    policyListProvider(container).value();
    const MihomoStatus status = state.value().status;
    // Checked after the wait, during which a connection may have been started or ended. The status
    // test also covers a core that was already busy before the watch began.
    if (!*watch.changed && (status == MihomoStatus::disconnected || status == MihomoStatus::error)) {
      co_await desktopConnectionControllerProvider(container).connect();
    }
  } catch (...) {
    const QString text = describeException(std::current_exception());
    qWarning().noquote() << "Startup connection failed:" << text;
    // The error is published only if the attempt failed before any state change; otherwise the
    // newer state stands and the failure is just logged.
    if (!*watch.changed) {
      MihomoState::Changes changes;
      changes.errorMessage = text;
      changes.clearConnectedSince = true;
      state.setValue(remembered.copyWith(MihomoStatus::error, changes));
    }
  }
}

QCoro::Task<void> resumeConnectionAfterFirstFrame(AppContainer &container, bool connectAfterElevation,
                                                  bool resumeLegacyConnection, bool updated) {
  MihomoStateNotifier &state = mihomoStateProvider(container);
  ChangeWatch watch(state);
  const bool shouldConnect = co_await initializeStartupConnection(container, resumeLegacyConnection, updated);
  if (*watch.changed) {
    // The observer was created after this change and took the new status as its starting point, so
    // it is recorded here.
    co_await recordOrTell(connectionResumeStoreProvider(container), isMihomoRunning(state.value().status));
    co_return;
  }
  // `connectAfterElevation` connects even when the decision is false, but the stored decision has
  // been taken by then all the same.
  co_await restoreStartupConnection(container, shouldConnect || connectAfterElevation);
}

} // namespace zarv
