/*
 * Draws one clickable sidebar row: an icon, a label elided to fit, and a rounded fill while
 * selected or hovered. The label is resolved from the entry at construction and again on a
 * language or parent change, then held as the button's text. Painting and the tooltip test elide
 * against the same rectangle, so the tooltip appears just when the drawn label is cut. That test
 * therefore reruns whenever the text, font or width changes.
 */
#include "app/sidebar_nav_item.h"

#include "shared/theme/app_theme.h"
#include "base/i18n/desktop_i18n_context.h"
#include "shared/widgets/lucide_icon.h"

#include <QEvent>
#include <QPainter>

namespace zarv {

SidebarNavItem::SidebarNavItem(const NavEntry &entry, QWidget *parent) : QAbstractButton(parent), m_entry(entry) {
  // Drops the path's leading slash: "/home" gives the object name "sidebar-nav-home".
  QString name = entry.path.mid(1);
  setObjectName(QStringLiteral("sidebar-nav-") + name);
  setCursor(Qt::PointingHandCursor);
  // Makes Qt repaint on enter and leave; paintEvent reads underMouse() and would otherwise show a
  // stale hover.
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::NoFocus);
  setFont(AppTheme::uiFont(13, QFont::Medium));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  retranslate();
}

void SidebarNavItem::setSelected(bool selected) {
  if (selected != m_selected) {
    m_selected = selected;
    update();
  }
}

void SidebarNavItem::retranslate() {
  setText(m_entry.label.text(DesktopI18nContext(this)));
  setAccessibleName(text());
  updateToolTip();
  update();
}

namespace {
// The icon's edge margin and size, the gap to the label and the label's far margin.
constexpr int kIconMargin = 12;
constexpr int kIconSize = 17;
constexpr int kIconGap = 11;
constexpr int kLabelMargin = 10;
} // namespace

// At width 180 the label gets 180 - 12 - 17 - 11 - 10 = 130 px: x from 40 left to right, or from
// 10 when mirrored, where the icon starts at 151.
QRect SidebarNavItem::labelRect() const {
  const int width = this->width() - kIconMargin - kIconSize - kIconGap - kLabelMargin;
  return layoutDirection() == Qt::RightToLeft ? QRect(kLabelMargin, 0, width, height())
                                              : QRect(kIconMargin + kIconSize + kIconGap, 0, width, height());
}

// The inverse of labelRect: a label advancing 100 px needs a row of 151, which leaves it 101.
int SidebarNavItem::widthFor(const QString &label) const {
  // One pixel more than the advance: fallback fonts measure a little wide.
  return QFontMetrics(font()).horizontalAdvance(label) + 1 + kIconMargin + kIconSize + kIconGap + kLabelMargin;
}

void SidebarNavItem::updateToolTip() {
  const bool cut = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, labelRect().width()) != text();
  setToolTip(cut ? text() : QString());
}

void SidebarNavItem::resizeEvent(QResizeEvent *event) {
  QAbstractButton::resizeEvent(event);
  updateToolTip();
}

void SidebarNavItem::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    retranslate();
  } else if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
    updateToolTip();
  }
  QAbstractButton::changeEvent(event);
}

// The vertical policy is Fixed, so the layout takes the height from sizeHint and must be told to
// ask again.
void SidebarNavItem::setRowHeight(int height) {
  if (height != m_rowHeight) {
    m_rowHeight = height;
    updateGeometry();
  }
}

QSize SidebarNavItem::sizeHint() const { return QSize(180, m_rowHeight); }

void SidebarNavItem::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Leaves a pixel free above and below, so the fills of touching rows stay 2 px apart.
  const QRectF box = QRectF(rect()).adjusted(0, 1, 0, -1);
  QColor fill = Qt::transparent;
  if (m_selected) {
    fill = AppTheme::withAlpha(theme.accent, 0.14);
  } else if (underMouse()) {
    // The top byte is alpha, 12 of 255: white at about 5 %.
    fill = QColor::fromRgba(0x0CFFFFFF);
  }
  if (fill.alpha() > 0) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 8, 8);
  }
  const QColor color = m_selected ? theme.accent : (underMouse() ? theme.text : theme.textSecondary);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const qreal iconSize = 17;
  const qreal iconX = rtl ? width() - 12 - iconSize : 12;
  // A picture drawn once per icon and colour, not the icon's paths at every
  // paint of the sidebar.
  painter.drawPixmap(QPointF(iconX, (height() - iconSize) / 2),
                     LucideIcon::pixmap(LucideIcon::nameOf(m_entry.icon), color, int(iconSize), devicePixelRatioF()));
  painter.setFont(font());
  painter.setPen(color);
  const QRect textRect = labelRect();
  const QString elided = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textRect.width());
  painter.drawText(textRect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), elided);
}

} // namespace zarv
