#pragma once

// The match kind and the action of a process rule, with their stored texts.
// The routing policies have an action enumeration of their own (RuleAction);
// a process rule can reject where a policy rule blocks, so the two stay apart.

#include <QString>

namespace zarv {

enum class RuleMatchType { processName, processPath };
enum class ProcessRuleAction { proxy, direct, reject };

// "process_name" / "process_path".
QString storedText(RuleMatchType type);
// "proxy" / "direct" / "reject".
QString storedText(ProcessRuleAction action);
// "PROCESS-NAME" / "PROCESS-PATH".
QString coreKeyword(RuleMatchType type);

// Exactly "process_path" gives processPath; anything else processName.
RuleMatchType ruleMatchTypeFromStored(const QString &text);
// Exactly "direct" or "reject"; anything else proxy.
ProcessRuleAction processRuleActionFromStored(const QString &text);

} // namespace zarv
