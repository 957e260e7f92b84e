#pragma once

// What the build was configured with. The values live in one generated
// source file, so changing the version or the API origin rebuilds that file
// alone.

#include <QString>

namespace zarv::build_info {

// The project version, for example "1.0.461".
QString version();
// The optional build number (empty unless the build sets one).
QString buildNumber();
// The build's default origin of the maker's web API (empty: none).
QString apiBaseUrl();

// The maker's links shown on the About section (empty: not configured).
QString websiteUrl();
QString socialXUrl();
QString telegramUrl();
QString contactEmail();

// The free-subscription service's settings (empty: not configured).
QString freeKeyId();
QString freeBaseKey();
// Comma-separated host names.
QString freeHosts();
QString freeRequestLabel();
QString freeSessionLabel();
QString freeResponseLabel();
// Where this build put its files: modules are looked for here after the
// executable's own folder (test programs run from a folder of their own).
QString buildDirectory();

} // namespace zarv::build_info
