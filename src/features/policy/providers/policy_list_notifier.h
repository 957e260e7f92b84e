#pragma once

// The routing policies the user can activate: the four built-ins (generated
// in the interface language, or the user's saved copy) followed by the user's
// own policies. Saved built-ins and custom policies live in the settings box.

#include "features/policy/models/policy.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class AppLanguageNotifier;
class AppStorage;
struct BoxLocation;
class PolicyIdHolder;

// A stored policy that cannot be read: kept stored as it is, named on the page.
struct UnreadablePolicy {
  std::string stored; // the entry as stored, as compact JSON
  QString name; // empty when the entry has no text name
  std::optional<qint64> id;
  QString reason; // the reader's words, for the log
};

struct StoredPolicies {
  QList<Policy> policies;
  std::vector<UnreadablePolicy> unreadable;
  // The stored value was no list at all, and was set aside.
  bool setAside = false;
  // The digest of the stored text the list was read from, so that a later
  // write can tell on a worker that the list is still what is stored
  // without reading it again; empty when not known.
  QByteArray digest;
};

// The two stored policy lists read and parsed on a worker, with the settings
// box's generation they were read at. A list that is absent reads as empty;
// one whose stored value the window thread has to deal with (not JSON, no
// list: it is set aside there) is left out.
struct PolicyStoresRead {
  quint64 generation = 0;
  std::optional<StoredPolicies> custom;
  std::optional<StoredPolicies> builtinOverrides;
};

// One write of the stored lists, queued by a save, a delete or a restore.
// The writes run on a worker, one after another in the order they were
// queued; the program's end waits for them (they are work of the worker
// pool).
class PolicyWrite {
public:
  // A write that has nothing left to do.
  PolicyWrite() = default;
  // Completes once the write has ended; a write the store refused throws
  // here what the store threw (BoxWriteException: what was not saved and
  // why). It may be awaited after the list has gone.
  QCoro::Task<void> stored() const;
  bool isDone() const;

private:
  friend class PolicyListNotifier;
  struct State;
  explicit PolicyWrite(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  std::shared_ptr<State> m_state;
};

class PolicyListNotifier : public QObject {
  Q_OBJECT
public:
  // `activePolicyId` is the id the user activated; deleting that policy is
  // refused.
  PolicyListNotifier(AppStorage &storage, AppLanguageNotifier &language, PolicyIdHolder &activePolicyId,
                     QObject *parent = nullptr);
  ~PolicyListNotifier() override;

  // The list; the stored lists are read on first use and held from then
  // on, the built-ins are made again when the interface language changes.
  // None when the load failed (see error()).
  std::optional<QList<Policy>> value();
  std::exception_ptr error() const { return m_error; }

  // A built-in is stored as an override (FormatException "Unknown built-in
  // policy" when the list has no built-in with its id); a custom policy gets
  // the next free id when it has none. Returns the stored policy. A rule
  // value that would break its core rule line throws FormatException.
  //
  // save, remove and restoreBuiltins check and publish the new list at
  // once, from the lists held in memory (this notifier is their only
  // writer); the stored list is written on a worker (lastWrite()). A write
  // that fails publishes the list as stored again.
  Policy save(const Policy &policy);
  // FormatException for a built-in, StateError for the effective active policy.
  void remove(qint64 id);
  // Drops every saved built-in; the generated ones follow the language again.
  void restoreBuiltins();
  // The write of the last save, remove or restore (a done one when none was
  // queued). Writes end in the order they were queued.
  PolicyWrite lastWrite() const { return m_lastWrite; }
  // The custom policies of the last read that cannot be read.
  const std::vector<UnreadablePolicy> &unreadablePolicies() const { return m_unreadable; }
  // What the page tells of them, in the interface language; empty when none.
  QString unreadableNotice() const;

  // On a worker, on a connection of its own: the stored lists of the
  // settings box at `settings`, read and parsed (a 50 MB name takes seconds),
  // with the digests of their stored texts.
  static PolicyStoresRead readStores(const BoxLocation &settings);
  // What readStores read, used by the first load instead of reading again
  // while the settings box is still at the generation it was read at.
  void keepPreread(PolicyStoresRead read);
  void dropPreread();

  // Test seam: runs on the writing thread before each write of a list.
  static void setBeforeWriteHook(std::function<void()> hook);

  // The stored lists as this notifier holds them, how a write of them
  // ended and the writes queued (defined in the source).
  struct Lists;
  struct WriteStep;
  struct Writes;

Q_SIGNALS:
  // A new list (or a load failure) was published.
  void changed();

private:
  void ensureCurrent();
  void fetch(const QString &language);
  void publish(QList<Policy> list);
  // The lists held, read once (from the start's read when it still holds).
  const Lists &lists();
  // The list shown: the built-ins of `language` (or their saved copies),
  // then the custom policies.
  static QList<Policy> compose(const QString &language, const Lists &lists);
  // Applies `change` to the lists held, publishes them and queues their
  // write; `parts` names the lists it changes.
  void change(std::function<void(Lists &)> change, unsigned parts);
  // Write `number` ended (in queue order; `step` none when it never ran).
  // When what it stored differs from the lists held with it (it failed, or
  // went over another writer's lists), the lists held become what the store
  // holds with the writes still queued.
  void writeEnded(quint64 number, const std::optional<WriteStep> &step);
  void adopt(std::shared_ptr<const Lists> lists);

  // The list of the preread, when it is still what the store holds.
  std::optional<StoredPolicies> takePreread(std::optional<StoredPolicies> PolicyStoresRead::*list);
  static void noteUnreadable(const std::vector<UnreadablePolicy> &found, const std::vector<UnreadablePolicy> &known);
  static qint64 nextId(const QList<Policy> &custom);

  AppStorage &m_storage;
  AppLanguageNotifier &m_language;
  PolicyIdHolder &m_activePolicyId;
  std::optional<QList<Policy>> m_value;
  std::exception_ptr m_error;
  std::shared_ptr<const Lists> m_lists;
  std::unique_ptr<Writes> m_writes;
  PolicyWrite m_lastWrite;
  std::vector<UnreadablePolicy> m_unreadable;
  std::vector<UnreadablePolicy> m_unreadableOverrides;
  bool m_customSetAside = false;
  std::optional<PolicyStoresRead> m_preread;
  QString m_loadedLanguage;
  bool m_loaded = false;
};

} // namespace zarv
