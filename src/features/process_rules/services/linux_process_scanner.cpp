/*
 * Turns the untyped replies of the desktop channel into lists of applications, running processes
 * and icon paths. Each method awaits one channel call, checks the shape of the reply with the
 * helpers below and copies the fields over. An element that is no map is skipped, while a known
 * field of the wrong type fails the whole call with FormatException. The scanner keeps nothing
 * between calls but the channel reference, so the channel has to outlive it.
 */
#include "features/process_rules/services/linux_process_scanner.h"

#include "base/exceptions.h"
#include "platform/linux/linux_apps_channel.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QSet>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace zarv {
namespace {

// The channel's list reply; null reads as empty.
QVariantList listReply(const QVariant &reply, const char *method) {
  if (reply.isNull() || !reply.isValid()) {
    return {};
  }
  // The type has to match exactly: a QStringList could be converted, but it fails here too.
  if (reply.metaType() != QMetaType::fromType<QVariantList>()) {
    throw FormatException(QStringLiteral("%1 did not answer a list").arg(QLatin1String(method)));
  }
  return reply.toList();
}

bool isMap(const QVariant &value) { return value.metaType() == QMetaType::fromType<QVariantMap>(); }

// A text field: absent or null reads as none, another type fails.
std::optional<QString> textField(const QVariantMap &map, const char *key) {
  // A key that is absent gives an invalid QVariant, so absent and null take the same way out.
  const QVariant value = map.value(QLatin1String(key));
  if (!value.isValid() || value.isNull()) {
    return std::nullopt;
  }
  if (value.metaType() != QMetaType::fromType<QString>()) {
    throw FormatException(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
  }
  return value.toString();
}

} // namespace

LinuxProcessScanner::LinuxProcessScanner(LinuxAppsChannel &channel) : m_channel(channel) {}

QCoro::Task<QList<InstalledApp>> LinuxProcessScanner::scanInstalled() {
  const QVariant reply = co_await m_channel.invokeMethod(QStringLiteral("scanInstalled"), QVariant());
  QList<InstalledApp> apps;
  for (const QVariant &element : listReply(reply, "scanInstalled")) {
    if (!isMap(element)) {
      continue;
    }
    const QVariantMap map = element.toMap();
    InstalledApp app;
    app.name = textField(map, "name").value_or(QString());
    app.execPath = textField(map, "exec_path").value_or(QString());
    app.processName = textField(map, "process_name").value_or(QString());
    app.iconPath = textField(map, "icon_path");
    app.publisher = textField(map, "publisher").value_or(QString());
    apps.append(app);
  }
  // Code-unit order puts "Zed" before "apple". The sort is stable, so applications of the same
  // name stay in the order of the reply.
  std::stable_sort(apps.begin(), apps.end(), [](const InstalledApp &a, const InstalledApp &b) {
    return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
  });
  co_return apps;
}

QCoro::Task<QList<RunningProcess>> LinuxProcessScanner::scanRunning() {
  const QVariant reply = co_await m_channel.invokeMethod(QStringLiteral("scanRunning"), QVariant());
  QList<RunningProcess> processes;
  for (const QVariant &element : listReply(reply, "scanRunning")) {
    if (!isMap(element)) {
      continue;
    }
    const QVariantMap map = element.toMap();
    RunningProcess process;
    process.name = textField(map, "name").value_or(QString());
    process.path = textField(map, "path").value_or(QString());
    process.icon = textField(map, "icon").value_or(QString());
    const QVariant pid = map.value(QStringLiteral("pid"));
    // Without a pid the field keeps the default of RunningProcess; the process is still listed.
    if (pid.isValid() && !pid.isNull()) {
      bool ok = false;
      const double number = pid.toDouble(&ok);
      const int type = pid.metaType().id();
      const bool numeric = type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong ||
                           type == QMetaType::ULongLong || type == QMetaType::Double;
      if (!numeric || !ok) {
        throw FormatException(QStringLiteral("\"pid\" is not a number"));
      }
      // A fractional pid loses its fraction: 12.9 becomes 12.
      process.pid = static_cast<qint64>(std::trunc(number));
    }
    processes.append(process);
  }
  co_return processes;
}

QCoro::Task<ExecutableIcons> LinuxProcessScanner::iconsForExecutables(QStringList paths) {
  // The list keeps the order asked and the set finds repeats: "/a", "", "/b", "/a" becomes "/a",
  // "/b".
  QStringList unique;
  QSet<QString> seen;
  for (const QString &path : paths) {
    if (!path.isEmpty() && !seen.contains(path)) {
      seen.insert(path);
      unique.append(path);
    }
  }
  if (unique.isEmpty()) {
    co_return ExecutableIcons();
  }
  const QVariant reply = co_await m_channel.invokeMethod(QStringLiteral("iconsForExecutables"), QVariant(unique));
  ExecutableIcons icons;
  if (reply.isNull() || !reply.isValid()) {
    co_return icons;
  }
  if (!isMap(reply)) {
    throw FormatException(QStringLiteral("iconsForExecutables did not answer a map"));
  }
  // QVariantMap is sorted by key, so the loop walks `unique` instead of the map to bring back the
  // order asked.
  const QVariantMap map = reply.toMap();
  // The channel answers in the order it was asked.
  for (const QString &path : unique) {
    // An executable the reply does not mention gets no pair, just like one with an empty icon.
    const auto it = map.constFind(path);
    if (it == map.constEnd()) {
      continue;
    }
    if (it->metaType() != QMetaType::fromType<QString>()) {
      throw FormatException(QStringLiteral("An icon path is not a text"));
    }
    if (!it->toString().isEmpty()) {
      icons.append(std::make_pair(path, it->toString()));
    }
  }
  co_return icons;
}

} // namespace zarv
