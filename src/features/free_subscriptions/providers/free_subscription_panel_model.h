#pragma once

// What the free-subscription panel shows and does, without widgets: the
// selection, the results of this panel's imports, the user's existing URLs,
// the busy and group-failure flags, the texts and which controls are
// enabled. The panel widget draws it and forwards clicks.

#include "features/free_subscriptions/models/free_subscription.h"
#include "features/free_subscriptions/services/free_subscription_catalog.h"

#include <QCoroFwd>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

namespace zarv {

class FreeSubscriptionPanelModel : public QObject {
  Q_OBJECT
public:
  using Translate = std::function<QString(const QString &zh, const QString &en)>;
  struct Callbacks {
    FreeSubscriptionCatalog::UrlReader readUrls;
    FreeSubscriptionCatalog::EntryImporter importEntry;
    Translate translate;
    std::function<void(bool)> onBusy;
    // Optional: the entries added and their total node count.
    std::function<QCoro::Task<void>(QList<FreeSubscription>, int)> sidebarHandler;
    std::function<QCoro::Task<void>(FreeSubscription)> connect;
  };
  enum class EntryAction { import, retry, connect };
  struct Row {
    FreeSubscription entry;
    bool selected = false;
    bool checkEnabled = false;
    bool added = false;
    bool failed = false;
    bool buttonEnabled = false;
    EntryAction action = EntryAction::import;
    QString buttonText;
  };

  FreeSubscriptionPanelModel(FreeSubscriptionCatalog &catalog, Callbacks callbacks, QObject *parent = nullptr);

  // Starts the catalog's refresh and reads the existing URLs, as the panel
  // does when it opens.
  void open();

  bool available() const;
  bool busy() const;
  QString hint() const;
  QString unavailableText() const;
  QString selectAllText() const;
  bool allSelected() const;
  bool selectAllEnabled() const;
  QString refreshText() const;
  bool refreshEnabled() const;
  // Empty when there is no error.
  QString errorText() const;
  // Empty when the catalog has entries.
  QString emptyText() const;
  QString groupFailureText() const; // empty unless set
  QString importSelectedText() const;
  bool importSelectedEnabled() const;
  QList<Row> rows() const;
  QString addedText() const;
  QString failedText() const;
  const QSet<qint64> &selected() const { return m_selected; }

  void setAllSelected(bool selected);
  void setSelected(qint64 id, bool selected);
  void refresh();
  QCoro::Task<void> importSelected();
  // The row's button: import or retry this entry alone, or connect it.
  QCoro::Task<void> activate(qint64 id);
  QCoro::Task<void> readUrls();
  QCoro::Task<void> import(QList<FreeSubscription> entries);

Q_SIGNALS:
  void changed();

private:
  void catalogChanged();
  bool isAdded(const FreeSubscription &entry) const;
  QString t(const char *zh, const char *en) const;

  FreeSubscriptionCatalog &m_catalog;
  Callbacks m_callbacks;
  QSet<qint64> m_selected;
  QHash<qint64, FreeImportResult> m_results;
  QSet<QString> m_existingUrls;
  bool m_busy = false;
  bool m_groupFailure = false;
  bool m_firstSelectionDone = false;
};

} // namespace zarv
