/*
 * Draws a button whose text, enabled flag and spinner timer are all derived in refresh() from
 * three inputs: the subscription id, the caller's permission and the container's shared connection
 * progress. Changes of these inputs and of the language all lead to refresh(), which stores the
 * result in the base class's text and enabled state. sizeHint() and paintEvent() read it from
 * there, while the choice between spinner and play icon is made from the progress at paint time. A
 * click checks the progress once more before it runs the caller's action.
 */
#include "features/connect/widgets/subscription_connect_button.h"

#include "base/i18n/app_i18n.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/state/value_notifier.h"
#include "features/connect/connect_providers.h"
#include "features/connect/providers/subscription_connection_label.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/lucide_icon.h"

#include <QEvent>
#include <QPainter>
#include <QTime>
#include <QTimer>

namespace zarv {

SubscriptionConnectButton::SubscriptionConnectButton(AppContainer &container, qint64 subscriptionId,
                                                     std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent), m_container(container), m_id(subscriptionId), m_action(std::move(action)) {
  setObjectName(QStringLiteral("subscription-connect-") + QString::number(subscriptionId));
  setCursor(Qt::PointingHandCursor);
  setMaximumWidth(156);
  // The action is tested as well because calling an empty std::function throws
  // std::bad_function_call.
  connect(this, &QAbstractButton::clicked, this, [this] {
    // Runs only while no connect flow runs.
    if (m_allowed && !subscriptionConnectionActive(subscriptionConnectionProgressProvider(m_container).value()) &&
        m_action) {
      m_action();
    }
  });
  connect(&subscriptionConnectionProgressProvider(container), &ValueNotifierBase::changed, this,
          [this] { refresh(); });
  // The spinner turns only while this subscription's flow runs: an idle
  // page wakes nothing.
  m_spin = new QTimer(this);
  m_spin->setInterval(80);
  connect(m_spin, &QTimer::timeout, this, [this] { update(); });
  // Has to follow the creation of m_spin, which refresh() dereferences.
  refresh();
}

void SubscriptionConnectButton::setSubscriptionId(qint64 id) {
  m_id = id;
  setObjectName(QStringLiteral("subscription-connect-") + QString::number(id));
  refresh();
}

void SubscriptionConnectButton::setAllowed(bool allowed) {
  m_allowed = allowed;
  refresh();
}

// A flow for another subscription gives false here, so this button keeps its play icon even though
// that flow blocks its clicks.
bool SubscriptionConnectButton::connectingThis() const {
  const SubscriptionConnectionProgress &progress = subscriptionConnectionProgressProvider(m_container).value();
  return subscriptionConnectionActive(progress) && progress.subscriptionId == m_id;
}

QString SubscriptionConnectButton::label() const {
  return subscriptionConnectButtonState(m_id, m_allowed, subscriptionConnectionProgressProvider(m_container).value(),
                                        DesktopI18nContext(this).language())
      .label;
}

void SubscriptionConnectButton::refresh() {
  const SubscriptionConnectButtonState state = subscriptionConnectButtonState(
      m_id, m_allowed, subscriptionConnectionProgressProvider(m_container).value(), DesktopI18nContext(this).language());
  setEnabled(state.pressable);
  // Touched only on a transition: start() on a running QTimer restarts the interval, so frequent
  // progress changes could keep putting off the next repaint.
  if (state.running != m_spin->isActive()) {
    state.running ? m_spin->start() : m_spin->stop();
  }
  setText(state.label);
  // The painted label may be elided, so the tooltip carries it in full.
  setToolTip(text());
  // sizeHint() depends on the text, and a layout asks for it again only after this call.
  updateGeometry();
  update();
}

QSize SubscriptionConnectButton::sizeHint() const {
  // Must be the font paintEvent() draws with, or the measured width would not fit the text.
  const QFontMetrics metrics(AppTheme::uiFont(12, QFont::Medium));
  // The extra 38 px hold the icon, its gap and the side margins: a 100 px text asks for 138 px. A
  // 130 px text is capped at 156 px and gets elided when painted.
  return {std::min(156, metrics.horizontalAdvance(text()) + 16 + 22), 30};
}

void SubscriptionConnectButton::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange) {
    refresh();
  }
  QAbstractButton::changeEvent(event);
}

void SubscriptionConnectButton::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool busy = connectingThis();
  // A busy button keeps the accent colour even when it is disabled.
  const QColor color = isEnabled() || busy ? theme.accent : theme.textDim;
  painter.setPen(QPen(AppTheme::withAlpha(color, 0.6), 1));
  painter.setBrush(underMouse() && isEnabled() ? AppTheme::withAlpha(color, 0.12) : QColor(Qt::transparent));
  // The half-pixel inset centres the 1 px pen on whole pixels, which keeps the outline sharp and
  // inside the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF icon(rtl ? width() - 8 - 14 : 8, height() / 2.0 - 7, 14, 14);
  if (busy) {
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    // The angle comes from the time of day, not from a count of ticks, so a late repaint doesn't
    // slow the turn: 250 ms into a second gives 90 degrees.
    const int start = int((QTime::currentTime().msecsSinceStartOfDay() % 1000) * 360 / 1000);
    // drawArc() counts in sixteenths of a degree and runs counter-clockwise, so the negated start
    // makes the 270 degree arc turn clockwise.
    painter.drawArc(icon.adjusted(1, 1, -1, -1), -start * 16, 270 * 16);
  } else {
    LucideIcon::paint(painter, icon, QStringLiteral("play"), color);
  }
  painter.setFont(AppTheme::uiFont(12, QFont::Medium));
  painter.setPen(color);
  const QRectF textBox = rtl ? QRectF(8, 0, width() - 38, height()) : QRectF(28, 0, width() - 36, height());
  painter.drawText(textBox, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                   painter.fontMetrics().elidedText(text(), Qt::ElideRight, int(textBox.width())));
}

} // namespace zarv
