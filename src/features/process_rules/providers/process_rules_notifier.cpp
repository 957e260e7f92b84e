/*
 * Keeps the ordered rule list and carries out its edits. Each edit changes a copy of the list and
 * hands it to persist, which saves it, publishes it and, if routing was on, pushes it to the core.
 * The list is filled either by rules(), which reads the store on first use, or by
 * readInBackground, whose result adoptStored takes only while it is still current.
 */
#include "features/process_rules/providers/process_rules_notifier.h"

#include "features/process_rules/providers/process_routing_enabled_notifier.h"
#include "features/process_rules/services/process_rules_service.h"

#include "base/async/async.h"
#include "base/async/completion.h"
#include "base/async/latest_on_worker.h"
#include "base/async/worker_task.h"
#include "base/storage/box.h"

#include <QCoroTask>
#include <QPointer>

#include <algorithm>

namespace zarv {

ProcessRulesNotifier::ProcessRulesNotifier(ProcessRulesService &service,
                                           std::function<ProcessRoutingEnabledNotifier &()> routing, QObject *parent)
    : QObject(parent), m_service(service), m_routing(std::move(routing)) {}

// Both outcomes are kept: after a failed load each call rethrows the same failure, so edits fail
// too instead of overwriting a list that could not be read. The reference points at the kept list,
// so copy it before changing anything.
const QList<ProcessRule> &ProcessRulesNotifier::rules() {
  if (!m_rules && !m_loadError) {
    try {
      m_rules = m_service.loadRules();
    } catch (...) {
      m_loadError = std::current_exception();
    }
  }
  if (m_loadError) {
    std::rethrow_exception(m_loadError);
  }
  return *m_rules;
}

void ProcessRulesNotifier::adoptStored(QList<ProcessRule> rules, quint64 generation, const QStringList &written) {
  // The worker's read has already written these keys, so they are announced even when its list is
  // then dropped.
  m_service.announceWritten(written);
  if (m_rules || m_loadError || !m_service.storeIsAt(generation)) {
    releaseOnWorker(std::move(rules));
    return;
  }
  m_rules = std::move(rules);
}

void ProcessRulesNotifier::readInBackground() {
  // m_reading is never cleared, so the background read is started at most once.
  if (m_reading) {
    return;
  }
  auto reading = std::make_shared<Completion>();
  // Set before the read starts, so that backgroundReadDone can find it. Each way out from here has
  // to finish it, or a waiter would never resume.
  m_reading = reading;
  std::optional<BoxLocation> box;
  try {
    box = m_service.location();
  } catch (const std::exception &) {
    reading->finish(); // closed: nothing to read
    return;
  }
  // The lambda captures nothing and takes everything as parameters: those live in the coroutine's
  // frame, while captures would go with the temporary lambda at the first suspension.
  runDetached(
      [](QPointer<ProcessRulesNotifier> self, QCoro::Task<ProcessRulesService::StoredRules> read,
         std::shared_ptr<Completion> reading) -> QCoro::Task<void> {
        std::optional<ProcessRulesService::StoredRules> stored;
        try {
          stored = co_await std::move(read);
        } catch (...) {
          // Read again where the list is first needed, which says what is wrong.
        }
        if (self && stored) {
          self->adoptStored(std::move(stored->rules), stored->generation, stored->written);
        }
        // Finished only after the list was taken, so a waiter that resumes finds it loaded.
        reading->finish();
      }(QPointer<ProcessRulesNotifier>(this),
        onWorker([box = *box] {
          LatestOnWorker::passTestSeam(QStringLiteral("Stored process rules"));
          return ProcessRulesService::readStoredRules(box);
        }),
        reading),
      QStringLiteral("Stored process rules"));
}

QCoro::Task<void> ProcessRulesNotifier::backgroundReadDone() {
  // The local copy keeps the completion alive during the wait.
  const std::shared_ptr<Completion> reading = m_reading;
  if (reading) {
    co_await reading->wait();
  }
}

QCoro::Task<void> ProcessRulesNotifier::addBatch(QList<ProcessRule> batch) {
  if (batch.isEmpty()) {
    co_return;
  }
  // The whole batch is checked first, so one bad rule means none is added.
  for (const ProcessRule &rule : batch) {
    ensureProcessRuleWritable(rule);
  }
  QList<ProcessRule> next = rules();
  next.append(batch);
  co_await persist(std::move(next));
}

QCoro::Task<void> ProcessRulesNotifier::reorder(int oldIndex, int newIndex) {
  QList<ProcessRule> next = rules();
  if (oldIndex < 0 || oldIndex >= next.size()) {
    co_return;
  }
  const ProcessRule moved = next.takeAt(oldIndex);
  // Taking the rule out shifts the later rows up by one. In A B C D, moving 0 to 3 leaves B C D
  // and inserts at 2, giving B C A D.
  int target = oldIndex < newIndex ? newIndex - 1 : newIndex;
  target = std::clamp(target, 0, static_cast<int>(next.size()));
  next.insert(target, moved);
  co_await persist(std::move(next));
}

QCoro::Task<void> ProcessRulesNotifier::toggleEnabled(QString id) {
  QList<ProcessRule> next = rules();
  for (ProcessRule &rule : next) {
    if (rule.id == id) {
      ProcessRule::Changes changes;
      changes.enabled = !rule.enabled;
      rule = rule.copyWith(changes);
    }
  }
  co_await persist(std::move(next));
}

QCoro::Task<void> ProcessRulesNotifier::update(ProcessRule rule) {
  ensureProcessRuleWritable(rule);
  QList<ProcessRule> next = rules();
  for (ProcessRule &existing : next) {
    if (existing.id == rule.id) {
      existing = rule;
    }
  }
  co_await persist(std::move(next));
}

QCoro::Task<void> ProcessRulesNotifier::remove(QString id) {
  QList<ProcessRule> next = rules();
  next.removeIf([&id](const ProcessRule &rule) { return rule.id == id; });
  co_await persist(std::move(next));
}

QCoro::Task<void> ProcessRulesNotifier::persist(QList<ProcessRule> next) {
  ProcessRoutingEnabledNotifier &routing = m_routing();
  // Read before the save, because emptying the list switches routing off below, and the push that
  // removes the old lines must still happen.
  const bool routingWasOn = routing.value();
  // Saved first: if this throws, the list in use stays as it was and no change is published.
  m_service.saveRules(next);
  m_rules = next;
  Q_EMIT changed();
  if (next.isEmpty()) {
    // An emptied list always switches process routing off.
    routing.setEnabled(false);
  }
  if (routingWasOn) {
    // An empty list pushes no process lines, which removes the old ones.
    const std::optional<QString> failure = co_await m_service.pushToMihomo(std::move(next));
    if (failure) {
      Q_EMIT pushFailed(*failure);
    }
  }
}

} // namespace zarv
