/*
 * Draws a three-quarter arc that a timer turns, and places such an arc over a button while it is
 * busy. The timer runs from the show event to the hide event, so a hidden spinner costs no
 * repaints. A button's spinner is its direct child, found again by object name, and is hidden
 * rather than deleted when the work ends. It also filters the button's events to stay centred when
 * the button is resized.
 */
#include "shared/widgets/spinner_view.h"

#include "shared/theme/app_theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QTimer>

namespace zarv {

namespace {

const char *const kButtonSpinnerName = "button-spinner";

void centreSpinnerOnParent(QWidget *spinner) {
  if (QWidget *parent = spinner->parentWidget()) {
    const QSize size = spinner->size();
    spinner->move((parent->width() - size.width()) / 2, (parent->height() - size.height()) / 2);
  }
}

} // namespace

SpinnerView::SpinnerView(int diameter, QWidget *parent)
    : QWidget(parent), m_diameter(std::max(8, diameter)), m_color(AppTheme::dark().active), m_timer(new QTimer(this)) {
  setObjectName(QStringLiteral("spinner"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(m_diameter, m_diameter);
  // Steps of 6 degrees make 60 ticks a turn, so a turn takes about 0.96 seconds. paintEvent()
  // negates the angle, which makes the arc run clockwise.
  m_timer->setInterval(16);
  connect(m_timer, &QTimer::timeout, this, [this] {
    m_angle = (m_angle + 6) % 360;
    update();
  });
}

void SpinnerView::setColor(const QColor &color) {
  m_color = color;
  update();
}

bool SpinnerView::isTurning() const { return m_timer->isActive(); }

void SpinnerView::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A diameter of 14 gives a stroke of about 1.56; below 13.5 the floor of 1.5 applies.
  const qreal stroke = std::max(1.5, m_diameter / 9.0);
  painter.setPen(QPen(m_color, stroke, Qt::SolidLine, Qt::RoundCap));
  // Half the stroke falls outside the arc's path, so the path is pulled in by that much and half a
  // pixel more to keep it from being clipped.
  const qreal inset = stroke / 2 + 0.5;
  // Qt angles are in sixteenths of a degree, counter-clockwise.
  painter.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), -m_angle * 16, 270 * 16);
}

void SpinnerView::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  m_timer->start();
}

void SpinnerView::hideEvent(QHideEvent *event) {
  QWidget::hideEvent(event);
  m_timer->stop();
}

bool SpinnerView::eventFilter(QObject *watched, QEvent *event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    centreSpinnerOnParent(this);
  }
  // The base class does not consume the event, so the button still handles its own resize.
  return QWidget::eventFilter(watched, event);
}

void SpinnerView::setButtonBusy(QAbstractButton *button, bool busy, const QString &label, int diameter) {
  if (button == nullptr) {
    return;
  }
  SpinnerView *spinner = buttonSpinner(button);
  if (!busy) {
    // Releases the width pinned while busy.
    button->setMinimumWidth(0);
    button->setText(label);
    if (spinner != nullptr) {
      spinner->hide();
    }
    return;
  }
  // The width the label needs stays, so the row does not jump while busy.
  button->setText(label);
  // Measured while the label is still set, since the size hint follows the current text; clearing
  // the text first would pin too small a width.
  button->setMinimumWidth(button->sizeHint().width());
  button->setText(QString());
  // A later busy spell reuses the first spinner, so `diameter` counts just when it is created.
  if (spinner == nullptr) {
    spinner = new SpinnerView(diameter, button);
    spinner->setObjectName(QString::fromLatin1(kButtonSpinnerName));
    button->installEventFilter(spinner);
  }
  // A filled button's text is white; the spinner takes the text's colour.
  spinner->setColor(button->palette().color(QPalette::ButtonText));
  centreSpinnerOnParent(spinner);
  spinner->show();
  spinner->raise();
}

SpinnerView *SpinnerView::buttonSpinner(const QAbstractButton *button) {
  // An idle button still returns its hidden spinner, so a result that is not null does not by
  // itself mean busy.
  return button == nullptr ? nullptr
                           : button->findChild<SpinnerView *>(QString::fromLatin1(kButtonSpinnerName),
                                                              Qt::FindDirectChildrenOnly);
}

} // namespace zarv
