#pragma once

// A stand-in for a deployed server: a temporary root folder that the remote
// scripts' absolute paths are moved into, and stub commands first on PATH
// (systemctl, xray, chown, id, sleep, curl, certbot, firewall-cmd, ufw and
// optionally openssl) that record every call with its exact arguments. The
// scripts run under the real bash with the real coreutils, flock and, unless
// stubbed, openssl.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace zarv::test {

struct RemoteRun {
  int exitCode = -1;
  QString out;
  QString err;
};

class DeploymentRemoteRoot {
public:
  // With stubOpenssl the openssl command is a recording stub that succeeds
  // without writing anything (so a pair check gets as far as comparing keys).
  explicit DeploymentRemoteRoot(bool stubOpenssl = false);

  QString root() const { return m_dir.path(); }
  // A server path ("/usr/local/etc/xray/config.json") inside the root.
  QString path(const QString &serverPath) const;
  QString configPath() const { return path(QStringLiteral("/usr/local/etc/xray/config.json")); }

  void writeFile(const QString &serverPath, const QByteArray &content) const;
  QByteArray readFile(const QString &serverPath) const;
  bool exists(const QString &serverPath) const;

  // Behaviour of the stubs.
  void setServiceActive(bool active);          // systemctl is-active
  void setRestartFails(bool fails);            // systemctl enable/restart
  void setXrayTestFails(bool fails);           // xray run -test
  void setUnitUser(const QString &user);       // systemctl show -p User
  void setInstaller(const QByteArray &script); // what curl downloads
  void setCertbotFails(bool fails);
  // What `xray x25519` prints (Xray's own labels) and `xray version` prints.
  void setKeyPair(const QString &privateKey, const QString &publicKey);
  void setXrayVersion(const QString &line);

  // Runs a command text the way the server's login shell would.
  RemoteRun run(const QString &command, const QByteArray &input = QByteArray()) const;

  // Every recorded call: the command name followed by its arguments.
  QList<QStringList> calls() const;
  QList<QStringList> callsOf(const QString &name) const;

private:
  void flag(const QString &name, bool on) const;
  void setState(const QString &name, const QByteArray &content) const;

  QTemporaryDir m_dir;
};

} // namespace zarv::test
