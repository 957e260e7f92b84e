/*
 * Tells a node's country in two stages: first by words in its name and server, matched against a
 * table compiled once, then, only if that gives nothing, by resolving the server and asking web
 * services about its address. resolve runs both; lookUp runs the network stage behind a cache and
 * a map of running lookups. Both maps sit in a State that the coroutines co-own, so one still
 * running can outlive the resolver. The maps carry no lock, so all calls must come from one
 * thread.
 */
#include "features/nodes/services/node_country_resolver.h"

#include "base/async/async.h"
#include "base/async/completion.h"
#include "base/json/json.h"

#include <nlohmann/json.hpp>
#include "features/nodes/services/http_get.h"

#include <QCoroTask>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace zarv {

namespace {

struct CountryWords {
  const char *code;
  // Must be lower case, because the text is lowered before it is searched.
  std::vector<const char *> words;
};

// Tried in this order, word by word within a row: the first match wins.
const std::array<CountryWords, 22> &wordTable() {
  static const std::array<CountryWords, 22> table{{
      {"CN", {"cn", "china", "mainland", "中国", "大陆"}},
      {"HK", {"hk", "hongkong", "hong-kong", "香港"}},
      {"JP", {"jp", "japan", "tokyo", "日本"}},
      {"SG", {"sg", "singapore", "新加坡"}},
      {"US", {"us", "usa", "america", "美国"}},
      {"DE", {"de", "germany", "德国"}},
      {"GB", {"gb", "uk", "london", "英国"}},
      {"KR", {"kr", "korea", "韩国"}},
      {"TW", {"tw", "taiwan", "台湾"}},
      {"CA", {"ca", "canada", "加拿大"}},
      {"AU", {"au", "australia", "澳大利亚"}},
      {"IN", {"in", "india", "印度"}},
      {"NL", {"nl", "netherlands", "holland", "荷兰"}},
      {"FR", {"fr", "france", "法国"}},
      {"RU", {"ru", "russia", "俄罗斯"}},
      {"TH", {"th", "thailand", "泰国"}},
      {"VN", {"vn", "vietnam", "越南"}},
      {"MY", {"my", "malaysia", "马来西亚"}},
      {"ID", {"id", "indonesia", "印尼"}},
      {"PH", {"ph", "philippines", "菲律宾"}},
      {"BR", {"br", "brazil", "巴西"}},
      {"TR", {"tr", "turkey", "土耳其"}},
  }};
  return table;
}

enum class WordKind {
  letters,    // only a-z: matches exactly a whole run of letters a-z
  latin,      // a-z, 0-9 and "-": matches only between non-letters
  unbounded,  // anything else (the Chinese names): matches anywhere
};

struct CompiledWord {
  QString code;
  QString word;
  WordKind kind;
  bool ascii; // an all-ASCII text cannot hold a word that is not
};

const std::vector<CompiledWord> &compiledWords() {
  // Built once, on first use. Rows and words keep their order, so an index into this list is also
  // a priority.
  static const std::vector<CompiledWord> words = [] {
    std::vector<CompiledWord> result;
    for (const CountryWords &row : wordTable()) {
      for (const char *raw : row.words) {
        const QString word = QString::fromUtf8(raw);
        const bool letters = std::all_of(word.begin(), word.end(), [](QChar c) {
          return c >= QLatin1Char('a') && c <= QLatin1Char('z');
        });
        const bool latin = std::all_of(word.begin(), word.end(), [](QChar c) {
          return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                 c == QLatin1Char('-');
        });
        // letters is tested first because such a word would also pass as latin. "hong-kong" is
        // latin for its hyphen, "香港" is unbounded.
        result.push_back({QString::fromLatin1(row.code), word,
                          letters ? WordKind::letters : latin ? WordKind::latin : WordKind::unbounded,
                          std::all_of(word.begin(), word.end(), [](QChar c) { return c.unicode() < 0x80; })});
      }
    }
    return result;
  }();
  return words;
}

bool isLatinLetter(QChar c) { return c >= QLatin1Char('a') && c <= QLatin1Char('z'); }

// The word occurs with no letter a-z directly before or after it.
bool containsWord(const QString &text, const QString &word) {
  // Goes on after a rejected hit: in "xhong-kong hong-kong" the hit at 1 follows an "x", the one
  // at 11 is accepted.
  for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
    const qsizetype end = at + word.size();
    if ((at == 0 || !isLatinLetter(text[at - 1])) && (end == text.size() || !isLatinLetter(text[end]))) {
      return true;
    }
  }
  return false;
}

// The place in the word table of the first word that occurs in the lower-case
// text; the table's size when none does. A word of letters alone, bounded by
// non-letters, is exactly one whole run of letters, so the runs are read once
// instead of searching the text once per word (an import infers thousands).
std::size_t firstWordIn(const QString &text) {
  const std::vector<CompiledWord> &words = compiledWords();
  // Only ever falls, and doubles as the "none" answer while it still equals the size.
  std::size_t best = words.size();
  bool ascii = true;
  const qsizetype size = text.size();
  for (qsizetype begin = 0; begin < size;) {
    // Characters inside a run are a-z, so looking only where a run could start still finds each
    // non-ASCII character.
    if (text[begin].unicode() >= 0x80) {
      ascii = false;
    }
    if (!isLatinLetter(text[begin])) {
      ++begin;
      continue;
    }
    qsizetype end = begin + 1;
    while (end < size && isLatinLetter(text[end])) {
      ++end;
    }
    const QStringView run = QStringView(text).mid(begin, end - begin);
    // Only words ahead of the best so far are tried, so table order beats text order: in "jp via
    // hk", "jp" sets 9 and "hk" lowers it to 5.
    for (std::size_t i = 0; i < best; ++i) {
      if (words[i].kind == WordKind::letters && words[i].word.size() == run.size() && run == words[i].word) {
        best = i;
        break;
      }
    }
    begin = end;
  }
  // The second pass covers the words that are not plain letters, again only those ahead of the
  // best. In "jp 香港" the run gave 9, but "香港" stands at 8 and wins.
  for (std::size_t i = 0; i < best; ++i) {
    const CompiledWord &word = words[i];
    if (word.kind == WordKind::latin ? containsWord(text, word.word)
                                     : word.kind == WordKind::unbounded && (word.ascii || !ascii) &&
                                           text.contains(word.word)) {
      return i;
    }
  }
  return best;
}

} // namespace

namespace {

// Trims and raises the case, so " de" gives "DE"; an answer that is not two letters, such as
// "USA", becomes empty.
QString normaliseCode(const QString &answer) {
  const QString code = answer.trimmed().toUpper();
  static const QRegularExpression twoLetters(QStringLiteral("^[A-Z]{2}$"));
  return twoLetters.match(code).hasMatch() ? code : QString();
}

// A value that is not a string is written as JSON, so 49 gives "49", which normaliseCode then
// turns into the empty text.
QString textOf(const OrderedJson &value) {
  if (value.is_string()) {
    return QString::fromStdString(value.get<std::string>());
  }
  return QString::fromStdString(value.dump());
}

} // namespace

// A lookup in progress; later callers for the same server wait for it.
struct Pending {
  Completion done;
  // Set before done is finished; waiters read it as soon as they resume.
  QString answer;
};

struct NodeCountryResolver::State {
  Services services;
  QNetworkAccessManager network;
  // Keyed, like inFlight, by the trimmed lower-case server. Nothing removes an entry, so an answer
  // holds as long as the state.
  std::map<QString, QString> cache;
  // An entry exists only while its first caller's lookup runs.
  std::map<QString, std::shared_ptr<Pending>> inFlight;
  bool disposed = false;
};

NodeCountryResolver::NodeCountryResolver() : NodeCountryResolver(Services{}) {}

NodeCountryResolver::NodeCountryResolver(Services services) : m_state(std::make_shared<State>()) {
  m_state->services = std::move(services);
  // An explicit NoProxy keeps these requests off the application-wide proxy, which a manager
  // follows by default.
  m_state->network.setProxy(QNetworkProxy::NoProxy);
}

NodeCountryResolver::~NodeCountryResolver() { dispose(); }

void NodeCountryResolver::dispose() {
  if (m_state->disposed) {
    return;
  }
  // Set before the aborts: abort can emit finished at once, and a lookUp started from there must
  // already see the flag.
  m_state->disposed = true;
  // The manager is by default the parent of its replies, so the running ones are found among its
  // children.
  for (QNetworkReply *reply : m_state->network.findChildren<QNetworkReply *>()) {
    reply->abort();
  }
}

QString NodeCountryResolver::inferCountry(const QString &name, const QString &server) {
  const std::vector<CompiledWord> &words = compiledWords();
  // The space keeps the two texts apart: a name ending in "x" and the server "hk1.example.com"
  // would otherwise form "xhk1" and hide the "hk".
  if (const std::size_t found = firstWordIn((name + QLatin1Char(' ') + server).toLower()); found < words.size()) {
    return words[found].code;
  }
  const QString lower = server.toLower();
  // Without a dot lastIndexOf gives -1, so the view starts at 0 and holds the whole server.
  const QStringView last = QStringView(lower).mid(lower.lastIndexOf(QLatin1Char('.')) + 1);
  for (const CompiledWord &word : words) {
    if (word.word == last) {
      return word.code;
    }
  }
  // A two-letter last label outside the table is taken as the code: "node.example.se" gives "SE",
  // "node.example.com" gives nothing. The size test comes first so that an empty server is not
  // indexed.
  return last.size() == 2 && isLatinLetter(last[0]) && isLatinLetter(last[1]) ? last.toString().toUpper() : QString();
}

bool NodeCountryResolver::isPrivate(const QHostAddress &address) {
  if (address.isLoopback()) {
    return true;
  }
  if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    if (address == QHostAddress(QStringLiteral("::"))) {
      return true;
    }
    const QString text = address.toString().toLower();
    // The text prefixes stand for fc00::/7 (fc, fd) and fe80::/10, whose ten fixed bits leave 8 to
    // b as the third digit.
    for (const char *prefix : {"fc", "fd", "fe8", "fe9", "fea", "feb"}) {
      if (text.startsWith(QLatin1String(prefix))) {
        return true;
      }
    }
    return false;
  }
  // A null address has neither protocol and counts as private, so it is not looked up.
  if (address.protocol() != QAbstractSocket::IPv4Protocol) {
    return true;
  }
  const quint32 ip = address.toIPv4Address();
  const auto in = [ip](quint32 network, int bits) { return (ip >> (32 - bits)) == (network >> (32 - bits)); };
  // Besides the private networks this takes in 0/8, loopback, the shared range 100.64/10 and
  // link-local 169.254/16; a first byte from 224 up is multicast, reserved or broadcast.
  return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0x64400000, 10) ||
         in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0A80000, 16) || (ip >> 24) >= 224;
}

// The parameters are taken by value because the coroutine may still run after the caller's strings
// are gone.
QCoro::Task<QString> NodeCountryResolver::resolve(QString name, QString server) {
  const QString inferred = inferCountry(name, server);
  if (!inferred.isEmpty()) {
    co_return inferred;
  }
  co_return co_await lookUp(std::move(server));
}

bool NodeCountryResolver::mayLookUp(const QString &server) {
  const QString trimmed = server.trimmed();
  if (trimmed.isEmpty()) {
    return false;
  }
  QHostAddress address;
  // A host name does not parse as an address and gives true; whether it leads to a private address
  // is only found out in resolveServer.
  return !address.setAddress(trimmed) || !isPrivate(address);
}

QCoro::Task<QString> NodeCountryResolver::lookUp(QString server) {
  const QString key = server.trimmed().toLower();
  if (key.isEmpty() || m_state->disposed) {
    co_return QString();
  }
  const auto cached = m_state->cache.find(key);
  if (cached != m_state->cache.end()) {
    // Copied on purpose: `co_return` of a non-local lvalue moves it out under
    // QCoro, which would empty the cached answer for the next caller.
    co_return QString(cached->second);
  }
  // Taken before the first suspension; from here on the resolver itself is not touched, as it may
  // be destroyed while this waits.
  std::shared_ptr<State> state = m_state;
  const auto running = state->inFlight.find(key);
  if (running != state->inFlight.end()) {
    // The waiter holds its own reference, because the first caller erases the map entry before
    // waking it.
    std::shared_ptr<Pending> shared = running->second;
    co_await shared->done.wait();
    co_return QString(shared->answer); // a copy: every waiter reads the same answer
  }
  auto pending = std::make_shared<Pending>();
  // Nothing suspends between the search above and this line, so two callers cannot both start a
  // lookup for one key.
  state->inFlight.emplace(key, pending);
  QString answer;
  // Each failure ends here as an empty answer. If an exception escaped, the entry would stay in
  // flight and its waiters would never be woken.
  try {
    answer = co_await resolveServer(state, server.trimmed());
  } catch (...) {
    answer.clear();
  }
  // An empty answer is not kept, so the next call tries again.
  if (!answer.isEmpty()) {
    state->cache[key] = answer;
  }
  // The cache and the map are settled before finish, so a waiter that asks again finds the final
  // state and not a finished entry.
  state->inFlight.erase(key);
  pending->answer = answer;
  pending->done.finish();
  co_return answer;
}

QCoro::Task<QString> NodeCountryResolver::resolveServer(std::shared_ptr<State> state, QString server) {
  QHostAddress address;
  if (!address.setAddress(server)) {
    // The system resolver, all address families, the first public address.
    auto done = std::make_shared<Completion>();
    // Shared with the callback, which can still arrive after the wait below has timed out and this
    // frame is gone.
    auto found = std::make_shared<QList<QHostAddress>>();
    QHostInfo::lookupHost(server, done.get(), [done, found](const QHostInfo &info) {
      *found = info.addresses();
      done->finish();
    });
    co_await withTimeout(done->wait(), state->services.limit, QStringLiteral("name lookup"));
    address.clear();
    // A failed lookup gives an empty list and a name with only private addresses gives no
    // candidate; both leave the address null.
    for (const QHostAddress &candidate : *found) {
      if (!isPrivate(candidate)) {
        address = candidate;
        break;
      }
    }
    if (address.isNull()) {
      co_return QString();
    }
  }
  // Needed for a server written as an address, which skipped the filter above.
  if (isPrivate(address)) {
    co_return QString();
  }
  co_return normaliseCode(co_await lookupCountryCode(state, address));
}

QCoro::Task<QString> NodeCountryResolver::lookupCountryCode(std::shared_ptr<State> state, QHostAddress address) {
  HttpGetLimits limits;
  limits.connect = state->services.limit;
  limits.receive = state->services.limit;
  limits.maxBodyBytes = 64 * 1024;
  const QList<QPair<QByteArray, QByteArray>> headers{{"Accept", "application/json"}};
  const QString ip = address.toString();

  std::optional<OrderedJson> first;
  try {
    QUrl url = state->services.countryByIp;
    // Drops one trailing slash before adding its own: a base path "/v1/" becomes "/v1/<ip>", and
    // an empty one "/<ip>".
    url.setPath(url.path().chopped(url.path().endsWith(QLatin1Char('/')) ? 1 : 0) + QLatin1Char('/') + ip);
    const QByteArray body =
        co_await withTimeout(httpGet(state->network, url, headers, limits), state->services.limit, QStringLiteral("country"));
    OrderedJson value = json::parse(body.toStdString());
    if (value.is_object()) {
      first = std::move(value);
    }
  } catch (...) {
    // A failed request, a timeout or a body that is not JSON leaves first empty, which leads to
    // the fallback.
    first.reset();
  }
  // An object from the first service is final, even without a country; the fallback is asked only
  // when no object came.
  if (first) {
    const auto it = first->find("country");
    co_return (it == first->end() || it->is_null()) ? QString() : textOf(*it);
  }

  QUrl url = state->services.geolocation;
  url.setPath(url.path().chopped(url.path().endsWith(QLatin1Char('/')) ? 1 : 0) + QLatin1Char('/') + ip);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("fields"), QStringLiteral("success,country_code"));
  url.setQuery(query);
  // Not caught here: a failure passes through resolveServer to lookUp, which makes it an empty
  // answer.
  const QByteArray body =
      co_await withTimeout(httpGet(state->network, url, headers, limits), state->services.limit, QStringLiteral("geolocation"));
  const OrderedJson value = json::parse(body.toStdString());
  if (!value.is_object()) {
    co_return QString();
  }
  const auto success = value.find("success");
  // Only an explicit false rejects the answer; a missing or non-boolean success still lets the
  // code be read.
  if (success != value.end() && success->is_boolean() && !success->get<bool>()) {
    co_return QString();
  }
  const auto code = value.find("country_code");
  co_return (code == value.end() || code->is_null()) ? QString() : textOf(*code);
}

} // namespace zarv
