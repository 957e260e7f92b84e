#pragma once

// The process side of network sharing: finds the physical network, starts
// one sharing core per server through the process supervisor, proves with a
// probe that travels to the server and back that the server reaches this
// computer, and opens SSH sessions to a server that leave through the
// physical interface by way of a small local forwarder.

#include "features/deployment/models/deployment_network_share.h"
#include "features/deployment/models/deployment_server.h"
#include "features/deployment/services/deployment_connection.h"
#include "features/network_sharing/services/sharing_config.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zarv {

class ProcessRunner;

// One running sharing core.
class SharingTunnel {
public:
  virtual ~SharingTunnel() = default;
  // False once the process has ended or stop() was called.
  virtual bool running() const = 0;
  // True when a request sent through the server came back to this computer.
  virtual QCoro::Task<bool> probe() = 0;
  virtual QCoro::Task<void> stop() = 0;
};

class SharingRuntime {
public:
  virtual ~SharingRuntime() = default;
  // Completes when the sharing core may be used (true) or is no longer needed.
  virtual QCoro::Task<void> enable(bool value) = 0;
  virtual QCoro::Task<SharingNetwork> network() = 0;
  virtual QCoro::Task<std::shared_ptr<SharingTunnel>> start(DeploymentServer server, DeploymentNetworkShare share,
                                                            SharingNetwork network, QStringList lanSubnets) = 0;
  // An SSH session that leaves through the physical interface; `check` is
  // asked when the record has no pinned host key.
  virtual QCoro::Task<std::shared_ptr<DeploymentConnection>> control(DeploymentServer server,
                                                                     DeploymentHostKeyCheck check) = 0;
};

class LinuxSharingRuntime final : public SharingRuntime {
public:
  // Returns the path of a copy of the sharing core allowed to bind sockets
  // to a device, installing it with the administrator's approval when needed.
  using SharingAccess = std::function<QCoro::Task<QString>(QString)>;

  // applicationDir: the directory of the running executable, which holds
  // "zarv-share" and "libexec/zarv-core-guard".
  LinuxSharingRuntime(ProcessRunner &runner, SharingAccess access, QString applicationDir);
  ~LinuxSharingRuntime() override;
  LinuxSharingRuntime(const LinuxSharingRuntime &) = delete;
  LinuxSharingRuntime &operator=(const LinuxSharingRuntime &) = delete;

  QString executable() const;
  QCoro::Task<void> enable(bool value) override;
  QCoro::Task<SharingNetwork> network() override;
  QCoro::Task<std::shared_ptr<SharingTunnel>> start(DeploymentServer server, DeploymentNetworkShare share,
                                                    SharingNetwork network, QStringList lanSubnets) override;
  QCoro::Task<std::shared_ptr<DeploymentConnection>> control(DeploymentServer server,
                                                             DeploymentHostKeyCheck check) override;

private:
  ProcessRunner &m_runner;
  SharingAccess m_access;
  QString m_applicationDir;
  std::optional<QString> m_executableOverride;
  // Cleared when it goes (with the sharing service), which may happen while
  // the user answers the authorisation dialog.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zarv
