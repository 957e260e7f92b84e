#include "features/policy/providers/policy_list_notifier.h"

#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/app_language_notifier.h"
#include "base/i18n/user_message.h"
#include "base/i18n/desktop_i18n.h"
#include "base/async/completion.h"
#include "base/async/worker_task.h"
#include "base/memory/release_memory.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/set_aside_values.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/services/builtin_policies.h"
#include "features/policy/services/policy_rule_checks.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QCryptographicHash>
#include <QFuture>
#include <QFutureWatcher>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QPromise>

#include <algorithm>
#include <deque>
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

// What a stored text is, to tell on a worker whether a list is still what
// was read or written without reading it again (a 50 MB name takes seconds
// to read). The digest of an absent value is no digest of a text.
QByteArray textDigest(QByteArrayView text) { return QCryptographicHash::hash(text, QCryptographicHash::Sha256); }

QByteArray storedTextDigest(const std::string *text) {
  if (text == nullptr) {
    return QByteArrayLiteral("absent");
  }
  return textDigest(QByteArrayView(text->data(), static_cast<qsizetype>(text->size())));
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
  read.digest = storedTextDigest(snapshot.storedText(key.key()));
  return read;
}

// The stored text of a list: its policies, then the entries that cannot be
// read, as they were stored.
BoxText policyListText(const QString &key, const QList<Policy> &policies, const std::vector<UnreadablePolicy> &kept) {
  OrderedJson list = OrderedJson::array();
  int maps = 0;
  for (const Policy &policy : policies) {
    list.push_back(policy.toJson());
    ++maps;
  }
  for (const UnreadablePolicy &entry : kept) {
    list.push_back(json::parse(entry.stored));
    maps += list.back().is_object() ? 1 : 0;
  }
  return BoxText{key, QByteArray::fromStdString(json::dumpCompact(list)), maps};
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

constexpr unsigned kCustomList = 1;
constexpr unsigned kOverridesList = 2;

QMutex g_policyBeforeWriteMutex;
std::function<void()> g_policyBeforeWrite;

void runPolicyBeforeWriteHook() {
  std::function<void()> hook;
  {
    const QMutexLocker lock(&g_policyBeforeWriteMutex);
    hook = g_policyBeforeWrite;
  }
  if (hook) {
    hook();
  }
}

} // namespace

struct PolicyListNotifier::Lists {
  // The settings box's generation the lists were read or written at.
  quint64 generation = 0;
  QList<Policy> custom;
  std::vector<UnreadablePolicy> unreadable;
  // The saved built-ins, one per id.
  QList<Policy> overrides;
  std::vector<UnreadablePolicy> unreadableOverrides;
  // The custom list's stored value was no list (or no JSON) and was set aside.
  bool customSetAside = false;
  // The digests of the stored texts the lists stand for; empty when not known.
  QByteArray customDigest;
  QByteArray overridesDigest;
};

namespace {

using PolicyLists = PolicyListNotifier::Lists;

// The lists of what a read found: a built-in among the custom policies and a
// custom policy among the saved built-ins are not offered (and not written
// back); of two saved copies of a built-in the later one counts.
PolicyLists policyListsOf(StoredPolicies custom, StoredPolicies overrides, quint64 generation) {
  PolicyLists lists;
  lists.generation = generation;
  custom.policies.removeIf([](const Policy &p) { return p.isBuiltin; });
  lists.custom = std::move(custom.policies);
  lists.unreadable = std::move(custom.unreadable);
  lists.customSetAside = custom.setAside;
  for (const Policy &policy : std::as_const(overrides.policies)) {
    if (policy.isBuiltin && policy.id) {
      putById(lists.overrides, policy);
    }
  }
  lists.unreadableOverrides = std::move(overrides.unreadable);
  lists.customDigest = std::move(custom.digest);
  lists.overridesDigest = std::move(overrides.digest);
  return lists;
}

// On a worker: the stored value of `key` in `snapshot`, which is no list (or
// no JSON), moved aside as the window's own read moves it.
void setAsidePolicyList(const BoxLocation &box, const BoxSnapshot &snapshot, const QString &key) {
  const std::string *text = snapshot.storedText(key);
  if (text == nullptr) {
    return;
  }
  QString reason = QStringLiteral("not a list");
  try {
    json::parse(*text);
  } catch (const FormatException &error) {
    reason = error.message();
  }
  setAsideStoredText(box, key, *text, reason);
}

// On a worker: both lists as the store holds them now: `held` (at the
// store's generation now) while the stored texts are still those it stands
// for, else read anew (`reread` set).
PolicyLists currentPolicyLists(const BoxLocation &box, const PolicyLists &held, bool &reread) {
  const QStringList keys{setting::customPolicies.key(), setting::builtinPolicyOverrides.key()};
  bool customSetAside = false;
  for (;;) {
    const BoxSnapshot snapshot(box, keys);
    if (!held.customDigest.isEmpty() && !held.overridesDigest.isEmpty() &&
        held.customDigest == storedTextDigest(snapshot.storedText(keys[0])) &&
        held.overridesDigest == storedTextDigest(snapshot.storedText(keys[1]))) {
      // Only other settings were written.
      PolicyLists same = held;
      same.generation = snapshot.generation();
      return same;
    }
    reread = true;
    std::optional<StoredPolicies> custom = readPolicyList(snapshot, setting::customPolicies);
    std::optional<StoredPolicies> overrides = readPolicyList(snapshot, setting::builtinPolicyOverrides);
    if (custom && overrides) {
      PolicyLists lists = policyListsOf(std::move(*custom), std::move(*overrides), snapshot.generation());
      lists.customSetAside = lists.customSetAside || customSetAside;
      return lists;
    }
    // Another writer stored something that is no list: it is kept aside,
    // and the list reads again (as absent, or as that writer wrote it since).
    if (!custom) {
      setAsidePolicyList(box, snapshot, keys[0]);
      customSetAside = true;
    }
    if (!overrides) {
      setAsidePolicyList(box, snapshot, keys[1]);
    }
  }
}

} // namespace

// What one write hands to the next one and to the window's thread.
struct PolicyListNotifier::WriteStep {
  // The lists as the store holds them after the write (as before it when it
  // failed).
  std::shared_ptr<const PolicyLists> lists;
  // The store was written by another writer since the lists were read: they
  // were read again, and the change went over what that writer stored.
  bool reread = false;
  // The keys written.
  QStringList keys;
  std::exception_ptr error;
};

namespace {

using PolicyWriteStep = PolicyListNotifier::WriteStep;

// On a worker: `change` applied to the lists the previous write left and
// the changed lists (`parts`) written, unless the box was written since
// those lists were read or written; then again over the lists read anew.
PolicyWriteStep writePolicyChange(std::shared_ptr<const PolicyLists> stored, const BoxLocation &box,
                                  const std::function<void(PolicyLists &)> &change, unsigned parts) {
  PolicyWriteStep step;
  step.lists = std::move(stored);
  try {
    std::optional<PolicyLists> next;
    std::vector<BoxText> texts;
    for (;;) {
      if (!next) {
        next.emplace(*step.lists);
        change(*next);
        texts.clear();
        if ((parts & kCustomList) != 0) {
          texts.push_back(policyListText(setting::customPolicies.key(), next->custom, next->unreadable));
        }
        if ((parts & kOverridesList) != 0) {
          texts.push_back(
              policyListText(setting::builtinPolicyOverrides.key(), next->overrides, next->unreadableOverrides));
        }
      }
      runPolicyBeforeWriteHook();
      // The generation is compared and raised inside the write's own
      // transaction: a write of anyone else since is never overwritten.
      if (writeBoxTexts(box, step.lists->generation, texts)) {
        next->generation = step.lists->generation + 1;
        for (const BoxText &text : texts) {
          (text.key == setting::customPolicies.key() ? next->customDigest : next->overridesDigest) =
              textDigest(text.json);
        }
        for (const BoxText &text : texts) {
          step.keys.append(text.key);
        }
        step.lists = std::make_shared<const PolicyLists>(std::move(*next));
        return step;
      }
      bool reread = false;
      step.lists = std::make_shared<const PolicyLists>(currentPolicyLists(box, *step.lists, reread));
      if (reread) {
        // The change goes over what the other writer stored.
        step.reread = true;
        next.reset();
        // The worker pool's heaps keep what the read let go.
        releaseFreedMemory();
      }
    }
  } catch (...) {
    step.error = std::current_exception();
  }
  return step;
}

// The writes of one list notifier, run one after another on a worker of
// their own queue: each starts from the lists the one before it left. The
// window's thread only queues; the lists stored are the writing worker's
// alone. A worker drains the queue to its end, so the program's end (which
// waits for the worker pool) waits for every write queued.
class PolicyWriteQueue : public std::enable_shared_from_this<PolicyWriteQueue> {
public:
  explicit PolicyWriteQueue(std::shared_ptr<const PolicyLists> stored) : m_stored(std::move(stored)) {}

  QFuture<PolicyWriteStep> enqueue(const BoxLocation &box, std::function<void(PolicyLists &)> change, unsigned parts) {
    QPromise<PolicyWriteStep> promise;
    QFuture<PolicyWriteStep> ended = promise.future();
    bool start = false;
    {
      const QMutexLocker lock(&m_mutex);
      m_jobs.push_back(Job{box, std::move(change), parts, std::move(promise)});
      start = !m_draining;
      m_draining = true;
    }
    if (start) {
      workerPool().start([queue = shared_from_this()] { queue->drain(); });
    }
    return ended;
  }

private:
  struct Job {
    BoxLocation box;
    std::function<void(PolicyLists &)> change;
    unsigned parts = 0;
    QPromise<PolicyWriteStep> promise;
  };

  void drain() {
    for (;;) {
      std::optional<Job> job;
      {
        const QMutexLocker lock(&m_mutex);
        if (m_jobs.empty()) {
          m_draining = false;
          return;
        }
        job.emplace(std::move(m_jobs.front()));
        m_jobs.pop_front();
      }
      job->promise.start();
      PolicyWriteStep step = writePolicyChange(m_stored, job->box, job->change, job->parts);
      m_stored = step.lists;
      job->promise.addResult(std::move(step));
      job->promise.finish();
    }
  }

  QMutex m_mutex;
  std::deque<Job> m_jobs;
  bool m_draining = false;
  // Read and replaced only by the worker that drains the queue.
  std::shared_ptr<const PolicyLists> m_stored;
};

} // namespace

struct PolicyWrite::State {
  Completion done;
  std::exception_ptr error;
};

QCoro::Task<void> PolicyWrite::stored() const {
  const std::shared_ptr<State> state = m_state;
  if (!state) {
    co_return;
  }
  co_await state->done.wait();
  if (state->error) {
    std::rethrow_exception(state->error);
  }
}

bool PolicyWrite::isDone() const { return !m_state || m_state->done.isDone(); }

struct PolicyListNotifier::Writes {
  struct Queued {
    std::function<void(Lists &)> change;
    quint64 number = 0;
  };
  // Queued and not yet ended, in order.
  std::deque<Queued> queued;
  quint64 numbered = 0;
  std::shared_ptr<PolicyWriteQueue> queue;
};

void PolicyListNotifier::setBeforeWriteHook(std::function<void()> hook) {
  const QMutexLocker lock(&g_policyBeforeWriteMutex);
  g_policyBeforeWrite = std::move(hook);
}

PolicyListNotifier::PolicyListNotifier(AppStorage &storage, AppLanguageNotifier &language,
                                       PolicyIdHolder &activePolicyId, QObject *parent)
    : QObject(parent), m_storage(storage), m_language(language), m_activePolicyId(activePolicyId),
      m_writes(std::make_unique<Writes>()) {
  // The built-ins follow the language; the stored lists are held already.
  connect(&m_language, &AppLanguageNotifier::changed, this, [this](const QString &code) {
    if (m_loaded && code != m_loadedLanguage) {
      fetch(code);
    }
  });
}

// Queued writes run on: each holds what it writes. A caller awaiting one
// still learns how it ended.
PolicyListNotifier::~PolicyListNotifier() = default;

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
    QList<Policy> list = compose(language, lists());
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

QList<Policy> PolicyListNotifier::compose(const QString &language, const Lists &lists) {
  QList<Policy> list;
  for (const Policy &generated : builtinPoliciesForLanguage(language)) {
    const auto saved = std::find_if(lists.overrides.cbegin(), lists.overrides.cend(),
                                    [&generated](const Policy &p) { return p.id == generated.id; });
    list.append(saved != lists.overrides.cend() ? *saved : generated);
  }
  list.append(lists.custom);
  return list;
}

const PolicyListNotifier::Lists &PolicyListNotifier::lists() {
  if (!m_lists) {
    // Taken before the lists are read: a write in between makes the first
    // write of them read them again.
    const quint64 generation = m_storage.box()->writeCount();
    std::optional<StoredPolicies> custom = takePreread(&PolicyStoresRead::custom);
    if (!custom) {
      custom = readPolicyList(m_storage, setting::customPolicies);
    }
    std::optional<StoredPolicies> overrides = takePreread(&PolicyStoresRead::builtinOverrides);
    if (!overrides) {
      overrides = readPolicyList(m_storage, setting::builtinPolicyOverrides);
    }
    adopt(std::make_shared<const Lists>(policyListsOf(std::move(*custom), std::move(*overrides), generation)));
  }
  return *m_lists;
}

void PolicyListNotifier::adopt(std::shared_ptr<const Lists> lists) {
  noteUnreadable(lists->unreadable, m_unreadable);
  m_unreadable = lists->unreadable;
  noteUnreadable(lists->unreadableOverrides, m_unreadableOverrides);
  m_unreadableOverrides = lists->unreadableOverrides;
  m_customSetAside = m_customSetAside || lists->customSetAside;
  m_lists = std::move(lists);
}

void PolicyListNotifier::change(std::function<void(Lists &)> change, unsigned parts) {
  auto next = std::make_shared<Lists>(lists());
  change(*next);
  if (!m_writes->queue) {
    m_writes->queue = std::make_shared<PolicyWriteQueue>(m_lists);
  }
  // Every write queued runs, also once this list is gone.
  const QFuture<PolicyWriteStep> written = m_writes->queue->enqueue(m_storage.box()->location(), change, parts);
  auto state = std::make_shared<PolicyWrite::State>();
  const quint64 number = ++m_writes->numbered;
  m_writes->queued.push_back(Writes::Queued{std::move(change), number});
  // Not this list's child: whoever awaits the write learns how it ended
  // also when the list has gone meanwhile. It holds the write's state until
  // its own end, after its signal.
  auto *watcher = new QFutureWatcher<PolicyWriteStep>();
  connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, state, self = QPointer<PolicyListNotifier>(this), number] {
    watcher->deleteLater();
    std::optional<PolicyWriteStep> step;
    if (watcher->future().resultCount() > 0) {
      step = watcher->result();
    }
    // This list first, while it lives, then whoever awaits the write.
    if (self) {
      self->writeEnded(number, step);
    }
    state->error = step ? step->error
                        : std::make_exception_ptr(StateError(QStringLiteral("The policy list was not written")));
    state->done.finish();
  });
  watcher->setFuture(written);
  m_lastWrite = PolicyWrite(std::move(state));
  m_lists = std::move(next);
  publish(compose(m_loadedLanguage, *m_lists));
}

void PolicyListNotifier::writeEnded(quint64 number, const std::optional<WriteStep> &step) {
  if (m_writes->queued.empty() || m_writes->queued.front().number != number) {
    return;
  }
  m_writes->queued.pop_front();
  if (!step) {
    return;
  }
  if (!step->keys.isEmpty()) {
    m_storage.box()->announceWritten(step->keys);
  }
  if (!step->reread && !step->error) {
    // The lists held are the stored ones with the writes still queued.
    return;
  }
  // Read anew, or the change is not stored: what the store holds, with the
  // writes still queued, is shown.
  auto lists = std::make_shared<Lists>(*step->lists);
  for (const Writes::Queued &queued : m_writes->queued) {
    queued.change(*lists);
  }
  adopt(std::move(lists));
  if (m_loaded) {
    publish(compose(m_loadedLanguage, *m_lists));
  }
}

Policy PolicyListNotifier::save(const Policy &policy) {
  ensurePolicyWritable(policy);
  ensureCurrent();
  if (policy.isBuiltin) {
    const QList<Policy> current = m_value.value_or(QList<Policy>());
    const bool known = policy.id && std::any_of(current.cbegin(), current.cend(), [&](const Policy &p) {
                         return p.isBuiltin && p.id == policy.id;
                       });
    if (!known) {
      throw FormatException(QStringLiteral("Unknown built-in policy"));
    }
    change([policy](Lists &lists) { putById(lists.overrides, policy); }, kOverridesList);
    return policy;
  }

  Policy stored = policy;
  stored.isBuiltin = false;
  if (!stored.id) {
    stored.id = nextId(lists().custom);
  }
  change([stored](Lists &lists) { putById(lists.custom, stored); }, kCustomList);
  return stored;
}

void PolicyListNotifier::remove(qint64 id) {
  ensureCurrent();
  const QList<Policy> current = m_value.value_or(QList<Policy>());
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
  change([id](Lists &lists) { lists.custom.removeIf([id](const Policy &p) { return p.id == id; }); }, kCustomList);
}

void PolicyListNotifier::restoreBuiltins() {
  lists();
  m_loaded = true;
  m_loadedLanguage = m_language.value();
  change([](Lists &lists) { lists.overrides.clear(); }, kOverridesList);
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
