/*
 * Supplies the node dialogs with widgets already styled from the dark theme, leaving texts and
 * signal connections to the caller. Colours are written into style sheets, palettes of labels and
 * icon pixmaps when a piece is made, so they are not looked up again later. MenuButton differs in
 * that it draws itself: the style sheet provides the frame, then the icon, text and chevron are
 * painted on top. Its size hint and the rects of its parts all derive from contentWidth and
 * contentLeft, so a change to a gap constant reaches measuring and painting together.
 */
#include "features/nodes/widgets/node_dialog_parts.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/dialog_button.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/wrapped_label.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace zarv::node_dialog {

// The glyph is drawn at twice the shown size, 32 px for a 16 px icon, to stay sharp on
// high-density screens. Its 4 px margin comes out as 2 px, leaving a 12 px glyph.
void setIcon(QPushButton *button, const QString &icon, const QColor &color) {
  QPixmap pixmap(32, 32);
  // A new QPixmap has undefined content, so it is cleared before anything is drawn.
  pixmap.fill(Qt::transparent);
  {
    // The painter lives in its own block so that it has finished with the pixmap before the QIcon
    // takes it.
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    LucideIcon::paint(painter, QRectF(4, 4, 24, 24), icon, color);
  }
  button->setIcon(QIcon(pixmap));
  button->setIconSize(QSize(16, 16));
}

// The colour is baked into the pixmap; to change it later, call setIcon again with another one.
QPushButton *iconButton(const QString &icon, QWidget *parent) {
  auto *button = new QPushButton(parent);
  styleDialogIconButton(button);
  setIcon(button, icon, AppTheme::dark().textSecondary);
  return button;
}

OverflowTooltipText *smallLabel(QWidget *parent) {
  auto *label = new OverflowTooltipText(parent);
  QFont font = AppTheme::uiFont(11.5, QFont::Medium);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
  label->setFont(font);
  label->setTextColor(AppTheme::dark().textSecondary);
  return label;
}

QLabel *title(QWidget *parent) {
  auto *label = new WrappedLabel(parent);
  label->setFont(AppTheme::uiFont(16, QFont::Bold));
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::dark().text.name()));
  return label;
}

QLabel *errorText(QWidget *parent) {
  auto *label = new WrappedLabel(parent);
  label->setWordWrap(true);
  label->setFont(AppTheme::uiFont(11.5));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::dark().danger.name()));
  // Starts hidden and so takes no room in a layout; the caller shows it once there is an error to
  // report.
  label->hide();
  return label;
}

QPushButton *primaryButton(QWidget *parent) {
  return dialogButton(DialogButtonRole::primary, QString(), QString(), parent);
}

QPushButton *secondaryButton(QWidget *parent) {
  return dialogButton(DialogButtonRole::secondary, QString(), QString(), parent);
}

namespace {
// The secondary style's side padding, and the gaps and chevron of the block.
constexpr int kMenuPadding = 16;
constexpr int kMenuIconGap = 6;
constexpr int kMenuChevronGap = 8;
constexpr int kMenuChevronWidth = 8;
} // namespace

MenuButton::MenuButton(QWidget *parent) : QPushButton(parent) {
  styleDialogButton(this, DialogButtonRole::secondary);
  // Appended to the sheet already on the button, so this must come after styleDialogButton. It
  // removes the toolkit's menu arrow, as paintEvent draws its own chevron.
  setStyleSheet(styleSheet() + QStringLiteral(" QPushButton::menu-indicator { image: none; width: 0; }"));
}

// A 16 px icon and a 40 px text give 16 + 6 + 40 + 8 + 8 = 78; without an icon the gap after it
// goes too, leaving 56.
int MenuButton::contentWidth() const {
  const int iconPart = icon().isNull() ? 0 : iconSize().width() + kMenuIconGap;
  return iconPart + fontMetrics().horizontalAdvance(text()) + kMenuChevronGap + kMenuChevronWidth;
}

// Centres the block, measured left to right: 78 px of content in a 150 px button starts at 36. In
// a button too narrow for that, the start stays at the padding and the content runs over at the
// far end.
int MenuButton::contentLeft() const { return std::max(kMenuPadding, (width() - contentWidth()) / 2); }

QRect MenuButton::iconRect() const {
  if (icon().isNull()) {
    return {};
  }
  const QSize size = iconSize();
  const QRect logical(contentLeft(), (height() - size.height()) / 2, size.width(), size.height());
  // Positions are worked out left to right and only mirrored here. In that 150 px button the icon
  // at 36 moves to 150 - 36 - 16 = 98. The text and chevron rects do the same, which keeps their
  // order and gaps as one block.
  return QStyle::visualRect(layoutDirection(), rect(), logical);
}

QRect MenuButton::textRect() const {
  const int left = contentLeft() + (icon().isNull() ? 0 : iconSize().width() + kMenuIconGap);
  const QRect logical(left, 0, fontMetrics().horizontalAdvance(text()), height());
  return QStyle::visualRect(layoutDirection(), rect(), logical);
}

QRect MenuButton::chevronRect() const {
  const int left = contentLeft() + contentWidth() - kMenuChevronWidth;
  const QRect logical(left, height() / 2 - 2, kMenuChevronWidth, 5);
  return QStyle::visualRect(layoutDirection(), rect(), logical);
}

// At least 32 px high, growing with larger fonts: a font height of 20 gives 34.
QSize MenuButton::sizeHint() const {
  return QSize(2 * kMenuPadding + contentWidth(), std::max(32, fontMetrics().height() + 14));
}

void MenuButton::paintEvent(QPaintEvent *) {
  // The frame and fill of the style sheet, without the toolkit's label.
  QStylePainter painter(this);
  QStyleOptionButton option;
  // Fills in the button's current state, such as hovered, pressed or disabled, so the frame still
  // follows it. The label, icon and menu flag are then taken out, or the style would draw them a
  // second time.
  initStyleOption(&option);
  option.text.clear();
  option.icon = QIcon();
  option.features &= ~QStyleOptionButton::HasMenu;
  painter.drawControl(QStyle::CE_PushButton, option);

  const AppTheme theme = AppTheme::dark();
  // The text is painted by hand, so the disabled colour has to be chosen here as well.
  const QColor color = isEnabled() ? theme.text : theme.textDim;
  if (!icon().isNull()) {
    const QRect box = iconRect();
    painter.drawPixmap(box, icon().pixmap(iconSize(), devicePixelRatioF(), isEnabled() ? QIcon::Normal : QIcon::Disabled));
  }
  painter.setFont(font());
  painter.setPen(color);
  // The rect is exactly as wide as the text's advance, so clipping is off to keep glyph edges that
  // reach past it.
  painter.drawText(textRect(), Qt::AlignCenter | Qt::TextDontClip, text());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const QRectF chevron = QRectF(chevronRect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.drawPolyline(QPolygonF({chevron.topLeft(), QPointF(chevron.center().x(), chevron.bottom()), chevron.topRight()}));
}

// The button toggles on its own; making a group of chips exclusive is up to the caller. The radius
// of 15 is half the minimum height of 30 and gives round ends. The rule for checked and disabled
// comes last and names both states, so it wins over the single-state rules.
QPushButton *chip(QWidget *parent) {
  auto *button = new QPushButton(parent);
  button->setCheckable(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumHeight(30);
  button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                                       "border-radius: 15px; padding: 4px 14px; } "
                                       "QPushButton:checked { background: %1; color: white; border-color: %1; } "
                                       "QPushButton:disabled { color: %3; border-color: %4; } "
                                       "QPushButton:checked:disabled { background: %4; color: %3; }")
                            .arg(kAccent.name(), AppTheme::withAlpha(kAccent, 0.5).name(QColor::HexArgb),
                                 AppTheme::dark().textDim.name(), AppTheme::dark().hairline.name(QColor::HexArgb)));
  return button;
}

// Call this after the area has its widget: QScrollArea::setWidget turns the widget's background
// fill on, and without a widget that part is skipped.
void clearBackground(QScrollArea *area) {
  area->setFrameShape(QFrame::NoFrame);
  area->setAutoFillBackground(false);
  area->viewport()->setAutoFillBackground(false);
  if (area->widget() != nullptr) {
    area->widget()->setAutoFillBackground(false);
  }
}

QString fieldStyle() {
  const AppTheme theme = AppTheme::dark();
  // The fill and the hairline are written as HexArgb because the plain name() drops the alpha.
  return QStringLiteral("QLineEdit, QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                        "border-radius: 6px; padding: 5px 8px; } "
                        "QLineEdit:focus, QPlainTextEdit:focus { border-color: %4; } "
                        "QLineEdit:disabled, QPlainTextEdit:disabled { color: %5; }")
      .arg(theme.cardFill.name(QColor::HexArgb), theme.text.name(), theme.hairline.name(QColor::HexArgb),
           kAccent.name(), theme.textDim.name());
}

} // namespace zarv::node_dialog
