#pragma once

// What the process-rules page shows and does, without widgets: the rows with
// their icons and target choices, the intro and empty-state facts, the master
// switch with its enable rule, tooltip and rollback, and the rule edits. The
// page draws this model and forwards the user's gestures to it.

#include "base/async/latest_on_worker.h"
#include "features/process_rules/models/process_rule.h"

#include <QColor>
#include <QCoroFwd>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

namespace zarv {

class DesktopI18nContext;
class NodesFilterNotifier;
class ProcessRoutingEnabledNotifier;
class ProcessRuleIconsProvider;
class ProcessRulesNotifier;

// "Full path" / "Process name".
QString processRuleMatchTypeLabel(const DesktopI18nContext &i18n, RuleMatchType type);
// The word of an action: "Proxy", "Direct", "Block". Its coloured mark goes
// before it (processRuleActionMark), drawn by the view rather than written as
// an emoji, which shows only where a colour emoji font is installed.
QString processRuleActionLabel(const DesktopI18nContext &i18n, ProcessRuleAction action);
// The mark's colour: green for proxy, white for direct, red for block.
QColor processRuleActionMark(ProcessRuleAction action);
// "Auto", "Fallback", then the names of the nodes a user may switch to; each
// option is shown as it is, the core's group names untranslated.
QStringList processRuleTargetOptions(const QList<QString> &nodeNames);

struct ProcessRuleRowView {
  int number = 0; // position + 1
  ProcessRule rule;
  QString name;  // the app name, or the match value when it is empty
  QString value; // the match value
  std::optional<QString> iconPath;
  // The target the field shows: the rule's target only when it is an option.
  std::optional<QString> shownTarget;
  bool targetEnabled = false; // proxy rules only
};

class ProcessRulesPageModel : public QObject {
  Q_OBJECT
public:
  // Re-applies the whole configuration when a connection runs.
  using Reapply = std::function<QCoro::Task<void>()>;
  // The names of the nodes a rule may target, in the switch order: `names`
  // owns what it reads (a snapshot of the list) and runs on a worker when it
  // reads `count` nodes or more; the function that hands it over runs on the
  // interface thread and only takes the snapshot.
  struct NodeNamesWork {
    std::function<QStringList()> names;
    qsizetype count = 0;
  };
  using NodeNames = std::function<NodeNamesWork()>;
  static constexpr qsizetype kTargetsOnWorkerFrom = 2000;

  ProcessRulesPageModel(ProcessRulesNotifier &rules, ProcessRoutingEnabledNotifier &routing,
                        ProcessRuleIconsProvider &icons, NodeNames nodeNames, Reapply reapply,
                        QObject *parent = nullptr);

  // The failure of reading the stored rules or the stored switch, as the text
  // a user sees (no exception class); none when both read. While there is
  // one, everything below that reads them throws it again.
  std::optional<QString> readFailure() const;

  const QList<ProcessRule> &rules() const;
  bool isEmpty() const { return rules().isEmpty(); }
  QList<ProcessRuleRowView> rows() const;
  // The newest target options made. For a long node list they are made on a
  // worker: until they come, the ones made before (at first only "Auto" and
  // "Fallback").
  QStringList targetOptions() const { return m_publishedTargets; }
  // True while newer target options are being made on a worker.
  bool preparingTargets() const { return m_targetsWork.waiting(); }
  // The nodes a rule may target may have changed (a test finished, a node
  // was added or renamed): publishes a change when the target options differ.
  void nodeCandidatesChanged();
  // "Process rules override…" body with the number of rules (all of them).
  QString introBody(const DesktopI18nContext &i18n) const;

  bool routingEnabled() const;
  // While the switch is off the rules are not given to the core: said on the
  // page whenever there are rules, so that a new rule does not seem to be
  // ignored. None while the switch is on or there is no rule.
  std::optional<QString> routingOffNotice(const DesktopI18nContext &i18n) const;
  bool isSwitchBusy() const { return m_busy; }
  // Off while a change runs and while there is no rule.
  bool isSwitchEnabled() const { return !m_busy && !isEmpty(); }
  // The key text "processRules.requireRule" while there is no rule.
  QString switchTooltip(const DesktopI18nContext &i18n) const;
  // Switches process routing and re-applies the configuration; on a failure
  // the switch is set back and the failure's text is published as a
  // message. Ignored while a change runs. A failing rollback propagates.
  QCoro::Task<void> setRoutingEnabled(bool value);

  QCoro::Task<void> setMatchType(const QString &id, RuleMatchType type);
  // Leaving proxy drops the target; returning to proxy starts without one.
  QCoro::Task<void> setAction(const QString &id, ProcessRuleAction action);
  QCoro::Task<void> setTarget(const QString &id, std::optional<QString> target);
  QCoro::Task<void> toggleEnabled(const QString &id);
  QCoro::Task<void> remove(const QString &id);
  // newIndex counts the dragged row still in place.
  QCoro::Task<void> reorder(int oldIndex, int newIndex);

  // The delete question's subject: the app name, or the match value.
  static QString displayName(const ProcessRule &rule);

Q_SIGNALS:
  void changed();
  // A text for the transient message bar.
  void message(const QString &text);

private:
  void loadIcons();
  std::optional<ProcessRule> find(const QString &id) const;

  ProcessRulesNotifier &m_rules;
  ProcessRoutingEnabledNotifier &m_routing;
  ProcessRuleIconsProvider &m_icons;
  NodeNames m_nodeNames;
  QStringList m_publishedTargets = processRuleTargetOptions({});
  LatestOnWorker m_targetsWork;
  Reapply m_reapply;
  bool m_busy = false;
  // Rule id -> icon; none while loading or after a failure.
  std::optional<QHash<QString, QString>> m_iconMap;
  std::uint64_t m_iconGeneration = 0;
};

} // namespace zarv
