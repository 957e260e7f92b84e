#pragma once

// Policy rules are checked where they are entered (saving a policy, importing
// one) so that the core never meets a rule it cannot read or would read
// differently from what the user wrote. The configuration writer applies the
// same checks to stored rules and leaves out what fails them.

#include <QString>
#include <QStringList>

#include <optional>

namespace zarv {

struct Policy;
struct Rule;

// Throws FormatException, in the interface language, for the first value of
// the rule the core would refuse or misread: a line break, bad port text,
// ports outside 1..65535 or a range starting above its end, an ip value that
// is no address or prefix, "(" or ")" in a rule joined with a network or port
// condition, nothing after a domain prefix ("keyword:") or a wildcard ("*."),
// a regular expression that does not compile or holds a comma, a domain name
// that has no ASCII form, or, for a domain rule with a DNS choice, a value
// that is no domain name.
// Also, first, a value longer than kMaxRuleValueLength; and for a policy, a
// name, description or emoji over its limit (ensurePolicyTextsFit).
void ensureRuleWritable(const Rule &rule);
void ensurePolicyWritable(const Policy &policy);
// Throws FormatException, in the interface language, for a name (trimmed)
// longer than kMaxNameLength, a description longer than kMaxDescriptionLength
// or an emoji longer than kMaxPolicyEmojiLength.
void ensurePolicyTextsFit(const Policy &policy);
// An emoji sequence (a family, a flag with its tag characters) fits easily.
inline constexpr qsizetype kMaxPolicyEmojiLength = 32;

// A rule's match value split at ",", each value trimmed, empty ones dropped.
QStringList splitRuleValues(const QString &text);
// The values of a rule as its lines are written: split as above, except that
// the pieces of a domain rule's regular expression that a comma cut apart
// ("regexp:^a{1" and "3}$") stay one value, which then holds the comma and is
// refused whole rather than read as a second value.
QStringList splitRuleLineValues(const Rule &rule);

// The name a domain value without a prefix stands for: one leading "*." or
// "." removed (both mean the name and its subdomains).
QString domainSuffixName(const QString &value);
// A domain name as the core compares it: internationalised names in their
// ASCII (punycode) form, others unchanged; none when the name cannot be
// converted.
std::optional<QString> coreDomainName(const QString &name);

// One value of the rule's match value (split at ",", trimmed): whether it can
// be written as the rule's lines.
bool isRuleLineValueWritable(const Rule &rule, const QString &value);
// One value of a geosite or domain rule with a DNS choice: whether it can be
// a key of the DNS policy.
bool isDnsPolicyValueWritable(const Rule &rule, const QString &value);

// An IPv4 address in dotted decimal or an IPv6 address.
bool isIpLiteral(const QString &text);

} // namespace zarv
