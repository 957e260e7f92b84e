/*
 * Moves process rules between the store, the page's list and the running core. Reading sets
 * unusable entries aside and sorts the rest by "order"; saving numbers the list afresh, so
 * position in the list is what lasts. For a push, the targets are first translated to the names of
 * the running document, then checked against it, and the resulting lines go to the bridge. A read
 * may run on a worker, which is why it is static and leaves announcing its writes to the box's
 * thread.
 */
#include "features/process_rules/services/process_rules_service.h"

#include "base/storage/box.h"

#include "base/exceptions.h"
#include "base/storage/process_rules_cache.h"
#include "base/storage/usable_entries.h"
#include "base/text/bounded_text.h"
#include "mihomo/core_rule_text.h"
#include "features/process_rules/services/process_rules_bridge.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>

#include <algorithm>

namespace zarv {

namespace {

// Builds the lines in list order. With `targets` null a target is not checked for presence; with a
// set, a rule for "firefox" aimed at an absent "Node A" ends in ",firefox,Proxy" instead.
QStringList linesFor(const QList<ProcessRule> &rules, const QSet<QString> *targets) {
  QStringList lines;
  for (const ProcessRule &rule : rules) {
    // A value longer than any process name or path matches no program: left
    // out, so that a stored value of megabytes does not go into the document.
    if (!rule.enabled || rule.matchValue.isEmpty() || rule.matchValue.size() > kMaxProcessValueLength ||
        !isSingleCoreField(rule.matchValue)) {
      continue;
    }
    QString target = rule.coreTarget();
    // A proxy rule names a node or group; a node can never carry the name of
    // a built-in outbound in the document, so such a name would send its
    // traffic direct or block it instead.
    const bool builtInOutbound = rule.action == ProcessRuleAction::proxy &&
                                 (target == QLatin1String("DIRECT") || target == QLatin1String("REJECT") ||
                                  target == QLatin1String("REJECT-DROP") || target == QLatin1String("PASS") ||
                                  target == QLatin1String("COMPATIBLE"));
    if (builtInOutbound || !isSingleCoreField(target) || (targets && !targets->contains(target))) {
      target = QStringLiteral("Proxy");
    }
    lines.append(coreKeyword(rule.matchType) + QLatin1Char(',') + rule.matchValue + QLatin1Char(',') + target);
  }
  return lines;
}

// The names a rule line of the running document can point at.
std::optional<QSet<QString>> documentTargets(const QString &text) {
  OrderedJson document;
  try {
    document = json::parse(text.toStdString());
  } catch (const std::exception &) {
    // A document that does not parse gives no set at all, not an empty one: an empty set would
    // turn each target into "Proxy".
    return std::nullopt;
  }
  if (!document.is_object()) {
    return std::nullopt;
  }
  // These names count as present even when the document's own lists do not mention them.
  QSet<QString> targets{QStringLiteral("Proxy"), QStringLiteral("DIRECT"), QStringLiteral("REJECT")};
  for (const char *section : {"proxies", "proxy-groups"}) {
    const auto list = document.find(section);
    if (list == document.end() || !list->is_array()) {
      continue;
    }
    for (const OrderedJson &entry : *list) {
      const auto name = entry.is_object() ? entry.find("name") : entry.end();
      // The object test comes first again because `name` is a usable position only when the entry
      // is an object.
      if (entry.is_object() && name != entry.end() && name->is_string()) {
        targets.insert(QString::fromStdString(name->get<std::string>()));
      }
    }
  }
  return targets;
}

} // namespace

void ProcessRulesService::setDocumentNameLookup(DocumentNameLookup lookup) { m_documentName = std::move(lookup); }

ProcessRulesService::ProcessRulesService(ProcessRulesCache &cache, ProcessRulesBridge &bridge)
    : m_cache(cache), m_bridge(bridge) {}

namespace {

void sortByOrder(QList<ProcessRule> &rules) {
  // Stable, so that rules with an equal "order" keep the sequence they were stored in.
  std::stable_sort(rules.begin(), rules.end(),
                   [](const ProcessRule &a, const ProcessRule &b) { return a.order < b.order; });
}

// Why a stored rule cannot be used; none when it can. A rule without a match
// value matches nothing, and nothing on the page tells it from another.
std::optional<QString> unusableRule(const OrderedJson &entry) {
  const ProcessRule rule = ProcessRule::fromJson(entry);
  if (rule.matchValue.trimmed().isEmpty()) {
    return QStringLiteral("Missing \"match_value\"");
  }
  return std::nullopt;
}

} // namespace

QList<ProcessRule> ProcessRulesService::loadRules() const {
  StoredRules read = readStoredRules(m_cache.box()->location());
  if (!read.written.isEmpty()) {
    m_cache.box()->announceWritten(read.written);
  }
  // The list is a member of `read`, not a local of its own, so without the move it would be
  // copied.
  return std::move(read.rules);
}

ProcessRulesService::StoredRules ProcessRulesService::readStoredRules(const BoxLocation &box) {
  UsableEntries stored = readUsableEntries(box, ProcessRulesCache::rulesKey(), unusableRule);
  StoredRules read{stored.generation, {}, std::move(stored.written)};
  for (const OrderedJson &map : stored.entries) {
    read.rules.append(ProcessRule::fromJson(map));
  }
  sortByOrder(read.rules);
  return read;
}

bool ProcessRulesService::storeIsAt(quint64 generation) const { return m_cache.box()->writeCount() == generation; }

BoxLocation ProcessRulesService::location() const { return m_cache.box()->location(); }

void ProcessRulesService::announceWritten(const QStringList &keys) {
  // The box may have been closed while the worker was reading; then there is nobody to tell.
  if (!keys.isEmpty() && m_cache.box()->isOpen()) {
    m_cache.box()->announceWritten(keys);
  }
}

// A push that is still waiting holds its own share of this flag and sees the change when it
// resumes.
ProcessRulesService::~ProcessRulesService() { *m_alive = false; }

void ProcessRulesService::saveRules(const QList<ProcessRule> &rules) {
  std::vector<OrderedJson> maps;
  maps.reserve(rules.size());
  for (int i = 0; i < rules.size(); ++i) {
    ProcessRule::Changes changes;
    // Closes gaps and repeats: rules with orders 3, 3 and 9 are stored as 0, 1 and 2.
    changes.order = i;
    maps.push_back(rules[i].copyWith(changes).toJson());
  }
  m_cache.writeRawRules(maps);
}

QStringList ProcessRulesService::toMihomoLines(const QList<ProcessRule> &rules) { return linesFor(rules, nullptr); }

QStringList ProcessRulesService::toMihomoLines(const QList<ProcessRule> &rules, const QSet<QString> &targets) {
  return linesFor(rules, &targets);
}

QCoro::Task<std::optional<QString>> ProcessRulesService::pushToMihomo(QList<ProcessRule> rules) {
  // A copy in the coroutine's frame, so the flag can still be read once the service is gone.
  const std::shared_ptr<bool> alive = m_alive;
  // Has to be read before the update, because a failed reload changes the answer.
  const bool wasRunning = m_bridge.isCoreRunning();
  try {
    const std::optional<QString> active = m_bridge.activeConfiguration();
    // With no active document, or one that cannot be read, the lines are built without checking
    // targets against it.
    const std::optional<QSet<QString>> targets = active ? documentTargets(*active) : std::nullopt;
    // Has to happen before the lines are built: linesFor compares targets with the names in the
    // document, so a node the document carries as "A #2" must already be called that. This changes
    // the coroutine's copy of the rules, not the stored ones.
    if (m_documentName) {
      for (ProcessRule &rule : rules) {
        const QString target = rule.coreTarget();
        if (rule.action != ProcessRuleAction::proxy || target == QLatin1String("Proxy") ||
            target == QLatin1String("Auto") || target == QLatin1String("Fallback")) {
          continue;
        }
        // The stored name, untrimmed: it tells apart nodes whose names trim alike.
        if (const std::optional<QString> name = m_documentName(rule.targetProxy.value_or(target))) {
          ProcessRule::Changes changes;
          changes.targetProxy = *name;
          rule = rule.copyWith(changes);
        }
      }
    }
    QStringList lines = targets ? toMihomoLines(rules, *targets) : toMihomoLines(rules);
    co_await m_bridge.updateProcessRules(std::move(lines));
    co_return std::nullopt;
  } catch (const std::exception &error) {
    // `*alive` is tested first because m_bridge belongs to the service. An error counts as a
    // failed reload only when the core went from running to not running; other errors end as none.
    if (*alive && wasRunning && !m_bridge.isCoreRunning()) {
      co_return describeException(error);
    }
  } catch (...) {
  }
  co_return std::nullopt;
}

} // namespace zarv
