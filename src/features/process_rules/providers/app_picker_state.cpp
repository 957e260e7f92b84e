/*
 * Collects programs into a selection and turns that selection into process rules. Static helpers
 * bring installed applications, running processes, typed texts and browsed paths into one entry
 * type, and toggleApp adds or removes entries by process name. makeRules combines the entries with
 * the shared match method, action and target; refusal checks exactly those rules and submit hands
 * them to the notifier. Ask refusal before submit: submit makes no check itself, and the notifier
 * throws on a rule it cannot write.
 */
#include "features/process_rules/providers/app_picker_state.h"

#include "base/text/bounded_text.h"

#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "features/process_rules/providers/process_rules_notifier.h"
#include "mihomo/core_rule_text.h"

#include <QCoroTask>
#include <QLocale>
#include <QRegularExpression>

namespace zarv {

namespace {

// Keeps an entry's path either absent or filled. anyPath and makeRules test only for presence, so
// an empty string let through here would become a path match on nothing.
std::optional<QString> nonEmpty(const QString &text) {
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

SelectedApp AppPickerState::entryFor(const InstalledApp &app) {
  return SelectedApp{app.name, app.processName, nonEmpty(app.execPath), app.iconPath};
}

SelectedApp AppPickerState::entryFor(const RunningProcess &process) {
  // A running process brings one name, which serves as both the label and the key.
  return SelectedApp{process.name, process.name, nonEmpty(process.path), nonEmpty(process.icon)};
}

std::optional<SelectedApp> AppPickerState::manualEntry(const QString &text) {
  const QString value = text.trimmed();
  if (value.isEmpty()) {
    return std::nullopt;
  }
  // Either kind of slash marks a path, whatever the platform: /opt/tool/run gets a path, while
  // curl gets none and can only be matched by name. The whole text is the entry's key in both
  // cases.
  const bool isPath = value.contains(QLatin1Char('/')) || value.contains(QLatin1Char('\\'));
  return SelectedApp{value, value, isPath ? std::optional<QString>(value) : std::nullopt, std::nullopt};
}

std::optional<SelectedApp> AppPickerState::browsedEntry(const QString &chosen) {
  const QString path = chosen.trimmed();
  if (path.isEmpty()) {
    return std::nullopt;
  }
  static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
  // split keeps empty parts, so a path ending in a separator has an empty last part and gives no
  // entry: /usr/bin/ ends in an empty part, while /usr/bin/curl gives curl.
  const QString fileName = path.split(separators).last();
  if (fileName.isEmpty()) {
    return std::nullopt;
  }
  return SelectedApp{fileName, fileName, path, std::nullopt};
}

QList<InstalledApp> AppPickerState::filterApps(const QList<InstalledApp> &apps, const QString &search) {
  const QString needle = search.trimmed().toLower();
  if (needle.isEmpty()) {
    return apps;
  }
  QList<InstalledApp> out;
  for (const InstalledApp &app : apps) {
    if (app.name.toLower().contains(needle) || app.processName.toLower().contains(needle)) {
      out.append(app);
    }
  }
  return out;
}

bool AppPickerState::isSelected(const QString &processName) const {
  return std::any_of(m_selection.begin(), m_selection.end(),
                     [&](const SelectedApp &entry) { return entry.processName == processName; });
}

void AppPickerState::toggleApp(const SelectedApp &entry) {
  const qsizetype before = m_selection.size();
  m_selection.removeIf([&](const SelectedApp &kept) { return kept.processName == entry.processName; });
  // An unchanged size means nothing was removed, so the entry is new and is added. Only the
  // process name counts: toggling curl from another source while curl is selected removes the kept
  // entry and does not replace it.
  if (m_selection.size() == before) {
    m_selection.append(entry);
  }
}

bool AppPickerState::anyPath() const {
  // The lambda returns the optional itself, which any_of reads as whether a path is present.
  return std::any_of(m_selection.begin(), m_selection.end(), [](const SelectedApp &entry) { return entry.path; });
}

QList<ProcessRule> AppPickerState::makeRules() const {
  QList<ProcessRule> rules;
  for (const SelectedApp &entry : m_selection) {
    // Decided for each entry, so one batch can mix both match types: with matchByPath on, an entry
    // without a path still gets a rule on its process name.
    const bool byPath = matchByPath && entry.path;
    rules.append(ProcessRule::make(action, entry.displayName, entry.path, entry.iconPath,
                                   byPath ? RuleMatchType::processPath : RuleMatchType::processName,
                                   byPath ? *entry.path : entry.processName,
                                   action == ProcessRuleAction::proxy ? std::optional<QString>(target)
                                                                      : std::nullopt));
  }
  return rules;
}

std::optional<QString> AppPickerState::refusal(const DesktopI18nContext &i18n) const {
  QStringList values;
  bool badTarget = false;
  QString shownTarget;
  for (const ProcessRule &rule : makeRules()) {
    // A value shared by several rules is listed once.
    if (!isSingleCoreField(rule.matchValue) && !values.contains(rule.matchValue)) {
      values.append(rule.matchValue);
    }
    // All the rules are made with the same action and target, so one shown target is enough for
    // the message.
    if (!isSingleCoreField(rule.coreTarget())) {
      badTarget = true;
      shownTarget = rule.coreTarget();
    }
  }
  // An empty selection makes no rules and so is never refused; submit then adds nothing.
  if (values.isEmpty() && !badTarget) {
    return std::nullopt;
  }
  // A line break inside a name would read as two entries; the name keeps its
  // own direction and leaves the line's to the interface language.
  const auto oneLine = [](const QString &text) {
    return echoedText(QString(text).replace(QLatin1Char('\n'), QChar(0x21B5)));
  };
  QStringList lines;
  if (!values.isEmpty()) {
    lines.append(i18n.tr(QStringLiteral("A process name or path cannot contain a comma or a line break"),
                         QStringLiteral("进程名或路径不能包含逗号或换行")) +
                 QStringLiteral(":"));
    // A line that starts with a name would take the name's direction; the
    // mark gives it the interface's.
    const QChar lineStart =
        QLocale(i18n.language()).textDirection() == Qt::RightToLeft ? QChar(0x200F) : QChar(0x200E);
    for (const QString &value : std::as_const(values)) {
      lines.append(lineStart + QStringLiteral("\u2022 ") + oneLine(value));
    }
    // The way out is said only where the user still has to go back: in the
    // list of apps the refusal stays in view without it.
    if (step == Step::configuring) {
      lines.append(i18n.tr(QStringLiteral("Go back to remove or change each entry named here."),
                           QStringLiteral("请返回上一步，移除或修改这里列出的每一项。")));
    }
  }
  if (badTarget) {
    lines.append(i18n.tr(QStringLiteral("A target name cannot contain a comma or a line break"),
                         QStringLiteral("目标名称不能包含逗号或换行")) +
                 QStringLiteral(": ") + oneLine(shownTarget));
  }
  return lines.join(QLatin1Char('\n'));
}

QCoro::Task<int> AppPickerState::submit(ProcessRulesNotifier &rules) const {
  if (m_selection.isEmpty()) {
    co_return 0;
  }
  QList<ProcessRule> batch = makeRules();
  // Counted before the batch is moved away. After the wait only this local is used, nothing of the
  // picker.
  const int count = static_cast<int>(batch.size());
  co_await rules.addBatch(std::move(batch));
  co_return count;
}

QString AppPickerState::addedMessage(const DesktopI18nContext &i18n, int count) {
  return pickPlural(count, QStringLiteral("Added %n rule|Added %n rules"), i18n.language(), QStringLiteral("已添加 %n 条规则"));
}

} // namespace zarv
