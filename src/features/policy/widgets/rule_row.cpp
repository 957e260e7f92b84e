/*
 * Shows one policy rule as an editable row and turns each edit into a changed copy of that rule
 * for the owner's callback. The row does not store its own edits: inputs and selectors lead to
 * change(), and the accepted rule comes back through setRule(), or through bind() when the row is
 * reused for another rule. Both end in refresh(), which derives labels, options, enabled states
 * and the port problem from the stored rule, the position, the unreachable flag and the text in
 * the port inputs. The inputs therefore have to be filled before refresh() runs.
 */
#include "features/policy/widgets/rule_row.h"

#include "base/i18n/desktop_i18n_context.h"
#include "base/text/bounded_text.h"
#include "features/policy/services/rule_port_fields.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/desktop_dropdown.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/wrapped_label.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

namespace zarv {

namespace {

// The height of a line of selectors: the number, the handle and the delete
// button stand level with the first one.
constexpr int kLineHeight = 36;

// The compact outlined style every input of a row shares.
QString denseStyle() {
  // refresh() searches this sheet for the hairline colour's text to recolour the port inputs, so
  // the border must go on being written with AppTheme::css(theme.hairline).
  const AppTheme theme = AppTheme::dark();
  return QStringLiteral("QLineEdit{background:%1;border:1px solid %2;border-radius:6px;padding:3px 6px;color:%3}"
                        "QLineEdit:focus{border-color:%4}QLineEdit:disabled{color:%5}")
      .arg(AppTheme::css(theme.cardFill), AppTheme::css(theme.hairline), AppTheme::css(theme.text), AppTheme::css(theme.accent), AppTheme::css(theme.textDim));
}

// Made without a parent; the layout it is added to hands it to the widget that the layout belongs
// to.
QLineEdit *portInput(const QString &name) {
  auto *input = new QLineEdit;
  input->setObjectName(name);
  input->setFixedWidth(68);
  input->setMaxLength(5);
  input->setAlignment(Qt::AlignCenter);
  input->setFont(AppTheme::monoFont(12));
  input->setInputMethodHints(Qt::ImhDigitsOnly);
  // Limits the text to digits but not to a range: an empty input and 99999 both pass, and it is
  // portProblem() that judges the numbers. The input method hint above only advises on-screen
  // keyboards, so it cannot replace this.
  input->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), input));
  input->setStyleSheet(denseStyle());
  return input;
}

// The width is only a starting value; refresh() widens the selector when its options need more
// room.
DesktopDropdown *selector(const QString &name, int width) {
  auto *dropdown = new DesktopDropdown;
  dropdown->setObjectName(name);
  dropdown->setFixedWidth(width);
  return dropdown;
}

// What the value input holds: a stored value longer than a value may be
// (left by an older version or a hand edit) is offered cut to that length,
// which Save then accepts; the input lays out no more than that.
QString editedValue(const QString &value) { return cutToLength(value, kMaxRuleValueLength); }

} // namespace

// The context object is what the language is looked up through. The switch has no default, so a
// compiler can warn when a new type lacks a label.
QString RuleRow::typeLabel(const QObject *context, RuleType type) {
  const DesktopI18nContext i18n(context);
  switch (type) {
  case RuleType::geosite:
    return QStringLiteral("GeoSite");
  case RuleType::geoip:
    return QStringLiteral("GeoIP");
  case RuleType::domain:
    return i18n.tr(QStringLiteral("Domain"), QStringLiteral("域名"));
  case RuleType::ip:
    return QStringLiteral("IP");
  case RuleType::process:
    return i18n.tr(QStringLiteral("Process"), QStringLiteral("进程"));
  case RuleType::match:
    return i18n.tr(QStringLiteral("Default"), QStringLiteral("默认"));
  }
  // Reached only with a number that is no listed enumerator, for example one cast from an int; the
  // label is then empty.
  return QString();
}

QString RuleRow::actionLabel(const QObject *context, RuleAction action) {
  const DesktopI18nContext i18n(context);
  switch (action) {
  case RuleAction::proxy:
    return i18n.tr(QStringLiteral("Proxy"), QStringLiteral("代理"));
  case RuleAction::direct:
    return i18n.tr(QStringLiteral("Direct"), QStringLiteral("直连"));
  case RuleAction::block:
    return i18n.tr(QStringLiteral("Block"), QStringLiteral("屏蔽"));
  }
  return QString();
}

// The automatic mode is labelled with the setting's name instead of a choice, so a selector left
// alone reads as its own caption.
QString RuleRow::dnsLabel(const QObject *context, RuleDnsMode mode) {
  const DesktopI18nContext i18n(context);
  switch (mode) {
  case RuleDnsMode::automatic:
    return i18n.tr(QStringLiteral("DNS"), QStringLiteral("解析设置"));
  case RuleDnsMode::china:
    return i18n.tr(QStringLiteral("China DNS"), QStringLiteral("国内 DNS"));
  case RuleDnsMode::foreign:
    return i18n.tr(QStringLiteral("Foreign DNS"), QStringLiteral("国外 DNS"));
  }
  return QString();
}

// As in dnsLabel(), the neutral value `any` carries the name of the setting.
QString RuleRow::networkLabel(const QObject *context, RuleNetwork network) {
  const DesktopI18nContext i18n(context);
  switch (network) {
  case RuleNetwork::any:
    return i18n.tr(QStringLiteral("Protocol"), QStringLiteral("协议"));
  case RuleNetwork::tcp:
    return QStringLiteral("TCP");
  case RuleNetwork::udp:
    return QStringLiteral("UDP");
  }
  return QString();
}

// The text becomes the placeholder of the value input, so it is seen only while that input is
// empty.
QString RuleRow::typeHint(const QObject *context, RuleType type) {
  const DesktopI18nContext i18n(context);
  switch (type) {
  case RuleType::geosite:
    return i18n.tr(QStringLiteral("Categories separated by commas (e.g. google,youtube,netflix)"),
                   QStringLiteral("分类名，逗号分隔（如 google,youtube,netflix）"));
  case RuleType::geoip:
    return i18n.tr(QStringLiteral("Country codes separated by commas (e.g. cn,private,telegram)"),
                   QStringLiteral("国家代码，逗号分隔（如 cn,private,telegram）"));
  case RuleType::domain:
    return i18n.tr(QStringLiteral("Domains: "), QStringLiteral("域名：")) +
           QStringLiteral("example.com / full:www.example.org / regexp:\\.cn$");
  case RuleType::ip:
    return i18n.tr(QStringLiteral("IP or CIDR values separated by commas (e.g. 8.8.8.8,1.1.1.0/24)"),
                   QStringLiteral("IP 或 CIDR，逗号分隔（如 8.8.8.8,1.1.1.0/24）"));
  case RuleType::process:
    // Linux programs have no ".exe": the example is a Linux process name.
    return i18n.tr(QStringLiteral("Process name or full path (e.g. firefox or /usr/bin/firefox)"),
                   QStringLiteral("进程名或完整路径（如 firefox 或 /usr/bin/firefox）"));
  case RuleType::match:
    return i18n.tr(QStringLiteral("Match all remaining traffic"), QStringLiteral("兜底匹配所有未命中的流量"));
  }
  return QString();
}

RuleRow::RuleRow(int position, const Rule &rule, OnChanged onChanged, OnDelete onDelete, QWidget *parent)
    : QWidget(parent), m_rule(rule), m_position(position), m_onChanged(std::move(onChanged)),
      m_onDelete(std::move(onDelete)) {
  const AppTheme theme = AppTheme::dark();
  setObjectName(QStringLiteral("rule-row-") + rule.id);
  // A plain QWidget subclass does not paint a style sheet background without this attribute.
  setAttribute(Qt::WA_StyledBackground);
  // Qt style sheets write the `::` of a namespaced class as `--`. The selector depends on the
  // class name, so renaming the class or its namespace has to be repeated here.
  setStyleSheet(QStringLiteral("zarv--RuleRow{background:%1;border:1px solid %2;border-radius:8px}")
                    .arg(AppTheme::css(theme.cardFill), AppTheme::css(theme.hairline)));
  // The position and the handle at the start, the delete button at the end;
  // between them the selectors, which go on onto further lines where the
  // row is narrow, and the value input under them.
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(6, 6, 6, 6);
  row->setSpacing(6);
  m_number = new QLabel;
  m_number->setObjectName(QStringLiteral("rule-number"));
  m_number->setFont(AppTheme::monoFont(11));
  m_number->setFixedSize(22, kLineHeight);
  m_number->setAlignment(Qt::AlignCenter);
  m_number->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(theme.textDim)));
  row->addWidget(m_number, 0, Qt::AlignTop);
  m_handle = new QLabel(QStringLiteral("☰"));
  m_handle->setObjectName(QStringLiteral("rule-drag-handle"));
  m_handle->setFixedHeight(kLineHeight);
  m_handle->setCursor(Qt::OpenHandCursor);
  m_handle->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(theme.textSecondary)));
  // A QLabel has no signal for a mouse press, so the row watches the handle's events and
  // eventFilter() starts the drag.
  m_handle->installEventFilter(this);
  row->addWidget(m_handle, 0, Qt::AlignTop);

  auto *column = new QVBoxLayout;
  column->setSpacing(4);
  auto *selectors = new FlowLayout(nullptr, 6, 6);
  m_type = selector(QStringLiteral("rule-type"), 96);
  m_action = selector(QStringLiteral("rule-action"), 84);
  m_dns = selector(QStringLiteral("rule-dns"), 96);
  m_network = selector(QStringLiteral("rule-network"), 74);
  for (DesktopDropdown *d : {m_type, m_action, m_dns, m_network}) {
    selectors->addWidget(d);
  }
  // The two port inputs stay together on one line.
  auto *ports = new QWidget;
  ports->setObjectName(QStringLiteral("rule-ports"));
  auto *portLine = new QHBoxLayout(ports);
  portLine->setContentsMargins(0, 0, 0, 0);
  portLine->setSpacing(6);
  m_start = portInput(QStringLiteral("rule-port-start"));
  m_end = portInput(QStringLiteral("rule-port-end"));
  portLine->addWidget(m_start);
  auto *dash = new QLabel(QStringLiteral("-"));
  dash->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(theme.textDim)));
  portLine->addWidget(dash);
  portLine->addWidget(m_end);
  selectors->addWidget(ports);
  m_unreachableMark = new QLabel;
  m_unreachableMark->setObjectName(QStringLiteral("rule-unreachable"));
  m_unreachableMark->setFont(AppTheme::uiFont(11, QFont::DemiBold));
  // One arg() call fills both %1 places, so text and border share the colour.
  m_unreachableMark->setStyleSheet(QStringLiteral("QLabel{color:%1;border:1px solid %1;border-radius:4px;padding:1px 6px}")
                                       .arg(AppTheme::css(QColor(0xFFF59E0B))));
  m_unreachableMark->hide();
  selectors->addWidget(m_unreachableMark);
  column->addLayout(selectors);

  m_value = new QLineEdit;
  m_value->setObjectName(QStringLiteral("rule-value"));
  m_value->setFont(AppTheme::monoFont(12));
  m_value->setStyleSheet(denseStyle());
  column->addWidget(m_value);
  m_problem = new WrappedLabel;
  m_problem->setObjectName(QStringLiteral("rule-port-problem"));
  m_problem->setWordWrap(true);
  m_problem->setFont(AppTheme::uiFont(11));
  m_problem->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(theme.danger)));
  // A hidden label takes no room in the column. The row grows when a problem appears, so its
  // height depends on the problem text as well as on the width.
  m_problem->hide();
  column->addWidget(m_problem);
  row->addLayout(column, 1);

  m_delete = new QToolButton;
  m_delete->setObjectName(QStringLiteral("rule-delete"));
  m_delete->setText(QStringLiteral("✕"));
  m_delete->setAutoRaise(true);
  m_delete->setFixedHeight(kLineHeight);
  m_delete->setStyleSheet(QStringLiteral("QToolButton{color:%1;border:none;padding:2px 6px}").arg(AppTheme::css(theme.danger)));
  row->addWidget(m_delete, 0, Qt::AlignTop);

  // Has to come before refresh() below, which reads the port inputs to find a problem.
  showInputs();

  // textEdited is emitted for the user's edits and not for setText(), so filling the inputs from a
  // rule does not report a change back to the owner.
  connect(m_value, &QLineEdit::textEdited, this, [this](const QString &text) {
    Rule::Changes changes;
    changes.value = text;
    change(changes);
  });
  connect(m_start, &QLineEdit::textEdited, this, [this] { updatePort(); });
  connect(m_end, &QLineEdit::textEdited, this, [this] { updatePort(); });
  // The id is read at the click, not captured, because bind() may have given the row another rule
  // since.
  connect(m_delete, &QToolButton::clicked, this, [this] {
    if (m_onDelete) {
      m_onDelete(m_rule.id);
    }
  });
  // An invalid QVariant converts to 0, which would silently select the enumerator with that value,
  // hence the check in every selector handler. The type and action handlers are set once here
  // because they apply to every rule type; those for DNS and network depend on the type and are
  // set in refresh().
  m_type->setOnChanged([this](const QVariant &v) {
    if (v.isValid()) {
      Rule::Changes changes;
      changes.type = static_cast<RuleType>(v.toInt());
      change(changes);
    }
  });
  m_action->setOnChanged([this](const QVariant &v) {
    if (v.isValid()) {
      Rule::Changes changes;
      changes.action = static_cast<RuleAction>(v.toInt());
      change(changes);
    }
  });
  refresh();
}

// m_rule stays as it was, and the copy starts from it. The owner must hand the new rule back
// through setRule() before the next edit, or that edit is built on the old rule and loses the
// earlier one.
void RuleRow::change(const Rule::Changes &changes) {
  if (m_onChanged) {
    m_onChanged(m_rule.copyWith(changes));
  }
}

// refresh() rebuilds every option list, so it is skipped when the mark stays the same.
void RuleRow::setUnreachable(bool unreachable) {
  if (m_unreachable != unreachable) {
    m_unreachable = unreachable;
    refresh();
  }
}

// Overwrites all three inputs whatever they hold, which moves the cursor to the end. That suits a
// new rule, while setRule() compares first because the user may be typing.
void RuleRow::showInputs() {
  const RulePortFields fields = splitRulePort(m_rule.port);
  m_start->setText(fields.start);
  m_end->setText(fields.end);
  m_value->setText(editedValue(m_rule.matchValue));
}

// Ends what the user has under way here, so that later keystrokes do not reach an input that by
// then shows another rule. isAncestorOf() is true only for widgets inside the row, so focus held
// elsewhere is left alone.
void RuleRow::detach() {
  for (DesktopDropdown *dropdown : {m_type, m_action, m_dns, m_network}) {
    dropdown->close();
  }
  if (QWidget *focused = QApplication::focusWidget(); focused != nullptr && isAncestorOf(focused)) {
    focused->clearFocus();
  }
}

// Gives the row to a different rule, so the object name follows the new id and the inputs are
// rewritten without comparing. The unreachable flag is not reset: the caller has to set it for the
// new rule with setUnreachable().
void RuleRow::bind(int position, const Rule &rule) {
  m_rule = rule;
  m_position = position;
  setObjectName(QStringLiteral("rule-row-") + rule.id);
  // (setText also drops the inputs' undo history: an undo in this row never
  // brings back what was typed for the rule shown before.)
  showInputs();
  refresh();
}

// Takes a newer state of the rule already shown; the object name is not updated, so the id must be
// the same. Comparing with the cut value means an over-long stored value does not rewrite the
// input, and its cursor and undo history survive.
void RuleRow::setRule(int position, const Rule &rule) {
  const Rule previous = m_rule;
  m_rule = rule;
  m_position = position;
  if (const QString shown = editedValue(rule.matchValue); m_value->text() != shown) {
    m_value->setText(shown);
  }
  // Both tests are needed. When the rule's port did not change, for example when only its action
  // did, the inputs keep what was typed even if they differ from it.
  if (rule.port != previous.port && joinRulePort(m_start->text(), m_end->text()) != rule.port) {
    // Only a change from outside (undo) rewrites the inputs: a port this row
    // passed on already is what they hold.
    const RulePortFields fields = splitRulePort(rule.port);
    // Each input is compared on its own, so a change to one end does not move the cursor in the
    // other.
    if (m_start->text() != fields.start) {
      m_start->setText(fields.start);
    }
    if (m_end->text() != fields.end) {
      m_end->setText(fields.end);
    }
  }
  refresh();
}

// Judges the text in the inputs and not m_rule.port, so the answer is already right while an edit
// is on its way to the owner. An empty string means there is no problem.
QString RuleRow::portProblem() const {
  const RulePortFieldsProblem problem = rulePortFieldsProblem(m_start->text(), m_end->text());
  return problem.isEmpty() ? QString() : DesktopI18nContext(this).tr(problem.en, problem.zh);
}

// refresh() comes first so that the message and border follow the typed text even when no change
// is passed on below.
void RuleRow::updatePort() {
  // The rule takes what the inputs show, checked or not: a port the core
  // would refuse is named under the row, and saving refuses it.
  refresh();
  const QString port = joinRulePort(m_start->text(), m_end->text());
  // An edit that joins to the port the rule already has is not reported, which spares the owner an
  // empty change.
  if (port != m_rule.port) {
    Rule::Changes changes;
    changes.port = port;
    change(changes);
  }
}

// Brings everything except the text of the inputs in line with the current state. It never writes
// that text, so it can run on each keystroke, and it can be repeated at any time.
void RuleRow::refresh() {
  const AppTheme theme = AppTheme::dark();
  const bool isMatch = m_rule.type == RuleType::match;
  m_number->setText(QString::number(m_position));
  // Four or five digits in a long policy still read whole.
  m_number->setFixedWidth(std::max(22, m_number->fontMetrics().horizontalAdvance(m_number->text()) + 4));
  // Translated texts are set here and not in the constructor, so that a language change replaces
  // them.
  m_handle->setToolTip(DesktopI18nContext(this).tr(QStringLiteral("Drag to reorder"), QStringLiteral("拖动排序")));
  m_delete->setToolTip(DesktopI18nContext(this).tr(QStringLiteral("Delete"), QStringLiteral("删除")));
  m_unreachableMark->setVisible(m_unreachable);
  m_unreachableMark->setText(QStringLiteral("⚠ ") +
                             DesktopI18nContext(this).tr(QStringLiteral("Never matches"), QStringLiteral("永不匹配")));
  m_unreachableMark->setToolTip(DesktopI18nContext(this).tr(
      QStringLiteral("This rule comes after the catch-all rule (MATCH), which every connection stops at, so it never "
                     "matches. Drag it above the catch-all rule."),
      QStringLiteral("此规则位于兜底规则（MATCH）之后，所有连接都会在兜底规则处停止，因此它永远不会被匹配。请将它拖到兜底规则之前。")));

  QList<DesktopDropdownOption> types;
  for (RuleType t : {RuleType::geosite, RuleType::geoip, RuleType::domain, RuleType::ip}) {
    types << DesktopDropdown::option(static_cast<int>(t), typeLabel(this, t));
  }
  // These two types are offered only to a rule that already has one of them, so that its selector
  // can show the current type. Once the user picks another type, the next refresh drops the option
  // and it cannot be chosen again in this row.
  if (m_rule.type == RuleType::process || m_rule.type == RuleType::match) {
    types << DesktopDropdown::option(static_cast<int>(m_rule.type), typeLabel(this, m_rule.type));
  }
  m_type->setOptions(types);
  m_type->setValue(static_cast<int>(m_rule.type));

  QList<DesktopDropdownOption> actions;
  for (RuleAction a : {RuleAction::proxy, RuleAction::direct, RuleAction::block}) {
    actions << DesktopDropdown::option(static_cast<int>(a), actionLabel(this, a));
  }
  m_action->setOptions(actions);
  m_action->setValue(static_cast<int>(m_rule.action));

  QList<DesktopDropdownOption> modes;
  for (RuleDnsMode m : {RuleDnsMode::automatic, RuleDnsMode::china, RuleDnsMode::foreign}) {
    modes << DesktopDropdown::option(static_cast<int>(m), dnsLabel(this, m));
  }
  m_dns->setOptions(modes);
  const bool hasDns = ruleTypeHasDnsMode(m_rule.type);
  // A type without a DNS mode shows the neutral entry whatever the rule stores; m_rule.dnsMode is
  // not touched.
  m_dns->setValue(static_cast<int>(hasDns ? m_rule.dnsMode : RuleDnsMode::automatic));
  if (hasDns) {
    m_dns->setOnChanged([this](const QVariant &v) {
      if (v.isValid()) {
        Rule::Changes changes;
        changes.dnsMode = static_cast<RuleDnsMode>(v.toInt());
        change(changes);
      }
    });
  } else {
    // Clears the handler an earlier type may have left, since the row outlives type changes and
    // rebinding. A pick then changes no rule.
    m_dns->setOnChanged({});
  }

  QList<DesktopDropdownOption> networks;
  for (RuleNetwork n : {RuleNetwork::any, RuleNetwork::tcp, RuleNetwork::udp}) {
    networks << DesktopDropdown::option(static_cast<int>(n), networkLabel(this, n));
  }
  m_network->setOptions(networks);
  // The catch-all rule is handled like a type without DNS: it shows `any`, and its handler is
  // removed.
  m_network->setValue(static_cast<int>(isMatch ? RuleNetwork::any : m_rule.network));
  if (isMatch) {
    m_network->setOnChanged({});
  } else {
    m_network->setOnChanged([this](const QVariant &v) {
      if (v.isValid()) {
        Rule::Changes changes;
        changes.network = static_cast<RuleNetwork>(v.toInt());
        change(changes);
      }
    });
  }

  // Each field is as wide as its longest option in this language, so no
  // choice is shown cut ("Pr…").
  for (const auto &[dropdown, designed] : {std::pair{m_type, 96}, std::pair{m_action, 84}, std::pair{m_dns, 96},
                                           std::pair{m_network, 74}}) {
    // Must follow the setOptions() calls, as the width is measured from the options. If the
    // longest option needs 110 pixels, a field designed for 84 becomes 110; if it needs 60, the
    // field stays at 84.
    dropdown->setFixedWidth(std::max(designed, dropdown->widthForOptions()));
  }

  // A catch-all rule takes neither ports nor a value, so its inputs are locked, though they still
  // show any stored text.
  m_start->setEnabled(!isMatch);
  m_end->setEnabled(!isMatch);
  m_value->setEnabled(!isMatch);
  m_value->setPlaceholderText(typeHint(this, m_rule.type));
  const QString problem = portProblem();
  m_problem->setText(problem);
  m_problem->setVisible(!problem.isEmpty());
  const QColor border = problem.isEmpty() ? theme.hairline : theme.danger;
  // Without a problem the colour is replaced by itself, so the sheet equals the one portInput()
  // set and the comparison below skips it. With a problem the border turns to the danger colour,
  // but the `:focus` rule's own border colour still wins while an input has focus.
  const QString portStyle = denseStyle().replace(AppTheme::css(theme.hairline), AppTheme::css(border));
  // Setting a style sheet polishes the input again, even the same sheet: a
  // row shown for another rule on every scroll step would pay it each time.
  for (QLineEdit *input : {m_start, m_end}) {
    if (input->styleSheet() != portStyle) {
      input->setStyleSheet(portStyle);
    }
  }
}

// The labels, tooltips and options are translated in code, so they have to be built again; the
// selector widths are measured anew for the new language too.
void RuleRow::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) {
    refresh();
  }
}

// The drag is requested on the press itself, without waiting for the pointer to move. Returning
// true keeps that press from the label; other buttons and events go on as usual.
bool RuleRow::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_handle && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
    Q_EMIT dragRequested(this);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

} // namespace zarv
