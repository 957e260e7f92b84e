#pragma once

#include <QCoroFwd>
#include <QList>
#include <QString>
#include <QVariant>

#include <utility>

namespace zarv {

// Language code and sample text, in the order the caller lists them.
using LanguageSamples = QList<std::pair<QString, QString>>;

// The application's channel "zarv/linux_apps" to what the Linux desktop knows:
// installed fonts, installed and running applications and their icons. It runs
// in-process; tests replace it by overriding invokeMethod.
//
// Methods:
// - "fontSupport": args LanguageSamples; reply QVariantMap from code to bool,
//   true when one installed font family of the language's script has a glyph
//   for every character of its sample.
//
// An unknown method or malformed arguments fail with ArgumentError.
class LinuxAppsChannel {
public:
  LinuxAppsChannel() = default;
  virtual ~LinuxAppsChannel() = default;
  LinuxAppsChannel(const LinuxAppsChannel &) = delete;
  LinuxAppsChannel &operator=(const LinuxAppsChannel &) = delete;

  virtual QCoro::Task<QVariant> invokeMethod(const QString &method, const QVariant &args);

private:
  // One handler per method; invokeMethod dispatches by name.
  QVariant fontSupport(const QVariant &args) const;
};

} // namespace zarv
