#pragma once

// An installed application as the desktop lists it.

#include "base/json/json.h"

#include <QString>

#include <optional>

namespace zarv {

struct InstalledApp {
  QString name;
  QString execPath;
  QString processName;
  std::optional<QString> iconPath; // an empty text stays empty
  QString publisher;

  // Absent keys read as empty (icon: none); a value of another type than a
  // text throws FormatException.
  static InstalledApp fromJson(const OrderedJson &map);
  // "icon_path" only when the icon is set.
  OrderedJson toJson() const;

  bool operator==(const InstalledApp &other) const = default;
};

} // namespace zarv
