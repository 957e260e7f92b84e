/*
 * Shows the free catalog as a list of selectable rows with controls to refresh and import. The
 * widgets keep no state of their own: user actions go to FreeSubscriptionPanelModel, and its
 * `changed` signal leads to rebuild(), which copies the model's texts and flags back into the
 * widgets. Row widgets are kept by entry id and reused, so a row survives the updates that its own
 * controls set off. Signals of the check boxes are blocked while model state is written into them.
 */
#include "features/free_subscriptions/widgets/free_subscription_panel.h"

#include "base/async/async.h"
#include "shared/widgets/dialog_button.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/wrapped_label.h"

#include <QCheckBox>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace zarv {

namespace {

// Includes the alpha channel, which the plain name() would drop; translucent theme colours need it
// in a style sheet.
QString colour(const QColor &c) { return c.name(QColor::HexArgb); }

} // namespace

FreeSubscriptionPanel::FreeSubscriptionPanel(FreeSubscriptionCatalog &catalog,
                                             FreeSubscriptionPanelModel::Callbacks callbacks, QWidget *parent)
    : QWidget(parent), m_model(new FreeSubscriptionPanelModel(catalog, std::move(callbacks), this)) {
  setObjectName(QStringLiteral("free-subscription-panel"));
  const AppTheme theme = AppTheme::dark();
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  m_hint = new WrappedLabel(this);
  m_hint->setObjectName(QStringLiteral("free-panel-hint"));
  m_hint->setWordWrap(true);
  m_hint->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textSecondary.name()));
  column->addWidget(m_hint);

  auto *bar = new QHBoxLayout();
  m_selectAll = new QCheckBox(this);
  m_selectAll->setObjectName(QStringLiteral("free-panel-select-all"));
  // Reacts to `toggled`, which programmatic changes emit too; rebuild() therefore blocks it while
  // it sets the box.
  connect(m_selectAll, &QCheckBox::toggled, this, [this](bool on) { m_model->setAllSelected(on); });
  bar->addWidget(m_selectAll);
  bar->addStretch(1);
  m_refresh = new QPushButton(this);
  m_refresh->setObjectName(QStringLiteral("free-panel-refresh"));
  styleDialogButton(m_refresh, DialogButtonRole::secondary);
  connect(m_refresh, &QPushButton::clicked, this, [this] { m_model->refresh(); });
  bar->addWidget(m_refresh);
  column->addLayout(bar);

  m_error = new WrappedLabel(this);
  m_error->setObjectName(QStringLiteral("free-panel-error"));
  m_error->setWordWrap(true);
  m_error->setStyleSheet(QStringLiteral("color: %1;").arg(theme.danger.name()));
  column->addWidget(m_error);

  m_rows = new QWidget(this);
  m_rowsLayout = new QVBoxLayout(m_rows);
  m_rowsLayout->setContentsMargins(0, 0, 0, 0);
  m_rowsLayout->setSpacing(6);
  column->addWidget(m_rows);

  m_empty = new WrappedLabel(this);
  m_empty->setObjectName(QStringLiteral("free-panel-empty"));
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setWordWrap(true);
  m_empty->setMinimumHeight(80);
  m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textDim.name()));
  column->addWidget(m_empty);

  m_groupFailure = new WrappedLabel(this);
  m_groupFailure->setObjectName(QStringLiteral("free-panel-group-failure"));
  m_groupFailure->setWordWrap(true);
  m_groupFailure->setStyleSheet(QStringLiteral("color: %1;").arg(theme.danger.name()));
  column->addWidget(m_groupFailure);

  m_importSelected = new QPushButton(this);
  m_importSelected->setObjectName(QStringLiteral("free-panel-import-selected"));
  styleDialogButton(m_importSelected, DialogButtonRole::primary);
  // The import is a coroutine and a click handler cannot wait for it, so it runs detached;
  // progress comes back through the model's `changed` signal.
  connect(m_importSelected, &QPushButton::clicked, this,
          [this] { runDetached(m_model->importSelected(), QStringLiteral("Free subscription import")); });
  column->addWidget(m_importSelected);

  // Connected before open(), so that changes it causes reach the widgets. The direct rebuild()
  // before it gives the controls their first texts and states, which the code above leaves unset.
  connect(m_model, &FreeSubscriptionPanelModel::changed, this, &FreeSubscriptionPanel::rebuild);
  rebuild();
  m_model->open();
}

// Brings every widget in line with the model and can be called at any time. Without a configured
// service, the hint line carries the explanation and the select-all box, refresh, import and
// empty-list widgets are hidden.
void FreeSubscriptionPanel::rebuild() {
  const bool available = m_model->available();
  m_hint->setText(available ? m_model->hint() : m_model->unavailableText());
  {
    // setChecked() would otherwise emit `toggled` and call setAllSelected() with the derived
    // value. When the last of several rows is unticked from a full selection, for instance, the
    // box going off would clear the other rows as well.
    const QSignalBlocker block(m_selectAll);
    m_selectAll->setText(m_model->selectAllText());
    m_selectAll->setChecked(m_model->allSelected());
  }
  m_selectAll->setEnabled(m_model->selectAllEnabled());
  m_selectAll->setVisible(available);
  m_refresh->setText(m_model->refreshText());
  m_refresh->setEnabled(m_model->refreshEnabled());
  m_refresh->setVisible(available);
  m_error->setText(m_model->errorText());
  m_error->setVisible(!m_model->errorText().isEmpty());
  m_groupFailure->setText(m_model->groupFailureText());
  m_groupFailure->setVisible(!m_model->groupFailureText().isEmpty());
  m_importSelected->setText(m_model->importSelectedText());
  m_importSelected->setEnabled(m_model->importSelectedEnabled());
  m_importSelected->setVisible(available);
  m_empty->setText(m_model->emptyText());
  m_empty->setVisible(available && !m_model->emptyText().isEmpty());

  // Rows are updated in place: a row's check box or button answers its own
  // click through the model, whose change lands here while that control is
  // still inside its handler.
  // An id listed twice is one entry to the model (selection and results are
  // kept by id): it gets one row.
  QList<FreeSubscriptionPanelModel::Row> rows;
  // Ids in display order, each at its first position: 5, 7, 5 becomes 5, 7, and the second entry
  // with id 5 is not shown.
  QList<qint64> order;
  for (const FreeSubscriptionPanelModel::Row &row : m_model->rows()) {
    if (!order.contains(row.entry.id)) {
      order.append(row.entry.id);
      rows.append(row);
    }
  }
  // The layout is touched only when the ids or their order changed; a mere change of selection or
  // result goes straight to updateRow().
  if (order != m_rowOrder) {
    QHash<qint64, EntryRow> kept;
    kept.swap(m_entryRows);
    // removeWidget() only takes the line out of the layout. The widget lives on as a child of
    // m_rows and can be added again below.
    for (const qint64 id : std::as_const(m_rowOrder)) {
      m_rowsLayout->removeWidget(kept.value(id).line);
    }
    // Going from 1, 2, 3 to 3, 1, 4 moves rows 3 and 1 over from `kept`, creates row 4 and leaves
    // row 2 in `kept` to be removed.
    for (const qint64 id : std::as_const(order)) {
      EntryRow row = kept.contains(id) ? kept.take(id) : createRow(id);
      m_rowsLayout->addWidget(row.line);
      m_entryRows.insert(id, row);
    }
    // An entry that left the catalog: gone after the current event.
    for (const EntryRow &gone : std::as_const(kept)) {
      // Hidden at once, because deleteLater() acts only when control returns to the event loop and
      // the line no longer has a place in the layout.
      gone.line->hide();
      gone.line->deleteLater();
    }
    m_rowOrder = order;
  }
  // Runs after the reordering, when m_entryRows holds a row for each listed id, whether new or
  // reused.
  for (const FreeSubscriptionPanelModel::Row &row : rows) {
    updateRow(m_entryRows.value(row.entry.id), row);
  }
}

// Builds the widgets of one row and connects them, without content; updateRow() fills them in. The
// handlers capture the entry id and not the entry, so a reused row keeps working after a refresh
// has replaced the entry's data.
FreeSubscriptionPanel::EntryRow FreeSubscriptionPanel::createRow(qint64 entryId) {
  const AppTheme theme = AppTheme::dark();
  const QString id = QString::number(entryId);
  EntryRow row;
  row.line = new QWidget(m_rows);
  row.line->setObjectName(QStringLiteral("free-entry-") + id);
  // Lets a plain QWidget paint the background and border of its style sheet. The selector names
  // this one object, so the frame is not repeated around the child widgets.
  row.line->setAttribute(Qt::WA_StyledBackground);
  row.line->setStyleSheet(QStringLiteral("QWidget#free-entry-%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                              .arg(id, colour(theme.cardFill), colour(theme.hairline)));
  auto *layout = new QHBoxLayout(row.line);
  layout->setContentsMargins(10, 8, 10, 8);
  row.check = new QCheckBox(row.line);
  row.check->setObjectName(QStringLiteral("free-entry-check-") + id);
  // Fires for clicks by the user; updateRow() blocks it while it shows the model's state.
  connect(row.check, &QCheckBox::toggled, this, [this, entryId](bool on) { m_model->setSelected(entryId, on); });
  layout->addWidget(row.check, 0, Qt::AlignTop);
  auto *texts = new QVBoxLayout();
  texts->setSpacing(2);
  // At most three lines, cut with an ellipsis; the whole name as tooltip.
  row.name = new OverflowTooltipText(row.line);
  row.name->setObjectName(QStringLiteral("free-entry-name-") + id);
  row.name->setMaxLines(3);
  row.name->setAlwaysShowTooltip(true);
  row.name->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  QFont bold = row.name->font();
  bold.setWeight(QFont::DemiBold);
  row.name->setFont(bold);
  row.name->setTextColor(theme.text);
  texts->addWidget(row.name);
  row.added = new QLabel(row.line);
  row.added->setObjectName(QStringLiteral("free-entry-added-") + id);
  row.added->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; background: transparent; border: none;").arg(theme.accent.name()));
  texts->addWidget(row.added);
  row.failed = new WrappedLabel(row.line);
  row.failed->setObjectName(QStringLiteral("free-entry-failed-") + id);
  row.failed->setWordWrap(true);
  row.failed->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; background: transparent; border: none;").arg(theme.danger.name()));
  texts->addWidget(row.failed);
  layout->addLayout(texts, 1);
  row.button = new QPushButton(row.line);
  row.button->setObjectName(QStringLiteral("free-entry-button-") + id);
  row.button->setMaximumWidth(140);
  styleDialogButton(row.button, DialogButtonRole::secondary);
  connect(row.button, &QPushButton::clicked, this,
          [this, entryId] { runDetached(m_model->activate(entryId), QStringLiteral("Free subscription import")); });
  layout->addWidget(row.button, 0, Qt::AlignVCenter);
  return row;
}

// Writes the model's data into an existing row. The struct holds only pointers, so the copy taken
// from the hash refers to the same widgets.
void FreeSubscriptionPanel::updateRow(const EntryRow &row, const FreeSubscriptionPanelModel::Row &data) {
  {
    // The model already holds the state being shown: no echo back into it.
    const QSignalBlocker block(row.check);
    row.check->setChecked(data.selected);
  }
  row.check->setEnabled(data.checkEnabled);
  row.name->setText(data.entry.name);
  // Both result texts are set on each update and only their visibility follows the entry's result.
  row.added->setText(m_model->addedText());
  row.added->setVisible(data.added);
  row.failed->setText(m_model->failedText());
  row.failed->setVisible(data.failed);
  row.button->setText(data.buttonText);
  row.button->setEnabled(data.buttonEnabled);
  // A child widget created while its parent is already visible starts hidden, which is the case
  // for rows that a later refresh adds.
  row.line->show();
}

} // namespace zarv
