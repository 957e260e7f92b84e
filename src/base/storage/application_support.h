#pragma once

#include <QString>

namespace zarv {

// The per-user application-support directory (the system proxy's restore file,
// the staging directory of the privileged setup, the core's working files).
QString applicationSupportDirectory();

} // namespace zarv
