#include "features/process_rules/services/resolve_process_rule_icons.h"

#include "features/process_rules/models/process_identity_keys.h"
#include "features/process_rules/services/process_scanner.h"

#include <QCoroTask>
#include <QRegularExpression>

#include <optional>

namespace zarv {
namespace {

bool lacksExecutablePath(const ProcessRule &rule) { return !rule.executablePath || rule.executablePath->isEmpty(); }

// No path names a file past PATH_MAX bytes (4,096 on Linux), and each UTF-16
// unit is at least one byte: a longer value (one of 50 MB was stored) names
// no executable and is not looked through on the window's thread.
constexpr qsizetype kLongestPath = 4096;
bool mayNameAFile(const QString &value) { return value.size() <= kLongestPath; }

// The last segment of a name or path, separators at the end ignored.
QString lastSegment(const QString &value) {
  static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
  const QStringList segments = value.split(separators, Qt::SkipEmptyParts);
  return segments.isEmpty() ? QString() : segments.last();
}

} // namespace

QCoro::Task<QHash<QString, QString>> resolveProcessRuleIcons(QList<InstalledApp> installedApps,
                                                             QList<ProcessRule> rules, ProcessScanner &scanner,
                                                             std::function<bool()> scannerLives) {
  QHash<QString, QString> executableByName;
  for (const InstalledApp &app : installedApps) {
    executableByName.insert(processNameKey(app.processName), app.execPath);
  }

  bool needsRunning = false;
  for (const ProcessRule &rule : rules) {
    if (lacksExecutablePath(rule) && rule.matchType == RuleMatchType::processName && mayNameAFile(rule.matchValue) &&
        !executableByName.contains(processNameKey(rule.matchValue))) {
      needsRunning = true;
      break;
    }
  }
  if (needsRunning) {
    try {
      const QList<RunningProcess> running = co_await scanner.scanRunning();
      for (const RunningProcess &process : running) {
        const QString key = processNameKey(process.name);
        if (!process.path.isEmpty() && !executableByName.contains(key)) {
          executableByName.insert(key, process.path);
        }
      }
    } catch (...) {
      // Without the running processes fewer rules find their executable.
    }
    if (scannerLives && !scannerLives()) {
      co_return QHash<QString, QString>();
    }
  }

  QList<std::optional<QString>> chosen;
  QStringList paths;
  for (const ProcessRule &rule : rules) {
    std::optional<QString> path;
    const QString own = rule.executablePath && mayNameAFile(*rule.executablePath) ? rule.executablePath->trimmed()
                                                                                   : QString();
    if (!lacksExecutablePath(rule) && !mayNameAFile(*rule.executablePath)) {
      // Its own executable is no file: none.
    } else if (!own.isEmpty()) {
      path = own;
    } else if (!mayNameAFile(rule.matchValue)) {
      // Neither a path nor a program's name.
    } else if (rule.matchType == RuleMatchType::processPath && !rule.matchValue.trimmed().isEmpty()) {
      path = rule.matchValue.trimmed();
    } else {
      const auto it = executableByName.constFind(processNameKey(lastSegment(rule.matchValue)));
      if (it != executableByName.constEnd()) {
        path = *it;
      }
    }
    chosen.append(path);
    if (path) {
      paths.append(*path);
    }
  }

  const ExecutableIcons answered = co_await scanner.iconsForExecutables(paths);
  QHash<QString, QString> iconByKey;
  for (const auto &[path, icon] : answered) {
    iconByKey.insert(executablePathKey(path), icon);
  }
  QHash<QString, QString> icons;
  for (int i = 0; i < rules.size(); ++i) {
    const ProcessRule &rule = rules[i];
    const auto found = chosen[i] ? iconByKey.constFind(executablePathKey(*chosen[i])) : iconByKey.constEnd();
    if (found != iconByKey.constEnd()) {
      icons.insert(rule.id, *found);
    } else if (rule.iconPath && !rule.iconPath->isEmpty()) {
      icons.insert(rule.id, *rule.iconPath);
    }
  }
  co_return icons;
}

} // namespace zarv
