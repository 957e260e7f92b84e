/*
 * Turns a node's raw values (risk score, protocol, status, IP type, latencies, country) into the
 * texts and colours shown for it. Texts are built as English and Chinese pairs; some functions
 * return the pair, others take a language and resolve it through BadgeText::in. A risk score is
 * first mapped to a band and the band to a row of one table, which the dot and the legend both
 * read, so their colours and labels agree.
 */
#include "features/nodes/models/node_badges.h"

#include "base/i18n/app_i18n.h"
#include "features/nodes/models/country_names.h"

#include <QRegularExpression>

namespace zarv {

namespace {

// The value is 0xAARRGGBB and fromRgba keeps the alpha byte, so a colour written without the
// leading FF would be fully transparent.
QColor argb(quint32 value) { return QColor::fromRgba(value); }

const QColor kGreen = argb(0xFF22C55E);
const QColor kAmber = argb(0xFFF59E0B);
const QColor kRed = argb(0xFFEF4444);
const QColor kGrey = argb(0xFF5A6478);

// The literals hold Chinese text, so they must be decoded as UTF-8; reading them as Latin-1 would
// garble it.
BadgeText bt(const char *en, const char *zh) { return {QString::fromUtf8(en), QString::fromUtf8(zh)}; }

} // namespace

QString BadgeText::in(const QString &language) const { return AppI18n::pick(en, language, zh); }

// A missing or out-of-range score gives no band at all, so it is never mistaken for the best one.
std::optional<NodeIPRisk> nodeIPRiskForScore(std::optional<int> score) {
  if (!score || *score < 0 || *score > 100) {
    return std::nullopt;
  }
  const int s = *score;
  // Each check relies on the ones before it, so their order matters: 9 is pristine, 10 clean, 54
  // mild.
  if (s < 10) {
    return NodeIPRisk::pristine;
  }
  if (s < 25) {
    return NodeIPRisk::clean;
  }
  if (s < 40) {
    return NodeIPRisk::neutral;
  }
  if (s < 55) {
    return NodeIPRisk::mild;
  }
  // Only 55 and above get this far; 71 is extreme, while 55 to 70 fall through to elevated.
  if (s > 70) {
    return NodeIPRisk::extreme;
  }
  return NodeIPRisk::elevated;
}

// Rows are picked by the enum's numeric value, so they must follow the order of its enumerators,
// and a new band needs a row. The range texts repeat the limits in nodeIPRiskForScore; change both
// together. The table is static, so the returned reference stays valid.
const NodeIPRiskInfo &nodeIPRiskInfo(NodeIPRisk risk) {
  static const NodeIPRiskInfo kInfo[] = {
      {bt("Extremely clean", "极度纯净"), bt("Less likely to trigger extra checks", "通常较少触发额外验证"),
       QStringLiteral("0–9"), argb(0xFF22C55E), argb(0xFF166534)},
      {bt("Clean", "纯净"), bt("Usually accessible; site rules still apply", "一般可正常访问，仍取决于网站策略"),
       QStringLiteral("10–24"), argb(0xFF4ADE80), argb(0xFF22C55E)},
      {bt("Neutral", "中性"), bt("Some services may request a CAPTCHA", "部分服务可能要求验证码"),
       QStringLiteral("25–39"), argb(0xFFD9E041), argb(0xFF9CA824)},
      {bt("Mild risk", "轻微风险"), bt("May face more CAPTCHA or sign-in checks", "可能更频繁遇到验证码或登录验证"),
       QStringLiteral("40–54"), argb(0xFFFDE047), argb(0xFFEAB308)},
      {bt("Elevated risk", "稍高风险"),
       bt("May face access limits or extra verification", "可能被限制访问或要求额外身份验证"),
       QStringLiteral("55–70"), argb(0xFFFB923C), argb(0xFFF97316)},
      {bt("Extreme risk", "极度风险"),
       bt("May be blocked or have sign-in and account restrictions", "可能被拦截或限制登录，账号也可能受限"),
       QStringLiteral("71–100"), argb(0xFFEF4444), argb(0xFF991B1B)},
  };
  return kInfo[static_cast<int>(risk)];
}

// A score without a band still yields a dot, grey and with its own label, so callers need no empty
// case.
NodeIPRiskDot nodeIPRiskDot(std::optional<int> score) {
  if (const std::optional<NodeIPRisk> risk = nodeIPRiskForScore(score)) {
    const NodeIPRiskInfo &info = nodeIPRiskInfo(*risk);
    return {info.main, info.edge, 0.7, info.label};
  }
  return {argb(0xFF8A94A8), argb(0xFF5A6478), 0.35, bt("Risk unknown", "风险未知")};
}

// An English line reads "0–9  Extremely clean — Less likely to trigger extra checks".
QList<NodeIPRiskLegendLine> nodeIPRiskLegend(const QString &language) {
  QList<NodeIPRiskLegendLine> lines;
  for (const NodeIPRisk risk : kAllNodeIPRisks) {
    const NodeIPRiskInfo &info = nodeIPRiskInfo(risk);
    lines.append({info.main, info.band + QStringLiteral("  ") + info.label.in(language) + QStringLiteral(" — ") +
                                 info.possibleEffect.in(language)});
  }
  return lines;
}

BadgeText nodeIPRiskLegendNote() {
  return bt("Scores are indicative; each service decides its own checks and restrictions.",
            "评分仅供参考；实际验证或限制由目标服务决定。");
}

// With no default case, a compiler that warns about unhandled enumerators can point out a new
// protocol. Unknown leaves the switch for the grey at the end.
QColor protocolColor(NodeProtocol protocol) {
  switch (protocol) {
  case NodeProtocol::vlessVision:
  case NodeProtocol::vlessReality:
    return argb(0xFF3B82F6);
  case NodeProtocol::trojan:
    return argb(0xFFA855F7);
  case NodeProtocol::vmess:
    return argb(0xFF06B6D4);
  case NodeProtocol::hysteria2:
    return argb(0xFFF59E0B);
  case NodeProtocol::tuic:
    return argb(0xFFEC4899);
  case NodeProtocol::shadowsocks:
  case NodeProtocol::shadowsocksR:
    return argb(0xFF14B8A6);
  case NodeProtocol::socks5:
  case NodeProtocol::http:
  case NodeProtocol::ssh:
    return argb(0xFF64748B);
  case NodeProtocol::snell:
  case NodeProtocol::anyTls:
  case NodeProtocol::trustTunnel:
    return argb(0xFF0EA5E9);
  case NodeProtocol::mieru:
  case NodeProtocol::sudoku:
    return argb(0xFF22C55E);
  case NodeProtocol::masque:
  case NodeProtocol::wireGuard:
    return argb(0xFF8B5CF6);
  case NodeProtocol::unknown:
    break;
  }
  return argb(0xFF5A6478);
}

NodePill protocolPill(NodeProtocol protocol) { return {label(protocol), protocolColor(protocol), false}; }

// An open connection outranks the stored status, so a connected node marked expired still shows as
// connected. The filled circle is kept for connected and available; the other states get the
// hollow one.
NodePill statusPill(NodeStatus status, bool connected, const QString &language) {
  const QString on = QStringLiteral("● ");
  const QString off = QStringLiteral("○ ");
  if (connected) {
    return {on + bt("Connected", "已连接").in(language), argb(0xFF3B82F6), true};
  }
  switch (status) {
  case NodeStatus::active:
    return {on + bt("Available", "在线").in(language), kGreen, false};
  case NodeStatus::unreachable:
    return {off + bt("Unavailable", "不可达").in(language), kRed, false};
  case NodeStatus::expired:
    return {off + bt("Expired", "已过期").in(language), kAmber, false};
  case NodeStatus::disabled:
    return {off + bt("Disabled", "已禁用").in(language), kGrey, false};
  case NodeStatus::unknown:
    break;
  }
  return {off + bt("Not tested", "未检测").in(language), kGrey, false};
}

// An iplc node shares the "Unknown" label, as it has no text of its own here.
BadgeText nodeIPTypeLabel(NodeIpType type) {
  switch (type) {
  case NodeIpType::home:
    return bt("Residential", "住宅");
  case NodeIpType::idc:
    return bt("IDC", "机房");
  case NodeIpType::iplc:
  case NodeIpType::unknown:
    break;
  }
  return bt("Unknown", "未知");
}

// 99 is green, 100 amber and 200 red. A timeout is red too, so only the text tells it from a slow
// node.
LatencyText tableLatencyText(int latency, const QString &language) {
  if (latency < 0) {
    return {QStringLiteral("—"), kGrey};
  }
  if (latency == 0) {
    return {bt("Timeout", "超时").in(language), kRed};
  }
  const QColor color = latency < 100 ? kGreen : latency < 200 ? kAmber : kRed;
  return {QString::number(latency) + QStringLiteral("ms"), color};
}

// 49 ms gives 4, 50 gives 3, 100 gives 2 and 200 gives 1. Level 0 covers both untested and failed,
// so a measured latency shows at least 1.
int signalLevel(int latencyMs) {
  if (latencyMs <= 0) {
    return 0;
  }
  if (latencyMs < 50) {
    return 4;
  }
  if (latencyMs < 100) {
    return 3;
  }
  if (latencyMs < 200) {
    return 2;
  }
  return 1;
}

// The colour limits here are 150 and 300, not the 100 and 200 of tableLatencyText: 120 ms is green
// here and amber there. Each measurement brings its own wording for a failure, the value 0.
NodeGroupLatencyTexts nodeGroupLatencies(const Node &node, const QString &language) {
  const auto value = [&language](int latency, const BadgeText &failure) -> LatencyText {
    if (latency < 0) {
      return {bt("Untested", "未检测").in(language), kGrey};
    }
    if (latency == 0) {
      return {failure.in(language), kRed};
    }
    const QColor color = latency < 150 ? kGreen : latency < 300 ? kAmber : kRed;
    return {QString::number(latency) + QStringLiteral("ms"), color};
  };
  LatencyText ping = value(node.pingLatencyMs, bt("No reply", "无响应"));
  ping.text = QStringLiteral("PING ") + ping.text;
  LatencyText connection = value(node.latencyMs, bt("Failed", "失败"));
  connection.text = bt("Proxy latency", "真延迟").in(language) + QStringLiteral(" ") + connection.text;
  return {ping, connection};
}

// The English side shows the stored country text, or a dash when it is empty; the Chinese side is
// whatever countryName returns, also for an empty country.
BadgeText regionText(const QString &country) {
  return {country.isEmpty() ? QStringLiteral("—") : country, countryName(country)};
}

QString flagAssetCode(const QString &country) {
  QString code = country.trimmed().toLower();
  // The ISO 3166 code of the United Kingdom is GB, so " UK " ends up as "gb".
  if (code == QLatin1String("uk")) {
    code = QStringLiteral("gb");
  }
  // Anything but two ASCII letters, such as "usa", gives an empty code. Trimming beforehand
  // matters, because "$" would also match before a final line break.
  static const QRegularExpression twoLetters(QStringLiteral("^[a-z]{2}$"));
  return twoLetters.match(code).hasMatch() ? code : QString();
}

} // namespace zarv
