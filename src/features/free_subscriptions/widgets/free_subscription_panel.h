#pragma once

// The free-subscription catalog as a list to tick and import: a thin view of
// FreeSubscriptionPanelModel, which holds what it shows and does.

#include "features/free_subscriptions/providers/free_subscription_panel_model.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zarv {

class FreeSubscriptionPanel : public QWidget {
  Q_OBJECT
public:
  FreeSubscriptionPanel(FreeSubscriptionCatalog &catalog, FreeSubscriptionPanelModel::Callbacks callbacks,
                        QWidget *parent = nullptr);

  FreeSubscriptionPanelModel &model() { return *m_model; }

private:
  void rebuild();

  FreeSubscriptionPanelModel *m_model;
  QLabel *m_hint;
  QCheckBox *m_selectAll;
  QPushButton *m_refresh;
  QLabel *m_error;
  QWidget *m_rows;
  QVBoxLayout *m_rowsLayout;
  QLabel *m_empty;
  QLabel *m_groupFailure;
  QPushButton *m_importSelected;
};

} // namespace zarv
