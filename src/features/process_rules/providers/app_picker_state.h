#pragma once

// The application picker without widgets: the programs collected from the
// installed applications, the running processes and typed or browsed paths,
// the step, the match method, action and target chosen for all of them, and
// the rules made from them on save.

#include "features/process_rules/models/installed_app.h"
#include "features/process_rules/models/process_rule.h"
#include "features/process_rules/models/running_process.h"

#include <QCoroFwd>
#include <QList>
#include <QString>

#include <optional>

namespace zarv {

class DesktopI18nContext;
class ProcessRulesNotifier;

// One collected program, keyed by its process name.
struct SelectedApp {
  QString displayName;
  QString processName;
  std::optional<QString> path; // never empty
  std::optional<QString> iconPath;
  bool operator==(const SelectedApp &other) const = default;
};

class AppPickerState {
public:
  enum class Step { picking, configuring };

  // The entry made from an installed application or a running process.
  static SelectedApp entryFor(const InstalledApp &app);
  static SelectedApp entryFor(const RunningProcess &process);
  // A typed name or path (trimmed); none for a blank text.
  static std::optional<SelectedApp> manualEntry(const QString &text);
  // A path chosen in the file dialog (trimmed); none when it or its file
  // name is empty.
  static std::optional<SelectedApp> browsedEntry(const QString &path);
  // The applications whose lower-cased name or process name contains the
  // trimmed, lower-cased search text; all for an empty one.
  static QList<InstalledApp> filterApps(const QList<InstalledApp> &apps, const QString &search);

  const QList<SelectedApp> &selection() const { return m_selection; }
  bool isSelected(const QString &processName) const;
  // Removes the entry with that process name, or adds it at the end.
  void toggleApp(const SelectedApp &entry);
  bool anyPath() const;

  Step step = Step::picking;
  bool matchByPath = false;
  ProcessRuleAction action = ProcessRuleAction::proxy;
  QString target = QStringLiteral("Auto");

  // One rule per entry, in selection order.
  QList<ProcessRule> makeRules() const;
  // Why the rules a save would make cannot be written, for the dialog to
  // show: every match value and the target that a core rule line cannot
  // hold (a comma or a line break), each named, so the user can remove or
  // change it. None when every rule can be written.
  std::optional<QString> refusal(const DesktopI18nContext &i18n) const;
  // Appends the rules in one batch; the number of rules added (0 for an
  // empty selection, which adds nothing).
  QCoro::Task<int> submit(ProcessRulesNotifier &rules) const;
  // "Added 2 rules".
  static QString addedMessage(const DesktopI18nContext &i18n, int count);

private:
  QList<SelectedApp> m_selection;
};

} // namespace zarv
