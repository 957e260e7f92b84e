#pragma once

// The one channel the deployment service talks to a server through: run one
// command (optionally with text on its standard input) within a time limit
// and get its standard output back, or a failure carrying the exit status and
// the tails of both streams.

#include <QString>

#include <chrono>
#include <optional>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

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
