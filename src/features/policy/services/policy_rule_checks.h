#pragma once

// Policy rules are checked where they are entered (saving a policy, importing
// one) so that the core never meets a rule it cannot read or would read
// differently from what the user wrote. The configuration writer applies the
// same checks to stored rules and leaves out what fails them.

#include <QString>
#include <QStringList>

namespace zarv {

struct Policy;
struct Rule;

// Throws FormatException, in the interface language, for the first value of
// the rule the core would refuse or misread: a line break, bad port text,
// ports outside 1..65535 or a range starting above its end, an ip value that
// is no address or prefix, "(" or ")" in a rule joined with a network or port
// condition, nothing after a domain prefix ("keyword:"), a regular expression
// that does not compile or was cut at a comma, or, for a domain rule with a
// DNS choice, a value that is no domain name.
void ensureRuleWritable(const Rule &rule);
void ensurePolicyWritable(const Policy &policy);

// A rule's match value split at ",", each value trimmed, empty ones dropped.
QStringList splitRuleValues(const QString &text);

// One value of the rule's match value (split at ",", trimmed): whether it can
// be written as the rule's lines.
bool isRuleLineValueWritable(const Rule &rule, const QString &value);
// One value of a geosite or domain rule with a DNS choice: whether it can be
// a key of the DNS policy.
bool isDnsPolicyValueWritable(const Rule &rule, const QString &value);

// An IPv4 address in dotted decimal or an IPv6 address.
bool isIpLiteral(const QString &text);

} // namespace zarv
