#pragma once

// What the import-subscription dialog shows and does, without widgets: the
// mode, the update interval, the manual import's checks, its download
// through the nodes service and its messages, the import of one free-catalog
// entry, and which stored subscription a free entry connects or hands to the
// nodes page.

#include "features/free_subscriptions/models/free_subscription.h"
#include "features/nodes/models/node_subscription.h"

#include <QCoroFwd>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zarv {

class Completion;
class NodesNotifier;
class NodesService;
class SubscriptionsNotifier;

// Connects a stored subscription through connection control. The
// composition root registers it; the dialog that offers "connect" reads it.
struct SubscriptionConnector {
  std::function<QCoro::Task<void>(NodeSubscription)> connect;
};
struct SubscriptionConnectorProviderKey {
  using Type = SubscriptionConnector;
  static constexpr const char *name = "subscriptionConnectorProvider";
};

class SubscriptionImportModel : public QObject {
  Q_OBJECT
public:
  using Translate = std::function<QString(const QString &en, const QString &zh)>;
  // What an import writes through: the nodes service, the node list's
  // refresh and the subscription list's reload.
  struct Stores {
    NodesService &service;
    std::function<QCoro::Task<void>()> refreshNodes;
    std::function<QList<NodeSubscription>()> reloadSubscriptions;
  };
  static Stores storesOf(NodesService &service, NodesNotifier &nodes, SubscriptionsNotifier &subscriptions);
  // What a manual import ended in.
  struct Outcome {
    bool stored = false;  // the dialog closes
    QString message;      // for the window's message bar when stored
  };

  static constexpr int kDefaultHours = 6;
  static QList<int> intervalHours() { return {1, 6, 12, 24}; }

  SubscriptionImportModel(Stores stores, bool initialFree, Translate translate, QObject *parent = nullptr);

  bool freeMode() const { return m_free; }
  void setFreeMode(bool free);
  int intervalHoursValue() const { return m_hours; }
  qint64 intervalSeconds() const { return qint64(m_hours) * 3600; }
  void setIntervalHours(int hours);
  // "6 hours".
  QString intervalText(int hours) const;

  bool isSubmitting() const { return m_submitting; }
  bool isFreeBusy() const { return m_freeBusy; }
  void setFreeBusy(bool busy);
  // Mode chips and interval chips. Cancel and close stay enabled: they stop
  // a running import.
  bool controlsEnabled() const { return !m_submitting && !m_freeBusy; }
  const QString &error() const { return m_error; }

  // The message of the first failed check of a manual import, empty when
  // both pass. Checked on the trimmed texts.
  QString check(const QString &name, const QString &url) const;
  // The manual import: checks, download and store, node list refresh,
  // subscription list reload. Stored also when only the refresh after the
  // store failed: the message then says so, and the dialog must not offer
  // a retry that would store a second copy. Safe after the model is gone.
  QCoro::Task<Outcome> submit(QString name, QString url);
  // Stops a running manual import's download at once; it then ends without
  // an error message and stores nothing.
  void cancelSubmit();
  // One free-catalog entry: stored with the interval, lists reloaded, a
  // failed node refresh ignored. The number of nodes.
  QCoro::Task<int> importEntry(FreeSubscription entry);
  // The URLs of the stored subscriptions.
  QCoro::Task<QStringList> storedUrls();

  // The first stored subscription with the entry's trimmed URL.
  static std::optional<NodeSubscription> subscriptionOf(const FreeSubscription &entry,
                                                        const QList<NodeSubscription> &subscriptions);
  // The ids of the stored subscriptions whose trimmed URL is one of the
  // entries', in list order.
  static QList<qint64> idsOf(const QList<FreeSubscription> &entries, const QList<NodeSubscription> &subscriptions);

Q_SIGNALS:
  void changed();

private:
  QString tr(const QString &en, const QString &zh) const { return m_translate(en, zh); }

  Stores m_stores;
  Translate m_translate;
  bool m_free;
  int m_hours = kDefaultHours;
  bool m_submitting = false;
  bool m_freeBusy = false;
  QString m_error;
  std::shared_ptr<Completion> m_cancel;
};

} // namespace zarv
