#include "features/policy/services/yaml_builder.h"

#include "base/async/worker_task.h"
#include "base/json/json.h"
#include "mihomo/default_probe_url.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/json/yaml_safe_json.h"
#include "mihomo/core_rule_text.h"
#include "features/nodes/services/proxy_link_parser.h"
#include "features/policy/services/policy_rule_checks.h"
#include "features/policy/services/proxy_entry_cache.h"
#include "features/process_rules/services/process_rules_service.h"

#include <nlohmann/json.hpp>

#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>

#include <exception>
#include <numeric>
#include <optional>
#include <vector>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>

namespace zarv {
namespace {

const QString kProxy = QStringLiteral("Proxy");
const QString kAuto = QStringLiteral("Auto");
const QString kFallback = QStringLiteral("Fallback");
const QString kDirect = QStringLiteral("DIRECT");
const QString kReject = QStringLiteral("REJECT");
// The core's other built-in outbounds: a node or group of the same name would
// be shadowed by them.
const QString kRejectDrop = QStringLiteral("REJECT-DROP");
const QString kPass = QStringLiteral("PASS");
const QString kCompatible = QStringLiteral("COMPATIBLE");

// Public resolvers. The China pair answers mainland names directly; the
// global pair is reached through the proxy so its answers are not tampered.
const std::array<const char *, 2> kChinaResolvers = {"https://dns.alidns.com/dns-query#DIRECT",
                                                     "https://doh.pub/dns-query#DIRECT"};
const std::array<const char *, 2> kGlobalResolvers = {"https://dns.google/dns-query#Proxy",
                                                      "https://cloudflare-dns.com/dns-query#Proxy"};
// Plain servers that resolve the DoH hosts themselves.
const std::array<const char *, 2> kBootstrapResolvers = {"223.5.5.5", "119.29.29.29"};
// A desktop messenger's local login page must resolve to the real loopback
// address, never to a fake IP.
const char *kMessengerLocalLoginHost = "localhost.ptlogin2.qq.com";
// Viber's servers are blocked by some resolvers; ask the global pair.
const char *kViberDomain = "+.viber.com";

const std::array<const char *, 6> kTelegramSuffixes = {"telegram.org", "t.me",       "telegram.me",
                                                       "tdesktop.com", "telesco.pe", "telegra.ph"};
const std::array<const char *, 14> kTelegramRanges = {
    "91.108.56.0/22",  "91.108.4.0/22",      "91.108.8.0/22",      "91.108.16.0/22",   "91.108.12.0/22",
    "149.154.160.0/20", "91.105.192.0/23",   "91.108.20.0/22",     "185.76.151.0/24",  "2001:b28:f23d::/48",
    "2001:b28:f23f::/48", "2001:67c:4e8::/48", "2001:b28:f23c::/48", "2a0a:f280::/32"};

const std::array<const char *, 10> kPrivateBlock = {
    "GEOSITE,private,DIRECT",
    "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve",
    "IP-CIDR,172.16.0.0/12,DIRECT,no-resolve",
    "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve",
    "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve",
    "IP-CIDR,169.254.0.0/16,DIRECT,no-resolve",
    "IP-CIDR,100.64.0.0/10,DIRECT,no-resolve",
    "IP-CIDR6,::1/128,DIRECT,no-resolve",
    "IP-CIDR6,fc00::/7,DIRECT,no-resolve",
    "IP-CIDR6,fe80::/10,DIRECT,no-resolve"};

template <std::size_t N> OrderedJson jsonList(const std::array<const char *, N> &items) {
  OrderedJson list = OrderedJson::array();
  for (const char *item : items) {
    list.push_back(item);
  }
  return list;
}

QString targetOf(RuleAction action) {
  switch (action) {
  case RuleAction::direct:
    return kDirect;
  case RuleAction::block:
    return kReject;
  case RuleAction::proxy:
    break;
  }
  return kProxy;
}

QString ipExpression(const QString &value) {
  const bool v6 = value.contains(QLatin1Char(':'));
  QString cidr = value;
  if (!value.contains(QLatin1Char('/'))) {
    cidr += v6 ? QStringLiteral("/128") : QStringLiteral("/32");
  }
  return (v6 ? QStringLiteral("IP-CIDR6,") : QStringLiteral("IP-CIDR,")) + cidr;
}

QString matchExpression(RuleType type, const QString &value) {
  switch (type) {
  case RuleType::geosite:
    return QStringLiteral("GEOSITE,") + value;
  case RuleType::geoip:
    if (isIpLiteral(value.section(QLatin1Char('/'), 0, 0))) {
      return ipExpression(value);
    }
    return QStringLiteral("GEOIP,") + value;
  case RuleType::domain: {
    // Names go in the form the core compares against; the checks have left
    // out those without one.
    const auto ascii = [](const QString &name) { return coreDomainName(name).value_or(name); };
    const QString trimmed = value.trimmed();
    if (trimmed.startsWith(QLatin1String("domain:"))) {
      return QStringLiteral("DOMAIN,") + ascii(trimmed.mid(7));
    }
    if (trimmed.startsWith(QLatin1String("full:"))) {
      return QStringLiteral("DOMAIN,") + ascii(trimmed.mid(5));
    }
    if (trimmed.startsWith(QLatin1String("keyword:"))) {
      return QStringLiteral("DOMAIN-KEYWORD,") + trimmed.mid(8);
    }
    if (trimmed.startsWith(QLatin1String("regexp:"))) {
      return QStringLiteral("DOMAIN-REGEX,") + trimmed.mid(7);
    }
    return QStringLiteral("DOMAIN-SUFFIX,") + ascii(domainSuffixName(trimmed));
  }
  case RuleType::ip:
    return ipExpression(value);
  case RuleType::process: {
    const bool path = value.contains(QLatin1Char('/')) || value.contains(QLatin1Char('\\'));
    return (path ? QStringLiteral("PROCESS-PATH,") : QStringLiteral("PROCESS-NAME,")) + value;
  }
  case RuleType::match:
    break;
  }
  return QString();
}

// Unique names: the trimmed name ("Node" when blank), numbered " #2", " #3",
// ... against everything taken so far.
class NameRegistry {
public:
  NameRegistry() {
    for (const QString &reserved : {kProxy, kAuto, kFallback, kDirect, kReject, kRejectDrop, kPass, kCompatible}) {
      m_taken.insert(reserved);
    }
  }
  void reserve(qsizetype size) { m_taken.reserve(size); }
  QString take(const QString &raw) {
    QString base = trimmedProxyName(raw);
    if (base.isEmpty()) {
      base = QStringLiteral("Node");
    }
    if (insertNew(base)) {
      return base;
    }
    // Names are only ever added, so the numbers below the last one given for
    // this base are still taken: the search goes on from there.
    int &last = m_lastNumber[base];
    QString name;
    do {
      name = base + QStringLiteral(" #") + QString::number(last < 2 ? (last = 2) : ++last);
    } while (!insertNew(name));
    return name;
  }
  // Every name given out, and the reserved ones.
  const QSet<QString> &taken() const { return m_taken; }

private:
  // Takes `name` when it is free; one hash lookup either way.
  bool insertNew(const QString &name) {
    const qsizetype before = m_taken.size();
    m_taken.insert(name);
    return m_taken.size() != before;
  }

  QSet<QString> m_taken;
  QHash<QString, int> m_lastNumber;
};

struct DnsChoice {
  bool proxyByDefault = true;
  bool bypassOnlyPrivate = false;
};

DnsChoice dnsChoiceFor(const Policy &policy) {
  DnsChoice choice;
  int firstMatch = -1;
  for (int i = 0; i < policy.rules.size(); ++i) {
    if (policy.rules[i].type == RuleType::match) {
      firstMatch = i;
      break;
    }
  }
  choice.proxyByDefault = firstMatch < 0 || policy.rules[firstMatch].action == RuleAction::proxy;
  if (!choice.proxyByDefault) {
    return choice;
  }
  const int end = firstMatch < 0 ? static_cast<int>(policy.rules.size()) : firstMatch;
  bool onlyPrivate = true;
  for (int i = 0; i < end && onlyPrivate; ++i) {
    const Rule &rule = policy.rules[i];
    if (rule.action != RuleAction::direct) {
      continue;
    }
    const QStringList values = splitRuleValues(rule.matchValue);
    onlyPrivate = (rule.type == RuleType::geosite || rule.type == RuleType::geoip) && !values.isEmpty();
    for (const QString &value : values) {
      onlyPrivate = onlyPrivate && value == QLatin1String("private");
    }
  }
  choice.bypassOnlyPrivate = onlyPrivate;
  return choice;
}

// A domain value as a key of the DNS policy: its prefix or wildcard as
// written, the name in the form the core compares against.
QString dnsPolicyDomainKey(const QString &value) {
  for (const char *lead : {"full:", "domain:", "*.", "+."}) {
    if (value.startsWith(QLatin1String(lead))) {
      const qsizetype length = qsizetype(qstrlen(lead));
      return value.left(length) + coreDomainName(value.mid(length)).value_or(value.mid(length));
    }
  }
  return coreDomainName(value).value_or(value);
}

OrderedJson dnsSection(const Policy &policy) {
  const DnsChoice choice = dnsChoiceFor(policy);
  const OrderedJson china = jsonList(kChinaResolvers);
  const OrderedJson global = jsonList(kGlobalResolvers);
  OrderedJson nameserverPolicy = OrderedJson::object();
  nameserverPolicy["geosite:private"] = china;
  if (!choice.bypassOnlyPrivate) {
    nameserverPolicy["geosite:cn"] = china;
    nameserverPolicy["geosite:geolocation-!cn,gfw"] = global;
  }
  nameserverPolicy[kViberDomain] = global;
  for (const Rule &rule : policy.rules) {
    if ((rule.type != RuleType::geosite && rule.type != RuleType::domain) || rule.dnsMode == RuleDnsMode::automatic) {
      continue;
    }
    if (rule.dnsMode == RuleDnsMode::china && choice.bypassOnlyPrivate) {
      continue;
    }
    // A line break may have joined two values into one piece; the whole
    // value is left out, as it is from the rule lines.
    if (containsLineBreak(rule.matchValue)) {
      continue;
    }
    for (const QString &value : splitRuleValues(rule.matchValue)) {
      if (!isDnsPolicyValueWritable(rule, value)) {
        continue;
      }
      const QString key = rule.type == RuleType::geosite ? QStringLiteral("geosite:") + value : dnsPolicyDomainKey(value);
      nameserverPolicy[jsonText(key)] = rule.dnsMode == RuleDnsMode::china ? china : global;
    }
  }
  const OrderedJson &defaults = choice.proxyByDefault ? global : china;

  OrderedJson dns = OrderedJson::object();
  dns["enable"] = true;
  dns["ipv6"] = true;
  dns["enhanced-mode"] = "fake-ip";
  dns["fake-ip-range"] = "198.18.0.1/16";
  dns["fake-ip-filter-mode"] = "blacklist";
  OrderedJson filter = OrderedJson::array();
  for (const char *entry : {"geosite:private", "geosite:connectivity-check", "+.lan", "+.local"}) {
    filter.push_back(entry);
  }
  filter.push_back(kMessengerLocalLoginHost);
  dns["fake-ip-filter"] = std::move(filter);
  dns["respect-rules"] = true;
  dns["default-nameserver"] = jsonList(kBootstrapResolvers);
  dns["proxy-server-nameserver"] = china;
  dns["direct-nameserver"] = defaults;
  dns["direct-nameserver-follow-policy"] = true;
  dns["nameserver"] = defaults;
  dns["nameserver-policy"] = std::move(nameserverPolicy);
  return dns;
}

OrderedJson snifferSection() {
  OrderedJson sniffer = OrderedJson::object();
  sniffer["enable"] = true;
  sniffer["parse-pure-ip"] = true;
  sniffer["force-dns-mapping"] = false;
  sniffer["override-destination"] = true;
  OrderedJson ports = OrderedJson::array();
  for (int port : {443, 8443, 4244, 5242, 5243}) {
    ports.push_back(port);
  }
  OrderedJson tls = OrderedJson::object();
  tls["ports"] = std::move(ports);
  OrderedJson sniff = OrderedJson::object();
  sniff["TLS"] = std::move(tls);
  sniffer["sniff"] = std::move(sniff);
  OrderedJson skip = OrderedJson::array();
  for (const char *range : {"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16",
                            "172.16.0.0/12", "192.168.0.0/16", "224.0.0.0/4", "::/128", "::1/128", "fc00::/7",
                            "fe80::/10", "ff00::/8"}) {
    skip.push_back(range);
  }
  sniffer["skip-dst-address"] = std::move(skip);
  return sniffer;
}

OrderedJson tunSection() {
  OrderedJson tun = OrderedJson::object();
  tun["enable"] = true;
  tun["stack"] = "system";
  tun["device"] = "Zarv";
  tun["mtu"] = 1500;
  tun["auto-route"] = true;
  tun["auto-detect-interface"] = true;
  tun["strict-route"] = false;
  OrderedJson hijack = OrderedJson::array();
  hijack.push_back("any:53");
  hijack.push_back("tcp://any:53");
  tun["dns-hijack"] = std::move(hijack);
  return tun;
}

QString telegramTarget(const Policy &policy) {
  for (const Rule &rule : policy.rules) {
    if (rule.type != RuleType::geosite && rule.type != RuleType::geoip) {
      continue;
    }
    for (const QString &value : splitRuleValues(rule.matchValue)) {
      if (value.toLower() == QLatin1String("telegram")) {
        return targetOf(rule.action);
      }
    }
  }
  for (const Rule &rule : policy.rules) {
    if (rule.type != RuleType::geosite) {
      continue;
    }
    for (const QString &value : splitRuleValues(rule.matchValue)) {
      const QString lower = value.toLower();
      if (lower == QLatin1String("gfw") || lower == QLatin1String("geolocation-!cn")) {
        return targetOf(rule.action);
      }
    }
  }
  return kProxy;
}

void checkAuxiliaryPort(const char *name, int port, std::initializer_list<int> others) {
  bool clash = port < 1 || port > 65535;
  for (int other : others) {
    clash = clash || port == other;
  }
  if (clash) {
    throw ArgumentError(QStringLiteral("%1: %2").arg(QLatin1String(name)).arg(port));
  }
}

// Feeds the serializer's output straight into one growing byte array: no
// text copy between the JSON tree and the file. The serializer writes many
// single characters (indentation, quotes); they are gathered first.
class ByteArrayOutput : public nlohmann::detail::output_adapter_protocol<char> {
public:
  explicit ByteArrayOutput(QByteArray &bytes) : m_bytes(bytes) {}
  ~ByteArrayOutput() override { flush(); }
  void write_character(char c) override {
    if (m_used == sizeof(m_buffer)) {
      flush();
    }
    m_buffer[m_used++] = c;
  }
  void write_characters(const char *s, std::size_t length) override {
    if (length > sizeof(m_buffer) - m_used) {
      flush();
      if (length > sizeof(m_buffer)) {
        m_bytes.append(s, static_cast<qsizetype>(length));
        return;
      }
    }
    std::memcpy(m_buffer + m_used, s, length);
    m_used += length;
  }
  void flush() {
    m_bytes.append(m_buffer, static_cast<qsizetype>(m_used));
    m_used = 0;
  }

private:
  QByteArray &m_bytes;
  char m_buffer[4096];
  std::size_t m_used = 0;
};

// A character that stands in a JSON string as it is: printable ASCII other
// than the quote and the backslash. Strings made of these alone are written
// directly; any other string goes through the serializer's own escaping, so
// the text is always exactly what the serializer would write.
constexpr std::array<bool, 128> kPlainJsonChars = [] {
  std::array<bool, 128> plain{};
  for (char c = 0x20; c < 0x7F; ++c) {
    plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  }
  return plain;
}();

bool isPlainJsonText(const std::string &text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto code = static_cast<unsigned char>(c);
    return code < kPlainJsonChars.size() && kPlainJsonChars[code];
  });
}

// Appends the JSON string of `text` (quotes included).
void appendJsonString(QByteArray &out, QStringView text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](QChar c) {
    return c.unicode() < kPlainJsonChars.size() && kPlainJsonChars[c.unicode()];
  });
  if (!plain) {
    out += QByteArray::fromStdString(json::dumpCompact(OrderedJson(text.toString().toStdString())));
    return;
  }
  const qsizetype at = out.size();
  out.resize(at + text.size() + 2);
  char *to = out.data() + at;
  *to++ = '"';
  for (const QChar c : text) {
    *to++ = static_cast<char>(c.unicode());
  }
  *to = '"';
}

QByteArray jsonString(QStringView text) {
  QByteArray out;
  appendJsonString(out, text);
  return out;
}

// The items of a JSON array of strings as pretty text, each at one
// indentation: the long name and rule lists are built this way, without a
// JSON tree, and written into the document as a whole.
class StringItems {
public:
  explicit StringItems(unsigned indent) : m_indent(indent) {}

  void reserve(qsizetype items, qsizetype bytesEach) { m_text.reserve(items * (m_indent + bytesEach + 4)); }
  void add(QStringView text) {
    separate();
    appendJsonString(m_text, text);
  }
  void add(const char *plain) { add(QLatin1StringView(plain)); }
  void add(QLatin1StringView plain) {
    separate();
    m_text += '"';
    m_text += QByteArrayView(plain.data(), plain.size());
    m_text += '"';
  }
  // An item already written as a JSON string.
  void addJson(const QByteArray &jsonText) {
    separate();
    m_text += jsonText;
  }
  void append(const StringItems &items) {
    Q_ASSERT(items.m_indent == m_indent);
    if (items.m_count == 0) {
      return;
    }
    if (m_count > 0) {
      m_text += ",\n";
    }
    m_text += items.m_text;
    m_count += items.m_count;
  }
  unsigned indent() const { return m_indent; }
  qsizetype count() const { return m_count; }
  const QByteArray &text() const { return m_text; }

private:
  void separate() {
    if (m_count++ > 0) {
      m_text += ",\n";
    }
    m_text.append(m_indent, ' ');
  }

  unsigned m_indent;
  qsizetype m_count = 0;
  QByteArray m_text;
};

// Pretty JSON as json::dumpPretty writes it (two-space indentation, raw
// UTF-8, invalid UTF-8 replaced), written piece by piece so that parts kept
// as text (the proxy entries, the long lists) are spliced in without a tree.
// Plain strings, integers, booleans and the structure are written here; the
// serializer writes whatever else, so the text never differs from its own.
class DocumentWriter {
public:
  static constexpr unsigned kIndentStep = 2;
  // Writes the value of the member `key` at `current` indentation itself and
  // returns true, or returns false to have the member's own value written.
  using Splice = std::function<bool(const std::string &key, unsigned current)>;

  explicit DocumentWriter(QByteArray &bytes) : m_output(std::make_shared<ByteArrayOutput>(bytes)) {}

  void raw(const char *text, std::size_t length) { m_output->write_characters(text, length); }
  void raw(const QByteArray &text) { raw(text.constData(), static_cast<std::size_t>(text.size())); }
  template <std::size_t N> void raw(const char (&text)[N]) { raw(text, N - 1); }
  void indent(unsigned width) {
    static constexpr char kSpaces[] = "                                ";
    for (; width > sizeof(kSpaces) - 1; width -= sizeof(kSpaces) - 1) {
      raw(kSpaces, sizeof(kSpaces) - 1);
    }
    raw(kSpaces, width);
  }
  // A value whose first line stands at `current` indentation.
  void value(const OrderedJson &item, unsigned current) {
    using Type = OrderedJson::value_t;
    switch (item.type()) {
    case Type::object:
      object(item, current);
      return;
    case Type::array: {
      const auto &items = item.get_ref<const OrderedJson::array_t &>();
      if (items.empty()) {
        raw("[]");
        return;
      }
      raw("[\n");
      for (auto it = items.begin(); it != items.end(); ++it) {
        if (it != items.begin()) {
          raw(",\n");
        }
        indent(current + kIndentStep);
        value(*it, current + kIndentStep);
      }
      raw("\n");
      indent(current);
      raw("]");
      return;
    }
    case Type::string:
      string(item.get_ref<const std::string &>());
      return;
    case Type::boolean:
      if (item.get<bool>()) {
        raw("true");
      } else {
        raw("false");
      }
      return;
    case Type::number_integer:
      number(item.get<std::int64_t>());
      return;
    case Type::number_unsigned:
      number(item.get<std::uint64_t>());
      return;
    case Type::null:
      raw("null");
      return;
    default:
      serializer().dump(item, true, false, kIndentStep, current);
      return;
    }
  }
  // An object; `splice` may write some members' values itself.
  void object(const OrderedJson &item, unsigned current, const Splice &splice = {}) {
    const auto &members = item.get_ref<const OrderedJson::object_t &>();
    if (members.empty()) {
      raw("{}");
      return;
    }
    raw("{\n");
    for (auto it = members.begin(); it != members.end(); ++it) {
      if (it != members.begin()) {
        raw(",\n");
      }
      indent(current + kIndentStep);
      string(it->first);
      raw(": ");
      if (!splice || !splice(it->first, current + kIndentStep)) {
        value(it->second, current + kIndentStep);
      }
    }
    raw("\n");
    indent(current);
    raw("}");
  }
  // An array of strings kept as text.
  void array(const StringItems &items, unsigned current) {
    Q_ASSERT(items.count() == 0 || items.indent() == current + kIndentStep);
    if (items.count() == 0) {
      raw("[]");
      return;
    }
    raw("[\n");
    raw(items.text());
    raw("\n");
    indent(current);
    raw("]");
  }
  void string(const std::string &text) {
    if (!isPlainJsonText(text)) {
      serializer().dump(OrderedJson(text), true, false, kIndentStep, 0);
      return;
    }
    raw("\"");
    raw(text.data(), text.size());
    raw("\"");
  }
  // `"key": value`, the key indented to `current`.
  void member(const std::string &key, const OrderedJson &item, unsigned current) {
    indent(current);
    string(key);
    raw(": ");
    value(item, current);
  }
  void flush() { m_output->flush(); }

private:
  template <typename Integer> void number(Integer n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof(digits), n).ptr;
    raw(digits, static_cast<std::size_t>(end - digits));
  }

  // Set up on first use: most writers (one per proxy entry) never need it.
  nlohmann::detail::serializer<OrderedJson> &serializer() {
    if (!m_serializer) {
      m_serializer.emplace(m_output, ' ', nlohmann::json::error_handler_t::replace);
    }
    return *m_serializer;
  }

  std::shared_ptr<ByteArrayOutput> m_output;
  std::optional<nlohmann::detail::serializer<OrderedJson>> m_serializer;
};

// Where a proxy entry's members stand: the document's members at 2, the
// "proxies" items at 4, their members at 6.
constexpr unsigned kProxyIndent = 4;
constexpr unsigned kProxyMemberIndent = 6;
// The items of the document's own lists ("rules") stand at 4, those of a
// proxy group's member list at 8.
constexpr unsigned kTopListItemIndent = 4;
constexpr unsigned kGroupMemberIndent = 8;

// One proxy entry's members serialized as the document holds them, split
// around "name". An entry without a name gets it last, like `entry["name"] =`.
ProxyEntryCache::Entry serializeEntry(const OrderedJson &entry) {
  // One writer for the whole entry (a writer holds a buffer of its own, too
  // large to set up per member), split where the name goes.
  QByteArray bytes;
  bytes.reserve(512);
  std::optional<qsizetype> split;
  {
    DocumentWriter writer(bytes);
    for (const auto &[key, item] : entry.get_ref<const OrderedJson::object_t &>()) {
      if (key == "name") {
        if (!split) {
          writer.flush();
          split = bytes.size();
        }
        continue;
      }
      if (split) {
        writer.raw(",\n");
      }
      writer.member(key, item, kProxyMemberIndent);
      if (!split) {
        writer.raw(",\n");
      }
    }
    writer.flush();
  }
  ProxyEntryCache::Entry text;
  if (!split) {
    text.beforeName = std::move(bytes);
  } else {
    text.beforeName = bytes.left(*split);
    text.afterName = bytes.mid(*split);
  }
  return text;
}

// Each node's document name, also as JSON text: the name stands in the
// document up to four times (its entry and the lists of "Proxy", "Auto" and
// "Fallback"), and in the lists of its groups. The registry goes on to name
// the groups.
struct NodeNames {
  NameRegistry registry;
  QHash<qint64, qsizetype> index; // a repeated id names its last node
  QStringList names;
  QList<QByteArray> json;
};

NodeNames nameNodes(const QList<const Node *> &nodes, qsizetype groups) {
  NodeNames named;
  named.registry.reserve(nodes.size() + groups + 16);
  named.index.reserve(nodes.size());
  named.names.reserve(nodes.size());
  named.json.reserve(nodes.size());
  for (qsizetype i = 0; i < nodes.size(); ++i) {
    const QString name = named.registry.take(nodes[i]->name);
    named.index.insert(nodes[i]->id, i);
    named.names.append(name);
    named.json.append(jsonString(name));
  }
  return named;
}

// The proxy entry of every linked node, in order, as document text, and the
// failure of each link that does not convert. Entries in the cache are taken
// from it; the rest are parsed and serialized, large numbers of them on the
// worker pool (each parse reads only its own link) while the builder goes on
// with the parts of the document that do not depend on them. Only links that
// convert are kept in the cache.
class EntryParse {
public:
  EntryParse(const QList<const Node *> &linked, ProxyEntryCache *cache)
      : m_linked(linked), m_cache(cache), m_entries(linked.size()), m_errors(linked.size(), nullptr) {
    m_misses.reserve(cache ? 0 : linked.size());
    for (int i = 0; i < linked.size(); ++i) {
      if (cache) {
        if (const ProxyEntryCache::Entry *hit = cache->find(linked[i]->link.utf8())) {
          m_entries[i] = *hit;
          cache->markUsed(linked[i]->link.utf8());
          continue;
        }
      }
      m_misses.push_back(i);
    }
    constexpr std::size_t kParallelFrom = 256;
    if (m_misses.size() < kParallelFrom) {
      for (int i : m_misses) {
        parseOne(i);
      }
    } else {
      m_running = QtConcurrent::map(&workerPool(), m_misses, [this](int i) { parseOne(i); });
    }
  }
  // The workers use this object's members: never leave them behind, even
  // when the build stops early.
  ~EntryParse() { m_running.waitForFinished(); }
  EntryParse(const EntryParse &) = delete;
  EntryParse &operator=(const EntryParse &) = delete;

  // Waits for the parses and keeps the entries that converted in the cache.
  void finish() {
    m_running.waitForFinished();
    if (m_cache) {
      for (int i : m_misses) {
        if (!m_errors[i]) {
          m_cache->insert(m_linked[i]->link.utf8(), m_entries[i]);
        }
      }
      m_cache->dropUnused();
    }
  }
  std::vector<ProxyEntryCache::Entry> &entries() { return m_entries; }
  const std::vector<std::exception_ptr> &errors() const { return m_errors; }

private:
  void parseOne(int i) {
    try {
      m_entries[i] = serializeEntry(ProxyLinkParser::parse(*m_linked[i]));
    } catch (...) {
      m_errors[i] = std::current_exception();
    }
  }

  const QList<const Node *> &m_linked;
  ProxyEntryCache *m_cache;
  std::vector<ProxyEntryCache::Entry> m_entries;
  std::vector<std::exception_ptr> m_errors;
  std::vector<int> m_misses;
  QFuture<void> m_running;
};

// The characters a YAML reader refuses or changes all start with one of
// these lead bytes; only a document holding one is rewritten.
QByteArray yamlSafe(QByteArray bytes) {
  const auto holds = [&bytes](char lead) {
    return std::memchr(bytes.constData(), lead, static_cast<std::size_t>(bytes.size())) != nullptr;
  };
  if (holds('\x7F') || holds('\xC2') || holds('\xEF')) {
    const std::string escaped = json::escapeForYaml(bytes.toStdString());
    return QByteArray(escaped.data(), static_cast<qsizetype>(escaped.size()));
  }
  return bytes;
}

OrderedJson auxiliaryListener(const char *name, int port, const QString &proxy) {
  OrderedJson listener = OrderedJson::object();
  listener["name"] = name;
  listener["type"] = "http";
  listener["listen"] = "127.0.0.1";
  listener["port"] = port;
  listener["proxy"] = jsonText(proxy);
  listener["users"] = OrderedJson::array();
  return listener;
}

} // namespace

QStringList YamlBuilder::selfRules() {
  return {QStringLiteral("PROCESS-NAME,mihomo.exe,DIRECT"), QStringLiteral("PROCESS-NAME,mihomo,DIRECT")};
}

QString YamlBuilder::processRuleBoundary() { return QString::fromLatin1(kPrivateBlock[0]); }

QString YamlBuilder::probeUrl() { return defaultNodeProbeUrl(); }

QStringList YamlBuilder::policyRuleLines(const Rule &rule) {
  const QString target = targetOf(rule.action);
  if (rule.type == RuleType::match) {
    return {QStringLiteral("MATCH,") + target};
  }
  // A line break may have made one stored value look like several ("a\nMATCH,DIRECT"
  // gives a piece "DIRECT"): none of its pieces can be trusted.
  if (containsLineBreak(rule.matchValue)) {
    return {};
  }
  // A rule the core could not read would make it refuse the whole document;
  // such values are refused when entered, and older stored ones are left out.
  if (!isValidRulePortText(rule.port)) {
    return {};
  }
  const QStringList ports = splitRuleValues(rule.port);
  QString networkPart;
  if (rule.network != RuleNetwork::any) {
    networkPart = QStringLiteral("NETWORK,") + key(rule.network);
  }
  // With a network or port condition, a line joins its parts:
  // "AND,((<match>),(NETWORK,udp),(DST-PORT,443)),<target>".
  const auto line = [&](const QString &expression, const QString *port) -> QString {
    if (networkPart.isEmpty() && !port) {
      return expression + QLatin1Char(',') + target;
    }
    QString joined;
    joined.reserve(expression.size() + networkPart.size() + (port ? port->size() : 0) + target.size() + 32);
    joined += QLatin1String("AND,((");
    joined += expression;
    joined += QLatin1Char(')');
    if (!networkPart.isEmpty()) {
      joined += QLatin1String(",(");
      joined += networkPart;
      joined += QLatin1Char(')');
    }
    if (port) {
      joined += QLatin1String(",(DST-PORT,");
      joined += *port;
      joined += QLatin1Char(')');
    }
    joined += QLatin1String("),");
    joined += target;
    return joined;
  };
  QStringList lines;
  for (const QString &value : splitRuleLineValues(rule)) {
    if (!isRuleLineValueWritable(rule, value)) {
      continue;
    }
    const QString expression = matchExpression(rule.type, value);
    if (ports.isEmpty()) {
      lines.append(line(expression, nullptr));
      continue;
    }
    for (const QString &port : ports) {
      lines.append(line(expression, &port));
    }
  }
  return lines;
}

namespace {

// The nodes that carry a link; only these can stand in the document.
QList<const Node *> yamlLinkedNodes(const YamlBuilder::Input &in) {
  QList<const Node *> linked;
  linked.reserve(in.nodes.size());
  for (const Node &node : in.nodes) {
    if (!node.link.isBlank()) {
      linked.append(&node);
    }
  }
  if (linked.isEmpty()) {
    throw FormatException(QStringLiteral("没有可用于连接的节点"));
  }
  return linked;
}

// The rules from the fixed block on; the self rules and process rules go
// before them once the node names are known.
StringItems yamlFixedRules(const Policy &policy) {
  StringItems fixedRules(kTopListItemIndent);
  fixedRules.reserve(policy.rules.size() * 2 + 64, 48);
  for (const char *line : kPrivateBlock) {
    fixedRules.add(line);
  }
  const QString telegram = telegramTarget(policy);
  for (const char *suffix : kTelegramSuffixes) {
    fixedRules.add(QStringLiteral("DOMAIN-SUFFIX,%1,%2").arg(QLatin1String(suffix), telegram));
  }
  for (const char *range : kTelegramRanges) {
    const QString kind = QString::fromLatin1(range).contains(QLatin1Char(':')) ? QStringLiteral("IP-CIDR6")
                                                                               : QStringLiteral("IP-CIDR");
    fixedRules.add(QStringLiteral("%1,%2,%3,no-resolve").arg(kind, QLatin1String(range), telegram));
  }
  bool hasMatch = false;
  for (const Rule &rule : policy.rules) {
    hasMatch = hasMatch || rule.type == RuleType::match;
    for (const QString &line : YamlBuilder::policyRuleLines(rule)) {
      fixedRules.add(line);
    }
  }
  if (!hasMatch) {
    fixedRules.add("MATCH,Proxy");
  }
  return fixedRules;
}

// A stored node whose link no longer converts (stored by an older version,
// say) is left out rather than making the whole document fail; only choosing
// that very node gives its error. Leaves in `linked` the nodes whose entries
// are returned.
std::vector<ProxyEntryCache::Entry> yamlConvertedEntries(const YamlBuilder::Input &in, EntryParse &parse,
                                                         QList<const Node *> &linked) {
  parse.finish();
  std::vector<ProxyEntryCache::Entry> entries;
  entries.reserve(parse.entries().size());
  const std::vector<std::exception_ptr> &errors = parse.errors();
  QList<const Node *> usable;
  std::exception_ptr firstError;
  for (int i = 0; i < linked.size(); ++i) {
    if (!errors[i]) {
      usable.append(linked[i]);
      entries.push_back(std::move(parse.entries()[i]));
      continue;
    }
    if (!in.selectedGroup && in.selectedNodeId == linked[i]->id) {
      std::rethrow_exception(errors[i]);
    }
    if (!firstError) {
      firstError = errors[i];
    }
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("connection"),
                                     QStringLiteral("Node \"%1\" left out of the configuration: %2")
                                         .arg(linked[i]->name, describeException(errors[i])));
  }
  if (usable.isEmpty()) {
    std::rethrow_exception(firstError);
  }
  linked = std::move(usable);
  return entries;
}

// The front proxy's document name, and for each node whether it dials
// through it: the members of the chosen outbound do, the front node itself
// does not.
struct YamlFrontProxy {
  QByteArray json;
  std::vector<bool> throughFront;
};

YamlFrontProxy yamlFrontProxy(const YamlBuilder::Input &in, const QList<const Node *> &linked,
                              const NodeNames &named) {
  YamlFrontProxy front;
  if (in.frontProxyNodeId && named.index.contains(*in.frontProxyNodeId)) {
    front.json = named.json[named.index.value(*in.frontProxyNodeId)];
  }
  QSet<qint64> dialerMembers;
  if (in.selectedGroup) {
    for (qint64 id : in.selectedGroup->nodeIds) {
      dialerMembers.insert(id);
    }
  } else if (in.selectedNodeId) {
    dialerMembers.insert(*in.selectedNodeId);
  }
  // The proxies themselves are spliced in as text when the document is written.
  front.throughFront.assign(linked.size(), false);
  for (int i = 0; i < linked.size(); ++i) {
    const Node &node = *linked[i];
    front.throughFront[i] =
        !front.json.isEmpty() && node.id != *in.frontProxyNodeId && dialerMembers.contains(node.id);
  }
  return front;
}

// Each group's members are kept as text and written in place of its
// "proxies" member.
struct YamlGroupText {
  OrderedJson fields;
  StringItems members{kGroupMemberIndent};
};

struct YamlGroupSection {
  std::vector<YamlGroupText> proxyGroups;
  std::optional<QString> outboundName;
  QStringList groupNameList;
  // A group's document name by its exact name and by its trimmed name.
  QHash<QString, QString> groupDocumentNames;
  QHash<QString, QString> groupTrimmedNames;
};

// The node groups, then the selected group when it is not among them; each
// with the members that stand in the document.
YamlGroupSection yamlNodeGroups(const YamlBuilder::Input &in, NodeNames &named) {
  QList<NodeGroup> groups = in.nodeGroups;
  QList<bool> isSelected(groups.size(), false);
  if (in.selectedGroup) {
    bool listed = false;
    for (int i = 0; i < groups.size(); ++i) {
      const bool same = in.selectedGroup->id ? groups[i].id == in.selectedGroup->id : groups[i] == *in.selectedGroup;
      if (same) {
        isSelected[i] = true;
        listed = true;
      }
    }
    if (!listed) {
      groups.append(*in.selectedGroup);
      isSelected.append(true);
    }
  }

  YamlGroupSection section;
  section.proxyGroups.reserve(groups.size() + 3);
  for (int i = 0; i < groups.size(); ++i) {
    const NodeGroup &group = groups[i];
    // A stored member list may repeat an id; the core gets each member once.
    YamlGroupText text;
    QSet<qint64> memberIds;
    for (qint64 id : group.nodeIds) {
      const auto it = named.index.constFind(id);
      if (it != named.index.constEnd() && !memberIds.contains(id)) {
        memberIds.insert(id);
        text.members.addJson(named.json[*it]);
      }
    }
    if (text.members.count() == 0) {
      continue;
    }
    const QString name = named.registry.take(group.name);
    section.groupNameList.append(name);
    if (!section.groupDocumentNames.contains(group.name)) {
      section.groupDocumentNames.insert(group.name, name);
    }
    if (!section.groupTrimmedNames.contains(trimmedProxyName(group.name))) {
      section.groupTrimmedNames.insert(trimmedProxyName(group.name), name);
    }
    if (isSelected[i]) {
      section.outboundName = name;
    }
    OrderedJson &entry = text.fields;
    entry = OrderedJson::object();
    entry["name"] = jsonText(name);
    entry["type"] = jsonText(nodeGroupStrategyCoreType(group.strategy));
    entry["proxies"] = OrderedJson::array(); // its place; written from the members' text
    // Stored values the core would refuse give way to the defaults.
    entry["url"] = jsonText(group.coreHealthCheckUrl());
    entry["timeout"] = 8000;
    entry["max-failed-times"] = 2;
    entry["interval"] = group.coreInterval();
    entry["lazy"] = true;
    if (group.strategy == NodeGroupStrategy::leastPing) {
      entry["tolerance"] = group.coreTolerance();
    } else if (group.strategy == NodeGroupStrategy::loadBalance) {
      entry["strategy"] = "consistent-hashing";
    }
    section.proxyGroups.push_back(std::move(text));
  }
  if (!in.selectedGroup && in.selectedNodeId && named.index.contains(*in.selectedNodeId)) {
    section.outboundName = named.names[named.index.value(*in.selectedNodeId)];
  }
  return section;
}

// "Proxy" offers the chosen outbound first, then the groups, the nodes,
// "Auto" and "Fallback". All these names are distinct (the registry gave
// them), so only the outbound has to be kept from appearing twice.
void yamlAddBuiltInGroups(YamlGroupSection &section, const NodeNames &named) {
  const std::optional<QString> &outboundName = section.outboundName;
  StringItems allNodes(kGroupMemberIndent);
  allNodes.reserve(named.json.size(), 16);
  for (const QByteArray &name : named.json) {
    allNodes.addJson(name);
  }
  YamlGroupText proxyGroup;
  proxyGroup.members.reserve(named.json.size() + section.groupNameList.size() + 3, 16);
  if (outboundName) {
    proxyGroup.members.add(*outboundName);
  }
  for (const QString &name : section.groupNameList) {
    if (name != outboundName) {
      proxyGroup.members.add(name);
    }
  }
  if (outboundName && !section.groupNameList.contains(*outboundName)) {
    for (qsizetype i = 0; i < named.names.size(); ++i) {
      if (named.names[i] != *outboundName) {
        proxyGroup.members.addJson(named.json[i]);
      }
    }
  } else {
    proxyGroup.members.append(allNodes);
  }
  proxyGroup.members.add(kAuto);
  proxyGroup.members.add(kFallback);
  proxyGroup.fields = OrderedJson::object();
  proxyGroup.fields["name"] = "Proxy";
  proxyGroup.fields["type"] = "select";
  proxyGroup.fields["proxies"] = OrderedJson::array();
  section.proxyGroups.push_back(std::move(proxyGroup));
  YamlGroupText autoGroup;
  autoGroup.fields = OrderedJson::object();
  autoGroup.fields["name"] = "Auto";
  autoGroup.fields["type"] = "url-test";
  autoGroup.fields["url"] = jsonText(YamlBuilder::probeUrl());
  autoGroup.fields["interval"] = 300;
  autoGroup.fields["tolerance"] = 50;
  autoGroup.fields["lazy"] = true;
  autoGroup.fields["proxies"] = OrderedJson::array();
  autoGroup.members = allNodes;
  section.proxyGroups.push_back(std::move(autoGroup));
  YamlGroupText fallbackGroup;
  fallbackGroup.fields = OrderedJson::object();
  fallbackGroup.fields["name"] = "Fallback";
  fallbackGroup.fields["type"] = "fallback";
  fallbackGroup.fields["url"] = jsonText(YamlBuilder::probeUrl());
  fallbackGroup.fields["interval"] = 60;
  fallbackGroup.fields["lazy"] = true;
  fallbackGroup.fields["proxies"] = OrderedJson::array();
  fallbackGroup.members = std::move(allNodes);
  section.proxyGroups.push_back(std::move(fallbackGroup));
}

// The listeners and the general settings, the controller, TUN, DNS and the
// sniffer; the places of the proxies, the groups and the rules, which are
// written from the text kept for them.
OrderedJson yamlGeneralSections(const YamlBuilder::Input &in, const OrderedJson &dns) {
  checkAuxiliaryPort("speedTestPort", in.speedTestPort, {in.mixedPort, in.apiPort});
  checkAuxiliaryPort("sourceGeoPort", in.sourceGeoPort, {in.mixedPort, in.apiPort, in.speedTestPort});
  OrderedJson document = in.proxyListeners.configuration(in.mixedPort);
  // Without a secret any local program could drive the core through its
  // controller; the run always has one.
  if (in.secret.isEmpty()) {
    throw ArgumentError(QStringLiteral("secret: the controller secret is required"));
  }

  document["listeners"].push_back(auxiliaryListener("zarv-map-source", in.sourceGeoPort, kDirect));
  document["listeners"].push_back(auxiliaryListener("zarv-speed-test", in.speedTestPort, kProxy));
  document["mode"] = "rule";
  document["log-level"] = "info";
  document["ipv6"] = true;
  document["tcp-concurrent"] = true;
  document["unified-delay"] = true;
  document["find-process-mode"] = "strict";
  document["geodata-mode"] = true;
  document["geodata-loader"] = "memconservative";
  document["geosite-matcher"] = "succinct";
  document["geo-auto-update"] = false;
  document["external-controller"] = "127.0.0.1:" + std::to_string(in.apiPort);
  document["secret"] = jsonText(in.secret);
  OrderedJson profile = OrderedJson::object();
  profile["store-selected"] = true;
  profile["store-fake-ip"] = true;
  document["profile"] = std::move(profile);
  if (in.tunEnabled) {
    document["tun"] = tunSection();
  }
  document["dns"] = dns;
  document["sniffer"] = snifferSection();
  document["proxies"] = OrderedJson::array();
  document["proxy-groups"] = OrderedJson::array();
  document["rules"] = OrderedJson::array();
  return document;
}

// A process rule may name a node or group that is not in this document
// (deleted, renamed, out of scope); it then goes through "Proxy" instead of
// making the core refuse the whole document. The targets are every name given
// out, and the outbounds "Proxy", "DIRECT" and "REJECT".
QStringList yamlProcessRuleLines(const YamlBuilder::Input &in, const QList<const Node *> &linked,
                                 const NodeNames &named, const YamlGroupSection &groups) {
  QSet<QString> targets = named.registry.taken();
  for (const QString &name : {kRejectDrop, kPass, kCompatible}) {
    targets.remove(name);
  }
  // A proxy rule names its node by the node's own name; in the document the
  // node may carry another (a node "DIRECT" is "DIRECT #2"), while the raw
  // name may be a built-in outbound or another node's document name. The
  // stored name is matched exactly first: names that differ only in the
  // white space around them ("JP", "JP" and a no-break space) are different
  // nodes, although the document writes them as "JP" and "JP #2". A name no
  // node has exactly is matched trimmed, as the document trims names.
  QHash<QString, QString> exactNames;
  QHash<QString, QString> trimmedNames;
  // Filled from the back so that the first node of a name wins, as it does
  // for the name itself.
  for (qsizetype i = linked.size() - 1; i >= 0; --i) {
    exactNames.insert(linked[i]->name, named.names[i]);
    trimmedNames.insert(trimmedProxyName(linked[i]->name), named.names[i]);
  }
  // Exact names of nodes left out of the document (no link, a link that
  // does not convert): their rules go through "Proxy", never through a node
  // whose name only trims alike.
  QSet<QString> unwrittenNames;
  for (const Node &node : in.nodes) {
    if (!exactNames.contains(node.name)) {
      unwrittenNames.insert(node.name);
    }
  }
  QList<ProcessRule> usable;
  for (const ProcessRule &rule : in.processRules) {
    if (rule.matchValue.trimmed().isEmpty()) {
      continue;
    }
    ProcessRule resolved = rule;
    if (rule.action == ProcessRuleAction::proxy) {
      const QString target = rule.coreTarget();
      if (target != kProxy && target != kAuto && target != kFallback) {
        const QString stored = rule.targetProxy.value_or(target);
        ProcessRule::Changes changes;
        if (const auto node = exactNames.constFind(stored); node != exactNames.constEnd()) {
          changes.targetProxy = *node;
        } else if (const auto group = groups.groupDocumentNames.constFind(stored);
                   group != groups.groupDocumentNames.constEnd()) {
          changes.targetProxy = *group;
        } else if (unwrittenNames.contains(stored)) {
          changes.clearTargetProxy = true;
        } else if (const auto trimmedNode = trimmedNames.constFind(target); trimmedNode != trimmedNames.constEnd()) {
          changes.targetProxy = *trimmedNode;
        } else if (const auto trimmedGroup = groups.groupTrimmedNames.constFind(target);
                   trimmedGroup != groups.groupTrimmedNames.constEnd()) {
          changes.targetProxy = *trimmedGroup;
        } else {
          changes.clearTargetProxy = true;
        }
        resolved = rule.copyWith(changes);
      }
    }
    usable.append(resolved);
  }
  return ProcessRulesService::toMihomoLines(usable, targets);
}

// The self rules, the process rules when routing by process is on, then the
// fixed block and the policy's rules.
StringItems yamlRules(const YamlBuilder::Input &in, const QList<const Node *> &linked, const NodeNames &named,
                      const YamlGroupSection &groups, const StringItems &fixedRules) {
  StringItems rules(kTopListItemIndent);
  for (const QString &line : YamlBuilder::selfRules()) {
    rules.add(line);
  }
  if (in.processRoutingEnabled) {
    for (const QString &line : yamlProcessRuleLines(in, linked, named, groups)) {
      rules.add(line);
    }
  }
  rules.append(fixedRules);
  return rules;
}

// The document as text: the tree, with the proxies, the groups' members and
// the rules spliced in from the text kept for them.
QByteArray yamlWriteDocument(const OrderedJson &document, const std::vector<ProxyEntryCache::Entry> &entries,
                             const NodeNames &named, const YamlFrontProxy &front,
                             const std::vector<YamlGroupText> &proxyGroups, const StringItems &rules) {
  const qsizetype nodeCount = static_cast<qsizetype>(entries.size());
  // About 420 bytes per proxy and 60 per rule line: one allocation up front.
  const qsizetype expected = 64 * 1024 + nodeCount * 480 + rules.text().size() + nodeCount * 3 * 32;
  QByteArray bytes;
  bytes.reserve(expected);
  {
    DocumentWriter writer(bytes);
    auto writeProxies = [&] {
      writer.raw("[\n");
      for (std::size_t i = 0; i < entries.size(); ++i) {
        writer.indent(kProxyIndent);
        writer.raw("{\n");
        writer.raw(entries[i].beforeName);
        writer.indent(kProxyMemberIndent);
        writer.raw("\"name\": ");
        writer.raw(named.json[static_cast<qsizetype>(i)]);
        writer.raw(entries[i].afterName);
        if (front.throughFront[i]) {
          writer.raw(",\n");
          writer.indent(kProxyMemberIndent);
          writer.raw("\"dialer-proxy\": ");
          writer.raw(front.json);
        }
        writer.raw("\n");
        writer.indent(kProxyIndent);
        writer.raw("}");
        writer.raw(i + 1 < entries.size() ? ",\n" : "\n", i + 1 < entries.size() ? 2 : 1);
      }
      writer.indent(DocumentWriter::kIndentStep);
      writer.raw("]");
    };
    auto writeGroups = [&] {
      writer.raw("[\n");
      for (std::size_t i = 0; i < proxyGroups.size(); ++i) {
        if (i > 0) {
          writer.raw(",\n");
        }
        writer.indent(kProxyIndent);
        writer.object(proxyGroups[i].fields, kProxyIndent, [&](const std::string &key, unsigned current) {
          if (key != "proxies") {
            return false;
          }
          writer.array(proxyGroups[i].members, current);
          return true;
        });
      }
      writer.raw("\n");
      writer.indent(DocumentWriter::kIndentStep);
      writer.raw("]");
    };
    writer.object(document, 0, [&](const std::string &key, unsigned current) {
      if (key == "proxies") {
        writeProxies();
      } else if (key == "proxy-groups") {
        writeGroups();
      } else if (key == "rules") {
        writer.array(rules, current);
      } else {
        return false;
      }
      return true;
    });
    writer.flush();
  }
  return yamlSafe(std::move(bytes));
}

} // namespace

QString YamlBuilder::build(const Input &in) { return QString::fromUtf8(buildBytes(in)); }

QByteArray YamlBuilder::buildBytes(const Input &in) { return buildDocument(in).bytes; }

YamlBuilder::Document YamlBuilder::buildDocument(const Input &in) {
  // The parse keeps a reference to this list: it outlives the parse.
  QList<const Node *> linked = yamlLinkedNodes(in);
  EntryParse parse(linked, in.entryCache);

  // While the links are parsed: the parts that do not depend on the nodes.
  const OrderedJson dns = dnsSection(in.policy);
  const StringItems fixedRules = yamlFixedRules(in.policy);

  // Named as if every link converts; named again when one does not.
  NodeNames named = nameNodes(linked, in.nodeGroups.size());
  const std::vector<ProxyEntryCache::Entry> entries = yamlConvertedEntries(in, parse, linked);
  if (entries.size() != parse.entries().size()) {
    named = nameNodes(linked, in.nodeGroups.size());
  }

  const YamlFrontProxy front = yamlFrontProxy(in, linked, named);
  YamlGroupSection groups = yamlNodeGroups(in, named);
  yamlAddBuiltInGroups(groups, named);
  const OrderedJson document = yamlGeneralSections(in, dns);
  const StringItems rules = yamlRules(in, linked, named, groups, fixedRules);
  Document built;
  built.bytes = yamlWriteDocument(document, entries, named, front, groups.proxyGroups, rules);
  built.proxyNodeIds.reserve(linked.size());
  for (qsizetype i = 0; i < linked.size(); ++i) {
    built.proxyNodeIds.insert(named.names[i], linked[i]->id);
  }
  return built;
}

} // namespace zarv
