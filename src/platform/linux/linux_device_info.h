#pragma once

// What the platform tells about this computer: the kernel's version text, the
// operating system's pretty name from the os-release file, the host name and
// the architecture this program was built for. Nothing here reads hardware
// serials or the machine id.

#include <QString>
#include <QStringList>

#include <optional>

namespace zarv {

class LinuxDeviceInfo {
public:
  // The kernel's name, release and build text joined by blanks, as uname(2)
  // reports them ("Linux 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC ...").
  static QString operatingSystemVersion();

  // PRETTY_NAME of the first os-release file that can be read ("Linux", the
  // file format's default, when that file has none); nullopt when none can be
  // read.
  static std::optional<QString> prettyName(const QStringList &osReleaseFiles = defaultOsReleaseFiles());
  static QStringList defaultOsReleaseFiles();
  // One value of os-release text: unquoted, with its escapes resolved.
  static std::optional<QString> osReleaseValue(const QByteArray &text, const QString &key);

  static QString hostName();

  // The ABI this program was built for, e.g. "x86_64-little_endian-lp64".
  static QString runtimeVersion();
};

} // namespace zarv
