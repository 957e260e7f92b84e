/*
 * Holds the state behind the free-subscription panel and turns it into rows, texts and enabled
 * flags. Most answers are computed on request from the catalog and a few sets kept here, and
 * changed() tells the view to read them again. Both importSelected() and a row's import or retry
 * end in import(), which allows one run at a time, records results as they arrive and then hands
 * new entries to the sidebar. Coroutines hold a QPointer to the model, because the panel can be
 * closed while they wait.
 */
#include "features/free_subscriptions/providers/free_subscription_panel_model.h"

#include "base/async/async.h"

#include <QCoroTask>

namespace zarv {

FreeSubscriptionPanelModel::FreeSubscriptionPanelModel(FreeSubscriptionCatalog &catalog, Callbacks callbacks,
                                                       QObject *parent)
    : QObject(parent), m_catalog(catalog), m_callbacks(std::move(callbacks)) {
  QObject::connect(&m_catalog, &FreeSubscriptionCatalog::changed, this, &FreeSubscriptionPanelModel::catalogChanged);
  // The catalog may already hold entries and would then send no signal for them, so the first
  // selection is tried at once.
  catalogChanged();
}

void FreeSubscriptionPanelModel::open() {
  if (!available()) {
    return;
  }
  // The two reads run independently, so a failed catalog refresh does not keep the existing URLs
  // from being read.
  runDetached(m_catalog.refresh(), QStringLiteral("Free catalog refresh"));
  runDetached(readUrls(), QStringLiteral("Free subscription URLs"));
}

QString FreeSubscriptionPanelModel::t(const char *zh, const char *en) const {
  const QString chinese = QString::fromUtf8(zh);
  const QString english = QString::fromUtf8(en);
  // English is the fallback when no translator is supplied.
  return m_callbacks.translate ? m_callbacks.translate(chinese, english) : english;
}

void FreeSubscriptionPanelModel::catalogChanged() {
  // The first entry is ticked once, when entries first appear. The flag keeps later changes from
  // undoing the user's choice: with entries 7 and 9, 7 is ticked, and if the user unticks it, a
  // refresh leaves it unticked.
  if (!m_firstSelectionDone && !m_catalog.entries().isEmpty()) {
    m_selected.insert(m_catalog.entries().first().id);
    m_firstSelectionDone = true;
  }
  Q_EMIT changed();
}

bool FreeSubscriptionPanelModel::available() const { return m_catalog.available(); }

bool FreeSubscriptionPanelModel::busy() const { return m_catalog.importing() || m_busy; }

bool FreeSubscriptionPanelModel::isAdded(const FreeSubscription &entry) const {
  // An entry counts as added either because its trimmed URL is among the user's own, or because an
  // import in this panel ended as added or existing. The second test covers the time before the
  // URLs are read again.
  if (m_existingUrls.contains(entry.url.trimmed())) {
    return true;
  }
  const auto result = m_results.constFind(entry.id);
  return result != m_results.constEnd() &&
         (result->status == FreeImportStatus::added || result->status == FreeImportStatus::existing);
}

QString FreeSubscriptionPanelModel::hint() const {
  return t("勾选订阅后导入，也可单独导入。成功后可在订阅列表管理和更新。",
           "Select subscriptions to import, or import one at a time. Manage and refresh them in your subscription list.");
}

QString FreeSubscriptionPanelModel::unavailableText() const {
  return t("此版本未配置免费订阅服务，暂不可用。", "Free subscriptions are not available in this build.");
}

QString FreeSubscriptionPanelModel::selectAllText() const { return t("全选", "Select all"); }

bool FreeSubscriptionPanelModel::allSelected() const {
  const QList<FreeSubscription> &entries = m_catalog.entries();
  // An empty catalog must not show a ticked "Select all", which the loop alone would produce.
  if (entries.isEmpty()) {
    return false;
  }
  for (const FreeSubscription &entry : entries) {
    if (!m_selected.contains(entry.id)) {
      return false;
    }
  }
  return true;
}

bool FreeSubscriptionPanelModel::selectAllEnabled() const {
  return !m_catalog.importing() && !m_busy && !m_catalog.entries().isEmpty();
}

QString FreeSubscriptionPanelModel::refreshText() const { return t("刷新", "Refresh"); }

bool FreeSubscriptionPanelModel::refreshEnabled() const {
  return available() && !m_catalog.loading() && !m_catalog.importing() && !m_busy;
}

QString FreeSubscriptionPanelModel::errorText() const {
  if (m_catalog.lastError().isEmpty()) {
    return QString();
  }
  // The value "report" marks an import that was saved but whose statistics event was not
  // delivered. Any other non-empty error is shown as a failed catalog update.
  if (m_catalog.lastError() == QLatin1String("report")) {
    return t("订阅已保存，统计暂未上报。", "Subscription saved; reporting is unavailable.");
  }
  return t("目录更新失败，已保留本地缓存，请稍后刷新。",
           "Could not update the catalog. Cached entries are kept; refresh to retry.");
}

QString FreeSubscriptionPanelModel::emptyText() const {
  if (!m_catalog.entries().isEmpty()) {
    return QString();
  }
  return m_catalog.loading() ? t("正在获取免费订阅…", "Loading free subscriptions…")
                             : t("暂无免费订阅", "No free subscriptions yet");
}

QString FreeSubscriptionPanelModel::groupFailureText() const {
  return m_groupFailure ? t("节点已保留，创建节点组失败，请重新选择来源后重试。",
                            "Saved nodes are kept. Could not create the group; select the sources and retry.")
                        : QString();
}

QString FreeSubscriptionPanelModel::importSelectedText() const {
  if (busy()) {
    return t("正在导入…", "Importing…");
  }
  return t("导入所选", "Import selected") + QStringLiteral(" (") + QString::number(m_selected.size()) +
         QStringLiteral(")");
}

bool FreeSubscriptionPanelModel::importSelectedEnabled() const {
  return !m_catalog.importing() && !m_busy && !m_selected.isEmpty();
}

QList<FreeSubscriptionPanelModel::Row> FreeSubscriptionPanelModel::rows() const {
  QList<Row> rows;
  const bool idle = !m_catalog.importing() && !m_busy;
  for (const FreeSubscription &entry : m_catalog.entries()) {
    Row row;
    row.entry = entry;
    row.selected = m_selected.contains(entry.id);
    row.added = isAdded(entry);
    // The contains() test is needed because value() returns a default result for an unknown id,
    // and the default status is failed. Without it, entries never imported would show as failures.
    row.failed = m_results.value(entry.id).status == FreeImportStatus::failed && m_results.contains(entry.id);
    // An added entry can't be ticked again, but its button stays enabled because it then connects
    // the subscription.
    row.checkEnabled = idle && !row.added;
    row.buttonEnabled = idle;
    // Failure is tested first, so an entry whose URL is already known but whose last import failed
    // offers a retry and not a connection.
    if (row.failed) {
      row.action = EntryAction::retry;
      row.buttonText = t("重试", "Retry");
    } else if (row.added) {
      row.action = EntryAction::connect;
      row.buttonText = t("连接订阅", "Connect subscription");
    } else {
      row.action = EntryAction::import;
      row.buttonText = t("导入", "Import");
    }
    rows.append(row);
  }
  return rows;
}

QString FreeSubscriptionPanelModel::addedText() const { return t("已添加", "Added"); }

QString FreeSubscriptionPanelModel::failedText() const {
  return t("导入失败，请检查订阅地址和网络后重试", "Import failed. Check the subscription URL and connection, then retry.");
}

void FreeSubscriptionPanelModel::setAllSelected(bool selected) {
  // Clearing first also drops ids that have left the catalog. Entries already added are ticked
  // too, as allSelected() requires every entry to be in the set.
  m_selected.clear();
  if (selected) {
    for (const FreeSubscription &entry : m_catalog.entries()) {
      m_selected.insert(entry.id);
    }
  }
  Q_EMIT changed();
}

void FreeSubscriptionPanelModel::setSelected(qint64 id, bool selected) {
  if (selected) {
    m_selected.insert(id);
  } else {
    m_selected.remove(id);
  }
  Q_EMIT changed();
}

void FreeSubscriptionPanelModel::refresh() { runDetached(m_catalog.refresh(), QStringLiteral("Free catalog refresh")); }

QCoro::Task<void> FreeSubscriptionPanelModel::readUrls() {
  QPointer<FreeSubscriptionPanelModel> self(this);
  try {
    const QStringList urls = co_await m_callbacks.readUrls();
    if (!self) {
      co_return;
    }
    // The old set is emptied only once the new list has arrived, so a failed read leaves the rows
    // as they were.
    m_existingUrls.clear();
    for (const QString &url : urls) {
      m_existingUrls.insert(url.trimmed());
    }
    Q_EMIT changed();
  } catch (...) {
    // The old set stays.
  }
}

QCoro::Task<void> FreeSubscriptionPanelModel::importSelected() {
  // The list follows the catalog's order, since the set has none, and selected ids no longer in
  // the catalog are left out.
  QList<FreeSubscription> chosen;
  for (const FreeSubscription &entry : m_catalog.entries()) {
    if (m_selected.contains(entry.id)) {
      chosen.append(entry);
    }
  }
  co_await import(std::move(chosen));
}

QCoro::Task<void> FreeSubscriptionPanelModel::activate(qint64 id) {
  // rows() returns a snapshot, so the action taken matches the state at the click even if the
  // catalog changes during an await. An unknown id does nothing.
  for (const Row &row : rows()) {
    if (row.entry.id != id) {
      continue;
    }
    if (row.action == EntryAction::connect) {
      if (m_callbacks.connect) {
        const FreeSubscription entry = row.entry;
        co_await m_callbacks.connect(entry);
      }
    } else {
      QList<FreeSubscription> one{row.entry};
      co_await import(std::move(one));
    }
    co_return;
  }
}

QCoro::Task<void> FreeSubscriptionPanelModel::import(QList<FreeSubscription> entries) {
  // m_busy is needed beside the catalog's own flag because this run goes on after the catalog has
  // finished, while the URLs are read again and the sidebar handler works. It is set before the
  // first await, so a second click returns here.
  if (m_catalog.importing() || m_busy) {
    co_return;
  }
  QPointer<FreeSubscriptionPanelModel> self(this);
  m_busy = true;
  m_groupFailure = false;
  if (m_callbacks.onBusy) {
    m_callbacks.onBusy(true);
  }
  Q_EMIT changed();
  try {
    // The callback holds the QPointer because the import can outlast the panel. Each result
    // updates its row at once. A success is unticked, while a failure stays ticked so the next
    // "Import selected" includes it.
    FreeSubscriptionCatalog::ResultCallback onResult = [self](qint64 id, FreeImportResult result) {
      if (!self) {
        return;
      }
      self->m_results.insert(id, result);
      if (result.status != FreeImportStatus::failed) {
        self->m_selected.remove(id);
      }
      Q_EMIT self->changed();
    };
    const QHash<qint64, FreeImportResult> results =
        co_await m_catalog.importEntries(entries, m_callbacks.readUrls, onResult, m_callbacks.importEntry);
    if (self) {
      co_await readUrls();
    }
    // Only newly added entries are passed on. For example, results of added with 5 nodes,
    // existing, and added with 3 nodes give two entries and a count of 8.
    QList<FreeSubscription> added;
    int nodes = 0;
    for (const FreeSubscription &entry : entries) {
      const FreeImportResult result = results.value(entry.id);
      if (results.contains(entry.id) && result.status == FreeImportStatus::added) {
        added.append(entry);
        nodes += result.nodeCount;
      }
    }
    if (self && !added.isEmpty() && m_callbacks.sidebarHandler) {
      co_await m_callbacks.sidebarHandler(added, nodes);
    }
  } catch (...) {
    // Reached when the catalog's import or the sidebar handler throws; readUrls() swallows its own
    // errors. The flag lasts until the next import starts.
    if (self) {
      m_groupFailure = true;
    }
  }
  // Runs after success and failure alike; otherwise the controls would stay disabled and import()
  // would refuse every later call.
  if (self) {
    m_busy = false;
    if (m_callbacks.onBusy) {
      m_callbacks.onBusy(false);
    }
    Q_EMIT changed();
  }
}

} // namespace zarv
