#include "features/policy/providers/policy_list_notifier.h"

#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/app_language_notifier.h"
#include "base/i18n/user_message.h"
#include "base/i18n/desktop_i18n.h"
#include "base/async/worker_task.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/services/builtin_policies.h"
#include "features/policy/services/policy_rule_checks.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace zarv {

namespace setting {
inline constexpr SettingKey<OrderedJson> customPolicies{"desktop_custom_policies_v1"};
inline constexpr SettingKey<OrderedJson> builtinPolicyOverrides{"desktop_builtin_policy_overrides_v1"};
} // namespace setting

namespace {

constexpr qint64 kFirstCustomIdFloor = 1000;

// The policies of a stored list. An entry that cannot be read as a policy
// (a field of another type, written by hand or by another version) is kept
// as it is stored: every write of the list puts it back, and the page names
// it. A stored value that is no list at all is set aside by readList.
void readPolicyEntries(const OrderedJson &stored, StoredPolicies &read) {
  if (!stored.is_array()) {
    return;
  }
  for (const OrderedJson &entry : stored) {
    try {
      // Every stored policy has its id (a save gives one): without it no
      // choice or rule can name it.
      if (entry.is_object() && !entry.contains("id")) {
        throw FormatException(QStringLiteral("Missing \"id\""));
      }
      read.policies.append(Policy::fromJson(entry));
    } catch (const FormatException &error) {
      UnreadablePolicy unreadable;
      unreadable.stored = json::dumpCompact(entry);
      if (entry.is_object()) {
        if (const auto name = entry.find("name"); name != entry.end() && name->is_string()) {
          unreadable.name = QString::fromStdString(name->get<std::string>());
        }
        if (const auto id = entry.find("id"); id != entry.end() && id->is_number_integer()) {
          unreadable.id = id->get<qint64>();
        }
      }
      unreadable.reason = error.message();
      read.unreadable.push_back(std::move(unreadable));
    }
  }
}

StoredPolicies readPolicyList(AppStorage &storage, const SettingKey<OrderedJson> &key) {
  StoredPolicies read;
  readPolicyEntries(storage.readList(key, &read.setAside), read);
  return read;
}

// A list of the snapshot as readPolicyList reads it; nullopt for a stored
// value that is to be set aside (no JSON, or no list).
std::optional<StoredPolicies> readPolicyList(const BoxSnapshot &snapshot, const SettingKey<OrderedJson> &key) {
  bool notJson = false;
  const std::optional<OrderedJson> stored = snapshot.getLeavingDamage(key.key(), notJson);
  StoredPolicies read;
  if (notJson || (stored && !stored->is_null() && !stored->is_array())) {
    return std::nullopt;
  }
  if (stored) {
    readPolicyEntries(*stored, read);
  }
  return read;
}

void writePolicyList(AppStorage &storage, const SettingKey<OrderedJson> &key, const QList<Policy> &policies,
                     const std::vector<UnreadablePolicy> &kept) {
  OrderedJson list = OrderedJson::array();
  for (const Policy &policy : policies) {
    list.push_back(policy.toJson());
  }
  for (const UnreadablePolicy &entry : kept) {
    list.push_back(json::parse(entry.stored));
  }
  storage.write(key, list);
}

// Replaces the entry with the same id in place, or appends.
void putById(QList<Policy> &policies, const Policy &policy) {
  for (Policy &existing : policies) {
    if (existing.id == policy.id) {
      existing = policy;
      return;
    }
  }
  policies.append(policy);
}

} // namespace

PolicyListNotifier::PolicyListNotifier(AppStorage &storage, AppLanguageNotifier &language,
                                       PolicyIdHolder &activePolicyId, QObject *parent)
    : QObject(parent), m_storage(storage), m_language(language), m_activePolicyId(activePolicyId) {
  connect(&m_language, &AppLanguageNotifier::changed, this, [this](const QString &code) {
    if (m_loaded && code != m_loadedLanguage) {
      fetch(code);
    }
  });
}

std::optional<QList<Policy>> PolicyListNotifier::value() {
  ensureCurrent();
  return m_value;
}

void PolicyListNotifier::ensureCurrent() {
  if (!m_loaded || m_loadedLanguage != m_language.value()) {
    fetch(m_language.value());
  }
}

void PolicyListNotifier::fetch(const QString &language) {
  m_loaded = true;
  m_loadedLanguage = language;
  try {
    const QList<Policy> overrides = readBuiltinOverrides();
    QList<Policy> list;
    for (const Policy &generated : builtinPoliciesForLanguage(language)) {
      const auto saved = std::find_if(overrides.cbegin(), overrides.cend(),
                                      [&generated](const Policy &p) { return p.id == generated.id; });
      list.append(saved != overrides.cend() ? *saved : generated);
    }
    list.append(readCustom());

    std::optional<qint64> lastId;
    try {
      lastId = m_storage.lastPolicyId();
    } catch (const FormatException &) {
      // A value of another type names no policy; it is replaced below.
    }
    // A policy that cannot be read stays the chosen one in the store: once
    // it reads again, it is active again. Meanwhile the first one is used.
    // So does any choice while the custom list itself could not be read.
    const bool known =
        lastId && (std::any_of(list.cbegin(), list.cend(), [&](const Policy &p) { return p.id == lastId; }) ||
                   std::any_of(m_unreadable.cbegin(), m_unreadable.cend(),
                               [&](const UnreadablePolicy &p) { return p.id == lastId; }) ||
                   ((m_customSetAside || std::any_of(m_unreadable.cbegin(), m_unreadable.cend(),
                                                     [](const UnreadablePolicy &p) { return !p.id; })) &&
                    *lastId >= kFirstCustomIdFloor));
    if (!known) {
      m_storage.setLastPolicyId(list.first().id);
    }
    m_error = nullptr;
    m_value = std::move(list);
  } catch (...) {
    m_error = std::current_exception();
    m_value.reset();
  }
  Q_EMIT changed();
}

void PolicyListNotifier::publish(QList<Policy> list) {
  m_error = nullptr;
  m_value = std::move(list);
  Q_EMIT changed();
}

Policy PolicyListNotifier::save(const Policy &policy) {
  ensurePolicyWritable(policy);
  if (policy.isBuiltin) {
    ensureCurrent();
    QList<Policy> current = m_value.value_or(QList<Policy>());
    const bool known = policy.id && std::any_of(current.cbegin(), current.cend(), [&](const Policy &p) {
                         return p.isBuiltin && p.id == policy.id;
                       });
    if (!known) {
      throw FormatException(QStringLiteral("Unknown built-in policy"));
    }
    QList<Policy> overrides = readBuiltinOverrides();
    putById(overrides, policy);
    writeBuiltinOverrides(overrides);
    for (Policy &entry : current) {
      if (entry.isBuiltin && entry.id == policy.id) {
        entry = policy;
      }
    }
    publish(std::move(current));
    return policy;
  }

  // Loaded before the write: a first load afterwards would already hold it.
  ensureCurrent();
  QList<Policy> custom = readCustom();
  Policy stored = policy;
  stored.isBuiltin = false;
  if (!stored.id) {
    stored.id = nextId(custom);
  }
  putById(custom, stored);
  writeCustom(custom);
  QList<Policy> current = m_value.value_or(QList<Policy>());
  if (!policy.id) {
    current.append(stored);
  } else {
    putById(current, stored);
  }
  publish(std::move(current));
  return stored;
}

void PolicyListNotifier::remove(qint64 id) {
  ensureCurrent();
  QList<Policy> current = m_value.value_or(QList<Policy>());
  if (std::any_of(current.cbegin(), current.cend(), [id](const Policy &p) { return p.isBuiltin && p.id == id; })) {
    throw FormatException(QStringLiteral("Built-in policies cannot be deleted"));
  }
  std::optional<qint64> effectiveActive;
  const std::optional<qint64> activated = m_activePolicyId.value();
  if (activated && std::any_of(current.cbegin(), current.cend(), [&](const Policy &p) { return p.id == activated; })) {
    effectiveActive = activated;
  } else if (!current.isEmpty()) {
    effectiveActive = current.first().id;
  }
  if (effectiveActive == id) {
    throw StateError(DesktopI18n::key(QStringLiteral("policy.switchBeforeDelete")));
  }
  QList<Policy> custom = readCustom();
  custom.removeIf([id](const Policy &p) { return p.id == id; });
  writeCustom(custom);
  current.removeIf([id](const Policy &p) { return p.id == id; });
  publish(std::move(current));
}

void PolicyListNotifier::restoreBuiltins() {
  writeBuiltinOverrides({});
  const QString language = m_language.value();
  QList<Policy> list = builtinPoliciesForLanguage(language);
  list.append(readCustom());
  m_loaded = true;
  m_loadedLanguage = language;
  publish(std::move(list));
}

PolicyStoresRead PolicyListNotifier::readStores(const BoxLocation &settings) {
  const BoxSnapshot snapshot(settings, {setting::customPolicies.key(), setting::builtinPolicyOverrides.key()});
  return PolicyStoresRead{snapshot.generation(), readPolicyList(snapshot, setting::customPolicies),
                          readPolicyList(snapshot, setting::builtinPolicyOverrides)};
}

void PolicyListNotifier::keepPreread(PolicyStoresRead read) { m_preread = std::move(read); }

void PolicyListNotifier::dropPreread() {
  if (m_preread) {
    releaseOnWorker(std::exchange(m_preread, std::nullopt));
  }
}

std::optional<StoredPolicies> PolicyListNotifier::takePreread(std::optional<StoredPolicies> PolicyStoresRead::*list) {
  if (!m_preread || !((*m_preread).*list)) {
    return std::nullopt;
  }
  std::optional<StoredPolicies> taken = std::exchange((*m_preread).*list, std::nullopt);
  // Anything written since (by any thread) makes it stale: read afresh.
  if (m_preread->generation != m_storage.box()->writeCount()) {
    releaseOnWorker(std::move(taken));
    return std::nullopt;
  }
  return taken;
}

QList<Policy> PolicyListNotifier::readCustom() {
  std::optional<StoredPolicies> preread = takePreread(&PolicyStoresRead::custom);
  StoredPolicies read = preread ? std::move(*preread) : readPolicyList(m_storage, setting::customPolicies);
  read.policies.removeIf([](const Policy &p) { return p.isBuiltin; });
  noteUnreadable(read.unreadable, m_unreadable);
  m_unreadable = std::move(read.unreadable);
  m_customSetAside = m_customSetAside || read.setAside;
  return read.policies;
}

void PolicyListNotifier::writeCustom(const QList<Policy> &policies) {
  writePolicyList(m_storage, setting::customPolicies, policies, m_unreadable);
}

void PolicyListNotifier::noteUnreadable(const std::vector<UnreadablePolicy> &found,
                                        const std::vector<UnreadablePolicy> &known) {
  for (const UnreadablePolicy &entry : found) {
    const bool logged = std::any_of(known.cbegin(), known.cend(), [&entry](const UnreadablePolicy &k) {
      return k.stored == entry.stored;
    });
    if (!logged) {
      ConnectionLog::instance().record(
          QStringLiteral("WARNING"), QStringLiteral("application"),
          QStringLiteral("A saved policy (id %1) cannot be read: %2; it is kept stored unchanged and not offered")
              .arg(entry.id ? QString::number(*entry.id) : QStringLiteral("none"), entry.reason));
    }
  }
}

QList<Policy> PolicyListNotifier::readBuiltinOverrides() {
  QList<Policy> table;
  std::optional<StoredPolicies> preread = takePreread(&PolicyStoresRead::builtinOverrides);
  StoredPolicies read =
      preread ? std::move(*preread) : readPolicyList(m_storage, setting::builtinPolicyOverrides);
  noteUnreadable(read.unreadable, m_unreadableOverrides);
  m_unreadableOverrides = std::move(read.unreadable);
  for (const Policy &policy : read.policies) {
    if (policy.isBuiltin && policy.id) {
      putById(table, policy);
    }
  }
  return table;
}

void PolicyListNotifier::writeBuiltinOverrides(const QList<Policy> &overrides) {
  writePolicyList(m_storage, setting::builtinPolicyOverrides, overrides, m_unreadableOverrides);
}

QString PolicyListNotifier::unreadableNotice() const {
  if (m_unreadable.empty()) {
    return QString();
  }
  const QString language = AppI18n::activeLanguage();
  QStringList names;
  for (const UnreadablePolicy &policy : m_unreadable) {
    names << quoted(!policy.name.isEmpty() ? policy.name
                    : policy.id           ? QStringLiteral("#%1").arg(*policy.id)
                                          : QStringLiteral("?"),
                    language);
  }
  return AppI18n::pickCurrent(QStringLiteral("A saved policy cannot be read: {names}. It is kept unchanged and is not "
                                             "offered until it is repaired or restored from a backup."),
                              QStringLiteral("无法读取已保存的策略：{names}。它已原样保留，在修复或从备份恢复之前不会提供。"))
      .replace(QStringLiteral("{names}"), AppI18n::localeFor(language).createSeparatedList(names));
}

qint64 PolicyListNotifier::nextId(const QList<Policy> &custom) {
  qint64 largest = kFirstCustomIdFloor;
  for (const Policy &policy : custom) {
    largest = std::max(largest, policy.id.value_or(0));
  }
  return largest + 1;
}

} // namespace zarv
