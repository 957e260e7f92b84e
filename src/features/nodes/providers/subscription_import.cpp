/*
 * Runs the import of subscriptions, both one typed in by name and URL and one taken from a free
 * entry, and holds the form state around it: mode, update interval, busy flags and error text. A
 * typed import goes through check(), is stored by the service, and then the node list and the
 * subscription list are brought up to date. Storing is the point of no return: errors before it
 * are failures, errors after it only add to the success message. The coroutines copy what they
 * need from the model before their first co_await, because the model may be gone when they resume.
 */
#include "features/nodes/providers/subscription_import.h"

#include "base/async/completion.h"

#include "base/exceptions.h"
#include "base/i18n/user_message.h"
#include "base/json/json.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/services/nodes_service.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>

#include <nlohmann/json.hpp>

namespace zarv {

SubscriptionImportModel::SubscriptionImportModel(Stores stores, bool initialFree, Translate translate,
                                                 QObject *parent)
    : QObject(parent), m_stores(stores), m_translate(std::move(translate)), m_free(initialFree) {}

// The callbacks capture plain pointers to the two notifiers and Stores is handed the service
// itself, so all three must outlive every import still running, even one whose model has been
// destroyed.
SubscriptionImportModel::Stores SubscriptionImportModel::storesOf(NodesService &service, NodesNotifier &nodes,
                                                                 SubscriptionsNotifier &subscriptions) {
  NodesNotifier *list = &nodes;
  SubscriptionsNotifier *subscriptionList = &subscriptions;
  return Stores{service, [list] { return list->refresh(); }, [subscriptionList] { return subscriptionList->reload(); }};
}

void SubscriptionImportModel::setFreeMode(bool free) {
  if (controlsEnabled() && m_free != free) {
    m_free = free;
    Q_EMIT changed();
  }
}

// A value that intervalHours() does not list is ignored without a signal, as is a repeat of the
// current one.
void SubscriptionImportModel::setIntervalHours(int hours) {
  if (controlsEnabled() && intervalHours().contains(hours) && m_hours != hours) {
    m_hours = hours;
    Q_EMIT changed();
  }
}

QString SubscriptionImportModel::intervalText(int hours) const {
  return pluralForm(hours, tr(QStringLiteral("%n hour|%n hours"), QStringLiteral("%n 小时")));
}

// Unlike the setters above, this one does not ask controlsEnabled(), so the busy flag can be set
// and cleared in any state.
void SubscriptionImportModel::setFreeBusy(bool busy) {
  if (m_freeBusy != busy) {
    m_freeBusy = busy;
    Q_EMIT changed();
  }
}

// Returns the text to show, or an empty string when both fields pass. The name is tested first, so
// with both wrong only the name is reported. The prefix test is case-sensitive: an address
// starting with HTTP in capitals is refused.
QString SubscriptionImportModel::check(const QString &name, const QString &url) const {
  if (name.trimmed().isEmpty()) {
    return tr(QStringLiteral("Enter a subscription name"), QStringLiteral("请输入订阅名称"));
  }
  if (!url.trimmed().startsWith(QLatin1String("http"), Qt::CaseSensitive)) {
    return tr(QStringLiteral("The subscription URL must start with http/https"),
              QStringLiteral("订阅 URL 必须以 http/https 开头"));
  }
  return {};
}

QCoro::Task<SubscriptionImportModel::Outcome> SubscriptionImportModel::submit(QString name, QString url) {
  // A second call during a running submission changes nothing and emits nothing.
  if (m_submitting) {
    co_return Outcome{};
  }
  name = name.trimmed();
  url = url.trimmed();
  const QString refused = check(name, url);
  if (!refused.isEmpty()) {
    m_error = refused;
    Q_EMIT changed();
    co_return Outcome{};
  }
  m_submitting = true;
  m_error.clear();
  Q_EMIT changed();
  // After the co_await below, members may be touched only through this guarded pointer; the copies
  // that follow serve everything else.
  QPointer<SubscriptionImportModel> self(this);
  const Stores stores = m_stores;
  const Translate translate = m_translate;
  const qint64 interval = intervalSeconds();

  // Each submission has its own cancel token, shared with the service call and with
  // cancelSubmit().
  auto cancel = std::make_shared<Completion>();
  m_cancel = cancel;
  QString failure;
  bool stored = false;
  try {
    co_await stores.service.addSubscription(interval, name, url, cancel);
    stored = true;
  } catch (const SubscriptionDownloadException &download) {
    // A cancelled download leaves the text empty, so the form becomes usable again without showing
    // an error.
    failure = download.cancelled() ? QString()
              : download.tooSlow()
                  ? translate(QStringLiteral("The subscription server was too slow: the download did not finish in "
                                             "time. Try again later."),
                              QStringLiteral("订阅服务器响应太慢，下载未能在时限内完成，请稍后重试"))
              : download.viaProxy()
                  ? translate(QStringLiteral("Unable to download through the current proxy or directly. Check the "
                                             "connection and URL."),
                              QStringLiteral("无法通过当前代理或直连下载订阅，请检查代理连接和订阅地址"))
                  : translate(QStringLiteral("Unable to download directly. Connect a working node and try again."),
                              QStringLiteral("无法直连下载订阅，请先连接可用节点后重试"));
  } catch (const std::exception &error) {
    failure =
        withReasonColon(translate(QStringLiteral("Import failed"), QStringLiteral("导入失败"))) + userMessage(error);
  }
  // Comparing the tokens makes sure that only this submission's own token is dropped.
  if (self && m_cancel == cancel) {
    m_cancel.reset();
  }
  // A cancel that came after the download still leaves the subscription
  // stored, and it is reported as added below.
  if (!stored) {
    if (self) {
      m_submitting = false;
      m_error = failure;
      Q_EMIT changed();
    }
    co_return Outcome{};
  }

  // The subscription is stored from here on: whatever follows, the dialog
  // reports it as added, since importing it again would store a copy.
  QString refreshFailure;
  try {
    co_await stores.refreshNodes();
  } catch (const std::exception &error) {
    refreshFailure = userMessage(error);
  }
  // Runs even when refreshing the nodes failed, since the new subscription is already stored.
  stores.reloadSubscriptions();
  // arg() applies to the quoted part alone, so the name is placed between the quotes before the
  // pieces are joined.
  QString message = translate(QStringLiteral("Added subscription"), QStringLiteral("已添加订阅")) + QLatin1Char(' ') +
                    translate(QStringLiteral("“%1”"), QStringLiteral("「%1」")).arg(name);
  if (!refreshFailure.isEmpty()) {
    message += QStringLiteral(" · ") +
               withReasonColon(
                   translate(QStringLiteral("Refreshing the node list failed"), QStringLiteral("刷新节点列表失败"))) +
               refreshFailure;
  }
  co_return Outcome{true, message};
}

// Does nothing when no submission holds a token. It only signals; submit() then resumes and
// settles the state and the outcome.
void SubscriptionImportModel::cancelSubmit() {
  if (m_cancel) {
    m_cancel->finish();
  }
}

QCoro::Task<int> SubscriptionImportModel::importEntry(FreeSubscription entry) {
  const Stores stores = m_stores;
  const qint64 interval = intervalSeconds();
  // An exception from here reaches the caller, and neither list is reloaded.
  const int count = co_await stores.service.addSubscription(interval, entry.name, entry.url);
  stores.reloadSubscriptions();
  try {
    co_await stores.refreshNodes();
  } catch (const std::exception &) {
    // The subscription is stored; the node list catches up on its next load.
  }
  co_return count;
}

QCoro::Task<QStringList> SubscriptionImportModel::storedUrls() {
  NodesService &service = m_stores.service;
  const std::vector<OrderedJson> subscriptions = co_await service.listSubscriptions();
  QStringList urls;
  for (const OrderedJson &subscription : subscriptions) {
    // Entries without a textual url are skipped, so the result can be shorter than the stored
    // list.
    const auto url = subscription.find("url");
    if (url != subscription.end() && url->is_string()) {
      urls.append(QString::fromStdString(url->get<std::string>()));
    }
  }
  co_return urls;
}

// URLs are compared exactly apart from surrounding spaces; if several subscriptions share one, the
// first in the list is returned.
std::optional<NodeSubscription> SubscriptionImportModel::subscriptionOf(const FreeSubscription &entry,
                                                                        const QList<NodeSubscription> &subscriptions) {
  const QString url = entry.url.trimmed();
  for (const NodeSubscription &subscription : subscriptions) {
    if (subscription.url.trimmed() == url) {
      return subscription;
    }
  }
  return std::nullopt;
}

// Returns every match, in the order of the subscriptions: entries a, a against 1:a, 2:b, 3:a give
// 1, 3. The set makes repeated entries harmless and avoids a nested search.
QList<qint64> SubscriptionImportModel::idsOf(const QList<FreeSubscription> &entries,
                                             const QList<NodeSubscription> &subscriptions) {
  QSet<QString> urls;
  for (const FreeSubscription &entry : entries) {
    urls.insert(entry.url.trimmed());
  }
  QList<qint64> ids;
  for (const NodeSubscription &subscription : subscriptions) {
    if (urls.contains(subscription.url.trimmed())) {
      ids.append(subscription.id);
    }
  }
  return ids;
}

} // namespace zarv
