#pragma once

// Launch at login. The desktop starts the programs named by the autostart
// entries of the user's session ("autostart" under the XDG configuration
// folder); the registration writes or removes the application's entry there.

#include <QString>
#include <QStringList>

namespace zarv {

class LaunchAtLogin;

class StartupRegistrationService {
public:
  virtual ~StartupRegistrationService() = default;
  // True only for an entry that is present and not switched off. Throws when
  // the folder cannot be read.
  virtual bool isEnabled() = 0;
  // Whether the change was made; throws when the file system refuses it.
  virtual bool enable() = 0;
  virtual bool disable() = 0;
};

// The autostart entry "<name>.desktop" under "$XDG_CONFIG_HOME/autostart"
// (or "~/.config/autostart"), for the program start-up registered in
// LaunchAtLogin.
class XdgAutostartRegistration final : public StartupRegistrationService {
public:
  // An empty folder means the XDG configuration folder at each call.
  explicit XdgAutostartRegistration(const LaunchAtLogin &registration, QString configHome = {});

  bool isEnabled() override;
  bool enable() override;
  bool disable() override;

  QString entryPath() const;
  // The entry's text for a program and its arguments.
  static QByteArray entryText(const QString &name, const QString &program, const QStringList &arguments);
  // One argument of an Exec line, quoted where the desktop-entry rules need it.
  static QString quoteExecArgument(const QString &argument);

private:
  const LaunchAtLogin &m_registration;
  QString m_configHome;
};

} // namespace zarv
