#pragma once

// An SSH server inside the test process (libssh's server side) for the logins
// the OpenSSH fixture cannot offer without PAM: password and
// keyboard-interactive with prompts of the test's choosing. It listens on
// 127.0.0.1 and a free port with a host key of its own, accepts one
// connection at a time, records every password and every set of answers it
// receives, and answers each exec request with "ran: " and the command.

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct ssh_bind_struct;
struct ssh_key_struct;
struct ssh_session_struct;

namespace zarv::test {

class SshLoginStandin {
public:
  struct Prompt {
    QString text;
    bool echo = false;
  };
  struct Options {
    bool password = true;
    bool keyboardInteractive = false;
    QString secret;
    // The questions of the keyboard-interactive round; all answers must equal the secret.
    QList<Prompt> prompts;
    // Set: right answers to the first round are followed by a second round
    // with these questions (none, as PAM sends at the end, or some more).
    std::optional<QList<Prompt>> secondRound;
  };

  explicit SshLoginStandin(Options options);
  ~SshLoginStandin();

  bool running() const { return m_port > 0; }
  int port() const { return m_port; }
  // "SHA256:..." of the host key, as OpenSSH shows it.
  QString hostFingerprint() const { return m_fingerprint; }

  QStringList passwords() const;
  QList<QStringList> answers() const;
  QStringList commands() const;

private:
  void serve();
  void handle(ssh_session_struct *session);

  Options m_options;
  ssh_bind_struct *m_bind = nullptr;
  ssh_key_struct *m_hostKey = nullptr;
  int m_port = 0;
  int m_fd = -1;
  QString m_fingerprint;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
  mutable std::mutex m_mutex;
  QStringList m_passwords;
  QList<QStringList> m_answers;
  QStringList m_commands;
};

} // namespace zarv::test
