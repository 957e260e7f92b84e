#pragma once

// Policy rules are checked where they are entered (saving a policy, importing
// one) so that the core never meets a rule it cannot read.

namespace zarv {

struct Policy;
struct Rule;

// Throws FormatException when a rule's match value holds a line break or its
// port text is not ports and ranges; the message is in the interface language.
void ensureRuleWritable(const Rule &rule);
void ensurePolicyWritable(const Policy &policy);

} // namespace zarv
