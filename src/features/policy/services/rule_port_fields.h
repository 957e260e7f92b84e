#pragma once

// The two port inputs of a rule row and the port text they stand for. The
// inputs hold what the user typed; only a checked port reaches the rule.

#include <QString>

#include <optional>

namespace zarv {

struct RulePortFields {
  QString start;
  QString end;
};

// The inputs that show a stored port: its first comma-separated piece, split
// at the first "-".
RulePortFields splitRulePort(const QString &port);

// A port text, or why the inputs cannot be one (English and Chinese).
struct RulePortCheck {
  std::optional<QString> port;
  QString problemEn;
  QString problemZh;

  bool ok() const { return port.has_value(); }
};

// An empty start is any port (the end is ignored); an empty end is the start
// alone; otherwise "start-end". Each port is a whole number from 1 to 65535
// and the start is not above the end.
RulePortCheck joinRulePort(const QString &start, const QString &end);

} // namespace zarv
