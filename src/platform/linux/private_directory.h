#pragma once

#include <QString>

namespace zarv {

// Creates `directory` with its missing parents; the directory itself is
// created readable by the user alone (0700) and tightened to that when an
// earlier version or another program left it wider. Throws
// FileSystemException.
void ensurePrivateDirectory(const QString &directory);

} // namespace zarv
