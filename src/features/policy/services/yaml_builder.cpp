#include "features/policy/services/yaml_builder.h"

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

#include <array>
#include <cstring>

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

std::string s(const QString &text) { return text.toStdString(); }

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

// The match value split at ",", trimmed, blanks dropped.
QStringList splitValues(const QString &text) {
  QStringList values;
  for (const QString &raw : text.split(QLatin1Char(','))) {
    const QString value = raw.trimmed();
    if (!value.isEmpty()) {
      values.append(value);
    }
  }
  return values;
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
    const QString trimmed = value.trimmed();
    if (trimmed.startsWith(QLatin1String("domain:"))) {
      return QStringLiteral("DOMAIN,") + trimmed.mid(7);
    }
    if (trimmed.startsWith(QLatin1String("full:"))) {
      return QStringLiteral("DOMAIN,") + trimmed.mid(5);
    }
    if (trimmed.startsWith(QLatin1String("keyword:"))) {
      return QStringLiteral("DOMAIN-KEYWORD,") + trimmed.mid(8);
    }
    if (trimmed.startsWith(QLatin1String("regexp:"))) {
      return QStringLiteral("DOMAIN-REGEX,") + trimmed.mid(7);
    }
    return QStringLiteral("DOMAIN-SUFFIX,") + (trimmed.startsWith(QLatin1String("*.")) ? trimmed.mid(2) : trimmed);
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

QString joinLine(const QStringList &parts, const QString &target) {
  if (parts.size() == 1) {
    return parts.first() + QLatin1Char(',') + target;
  }
  QStringList wrapped;
  wrapped.reserve(parts.size());
  for (const QString &part : parts) {
    wrapped.append(QLatin1Char('(') + part + QLatin1Char(')'));
  }
  return QStringLiteral("AND,(") + wrapped.join(QLatin1Char(',')) + QStringLiteral("),") + target;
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
    QString base = raw.trimmed();
    if (base.isEmpty()) {
      base = QStringLiteral("Node");
    }
    QString name = base;
    for (int n = 2; m_taken.contains(name); ++n) {
      name = base + QStringLiteral(" #") + QString::number(n);
    }
    m_taken.insert(name);
    return name;
  }

private:
  QSet<QString> m_taken;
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
    const QStringList values = splitValues(rule.matchValue);
    onlyPrivate = (rule.type == RuleType::geosite || rule.type == RuleType::geoip) && !values.isEmpty();
    for (const QString &value : values) {
      onlyPrivate = onlyPrivate && value == QLatin1String("private");
    }
  }
  choice.bypassOnlyPrivate = onlyPrivate;
  return choice;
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
    for (const QString &value : splitValues(rule.matchValue)) {
      if (!isDnsPolicyValueWritable(rule, value)) {
        continue;
      }
      const QString key = rule.type == RuleType::geosite ? QStringLiteral("geosite:") + value : value;
      nameserverPolicy[s(key)] = rule.dnsMode == RuleDnsMode::china ? china : global;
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
    for (const QString &value : splitValues(rule.matchValue)) {
      if (value.toLower() == QLatin1String("telegram")) {
        return targetOf(rule.action);
      }
    }
  }
  for (const Rule &rule : policy.rules) {
    if (rule.type != RuleType::geosite) {
      continue;
    }
    for (const QString &value : splitValues(rule.matchValue)) {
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

// Pretty JSON as json::dumpPretty writes it (two-space indentation, raw
// UTF-8, invalid UTF-8 replaced), written piece by piece so that parts kept
// as text (the proxy entries) are spliced in without a tree.
class DocumentWriter {
public:
  static constexpr unsigned kIndentStep = 2;

  explicit DocumentWriter(QByteArray &bytes)
      : m_output(std::make_shared<ByteArrayOutput>(bytes)),
        m_serializer(m_output, ' ', nlohmann::json::error_handler_t::replace) {}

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
  void value(const OrderedJson &value, unsigned current) { m_serializer.dump(value, true, false, kIndentStep, current); }
  void string(const std::string &text) { value(OrderedJson(text), 0); }
  // `"key": value`, the key indented to `current`.
  void member(const std::string &key, const OrderedJson &item, unsigned current) {
    indent(current);
    string(key);
    raw(": ");
    value(item, current);
  }
  void flush() { m_output->flush(); }

private:
  std::shared_ptr<ByteArrayOutput> m_output;
  nlohmann::detail::serializer<OrderedJson> m_serializer;
};

// Where a proxy entry's members stand: the document's members at 2, the
// "proxies" items at 4, their members at 6.
constexpr unsigned kProxyIndent = 4;
constexpr unsigned kProxyMemberIndent = 6;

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

// The proxy entry of every linked node, in order, as document text, and the
// failure of each link that does not convert. Entries in the cache are taken
// from it; the rest are parsed and serialized, large numbers of them on the
// worker pool (each parse reads only its own link). Only links that convert
// are kept in the cache.
std::vector<ProxyEntryCache::Entry> parseEntries(const QList<const Node *> &linked, ProxyEntryCache *cache,
                                                 std::vector<std::exception_ptr> &errors) {
  std::vector<ProxyEntryCache::Entry> entries(linked.size());
  errors.assign(linked.size(), nullptr);
  std::vector<int> misses;
  misses.reserve(cache ? 0 : linked.size());
  for (int i = 0; i < linked.size(); ++i) {
    if (cache) {
      if (const ProxyEntryCache::Entry *hit = cache->find(linked[i]->link)) {
        entries[i] = *hit;
        cache->markUsed(linked[i]->link);
        continue;
      }
    }
    misses.push_back(i);
  }
  auto parseOne = [&](int i) {
    try {
      entries[i] = serializeEntry(ProxyLinkParser::parse(*linked[i]));
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  constexpr std::size_t kParallelFrom = 256;
  if (misses.size() < kParallelFrom) {
    for (int i : misses) {
      parseOne(i);
    }
  } else {
    QtConcurrent::blockingMap(misses, parseOne);
  }
  if (cache) {
    for (int i : misses) {
      if (!errors[i]) {
        cache->insert(linked[i]->link, entries[i]);
      }
    }
    cache->dropUnused();
  }
  return entries;
}

// The characters a YAML reader refuses or changes all start with one of
// these lead bytes; only a document holding one is rewritten.
QByteArray yamlSafe(QByteArray bytes) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x7F || b == 0xC2 || b == 0xEF) {
      const std::string escaped = json::escapeForYaml(bytes.toStdString());
      return QByteArray(escaped.data(), static_cast<qsizetype>(escaped.size()));
    }
  }
  return bytes;
}

OrderedJson auxiliaryListener(const char *name, int port, const QString &proxy) {
  OrderedJson listener = OrderedJson::object();
  listener["name"] = name;
  listener["type"] = "http";
  listener["listen"] = "127.0.0.1";
  listener["port"] = port;
  listener["proxy"] = s(proxy);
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
  // A rule the core could not read would make it refuse the whole document;
  // such values are refused when entered, and older stored ones are left out.
  if (!isValidRulePortText(rule.port)) {
    return {};
  }
  const QStringList ports = splitValues(rule.port);
  QString networkPart;
  if (rule.network != RuleNetwork::any) {
    networkPart = QStringLiteral("NETWORK,") + key(rule.network);
  }
  QStringList lines;
  for (const QString &value : splitValues(rule.matchValue)) {
    if (!isRuleLineValueWritable(rule, value)) {
      continue;
    }
    QStringList parts{matchExpression(rule.type, value)};
    if (!networkPart.isEmpty()) {
      parts.append(networkPart);
    }
    if (ports.isEmpty()) {
      lines.append(joinLine(parts, target));
      continue;
    }
    for (const QString &port : ports) {
      QStringList withPort = parts;
      withPort.append(QStringLiteral("DST-PORT,") + port);
      lines.append(joinLine(withPort, target));
    }
  }
  return lines;
}

QString YamlBuilder::build(const Input &in) { return QString::fromUtf8(buildBytes(in)); }

QByteArray YamlBuilder::buildBytes(const Input &in) {
  QList<const Node *> linked;
  linked.reserve(in.nodes.size());
  for (const Node &node : in.nodes) {
    if (!node.link.trimmed().isEmpty()) {
      linked.append(&node);
    }
  }
  if (linked.isEmpty()) {
    throw FormatException(QStringLiteral("没有可用于连接的节点"));
  }

  // A stored node whose link no longer converts (stored by an older version,
  // say) is left out rather than making the whole document fail; only choosing
  // that very node gives its error.
  std::vector<std::exception_ptr> errors;
  std::vector<ProxyEntryCache::Entry> converted = parseEntries(linked, in.entryCache, errors);
  std::vector<ProxyEntryCache::Entry> entries;
  entries.reserve(converted.size());
  {
    QList<const Node *> usable;
    std::exception_ptr firstError;
    for (int i = 0; i < linked.size(); ++i) {
      if (!errors[i]) {
        usable.append(linked[i]);
        entries.push_back(std::move(converted[i]));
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
  }

  NameRegistry names;
  names.reserve(linked.size() + in.nodeGroups.size() + 16);
  QHash<qint64, QString> nodeNames;
  nodeNames.reserve(linked.size());
  QStringList nodeNameList;
  nodeNameList.reserve(linked.size());
  for (const Node *node : linked) {
    const QString name = names.take(node->name);
    nodeNames.insert(node->id, name);
    nodeNameList.append(name);
  }

  std::optional<QString> frontName;
  if (in.frontProxyNodeId && nodeNames.contains(*in.frontProxyNodeId)) {
    frontName = nodeNames.value(*in.frontProxyNodeId);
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
  std::vector<bool> throughFront(linked.size(), false);
  for (int i = 0; i < linked.size(); ++i) {
    const Node &node = *linked[i];
    throughFront[i] = frontName && node.id != *in.frontProxyNodeId && dialerMembers.contains(node.id);
  }

  // The node groups, then the selected group when it is not among them.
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

  std::optional<QString> outboundName;
  QStringList groupNameList;
  QHash<QString, QString> groupDocumentNames;
  OrderedJson proxyGroups = OrderedJson::array();
  for (int i = 0; i < groups.size(); ++i) {
    const NodeGroup &group = groups[i];
    // A stored member list may repeat an id; the core gets each member once.
    OrderedJson members = OrderedJson::array();
    QSet<qint64> memberIds;
    for (qint64 id : group.nodeIds) {
      const auto it = nodeNames.constFind(id);
      if (it != nodeNames.constEnd() && !memberIds.contains(id)) {
        memberIds.insert(id);
        members.push_back(s(*it));
      }
    }
    if (members.empty()) {
      continue;
    }
    const QString name = names.take(group.name);
    groupNameList.append(name);
    if (!groupDocumentNames.contains(group.name.trimmed())) {
      groupDocumentNames.insert(group.name.trimmed(), name);
    }
    if (isSelected[i]) {
      outboundName = name;
    }
    OrderedJson entry = OrderedJson::object();
    entry["name"] = s(name);
    entry["type"] = s(nodeGroupStrategyCoreType(group.strategy));
    entry["proxies"] = std::move(members);
    // Stored values the core would refuse give way to the defaults.
    entry["url"] = s(group.coreHealthCheckUrl());
    entry["timeout"] = 8000;
    entry["max-failed-times"] = 2;
    entry["interval"] = group.coreInterval();
    entry["lazy"] = true;
    if (group.strategy == NodeGroupStrategy::leastPing) {
      entry["tolerance"] = group.coreTolerance();
    } else if (group.strategy == NodeGroupStrategy::loadBalance) {
      entry["strategy"] = "consistent-hashing";
    }
    proxyGroups.push_back(std::move(entry));
  }
  if (!in.selectedGroup && in.selectedNodeId && nodeNames.contains(*in.selectedNodeId)) {
    outboundName = nodeNames.value(*in.selectedNodeId);
  }

  QStringList proxyMembers;
  proxyMembers.reserve(linked.size() + groupNameList.size() + 3);
  QSet<QString> seen;
  seen.reserve(linked.size() + groupNameList.size() + 3);
  auto addMember = [&](const QString &name) {
    if (!seen.contains(name)) {
      seen.insert(name);
      proxyMembers.append(name);
    }
  };
  if (outboundName) {
    addMember(*outboundName);
  }
  for (const QString &name : groupNameList) {
    addMember(name);
  }
  for (const QString &name : nodeNameList) {
    addMember(name);
  }
  addMember(kAuto);
  addMember(kFallback);

  OrderedJson allNodes = OrderedJson::array();
  for (const QString &name : nodeNameList) {
    allNodes.push_back(s(name));
  }
  OrderedJson proxyGroup = OrderedJson::object();
  proxyGroup["name"] = "Proxy";
  proxyGroup["type"] = "select";
  OrderedJson proxyGroupMembers = OrderedJson::array();
  for (const QString &name : proxyMembers) {
    proxyGroupMembers.push_back(s(name));
  }
  proxyGroup["proxies"] = std::move(proxyGroupMembers);
  proxyGroups.push_back(std::move(proxyGroup));
  OrderedJson autoGroup = OrderedJson::object();
  autoGroup["name"] = "Auto";
  autoGroup["type"] = "url-test";
  autoGroup["url"] = s(probeUrl());
  autoGroup["interval"] = 300;
  autoGroup["tolerance"] = 50;
  autoGroup["lazy"] = true;
  autoGroup["proxies"] = allNodes;
  proxyGroups.push_back(std::move(autoGroup));
  OrderedJson fallbackGroup = OrderedJson::object();
  fallbackGroup["name"] = "Fallback";
  fallbackGroup["type"] = "fallback";
  fallbackGroup["url"] = s(probeUrl());
  fallbackGroup["interval"] = 60;
  fallbackGroup["lazy"] = true;
  fallbackGroup["proxies"] = std::move(allNodes);
  proxyGroups.push_back(std::move(fallbackGroup));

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
  document["secret"] = s(in.secret);
  OrderedJson profile = OrderedJson::object();
  profile["store-selected"] = true;
  profile["store-fake-ip"] = true;
  document["profile"] = std::move(profile);
  if (in.tunEnabled) {
    document["tun"] = tunSection();
  }
  document["dns"] = dnsSection(in.policy);
  document["sniffer"] = snifferSection();
  document["proxies"] = OrderedJson::array(); // its place; written from the entries' text
  document["proxy-groups"] = std::move(proxyGroups);

  OrderedJson rules = OrderedJson::array();
  for (const QString &line : selfRules()) {
    rules.push_back(s(line));
  }
  if (in.processRoutingEnabled) {
    // A process rule may name a node or group that is not in this document
    // (deleted, renamed, out of scope); it then goes through "Proxy" instead
    // of making the core refuse the whole document.
    QSet<QString> targets(seen);
    for (const QString &name : {kProxy, kDirect, kReject}) {
      targets.insert(name);
    }
    // A proxy rule names its node by the node's own name; in the document the
    // node may carry another (a node "DIRECT" is "DIRECT #2"), while the raw
    // name may be a built-in outbound or another node's document name.
    QHash<QString, QString> documentNames;
    // Filled from the back so that the first node of a name wins, as it does
    // for the name itself.
    for (qsizetype i = linked.size() - 1; i >= 0; --i) {
      documentNames.insert(linked[i]->name.trimmed(), nodeNameList[i]);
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
          ProcessRule::Changes changes;
          const auto node = documentNames.constFind(target);
          if (node != documentNames.constEnd()) {
            changes.targetProxy = *node;
          } else if (const auto group = groupDocumentNames.constFind(target); group != groupDocumentNames.constEnd()) {
            changes.targetProxy = *group;
          } else {
            changes.clearTargetProxy = true;
          }
          resolved = rule.copyWith(changes);
        }
      }
      usable.append(resolved);
    }
    for (const QString &line : ProcessRulesService::toMihomoLines(usable, targets)) {
      rules.push_back(s(line));
    }
  }
  for (const char *line : kPrivateBlock) {
    rules.push_back(line);
  }
  const QString telegram = telegramTarget(in.policy);
  for (const char *suffix : kTelegramSuffixes) {
    rules.push_back(s(QStringLiteral("DOMAIN-SUFFIX,%1,%2").arg(QLatin1String(suffix), telegram)));
  }
  for (const char *range : kTelegramRanges) {
    const QString kind = QString::fromLatin1(range).contains(QLatin1Char(':')) ? QStringLiteral("IP-CIDR6")
                                                                               : QStringLiteral("IP-CIDR");
    rules.push_back(s(QStringLiteral("%1,%2,%3,no-resolve").arg(kind, QLatin1String(range), telegram)));
  }
  bool hasMatch = false;
  for (const Rule &rule : in.policy.rules) {
    hasMatch = hasMatch || rule.type == RuleType::match;
    for (const QString &line : policyRuleLines(rule)) {
      rules.push_back(s(line));
    }
  }
  if (!hasMatch) {
    rules.push_back("MATCH,Proxy");
  }
  document["rules"] = std::move(rules);
  // About 420 bytes per proxy and 60 per rule line: one allocation up front.
  const qsizetype expected = 64 * 1024 + static_cast<qsizetype>(linked.size()) * 480 +
                             static_cast<qsizetype>(document["rules"].size()) * 64;
  QByteArray bytes;
  bytes.reserve(expected);
  {
    DocumentWriter writer(bytes);
    const std::string front = frontName ? s(*frontName) : std::string();
    writer.raw("{\n");
    const auto &members = document.get_ref<const OrderedJson::object_t &>();
    for (auto member = members.begin(); member != members.end(); ++member) {
      if (member != members.begin()) {
        writer.raw(",\n");
      }
      if (member->first != "proxies") {
        writer.member(member->first, member->second, DocumentWriter::kIndentStep);
        continue;
      }
      writer.indent(DocumentWriter::kIndentStep);
      writer.raw("\"proxies\": [\n");
      for (std::size_t i = 0; i < entries.size(); ++i) {
        writer.indent(kProxyIndent);
        writer.raw("{\n");
        writer.raw(entries[i].beforeName);
        writer.indent(kProxyMemberIndent);
        writer.raw("\"name\": ");
        writer.string(s(nodeNameList[i]));
        writer.raw(entries[i].afterName);
        if (throughFront[i]) {
          writer.raw(",\n");
          writer.indent(kProxyMemberIndent);
          writer.raw("\"dialer-proxy\": ");
          writer.string(front);
        }
        writer.raw("\n");
        writer.indent(kProxyIndent);
        writer.raw("}");
        writer.raw(i + 1 < entries.size() ? ",\n" : "\n", i + 1 < entries.size() ? 2 : 1);
      }
      writer.indent(DocumentWriter::kIndentStep);
      writer.raw("]");
    }
    writer.raw("\n}");
    writer.flush();
  }
  return yamlSafe(std::move(bytes));
}

} // namespace zarv
