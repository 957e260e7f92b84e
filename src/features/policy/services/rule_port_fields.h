#pragma once

// The two port inputs of a rule row and the port text they stand for. The
// rule takes the inputs exactly as typed, so what is stored is what the row
// shows; a port the core would refuse is named in the row and refused when
// the policy is saved.

#include <QString>

namespace zarv {

struct RulePortFields {
  QString start;
  QString end;
};

// The inputs that show a stored port: its first comma-separated piece, split
// at the first "-".
RulePortFields splitRulePort(const QString &port);

// The port text of the inputs, both trimmed: an empty start is any port (the
// end is ignored); an empty end is the start alone; otherwise "start-end".
// Nothing is checked here.
QString joinRulePort(const QString &start, const QString &end);

// Why the inputs are no port the core accepts (English and Chinese); both
// empty when they are one.
struct RulePortFieldsProblem {
  QString en;
  QString zh;

  bool isEmpty() const { return en.isEmpty(); }
};

// Each port is a whole number from 1 to 65535 and the start is not above the
// end. An empty start names any port and so is never a problem.
RulePortFieldsProblem rulePortFieldsProblem(const QString &start, const QString &end);

} // namespace zarv
