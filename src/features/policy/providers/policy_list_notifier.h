#pragma once

// The routing policies the user can activate: the four built-ins (generated
// in the interface language, or the user's saved copy) followed by the user's
// own policies. Saved built-ins and custom policies live in the settings box.

#include "features/policy/models/policy.h"

#include <QList>
#include <QtGlobal>
#include <QObject>
#include <QString>

#include <exception>
#include <optional>
#include <string>
#include <vector>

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

class PolicyListNotifier : public QObject {
  Q_OBJECT
public:
  // `activePolicyId` is the id the user activated; deleting that policy is
  // refused.
  PolicyListNotifier(AppStorage &storage, AppLanguageNotifier &language, PolicyIdHolder &activePolicyId,
                     QObject *parent = nullptr);

  // The list; loaded on first read and again when the interface language
  // changes. None when the load failed (see error()).
  std::optional<QList<Policy>> value();
  std::exception_ptr error() const { return m_error; }

  // A built-in is stored as an override (FormatException "Unknown built-in
  // policy" when the list has no built-in with its id); a custom policy gets
  // the next free id when it has none. Returns the stored policy. A rule
  // value that would break its core rule line throws FormatException.
  Policy save(const Policy &policy);
  // FormatException for a built-in, StateError for the effective active policy.
  void remove(qint64 id);
  // Drops every saved built-in; the generated ones follow the language again.
  void restoreBuiltins();
  // The custom policies of the last read that cannot be read.
  const std::vector<UnreadablePolicy> &unreadablePolicies() const { return m_unreadable; }
  // What the page tells of them, in the interface language; empty when none.
  QString unreadableNotice() const;

  // On a worker, on a connection of its own: the stored lists of the
  // settings box at `settings`, read and parsed (a 50 MB name takes seconds).
  static PolicyStoresRead readStores(const BoxLocation &settings);
  // What readStores read, used by the first load instead of reading again
  // while the settings box is still at the generation it was read at.
  void keepPreread(PolicyStoresRead read);
  void dropPreread();

Q_SIGNALS:
  // A new list (or a load failure) was published.
  void changed();

private:
  void ensureCurrent();
  void fetch(const QString &language);
  void publish(QList<Policy> list);

  // The list of the preread, when it is still what the store holds.
  std::optional<StoredPolicies> takePreread(std::optional<StoredPolicies> PolicyStoresRead::*list);
  QList<Policy> readCustom();
  void writeCustom(const QList<Policy> &policies);
  QList<Policy> readBuiltinOverrides();
  static void noteUnreadable(const std::vector<UnreadablePolicy> &found, const std::vector<UnreadablePolicy> &known);
  void writeBuiltinOverrides(const QList<Policy> &overrides);
  static qint64 nextId(const QList<Policy> &custom);

  AppStorage &m_storage;
  AppLanguageNotifier &m_language;
  PolicyIdHolder &m_activePolicyId;
  std::optional<QList<Policy>> m_value;
  std::exception_ptr m_error;
  std::vector<UnreadablePolicy> m_unreadable;
  std::vector<UnreadablePolicy> m_unreadableOverrides;
  bool m_customSetAside = false;
  std::optional<PolicyStoresRead> m_preread;
  QString m_loadedLanguage;
  bool m_loaded = false;
};

} // namespace zarv
