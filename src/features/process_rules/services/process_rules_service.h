#pragma once

#include "base/exceptions.h"

// Loads, saves and pushes the process rules.

#include "features/process_rules/models/process_rule.h"

#include <QCoroFwd>
#include <QList>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zarv {

class ProcessRulesBridge;
class ProcessRulesCache;
struct BoxLocation;

class ProcessRulesService {
public:
  ProcessRulesService(ProcessRulesCache &cache, ProcessRulesBridge &bridge);
  ~ProcessRulesService();
  ProcessRulesService(const ProcessRulesService &) = delete;
  ProcessRulesService &operator=(const ProcessRulesService &) = delete;

  // The stored rules sorted by "order". A stored rule that cannot be used
  // (a field of another type, no match value, no map at all) is set aside
  // on its own, kept and named (see usable_entries.h): the others stay in
  // use, in their order. Failures of the store throw.
  QList<ProcessRule> loadRules() const;
  // The rules as loadRules reads them, read on a worker on a connection of
  // its own from the box at `box` (a 50 MB value takes seconds to parse),
  // with the box's generation they were read at and the keys the read
  // wrote (rules set aside), for announceWritten on the box's thread.
  struct StoredRules {
    quint64 generation = 0;
    QList<ProcessRule> rules;
    QStringList written;
  };
  static StoredRules readStoredRules(const BoxLocation &box);
  // Whether the store is still at `generation` (nothing written since).
  bool storeIsAt(quint64 generation) const;
  // Where the rules are stored, for readStoredRules on a worker. Throws
  // StateError once the box was closed.
  BoxLocation location() const;
  // Tells the box's listeners of keys a read on a worker wrote.
  void announceWritten(const QStringList &keys);
  // Writes the rules in list order, each with "order" equal to its position.
  void saveRules(const QList<ProcessRule> &rules);

  // One core line per enabled rule whose match value is not empty. A rule
  // whose match value would not stay one field of its line is left out, and
  // a target that would not is replaced by "Proxy".
  static QStringList toMihomoLines(const QList<ProcessRule> &rules);
  // As above, and a proxy target that is not among `targets` (the proxies and
  // groups of the document the lines go into) goes through "Proxy", so that
  // the core does not refuse the whole document over one stale rule.
  static QStringList toMihomoLines(const QList<ProcessRule> &rules, const QSet<QString> &targets);

  // Hands the lines to the running core; the rules take effect with the next
  // configuration otherwise. Tells a failed reload apart from a core that was
  // not there to take the lines: the text of the failure when the core was
  // running before the push and no longer is (its reload failed and the
  // runtime stopped it), none otherwise. Never throws and records nothing.
  QCoro::Task<std::optional<QString>> pushToMihomo(QList<ProcessRule> rules);

  // A proxy rule names its node by the node's own name, which the running
  // document may carry under another ("DIRECT #2", or "A #2" for the second
  // of two nodes named "A"). The lookup gives the document name of the node
  // a stored target means, or none when no node of the running document has
  // that name (the target is then taken as a group name).
  using DocumentNameLookup = std::function<std::optional<QString>(const QString &target)>;
  void setDocumentNameLookup(DocumentNameLookup lookup);

private:
  DocumentNameLookup m_documentName;
  ProcessRulesCache &m_cache;
  ProcessRulesBridge &m_bridge;
  // Cleared when it goes (with its container): work that resumes afterwards
  // touches nothing of it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zarv
