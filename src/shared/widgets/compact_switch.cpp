/*
 * Paints a two-state switch and turns a click into a request to its owner. The click passes the
 * opposite of the shown value to the callback and leaves the value alone; the picture changes only
 * when setValue is called. Storing a callback also sets the enabled state and the cursor.
 */
#include "shared/widgets/compact_switch.h"

#include "shared/theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace zarv {

CompactSwitch::CompactSwitch(QWidget *parent) : CompactSwitch(false, {}, parent) {}

CompactSwitch::CompactSwitch(bool value, OnChanged onChanged, QWidget *parent) : QAbstractButton(parent), m_value(value) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  // With an empty callback, as from the constructor above, this leaves the switch disabled.
  setOnChanged(std::move(onChanged));
  connect(this, &QAbstractButton::clicked, this, &CompactSwitch::handleClick);
}

void CompactSwitch::setValue(bool value) {
  // Does not run the callback, so an owner can call this from inside it without starting a loop.
  if (m_value != value) {
    m_value = value;
    update();
  }
}

void CompactSwitch::setOnChanged(OnChanged onChanged) {
  m_onChanged = std::move(onChanged);
  const bool enabled = static_cast<bool>(m_onChanged);
  setEnabled(enabled);
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

void CompactSwitch::handleClick() {
  if (m_onChanged) {
    // Copy first: the owner may replace the callback while handling it.
    OnChanged callback = m_onChanged;
    callback(!m_value);
  }
}

void CompactSwitch::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn in a 42 x 26 box, scaled to fit the widget and centred.
  const qreal scale = qMin(width() / 42.0, height() / 26.0);
  // In an 84 x 26 widget the scale is 1 and the drawing moves 21 px right.
  painter.translate((width() - 42 * scale) / 2, (height() - 26 * scale) / 2);
  painter.scale(scale, scale);

  const bool enabled = isEnabled();
  const QRectF track(1, 3, 40, 20);
  QColor trackFill = m_value ? theme.accent : theme.switchTrackOff;
  QColor outline = AppTheme::withAlpha(theme.accent, enabled ? 1.0 : 0.45);
  QColor thumb = m_value ? QColor(Qt::white) : theme.textSecondary;
  if (!enabled) {
    trackFill = AppTheme::withAlpha(trackFill, m_value ? 0.45 : 1.0);
    thumb = AppTheme::withAlpha(thumb, 0.6);
  }
  painter.setPen(QPen(outline, 1.25));
  painter.setBrush(trackFill);
  painter.drawRoundedRect(track, 10, 10);
  const qreal diameter = m_value ? 14 : 12;
  // The track runs from x 1 to 41, so the thumb's centre is at 31 when on and 11 when off.
  const qreal cx = m_value ? track.right() - 10 : track.left() + 10;
  painter.setPen(Qt::NoPen);
  painter.setBrush(thumb);
  painter.drawEllipse(QPointF(cx, track.center().y()), diameter / 2, diameter / 2);
  if (underMouse() && enabled) {
    painter.setBrush(AppTheme::withAlpha(Qt::white, 0.06));
    painter.drawEllipse(QPointF(cx, track.center().y()), diameter / 2 + 4, diameter / 2 + 4);
  }
}

} // namespace zarv
