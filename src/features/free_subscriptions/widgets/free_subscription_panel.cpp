#include "features/free_subscriptions/widgets/free_subscription_panel.h"

#include "base/async/async.h"
#include "shared/theme/app_theme.h"

#include <QCheckBox>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace zarv {

namespace {

QString colour(const QColor &c) { return c.name(QColor::HexArgb); }

QString outlinedStyle(const AppTheme &theme) {
  return QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 8px; padding: 6px 14px; background: transparent; }"
                        "QPushButton:disabled { color: %3; border-color: %3; }")
      .arg(theme.accent.name(), colour(AppTheme::withAlpha(theme.accent, 0.6)), theme.textDim.name());
}

QString filledStyle(const AppTheme &theme) {
  return QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 8px; padding: 8px 16px; font-weight: 600; }"
                        "QPushButton:disabled { background: %2; color: %3; }")
      .arg(theme.accent.name(), colour(AppTheme::withAlpha(theme.accent, 0.3)), theme.textDim.name());
}

} // namespace

FreeSubscriptionPanel::FreeSubscriptionPanel(FreeSubscriptionCatalog &catalog,
                                             FreeSubscriptionPanelModel::Callbacks callbacks, QWidget *parent)
    : QWidget(parent), m_model(new FreeSubscriptionPanelModel(catalog, std::move(callbacks), this)) {
  setObjectName(QStringLiteral("free-subscription-panel"));
  const AppTheme theme = AppTheme::dark();
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  m_hint = new QLabel(this);
  m_hint->setObjectName(QStringLiteral("free-panel-hint"));
  m_hint->setWordWrap(true);
  m_hint->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textSecondary.name()));
  column->addWidget(m_hint);

  auto *bar = new QHBoxLayout();
  m_selectAll = new QCheckBox(this);
  m_selectAll->setObjectName(QStringLiteral("free-panel-select-all"));
  connect(m_selectAll, &QCheckBox::toggled, this, [this](bool on) { m_model->setAllSelected(on); });
  bar->addWidget(m_selectAll);
  bar->addStretch(1);
  m_refresh = new QPushButton(this);
  m_refresh->setObjectName(QStringLiteral("free-panel-refresh"));
  m_refresh->setStyleSheet(outlinedStyle(theme));
  connect(m_refresh, &QPushButton::clicked, this, [this] { m_model->refresh(); });
  bar->addWidget(m_refresh);
  column->addLayout(bar);

  m_error = new QLabel(this);
  m_error->setObjectName(QStringLiteral("free-panel-error"));
  m_error->setWordWrap(true);
  m_error->setStyleSheet(QStringLiteral("color: %1;").arg(theme.danger.name()));
  column->addWidget(m_error);

  m_rows = new QWidget(this);
  m_rowsLayout = new QVBoxLayout(m_rows);
  m_rowsLayout->setContentsMargins(0, 0, 0, 0);
  m_rowsLayout->setSpacing(6);
  column->addWidget(m_rows);

  m_empty = new QLabel(this);
  m_empty->setObjectName(QStringLiteral("free-panel-empty"));
  m_empty->setAlignment(Qt::AlignCenter);
  m_empty->setWordWrap(true);
  m_empty->setMinimumHeight(80);
  m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textDim.name()));
  column->addWidget(m_empty);

  m_groupFailure = new QLabel(this);
  m_groupFailure->setObjectName(QStringLiteral("free-panel-group-failure"));
  m_groupFailure->setWordWrap(true);
  m_groupFailure->setStyleSheet(QStringLiteral("color: %1;").arg(theme.danger.name()));
  column->addWidget(m_groupFailure);

  m_importSelected = new QPushButton(this);
  m_importSelected->setObjectName(QStringLiteral("free-panel-import-selected"));
  m_importSelected->setStyleSheet(filledStyle(theme));
  connect(m_importSelected, &QPushButton::clicked, this,
          [this] { runDetached(m_model->importSelected(), QStringLiteral("Free subscription import")); });
  column->addWidget(m_importSelected);

  connect(m_model, &FreeSubscriptionPanelModel::changed, this, &FreeSubscriptionPanel::rebuild);
  rebuild();
  m_model->open();
}

void FreeSubscriptionPanel::rebuild() {
  const AppTheme theme = AppTheme::dark();
  const bool available = m_model->available();
  m_hint->setText(available ? m_model->hint() : m_model->unavailableText());
  {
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

  while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const FreeSubscriptionPanelModel::Row &row : m_model->rows()) {
    const QString id = QString::number(row.entry.id);
    auto *line = new QWidget(m_rows);
    line->setObjectName(QStringLiteral("free-entry-") + id);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("QWidget#free-entry-%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                            .arg(id, colour(theme.cardFill), colour(theme.hairline)));
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(10, 8, 10, 8);
    auto *check = new QCheckBox(line);
    check->setObjectName(QStringLiteral("free-entry-check-") + id);
    check->setChecked(row.selected);
    check->setEnabled(row.checkEnabled);
    const qint64 entryId = row.entry.id;
    connect(check, &QCheckBox::toggled, this, [this, entryId](bool on) { m_model->setSelected(entryId, on); });
    layout->addWidget(check, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto *name = new QLabel(row.entry.name, line);
    name->setObjectName(QStringLiteral("free-entry-name-") + id);
    name->setWordWrap(true);
    name->setToolTip(row.entry.name);
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 3 + 2);
    name->setStyleSheet(QStringLiteral("color: %1; font-weight: 600; background: transparent; border: none;").arg(theme.text.name()));
    texts->addWidget(name);
    if (row.added) {
      auto *added = new QLabel(m_model->addedText(), line);
      added->setObjectName(QStringLiteral("free-entry-added-") + id);
      added->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; background: transparent; border: none;").arg(theme.accent.name()));
      texts->addWidget(added);
    }
    if (row.failed) {
      auto *failed = new QLabel(m_model->failedText(), line);
      failed->setObjectName(QStringLiteral("free-entry-failed-") + id);
      failed->setWordWrap(true);
      failed->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; background: transparent; border: none;").arg(theme.danger.name()));
      texts->addWidget(failed);
    }
    layout->addLayout(texts, 1);
    auto *button = new QPushButton(row.buttonText, line);
    button->setObjectName(QStringLiteral("free-entry-button-") + id);
    button->setMaximumWidth(140);
    button->setEnabled(row.buttonEnabled);
    button->setStyleSheet(outlinedStyle(theme));
    connect(button, &QPushButton::clicked, this,
            [this, entryId] { runDetached(m_model->activate(entryId), QStringLiteral("Free subscription import")); });
    layout->addWidget(button, 0, Qt::AlignVCenter);
    m_rowsLayout->addWidget(line);
  }
}

} // namespace zarv
