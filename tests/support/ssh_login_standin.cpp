/*
 * Runs a small libssh server on one worker thread. The constructor makes a host key, binds and
 * listens, then starts serve(), which hands one accepted session at a time to handle() for key
 * exchange, login and exec requests. Port and fingerprint are set before the thread starts, so
 * they are read without a lock; the recorded lists grow on that thread and are copied out under
 * m_mutex. The destructor sets the flag, wakes the accept, joins the thread and only then frees
 * the bind.
 */
#include "support/ssh_login_standin.h"

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <vector>

namespace zarv::test {

SshLoginStandin::SshLoginStandin(Options options) : m_options(std::move(options)) {
  // Every early return in here leaves m_port at 0, which is how running() reports a failed start.
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &m_hostKey) != SSH_OK) {
    return;
  }
  unsigned char *hash = nullptr;
  size_t length = 0;
  if (ssh_get_publickey_hash(m_hostKey, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == SSH_OK) {
    // OpenSSH prints the digest without base64 padding: 32 bytes encode to 44 characters, of which
    // the final '=' is dropped.
    m_fingerprint = QStringLiteral("SHA256:") +
                    QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(hash), qsizetype(length))
                                            .toBase64(QByteArray::OmitTrailingEquals));
    ssh_clean_pubkey_hash(&hash);
  }
  m_bind = ssh_bind_new();
  // Port 0 lets the kernel pick a free port, so the real number has to be read back with
  // getsockname after listening.
  const unsigned int anyPort = 0;
  ssh_bind_options_set(m_bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
  ssh_bind_options_set(m_bind, SSH_BIND_OPTIONS_BINDPORT, &anyPort);
  ssh_bind_options_set(m_bind, SSH_BIND_OPTIONS_IMPORT_KEY, m_hostKey);
  if (ssh_bind_listen(m_bind) != SSH_OK) {
    return;
  }
  m_fd = ssh_bind_get_fd(m_bind);
  sockaddr_in address{};
  socklen_t size = sizeof(address);
  if (getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
    return;
  }
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] { serve(); });
}

SshLoginStandin::~SshLoginStandin() {
  // Set before the shutdown, so that serve() sees the flag when its accept fails and returns
  // instead of trying again.
  m_stopping = true;
  if (m_fd >= 0) {
    // Wakes the blocked accept.
    ::shutdown(m_fd, SHUT_RDWR);
  }
  if (m_thread.joinable()) {
    // The shutdown touches only the listening socket, so with a session in progress this waits
    // until handle() returns. The thread uses m_bind, hence the join before the free.
    m_thread.join();
  }
  if (m_bind) {
    ssh_bind_free(m_bind);
  }
  // The bind owns the imported host key.
}

QStringList SshLoginStandin::passwords() const {
  std::lock_guard lock(m_mutex);
  return m_passwords;
}

QList<QStringList> SshLoginStandin::answers() const {
  std::lock_guard lock(m_mutex);
  return m_answers;
}

QStringList SshLoginStandin::commands() const {
  std::lock_guard lock(m_mutex);
  return m_commands;
}

void SshLoginStandin::serve() {
  while (!m_stopping) {
    ssh_session session = ssh_new();
    if (ssh_bind_accept(m_bind, session) != SSH_OK) {
      ssh_free(session);
      if (m_stopping) {
        return;
      }
      continue;
    }
    handle(session);
    ssh_disconnect(session);
    ssh_free(session);
  }
}

void SshLoginStandin::handle(ssh_session session) {
  if (ssh_handle_key_exchange(session) != SSH_OK) {
    return;
  }
  int methods = 0;
  if (m_options.password) {
    methods |= SSH_AUTH_METHOD_PASSWORD;
  }
  if (m_options.keyboardInteractive) {
    methods |= SSH_AUTH_METHOD_INTERACTIVE;
  }
  const QByteArray secret = m_options.secret.toUtf8();
  bool authenticated = false;
  int round = 0;
  while (!authenticated) {
    ssh_message message = ssh_message_get(session);
    if (message == nullptr) {
      return;
    }
    // Stays false for whatever got no reply yet; the default reply below then refuses it, and a
    // second reply to an answered message is avoided.
    bool handled = false;
    if (ssh_message_type(message) == SSH_REQUEST_AUTH) {
      const int method = ssh_message_subtype(message);
      if (method == SSH_AUTH_METHOD_PASSWORD && m_options.password) {
        // The message-based server interface is deprecated in libssh 0.10 in
        // favour of callbacks, but it is what lets the stand-in record each try.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const QByteArray given(ssh_message_auth_password(message));
#pragma GCC diagnostic pop
        {
          // Recorded before the comparison, so wrong passwords are listed too.
          std::lock_guard lock(m_mutex);
          m_passwords << QString::fromUtf8(given);
        }
        if (given == secret) {
          ssh_message_auth_reply_success(message, 0);
          authenticated = handled = true;
        }
      } else if (method == SSH_AUTH_METHOD_INTERACTIVE && m_options.keyboardInteractive) {
        const auto ask = [&](const QList<Prompt> &round) {
          // Owns the UTF-8 bytes that prompts points into, so it must live until the request is
          // sent.
          std::vector<QByteArray> texts;
          std::vector<const char *> prompts;
          std::vector<char> echo;
          for (const Prompt &prompt : round) {
            texts.push_back(prompt.text.toUtf8());
          }
          for (qsizetype i = 0; i < round.size(); ++i) {
            prompts.push_back(texts[size_t(i)].constData());
            echo.push_back(round[i].echo ? 1 : 0);
          }
          ssh_message_auth_interactive_request(message, "login", "", unsigned(prompts.size()), prompts.data(),
                                               echo.data());
        };
        if (!ssh_message_auth_kbdint_is_response(message)) {
          // A fresh request, also after a failed try, starts again from the first round.
          round = 1;
          ask(m_options.prompts);
          handled = true;
        } else {
          QStringList given;
          bool right = true;
          const int count = ssh_userauth_kbdint_getnanswers(session);
          for (int i = 0; i < count; ++i) {
            const QByteArray answer(ssh_userauth_kbdint_getanswer(session, unsigned(i)));
            given << QString::fromUtf8(answer);
            right = right && answer == secret;
          }
          {
            std::lock_guard lock(m_mutex);
            m_answers << given;
          }
          // The second round is dereferenced only when round is 2, which is set only after
          // checking that it exists.
          const QList<Prompt> &asked = round == 1 ? m_options.prompts : *m_options.secondRound;
          // The count matters because right stays true for missing answers: one right answer to
          // two prompts is refused, while an empty second round passes with 0 == 0 and records an
          // empty list.
          if (right && count == int(asked.size())) {
            if (round == 1 && m_options.secondRound) {
              round = 2;
              ask(*m_options.secondRound);
            } else {
              ssh_message_auth_reply_success(message, 0);
              authenticated = true;
            }
            handled = true;
          }
        }
      }
      if (!handled) {
        // Names the methods the client may still try in the refusal that follows.
        ssh_message_auth_set_methods(message, methods);
      }
    }
    if (!handled) {
      ssh_message_reply_default(message);
    }
    ssh_message_free(message);
  }

  // Each command arrives on a session channel of its own.
  ssh_channel channel = nullptr;
  while (ssh_message message = ssh_message_get(session)) {
    const int type = ssh_message_type(message);
    const int subtype = ssh_message_subtype(message);
    if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION) {
      channel = ssh_message_channel_request_open_reply_accept(message);
    } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_EXEC && channel != nullptr) {
      const QString command = QString::fromUtf8(ssh_message_channel_request_command(message));
      {
        std::lock_guard lock(m_mutex);
        m_commands << command;
      }
      ssh_message_channel_request_reply_success(message);
      const QByteArray out = "ran: " + command.toUtf8() + '\n';
      ssh_channel_write(channel, out.constData(), uint32_t(out.size()));
      // The exit status has to go out before the channel closes, or the client gets none.
      ssh_channel_request_send_exit_status(channel, 0);
      ssh_channel_send_eof(channel);
      ssh_channel_close(channel);
      ssh_channel_free(channel);
      // An exec request without a newly opened channel now falls through to the default reply.
      channel = nullptr;
    } else {
      ssh_message_reply_default(message);
    }
    ssh_message_free(message);
  }
}

} // namespace zarv::test
