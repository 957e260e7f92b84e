/*
 * Turns share links into ParsedNodeLink records. parse trims and bounds the text, picks the reader
 * by the link's prefix, has ProxyLinkParser read the same link so that a refusal there counts too,
 * and cleans the name. Failures travel as exceptions until tryParse makes them nullopt, and both
 * bulk readers build on that: parseImport stops at the first bad line, parseSubscription leaves
 * bad lines out. The latter may call tryParse on several threads at once, so nothing beneath it
 * may keep unguarded mutable state.
 */
#include "features/nodes/services/node_link_parser.h"

#include "features/nodes/models/node_name.h"

#include "base/async/worker_task.h"
#include "base/exceptions.h"
#include "base/json/json.h"
#include "features/nodes/models/link_encoding.h"
#include "features/nodes/services/node_link_parse_exception.h"
#include "features/nodes/services/proxy_link_parser.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <optional>
#include <vector>

namespace zarv {
namespace {

using link_encoding::textForm;
using link_encoding::stripHostBrackets;

// Decides how the text after the prefix is read; several protocols share the URI form.
enum class Form { uri, vmess, shadowsocks, shadowsocksR };

struct Scheme {
  const char *prefix;
  NodeProtocol protocol;
  Form form;
  int fallbackPort; // 0: the link must state one
};

constexpr Scheme kSchemes[] = {
    {"vless://", NodeProtocol::vlessVision, Form::uri, 0},
    {"trojan://", NodeProtocol::trojan, Form::uri, 0},
    {"vmess://", NodeProtocol::vmess, Form::vmess, 0},
    {"hysteria2://", NodeProtocol::hysteria2, Form::uri, 0},
    {"hy2://", NodeProtocol::hysteria2, Form::uri, 0},
    {"tuic://", NodeProtocol::tuic, Form::uri, 0},
    {"ss://", NodeProtocol::shadowsocks, Form::shadowsocks, 0},
    {"ssr://", NodeProtocol::shadowsocksR, Form::shadowsocksR, 0},
    {"http://", NodeProtocol::http, Form::uri, 80},
    {"https://", NodeProtocol::http, Form::uri, 443},
    {"socks://", NodeProtocol::socks5, Form::uri, 1080},
    {"socks5://", NodeProtocol::socks5, Form::uri, 1080},
    {"snell://", NodeProtocol::snell, Form::uri, 8000},
    {"anytls://", NodeProtocol::anyTls, Form::uri, 443},
    {"mieru://", NodeProtocol::mieru, Form::uri, 2999},
    {"sudoku://", NodeProtocol::sudoku, Form::uri, 443},
    {"masque://", NodeProtocol::masque, Form::uri, 443},
    {"trusttunnel://", NodeProtocol::trustTunnel, Form::uri, 443},
    {"ssh://", NodeProtocol::ssh, Form::uri, 22},
    {"wireguard://", NodeProtocol::wireGuard, Form::uri, 51820},
    {"wg://", NodeProtocol::wireGuard, Form::uri, 51820},
};

// Being noreturn, it lets a function that must return a value end in a call to it, as parseRecord
// does.
[[noreturn]] void fail(const QString &message) { throw NodeLinkParseException(message); }

QString defaultName(NodeProtocol protocol) { return label(protocol) + QStringLiteral(" 节点"); }

// `url` and `query` receive the link's URI reading, for the core entry.
ParsedNodeLink parseUri(const QString &link, const Scheme &scheme, QUrl &url, OrderedJson &query) {
  url = QUrl(link, QUrl::TolerantMode);
  if (!url.isValid()) {
    throw FormatException(uriErrorText(url.errorString()));
  }
  const int port = url.port(-1) >= 0 ? url.port() : scheme.fallbackPort;
  if (url.host().isEmpty() || port <= 0) {
    fail(key(scheme.protocol) + QStringLiteral(" 链接缺少 host/port"));
  }
  // Split while still encoded, so that a "%26" inside a value is not taken for a separator.
  query = link_encoding::splitQuery(url.query(QUrl::FullyEncoded));
  const auto param = [&query](const char *name) {
    const auto it = query.find(name);
    return it == query.end() ? QString() : textForm(*it).toLower();
  };
  const QString security = param("security");

  ParsedNodeLink parsed;
  parsed.protocol = scheme.protocol;
  // Both VLESS variants share one prefix; only security=reality tells them apart.
  if (scheme.protocol == NodeProtocol::vlessVision && security == QLatin1String("reality")) {
    parsed.protocol = NodeProtocol::vlessReality;
  }
  const QString fragment = url.fragment(QUrl::FullyEncoded);
  // A fragment that cannot be percent-decoded is kept as written instead of failing the link.
  parsed.name = fragment.isEmpty() ? defaultName(scheme.protocol)
                                   : link_encoding::tryPercentDecode(fragment).value_or(fragment);
  parsed.server = stripHostBrackets(url.host());
  parsed.port = port;
  const QString tls = param("tls");
  parsed.tls = security == QLatin1String("tls") || security == QLatin1String("reality") || tls == QLatin1String("1") ||
               tls == QLatin1String("true");
  parsed.link = link;
  return parsed;
}

// `object` receives the VMess object when the text after "vmess://" needed no
// trimming, so that the core entry can be built from it as it stands.
ParsedNodeLink parseVmess(const QString &link, std::optional<OrderedJson> &object) {
  const QString body = link_encoding::trimText(QStringView(link).mid(8));
  QString error;
  // Both decoding steps report into the same error text, so the message below names whichever of
  // them failed.
  auto bytes = link_encoding::decodeBase64(link_encoding::repairBase64(body), &error);
  std::optional<QString> text;
  if (bytes) {
    text = link_encoding::decodeUtf8(*bytes, &error);
  }
  if (!text) {
    fail(QStringLiteral("vmess base64 解码失败: ") + error);
  }
  OrderedJson read = json::parse(text->toStdString());
  if (!read.is_object()) {
    fail(QStringLiteral("vmess JSON 格式错误"));
  }
  // A missing field and a null one are treated alike, and other values are read as text, so a port
  // may be 443 or "443".
  const auto field = [&read](const char *name) -> std::optional<QString> {
    const auto it = read.find(name);
    if (it == read.end() || it->is_null()) return std::nullopt;
    return textForm(*it);
  };
  const QString server = field("add").value_or(QString());
  bool ok = false;
  int port = field("port").value_or(QString()).toInt(&ok, 10);
  static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
  // toInt alone would ignore blanks around the number, so " 443" would pass; the pattern refuses
  // it. 0 then fails the test below.
  if (!ok || !decimal.match(field("port").value_or(QString())).hasMatch()) {
    port = 0;
  }
  if (server.isEmpty() || port <= 0) {
    fail(QStringLiteral("vmess 缺少 add/port"));
  }
  ParsedNodeLink parsed;
  parsed.protocol = NodeProtocol::vmess;
  // "ps" wins over "name" even when it is empty; the default is used only when both are missing or
  // null.
  parsed.name = field("ps") ? *field("ps") : field("name").value_or(defaultName(NodeProtocol::vmess));
  parsed.server = stripHostBrackets(server);
  parsed.port = port;
  parsed.tls = link_encoding::vmessTlsOn(field("tls").value_or(QString()));
  parsed.link = link;
  // Equal sizes mean that trimming removed nothing. Otherwise object stays empty and the caller
  // has the whole link parsed again. The move comes last because field reads from the same object.
  if (body.size() == link.size() - 8) {
    object = std::move(read);
  }
  return parsed;
}

ParsedNodeLink parseShadowsocks(const QString &link) {
  QString body = link.mid(5);
  QString name = defaultName(NodeProtocol::shadowsocks);
  // The name is cut off first, at the first "#", so that a "?" or "@" inside it cannot mislead the
  // searches below.
  if (const qsizetype hash = body.indexOf(QLatin1Char('#')); hash >= 0) {
    name = link_encoding::percentDecode(body.mid(hash + 1));
    body.truncate(hash);
  }
  // The query may hold an "@" of its own (an obfs host such as "TG@name"):
  // only one before it ends the user information.
  if (const qsizetype query = body.indexOf(QLatin1Char('?')); query >= 0) {
    body.truncate(query);
  }
  // The last "@" is taken, so a password may hold one of its own.
  qsizetype at = body.lastIndexOf(QLatin1Char('@'));
  if (at < 0) {
    // Without an "@" the whole body may be Base64 around the user information and host. If it does
    // not decode, body stays as it is and the search below fails again.
    if (auto decoded = link_encoding::tryDecodeBase64Text(body)) {
      body = *decoded;
    }
    at = body.lastIndexOf(QLatin1Char('@'));
  }
  if (at < 0) {
    fail(QStringLiteral("ss 链接缺少 @"));
  }
  // The SIP002 form may put a "/" between the port and the query.
  const QString hostPart = body.mid(at + 1).section(QLatin1Char('/'), 0, 0);
  // The last colon splits off the port, so an IPv6 host stays whole: "[::1]:8388" gives "[::1]"
  // and "8388".
  const qsizetype colon = hostPart.lastIndexOf(QLatin1Char(':'));
  if (colon < 0) {
    fail(QStringLiteral("ss 链接缺少端口"));
  }
  const QString host = hostPart.left(colon);
  bool ok = false;
  int port = hostPart.mid(colon + 1).toInt(&ok, 10);
  static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
  // The same strict reading as for VMess: anything but an optional sign and digits becomes 0,
  // which is refused next.
  if (!ok || !decimal.match(hostPart.mid(colon + 1)).hasMatch()) {
    port = 0;
  }
  if (host.isEmpty() || port <= 0) {
    fail(QStringLiteral("ss server/port 无效"));
  }
  ParsedNodeLink parsed;
  parsed.protocol = NodeProtocol::shadowsocks;
  parsed.name = name;
  parsed.server = stripHostBrackets(host);
  parsed.port = port;
  parsed.link = link;
  return parsed;
}

ParsedNodeLink parseShadowsocksR(const QString &link) {
  // Throws each time, so the code after a failed check is not reached and decoded may be
  // dereferenced.
  const auto invalid = [] { fail(QStringLiteral("ssr 链接格式无效")); };
  const auto decoded = link_encoding::tryDecodeBase64Text(QStringView(link).mid(6));
  if (!decoded) invalid();
  // split gives at least one piece, so first() is valid even when there is no "/?" part.
  const QStringList pieces = decoded->split(QLatin1String("/?"));
  const QStringList main = pieces.first().split(QLatin1Char(':'));
  // At least six fields must be present, though only the host and the port are used here.
  if (main.size() < 6) invalid();
  QString name = defaultName(NodeProtocol::shadowsocksR);
  if (pieces.size() > 1) {
    OrderedJson query;
    // Replaces whatever error the query raises with the one message this form uses.
    try {
      query = link_encoding::splitQuery(pieces[1]);
    } catch (const std::exception &) {
      invalid();
    }
    const auto remarks = query.find("remarks");
    // Empty remarks keep the default name. Others are Base64 inside the already decoded text, and
    // remarks that do not decode refuse the link.
    if (remarks != query.end() && !textForm(*remarks).isEmpty()) {
      const auto remark = link_encoding::tryDecodeBase64Text(textForm(*remarks));
      if (!remark) invalid();
      name = *remark;
    }
  }
  static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
  bool ok = false;
  const int port = main[1].toInt(&ok, 10);
  if (!ok || !decimal.match(main[1]).hasMatch()) invalid();
  ParsedNodeLink parsed;
  parsed.protocol = NodeProtocol::shadowsocksR;
  parsed.name = name;
  parsed.server = main[0];
  parsed.port = port;
  parsed.link = link;
  return parsed;
}

} // namespace

namespace {

// The record and its core entry: a stored node must also make a core entry,
// or a link that only this reader accepts would be stored and then break every
// configuration document. A link in URI form is read as a URI once for both.
ParsedNodeLink parseRecord(const QString &link) {
  for (const Scheme &scheme : kSchemes) {
    if (!link.startsWith(QLatin1String(scheme.prefix))) {
      continue;
    }
    ParsedNodeLink parsed;
    switch (scheme.form) {
    case Form::uri: {
      QUrl url;
      OrderedJson query;
      parsed = parseUri(link, scheme, url, query);
      // The result is not used: the call is there so that a link refused by that parser fails here
      // too. It comes last because it takes the query away.
      ProxyLinkParser::parseUri(link, parsed.name, url, std::move(query));
      return parsed;
    }
    case Form::vmess: {
      std::optional<OrderedJson> object;
      parsed = parseVmess(link, object);
      // With the object at hand the text need not be decoded twice; without it the switch is left
      // and the link goes to the general parse below.
      if (object) {
        ProxyLinkParser::parseVmess(link, parsed.name, std::move(*object));
        return parsed;
      }
      break;
    }
    case Form::shadowsocks:
      parsed = parseShadowsocks(link);
      break;
    case Form::shadowsocksR:
      parsed = parseShadowsocksR(link);
      break;
    }
    ProxyLinkParser::parse(link, parsed.name);
    return parsed;
  }
  // Names the scheme in the message, or shows the whole text when it holds no "://".
  const qsizetype separator = link.indexOf(QLatin1String("://"));
  fail(QStringLiteral("不支持的协议：") + (separator >= 0 ? link.left(separator) : link));
}

} // namespace

ParsedNodeLink NodeLinkParser::parse(const QString &text) {
  const QString link = link_encoding::trimText(text);
  if (link.isEmpty()) {
    fail(QStringLiteral("链接为空"));
  }
  // Every node keeps its link and shows it in its editor: a link of
  // megabytes is no node anyone was given.
  if (link.size() > kMaxLinkLength) {
    fail(QStringLiteral("链接过长（最多 8192 个字符）"));
  }
  // The trimmed link is passed on and stored in the record, so parseImport compares links without
  // outer blanks.
  ParsedNodeLink parsed = parseRecord(link);
  // The name a link carries is any text: one clean, bounded line. A name
  // that held nothing but control characters takes the protocol's default.
  const QString carried = parsed.name;
  parsed.name = cleanNodeName(carried);
  // A link whose name was blank from the start does not get the default here.
  if (parsed.name.isEmpty() && !carried.trimmed().isEmpty()) {
    parsed.name = defaultName(parsed.protocol);
  }
  return parsed;
}

std::optional<ParsedNodeLink> NodeLinkParser::tryParse(const QString &text) {
  try {
    return parse(text);
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

QList<ParsedNodeLink> NodeLinkParser::parseImport(const QString &text) {
  // "\r\n" comes first so that it counts as one break; as two it would shift the line numbers in
  // the message below.
  static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\r|\\n"));
  QList<ParsedNodeLink> links;
  QSet<QString> seen;
  const QStringList lines = text.split(lineBreak);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString line = link_encoding::trimText(lines[i]);
    if (line.isEmpty()) {
      continue;
    }
    const auto parsed = tryParse(line);
    if (!parsed) {
      // One bad line refuses the whole import. Blank lines were counted by the split, so i + 1 is
      // the line in the pasted text.
      fail(QStringLiteral("第 %1 行链接无效，请检查协议、服务器和端口").arg(i + 1));
    }
    // Compares the whole link text, so two links that differ only in the name are both kept.
    if (!seen.contains(parsed->link)) {
      seen.insert(parsed->link);
      links.append(*parsed);
    }
  }
  if (links.isEmpty()) {
    fail(QStringLiteral("请粘贴节点链接"));
  }
  return links;
}

QList<ParsedNodeLink> NodeLinkParser::parseSubscription(QString text) {
  // The lines between runs of line breaks, trimmed, without blanks and comments.
  std::vector<QString> lines;
  const QStringView all(text);
  // The loop runs up to and including the size and leaves by size + 1, set when the end is
  // reached. An empty text makes one pass, adds nothing and stops.
  for (qsizetype begin = 0; begin <= all.size();) {
    qsizetype end = begin;
    while (end < all.size() && all[end] != u'\r' && all[end] != u'\n') {
      ++end;
    }
    const QString line = link_encoding::trimText(all.mid(begin, end - begin));
    if (!line.isEmpty() && !line.startsWith(QLatin1Char('#'))) {
      lines.push_back(line);
    }
    while (end < all.size() && (all[end] == u'\r' || all[end] == u'\n')) {
      ++end;
    }
    begin = end == all.size() ? end + 1 : end;
  }
  // Frees the text before the parsing starts; the lines hold their own copies, but the view over
  // it must not be used from here on.
  text = QString();
  // Each line is read on its own; a large subscription is read on the worker
  // pool, the results kept in the lines' order.
  std::vector<std::optional<ParsedNodeLink>> parsed(lines.size());
  const auto parseLine = [&lines, &parsed](const QString &line) {
    // The slot is found from the element's address, so line must refer into lines itself, not to a
    // copy, and lines must not change size meanwhile. Each call writes only its own slot, so no
    // lock is needed.
    parsed[static_cast<std::size_t>(&line - lines.data())] = tryParse(line);
  };
  constexpr std::size_t kParallelFrom = 256;
  if (lines.size() < kParallelFrom) {
    std::for_each(lines.begin(), lines.end(), parseLine);
  } else {
    // Blocks the calling thread until each line is done, which keeps the captured references
    // valid. 255 lines are still read in place, 256 go to the pool.
    QtConcurrent::blockingMap(&workerPool(), lines, parseLine);
  }
  QList<ParsedNodeLink> links;
  links.reserve(static_cast<qsizetype>(lines.size()));
  // Lines that did not parse are left out without an error and duplicates stay; if nothing parsed
  // the list is empty, where parseImport would throw.
  for (std::optional<ParsedNodeLink> &link : parsed) {
    if (link) {
      links.append(std::move(*link));
    }
  }
  return links;
}

} // namespace zarv
