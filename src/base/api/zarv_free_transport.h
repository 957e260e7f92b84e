#pragma once

// The signed and encrypted channel to the maker's free-subscription service.
// Each operation opens its own short-lived session: a signed "session"
// request returns a token, a second request signed with the session key
// carries it, and the answer is an AES-256-GCM envelope whose additional
// data is the canonical text of that second request, so an answer opens only
// for the request it answers. Sessions are never stored or shared.
//
// The key identifier, the base key, the managed host names and the signature
// labels are settings of the build (build_info), like the API origin; a
// build without them has no usable transport (available() is false) and
// every operation fails before sending anything.

#include "base/api/free_sender.h"
#include "base/json/json.h"

#include <QByteArray>
#include <QCoroFwd>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace zarv {

struct FreeServiceSettings {
  QUrl origin; // "https://host" of the maker's API
  QString keyId;
  QString baseKey;   // 32 bytes as base64url, padding optional
  QStringList hosts; // host names of managed subscription URLs
  QString requestLabel;  // 11 characters
  QString sessionLabel;  // 19 characters (a line feed follows it)
  QString responseLabel; // 20 characters

  // The build's settings, with the API origin of ApiHost.
  static FreeServiceSettings fromBuild();
};

class ZarvFreeTransport {
public:
  static constexpr const char *kSecurePath = "/api/client/free-subscriptions/secure/";

  // `now` gives the current Unix time in seconds (the system clock when empty).
  explicit ZarvFreeTransport(FreeServiceSettings settings, std::function<qint64()> now = {});

  // The process-wide transport made from the build's settings.
  static const ZarvFreeTransport &instance();
  // Whether `url` is a managed free-subscription URL for the build's hosts.
  static bool isManagedUrl(const QString &url);

  const FreeServiceSettings &settings() const { return m_settings; }
  // The base key decodes to 32 bytes, the labels have their lengths and an
  // origin is known: the service can be asked at all.
  bool available() const;
  bool managesUrl(const QString &url) const;

  // The list under "subscriptions" of the decrypted catalog. An empty
  // `send` means the default sender.
  QCoro::Task<OrderedJson> catalog(FreeSender send = {}) const;
  // The decrypted subscription payload behind a managed URL.
  QCoro::Task<QString> fetchVerified(QString url, FreeSender send) const;
  QString decryptResponse(const QString &body, const QByteArray &sessionKey, const QString &canonical) const;

  // Building blocks, public for the tests and the service stand-in.
  static QString encode(const QByteArray &bytes); // base64url without "="
  static QByteArray decode(const QString &text);  // padding optional; throws FormatException
  static QByteArray mac(const QByteArray &key, const QString &text);
  // The seven-line canonical request text.
  static QString canonicalRequest(const QString &requestLabel, const QByteArray &method, const QString &path,
                                  const QString &time, const QString &nonce, const QString &token,
                                  const QByteArray &body);

private:
  struct Signed {
    QString body;
    QString canonical;
  };
  QCoro::Task<Signed> signedRequest(QString operation, QString token, QByteArray key, QByteArray body,
                                    FreeSender send) const;
  QCoro::Task<QString> fetch(QString operation, FreeSender send) const;
  qint64 now() const;

  FreeServiceSettings m_settings;
  std::function<qint64()> m_now;
};

} // namespace zarv
