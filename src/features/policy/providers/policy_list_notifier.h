#pragma once

// The routing policies the user can activate: the four built-ins (generated
// in the interface language, or the user's saved copy) followed by the user's
// own policies. Saved built-ins and custom policies live in the settings box.

#include "features/policy/models/policy.h"

#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <optional>

namespace zarv {

class AppLanguageNotifier;
class AppStorage;
class PolicyIdHolder;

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

Q_SIGNALS:
  // A new list (or a load failure) was published.
  void changed();

private:
  void ensureCurrent();
  void fetch(const QString &language);
  void publish(QList<Policy> list);

  QList<Policy> readCustom() const;
  void writeCustom(const QList<Policy> &policies);
  QList<Policy> readBuiltinOverrides() const;
  void writeBuiltinOverrides(const QList<Policy> &overrides);
  static qint64 nextId(const QList<Policy> &custom);

  AppStorage &m_storage;
  AppLanguageNotifier &m_language;
  PolicyIdHolder &m_activePolicyId;
  std::optional<QList<Policy>> m_value;
  std::exception_ptr m_error;
  QString m_loadedLanguage;
  bool m_loaded = false;
};

} // namespace zarv
