/*
 * Builds the cards, rows and chevron labels of a settings page from plain Qt frames and layouts. A
 * section stacks rows under its title and puts the dividers in itself; a row arranges two wrapping
 * texts and an optional trailing widget and runs a stored action on a left click. Labels are
 * created without a parent and get one when their layout is attached to the card or row, which
 * matters for the order of calls in the row's constructor. Colours come from the dark theme and
 * are read once, at construction or when a row is added.
 */
#include "shared/widgets/setting_rows.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/reading_side_label.h"
#include "shared/widgets/transient_message.h"

#include <QCoroTask>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace zarv {

namespace {

// Works on a copy of the widget's own palette, so the roles other than the text colour keep their
// values.
void colour(QWidget *widget, const QColor &color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

QLabel *textLabel(const QString &value, int size, const QColor &color, QFont::Weight weight = QFont::Normal) {
  auto *label = new ReadingSideLabel(value);
  label->setFont(AppTheme::uiFont(size, weight));
  label->setWordWrap(true);
  colour(label, color);
  return label;
}

} // namespace

SettingSection::SettingSection(const QString &title, QWidget *parent) : QFrame(parent) {
  const AppTheme theme = AppTheme::dark();
  // The style is scoped to this card alone, so rows inside keep their own.
  setObjectName(QStringLiteral("setting-section"));
  setAttribute(Qt::WA_StyledBackground);
  // A style sheet selector writes the :: of a namespaced class name as --, so this matches
  // zarv::SettingSection.
  setStyleSheet(QStringLiteral("zarv--SettingSection{background:%1;border:1px solid %2;border-radius:12px}")
                    .arg(AppTheme::css(theme.cardFill), AppTheme::css(theme.hairline)));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 12, 4, 4);
  layout->setSpacing(4);
  m_title = textLabel(title, 12, theme.textDim, QFont::Bold);
  m_title->setObjectName(QStringLiteral("setting-section-title"));
  m_title->setContentsMargins(12, 0, 12, 0);
  layout->addWidget(m_title);
  m_body = new QVBoxLayout;
  m_body->setContentsMargins(0, 0, 0, 0);
  m_body->setSpacing(0);
  layout->addLayout(m_body);
}

void SettingSection::setTitle(const QString &title) { m_title->setText(title); }

QString SettingSection::title() const { return m_title->text(); }

void SettingSection::addRow(QWidget *row) {
  // The divider goes in before the new row, so three rows give two dividers and none trails the
  // last. m_rows counts rows alone, which dividerCount() in the header relies on.
  if (m_rows > 0) {
    auto *divider = new QFrame;
    divider->setObjectName(QStringLiteral("setting-divider"));
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background:%1;border:none;margin:0 12px").arg(AppTheme::css(AppTheme::dark().hairline)));
    m_body->addWidget(divider);
  }
  m_body->addWidget(row);
  ++m_rows;
}

SettingRow::SettingRow(const QString &title, const std::optional<QString> &subtitle, QWidget *trailing,
                       std::function<void()> onTap, QWidget *parent)
    : QFrame(parent), m_trailing(trailing) {
  const AppTheme theme = AppTheme::dark();
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(16);
  auto *texts = new QVBoxLayout;
  texts->setSpacing(2);
  m_title = textLabel(title, 14, theme.text, QFont::DemiBold);
  m_title->setObjectName(QStringLiteral("setting-row-title"));
  m_subtitle = textLabel(QString(), 12, theme.textDim);
  m_subtitle->setObjectName(QStringLiteral("setting-row-subtitle"));
  texts->addWidget(m_title);
  texts->addWidget(m_subtitle);
  // Attaching the layout also gives the two labels this row as their parent; the stretch of 1
  // hands them the width the trailing widget leaves.
  layout->addLayout(texts, 1);
  if (m_trailing != nullptr) {
    layout->addWidget(m_trailing, 0, Qt::AlignVCenter);
  }
  // Has to come after the labels are in the row's layout: setVisible(true) on a label still
  // without a parent would open it as a window of its own.
  setSubtitle(subtitle);
  setOnTap(std::move(onTap));
}

void SettingRow::setTitle(const QString &title) { m_title->setText(title); }

void SettingRow::setSubtitle(const std::optional<QString> &subtitle) {
  // An absent subtitle clears and hides the line, while a present but empty string keeps the label
  // visible with no text.
  m_subtitle->setText(subtitle.value_or(QString()));
  m_subtitle->setVisible(subtitle.has_value());
}

void SettingRow::setOnTap(std::function<void()> onTap) {
  m_onTap = std::move(onTap);
  setCursor(m_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void SettingRow::mouseReleaseEvent(QMouseEvent *event) {
  QFrame::mouseReleaseEvent(event);
  // The position is tested because the release still arrives here when the pointer was dragged off
  // the row, and such a press must not run the action.
  if (event->button() == Qt::LeftButton && m_onTap && rect().contains(event->position().toPoint())) {
    // A copy: the action may replace the row's action (or the row itself).
    const std::function<void()> action = m_onTap;
    // The row may be gone once this returns, so nothing after it may touch a member.
    action();
  }
}

SettingChevron::SettingChevron(const QString &label, QWidget *parent) : QLabel(parent), m_label(label) {
  setFont(AppTheme::uiFont(13));
  colour(this, AppTheme::dark().textDim);
  refresh();
}

void SettingChevron::setLabel(const QString &label) {
  m_label = label;
  refresh();
}

void SettingChevron::changeEvent(QEvent *event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) {
    refresh();
  }
}

void SettingChevron::refresh() {
  const QString arrow = isRightToLeft() ? QStringLiteral("\u2039") : QStringLiteral("\u203A");
  // Built anew from m_label, not from the shown text, so repeated refreshes do not pile up arrows.
  // In a left-to-right interface "Auto" shows as "Auto  ›", and an empty label shows the arrow
  // alone.
  setText(m_label.isEmpty() ? arrow : m_label + QStringLiteral("  ") + arrow);
}

} // namespace zarv
