/*
 * Each operation notes itself in `calls`, waits at its gate if one is set, and only then reads the
 * fields that decide its outcome. A test can therefore wait for `entered`, change those fields or
 * the service, and finish `released` to let the operation go on. network() has no gate and answers
 * at once. Tunnels that start() makes stay in `tunnels`, where the test can alter or inspect them.
 */
#pragma once

// A sharing runtime without processes: tunnels are plain objects whose probe
// answer the test chooses, and each operation can be held at a gate so that a
// test can change the service while the operation waits.

#include "base/async/completion.h"
#include "base/exceptions.h"
#include "features/network_sharing/services/sharing_runtime.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>

#include <functional>

#include <memory>

namespace zarv::test {

class FakeSharingTunnel final : public SharingTunnel {
public:
  explicit FakeSharingTunnel(QString serverId) : serverId(std::move(serverId)) {}
  bool running() const override { return alive; }
  // A tunnel that is no longer alive fails its probe whatever `answers` says.
  QCoro::Task<bool> probe() override { co_return alive && answers; }
  QCoro::Task<void> stop() override {
    alive = false;
    stopped = true;
    co_return;
  }

  QString serverId;
  bool alive = true;
  bool answers = true;
  // Tells a requested stop from a death the test staged by clearing `alive`.
  bool stopped = false;
};

// Holds an operation until release(); entered finishes when one arrives.
struct SharingGate {
  std::shared_ptr<Completion> entered = std::make_shared<Completion>();
  std::shared_ptr<Completion> released = std::make_shared<Completion>();
  QCoro::Task<void> pass() {
    // The copies keep both completions alive over the wait, even if the gate itself is gone by
    // then.
    auto keepEntered = entered;
    auto keepReleased = released;
    keepEntered->finish();
    co_await keepReleased->wait();
  }
};

class FakeSharingRuntime final : public SharingRuntime {
public:
  QCoro::Task<void> enable(bool value) override {
    calls << (value ? QStringLiteral("enable") : QStringLiteral("disable"));
    // Only switching on can wait or fail; switching off is just logged.
    if (value && enableGate) {
      // The coroutine holds its own reference, so the test may clear or replace enableGate during
      // the wait.
      auto gate = enableGate;
      co_await gate->pass();
    }
    if (value && enableFailure) {
      throw StateError(*enableFailure);
    }
  }
  QCoro::Task<SharingNetwork> network() override {
    calls << QStringLiteral("network");
    SharingNetwork result;
    result.interfaceName = QStringLiteral("eth0");
    result.networkIdentity = networkIdentity;
    result.hasIPv4 = true;
    co_return result;
  }
  QCoro::Task<std::shared_ptr<SharingTunnel>> start(DeploymentServer server, DeploymentNetworkShare, SharingNetwork,
                                                    QStringList) override {
    calls << QStringLiteral("start ") + server.id;
    if (startGate) {
      auto gate = startGate;
      co_await gate->pass();
    }
    auto tunnel = std::make_shared<FakeSharingTunnel>(server.id);
    // Copied at the start: clearing probeAnswers later affects only tunnels started after that, so
    // change a running one through `tunnels`.
    tunnel->answers = probeAnswers;
    tunnels << tunnel;
    co_return tunnel;
  }
  QCoro::Task<std::shared_ptr<DeploymentConnection>> control(DeploymentServer server,
                                                             DeploymentHostKeyCheck check) override {
    calls << QStringLiteral("control ") + server.id;
    if (controlGate) {
      auto gate = controlGate;
      co_await gate->pass();
    }
    // With no opener set, control() fails as if the server could not be reached.
    if (controlOpener) {
      co_return co_await controlOpener(server, check);
    }
    throw StateError(QStringLiteral("No route to the server"));
  }

  QStringList calls;
  QList<std::shared_ptr<FakeSharingTunnel>> tunnels;
  std::shared_ptr<SharingGate> enableGate;
  std::shared_ptr<SharingGate> startGate;
  std::shared_ptr<SharingGate> controlGate;
  // Where the control forwarder leads, when the test gives a server to reach.
  std::function<QCoro::Task<std::shared_ptr<DeploymentConnection>>(DeploymentServer, DeploymentHostKeyCheck)>
      controlOpener;
  std::optional<QString> enableFailure;
  QString networkIdentity = QStringLiteral("network-1");
  bool probeAnswers = true;
};

} // namespace zarv::test
