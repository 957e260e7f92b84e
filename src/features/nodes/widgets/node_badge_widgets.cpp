#include "features/nodes/widgets/node_badge_widgets.h"

#include "base/i18n/desktop_i18n_context.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/region_badge.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QToolTip>

namespace zarv {

namespace {

QColor alpha(QColor color, qreal a) {
  color.setAlphaF(a);
  return color;
}

QString languageOf(const QWidget *widget) { return DesktopI18nContext(widget).language(); }

} // namespace

QSizeF nodePillSize(const NodePill &pill, bool compact) {
  const QFontMetricsF metrics(AppTheme::uiFont(10, QFont::DemiBold));
  return {metrics.horizontalAdvance(pill.text) + (compact ? 8 : 12) + 2, metrics.height() + 4 + 2};
}

qreal paintNodePill(QPainter &painter, const QRectF &rect, const NodePill &pill, bool compact,
                    Qt::Alignment alignment) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font = AppTheme::uiFont(10, QFont::DemiBold);
  QSizeF size = nodePillSize(pill, compact);
  if (compact && size.width() > rect.width() && rect.width() > 12) {
    // A compact pill scales its text down to the width it is given.
    font.setPixelSize(std::max(6, int(10 * (rect.width() - 10) / (size.width() - 10))));
    size.setWidth(rect.width());
  }
  size.setWidth(std::min(size.width(), rect.width()));
  qreal x = rect.left();
  if (alignment & Qt::AlignRight) {
    x = rect.right() - size.width();
  } else if (alignment & Qt::AlignHCenter) {
    x = rect.center().x() - size.width() / 2;
  }
  const QRectF box(x, rect.center().y() - size.height() / 2, size.width(), size.height());
  painter.setPen(QPen(alpha(pill.color, 0.3), 1));
  painter.setBrush(alpha(pill.color, pill.emphasized ? 0.2 : 0.12));
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  painter.setFont(font);
  painter.setPen(pill.color);
  const QRectF textBox = box.adjusted(compact ? 4 : 6, 0, compact ? -4 : -6, 0);
  painter.drawText(textBox, Qt::AlignCenter,
                   QFontMetricsF(font).elidedText(pill.text, Qt::ElideRight, textBox.width() + 1));
  painter.restore();
  return size.width();
}

void paintSignalBars(QPainter &painter, const QPointF &bottomLeft, int level) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < 4; ++i) {
    const qreal height = 4 + 2 * i;
    painter.setBrush(i < level ? QColor::fromRgba(0xFF60A5FA) : QColor::fromRgba(0x14FFFFFF));
    painter.drawRoundedRect(QRectF(bottomLeft.x() + i * 5, bottomLeft.y() - height, 3, height), 1, 1);
  }
  painter.restore();
}

void paintRiskDot(QPainter &painter, const QPointF &center, const NodeIPRiskDot &dot) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The glow: soft rings fading out to the blur radius.
  for (int r = 9; r >= 1; r -= 2) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(alpha(dot.main, dot.glowAlpha * 0.12 * (10 - r) / 9.0));
    painter.drawEllipse(center, 5.0 + 1 + r * 0.5, 5.0 + 1 + r * 0.5);
  }
  QRadialGradient fill(center, 5);
  QColor light = dot.main;
  light = QColor::fromRgbF(light.redF() + (1 - light.redF()) * 0.2, light.greenF() + (1 - light.greenF()) * 0.2,
                           light.blueF() + (1 - light.blueF()) * 0.2);
  fill.setColorAt(0, light);
  fill.setColorAt(0.55, dot.main);
  fill.setColorAt(1, dot.edge);
  painter.setBrush(fill);
  painter.setPen(QPen(dot.edge, 1));
  painter.drawEllipse(center, 5, 5);
  painter.restore();
}

void paintCountryFlag(QPainter &painter, const QRectF &rect, const QString &country) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QString code = flagAssetCode(country);
  if (code.isEmpty()) {
    // The place-marker of a node whose country is unknown.
    const QColor grey = QColor::fromRgba(0xFF718096);
    const qreal s = rect.width();
    const QPointF c(rect.center().x(), rect.center().y() - s * 0.08);
    QPainterPath pin;
    pin.moveTo(c.x(), c.y() + s * 0.42);
    pin.arcTo(QRectF(c.x() - s * 0.28, c.y() - s * 0.3, s * 0.56, s * 0.56), 215, -250);
    pin.closeSubpath();
    painter.setPen(QPen(grey, 1.4));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(pin);
    painter.drawEllipse(QPointF(c.x(), c.y() - s * 0.02), s * 0.09, s * 0.09);
    painter.restore();
    return;
  }
  const QRectF tile(rect.left(), rect.center().y() - rect.width() * 0.375, rect.width(), rect.width() * 0.75);
  // No flag artwork ships yet: the shared region badge carries the code.
  paintRegionBadge(painter, tile, code);
  painter.restore();
}

ProtocolBadge::ProtocolBadge(NodeProtocol protocol, QWidget *parent) : QWidget(parent), m_pill(protocolPill(protocol)) {
  setObjectName(QStringLiteral("protocol-badge"));
  setToolTip(m_pill.text);
}

QSize ProtocolBadge::sizeHint() const { return nodePillSize(m_pill, true).toSize() + QSize(1, 1); }

void ProtocolBadge::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  paintNodePill(painter, QRectF(rect()), m_pill, true);
}

StatusBadge::StatusBadge(NodeStatus status, bool connected, QWidget *parent)
    : QWidget(parent), m_status(status), m_connected(connected) {
  setObjectName(QStringLiteral("status-badge"));
}

QString StatusBadge::text() const { return statusPill(m_status, m_connected, languageOf(this)).text; }

QSize StatusBadge::sizeHint() const {
  return nodePillSize(statusPill(m_status, m_connected, languageOf(this)), false).toSize() + QSize(1, 1);
}

void StatusBadge::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  paintNodePill(painter, QRectF(rect()), statusPill(m_status, m_connected, languageOf(this)), false);
}

SignalBars::SignalBars(int level, QWidget *parent) : QWidget(parent), m_level(level) {
  setObjectName(QStringLiteral("signal-bars"));
}

void SignalBars::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  paintSignalBars(painter, QPointF(0, height()), m_level);
}

NodeIPRiskIndicator::NodeIPRiskIndicator(std::optional<int> score, QWidget *parent)
    : QWidget(parent), m_score(score) {
  setObjectName(QStringLiteral("node-ip-risk"));
}

bool NodeIPRiskIndicator::event(QEvent *event) {
  if (event->type() == QEvent::ToolTip) {
    const QString text = nodeIPRiskDot(m_score).label.in(languageOf(this));
    QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text, this);
    setAccessibleName(text);
    return true;
  }
  return QWidget::event(event);
}

void NodeIPRiskIndicator::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  paintRiskDot(painter, QRectF(rect()).center(), nodeIPRiskDot(m_score));
}

NodeIPRiskLegendHelp::NodeIPRiskLegendHelp(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("node-risk-help-icon"));
  setFixedSize(18, 18);
  setCursor(Qt::WhatsThisCursor);
  setAccessibleName(DesktopI18nContext(this).tr(QStringLiteral("Explain risk levels"), QStringLiteral("查看风险等级说明")));
}

QString NodeIPRiskLegendHelp::legendHtml() const {
  const QString language = languageOf(this);
  QString html = QStringLiteral("<div style='line-height:155%; color:#E8EDF5; font-size:11px'>");
  for (const NodeIPRiskLegendLine &line : nodeIPRiskLegend(language)) {
    html += QStringLiteral("<span style='color:%1'>●</span>&nbsp;&nbsp;%2<br/>")
                .arg(line.bullet.name(), line.text.toHtmlEscaped());
  }
  html += QStringLiteral("<span style='color:#8A94A8'>%1</span></div>")
              .arg(nodeIPRiskLegendNote().in(language).toHtmlEscaped());
  return html;
}

bool NodeIPRiskLegendHelp::event(QEvent *event) {
  if (event->type() == QEvent::ToolTip) {
    QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), legendHtml(), this);
    return true;
  }
  return QWidget::event(event);
}

void NodeIPRiskLegendHelp::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor blue = QColor::fromRgba(0xFF3B82F6);
  painter.setPen(QPen(blue, 1));
  painter.setBrush(alpha(blue, 0.18));
  painter.drawEllipse(QRectF(1.5, 1.5, 15, 15));
  painter.setPen(QColor::fromRgba(0xFF60A5FA));
  painter.setFont(AppTheme::uiFont(10, QFont::Bold));
  painter.drawText(QRectF(rect()), Qt::AlignCenter, QStringLiteral("?"));
}

NodeGroupLatencies::NodeGroupLatencies(const Node &node, QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("node-group-latencies"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  const NodeGroupLatencyTexts texts = nodeGroupLatencies(node, languageOf(parent != nullptr ? parent : this));
  for (const LatencyText &text : {texts.ping, texts.connection}) {
    auto *label = new QLabel(text.text, this);
    label->setFont(AppTheme::uiFont(11, QFont::Medium));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(text.color.name()));
    row->addWidget(label);
  }
  row->addStretch(1);
}

} // namespace zarv
