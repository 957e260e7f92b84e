/*
 * Draws a filled connect button and runs the card around it, which shows either that button or a
 * cancel button, with the reason of a failed connect underneath. Ticks and provider changes lead
 * to refresh(), which works out the state anew with heroCardState() and hands it to the child
 * widgets. A click travels the other way: press() reads the action from the state the button holds
 * and runs the matching callback of the owner. The failure text's need for height is measured
 * apart from this, on refresh and on a change of width, and a signal announces it when it differs.
 */
#include "features/home/widgets/hero_card.h"

#include "base/i18n/desktop_i18n_context.h"
#include "features/connect/connect_providers.h"
#include "features/dashboard/dashboard_providers.h"
#include "features/dashboard/providers/connection_ticker.h"
#include "features/dashboard/providers/dashboard_vm_notifier.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/overflow_tooltip_text.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zarv {

namespace {

const QColor kBlue(0x25, 0x63, 0xEB);
const QColor kRed(0xDC, 0x26, 0x26);

// connect and none share the plain power icon, so a button without an action still has a picture.
QString iconName(HeroAction action) {
  switch (action) {
  case HeroAction::reconnect:
    return QStringLiteral("refresh-cw");
  case HeroAction::disconnect:
    return QStringLiteral("power-off");
  case HeroAction::connect:
  case HeroAction::none:
    break;
  }
  return QStringLiteral("power");
}

// QPainter counts angles in sixteenths of a degree, counterclockwise. The start angle is negated
// so that a growing angle turns the arc clockwise, and the 270 degree span leaves a quarter open.
// The inset of 2 keeps the 2.2 wide pen, half of which falls outside the arc, within the
// rectangle.
void drawSpinner(QPainter &painter, const QRectF &rect, int angle, const QColor &color) {
  painter.save();
  painter.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(rect.adjusted(2, 2, -2, -2), -angle * 16, 270 * 16);
  painter.restore();
}

} // namespace

HeroActionButton::HeroActionButton(QWidget *parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("dashboard-connect-action"));
  setCursor(Qt::PointingHandCursor);
  m_spin = new QTimer(this);
  m_spin->setInterval(40);
  connect(m_spin, &QTimer::timeout, this, [this] {
    // 18 degrees every 40 ms make a full turn in 20 steps, or 0.8 seconds.
    m_angle = (m_angle + 18) % 360;
    update();
  });
}

namespace {

// Inline: the side padding, the icon's gap to the label; stacked: the same.
constexpr double kInlinePadding = 14;
constexpr double kInlineGap = 10;
constexpr double kStackedPadding = 8;
constexpr double kStackedGap = 4;

QFont heroLabelFont(int pixels) {
  QFont font = AppTheme::uiFont(HeroActionButton::kLabelPixels, QFont::DemiBold);
  font.setPixelSize(pixels);
  return font;
}

} // namespace

// Worked out afresh from the size, label and layout direction, with nothing cached. At 180 x 72
// the icon is min(22, 28.8) = 22 and the inner width 180 - 28 = 152, so a label of up to 152 - 22
// - 10 = 120 stays beside the icon; a wider one tries the next smaller font.
HeroActionButton::LabelLayout HeroActionButton::labelLayout() const {
  const QRectF all(rect());
  const double iconSize = std::min(22.0, all.height() * 0.4);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  LabelLayout layout;
  // Side by side at the largest size that fits, down to the least one.
  const QRectF inner = all.adjusted(kInlinePadding, 6, -kInlinePadding, -6);
  for (int pixels = kLabelPixels; pixels >= kLeastLabelPixels; --pixels) {
    const double width = QFontMetricsF(heroLabelFont(pixels)).horizontalAdvance(m_state.label);
    if (width <= inner.width() - iconSize - kInlineGap) {
      // x is the left edge of icon, gap and label centred as one block; right to left, the icon
      // takes the right end of the same block.
      const double x = inner.center().x() - (iconSize + kInlineGap + width) / 2;
      layout.pixelSize = pixels;
      layout.icon = QRectF(rtl ? x + width + kInlineGap : x, inner.center().y() - iconSize / 2, iconSize, iconSize);
      // The extra pixel keeps a label that just fits from being elided by rounding when
      // paintEvent() measures it against this width.
      layout.text = QRectF(rtl ? x : x + iconSize + kInlineGap, inner.top(), width + 1, inner.height());
      return layout;
    }
  }
  // Else the icon above the label, at the largest size that fits the width.
  const QRectF stacked = all.adjusted(kStackedPadding, 4, -kStackedPadding, -4);
  layout.stacked = true;
  layout.pixelSize = kLeastLabelPixels;
  // The least size is already set as the fallback, so the loop stops above it. A label too wide
  // even then keeps that size, gets the full stacked width and is elided when painted.
  for (int pixels = kLabelPixels; pixels > kLeastLabelPixels; --pixels) {
    if (QFontMetricsF(heroLabelFont(pixels)).horizontalAdvance(m_state.label) <= stacked.width()) {
      layout.pixelSize = pixels;
      break;
    }
  }
  const QFontMetricsF metrics(heroLabelFont(layout.pixelSize));
  const double width = std::min(stacked.width(), metrics.horizontalAdvance(m_state.label) + 1);
  const double top = stacked.center().y() - (iconSize + kStackedGap + metrics.height()) / 2;
  layout.icon = QRectF(stacked.center().x() - iconSize / 2, top, iconSize, iconSize);
  layout.text = QRectF(stacked.center().x() - width / 2, top + iconSize + kStackedGap, width, metrics.height());
  return layout;
}

QSize HeroActionButton::minimumSizeHint() const {
  const double label = QFontMetricsF(heroLabelFont(kLeastLabelPixels)).horizontalAdvance(m_state.label);
  // Mirrors the stacked layout: the label, its spare pixel and both paddings. A label 70.3 wide
  // gives 70.3 + 1 + 16 = 87.3, rounded up to 88; short labels stop at 64.
  return {std::max(64, static_cast<int>(std::ceil(label + 1 + 2 * kStackedPadding))), 40};
}

void HeroActionButton::setState(const HeroButtonState &state) {
  // The widget's enabled flag is compared too, because it lives outside m_state and can differ
  // from it even when the states are equal.
  if (state == m_state && isEnabled() == state.enabled()) {
    return;
  }
  const bool relabelled = state.label != m_state.label;
  m_state = state;
  if (relabelled) {
    // The minimum width depends on the label, so the layout must ask for it again.
    updateGeometry();
  }
  setEnabled(state.enabled());
  setAccessibleName(state.label);
  // A hidden button does not start the timer here; paintEvent() starts it once the button is
  // really drawn.
  if (state.busy && isVisible()) {
    m_spin->start();
  } else if (!state.busy) {
    m_spin->stop();
  }
  update();
}

void HeroActionButton::paintEvent(QPaintEvent *) {
  if (m_state.busy && !m_spin->isActive()) {
    m_spin->start();
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = m_state.danger ? kRed : kBlue;
  // Disabled comes before pressed, and pressed before hovered, so only one of the three changes
  // the fill.
  if (!isEnabled()) {
    fill.setAlphaF(0.5);
  } else if (isDown()) {
    fill = fill.darker(115);
  } else if (underMouse()) {
    fill = fill.lighter(110);
  }
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
  painter.fillPath(shape, fill);
  const QColor ink = isEnabled() ? QColor(Qt::white) : QColor(255, 255, 255, 170);
  const LabelLayout layout = labelLayout();
  if (m_state.busy) {
    drawSpinner(painter, layout.icon, m_angle, ink);
  } else {
    LucideIcon::paint(painter, layout.icon, iconName(m_state.action), ink);
  }
  const QFont font = heroLabelFont(layout.pixelSize);
  painter.setFont(font);
  painter.setPen(ink);
  painter.drawText(layout.text, Qt::AlignVCenter | (layout.stacked ? Qt::AlignHCenter : Qt::AlignLeft),
                   QFontMetricsF(font).elidedText(m_state.label, Qt::ElideRight, layout.text.width()));
}

// The container is kept by reference and must outlive the card. The callbacks may be empty, as
// they are tested before each call.
HeroCard::HeroCard(AppContainer &container, Action onConnect, Action onReconnect, Action onDisconnect,
                   QWidget *parent)
    : QWidget(parent), m_container(container), m_onConnect(std::move(onConnect)),
      m_onReconnect(std::move(onReconnect)), m_onDisconnect(std::move(onDisconnect)) {
  setObjectName(QStringLiteral("home-hero-card"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto *stackHost = new QWidget(this);
  m_stack = new QStackedLayout(stackHost);
  m_stack->setContentsMargins(0, 0, 0, 0);
  column->addWidget(stackHost, 1);
  m_failure = new OverflowTooltipText(this);
  m_failure->setObjectName(QStringLiteral("home-hero-failure"));
  m_failure->setFont(AppTheme::uiFont(11));
  m_failure->setTextColor(AppTheme::dark().danger);
  m_failure->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  // The reason is a sentence, often with its remedy: it wraps, and the card
  // grows for the lines beyond the two it has room for (wantedExtraHeight).
  // Where even kFailureLines are short, it is cut at a word's end and the
  // whole of it is one hover away.
  m_failure->setMaxLines(kFailureLines);
  m_failure->setAlwaysShowTooltip(true);
  m_failure->hide();
  column->addWidget(m_failure);
  m_button = new HeroActionButton(stackHost);
  // It fits its label to the width it gets: it may be narrower than it likes.
  m_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  connect(m_button, &QAbstractButton::clicked, this, [this] { press(); });
  m_stack->addWidget(m_button);
  m_cancel = new QPushButton(stackHost);
  m_cancel->setObjectName(QStringLiteral("subscription-connection-cancel"));
  m_cancel->setIcon(QIcon(LucideIcon::pixmap(QStringLiteral("x"), AppTheme::dark().text, 16, 2)));
  m_cancel->setCursor(Qt::PointingHandCursor);
  m_cancel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  m_cancel->setStyleSheet(QStringLiteral("QPushButton{background:transparent;color:%1;border:1px solid %2;"
                                         "border-radius:12px;padding:6px 10px;font-size:13px}"
                                         "QPushButton:hover{border-color:%3}")
                              .arg(AppTheme::dark().text.name(), AppTheme::dark().hairline.name(QColor::HexArgb),
                                   AppTheme::dark().accent.name()));
  // Cancelling a connection in progress runs the same callback as disconnecting.
  connect(m_cancel, &QPushButton::clicked, this, [this] {
    if (m_onDisconnect) {
      m_onDisconnect();
    }
  });
  m_stack->addWidget(m_cancel);
  // Ticks that change nothing do not repaint the button, because setState() returns early on an
  // equal state.
  connect(&connectionTickerProvider(container), &ConnectionTicker::ticked, this, [this] { refresh(); });
  connect(&dashboardVmProvider(container), &DashboardVmNotifier::changed, this, [this] { refresh(); });
  connect(&nodeGroupPreflightProvider(container), &ValueNotifierBase::changed, this, [this] { refresh(); });
  connect(&subscriptionConnectionProgressProvider(container), &ValueNotifierBase::changed, this,
          [this] { refresh(); });
  connect(&lastConnectFailureProvider(container), &ValueNotifierBase::changed, this, [this] { refresh(); });
  // The signals report only later changes, so the first state is fetched here, once all the child
  // widgets exist.
  refresh();
}

void HeroCard::refresh() {
  const HeroCardState state =
      heroCardState(dashboardVmProvider(m_container).value().status, nodeGroupPreflightProvider(m_container).value(),
                    subscriptionConnectionProgressProvider(m_container).value(), DesktopI18nContext(this).language(),
                    lastConnectFailureProvider(m_container).value());
  // The button is updated even while the cancel button covers it, so it is current when the stack
  // turns back to it.
  m_button->setState(state.button);
  m_failure->setText(state.failure.value_or(QString()));
  m_failure->setVisible(state.failure.has_value());
  // Must follow the two calls above, since the measurement reads both the failure's text and its
  // visibility.
  updateWantedHeight();
  if (state.cancel) {
    // At most two lines: the progress, then the cancel word.
    const QString text = state.cancelText;
    m_cancel->setText(text);
    m_cancel->setToolTip(state.progressLabel);
    m_stack->setCurrentWidget(m_cancel);
  } else {
    m_stack->setCurrentWidget(m_button);
  }
}

int HeroCard::wantedExtraHeight() const {
  // isVisibleTo() asks whether the text would show along with the card, so the answer also holds
  // before the card itself is on screen. Without a width there is nothing to wrap against.
  if (!m_failure->isVisibleTo(this) || width() <= 0) {
    return 0;
  }
  // With a line height of 13.4, two lines make 26.8, rounded up to 27; a text 41 high then asks
  // for 14 more, and one of 27 or less for none.
  const int roomy = static_cast<int>(std::ceil(QFontMetricsF(m_failure->font()).height() * kFailureLinesInRoom));
  return std::max(0, m_failure->heightForWidth(width()) - roomy);
}

void HeroCard::updateWantedHeight() {
  const int wanted = wantedExtraHeight();
  if (wanted != m_wantedExtraHeight) {
    // Stored before the signal goes out, so a nested call caused by the owner's resizing compares
    // with the new value and does not emit it again.
    m_wantedExtraHeight = wanted;
    Q_EMIT wantedExtraHeightChanged();
  }
}

void HeroCard::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // Narrower, the reason takes more lines; wider, fewer.
  if (event->size().width() != event->oldSize().width()) {
    updateWantedHeight();
  }
}

void HeroCard::press() {
  // Taken from the state the button was last given, not worked out again, so a click does what the
  // label on show says.
  const HeroAction action = m_button->state().action;
  const Action *run = nullptr;
  switch (action) {
  case HeroAction::connect:
    run = &m_onConnect;
    break;
  case HeroAction::reconnect:
    run = &m_onReconnect;
    break;
  case HeroAction::disconnect:
    run = &m_onDisconnect;
    break;
  case HeroAction::none:
    return;
  }
  if (run != nullptr && *run) {
    (*run)();
  }
}

void HeroCard::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  // The texts depend on the language that refresh() reads through a context made from this widget,
  // so it is read again after a language change or a move to another parent.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    refresh();
  }
}

} // namespace zarv
