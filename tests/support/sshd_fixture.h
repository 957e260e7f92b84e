#pragma once

// A real OpenSSH server for tests: /usr/sbin/sshd on 127.0.0.1 and a free
// port, with its own host key, the current user's login through a key pair
// made for the test, its own authorized-keys file and configuration, all in
// a temporary folder. Nothing of the machine's own SSH setup is read or
// changed, except that as root the empty privilege-separation folder sshd
// insists on (/run/sshd) is created when the machine lacks it, as the
// openssh-server package itself does at boot. Every command it runs carries
// the variable that marks the tests' processes (test_environment.h), so that
// one left running is found after the run.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace zarv::test {

class SshdServer {
public:
  SshdServer();
  ~SshdServer();

  // Whether the server could be started here (sshd present and runnable).
  bool running() const;
  // Why the server is not running: one line naming what is missing, for the
  // test's failure message (empty while it runs).
  QString failure() const { return m_failure; }
  int port() const { return m_port; }
  QString user() const;
  // The private key text of the authorised pair (OpenSSH form, no passphrase).
  QString clientKey() const;
  // A private key text of the same pair encrypted with the passphrase.
  QString encryptedClientKey(const QString &passphrase) const;
  // The "SHA256:..." fingerprint of the current host key, as ssh-keygen shows it.
  QString hostFingerprint() const;
  // Restarts the server on the same port with a new host key.
  void replaceHostKey();
  QString dir() const { return m_dir.path(); }
  // What the server has logged so far (its debug level: the requests of
  // each session show).
  QString log() const;
  // Makes the server answer one exact command text by running a bash script
  // instead (through a forced command that compares the text byte for byte).
  void script(const QString &command, const QString &bashScript);

private:
  void start();
  void stop();
  QString run(const QStringList &arguments) const;
  QString logPath() const;

  QTemporaryDir m_dir;
  std::unique_ptr<QProcess> m_process;
  int m_port = 0;
  int m_scripts = 0;
  QString m_failure;
};

} // namespace zarv::test
