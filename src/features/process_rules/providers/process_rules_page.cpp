/*
 * Drives the process-rules page without widgets: labels and colours, the target list, one view row
 * for each rule and the actions behind the controls. It reads from the rules and routing
 * notifiers, sends edits back to them and turns their signals into its own changed signal, after
 * which the page reads again. Target names and icons come from separate lookups, which publish
 * changed once a new answer is taken. Ask readFailure before rows, introBody or routingEnabled, as
 * these throw when the stored rules cannot be read.
 */
#include "features/process_rules/providers/process_rules_page.h"

#include "base/text/bounded_text.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "features/process_rules/providers/process_routing_enabled_notifier.h"
#include "features/process_rules/providers/process_rule_icons_provider.h"
#include "features/process_rules/providers/process_rules_notifier.h"

#include <QCoroTask>

#include <utility>

namespace zarv {

QString processRuleMatchTypeLabel(const DesktopI18nContext &i18n, RuleMatchType type) {
  return type == RuleMatchType::processPath ? i18n.tr(QStringLiteral("Full path"), QStringLiteral("完整路径"))
                                            : i18n.tr(QStringLiteral("Process name"), QStringLiteral("进程名"));
}

QString processRuleActionLabel(const DesktopI18nContext &i18n, ProcessRuleAction action) {
  switch (action) {
  case ProcessRuleAction::reject:
    return i18n.tr(QStringLiteral("Block"), QStringLiteral("屏蔽"));
  case ProcessRuleAction::direct:
    return i18n.tr(QStringLiteral("Direct"), QStringLiteral("直连"));
  case ProcessRuleAction::proxy:
    // Proxy leaves the switch and shares the final return, which also gives a value outside the
    // enum a label. processRuleActionMark is built the same way, so label and colour agree.
    break;
  }
  return i18n.tr(QStringLiteral("Proxy"), QStringLiteral("代理"));
}

QColor processRuleActionMark(ProcessRuleAction action) {
  switch (action) {
  case ProcessRuleAction::reject:
    return QColor(0xEF, 0x44, 0x44);
  case ProcessRuleAction::direct:
    return QColor(0xFF, 0xFF, 0xFF);
  case ProcessRuleAction::proxy:
    break;
  }
  return QColor(0x22, 0xC5, 0x5E);
}

QStringList processRuleTargetOptions(const QList<QString> &nodeNames) {
  // The two fixed choices come first and the nodes keep their given order: HK and JP give Auto,
  // Fallback, HK, JP.
  QStringList options{QStringLiteral("Auto"), QStringLiteral("Fallback")};
  options.append(nodeNames);
  return options;
}

ProcessRulesPageModel::ProcessRulesPageModel(ProcessRulesNotifier &rules, ProcessRoutingEnabledNotifier &routing,
                                             ProcessRuleIconsProvider &icons, NodeNames nodeNames, Reapply reapply,
                                             QObject *parent)
    : QObject(parent), m_rules(rules), m_routing(routing), m_icons(icons), m_nodeNames(std::move(nodeNames)),
      m_reapply(std::move(reapply)) {
  connect(&m_rules, &ProcessRulesNotifier::changed, this, &ProcessRulesPageModel::changed);
  connect(&m_rules, &ProcessRulesNotifier::pushFailed, this, &ProcessRulesPageModel::message);
  connect(&m_routing, &ProcessRoutingEnabledNotifier::changed, this, &ProcessRulesPageModel::changed);
  // A rule change reloads the icons instead of only repainting, since the map is keyed by rule id
  // and a new rule has no entry yet.
  connect(&m_icons, &ProcessRuleIconsProvider::changed, this, [this] { loadIcons(); });
  nodeCandidatesChanged();
  loadIcons();
}

void ProcessRulesPageModel::nodeCandidatesChanged() {
  // Without a source of node names the published targets stay as they are.
  if (!m_nodeNames) {
    return;
  }
  // names is itself a function, called inside the job, so a long list of names is also built there
  // and not here.
  NodeNamesWork work = m_nodeNames();
  m_targetsWork.run(
      this, work.count >= kTargetsOnWorkerFrom,
      [names = std::move(work.names)] { return processRuleTargetOptions(names ? names() : QStringList()); },
      [this](QStringList targets) {
        // An unchanged list is not published, which spares the page a needless refresh.
        if (targets == m_publishedTargets) {
          return;
        }
        // The new list is in place before changed goes out, so whoever reads on that signal sees
        // it; the old one is handed off to be released.
        releaseOnWorker(std::exchange(m_publishedTargets, std::move(targets)));
        Q_EMIT changed();
      },
      QStringLiteral("Process rule targets"));
}

std::optional<QString> ProcessRulesPageModel::readFailure() const {
  try {
    // Both reads keep their first result or failure, so asking here repeatedly does not read the
    // store each time.
    m_rules.rules();
    m_routing.value();
  } catch (const std::exception &error) {
    // In the interface language: the fixed texts are translated.
    return userMessage(error);
  } catch (...) {
    // An empty text still means a failure. Callers must test whether a value is present, not
    // whether the text is empty.
    return QString();
  }
  return std::nullopt;
}

const QList<ProcessRule> &ProcessRulesPageModel::rules() const { return m_rules.rules(); }

QString ProcessRulesPageModel::displayName(const ProcessRule &rule) {
  return rule.appName.isEmpty() ? rule.matchValue : rule.appName;
}

QList<ProcessRuleRowView> ProcessRulesPageModel::rows() const {
  // Fetched once for all rows instead of once for each rule.
  const QStringList options = targetOptions();
  QList<ProcessRuleRowView> out;
  int number = 0;
  for (const ProcessRule &rule : rules()) {
    ProcessRuleRowView row;
    row.number = ++number;
    row.rule = rule;
    // A stored name or value of any length, or one with direction controls,
    // is shown as its bounded prefix without them.
    row.name = shownName(displayName(rule));
    row.value = shownName(rule.matchValue);
    row.iconPath = rule.iconPath;
    if (m_iconMap) {
      // A resolved icon replaces the stored one; a rule missing from the map keeps the stored
      // icon.
      if (const auto it = m_iconMap->constFind(rule.id); it != m_iconMap->constEnd()) {
        row.iconPath = *it;
      }
    }
    // A target that is no longer offered is not shown, though the rule keeps it: with HK stored
    // and only Auto, Fallback and JP on offer, shownTarget is not set.
    if (rule.targetProxy && options.contains(*rule.targetProxy)) {
      row.shownTarget = rule.targetProxy;
    }
    row.targetEnabled = rule.action == ProcessRuleAction::proxy;
    out.append(row);
  }
  return out;
}

QString ProcessRulesPageModel::introBody(const DesktopI18nContext &i18n) const {
  return i18n.tr(QStringLiteral("Proxy, Direct, or Block only overrides matched apps; unmatched apps continue with the "
                                "current policy. Total:"),
                 QStringLiteral("代理 / 直连 / 屏蔽只覆盖命中的应用；未匹配应用继续使用当前策略。当前共")) +
         QStringLiteral(" ") +
         pickPlural(rules().size(), QStringLiteral("%n rule|%n rules"), i18n.language(), QStringLiteral("%n 条规则")) +
         i18n.tr(QStringLiteral("."), QStringLiteral("。")) + QStringLiteral("\n") +
         i18n.tr(QStringLiteral("Example: Chrome → Proxy (HK); WeChat → Direct; ad monitor → Block."),
                 QStringLiteral("例：Chrome → 代理（HK 节点）；微信 → 直连；广告监控 → 屏蔽。"));
}

bool ProcessRulesPageModel::routingEnabled() const { return m_routing.value(); }

std::optional<QString> ProcessRulesPageModel::routingOffNotice(const DesktopI18nContext &i18n) const {
  // With no rules there is nothing waiting to apply, and switchTooltip explains the switch
  // instead.
  if (routingEnabled() || isEmpty()) {
    return std::nullopt;
  }
  return i18n.tr(QStringLiteral("Process routing is off: these rules apply once you turn on the switch above."),
                 QStringLiteral("进程分流未开启：打开上方的开关后，这些规则才会生效。"));
}

QString ProcessRulesPageModel::switchTooltip(const DesktopI18nContext &i18n) const {
  return isEmpty() ? i18n.trKey(QStringLiteral("processRules.requireRule")) : QString();
}

QCoro::Task<void> ProcessRulesPageModel::setRoutingEnabled(bool value) {
  // A second click while a change is still being applied is ignored, so two changes cannot overlap
  // and undo each other's result.
  if (m_busy) {
    co_return;
  }
  m_busy = true;
  Q_EMIT changed();
  const bool previous = m_routing.value();
  QPointer<ProcessRulesPageModel> self(this);
  std::optional<QString> failure;
  try {
    // The new value is stored before the configuration is applied again, so that the latter can
    // see it. If switching on is refused for want of a rule, the re-apply is skipped.
    m_routing.setEnabled(value);
    co_await m_reapply();
  } catch (const std::exception &error) {
    failure = userMessage(error);
  }
  // The page's model may have gone during the wait, so no member is touched before this check.
  if (!self) {
    co_return;
  }
  if (failure) {
    try {
      // Puts the old value back. Rules can be removed during the wait, and setEnabled(true) throws
      // without one, so an emptied list goes to off even if the switch was on before.
      m_routing.setEnabled(previous && !isEmpty());
    } catch (...) {
      // Cleared on this way out too, or the switch would ignore every later click.
      m_busy = false;
      Q_EMIT changed();
      throw;
    }
    Q_EMIT message(*failure);
  }
  m_busy = false;
  Q_EMIT changed();
}

std::optional<ProcessRule> ProcessRulesPageModel::find(const QString &id) const {
  for (const ProcessRule &rule : rules()) {
    if (rule.id == id) {
      // Returned by value, so the setters build their change on a copy and the list in use changes
      // only through the notifier.
      return rule;
    }
  }
  return std::nullopt;
}

QCoro::Task<void> ProcessRulesPageModel::setMatchType(const QString &id, RuleMatchType type) {
  const std::optional<ProcessRule> rule = find(id);
  // The rule may have been removed since the row was drawn; the edit is then dropped without a
  // save.
  if (!rule) {
    co_return;
  }
  ProcessRule::Changes changes;
  changes.matchType = type;
  co_await m_rules.update(rule->copyWith(changes));
}

QCoro::Task<void> ProcessRulesPageModel::setAction(const QString &id, ProcessRuleAction action) {
  const std::optional<ProcessRule> rule = find(id);
  if (!rule) {
    co_return;
  }
  ProcessRule::Changes changes;
  changes.action = action;
  // Direct and Block have no target, so leaving Proxy drops it; going back to Proxy does not bring
  // the old one back.
  changes.clearTargetProxy = action != ProcessRuleAction::proxy;
  co_await m_rules.update(rule->copyWith(changes));
}

QCoro::Task<void> ProcessRulesPageModel::setTarget(const QString &id, std::optional<QString> target) {
  const std::optional<ProcessRule> rule = find(id);
  if (!rule) {
    co_return;
  }
  ProcessRule::Changes changes;
  changes.targetProxy = target;
  // An absent targetProxy alone would read as a field left unchanged, so removing the target needs
  // this flag.
  changes.clearTargetProxy = !target.has_value();
  co_await m_rules.update(rule->copyWith(changes));
}

QCoro::Task<void> ProcessRulesPageModel::toggleEnabled(const QString &id) { co_await m_rules.toggleEnabled(id); }

QCoro::Task<void> ProcessRulesPageModel::remove(const QString &id) { co_await m_rules.remove(id); }

QCoro::Task<void> ProcessRulesPageModel::reorder(int oldIndex, int newIndex) {
  // The indexes go through untouched: newIndex still counts the dragged row, and the notifier
  // corrects for it.
  co_await m_rules.reorder(oldIndex, newIndex);
}

void ProcessRulesPageModel::loadIcons() {
  // Rows use the stored icons until the lookup answers; a later change
  // overtakes an earlier lookup.
  const std::uint64_t generation = ++m_iconGeneration;
  m_iconMap.reset();
  QPointer<ProcessRulesPageModel> self(this);
  // Model and generation are passed as parameters, not captured, so they last as long as the
  // coroutine does.
  auto load = [](QPointer<ProcessRulesPageModel> model, ProcessRuleIconsProvider *icons,
                 std::uint64_t generation) -> QCoro::Task<void> {
    std::optional<QHash<QString, QString>> map;
    try {
      map = co_await icons->value();
    } catch (...) {
    }
    // If lookup 1 is still running when a rule change starts lookup 2, the answer to 1 finds
    // generation 2 and is dropped, whichever ends first.
    if (!model || model->m_iconGeneration != generation) {
      co_return;
    }
    // After a failed lookup the map is empty, and the rows stay with their stored icons.
    model->m_iconMap = map;
    Q_EMIT model->changed();
  };
  runDetached(load(self, &m_icons, generation), QStringLiteral("process rule icons"));
}

} // namespace zarv
