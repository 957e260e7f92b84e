/*
 * Fetches free-subscription documents through a two-step signed exchange. The first request,
 * signed with the base key, obtains a session token; a session key derived from that token signs
 * the second request, and a further key derived from the session key opens the encrypted answer.
 * The canonical text of the second request is also the authenticated data of its answer, so it is
 * carried along from signing to decryption. Settings are checked before anything is sent, and each
 * fetch opens a new session.
 */
#include "base/api/zarv_free_transport.h"

#include "base/api/api_host.h"
#include "base/build_info.h"
#include "base/exceptions.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace zarv {

namespace {

// Exact label lengths, not maximums: available() reports false when a configured label is longer,
// shorter or not ASCII.
constexpr int kRequestLabelLength = 11;
constexpr int kSessionLabelLength = 19;
constexpr int kResponseLabelLength = 20;
constexpr int kMaxTokenLength = 512;
constexpr int kIvBytes = 12;
constexpr int kTagBytes = 16;

QByteArray sha256Hex(const QByteArray &bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QString nonceText() {
  unsigned char bytes[16];
  // Sixteen random bytes become 32 hex characters. If the generator fails, the request is given up
  // rather than signed with a predictable nonce.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw StateError(QStringLiteral("No secure random source"));
  }
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
}

bool isAsciiOfLength(const QString &text, int length) {
  if (text.size() != length) {
    return false;
  }
  for (const QChar c : text) {
    if (c.unicode() > 0x7f) {
      return false;
    }
  }
  return true;
}

// AES-256-GCM open; throws when the tag does not match.
QByteArray openGcm(const QByteArray &key, const QByteArray &iv, const QByteArray &sealed, const QByteArray &aad) {
  // The tag is the last 16 bytes, so 40 sealed bytes split into 24 of ciphertext and 16 of tag.
  // The caller must have checked that there are at least 16.
  const QByteArray cipher = sealed.left(sealed.size() - kTagBytes);
  QByteArray tag = sealed.right(kTagBytes);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const auto u = [](const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); };
  QByteArray plain(cipher.size() + kTagBytes, Qt::Uninitialized);
  int length = 0;
  int total = 0;
  // The order matters to OpenSSL: choose the cipher, set the IV length, then give key and IV, then
  // feed the associated data with a null output. The chain stops at the first failure, including a
  // context that could not be allocated.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIvBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(iv)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &length, u(aad), static_cast<int>(aad.size())) == 1;
  // An empty ciphertext is legal; the tag then covers only the associated data.
  if (ok && !cipher.isEmpty()) {
    ok = EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &length, u(cipher),
                           static_cast<int>(cipher.size())) == 1;
    total = length;
  }
  // The tag is compared in the final call, so the bytes already written to the buffer are
  // unverified until it succeeds and must not be used before then.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + total, &length) == 1;
  if (!ok) {
    throw ZarvException(QStringLiteral("SecretBoxAuthenticationError: the response does not authenticate"));
  }
  plain.truncate(total + length);
  return plain;
}

} // namespace

FreeServiceSettings FreeServiceSettings::fromBuild() {
  FreeServiceSettings settings;
  settings.origin = ApiHost::origin();
  settings.keyId = build_info::freeKeyId();
  settings.baseKey = build_info::freeBaseKey();
  // Entries are trimmed and lower-cased to suit the comparison in managesUrl(). For example " A ,
  // ,b" yields "a" and "b", the blank middle entry being dropped.
  for (const QString &host : build_info::freeHosts().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    if (!host.trimmed().isEmpty()) {
      settings.hosts.append(host.trimmed().toLower());
    }
  }
  settings.requestLabel = build_info::freeRequestLabel();
  settings.sessionLabel = build_info::freeSessionLabel();
  settings.responseLabel = build_info::freeResponseLabel();
  return settings;
}

ZarvFreeTransport::ZarvFreeTransport(FreeServiceSettings settings, std::function<qint64()> now)
    : m_settings(std::move(settings)), m_now(std::move(now)) {}

const ZarvFreeTransport &ZarvFreeTransport::instance() {
  // Built once on first use, so a later change to the environment variable does not move this
  // instance's origin.
  static const ZarvFreeTransport transport(FreeServiceSettings::fromBuild());
  return transport;
}

bool ZarvFreeTransport::isManagedUrl(const QString &url) { return instance().managesUrl(url); }

// Seconds since the epoch, from the injected clock when there is one. The same clock stamps
// requests and judges session expiry.
qint64 ZarvFreeTransport::now() const { return m_now ? m_now() : QDateTime::currentSecsSinceEpoch(); }

bool ZarvFreeTransport::available() const {
  if (!m_settings.origin.isValid() || m_settings.origin.host().isEmpty() || m_settings.keyId.isEmpty() ||
      !isAsciiOfLength(m_settings.requestLabel, kRequestLabelLength) ||
      !isAsciiOfLength(m_settings.sessionLabel, kSessionLabelLength) ||
      !isAsciiOfLength(m_settings.responseLabel, kResponseLabelLength)) {
    return false;
  }
  try {
    // A key that does not decode counts as unavailable, just like one of the wrong size, so
    // callers get false and not an exception.
    return decode(m_settings.baseKey).size() == 32;
  } catch (const FormatException &) {
    return false;
  }
}

bool ZarvFreeTransport::managesUrl(const QString &text) const {
  const QString trimmed = text.trimmed();
  const QUrl url(trimmed, QUrl::StrictMode);
  // The port must be absent altogether: even an explicit 443 is refused, as are user info, a query
  // or a fragment.
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.port() != -1 || !url.userInfo().isEmpty() ||
      url.hasQuery() || url.hasFragment()) {
    return false;
  }
  if (!m_settings.hosts.contains(url.host().toLower())) {
    return false;
  }
  // The path is compared in its encoded form and must match in full, so a trailing slash makes it
  // a different path.
  const QString path = url.path(QUrl::FullyEncoded);
  return path == QLatin1String("/api/client/free-subscriptions/verified") ||
         path == QLatin1String("/api/client/free-subscriptions/secure/verified");
}

QString ZarvFreeTransport::encode(const QByteArray &bytes) {
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray ZarvFreeTransport::decode(const QString &text) {
  QByteArray normalised = text.toLatin1();
  // Base64 text without padding can never leave a remainder of one. Other lengths are padded to a
  // multiple of four: 43 characters gain one "=" and decode to 32 bytes.
  if (normalised.size() % 4 == 1) {
    throw FormatException(QStringLiteral("Invalid base64url text"));
  }
  while (normalised.size() % 4 != 0) {
    normalised.append('=');
  }
  const auto result = QByteArray::fromBase64Encoding(
      normalised, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!result) {
    throw FormatException(QStringLiteral("Invalid base64url text"));
  }
  return *result;
}

QByteArray ZarvFreeTransport::mac(const QByteArray &key, const QString &text) {
  // Qt takes the message first and the key second, the reverse of this function's parameters.
  return QMessageAuthenticationCode::hash(text.toUtf8(), key, QCryptographicHash::Sha256);
}

QString ZarvFreeTransport::canonicalRequest(const QString &requestLabel, const QByteArray &method, const QString &path,
                                            const QString &time, const QString &nonce, const QString &token,
                                            const QByteArray &body) {
  // Seven fields joined by newlines, with none at the end. An empty token still leaves its blank
  // line, and an empty body still contributes a 64-character hash, so the field positions never
  // shift.
  return QStringList{requestLabel, QString::fromLatin1(method), path, time, nonce, token,
                     QString::fromLatin1(sha256Hex(body))}
      .join(QLatin1Char('\n'));
}

// Strings and byte arrays are taken by value because the coroutine may outlive the caller's
// temporaries while it is suspended.
QCoro::Task<ZarvFreeTransport::Signed> ZarvFreeTransport::signedRequest(QString operation, QString token,
                                                                        QByteArray key, QByteArray body,
                                                                        FreeSender send) const {
  const QByteArray method = operation == QLatin1String("session") ? "POST" : "GET";
  const QString path = QLatin1String(kSecurePath) + operation;
  // Time and nonce are fixed once here, since the headers must carry the very text that was
  // signed.
  const QString time = QString::number(now());
  const QString nonce = nonceText();
  const QString canonical = canonicalRequest(m_settings.requestLabel, method, path, time, nonce, token, body);
  const QString signature = encode(mac(key, canonical));
  const FreeHeaders headers{
      {"X-Zarv-Key-ID", m_settings.keyId.toUtf8()},   {"X-Zarv-Time", time.toLatin1()},
      {"X-Zarv-Nonce", nonce.toLatin1()},             {"X-Zarv-Session", token.isEmpty() ? QByteArray("") : token.toUtf8()},
      {"X-Zarv-Signature", signature.toLatin1()},     {"Content-Type", "application/json"},
  };
  const QUrl url(m_settings.origin.toString(QUrl::StripTrailingSlash) + path);
  const FreeSecureResponse response = co_await send(method, url, headers, body);
  // Only 200 is accepted; redirects and other successful codes fail too.
  if (response.statusCode != 200) {
    throw FormatException(QStringLiteral("Free subscription request unavailable"));
  }
  // The canonical text goes back with the body because its nonce and time cannot be recreated
  // later, and decryption needs it byte for byte.
  co_return Signed{response.body, canonical};
}

QCoro::Task<QString> ZarvFreeTransport::fetch(QString operation, FreeSender send) const {
  if (!send) {
    send = defaultFreeSender();
  }
  const QString unavailable = QStringLiteral("Free subscription authorization unavailable");
  if (!available()) {
    throw FormatException(unavailable);
  }
  const QByteArray baseKey = decode(m_settings.baseKey);
  if (baseKey.size() != 32) {
    throw FormatException(unavailable);
  }
  // The body is the two bytes "{}", and its hash is part of what is signed. No token exists yet,
  // so that field is empty.
  const Signed session = co_await signedRequest(QStringLiteral("session"), QString(), baseKey, "{}", send);
  const OrderedJson record = json::parse(session.body);
  const auto invalid = [] { return FormatException(QStringLiteral("Invalid free subscription session")); };
  if (!record.is_object()) {
    throw invalid();
  }
  const auto version = record.find("version");
  const auto token = record.find("token");
  const auto expires = record.find("expires_at");
  // Each presence test comes before the value is read, since an end iterator must not be
  // dereferenced. A version written as 1.0 is refused, being a floating-point number in the
  // parser.
  if (version == record.end() || !version->is_number_integer() || version->get<qint64>() != 1 ||
      token == record.end() || !token->is_string() || expires == record.end() || !expires->is_number_integer()) {
    throw invalid();
  }
  const QString tokenText = QString::fromStdString(token->get<std::string>());
  // Lengths count UTF-16 code units, as the service does.
  if (tokenText.isEmpty() || tokenText.size() > kMaxTokenLength || expires->get<qint64>() <= now()) {
    throw invalid();
  }
  // Must use the token exactly as received, because the key depends on every character of it.
  const QByteArray sessionKey = mac(baseKey, m_settings.sessionLabel + QLatin1Char('\n') + tokenText);
  const Signed answer = co_await signedRequest(operation, tokenText, sessionKey, QByteArray(), send);
  co_return decryptResponse(answer.body, sessionKey, answer.canonical);
}

QString ZarvFreeTransport::decryptResponse(const QString &body, const QByteArray &sessionKey,
                                           const QString &canonical) const {
  const OrderedJson envelope = json::parse(body);
  const auto invalid = [] { return FormatException(QStringLiteral("Invalid encrypted subscription")); };
  if (!envelope.is_object()) {
    throw invalid();
  }
  const auto v = envelope.find("v");
  const auto alg = envelope.find("alg");
  const auto iv = envelope.find("iv");
  const auto ciphertext = envelope.find("ciphertext");
  if (v == envelope.end() || !v->is_number_integer() || v->get<qint64>() != 1 || alg == envelope.end() ||
      !alg->is_string() || alg->get<std::string>() != "A256GCM" || iv == envelope.end() || !iv->is_string() ||
      ciphertext == envelope.end() || !ciphertext->is_string()) {
    throw invalid();
  }
  const QByteArray ivBytes = decode(QString::fromStdString(iv->get<std::string>()));
  const QByteArray sealed = decode(QString::fromStdString(ciphertext->get<std::string>()));
  // Exactly 16 sealed bytes pass, being a tag over an empty text.
  if (ivBytes.size() != kIvBytes || sealed.size() < kTagBytes) {
    throw invalid();
  }
  const QByteArray responseKey = mac(sessionKey, m_settings.responseLabel);
  // The answer opens only against the request that asked for it; one made for another nonce, time
  // or path fails authentication.
  const QByteArray plain = openGcm(responseKey, ivBytes, sealed, canonical.toUtf8());
  QStringDecoder utf8(QStringDecoder::Utf8);
  // The conversion happens on assignment to the string, so the error state is meaningful only
  // after this line.
  const QString text = utf8.decode(plain);
  if (utf8.hasError()) {
    throw FormatException(QStringLiteral("Invalid UTF-8 in the free subscription response"));
  }
  return text;
}

QCoro::Task<OrderedJson> ZarvFreeTransport::catalog(FreeSender send) const {
  const QString plain = co_await fetch(QStringLiteral("catalog"), std::move(send));
  const OrderedJson document = json::parse(plain);
  // The type is tested first, so a non-object document is rejected before it is indexed.
  if (!document.is_object() || !document.contains("subscriptions") || !document["subscriptions"].is_array()) {
    throw FormatException(QStringLiteral("Invalid free catalog"));
  }
  co_return document["subscriptions"];
}

QCoro::Task<QString> ZarvFreeTransport::fetchVerified(QString url, FreeSender send) const {
  // The URL serves only as a check. The request itself goes to the configured origin and secure
  // path, whichever of the two accepted paths was given.
  if (!managesUrl(url)) {
    throw FormatException(QStringLiteral("Invalid free subscription URL"));
  }
  co_return co_await fetch(QStringLiteral("verified"), std::move(send));
}

} // namespace zarv
