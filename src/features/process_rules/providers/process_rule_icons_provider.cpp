/*
 * Finds an icon for each process rule by waiting for the shared list of installed applications and
 * passing it, the rules and the scanner to resolveProcessRuleIcons. No result is kept: each
 * value() call resolves anew, and the rules' change signal is passed on to tell readers when to
 * ask.
 */
#include "features/process_rules/providers/process_rule_icons_provider.h"

#include "features/process_rules/providers/installed_apps_provider.h"
#include "features/process_rules/providers/process_rules_notifier.h"
#include "features/process_rules/services/resolve_process_rule_icons.h"

#include <QCoroTask>
#include <QPointer>

namespace zarv {

ProcessRuleIconsProvider::ProcessRuleIconsProvider(ProcessRulesNotifier &rules, InstalledAppsProvider &installedApps,
                                                   ProcessScanner &scanner, QObject *parent)
    : QObject(parent), m_rules(rules), m_installedApps(installedApps), m_scanner(scanner) {
  connect(&m_rules, &ProcessRulesNotifier::changed, this, &ProcessRuleIconsProvider::changed);
}

QCoro::Task<QHash<QString, QString>> ProcessRuleIconsProvider::value() {
  // A copy, so an edit made during the wait does not alter the list being resolved.
  const QList<ProcessRule> rules = m_rules.rules();
  if (rules.isEmpty()) {
    co_return QHash<QString, QString>();
  }
  // The provider goes with its container, also while the desktop is scanned.
  const QPointer<ProcessRuleIconsProvider> self(this);
  QList<InstalledApp> apps;
  try {
    apps = co_await m_installedApps.value();
  } catch (...) {
  }
  // m_scanner is read through this object, so it must not be reached once the provider is gone.
  if (!self) {
    co_return QHash<QString, QString>();
  }
  // The scanner goes with the container too, as this provider does.
  std::function<bool()> scannerLives = [self] { return !self.isNull(); };
  co_return co_await resolveProcessRuleIcons(std::move(apps), rules, m_scanner, std::move(scannerLives));
}

} // namespace zarv
