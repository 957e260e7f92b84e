#pragma once

// The ordered process rules in use. Each edit writes the store, publishes the
// new list and, while process routing is on, pushes it into the running core.

#include "features/process_rules/models/process_rule.h"

#include <QCoroFwd>
#include <QList>
#include <QObject>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace zarv {

class Completion;
class ProcessRoutingEnabledNotifier;
class ProcessRulesService;

class ProcessRulesNotifier : public QObject {
  Q_OBJECT
public:
  // The master switch is looked up when first needed: it reads this list.
  ProcessRulesNotifier(ProcessRulesService &service, std::function<ProcessRoutingEnabledNotifier &()> routing,
                       QObject *parent = nullptr);

  // The list; read from the store on first use. Throws the load's failure.
  const QList<ProcessRule> &rules();
  // The list when it was already read (or taken from a worker's read);
  // null otherwise. Never reads the store.
  const QList<ProcessRule> *loaded() const { return m_rules ? &*m_rules : nullptr; }
  // Takes `rules`, read on a worker while the store was at `generation`, as
  // the list, unless the list was already read or the store has been
  // written since; `written`: the keys that read wrote (rules it set aside).
  void adoptStored(QList<ProcessRule> rules, quint64 generation, const QStringList &written = {});
  // Reads the stored rules on a worker (the start does: a 50 MB value takes
  // seconds to parse) and takes them as adoptStored does when they come. A
  // failed read is left to the first use of the list, which reads again.
  void readInBackground();
  // Completes once the read readInBackground started has ended (at once
  // when there is none), so that a user of the list waits for it rather
  // than read the store on the window's thread.
  QCoro::Task<void> backgroundReadDone();

  // Each rule's match value and target must stay one field of its core line
  // (FormatException otherwise; nothing changes then).
  QCoro::Task<void> addBatch(QList<ProcessRule> batch);
  // Moves a rule; newIndex counts the dragged row still in place.
  QCoro::Task<void> reorder(int oldIndex, int newIndex);
  QCoro::Task<void> toggleEnabled(QString id);
  QCoro::Task<void> update(ProcessRule rule);
  QCoro::Task<void> remove(QString id);

Q_SIGNALS:
  void changed();
  // An edit reached the running core and its reload failed, which stopped
  // the core: the failure's text, so that the editing page can say why the
  // connection dropped.
  void pushFailed(const QString &message);

private:
  QCoro::Task<void> persist(QList<ProcessRule> rules);

  ProcessRulesService &m_service;
  std::function<ProcessRoutingEnabledNotifier &()> m_routing;
  std::optional<QList<ProcessRule>> m_rules;
  std::exception_ptr m_loadError;
  // The read readInBackground started; none before it.
  std::shared_ptr<Completion> m_reading;
};

} // namespace zarv
