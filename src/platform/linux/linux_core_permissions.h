#pragma once

// The proxy core in TUN mode and the sharing core need Linux file
// capabilities; neither runs as root. Each runs from a copy that carries the
// capabilities, installed once per build of the program (keyed by its
// SHA-256) under the install root by the privileged setup program
// `zarv-core-setup` through `pkexec`.
//
// The staging directory lies in the user's own application-support
// directory, so the user's processes can change its files at any time. That
// is why pkexec never runs anything from there: it runs the setup program in
// place, and only when that file and every directory above it belong to root
// and cannot be written by anyone else. The setup program is given the
// SHA-256 computed here and must check it against the bytes it copies, read
// from the one descriptor it copies from.
//
// Nothing is cached: every call checks the file system again, so a copy that
// was removed or altered is set up again.

#include "base/exceptions.h"

#include <QString>

#include <chrono>
#include <memory>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class ProcessRunner;

// The core could not get its capabilities: the request was refused,
// dismissed or not answered in time, or it could not be shown (no pkexec, no
// authentication agent, no polkit service, the setup program missing or not
// trusted, a capable core with the wrong owner or mode). Asking again for the
// next node would only ask the user again: callers that try several nodes
// stop at this one.
class CoreAccessException : public StateError {
public:
  using StateError::StateError;
};

class LinuxCorePermissions {
public:
  struct Locations {
    // The privileged setup program, "libexec/zarv-core-setup" beside the executable.
    QString setupProgram;
    // Where the setup program installs the copies: <root>/<sha256>/<name>.
    QString installRoot;
    // Copies of the programs handed to the setup program: <root>/<sha256>/<name>.
    QString stagingRoot;
    // Besides root, the one user id that may own the setup program and the
    // directories above it. Root (0) in the product; tests use their own id.
    unsigned trustedOwner = 0;
  };

  static constexpr const char *kDefaultInstallRoot = "/usr/local/lib/zarv/cores/";
  // Long enough for the user to read and answer the password prompt.
  static constexpr std::chrono::milliseconds kSetupTimeLimit{std::chrono::minutes(5)};

  static Locations defaultLocations();

  explicit LinuxCorePermissions(ProcessRunner &runner, Locations locations = defaultLocations());
  ~LinuxCorePermissions();
  LinuxCorePermissions(const LinuxCorePermissions &) = delete;
  LinuxCorePermissions &operator=(const LinuxCorePermissions &) = delete;

  // The path of a copy of the core that may create a TUN device (owned by
  // root, mode 755, cap_net_admin and cap_net_raw, same SHA-256), or `path`
  // itself when it already qualifies. Fails with CoreAccessException carrying
  // the TUN text when a request for authorisation was shown and not granted,
  // or the text of what kept it from being shown (the setup program, pkexec,
  // the polkit service or an authentication agent missing; a capable core
  // with the wrong owner or mode); file and other process-start errors pass
  // through.
  QCoro::Task<QString> ensureTunAccess(QString path);
  // The same for the sharing core, which needs cap_net_raw only.
  QCoro::Task<QString> ensureSharingAccess(QString path);

  // The user-facing failure text of each kind, in the current language.
  static QString message(bool tun);

  // Lower-case hexadecimal SHA-256 of the file's contents, streamed.
  static QString sha256OfFile(const QString &path);

private:
  QCoro::Task<QString> ensureAccess(QString path, bool tun);
  // Owned by root, mode 755, and each capability the kind needs both
  // permitted and effective: cap_net_raw, and for TUN cap_net_admin too.
  static bool hasCapabilities(const QString &path, bool tun);
  // Each capability the kind needs, permitted and effective, whoever owns the file.
  static bool holdsCapabilities(const QString &path, bool tun);
  // What keeps a core that holds the capabilities from running in place
  // (its owner or mode); empty when it holds none or qualifies.
  static QString capableButUnowned(const QString &path, bool tun);
  // The canonical path of the setup program when pkexec may run it; else an
  // empty text and the reason in `why`.
  QString trustedSetupProgram(QString *why) const;

  ProcessRunner &m_runner;
  Locations m_locations;
  // Cleared when it goes (with its container), which may happen while the
  // user answers the authorisation dialog: nothing of it is touched after.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zarv
