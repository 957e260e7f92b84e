#pragma once

// The deployment channel over SSH (libssh). Logs in with the record's
// password (also answering the hidden prompts of a keyboard-interactive
// login) or its private key, checks the server's host key against the
// record's pin before anything else is sent, and runs each command in an
// exec session of its own. A record without a pin is only logged in when the
// caller's check has shown the offered key to the user and the user trusted it.
// libssh blocks, so the network work of one connection runs on a worker
// thread, one command at a time; the caller's side stays on the event loop.

#include "base/exceptions.h"
#include "features/deployment/services/deployment_connection.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct ssh_key_struct;

namespace zarv {

struct DeploymentServer;

// A command that ended with a non-zero status, no status, or too much output.
class DeploymentRemoteException : public ZarvException {
public:
  using ZarvException::ZarvException;
};

// The server offered a host key other than the pinned one. Nothing was sent.
class DeploymentHostKeyChanged : public StateError {
public:
  DeploymentHostKeyChanged(QString stored, QString offered);
  const QString &stored() const { return m_stored; }
  const QString &offered() const { return m_offered; }

private:
  QString m_stored;
  QString m_offered;
};

// The record has no pinned host key and nobody was asked to trust the one
// the server offered. Nothing was sent.
class DeploymentHostKeyUnconfirmed : public StateError {
public:
  explicit DeploymentHostKeyUnconfirmed(DeploymentHostKey offered);
  const DeploymentHostKey &offered() const { return m_offered; }

private:
  DeploymentHostKey m_offered;
};

// The user did not trust the key the server offered at the first connection.
// Nothing was sent.
class DeploymentHostKeyRefused : public StateError {
public:
  DeploymentHostKeyRefused();
};

using DeploymentSSHKey = std::shared_ptr<ssh_key_struct>;

class DeploymentSSH final : public DeploymentConnection {
public:
  struct Session;

  ~DeploymentSSH() override;

  // The decoded private key of a key-authenticated record, or nullopt for
  // password authentication. Throws FormatException with the user text.
  static QCoro::Task<std::optional<QList<DeploymentSSHKey>>> identitiesFor(DeploymentServer server);

  // `check` is asked when the record has no pin; without one such a record
  // is refused (DeploymentHostKeyUnconfirmed) before the login.
  static QCoro::Task<std::shared_ptr<DeploymentConnection>>
  connect(DeploymentServer server, std::optional<QString> connectionHost = std::nullopt,
          std::optional<int> connectionPort = std::nullopt, DeploymentHostKeyCheck check = {});

  QCoro::Task<QString> run(QString command, std::optional<QString> input = std::nullopt,
                           std::chrono::milliseconds timeout = kDefaultTimeout) override;
  void close() override;
  QString fingerprint() const override { return m_fingerprint; }

  // The "SHA256:..." form of a SHA-256 digest, as OpenSSH shows it.
  static QString fingerprintOf(const QByteArray &sha256);
  // The text the server is asked to run for a command: a command without
  // input is ended with the channel that runs it. The command's own text is
  // kept whole at its end.
  static QByteArray remoteText(const QByteArray &command, bool hasInput);

private:
  DeploymentSSH(std::shared_ptr<Session> session, QString fingerprint);

  std::shared_ptr<Session> m_session;
  QString m_fingerprint;
};

} // namespace zarv
