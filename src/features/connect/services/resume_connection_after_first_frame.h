#pragma once

// The start-up connection: after an update it restores the connection that
// was up before, after an ordinary restart it follows "auto_connect_on_start",
// and "--connect-after-elevation" connects at once. A user who connects or
// disconnects before the decision is ready wins over it.

#include <QObject>

#include <optional>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class AppContainer;
class ConnectionResumeStore;
class MihomoStateNotifier;
enum class MihomoStatus;

QCoro::Task<void> resumeConnectionAfterFirstFrame(AppContainer &container, bool connectAfterElevation,
                                                  bool resumeLegacyConnection, bool updated);
// The stored decision, else "auto_connect_on_start"; starts the resume observer.
QCoro::Task<bool> initializeStartupConnection(AppContainer &container, bool resumeLegacyConnection, bool updated);
// Connects once nodes, groups and policies are loaded, unless the state
// changed meanwhile; a failure is shown as the error state.
QCoro::Task<void> restoreStartupConnection(AppContainer &container, bool connect);

// Records every settled change of the core's status as the session intent.
class ConnectionResumeObserver : public QObject {
  Q_OBJECT
public:
  ConnectionResumeObserver(MihomoStateNotifier &state, ConnectionResumeStore &store, QObject *parent = nullptr);

private:
  ConnectionResumeStore &m_store;
  MihomoStatus m_status;
};

} // namespace zarv
