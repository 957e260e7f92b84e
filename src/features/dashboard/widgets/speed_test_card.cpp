/*
 * Draws the speed-test card, its two rate lines and its half-circle gauge from the state of a
 * SpeedTestCardModel. A click on the run button goes straight to the model; the model's changed
 * signal comes back to refresh, which pushes texts, colours and the gauge's target into the views.
 * The full and compact forms share the model and the run button, while buildForm makes the other
 * views anew. Pointers of the form not in use stay null, so refresh must run after buildForm and
 * return early in the compact form.
 */
#include "features/dashboard/widgets/speed_test_card.h"

#include "base/i18n/desktop_i18n_context.h"
#include "features/dashboard/providers/speed_test_card_model.h"
#include "features/dashboard/services/route_map_plan.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/wrapped_label.h"

#include <QConicalGradient>
#include <QEasingCurve>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zarv {

namespace {

const QColor kSpeedCardFill = QColor::fromRgba(0xFF0B1222);
// The top byte is the alpha: 0x14 is 20 of 255, so the border is white at about 8 %.
const QColor kSpeedCardBorder = QColor::fromRgba(0x14FFFFFF);
const QColor kSpeedLabelGrey = QColor::fromRgba(0xFF8A94A8);
const QColor kText = QColor::fromRgba(0xFFE8EDF5);
const QColor kDanger = QColor::fromRgba(0xFFEF4444);

// Draws `text` in `font`, shrunk until it fits `width`.
QFont fitted(QFont font, const QString &text, double width) {
  // Example: a 16 px font whose text is 200 wide in a width of 120 gives 16 * 120 / 200 = 9.6, cut
  // to 9. Below 6 px the text is left to overflow instead. The font must be sized in pixels, as
  // pixelSize() is -1 for one sized in points.
  const double natural = QFontMetricsF(font).horizontalAdvance(text);
  if (natural > width && natural > 0) {
    font.setPixelSize(std::max(6, static_cast<int>(font.pixelSize() * width / natural)));
  }
  return font;
}

} // namespace

SpeedTestMetric::SpeedTestMetric(QString symbol, QColor colour, QWidget *parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_colour(colour) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// The tooltip carries label and value together because the one-line form drops the label.
void SpeedTestMetric::setTexts(const QString &label, const QString &value) {
  m_label = label;
  m_value = value;
  setToolTip(label + QStringLiteral(": ") + value);
  update();
}

QSize SpeedTestMetric::sizeHint() const { return {120, 36}; }

void SpeedTestMetric::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const Qt::Alignment side = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
  // From 32 px up there is room for two lines: at a height of 36 the label gets the top 15.1 px
  // and the value the other 20.9. Lower than that, symbol and value share one line.
  if (height() >= 32) {
    const QString label = m_symbol + QLatin1Char(' ') + m_label;
    painter.setFont(fitted(AppTheme::uiFont(11), label, width()));
    painter.setPen(kSpeedLabelGrey);
    painter.drawText(QRectF(0, 0, width(), height() * 0.42), side | Qt::AlignBottom, label);
    painter.setFont(fitted(AppTheme::uiFont(16, QFont::Bold), m_value, width()));
    painter.setPen(m_colour);
    painter.drawText(QRectF(0, height() * 0.42, width(), height() * 0.58), side | Qt::AlignVCenter, m_value);
    return;
  }
  const QString line = m_symbol + QLatin1Char(' ') + m_value;
  painter.setFont(fitted(AppTheme::uiFont(13, QFont::Bold), line, width()));
  painter.setPen(m_colour);
  painter.drawText(rect(), side | Qt::AlignVCenter, line);
}

SpeedTestGauge::SpeedTestGauge(QWidget *parent) : QWidget(parent), m_animation(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("speed-test-gauge"));
  setMinimumSize(90, 64);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  m_animation->setDuration(480);
  m_animation->setEasingCurve(QEasingCurve::OutCubic);
  // The animation is what moves m_shown while it runs, and the repaint asked for here draws that
  // step.
  connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
    m_shown = value.toDouble();
    update();
  });
}

// Taken from the target, not from the shown value, so the full scale changes at once while the
// needle is still on its way.
double SpeedTestGauge::scale() const { return SpeedTestCardModel::gaugeScale(m_target); }

void SpeedTestGauge::setTarget(double value, bool running, const QString &phaseText) {
  m_running = running;
  m_phase = phaseText;
  // The card calls this on every refresh, resizes included, so an unchanged value must not restart
  // the run. A new value starts from m_shown, which keeps the needle from jumping when the target
  // changes halfway.
  if (value != m_target) {
    m_target = value;
    m_animation->stop();
    m_animation->setStartValue(m_shown);
    m_animation->setEndValue(value);
    m_animation->start();
  }
  update();
}

void SpeedTestGauge::finishAnimation() {
  // stop() leaves the value where the animation had got to, so the shown value is set by hand.
  m_animation->stop();
  m_shown = m_target;
  update();
}

void SpeedTestGauge::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The 130 × 92 drawing, scaled to fit and centred.
  const double factor = std::min(width() / 130.0, height() / 92.0);
  painter.translate((width() - 130.0 * factor) / 2.0, (height() - 92.0 * factor) / 2.0);
  painter.scale(factor, factor);
  const double w = 130;
  const double h = 92;
  // In drawing units the hub is at (65, 71.76) and r is min(52, 53.36) = 52. The arc's top is then
  // at 19.76, which leaves room for half of the 11-unit pen.
  const QPointF centre(w / 2.0, h * 0.78);
  const double r = std::min(0.4 * w, 0.58 * h);
  const double scaleValue = scale();
  // The clamp matters when the target falls to a smaller scale: with 80 still shown on a scale of
  // 50 the ratio is 1.6, and the needle rests at the right end until the value has dropped below
  // 50. A scale of 0 gives an empty arc instead of a division by zero.
  const double fraction = scaleValue > 0 ? std::clamp(m_shown / scaleValue, 0.0, 1.0) : 0.0;
  const QRectF circle(centre.x() - r, centre.y() - r, 2 * r, 2 * r);

  QPen track(AppTheme::withAlpha(Qt::white, 0.08), 11, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(track);
  // Qt counts arcs in sixteenths of a degree from three o'clock, and a negative span goes
  // clockwise: from the left end over the top to the right.
  painter.drawArc(circle, 180 * 16, -180 * 16);
  if (fraction > 0) {
    // The colour at 0.0 repeats the one at 1.0 because the round cap at the left end reaches a
    // little past the start angle; without that stop the cap would take the colour set at 0.5.
    QConicalGradient sweep(centre, 180);
    // Qt's conical gradient runs counter-clockwise from its start angle (the
    // left end); the arc runs clockwise over the top, so the stops go
    // backwards: green on the left, blue at the top, amber on the right.
    sweep.setColorAt(0.0, route_colours::source);
    sweep.setColorAt(0.5, route_colours::relay);
    sweep.setColorAt(0.75, route_colours::exit);
    sweep.setColorAt(1.0, route_colours::source);
    QPen value(QBrush(sweep), 11, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(value);
    painter.drawArc(circle, 180 * 16, -static_cast<int>(fraction * 180 * 16));
  }
  // The y axis points down, so angles grow clockwise here: a fraction of 0 gives 180° (left), 0.5
  // gives 270° (straight up) and 1 gives 360° (right). The needle is r - 17 = 35 long and ends
  // short of the track's inner edge at 46.5.
  const double angle = (180.0 + fraction * 180.0) * std::numbers::pi / 180.0;
  const QPointF tip = centre + QPointF(std::cos(angle), std::sin(angle)) * (r - 17);
  painter.setPen(QPen(QColor::fromRgba(0xFFCBD5E1), 3, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(centre, tip);
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_running ? route_colours::exit : route_colours::source);
  painter.drawEllipse(centre, 7, 7);

  // The figures go on top, so the needle never hides them.
  const QString value = SpeedTestCardModel::formatMbps(m_shown > 0 ? std::optional<double>(m_shown) : std::nullopt);
  painter.setPen(kText);
  // The limit is 67.6 units, a little less than the roughly 73 between the track's inner edges at
  // the middle of this band.
  painter.setFont(fitted(AppTheme::uiFont(13, QFont::Bold), value, r * 1.3));
  painter.drawText(QRectF(0, centre.y() - r * 0.55 - 9, w, 18), Qt::AlignCenter, value);
  painter.setPen(kSpeedLabelGrey);
  painter.setFont(fitted(AppTheme::uiFont(9), m_phase, w - 10));
  // The offset of 8 clears the hub, whose radius is 7, and leaves about 12 units for the phase.
  painter.drawText(QRectF(0, centre.y() + 8, w, h - centre.y() - 8), Qt::AlignCenter, m_phase);
}

// The order counts: buildForm puts m_run into its row, so the button must exist first, and refresh
// writes to views that buildForm has made.
SpeedTestCard::SpeedTestCard(AppContainer &container, QWidget *parent, bool compact)
    : QWidget(parent), m_model(new SpeedTestCardModel(container, this)), m_compact(compact) {
  setObjectName(QStringLiteral("speed-test-card"));
  m_run = new QToolButton(this);
  m_run->setObjectName(QStringLiteral("speed-test-run"));
  m_run->setAutoRaise(true);
  m_run->setIconSize(QSize(16, 16));
  m_run->setCursor(Qt::PointingHandCursor);
  connect(m_run, &QToolButton::clicked, m_model, &SpeedTestCardModel::run);
  buildForm();
  connect(m_model, &SpeedTestCardModel::changed, this, &SpeedTestCard::refresh);
  refresh();
}

void SpeedTestCard::setCompact(bool compact) {
  if (compact == m_compact) {
    return;
  }
  m_compact = compact;
  // The run and its model stay; only the views around the run button change.
  delete layout();
  // Deleting a layout takes its nested layouts along but leaves the widgets alive, so the old
  // form's views are deleted here. The run button is not in the list and survives. The old layout
  // has to be gone before buildForm, since a widget accepts no second one.
  qDeleteAll(m_formViews);
  m_formViews.clear();
  // buildForm sets only the pointers of its own form; the rest must not keep pointing at deleted
  // views. gauge() therefore returns null in the compact form.
  m_title = nullptr;
  m_status = nullptr;
  m_compactText = nullptr;
  m_download = nullptr;
  m_upload = nullptr;
  m_gauge = nullptr;
  buildForm();
  refresh();
  // The size hint differs between the forms (340 × 150 and 320 × 40), so the layout around the
  // card has to ask again.
  updateGeometry();
}

void SpeedTestCard::buildForm() {
  if (m_compact) {
    auto *row = new QHBoxLayout(this);
    // Narrow margins: the line is as low as its run button allows.
    row->setContentsMargins(12, 3, 8, 3);
    row->setSpacing(8);
    auto *icon = new QLabel(this);
    icon->setPixmap(LucideIcon::pixmap(QStringLiteral("f4bd"), route_colours::source, 14, devicePixelRatioF()));
    m_compactText = new QLabel(this);
    m_compactText->setObjectName(QStringLiteral("speed-test-compact-text"));
    m_compactText->setFont(AppTheme::uiFont(12, QFont::DemiBold));
    row->addWidget(icon);
    row->addWidget(m_compactText, 1);
    row->addWidget(m_run);
    m_formViews = {icon, m_compactText};
  } else {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(4);
    m_gauge = new SpeedTestGauge(this);
    row->addWidget(m_gauge, 11);
    auto *column = new QVBoxLayout();
    column->setSpacing(4);
    auto *header = new QHBoxLayout();
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("speed-test-title"));
    m_title->setFont(AppTheme::uiFont(13, QFont::DemiBold));
    header->addWidget(m_title, 1);
    header->addWidget(m_run);
    column->addLayout(header);
    m_download = new SpeedTestMetric(QStringLiteral("\u2193"), route_colours::source, this);
    m_download->setObjectName(QStringLiteral("speed-test-download"));
    m_upload = new SpeedTestMetric(QStringLiteral("\u2191"), route_colours::exit, this);
    m_upload->setObjectName(QStringLiteral("speed-test-upload"));
    column->addWidget(m_download, 1);
    column->addWidget(m_upload, 1);
    m_status = new WrappedLabel(this);
    m_status->setObjectName(QStringLiteral("speed-test-status"));
    m_status->setFont(AppTheme::uiFont(11));
    m_status->setWordWrap(true);
    column->addWidget(m_status);
    row->addLayout(column, 12);
    m_formViews = {m_gauge, m_title, m_download, m_upload, m_status};
  }
  // A child made while the card is already on screen starts hidden, as after a switch of forms.
  // This comes before refresh, which may hide the status line again.
  for (QWidget *view : std::as_const(m_formViews)) {
    view->show();
  }
}

QSize SpeedTestCard::sizeHint() const { return m_compact ? QSize(320, 40) : QSize(340, 150); }

void SpeedTestCard::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  // The texts are set from code, so a new language reaches them only through another refresh.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) {
    refresh();
  }
}

void SpeedTestCard::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // The status line's visibility depends on the height, which refresh checks.
  refresh();
}

// The gauge shows this text whether or not a test runs; the status line uses it only during one.
QString SpeedTestCard::phaseText() const {
  const DesktopI18nContext i18n(this);
  switch (m_model->phaseLabel()) {
  case SpeedTestCardModel::PhaseLabel::preparing:
    return i18n.tr(QStringLiteral("Preparing"), QStringLiteral("准备测速"));
  case SpeedTestCardModel::PhaseLabel::upload:
    return i18n.tr(QStringLiteral("Upload speed"), QStringLiteral("上传速度"));
  case SpeedTestCardModel::PhaseLabel::download:
    break;
  }
  return i18n.tr(QStringLiteral("Download speed"), QStringLiteral("下载速度"));
}

// Runs on model changes, resizes, language changes and form switches, so it sets everything from
// the model and must stay harmless when repeated.
void SpeedTestCard::refresh() {
  const DesktopI18nContext i18n(this);
  const SpeedTestCardModel &model = *m_model;
  const bool running = model.isRunning();
  m_run->setEnabled(model.canRun());
  m_run->setIcon(QIcon(LucideIcon::pixmap(running ? QStringLiteral("refresh-cw") : QStringLiteral("play"),
                                          running ? route_colours::exit : route_colours::source, 16,
                                          devicePixelRatioF())));
  m_run->setToolTip(i18n.tr(QStringLiteral("Start test"), QStringLiteral("开始测速")));
  const QString errorText = i18n.tr(
      QStringLiteral("Speed test servers are unavailable. Try again later; your connection may still work."),
      QStringLiteral("测速服务暂不可用，请稍后重试；这不代表当前连接不可用。"));
  const QString down = SpeedTestCardModel::formatMbps(model.downloadMbps());
  const QString up = SpeedTestCardModel::formatMbps(model.uploadMbps());
  if (m_compact) {
    // Result and error are checked apart: figures the model still holds during an error stay
    // visible, in red, with the reason in the tooltip.
    m_compactText->setText(model.result() ? QStringLiteral("\u2193 ") + down + QStringLiteral(" \u00B7 \u2191 ") + up
                                          : i18n.tr(QStringLiteral("Outlet speed test"), QStringLiteral("当前出口测速")));
    m_compactText->setStyleSheet(model.hasError() ? QStringLiteral("color: #EF4444;") : QString());
    m_compactText->setToolTip(model.hasError() ? errorText : QString());
    // The views below belong to the full form and are null here.
    return;
  }
  m_title->setText(i18n.tr(QStringLiteral("Outlet test"), QStringLiteral("出口测速")));
  m_title->setStyleSheet(model.hasError() ? QStringLiteral("color: #EF4444;") : QString());
  m_download->setTexts(i18n.tr(QStringLiteral("Download"), QStringLiteral("下载")), down);
  m_upload->setTexts(i18n.tr(QStringLiteral("Upload"), QStringLiteral("上传")), up);
  QString status;
  // An error wins over a running test, and the latency shows only when there is neither, with a
  // dash before the first result.
  if (model.hasError()) {
    status = errorText;
  } else if (running) {
    status = phaseText();
  } else {
    status = i18n.tr(QStringLiteral("Latency"), QStringLiteral("延迟")) + QStringLiteral("  ") +
             (model.result() ? QStringLiteral("%1 ms").arg(model.result()->latencyMs) : QStringLiteral("\u2014"));
  }
  m_status->setText(status);
  m_status->setStyleSheet(model.hasError() ? QStringLiteral("color: #EF4444;") : QStringLiteral("color: #8A94A8;"));
  // Under 108 px the line gives its space to the rates; the red title still marks an error.
  m_status->setVisible(height() >= 108);
  m_gauge->setTarget(model.gaugeValue(), running, phaseText());
}

void SpeedTestCard::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(kSpeedCardBorder, 1));
  painter.setBrush(kSpeedCardFill);
  // The half-pixel inset centres the 1 px border on whole pixels, so it is neither blurred nor cut
  // off at the edge.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

} // namespace zarv
