#pragma once

#include <QString>

namespace zarv {

// The SHA-256 of a file's bytes in lower-case hexadecimal; a file that cannot
// be read throws FileSystemException.
QString sha256OfFile(const QString &path);

} // namespace zarv
