#pragma once

// Installs a downloaded AppImage over the running one without ever leaving a
// half-written file: the new contents are copied beside the installed file,
// flushed to disk, made executable and renamed over it in one step.

#include <QString>

#include <chrono>
#include <optional>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class ProcessRunner;

inline constexpr std::chrono::milliseconds kAppImageChmodTimeLimit{std::chrono::seconds(30)};

// `installedPath` is the value of "APPIMAGE" (absent when not running as an
// AppImage). Returns the installed path, which then holds the downloaded
// bytes with mode 755. On failure the installed file is unchanged, no
// temporary copy remains and the download is left as it was: StateError with
// one of the update texts, or the file system's or process runner's error.
QCoro::Task<QString> replaceLinuxAppImage(QString package, std::optional<QString> installedPath,
                                          ProcessRunner &runner);

} // namespace zarv
