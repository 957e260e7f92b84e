#pragma once

// What a value may hold to stand in one field of a core rule line. The core
// reads a rule as comma-separated fields on one line, so a comma inside one
// value or a line break turns it into another rule, and a rule the core
// cannot read makes it refuse the whole configuration. Values are therefore
// refused where they are entered (saving a policy, importing one, editing a
// process rule) with a message the user can act on.

#include <QString>

namespace zarv {

// Line feed, carriage return, vertical tab, form feed, NEL, the Unicode line
// and paragraph separators and NUL.
bool containsLineBreak(const QString &text);
// No comma and no line break: the text can be written as one field.
bool isSingleCoreField(const QString &text);
// A node's or group's name as the configuration document writes it, and the
// text a rule's target is compared with when no name matches exactly: without
// the white space around it, Unicode spaces (U+00A0, U+3000) included. Every
// place that trims such names uses this one function, so that they agree.
QString trimmedProxyName(const QString &name);
// A port text as the configuration writer reads it: entries separated by ",",
// each a port or two ports joined by "-" (no blanks inside an entry), every
// port in 1..65535 and no range starting above its end.
enum class RulePortProblem { none, format, range };
RulePortProblem rulePortProblem(const QString &text);
bool isValidRulePortText(const QString &text);

} // namespace zarv
