/*
 * Builds the widgets of one rule's row once, then fills them from the current view as often as
 * needed. The constructor, setView() and a language change all go through refresh(), which sets
 * texts, options and values and ends up in arrange(), where the three fields are put on the first
 * or second line. An edit in a field becomes a changed copy of the rule and is handed to a
 * callback; the row's own view stays as it was until setView() brings a new one.
 */
#include "features/process_rules/widgets/process_rule_row.h"

#include "base/i18n/desktop_i18n_context.h"
#include "base/text/bounded_text.h"
#include "features/process_rules/widgets/executable_icon.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/desktop_dropdown.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/overflow_tooltip_text.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace zarv {

namespace {

// Proxy leaves the switch and shares the final return, which also gives a value outside the enum a
// colour.
QColor actionColor(ProcessRuleAction action) {
  switch (action) {
  case ProcessRuleAction::reject:
    return QColor(0xEF, 0x44, 0x44);
  case ProcessRuleAction::direct:
    return QColor(0x9C, 0xA3, 0xAF);
  case ProcessRuleAction::proxy:
    break;
  }
  return QColor(0x22, 0xC5, 0x5E);
}

// The dropdown has no parent yet; it gets the row as its parent when arrange() puts it into one of
// the row's layouts.
DesktopDropdown *field(const QString &name) {
  auto *dropdown = new DesktopDropdown;
  dropdown->setObjectName(name);
  return dropdown;
}

// The target field's width on a single line; a proxy name longer than that is
// cut and offered whole as a tooltip.
constexpr int kTargetWidth = 170;
// The least room the application's name and match value keep on a single
// line before the fields move to a line of their own.
constexpr int kTextsMinWidth = 160;

} // namespace

// `actions.change` must be set, as the fields call it without a check, while `toggle` and `remove`
// may be left empty. The dropdowns are created here but placed only by the closing refresh(), so
// the switch has to be in the line before that: arrange() takes its position as the anchor.
ProcessRuleRow::ProcessRuleRow(const ProcessRuleRowView &view, const QStringList &targetOptions, Actions actions,
                               QWidget *parent)
    : QWidget(parent), m_view(view), m_targets(targetOptions), m_actions(std::move(actions)) {
  const AppTheme theme = AppTheme::dark();
  setObjectName(QStringLiteral("process-rule-row-") + view.rule.id);
  // A plain QWidget subclass paints a style sheet background only with this attribute.
  setAttribute(Qt::WA_StyledBackground);
  // The colour bar spans the row; beside it the first line and, in a narrow
  // window, a second line that takes the three fields.
  auto *outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 6, 10, 6);
  outer->setSpacing(10);
  m_bar = new QWidget;
  m_bar->setFixedWidth(4);
  outer->addWidget(m_bar);
  auto *lines = new QVBoxLayout;
  lines->setSpacing(6);
  outer->addLayout(lines, 1);
  auto *line = new QHBoxLayout;
  line->setSpacing(10);
  lines->addLayout(line);
  m_line = line;
  m_fieldsLine = new QHBoxLayout;
  m_fieldsLine->setSpacing(10);
  lines->addLayout(m_fieldsLine);
  m_handle = new QLabel;
  m_handle->setObjectName(QStringLiteral("process-rule-drag-handle"));
  m_handle->setPixmap(LucideIcon::pixmap(QStringLiteral("grip-vertical"), theme.textDim, 16, devicePixelRatioF()));
  m_handle->setCursor(Qt::OpenHandCursor);
  // A QLabel has no signal for a press, so the row watches the handle's events in eventFilter().
  m_handle->installEventFilter(this);
  line->addWidget(m_handle);
  m_number = new QLabel;
  m_number->setObjectName(QStringLiteral("process-rule-number"));
  m_number->setFixedWidth(22);
  m_number->setFont(AppTheme::monoFont(12));
  m_number->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(theme.textDim)));
  line->addWidget(m_number);
  m_icon = new ExecutableIcon(std::nullopt, 24);
  m_icon->setObjectName(QStringLiteral("process-rule-icon"));
  line->addWidget(m_icon);
  auto *texts = new QVBoxLayout;
  texts->setSpacing(1);
  // Name and match value are cut with an ellipsis and then offer the whole
  // text as a tooltip.
  m_name = new OverflowTooltipText;
  m_name->setObjectName(QStringLiteral("process-rule-name"));
  m_name->setFont(AppTheme::uiFont(13, QFont::DemiBold));
  m_name->setTextColor(theme.text);
  m_value = new OverflowTooltipText;
  m_value->setObjectName(QStringLiteral("process-rule-value"));
  m_value->setFont(AppTheme::monoFont(11));
  m_value->setTextColor(theme.textSecondary);
  // A path or process name reads left to right in every interface language.
  m_value->setTextDirection(Qt::LeftToRight);
  for (OverflowTooltipText *label : {m_name, m_value}) {
    label->setMinimumWidth(60);
    // With the width hint ignored, a long path cannot push the row wider; the label takes what is
    // left over, down to 60 pixels.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(label);
  }
  line->addLayout(texts, 1);
  m_matchType = field(QStringLiteral("process-rule-match-type"));
  m_action = field(QStringLiteral("process-rule-action"));
  m_target = field(QStringLiteral("process-rule-target"));
  // The switch's new value is dropped, since `toggle` takes no argument.
  m_enabled = new CompactSwitch(view.rule.enabled, [this](bool) {
    if (m_actions.toggle) {
      m_actions.toggle();
    }
  });
  m_enabled->setObjectName(QStringLiteral("process-rule-enabled"));
  line->addWidget(m_enabled);
  m_delete = new QToolButton;
  m_delete->setObjectName(QStringLiteral("process-rule-delete"));
  m_delete->setAutoRaise(true);
  m_delete->setIcon(QIcon(LucideIcon::pixmap(QStringLiteral("trash-2"), theme.danger, 16, devicePixelRatioF())));
  m_delete->setCursor(Qt::PointingHandCursor);
  connect(m_delete, &QToolButton::clicked, this, [this] {
    if (m_actions.remove) {
      m_actions.remove();
    }
  });
  line->addWidget(m_delete);

  // Set once, yet working on the latest rule: m_view is read when the value changes, not when the
  // callback is made.
  m_matchType->setOnChanged([this](const QVariant &value) {
    ProcessRule::Changes changes;
    changes.matchType = static_cast<RuleMatchType>(value.toInt());
    m_actions.change(m_view.rule.copyWith(changes));
  });
  m_action->setOnChanged([this](const QVariant &value) {
    const auto action = static_cast<ProcessRuleAction>(value.toInt());
    ProcessRule::Changes changes;
    changes.action = action;
    // Direct and reject raise the flag, so a target picked earlier is not asked to stay with an
    // action that goes to no proxy; a change to proxy leaves the target alone.
    changes.clearTargetProxy = action != ProcessRuleAction::proxy;
    m_actions.change(m_view.rule.copyWith(changes));
  });
  refresh();
}

void ProcessRuleRow::setView(const ProcessRuleRowView &view, const QStringList &targetOptions) {
  m_view = view;
  m_targets = targetOptions;
  refresh();
}

// The order matters towards the end: options come before the widths measured from them, and the
// widths before arrange(), which adds them up to choose between one line and two.
void ProcessRuleRow::refresh() {
  const DesktopI18nContext i18n(this);
  const ProcessRule &rule = m_view.rule;
  m_bar->setStyleSheet(QStringLiteral("background:%1;border-radius:2px").arg(AppTheme::css(actionColor(rule.action))));
  m_handle->setToolTip(i18n.tr(QStringLiteral("Drag to reorder"), QStringLiteral("拖动排序")));
  m_number->setText(QString::number(m_view.number));
  m_icon->setIconPath(m_view.iconPath);
  m_name->setText(m_view.name);
  m_value->setText(m_view.value);

  m_matchType->setOptions({
      DesktopDropdown::option(static_cast<int>(RuleMatchType::processName),
                              processRuleMatchTypeLabel(i18n, RuleMatchType::processName)),
      DesktopDropdown::option(static_cast<int>(RuleMatchType::processPath),
                              processRuleMatchTypeLabel(i18n, RuleMatchType::processPath)),
  });
  m_matchType->setValue(static_cast<int>(rule.matchType));
  QList<DesktopDropdownOption> actions;
  for (ProcessRuleAction action : {ProcessRuleAction::proxy, ProcessRuleAction::direct, ProcessRuleAction::reject}) {
    DesktopDropdownOption option = DesktopDropdown::option(static_cast<int>(action), processRuleActionLabel(i18n, action));
    option.mark = processRuleActionMark(action);
    actions << option;
  }
  m_action->setOptions(actions);
  m_action->setValue(static_cast<int>(rule.action));

  QList<DesktopDropdownOption> targets;
  for (const QString &target : m_targets) {
    // The value is the node's whole name; the list measures only what it shows.
    targets << DesktopDropdown::option(target, shownName(target));
  }
  m_target->setOptions(targets);
  m_target->setValue(m_view.shownTarget ? QVariant(*m_view.shownTarget) : QVariant());
  // The handler is set again on each refresh because an update can turn the target on or off.
  // Without a target to choose, the field shows a dash and its handler is emptied.
  if (m_view.targetEnabled) {
    m_target->setDecoration({QString(), i18n.tr(QStringLiteral("Select a proxy target"), QStringLiteral("选择代理目标"))});
    m_target->setOnChanged([this](const QVariant &value) {
      ProcessRule::Changes changes;
      // An invalid or empty value clears the target instead of storing an empty name.
      if (value.isValid() && !value.toString().isEmpty()) {
        changes.targetProxy = value.toString();
      } else {
        changes.clearTargetProxy = true;
      }
      m_actions.change(m_view.rule.copyWith(changes));
    });
  } else {
    m_target->setDecoration({QString(), QStringLiteral("—")});
    m_target->setOnChanged({});
  }
  // The match-kind and action fields show their longest label uncut in
  // every language.
  m_matchType->setFixedWidth(m_matchType->widthForOptions());
  m_action->setFixedWidth(m_action->widthForOptions());
  arrange();
  m_enabled->setValue(rule.enabled);
  m_delete->setToolTip(i18n.tr(QStringLiteral("Delete"), QStringLiteral("删除")));
  // The effect dims the row with all its children. The widget owns its effect and deletes the old
  // one when another, or null, is set.
  if (rule.enabled) {
    setGraphicsEffect(nullptr);
  } else {
    auto *dim = new QGraphicsOpacityEffect(this);
    dim->setOpacity(0.45);
    setGraphicsEffect(dim);
  }
}

// Fixed amounts come to 434: margin 10, bar 4, nine gaps of 10, texts 160 and target 170. The five
// small parts and the two measured fields are added to that. The target counts with its constant,
// not its present width, which stretches on the second line; otherwise the result would depend on
// the arrangement it decides. `spacing` has to match the layouts' spacing.
int ProcessRuleRow::singleLineWidth() const {
  const QMargins margins = layout()->contentsMargins();
  const int spacing = 10;
  int width = margins.left() + margins.right() + m_bar->width() + spacing;
  // The number label's hint for a single digit can be below its fixed 22 pixels, so the larger of
  // hint and minimum counts.
  for (QWidget *part : std::initializer_list<QWidget *>{m_handle, m_number, m_icon, m_enabled, m_delete}) {
    width += std::max(part->sizeHint().width(), part->minimumWidth()) + spacing;
  }
  width += kTextsMinWidth + m_matchType->width() + m_action->width() + kTargetWidth + 3 * spacing;
  return width;
}

// One line when everything fits beside the application's name, otherwise the
// fields take a second line under it, so no part of the row leaves the page.
void ProcessRuleRow::arrange() {
  const bool single = width() >= singleLineWidth();
  // Resizing calls this constantly, so the layouts are touched only when the choice flips. The
  // empty optional lets the first call through to place the fields.
  if (m_singleLine.has_value() && *m_singleLine == single) {
    return;
  }
  m_singleLine = single;
  for (QWidget *part : std::initializer_list<QWidget *>{m_matchType, m_action, m_target}) {
    // Removing a widget from a layout that does not hold it does nothing, so neither line has to
    // be asked first.
    m_line->removeWidget(part);
    m_fieldsLine->removeWidget(part);
  }
  if (single) {
    m_target->setFixedWidth(kTargetWidth);
    // Inserting at one index in reverse gives the reading order: with the switch at 4, target,
    // action and match kind each go in at 4 and end up as match kind 4, action 5, target 6, switch
    // 7.
    const int at = m_line->indexOf(m_enabled);
    m_line->insertWidget(at, m_target);
    m_line->insertWidget(at, m_action);
    m_line->insertWidget(at, m_matchType);
  } else {
    // Lifts the fixed width of the single line, which would otherwise keep the field at 170
    // despite its stretch.
    m_target->setMinimumWidth(0);
    m_target->setMaximumWidth(QWIDGETSIZE_MAX);
    m_fieldsLine->addWidget(m_matchType);
    m_fieldsLine->addWidget(m_action);
    m_fieldsLine->addWidget(m_target, 1);
  }
}

// During construction the row has no width from its parent's layout yet, so the choice made there
// is taken again here.
void ProcessRuleRow::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  arrange();
}

void ProcessRuleRow::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  // Labels in another language can change the fields' widths, and with them the number of lines.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) {
    refresh();
  }
}

bool ProcessRuleRow::eventFilter(QObject *watched, QEvent *event) {
  // The row only announces the press and moves nothing itself. Returning true keeps the press from
  // the label; other buttons and events pass through.
  if (watched == m_handle && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
    Q_EMIT dragRequested(this);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

} // namespace zarv
