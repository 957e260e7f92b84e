/*
 * Describes the running system as text, from the kernel's uname data, the os-release files and
 * Qt's QSysInfo. The distribution name comes from prettyName, which picks a file and leaves its
 * parsing to osReleaseValue. Nothing is kept between calls.
 */
#include "platform/linux/linux_device_info.h"

#include <QFile>
#include <QSysInfo>

#include <sys/utsname.h>

namespace zarv {

QString LinuxDeviceInfo::operatingSystemVersion() {
  struct utsname names {};
  if (::uname(&names) != 0) {
    return QStringLiteral("Linux");
  }
  return QString::fromUtf8(names.sysname) + QLatin1Char(' ') + QString::fromUtf8(names.release) + QLatin1Char(' ') +
         QString::fromUtf8(names.version);
}

QStringList LinuxDeviceInfo::defaultOsReleaseFiles() {
  return {QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")};
}

std::optional<QString> LinuxDeviceInfo::prettyName(const QStringList &osReleaseFiles) {
  for (const QString &path : osReleaseFiles) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      continue;
    }
    const QByteArray text = file.read(64 * 1024);
    // The first file that opens decides: without the key it yields "Linux", and later files are
    // not tried. Only when none opens is the result nullopt.
    return osReleaseValue(text, QStringLiteral("PRETTY_NAME")).value_or(QStringLiteral("Linux"));
  }
  return std::nullopt;
}

std::optional<QString> LinuxDeviceInfo::osReleaseValue(const QByteArray &text, const QString &key) {
  std::optional<QString> found;
  // The '=' keeps a key from matching a longer one: VERSION must not match VERSION_ID=.
  const QByteArray wanted = key.toUtf8() + '=';
  for (const QByteArray &rawLine : text.split('\n')) {
    const QByteArray line = rawLine.trimmed();
    if (!line.startsWith(wanted)) {
      continue;
    }
    const QByteArray raw = line.mid(wanted.size());
    QByteArray value;
    // The size check keeps a lone quote from counting as both opening and closing; unpaired quotes
    // stay in the value.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
      const bool doubleQuoted = raw.front() == '"';
      const QByteArray inner = raw.mid(1, raw.size() - 2);
      for (qsizetype i = 0; i < inner.size(); ++i) {
        // Shell rules: inside double quotes a backslash escapes " \ $ and `.
        if (doubleQuoted && inner[i] == '\\' && i + 1 < inner.size() && QByteArray("\"\\$`").contains(inner[i + 1])) {
          // Skips the backslash so only the escaped character is added: "a\$b" gives a$b, while
          // "a\nb" keeps its backslash.
          ++i;
        }
        value += inner[i];
      }
    } else {
      value = raw;
    }
    found = QString::fromUtf8(value); // the last assignment wins, as in a shell
  }
  return found;
}

QString LinuxDeviceInfo::hostName() { return QSysInfo::machineHostName(); }

QString LinuxDeviceInfo::runtimeVersion() { return QSysInfo::buildAbi(); }

} // namespace zarv
