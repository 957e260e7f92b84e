#pragma once

// The one channel the deployment service talks to a server through: run one
// command (optionally with text on its standard input) within a time limit
// and get its standard output back, or a failure carrying the exit status and
// the tails of both streams.

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

// The host key a server offered: its type as SSH names it ("ssh-ed25519")
// and its fingerprint ("SHA256:" and unpadded base64, as OpenSSH shows it).
struct DeploymentHostKey {
  QString type;
  QString fingerprint;
};

// Asked at the first connection to a server whose key is not pinned yet,
// before anything of the login is sent: true when the user trusts the key.
using DeploymentHostKeyCheck = std::function<QCoro::Task<bool>(DeploymentHostKey)>;

class DeploymentConnection {
public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{45000};

  virtual ~DeploymentConnection() = default;

  // The command's standard output, trimmed. Throws DeploymentRemoteException
  // for a failed command, TimeoutException (and closes the channel) when the
  // limit passes first.
  virtual QCoro::Task<QString> run(QString command, std::optional<QString> input = std::nullopt,
                                   std::chrono::milliseconds timeout = kDefaultTimeout) = 0;
  // Ends the channel; running and later commands fail.
  virtual void close() = 0;
  // The host key this channel accepted ("SHA256:" and unpadded base64).
  virtual QString fingerprint() const = 0;
};

} // namespace zarv
