/*
 * Draws an outlined push button by hand from its icon, label and state, and sizes it to that
 * content. The setters store state and ask for a repaint, and those that change what is measured
 * also call updateGeometry, so that the layout asks for sizeHint again. Measuring and painting
 * both go by isCompact rather than m_compact and share the same padding constants, so a change to
 * one needs the same change to the other. The action held in m_onPressed also decides whether the
 * button is enabled.
 */
#include "shared/widgets/toolbar_button.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/lucide_icon.h"

#include <QPainter>

namespace zarv {

namespace {
constexpr int kIconSize = 15;
constexpr int kPadding = 12;
constexpr int kGap = 6;
constexpr int kHeight = 32;
} // namespace

ToolbarButton::ToolbarButton(const QString &label, Action onPressed, const QString &icon, bool danger, bool active,
                             QWidget *parent)
    : QAbstractButton(parent), m_icon(icon), m_danger(danger), m_active(active) {
  setText(label);
  setFont(AppTheme::uiFont(12.5, QFont::Medium));
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (m_onPressed) {
      // The copy keeps the callable alive while it runs, since the action may replace m_onPressed
      // or delete the button that holds it.
      Action action = m_onPressed;
      action();
    }
  });
  setOnPressed(std::move(onPressed));
}

void ToolbarButton::setLabel(const QString &label) {
  // Compared before setText, because afterwards the old label is gone. A tooltip that differs from
  // the label belongs to the caller and stays.
  const bool tipIsLabel = isCompact() && toolTip() == text();
  setText(label);
  if (tipIsLabel) {
    setToolTip(label);
  }
  updateGeometry();
  update();
}

void ToolbarButton::setCompact(bool compact) {
  if (compact == m_compact) {
    return;
  }
  // The label stays the button's text (and its accessible name); compact, it
  // is offered as the tooltip unless the button has one of its own.
  if (compact && toolTip().isEmpty()) {
    setToolTip(text());
  } else if (!compact && toolTip() == text()) {
    setToolTip(QString());
  }
  m_compact = compact;
  updateGeometry();
  update();
}

void ToolbarButton::setOnPressed(Action onPressed) {
  m_onPressed = std::move(onPressed);
  const bool enabled = static_cast<bool>(m_onPressed);
  setEnabled(enabled);
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

void ToolbarButton::setIconName(const QString &icon) {
  if (icon == m_icon) {
    return;
  }
  m_icon = icon;
  updateGeometry();
  update();
}

void ToolbarButton::setDanger(bool danger) {
  m_danger = danger;
  update();
}

void ToolbarButton::setActive(bool active) {
  m_active = active;
  update();
}

QColor ToolbarButton::foregroundColor() const {
  const AppTheme theme = AppTheme::dark();
  if (!isEnabled()) {
    return theme.textDim;
  }
  if (m_danger) {
    return theme.danger;
  }
  if (m_active) {
    return theme.active;
  }
  return theme.textSecondary;
}

QColor ToolbarButton::fillColor() const {
  const AppTheme theme = AppTheme::dark();
  if (m_danger) {
    return AppTheme::withAlpha(theme.danger, 0.10);
  }
  if (m_active) {
    return AppTheme::withAlpha(theme.accent, 0.16);
  }
  return theme.cardFill;
}

int ToolbarButton::fullWidth() const {
  const QFontMetrics metrics(font());
  // An icon and a label 50 pixels wide take 2 * 12 + 50 + 15 + 6 = 95. Without a label the gap
  // goes too, leaving 24 + 15 = 39, the compact width.
  int width = 2 * kPadding + metrics.horizontalAdvance(text());
  if (!m_icon.isEmpty()) {
    width += kIconSize + (text().isEmpty() ? 0 : kGap);
  }
  return width;
}

QSize ToolbarButton::sizeHint() const {
  return QSize(isCompact() ? 2 * kPadding + kIconSize : fullWidth(), kHeight);
}

QSize ToolbarButton::minimumSizeHint() const {
  // What it needs at least: its icon, when it has one.
  return QSize(m_icon.isEmpty() ? fullWidth() : 2 * kPadding + kIconSize, kHeight);
}

void ToolbarButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor foreground = foregroundColor();
  QColor fill = fillColor();
  if (isEnabled() && underMouse()) {
    // The factor is a percentage: 140 is 1.4 times as bright. It leaves the alpha alone, so that
    // is raised apart, from 0.10 to 0.15 for instance.
    fill = fill.lighter(isDown() ? 170 : 140);
    fill.setAlphaF(qMin(1.0, fill.alphaF() + 0.05));
  }
  painter.setPen(QPen(AppTheme::withAlpha(foreground, isEnabled() ? 0.45 : 0.25), 1));
  painter.setBrush(fill);
  // Half a pixel inwards puts the one pixel pen on whole pixels, so the outline stays sharp and
  // inside the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);

  const QFontMetrics metrics(font());
  const QString shown = isCompact() ? QString() : text();
  const int textWidth = metrics.horizontalAdvance(shown);
  const int contentWidth = textWidth + (m_icon.isEmpty() ? 0 : kIconSize + (shown.isEmpty() ? 0 : kGap));
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  int x = (width() - contentWidth) / 2;
  if (!m_icon.isEmpty()) {
    // In a width of 95 with 71 of content, x is 12: left to right the icon is at 12 and the text
    // at 33, right to left the text is at 12 and the icon at 68.
    const int iconX = rtl ? x + contentWidth - kIconSize : x;
    LucideIcon::paint(painter, QRectF(iconX, (height() - kIconSize) / 2.0, kIconSize, kIconSize), m_icon, foreground);
    if (!rtl) {
      x += kIconSize + kGap;
    }
  }
  painter.setFont(font());
  painter.setPen(foreground);
  painter.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
}

} // namespace zarv
