#pragma once

#include <QString>

namespace zarv::linux_texts {

// User-facing failure texts of the Linux integration, in the current language.
QString tunAuthorization();
QString sharingAuthorization();

} // namespace zarv::linux_texts
