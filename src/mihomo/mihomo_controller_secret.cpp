#include "mihomo/mihomo_controller_secret.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <openssl/rand.h>

namespace zarv {

QString generateMihomoControllerSecret() {
  QByteArray bytes(32, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), static_cast<int>(bytes.size())) != 1) {
    // OpenSSL could not seed itself; the kernel's generator is just as good,
    // and a run must never go without a secret.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(bytes.data()),
                                         reinterpret_cast<quint32 *>(bytes.data() + bytes.size()));
  }
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
}

} // namespace zarv
