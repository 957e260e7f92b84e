#pragma once

// A node's country as a two-letter code in upper case, or empty when it
// cannot be told. Words in the node's name and server decide first (no
// network); only when they say nothing is the server resolved and its address
// looked up at a country-by-IP service, with a geolocation service as
// fallback. Private addresses are never sent anywhere.

#include <QCoroFwd>
#include <QHostAddress>
#include <QString>
#include <QUrl>

#include <chrono>
#include <map>
#include <memory>

class QNetworkAccessManager;

namespace zarv {

class NodeCountryResolver {
public:
  struct Services {
    // GET <countryByIp>/<address> answers {"country": code}.
    QUrl countryByIp{QStringLiteral("https://api.country.is")};
    // GET <geolocation>/<address>?fields=success,country_code answers
    // {"success": bool, "country_code": code}.
    QUrl geolocation{QStringLiteral("https://ipwho.is")};
    // For the name lookup and for each service request.
    std::chrono::milliseconds limit{4000};
  };

  NodeCountryResolver();
  explicit NodeCountryResolver(Services services);
  ~NodeCountryResolver();
  NodeCountryResolver(const NodeCountryResolver &) = delete;
  NodeCountryResolver &operator=(const NodeCountryResolver &) = delete;

  // From the word table, then the server's last label; no network.
  static QString inferCountry(const QString &name, const QString &server);
  // Never fails: every failure gives the empty text. Concurrent requests for
  // one server share one lookup; non-empty answers are cached per server.
  QCoro::Task<QString> resolve(QString name, QString server);
  // The network half of resolve, for a server the words said nothing about.
  QCoro::Task<QString> lookUp(QString server);
  // False when lookUp would answer empty without asking anyone: no server,
  // or a private address written out.
  static bool mayLookUp(const QString &server);
  // Cancels lookups in flight; later lookups give the empty text.
  void dispose();

  static bool isPrivate(const QHostAddress &address);

private:
  struct State;
  // Static so that a lookup still running when the resolver goes away
  // touches only the shared state.
  static QCoro::Task<QString> resolveServer(std::shared_ptr<State> state, QString server);
  static QCoro::Task<QString> lookupCountryCode(std::shared_ptr<State> state, QHostAddress address);

  std::shared_ptr<State> m_state;
};

} // namespace zarv
