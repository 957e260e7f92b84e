#pragma once

// The shell scripts a deployed server runs, as fixed texts. Each starts with
// "set -eu" so any failing step ends it with that step's status; refusals
// print one English line and exit with the status the workflows expect.
// Values from the user never appear in these texts: they arrive as
// shell-quoted arguments or in validated variable lines in front of them.

#include <QString>

namespace zarv::deployment_scripts {

QString preflight();
QString snapshot();
// Reads ZARV_EXPECTED_SHA256 and ZARV_METADATA_ONLY set in front of it.
QString apply();
QString dependencies();
// Reads ZARV_INSTALLER_URL and ZARV_INSTALLER_SHA256 set in front of it.
QString installXray();
QString keys();
// Run as `bash -c <script> -- MODE NAME EMAIL CERT KEY EXPECTED`.
QString tls();

} // namespace zarv::deployment_scripts
