/*
 * Converts an installed application to and from a JSON map, giving absent texts other than the
 * icon as empty ones, so callers test for emptiness and not for a missing value.
 */
#include "features/process_rules/models/installed_app.h"

#include "base/exceptions.h"

#include <nlohmann/json.hpp>

namespace zarv {

InstalledApp InstalledApp::fromJson(const OrderedJson &map) {
  if (!map.is_object()) {
    throw FormatException(QStringLiteral("An installed application is not a map"));
  }
  InstalledApp app;
  app.name = json::optString(map, "name").value_or(QString());
  app.execPath = json::optString(map, "exec_path").value_or(QString());
  app.processName = json::optString(map, "process_name").value_or(QString());
  app.iconPath = json::optString(map, "icon_path");
  app.publisher = json::optString(map, "publisher").value_or(QString());
  return app;
}

OrderedJson InstalledApp::toJson() const {
  OrderedJson map = OrderedJson::object();
  map["name"] = name.toStdString();
  map["exec_path"] = execPath.toStdString();
  map["process_name"] = processName.toStdString();
  // An unset icon leaves the key out, so it reads back as unset; an icon set to an empty text is
  // still written and keeps that difference.
  if (iconPath) {
    map["icon_path"] = iconPath->toStdString();
  }
  map["publisher"] = publisher.toStdString();
  return map;
}

} // namespace zarv
