/*
 * Converts between a rule's port text and its two inputs, and judges the inputs separately.
 * Splitting drops what follows the first comma, so "80,443" split and joined again is "80".
 * Joining doesn't consult the check, so bad text passes through merely trimmed.
 */
#include "features/policy/services/rule_port_fields.h"

#include <optional>

namespace zarv {

namespace {

std::optional<int> portNumber(const QString &text) {
  // Five digits suffice for 65535 and can't overflow toInt; "00080" still reads as 80, while
  // "000080" is refused for its length.
  if (text.isEmpty() || text.size() > 5) {
    return std::nullopt;
  }
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
      return std::nullopt;
    }
  }
  const int value = text.toInt();
  if (value < 1 || value > 65535) {
    return std::nullopt;
  }
  return value;
}

RulePortFieldsProblem problem(const char *en, const char *zh) {
  return RulePortFieldsProblem{QString::fromUtf8(en), QString::fromUtf8(zh)};
}

} // namespace

RulePortFields splitRulePort(const QString &port) {
  const QString first = port.section(QLatin1Char(','), 0, 0).trimmed();
  const qsizetype dash = first.indexOf(QLatin1Char('-'));
  if (dash < 0) {
    return {first, QString()};
  }
  // Later dashes stay in the end: "1-2-3" gives "1" and "2-3", which portNumber refuses.
  return {first.left(dash).trimmed(), first.mid(dash + 1).trimmed()};
}

QString joinRulePort(const QString &start, const QString &end) {
  const QString from = start.trimmed();
  const QString to = end.trimmed();
  if (from.isEmpty()) {
    return QString();
  }
  if (to.isEmpty()) {
    return from;
  }
  return from + QLatin1Char('-') + to;
}

RulePortFieldsProblem rulePortFieldsProblem(const QString &start, const QString &end) {
  const QString from = start.trimmed();
  const QString to = end.trimmed();
  if (from.isEmpty()) {
    return {};
  }
  const auto first = portNumber(from);
  // A lone start doubles as its own end, so it passes the order test.
  const auto last = to.isEmpty() ? first : portNumber(to);
  if (!first || !last) {
    return problem("Ports are whole numbers from 1 to 65535", "端口须为 1 到 65535 之间的整数");
  }
  if (*first > *last) {
    return problem("The start port must not be above the end port", "起始端口不能大于结束端口");
  }
  return {};
}

} // namespace zarv
