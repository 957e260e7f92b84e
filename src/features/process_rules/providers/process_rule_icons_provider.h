#pragma once

// The icon of every process rule, resolved again whenever the rules change.

#include <QCoroFwd>
#include <QHash>
#include <QObject>
#include <QString>

namespace zarv {

class InstalledAppsProvider;
class ProcessRulesNotifier;
class ProcessScanner;

class ProcessRuleIconsProvider : public QObject {
  Q_OBJECT
public:
  ProcessRuleIconsProvider(ProcessRulesNotifier &rules, InstalledAppsProvider &installedApps, ProcessScanner &scanner,
                           QObject *parent = nullptr);

  // Rule id to icon file. No rules: empty, without asking the desktop. A
  // failed installed-applications scan reads as no applications.
  QCoro::Task<QHash<QString, QString>> value();

Q_SIGNALS:
  // The rules changed; readers ask for value() again.
  void changed();

private:
  ProcessRulesNotifier &m_rules;
  InstalledAppsProvider &m_installedApps;
  ProcessScanner &m_scanner;
};

} // namespace zarv
