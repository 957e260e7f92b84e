/*
 * Builds the two texts shown for a keyring failure, each a head followed by a reason, with the
 * colon left out when the reason is empty.
 */
#include "base/storage/keyring_exception.h"

#include "base/i18n/app_i18n.h"

namespace zarv {

QString KeyringException::toString() const {
  const QString head = QStringLiteral("Secure storage is unavailable");
  return message().isEmpty() ? head : head + QStringLiteral(": ") + message();
}

QString keyringProblemText(const QString &head, const KeyringException &error) {
  QString reason;
  switch (error.kind()) {
  case KeyringException::Kind::missing:
    reason = pickCurrentUtf8("No keyring service is running. Start one (such as GNOME Keyring or KWallet), then retry.",
                             "没有正在运行的密钥环服务。请启动一个（如 GNOME Keyring 或 KWallet）后重试。");
    break;
  case KeyringException::Kind::refused:
    reason = pickCurrentUtf8("Access to the keyring was refused. Retry and unlock it when asked.",
                             "访问密钥环被拒绝。请重试，并在询问时解锁。");
    break;
  case KeyringException::Kind::other:
    // Only this kind shows the raw message; for the other two, fixed advice in the interface
    // language takes its place.
    reason = error.message();
    break;
  }
  return reason.isEmpty() ? head : head + QStringLiteral(": ") + reason;
}

} // namespace zarv
