/*
 * Paints a one-line select field and, on a press, lays an overlay across the window holding a
 * panel with a scrolling column of items. Values and options arrive through the setters, and
 * refreshField() then rebuilds the text, colours, tooltip and geometry from the option
 * selectedIndex() finds. Opening runs from toggle() to open(), which builds the items afresh; a
 * clicked item calls choose(), which closes the list and passes the value to the owner's callback.
 * The field's own value changes only in setValue(). Whether the list is open is read from
 * m_overlay alone, so painting, accessibility and the window's event filter follow that pointer.
 */
#include "shared/widgets/desktop_dropdown.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/overflow_tooltip_text.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zarv {

namespace {

constexpr qreal kDefaultFontPx = 12;
constexpr qreal kStyledFontPx = 14;
constexpr int kFieldHeight = 36;
constexpr int kHorizontalPadding = 12;
constexpr int kArrowSize = 16;
// An option's coloured mark and the gap between it and the label.
constexpr int kMarkSize = 8;
// A valid mark takes kMarkSize + kMarkGap = 14 px at the start of a line. placeText() and the
// width sums add that figure, and the list items use the gap as their layout spacing, so a change
// here moves both together.
constexpr int kMarkGap = 6;

// Centres the dot in any box, so it serves the item's 8 by 10 widget as well as the field's
// full-height strip. The half-pixel inset keeps the 1 px outline inside the 8 px square; save and
// restore leave the caller's pen and brush as they were.
void paintOptionMark(QPainter &painter, const QRectF &box, const QColor &color) {
  const QRectF dot(box.center().x() - kMarkSize / 2.0, box.center().y() - kMarkSize / 2.0, kMarkSize, kMarkSize);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color.darker(140), 1));
  painter.setBrush(color);
  painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
  painter.restore();
}

// The mark of one list item, beside its label.
class OptionMark : public QWidget {
public:
  OptionMark(const QColor &color, QWidget *parent) : QWidget(parent), m_color(color) {
    setObjectName(QStringLiteral("desktop-dropdown-item-mark"));
    setFixedSize(kMarkSize, kMarkSize + 2);
  }
  QColor color() const { return m_color; }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    paintOptionMark(painter, QRectF(rect()), m_color);
  }

private:
  QColor m_color;
};

// A transparent layer over the whole window: a click anywhere outside the list
// closes it without a choice.
class DropdownOverlay : public QWidget {
public:
  DropdownOverlay(QWidget *window, std::function<void()> dismiss) : QWidget(window), m_dismiss(std::move(dismiss)) {
    setObjectName(QStringLiteral("desktop-dropdown-overlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    // It takes the keyboard while open, so Escape closes the list.
    setFocusPolicy(Qt::StrongFocus);
    // The size is taken once. While the list is open, DesktopDropdown::eventFilter() enlarges or
    // shrinks the overlay with the window.
    setGeometry(window->rect());
  }

protected:
  void mousePressEvent(QMouseEvent *event) override {
    event->accept();
    dismiss();
  }
  void keyPressEvent(QKeyEvent *event) override {
    if (event->key() == Qt::Key_Escape) {
      event->accept();
      dismiss();
      return;
    }
    QWidget::keyPressEvent(event);
  }

private:
  void dismiss() {
    if (m_dismiss) {
      // The copy keeps the callable alive for the whole call, even if the call destroys this
      // overlay and m_dismiss with it.
      auto dismiss = m_dismiss;
      dismiss();
    }
  }

  std::function<void()> m_dismiss;
};

// The list's rounded surface. It accepts presses on its border and padding because an unaccepted
// press travels up to the parent, the overlay, which would close the list.
class DropdownPanel : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent *) override {
    const AppTheme theme = AppTheme::dark();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(0x1FFFFFFF), 1));
    painter.setBrush(theme.surface);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  }
  void mousePressEvent(QMouseEvent *event) override { event->accept(); }
};

// One row of the list. It accepts the press so that the matching release comes to it too, and the
// choice is made on release. A disabled row swallows the click the same way but does nothing, so
// the list stays open.
class DropdownItem : public QWidget {
public:
  DropdownItem(const DesktopDropdownOption &option, bool selected, const QFont &font, int height,
               std::function<void()> onClick, QWidget *parent)
      : QWidget(parent), m_enabled(option.enabled), m_selected(selected), m_onClick(std::move(onClick)) {
    const AppTheme theme = AppTheme::dark();
    setFixedHeight(height);
    // Makes Qt repaint the row when the pointer enters or leaves, which the underMouse() fill in
    // paintEvent() relies on.
    setAttribute(Qt::WA_Hover);
    if (m_enabled) {
      setCursor(Qt::PointingHandCursor);
    }
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(kHorizontalPadding, 0, kHorizontalPadding, 0);
    layout->setSpacing(kMarkGap);
    if (option.mark.isValid()) {
      layout->addWidget(new OptionMark(option.mark, this), 0, Qt::AlignVCenter);
    }
    m_label = new OverflowTooltipText(option.label, this);
    m_label->setObjectName(QStringLiteral("desktop-dropdown-item-label"));
    m_label->setFont(font);
    m_label->setTextColor(!m_enabled ? theme.textDim : (m_selected ? theme.active : theme.text));
    layout->addWidget(m_label);
  }

  OverflowTooltipText *label() const { return m_label; }

protected:
  void paintEvent(QPaintEvent *) override {
    const AppTheme theme = AppTheme::dark();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Qt::transparent;
    // The selected fill wins over the hover fill, and a disabled row gets neither, even when it is
    // the selected one.
    if (m_enabled && m_selected) {
      fill = AppTheme::withAlpha(theme.accent, 0.14);
    } else if (m_enabled && underMouse()) {
      fill = QColor::fromRgba(0x0FFFFFFF);
    }
    if (fill.alpha() > 0) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(fill);
      painter.drawRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 4, 4);
    }
  }
  void mousePressEvent(QMouseEvent *event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent *event) override {
    event->accept();
    // Dragging off the row before letting go cancels the choice.
    if (m_enabled && rect().contains(event->position().toPoint()) && m_onClick) {
      auto onClick = m_onClick;
      onClick();
    }
  }

private:
  bool m_enabled;
  bool m_selected;
  std::function<void()> m_onClick;
  OverflowTooltipText *m_label = nullptr;
};

// What assistive technology is told of the field: a button that opens a
// list, enabled while a choice can be made, expanded while its list is open,
// with the selected option's label as its value and the field's own label
// (when it has one) as its name.
class DesktopDropdownAccessible : public QAccessibleWidget {
public:
  explicit DesktopDropdownAccessible(DesktopDropdown *field) : QAccessibleWidget(field, QAccessible::Button) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    const DesktopDropdown *field = dropdown();
    // A field without a callback is still an enabled widget to Qt, so both conditions are needed
    // for a client to hear that no choice can be made.
    state.disabled = !field->isEnabled() || !field->isInteractive();
    state.focusable = false; // the field itself takes no keyboard focus
    state.hasPopup = true;
    state.expandable = true;
    state.expanded = field->isOpen();
    state.collapsed = !field->isOpen();
    return state;
  }

  QString text(QAccessible::Text kind) const override {
    switch (kind) {
    case QAccessible::Value:
      return dropdown()->selectedText();
    // The name falls back in steps: the accessible name set on the widget, then the label on the
    // frame, then the selected text, which then serves as name and value alike.
    case QAccessible::Name:
      if (!dropdown()->accessibleName().isEmpty()) {
        return dropdown()->accessibleName();
      }
      return dropdown()->fieldLabel().isEmpty() ? dropdown()->selectedText() : dropdown()->fieldLabel();
    default:
      return QAccessibleWidget::text(kind);
    }
  }

  QStringList actionNames() const override {
    return state().disabled ? QStringList() : QStringList{pressAction(), showMenuAction()};
  }

  // Both actions end in toggle(), the same path as a mouse press, so pressing an open field closes
  // it. The disabled check is repeated here because an action can be requested without asking
  // actionNames() first.
  void doAction(const QString &action) override {
    if (!state().disabled && (action == pressAction() || action == showMenuAction())) {
      dropdown()->toggle();
    }
  }

private:
  DesktopDropdown *dropdown() const { return static_cast<DesktopDropdown *>(widget()); }
};

// Returning null for other classes lets Qt go on to its other factories. The name comes from the
// meta-object, so it stays right if the class is renamed or moved to another namespace.
QAccessibleInterface *desktopDropdownAccessible(const QString &className, QObject *object) {
  if (className == QLatin1String(DesktopDropdown::staticMetaObject.className()) && object != nullptr &&
      object->isWidgetType()) {
    return new DesktopDropdownAccessible(static_cast<DesktopDropdown *>(object));
  }
  return nullptr;
}

} // namespace

DesktopDropdown::DesktopDropdown(QWidget *parent) : QWidget(parent) {
  // A function-local static, so the factory is installed with the first field and not again for
  // later ones.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(desktopDropdownAccessible);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAttribute(Qt::WA_Hover);
  m_text = new OverflowTooltipText(this);
  m_text->setObjectName(QStringLiteral("desktop-dropdown-text"));
  m_text->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  refreshField();
}

DesktopDropdown::~DesktopDropdown() {
  // The overlay is a child of the window, not of this field, so it would outlive the field and its
  // callbacks would hold a dangling pointer. If the window deleted it first, the QPointer is
  // already null.
  if (m_overlay) {
    delete m_overlay.data();
  }
}

void DesktopDropdown::setValue(const QVariant &value) {
  if (value == m_value) {
    return;
  }
  m_value = value;
  refreshField();
  // When the owner sets the value from the choice callback, choose() has closed the list already
  // and this does nothing.
  closeAfterNextFrame();
}

void DesktopDropdown::setOptions(const QList<DesktopDropdownOption> &options) {
  if (options == m_options) {
    return;
  }
  m_options = options;
  refreshField();
  closeAfterNextFrame();
}

void DesktopDropdown::setOnChanged(OnChanged onChanged) {
  // Callbacks cannot be compared, so only a change between having one and having none counts.
  // Swapping one callback for another leaves an open list alone, and choose() uses whichever is
  // set at that moment. The old state must be read before the move.
  const bool wasInteractive = isInteractive();
  m_onChanged = std::move(onChanged);
  setCursor(isInteractive() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (wasInteractive != isInteractive()) {
    refreshField();
    closeAfterNextFrame();
  }
}

void DesktopDropdown::setDecoration(const DesktopDropdownDecoration &decoration) {
  m_decoration = decoration;
  // A label appearing or going shifts the text by labelOffset(). resizeEvent() ignores its
  // argument, which is what makes null acceptable; it must stay so while this call exists.
  resizeEvent(nullptr);
  refreshField();
}

void DesktopDropdown::setTextStyle(std::optional<DesktopDropdownTextStyle> style) {
  m_textStyle = style;
  refreshField();
}

// Read only by open(), so a list already showing keeps its height. With zero or less, placeMenu()
// finds no room and the list does not open.
void DesktopDropdown::setMenuMaxHeight(qreal height) { m_menuMaxHeight = height; }

// With duplicate values the first option wins, in the field and in the list alike, since open()
// highlights by index and not by value.
int DesktopDropdown::selectedIndex() const {
  for (int i = 0; i < m_options.size(); ++i) {
    if (m_options[i].value == m_value) {
      return i;
    }
  }
  return -1;
}

QRect DesktopDropdown::menuGeometry() const { return isOpen() ? m_menuGeometry : QRect(); }

QString DesktopDropdown::displayedText() const { return m_text->text(); }

QColor DesktopDropdown::selectedMark() const {
  const int index = selectedIndex();
  return index < 0 ? QColor() : m_options[index].mark;
}

QString DesktopDropdown::selectedText() const {
  const int index = selectedIndex();
  if (index < 0) {
    return QString();
  }
  const DesktopDropdownOption &option = m_options[index];
  return option.selectedLabel.value_or(option.label);
}

// The two flags say which states changed, not what they became; a client reads the new values from
// state(). The call must therefore follow the change to m_overlay, as it does in open() and
// close().
void DesktopDropdown::announceExpanded() {
  QAccessible::State changed;
  changed.expanded = true;
  changed.collapsed = true;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
}

QString DesktopDropdown::displayedTooltip() const { return m_text->effectiveTooltip(); }

bool DesktopDropdown::showsHint() const { return selectedIndex() < 0; }

QFont DesktopDropdown::fieldFont() const {
  if (!m_textStyle) {
    return AppTheme::uiFont(kDefaultFontPx);
  }
  return AppTheme::uiFont(m_textStyle->pixelSize.value_or(kStyledFontPx), m_textStyle->weight);
}

// The height is the line at 1.4 times the font plus 16 px, but at least 36. For 14 px that is
// 35.6, raised to 36; for 20 px it is 44.
qreal DesktopDropdown::itemHeight(const std::optional<DesktopDropdownTextStyle> &style) {
  const qreal fontPx = style ? style->pixelSize.value_or(kStyledFontPx) : kDefaultFontPx;
  return std::max(36.0, fontPx * 1.4 + 16);
}

// Works in overlay coordinates and keeps 8 px to the edges and 4 px to the field. With a 600 px
// high overlay, no inset, five 36 px options and a 288 limit, the list wants 188 px. A 36 px field
// at top 100 has 452 px below, so the list starts at 140. At top 500 only 52 px remain below
// against 488 above, so it opens upwards from 308.
std::optional<QRectF> DesktopDropdown::placeMenu(const QRectF &field, const QSizeF &overlay, qreal bottomInset,
                                                 qreal itemHeight, int optionCount, qreal menuMaxHeight) {
  qreal height = std::min(menuMaxHeight, optionCount * itemHeight + 8);
  const qreal usableBottom = overlay.height() - bottomInset - 8;
  const qreal spaceBelow = std::max(0.0, usableBottom - field.top() - field.height() - 4);
  const qreal spaceAbove = std::max(0.0, field.top() - 12);
  // Upwards only when the list does not fit below and there is more room above. If neither side
  // fits, the roomier one is used and the list is cut to it, leaving the rest to scrolling.
  const bool upwards = height > spaceBelow && spaceBelow < spaceAbove;
  height = std::min(height, upwards ? spaceAbove : spaceBelow);
  if (height <= 0) {
    return std::nullopt;
  }
  const qreal top = upwards ? std::max(8.0, field.top() - height - 4) : std::min(usableBottom - height, field.bottom() + 4);
  // A field partly outside the window gets a list as wide as its visible part: from -20 to 180
  // gives left 0 and width 180. A field wholly outside gives no width and so no list.
  const qreal left = std::clamp(field.left(), 0.0, overlay.width());
  const qreal width = std::max(0.0, std::min(overlay.width(), field.right()) - left);
  if (width <= 0) {
    return std::nullopt;
  }
  return QRectF(left, top, width, height);
}

// Must run after any change to the value, options, decoration, style or interactivity, as the
// label widget holds copies of what they produce. It is also the one place that announces a new
// value to assistive technology.
void DesktopDropdown::refreshField() {
  const AppTheme theme = AppTheme::dark();
  const int index = selectedIndex();
  const bool enabled = isInteractive();
  m_text->setFont(fieldFont());
  if (index >= 0) {
    const DesktopDropdownOption &option = m_options[index];
    const QString shown = option.selectedLabel.value_or(option.label);
    m_text->setText(shown);
    m_text->setTextColor(enabled ? theme.text : theme.textDim);
    m_text->setTooltipText(option.label);
    // A shortened label always offers the full one.
    m_text->setAlwaysShowTooltip(option.selectedLabel.has_value() && *option.selectedLabel != option.label);
  } else {
    m_text->setFont(m_textStyle ? fieldFont() : AppTheme::uiFont(kDefaultFontPx));
    m_text->setText(m_decoration.hintText);
    m_text->setTextColor(theme.textDim);
    m_text->setTooltipText(std::nullopt);
    m_text->setAlwaysShowTooltip(false);
  }
  const QString value = selectedText();
  // Comparing with the last announced text keeps refreshes that leave the shown label unchanged,
  // such as a new style, from being announced.
  if (value != m_announcedValue) {
    m_announcedValue = value;
    QAccessibleValueChangeEvent changed(this, value);
    QAccessible::updateAccessibility(&changed);
  }
  // Leaves the label's tooltip as the one in use. A tooltip set on the field from outside is lost
  // at the next refresh.
  setToolTip(QString());
  placeText();
  updateGeometry();
  update();
}

// A label sits in a gap of the frame's top border; the frame moves down by
// half the label's height so the label stays inside the field.
static int labelOffset(const DesktopDropdownDecoration &decoration) {
  return decoration.labelText.isEmpty() ? 0 : 7;
}

QSize DesktopDropdown::sizeHint() const {
  const QSize text = m_text->sizeHint();
  const int mark = selectedMark().isValid() ? kMarkSize + kMarkGap : 0;
  // The last 8 px are the 6 px that placeText() keeps beside the arrow plus 2 px to spare, so a
  // field at this width gives the text a little more than its own hint.
  return QSize(text.width() + mark + 2 * kHorizontalPadding + kArrowSize + 8, kFieldHeight + labelOffset(m_decoration));
}

// Measures the text the field would show, the shortened label where there is one, while
// menuWidthForOptions() measures the full labels. A widest text of 100 px gives 148, of which
// placeText() leaves 102 for the text.
int DesktopDropdown::widthForOptions() const {
  const QFontMetricsF metrics(fieldFont());
  qreal widest = metrics.horizontalAdvance(m_decoration.hintText);
  for (const DesktopDropdownOption &option : m_options) {
    const qreal mark = option.mark.isValid() ? kMarkSize + kMarkGap : 0;
    widest = std::max(widest, mark + metrics.horizontalAdvance(option.selectedLabel.value_or(option.label)));
  }
  // The text area is the field less its padding and the arrow (see resizeEvent).
  return static_cast<int>(std::ceil(widest)) + 2 * kHorizontalPadding + kArrowSize + 6 + 2;
}

int DesktopDropdown::menuWidthForOptions() const {
  const QFontMetricsF metrics(m_textStyle ? fieldFont() : AppTheme::uiFont(kDefaultFontPx));
  qreal widest = 0;
  for (const DesktopDropdownOption &option : m_options) {
    const qreal mark = option.mark.isValid() ? kMarkSize + kMarkGap : 0;
    widest = std::max(widest, mark + metrics.horizontalAdvance(option.label));
  }
  // An item's padding, the panel's border and room for a vertical scroll bar;
  // one pixel for fallback fonts that measure a little wide.
  return static_cast<int>(std::ceil(widest)) + 2 * kHorizontalPadding + 2 + 14 + 1;
}

QRect DesktopDropdown::widenedMenu(const QRect &menu, int windowWidth, bool rightToLeft, int wanted) {
  constexpr int kMargin = 8;
  // Only ever widens: a window too narrow for the wanted width leaves the menu as placed. For a
  // menu at left 700, 100 wide, in a 900 px window with 250 wanted, the width becomes 250 and the
  // left edge moves back to 642, which keeps 8 px free on the right.
  const int width = std::max(menu.width(), std::min(wanted, windowWidth - 2 * kMargin));
  if (width <= menu.width()) {
    return menu;
  }
  // The list grows away from the field's leading edge and then moves back
  // inside the window where it would leave it.
  int left = rightToLeft ? menu.right() + 1 - width : menu.left();
  // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
  // does not allow.
  left = std::clamp(left, kMargin, std::max(kMargin, windowWidth - kMargin - width));
  return QRect(left, menu.top(), width, menu.height());
}

QSize DesktopDropdown::minimumSizeHint() const {
  return QSize(2 * kHorizontalPadding + kArrowSize + 24, kFieldHeight + labelOffset(m_decoration));
}

void DesktopDropdown::resizeEvent(QResizeEvent *) {
  placeText();
}

// The text area is the field less its padding, the arrow and the selected
// option's mark, which sits at the start of the line.
void DesktopDropdown::placeText() {
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const int mark = selectedMark().isValid() ? kMarkSize + kMarkGap : 0;
  // For a 200 px field with a mark, 200 - 24 - 16 - 6 - 14 leaves 140 px. Left to right the text
  // runs from 26 to 166; right to left from 34 to 174, with the mark after it at 180. paintEvent()
  // places the mark and arrow by the same constants, so change them together.
  const int textWidth = width() - 2 * kHorizontalPadding - kArrowSize - 6 - mark;
  const int x = rtl ? kHorizontalPadding + kArrowSize + 6 : kHorizontalPadding + mark;
  const int top = labelOffset(m_decoration);
  m_text->setGeometry(x, top, std::max(0, textWidth), height() - top);
}

void DesktopDropdown::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool enabled = isInteractive();
  const bool focused = isOpen();
  QColor border = QColor::fromRgba(0x1FFFFFFF);
  // An open list decides the border first, then the missing callback, then hover.
  if (focused) {
    border = theme.accent;
  } else if (!enabled) {
    border = theme.hairline;
  } else if (underMouse()) {
    border = QColor::fromRgba(0x33FFFFFF);
  }
  const int top = labelOffset(m_decoration);
  // The half-pixel inset puts a 1 px line on whole pixels and keeps it inside the widget.
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5 + top, -0.5, -0.5);
  painter.setPen(QPen(border, focused ? 1.5 : 1));
  painter.setBrush(theme.cardFill);
  painter.drawRoundedRect(frame, 6, 6);

  // The decoration's label sits in a gap of the top border.
  if (!m_decoration.labelText.isEmpty()) {
    const QFont labelFont = AppTheme::uiFont(10.5);
    const QFontMetricsF metrics(labelFont);
    const qreal labelWidth = metrics.horizontalAdvance(m_decoration.labelText) + 8;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF gap(rtl ? width() - 10 - labelWidth : 10, frame.top() - metrics.height() / 2, labelWidth, metrics.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.background);
    // Covers the border behind the label with the background colour, from the label's top to 1.5
    // px below the frame's edge. The rest of the label's box keeps the card fill.
    painter.drawRect(gap.adjusted(0, 0, 0, -metrics.height() / 2 + 1.5));
    painter.setFont(labelFont);
    painter.setPen(focused ? theme.accent : (enabled ? theme.textSecondary : theme.textDim));
    painter.drawText(gap, Qt::AlignCenter, m_decoration.labelText);
  }

  const bool rtl = layoutDirection() == Qt::RightToLeft;
  if (const QColor mark = selectedMark(); mark.isValid()) {
    const QRectF box(rtl ? width() - kHorizontalPadding - kMarkSize : kHorizontalPadding, top, kMarkSize, height() - top);
    paintOptionMark(painter, box, isInteractive() ? mark : AppTheme::withAlpha(mark, 0.45));
  }
  const QRectF arrow(rtl ? kHorizontalPadding - 2 : width() - kHorizontalPadding - kArrowSize + 2,
                     top + (height() - top - kArrowSize) / 2.0, kArrowSize, kArrowSize);
  LucideIcon::paint(painter, arrow, focused ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"),
                    enabled ? theme.textSecondary : theme.textDim);
}

// Other buttons are accepted without effect. While the list is open the overlay covers the field
// too, so a second click lands there and closes the list instead of reaching this handler.
void DesktopDropdown::mousePressEvent(QMouseEvent *event) {
  event->accept();
  if (event->button() == Qt::LeftButton) {
    toggle();
  }
}

void DesktopDropdown::toggle() {
  if (isOpen()) {
    close();
    return;
  }
  open();
}

void DesktopDropdown::open() {
  if (!isInteractive() || m_options.isEmpty()) {
    return;
  }
  QWidget *root = window();
  // The overlay needs a window around the field; a field that is itself the top-level window
  // cannot open its list.
  if (root == nullptr || root == this) {
    return;
  }
  // The overlay fills the window from its origin, so window coordinates serve for the panel as
  // they are.
  const QRectF field(mapTo(root, QPoint(0, 0)), QSizeF(size()));
  const std::optional<DesktopDropdownTextStyle> style = m_textStyle;
  const qreal rowHeight = itemHeight(style);
  const std::optional<QRectF> place = placeMenu(field, QSizeF(root->size()), 0, rowHeight,
                                                static_cast<int>(m_options.size()), m_menuMaxHeight);
  if (!place) {
    return;
  }

  auto *overlay = new DropdownOverlay(root, [this] { close(); });
  m_overlay = overlay;
  auto *panel = new DropdownPanel(overlay);
  panel->setObjectName(QStringLiteral("desktop-dropdown-menu"));
  m_menuGeometry = widenedMenu(place->toAlignedRect(), root->width(), layoutDirection() == Qt::RightToLeft,
                               menuWidthForOptions());
  panel->setGeometry(m_menuGeometry);
  panel->setLayoutDirection(layoutDirection());

  auto *panelLayout = new QVBoxLayout(panel);
  // The 4 px above and below are the 8 px that placeMenu() adds to the rows, and the 1 px sides
  // are the 2 px in menuWidthForOptions(). Change them together.
  panelLayout->setContentsMargins(1, 4, 1, 4);
  auto *scroll = new QScrollArea(panel);
  scroll->setObjectName(QStringLiteral("desktop-dropdown-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Rows follow the viewport's width, so a vertical scroll bar narrows them instead of forcing
  // sideways scrolling, which is switched off.
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  auto *list = new QWidget(scroll);
  list->setAutoFillBackground(false);
  auto *listLayout = new QVBoxLayout(list);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(0);
  const int selected = selectedIndex();
  const QFont font = m_textStyle ? fieldFont() : AppTheme::uiFont(kDefaultFontPx);
  for (int i = 0; i < m_options.size(); ++i) {
    auto *item = new DropdownItem(m_options[i], i == selected, font, qRound(rowHeight), [this, i] { choose(i); }, list);
    item->setObjectName(QStringLiteral("desktop-dropdown-item-%1").arg(i));
    listLayout->addWidget(item);
  }
  // Takes up spare height so the rows stay together at the top.
  listLayout->addStretch(1);
  scroll->setWidget(list);
  panelLayout->addWidget(scroll);

  // The filter stays installed after the list closes, so it is moved only when the field has since
  // landed in another window.
  if (m_watchedWindow != root) {
    if (m_watchedWindow) {
      m_watchedWindow->removeEventFilter(this);
    }
    root->installEventFilter(this);
    m_watchedWindow = root;
  }
  // Must be recorded before the overlay takes the focus, or close() would have only the overlay to
  // return it to.
  m_focusBeforeOpen = QApplication::focusWidget();
  overlay->show();
  overlay->raise();
  overlay->setFocus(Qt::PopupFocusReason);
  update();
  announceExpanded();
}

// The index is checked again because the options may have been replaced since the items were
// built.
void DesktopDropdown::choose(int index) {
  if (index < 0 || index >= m_options.size() || !m_options[index].enabled) {
    return;
  }
  // The value is copied and the list closed before the owner hears of the choice, so the callback
  // may replace the options or open something else. The callback is copied too, as it may call
  // setOnChanged() while running.
  const QVariant value = m_options[index].value;
  close();
  if (m_onChanged) {
    OnChanged callback = m_onChanged;
    callback(value);
  }
}

// Closes the list, not the widget: it hides QWidget::close(). Calling it with no list open does
// nothing.
void DesktopDropdown::close() {
  if (m_overlay) {
    // Asked before hiding, since hiding a widget takes its focus away. If the focus has already
    // moved elsewhere, it is left there.
    const bool hadFocus = m_overlay->window()->focusWidget() == m_overlay.data();
    m_overlay->hide();
    // Deletion is deferred because the call often comes from a mouse or key handler of the overlay
    // or one of its items. Clearing the pointer at once makes isOpen() false for everything that
    // follows.
    m_overlay->deleteLater();
    m_overlay.clear();
    // The keyboard goes back where it was before the list opened.
    if (hadFocus && m_focusBeforeOpen) {
      m_focusBeforeOpen->setFocus(Qt::PopupFocusReason);
    }
    m_focusBeforeOpen.clear();
    update();
    announceExpanded();
  }
}

void DesktopDropdown::closeAfterNextFrame() {
  if (!isOpen()) {
    return;
  }
  QPointer<DesktopDropdown> self(this);
  // Runs from the event loop once the current handler has returned, so an input set from inside an
  // event does not take the list away under it. Several queued calls are harmless, as close()
  // ignores a closed list.
  QTimer::singleShot(0, this, [self] {
    if (self) {
      self->close();
    }
  });
}

bool DesktopDropdown::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_watchedWindow && isOpen()) {
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::ScreenChangeInternal:
    case QEvent::WindowStateChange:
      if (m_overlay) {
        // Keeps the whole window covered until the delayed close. The panel is not placed anew,
        // and the event still goes on to the window.
        m_overlay->setGeometry(m_watchedWindow->rect());
      }
      closeAfterNextFrame();
      break;
    default:
      break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

} // namespace zarv
