#pragma once

// The rule-data files the core reads from its data directory. The package
// carries copies; before each start of the core (and before a rule-data
// update check) missing or truncated files are copied in from it.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace zarv {

struct MihomoPaths;

struct BundledMihomoDataFile {
  QString name;
  // Smaller files count as missing.
  std::int64_t minimumSize;
};

// "GeoIP.dat", "GeoSite.dat", "Country.mmdb", in the order they are filled.
const std::vector<BundledMihomoDataFile> &bundledMihomoDataFiles();

// The package directories that hold the copies, in the order they are tried:
// "assets/mihomo" under the package's asset root. The working directory is
// deliberately not one of them: files found there could be anyone's.
QStringList bundledMihomoDataRoots(const MihomoPaths &paths);

// Creates `dataDirectory` (with its parents; the directory itself readable
// by the user alone, since it holds the core's configuration) and copies in
// each file that is missing or below its minimum size from the first root
// that has it. A file no root has is left as it is. File errors throw
// FileSystemException.
void ensureBundledMihomoData(const QString &dataDirectory, const QStringList &roots);

} // namespace zarv
