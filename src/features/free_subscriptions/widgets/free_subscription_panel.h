#pragma once

// The free-subscription catalog as a list to tick and import: a thin view of
// FreeSubscriptionPanelModel, which holds what it shows and does.

#include "features/free_subscriptions/providers/free_subscription_panel_model.h"

#include <QHash>
#include <QList>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zarv {

class OverflowTooltipText;

class FreeSubscriptionPanel : public QWidget {
  Q_OBJECT
public:
  FreeSubscriptionPanel(FreeSubscriptionCatalog &catalog, FreeSubscriptionPanelModel::Callbacks callbacks,
                        QWidget *parent = nullptr);

  FreeSubscriptionPanelModel &model() { return *m_model; }

private:
  // The widgets of one entry's row, kept while the entry stays in the
  // catalog so that a click is never answered by deleting the control that
  // is still handling it.
  struct EntryRow {
    QWidget *line = nullptr;
    QCheckBox *check = nullptr;
    OverflowTooltipText *name = nullptr;
    QLabel *added = nullptr;
    QLabel *failed = nullptr;
    QPushButton *button = nullptr;
  };

  void rebuild();
  EntryRow createRow(qint64 id);
  void updateRow(const EntryRow &row, const FreeSubscriptionPanelModel::Row &data);

  FreeSubscriptionPanelModel *m_model;
  QLabel *m_hint;
  QCheckBox *m_selectAll;
  QPushButton *m_refresh;
  QLabel *m_error;
  QWidget *m_rows;
  QVBoxLayout *m_rowsLayout;
  QHash<qint64, EntryRow> m_entryRows;
  QList<qint64> m_rowOrder;
  QLabel *m_empty;
  QLabel *m_groupFailure;
  QPushButton *m_importSelected;
};

} // namespace zarv
