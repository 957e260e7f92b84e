#pragma once

#include <QString>

namespace zarv {

// A new controller secret: 32 random bytes from the system's secure
// generator as URL-safe base64 with padding (44 characters, ending in "=").
// Held only in memory for one application run; never stored or logged.
QString generateMihomoControllerSecret();

} // namespace zarv
