#include "features/policy/widgets/rule_editor.h"

#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "base/text/reading_direction.h"
#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_draft_notifier.h"
#include "features/policy/providers/policy_summary_line.h"
#include "features/policy/widgets/rule_row.h"
#include "shared/widgets/dialog_button.h"
#include "shared/widgets/leading_alignment.h"
#include "shared/theme/app_theme.h"

#include <QDialog>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QUuid>
#include <QVBoxLayout>

namespace zarv {

namespace {

const QString kRuleRowMime = QStringLiteral("application/x-zarv-rule-index");

QLabel *label(int size, const QColor &color, QFont::Weight weight = QFont::Normal) {
  auto *l = new QLabel;
  l->setFont(AppTheme::uiFont(size, weight));
  l->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(color)));
  l->setWordWrap(true);
  alignLeadingByLayout(l); // a process path or domain sits at the leading edge in either direction
  return l;
}

QPushButton *outlinedButton(const QString &name) {
  const AppTheme theme = AppTheme::dark();
  auto *button = new QPushButton;
  button->setObjectName(name);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton{padding:6px 12px;border-radius:6px;border:1px solid %1;color:%2;"
                                       "background:transparent}QPushButton:hover{background:%3}")
                            .arg(AppTheme::css(theme.hairline), AppTheme::css(theme.accent), AppTheme::css(AppTheme::withAlpha(theme.accent, 0.08))));
  return button;
}

} // namespace

RuleEditor::RuleEditor(AppContainer &container, QWidget *parent) : QWidget(parent), m_container(container) {
  setObjectName(QStringLiteral("rule-editor"));
  const AppTheme theme = AppTheme::dark();
  m_stack = new QStackedLayout(this);

  m_empty = label(14, theme.textDim);
  m_empty->setObjectName(QStringLiteral("rule-editor-empty"));
  m_empty->setAlignment(Qt::AlignCenter);
  m_stack->addWidget(m_empty);

  auto *scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("policy-rule-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto *content = new QWidget;
  auto *column = new QVBoxLayout(content);
  column->setContentsMargins(20, 16, 20, 20);
  column->setSpacing(10);

  auto *header = new QHBoxLayout;
  auto *titles = new QVBoxLayout;
  m_name = label(17, theme.text, QFont::Bold);
  m_name->setObjectName(QStringLiteral("policy-editor-name"));
  m_summary = label(12, theme.textSecondary);
  m_summary->setObjectName(QStringLiteral("policy-editor-summary"));
  titles->addWidget(m_name);
  titles->addWidget(m_summary);
  header->addLayout(titles, 1);
  m_editName = outlinedButton(QStringLiteral("policy-edit-name"));
  header->addWidget(m_editName, 0, Qt::AlignTop);
  column->addLayout(header);

  m_hint = label(12, theme.textSecondary);
  m_hint->setObjectName(QStringLiteral("policy-rule-hint"));
  m_hint->setStyleSheet(QStringLiteral("QLabel{color:%1;background:%2;border:1px solid %3;border-radius:8px;padding:8px}")
                            .arg(AppTheme::css(theme.textSecondary), AppTheme::css(AppTheme::withAlpha(theme.accent, 0.08)),
                                 AppTheme::css(AppTheme::withAlpha(theme.accent, 0.25))));
  column->addWidget(m_hint);
  m_listTitle = label(13, theme.textSecondary, QFont::DemiBold);
  column->addWidget(m_listTitle);

  m_noRules = new QWidget;
  m_noRules->setObjectName(QStringLiteral("policy-no-rules"));
  auto *noRules = new QVBoxLayout(m_noRules);
  m_noRulesText = label(13, theme.textDim);
  m_noRulesText->setAlignment(Qt::AlignCenter);
  noRules->addWidget(m_noRulesText);
  m_addFirst = outlinedButton(QStringLiteral("policy-add-first-rule"));
  noRules->addWidget(m_addFirst, 0, Qt::AlignHCenter);
  column->addWidget(m_noRules);

  m_rowsArea = new QWidget;
  m_rowsArea->setObjectName(QStringLiteral("policy-rule-rows"));
  m_rowsArea->setAcceptDrops(true);
  m_rowsArea->installEventFilter(this);
  m_rows = new QVBoxLayout(m_rowsArea);
  m_rows->setContentsMargins(0, 0, 0, 0);
  m_rows->setSpacing(6);
  column->addWidget(m_rowsArea);

  m_add = outlinedButton(QStringLiteral("policy-add-rule"));
  column->addWidget(m_add, 0, Qt::AlignLeft);
  column->addStretch();
  scroll->setWidget(content);
  m_stack->addWidget(scroll);

  connect(m_addFirst, &QPushButton::clicked, this, [this] { addRule(); });
  connect(m_add, &QPushButton::clicked, this, [this] { addRule(); });
  connect(m_editName, &QPushButton::clicked, this, [this] { editName(); });
  connect(&policyDraftProvider(m_container), &PolicyDraftNotifier::changed, this, [this] { rebuild(); });
  rebuild();
}

RuleRow *RuleEditor::row(int index) const {
  return index >= 0 && index < m_order.size() ? m_rowsById.value(m_order[index]).data() : nullptr;
}

void RuleEditor::rebuild() {
  const DesktopI18nContext i18n(this);
  const auto draft = policyDraftProvider(m_container).value();
  m_empty->setText(i18n.tr(QStringLiteral("Select a policy from the left"), QStringLiteral("请从左侧选择一个策略")));
  if (!draft) {
    for (const auto &r : std::as_const(m_rowsById)) {
      delete r.data();
    }
    m_rowsById.clear();
    m_order.clear();
    m_stack->setCurrentIndex(0);
    return;
  }
  m_stack->setCurrentIndex(1);
  const Policy &policy = *draft->policy;
  m_name->setText(policy.name);
  m_summary->setText(policySummaryLine(policy.description, policy.ruleCount(), i18n.language()));
  m_editName->setText(i18n.tr(QStringLiteral("Edit name"), QStringLiteral("编辑名称")));
  // The mark is a left-to-right symbol: kept in a run of its own, it does not
  // make an Arabic hint read left to right.
  m_hint->setText(leftToRightRun(QStringLiteral("ⓘ")) + QStringLiteral("  ") +
                  i18n.tr(QStringLiteral("Rules match from top to bottom and stop at the first match. Drag ☰ to reorder."),
                          QStringLiteral("规则从上到下匹配，命中即停止。拖动 ☰ 可以调整顺序。")));
  m_listTitle->setText(i18n.tr(QStringLiteral("Rule list"), QStringLiteral("规则列表")));
  m_noRulesText->setText(i18n.tr(QStringLiteral("This policy has no rules"), QStringLiteral("此策略暂无规则")));
  m_addFirst->setText(i18n.tr(QStringLiteral("Add the first rule"), QStringLiteral("添加第一条规则")));
  m_add->setText(QStringLiteral("＋ ") + i18n.tr(QStringLiteral("Add rule"), QStringLiteral("添加规则")));
  m_noRules->setVisible(policy.rules.isEmpty());
  m_rowsArea->setVisible(!policy.rules.isEmpty());

  // Rows live as long as their rule id, so typing in a row never loses what
  // the inputs hold.
  QHash<QString, QPointer<RuleRow>> kept;
  QList<QString> order;
  for (int i = 0; i < policy.rules.size(); ++i) {
    const Rule &rule = policy.rules[i];
    QPointer<RuleRow> r = m_rowsById.take(rule.id);
    if (r) {
      r->setRule(i + 1, rule);
    } else {
      const QString id = rule.id;
      r = new RuleRow(
          i + 1, rule, [this, id](const Rule &changed) { policyDraftProvider(m_container).updateRule(id, changed); },
          [this, id] { policyDraftProvider(m_container).deleteRule(id); }, m_rowsArea);
      connect(r.data(), &RuleRow::dragRequested, this, [this](RuleRow *dragged) { startDrag(dragged); });
    }
    r->setUnreachable(policy.isRuleUnreachable(i));
    kept.insert(rule.id, r);
    order << rule.id;
  }
  for (const auto &gone : std::as_const(m_rowsById)) {
    delete gone.data();
  }
  m_rowsById = kept;
  m_order = order;
  for (const QString &id : std::as_const(m_order)) {
    m_rows->removeWidget(m_rowsById.value(id));
  }
  for (const QString &id : std::as_const(m_order)) {
    m_rows->addWidget(m_rowsById.value(id));
  }
}

void RuleEditor::addRule() {
  policyDraftProvider(m_container)
      .addRule(Rule::make(RuleAction::proxy, RuleType::geosite, QString(), RuleDnsMode::automatic,
                          QUuid::createUuid().toString(QUuid::WithoutBraces)));
}

void RuleEditor::applyNameDialog(const QString &name, const QString &description) {
  PolicyDraftNotifier &draft = policyDraftProvider(m_container);
  if (!draft.value()) {
    return;
  }
  Policy::Changes changes;
  if (!name.trimmed().isEmpty()) {
    changes.name = name.trimmed();
  }
  changes.description = description.trimmed();
  draft.update(draft.value()->policy->copyWith(changes));
}

void RuleEditor::editName() {
  const auto draft = policyDraftProvider(m_container).value();
  if (!draft) {
    return;
  }
  const DesktopI18nContext i18n(this);
  const AppTheme theme = AppTheme::dark();
  auto *dialog = new QDialog(window());
  dialog->setObjectName(QStringLiteral("policy-edit-dialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(i18n.tr(QStringLiteral("Edit policy details"), QStringLiteral("编辑策略信息")));
  dialog->setStyleSheet(QStringLiteral("QDialog{background:%1}QLabel{color:%2}QLineEdit{background:%3;color:%4;"
                                       "border:1px solid %5;border-radius:6px;padding:5px}")
                            .arg(AppTheme::css(theme.surface), AppTheme::css(theme.textSecondary), AppTheme::css(theme.cardFill), AppTheme::css(theme.text),
                                 AppTheme::css(theme.hairline)));
  auto *column = new QVBoxLayout(dialog);
  auto *title = label(16, theme.text, QFont::DemiBold);
  title->setText(dialog->windowTitle());
  column->addWidget(title);
  auto *nameLabel = new QLabel(i18n.tr(QStringLiteral("Name"), QStringLiteral("名称")));
  auto *name = new QLineEdit(draft->policy->name);
  name->setObjectName(QStringLiteral("policy-edit-name-input"));
  auto *descriptionLabel =
      new QLabel(i18n.tr(QStringLiteral("Description (optional)"), QStringLiteral("描述（可选）")));
  auto *description = new QLineEdit(draft->policy->description);
  description->setObjectName(QStringLiteral("policy-edit-description-input"));
  for (QWidget *w : {static_cast<QWidget *>(nameLabel), static_cast<QWidget *>(name),
                     static_cast<QWidget *>(descriptionLabel), static_cast<QWidget *>(description)}) {
    column->addWidget(w);
  }
  name->setMinimumWidth(340);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  auto *cancel = outlinedButton(QStringLiteral("policy-edit-cancel"));
  cancel->setText(i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")));
  auto *save = outlinedButton(QStringLiteral("policy-edit-save"));
  save->setText(i18n.tr(QStringLiteral("Save"), QStringLiteral("保存")));
  styleDialogButton(cancel, DialogButtonRole::secondary);
  styleDialogButton(save, DialogButtonRole::primary);
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  column->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QPointer<RuleEditor> self(this);
  connect(save, &QPushButton::clicked, dialog, [self, dialog, name, description] {
    if (self) {
      self->applyNameDialog(name->text(), description->text());
    }
    dialog->accept();
  });
  dialog->open();
}

void RuleEditor::startDrag(RuleRow *dragged) {
  const int index = static_cast<int>(m_order.indexOf(dragged->rule().id));
  if (index < 0) {
    return;
  }
  auto *mime = new QMimeData;
  mime->setData(kRuleRowMime, QByteArray::number(index));
  auto *drag = new QDrag(dragged);
  drag->setMimeData(mime);
  drag->setPixmap(dragged->grab().scaledToWidth(qMin(dragged->width(), 480), Qt::SmoothTransformation));
  drag->exec(Qt::MoveAction);
}

int RuleEditor::dropIndexAt(int y) const {
  for (int i = 0; i < m_order.size(); ++i) {
    const RuleRow *r = row(i);
    if (r != nullptr && y < r->geometry().center().y()) {
      return i;
    }
  }
  return static_cast<int>(m_order.size());
}

bool RuleEditor::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_rowsArea) {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      auto *drag = static_cast<QDropEvent *>(event);
      if (drag->mimeData()->hasFormat(kRuleRowMime)) {
        drag->acceptProposedAction();
        return true;
      }
    } else if (event->type() == QEvent::Drop) {
      auto *drop = static_cast<QDropEvent *>(event);
      if (drop->mimeData()->hasFormat(kRuleRowMime)) {
        const int from = drop->mimeData()->data(kRuleRowMime).toInt();
        // The drop index counts the dragged row still in place, which is what
        // the draft's reorder expects.
        policyDraftProvider(m_container).reorder(from, dropIndexAt(drop->position().toPoint().y()));
        drop->acceptProposedAction();
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void RuleEditor::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    rebuild();
  }
}

} // namespace zarv
