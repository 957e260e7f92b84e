#pragma once

// A deployment channel without SSH: each command runs in a stand-in server
// root (the real remote scripts under bash, with recording stubs), or gets a
// scripted failure. It records the commands and their inputs and can offer a
// host key of the test's choosing.

#include "base/async/completion.h"
#include "base/exceptions.h"
#include "features/deployment/services/deployment_connection.h"
#include "features/deployment/services/deployment_ssh.h"
#include "support/deployment_remote_root.h"

#include <QCoroTask>
#include <QMap>
#include <QStringList>

#include <memory>

namespace zarv::test {

class ScriptedDeploymentConnection final : public DeploymentConnection {
public:
  ScriptedDeploymentConnection(DeploymentRemoteRoot &root, QString fingerprint, QMap<QString, QString> failures)
      : m_root(root), m_fingerprint(std::move(fingerprint)), m_failures(std::move(failures)) {}

  QCoro::Task<QString> run(QString command, std::optional<QString> input = std::nullopt,
                           std::chrono::milliseconds = kDefaultTimeout) override {
    if (m_closed) {
      throw StateError(QStringLiteral("SSH connection closed"));
    }
    commands.append(command);
    inputs.append(input.value_or(QString()));
    if (m_failures.contains(command)) {
      throw DeploymentRemoteException(m_failures.value(command));
    }
    const QByteArray bytes = input ? input->toUtf8() : QByteArray();
    const RemoteRun result = m_root.run(command, bytes);
    if (result.exitCode != 0) {
      const QString detail = (result.out + QLatin1Char('\n') + result.err).trimmed();
      throw DeploymentRemoteException(QStringLiteral("Remote command failed (%1): %2").arg(result.exitCode).arg(detail));
    }
    co_return result.out.trimmed();
  }
  void close() override { m_closed = true; }
  QString fingerprint() const override { return m_fingerprint; }
  bool closed() const { return m_closed; }

  QStringList commands;
  QStringList inputs;

private:
  DeploymentRemoteRoot &m_root;
  QString m_fingerprint;
  QMap<QString, QString> m_failures;
  bool m_closed = false;
};

// Opens scripted channels the way the SSH channel would: a record whose pin
// differs from the offered key is refused, and a record without a pin is
// refused unless the check is there and trusts the offered key.
struct ScriptedRemote {
  DeploymentRemoteRoot root;
  QString offeredKey = QStringLiteral("SHA256:") + QString(43, QLatin1Char('A'));
  QString offeredType = QStringLiteral("ssh-ed25519");
  QMap<QString, QString> failures;
  std::shared_ptr<ScriptedDeploymentConnection> last;
  // The keys the checks were shown, in order.
  QList<DeploymentHostKey> asked;

  std::function<QCoro::Task<std::shared_ptr<DeploymentConnection>>(DeploymentServer, DeploymentHostKeyCheck)> opener() {
    return [this](DeploymentServer server,
                  DeploymentHostKeyCheck check) -> QCoro::Task<std::shared_ptr<DeploymentConnection>> {
      const DeploymentHostKey offered{offeredType, offeredKey};
      if (!server.fingerprint.isEmpty() && server.fingerprint != offeredKey) {
        throw DeploymentHostKeyChanged(server.fingerprint, offeredKey);
      }
      if (server.fingerprint.isEmpty()) {
        if (!check) {
          throw DeploymentHostKeyUnconfirmed(offered);
        }
        asked.append(offered);
        if (!co_await check(offered)) {
          throw DeploymentHostKeyRefused();
        }
      }
      auto connection = std::make_shared<ScriptedDeploymentConnection>(root, offeredKey, failures);
      last = connection;
      co_return connection;
    };
  }
};

// A channel whose chosen command waits for the test; like an SSH channel, a
// command still running when the channel is closed fails. With
// `answersAfterClose` the command has already run and its output, on its
// way, still arrives after the channel closed.
class HeldDeploymentConnection final : public DeploymentConnection {
public:
  HeldDeploymentConnection(std::shared_ptr<DeploymentConnection> inner, QString heldCommand,
                           std::shared_ptr<Completion> gate, int *held, bool answersAfterClose = false)
      : m_inner(std::move(inner)), m_heldCommand(std::move(heldCommand)), m_gate(std::move(gate)), m_held(held),
        m_answersAfterClose(answersAfterClose) {}

  QCoro::Task<QString> run(QString command, std::optional<QString> input,
                           std::chrono::milliseconds timeout) override {
    const std::shared_ptr<DeploymentConnection> inner = m_inner;
    const std::shared_ptr<bool> closed = m_closed;
    if (command == m_heldCommand && m_answersAfterClose) {
      const std::shared_ptr<Completion> gate = m_gate;
      int *held = m_held;
      QString output = co_await inner->run(std::move(command), std::move(input), timeout);
      ++*held;
      co_await gate->wait();
      co_return output;
    }
    if (command == m_heldCommand) {
      ++*m_held;
      const std::shared_ptr<Completion> gate = m_gate;
      co_await gate->wait();
      if (*closed) {
        throw StateError(QStringLiteral("SSH connection closed"));
      }
    }
    co_return co_await inner->run(std::move(command), std::move(input), timeout);
  }
  void close() override {
    *m_closed = true;
    m_inner->close();
  }
  QString fingerprint() const override { return m_inner->fingerprint(); }

private:
  std::shared_ptr<DeploymentConnection> m_inner;
  QString m_heldCommand;
  std::shared_ptr<Completion> m_gate;
  int *m_held;
  bool m_answersAfterClose;
  std::shared_ptr<bool> m_closed = std::make_shared<bool>(false);
};

} // namespace zarv::test
