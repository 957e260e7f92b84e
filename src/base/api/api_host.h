#pragma once

// Where the maker's web service lives. The host is a deployment setting: the
// build's default (CMake cache variable ZARV_API_BASE_URL, for example
// "https://api.example.com") unless the environment variable of the same name
// is set to a non-empty value at run time, as the tests do. It is the
// service's origin; the web API lies under "/api" on it.

#include <QString>
#include <QUrl>

namespace zarv {

class ApiHost {
public:
  static constexpr const char *kEnvironmentVariable = "ZARV_API_BASE_URL";

  // The configured origin; empty when neither the build nor the environment
  // names one (calls then fail as transport errors).
  static QUrl origin();
  // The origin followed by `path` ("/api/client/devices/report").
  static QUrl url(const QString &path);
  // The web API's base address: the origin followed by "/api".
  static QUrl apiBase();
};

} // namespace zarv
