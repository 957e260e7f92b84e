/*
 * Turns launch at login on and off by writing, reading and removing one desktop-entry file in the
 * session's autostart folder. The three operations work out the same path on each call and keep no
 * copy of the state, so the file on disk is the only record of whether the application starts at
 * login. Enabling builds the whole text anew, with each Exec argument escaped on its own before
 * they are joined; checking reads back only the two switch keys.
 */
#include "features/settings/services/startup_registration_service.h"

#include "base/exceptions.h"
#include "platform/launch_at_login.h"
#include "platform/linux/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zarv {

namespace {

// The folder given to the constructor wins as it stands; the environment comes next, and the home
// folder is the last resort.
QString configHome(const QString &given) {
  if (!given.isEmpty()) {
    return given;
  }
  const QString fromEnvironment = qEnvironmentVariable("XDG_CONFIG_HOME");
  // The XDG rules ignore a relative folder.
  if (!fromEnvironment.isEmpty() && QDir::isAbsolutePath(fromEnvironment)) {
    return fromEnvironment;
  }
  return QDir::homePath() + QStringLiteral("/.config");
}

// The value of a key of the entry's main group, or empty.
QString entryValue(const QByteArray &text, const QByteArray &key) {
  // Starts false, so keys before the first group header are skipped just like those of other
  // groups.
  bool inMain = false;
  for (const QByteArray &raw : text.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.startsWith('[')) {
      inMain = line == "[Desktop Entry]";
      continue;
    }
    const int eq = line.indexOf('=');
    // A line without "=" or with nothing before it is passed over, and the first match wins.
    // "Hidden = true" yields "true", as both sides are trimmed.
    if (inMain && eq > 0 && line.left(eq).trimmed() == key) {
      return QString::fromUtf8(line.mid(eq + 1).trimmed());
    }
  }
  return QString();
}

} // namespace

XdgAutostartRegistration::XdgAutostartRegistration(const LaunchAtLogin &registration, QString configHome)
    : m_registration(registration), m_configHome(std::move(configHome)) {}

QString XdgAutostartRegistration::entryPath() const {
  const QString name = m_registration.appName().isEmpty() ? QStringLiteral("Zarv") : m_registration.appName();
  return configHome(m_configHome) + QStringLiteral("/autostart/") + name + QStringLiteral(".desktop");
}

// Works in two layers: quoting for the Exec line first, then escaping for the string value that
// holds it. The argument a$b first becomes "a\$b" in quotes, and the final doubling writes it as
// "a\\$b".
QString XdgAutostartRegistration::quoteExecArgument(const QString &argument) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  // An empty argument is written as a pair of quotes; without them it would vanish when the
  // arguments are joined by spaces.
  bool needsQuotes = argument.isEmpty();
  for (const QChar c : argument) {
    if (reserved.contains(c)) {
      needsQuotes = true;
      break;
    }
  }
  QString out;
  for (const QChar c : argument) {
    // A single percent sign would start a field code in an Exec line.
    if (c == QLatin1Char('%')) {
      out += QStringLiteral("%%");
    } else if (needsQuotes && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                               c == QLatin1Char('\\'))) {
      out += QLatin1Char('\\');
      out += c;
    } else {
      out += c;
    }
  }
  if (needsQuotes) {
    out = QLatin1Char('"') + out + QLatin1Char('"');
  }
  // The Exec value is itself a string value, whose backslashes are escaped again.
  out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  return out;
}

QByteArray XdgAutostartRegistration::entryText(const QString &name, const QString &program, const QStringList &arguments) {
  // A line break would end the value and let the rest be read as further keys of the entry.
  for (const QString &part : QStringList{name, program} + arguments) {
    if (part.contains(QLatin1Char('\n')) || part.contains(QLatin1Char('\r'))) {
      throw ArgumentError(QStringLiteral("A line break cannot be written into an autostart entry"));
    }
  }
  QStringList exec{quoteExecArgument(program)};
  for (const QString &argument : arguments) {
    exec << quoteExecArgument(argument);
  }
  QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + name + QStringLiteral("\nExec=") +
                 exec.join(QLatin1Char(' ')) +
                 QStringLiteral("\nTerminal=false\nHidden=false\nX-GNOME-Autostart-enabled=true\n");
  return text.toUtf8();
}

bool XdgAutostartRegistration::isEnabled() {
  QFile file(entryPath());
  if (!file.exists()) {
    return false;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    throw StateError(QStringLiteral("Unable to read the autostart entry: ") + file.errorString());
  }
  const QByteArray text = file.readAll();
  if (entryValue(text, "Hidden").compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) {
    return false;
  }
  // Only an explicit "false" switches the entry off: a missing key comes back empty and counts as
  // enabled.
  return entryValue(text, "X-GNOME-Autostart-enabled").compare(QStringLiteral("false"), Qt::CaseInsensitive) != 0;
}

bool XdgAutostartRegistration::enable() {
  if (!m_registration.isSetUp()) {
    return false;
  }
  // Inside an AppImage the running file lives on a mount that is gone after
  // logout; the image itself is what must start.
  const QString appImage = qEnvironmentVariable("APPIMAGE");
  const QString program = appImage.isEmpty() ? m_registration.appPath() : appImage;
  const QString path = entryPath();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    return false;
  }
  // The text carries Hidden=false and the autostart key set to true, so an entry that was switched
  // off reads as enabled again.
  writeFileAtomically(path, entryText(m_registration.appName(), program, m_registration.arguments()), 0644);
  return true;
}

bool XdgAutostartRegistration::disable() {
  QFile file(entryPath());
  // An entry that is already absent counts as success.
  return !file.exists() || file.remove();
}

} // namespace zarv
