#pragma once

// Which icon each process rule shows: the icon of the rule's executable as
// the desktop resolves it, else the icon stored with the rule.

#include "features/process_rules/models/installed_app.h"
#include "features/process_rules/models/process_rule.h"

#include <QCoroFwd>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

namespace zarv {

class ProcessScanner;

// Rule id to icon file; rules without an icon are left out. A process-name
// rule that no installed application names is looked up among the running
// processes (a failed scan only means fewer names). A failed icon lookup
// fails the whole resolution. The scans take a while: `scannerLives`, when
// given, tells after the running processes came whether `scanner` is still
// there (empty answer when not).
QCoro::Task<QHash<QString, QString>> resolveProcessRuleIcons(QList<InstalledApp> installedApps,
                                                             QList<ProcessRule> rules, ProcessScanner &scanner,
                                                             std::function<bool()> scannerLives = {});

} // namespace zarv
