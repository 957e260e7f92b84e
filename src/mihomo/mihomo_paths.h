#pragma once

// Where the core runtime looks for its programs and keeps its files. The
// application passes the system's directories; tests point them at the
// build tree or at scratch folders. Nothing here depends on the process's
// current working directory.

#include <QString>

namespace zarv {

struct MihomoPaths {
  // The per-user directory for application data.
  QString applicationSupportDirectory;
  // The directory that holds the running Zarv Desktop executable.
  QString executableDirectory;
  // The packaged assets; "assets/mihomo" below it holds the core and its
  // rule-data files.
  QString assetRoot;

  // The core's data and working directory: "mihomo" under application support.
  QString dataDirectory() const;
  // "zarv-core-guard" in "libexec" beside the executable.
  QString guardPath() const;

  // The directories of this installation: the application-support directory,
  // the application's own directory and "data/zarv_assets" beside it.
  static MihomoPaths system();
  // The paths below an executable directory, as an installation lays them out.
  static MihomoPaths forExecutableDirectory(const QString &executableDirectory,
                                            const QString &applicationSupportDirectory);
};

} // namespace zarv
