#pragma once

// One setting of the box "settings": its key and the value it reads as when
// it is absent or stored with another type. Each key is declared once, as a
// constant in namespace `setting` beside the code that owns the setting, and
// read and written through AppStorage::read and AppStorage::write.

#include "base/json/json.h"

#include <QString>

namespace zarv {

template <typename T>
struct SettingKey {
  const char *name;
  T fallback{};

  QString key() const { return QString::fromLatin1(name); }
  // Whether a changed key of the box is this setting.
  bool is(const QString &changedKey) const { return changedKey == QLatin1String(name); }
};

// A stored document (list, map or any value) that its owner parses itself;
// absent reads as null, writing null removes it, and no stored value is of
// the wrong type.
template <>
struct SettingKey<OrderedJson> {
  const char *name;

  QString key() const { return QString::fromLatin1(name); }
  bool is(const QString &changedKey) const { return changedKey == QLatin1String(name); }
};

} // namespace zarv
