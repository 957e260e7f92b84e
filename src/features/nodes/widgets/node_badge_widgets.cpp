/*
 * Draws the node badges in two layers: free functions that paint a pill, the signal bars or the
 * risk dot with a painter the caller owns, and small widgets that call them from paintEvent. What
 * to show comes from helpers such as statusPill and nodeIPRiskDot, asked with the widget's current
 * language. The risk label and the latency texts are stored in widget properties, so those two
 * widgets write them again when the language or the parent changes. The latency pair uses child
 * labels instead of painting, and a single placement function serves both its height calculation
 * and its layout, so the two agree.
 */
#include "features/nodes/widgets/node_badge_widgets.h"

#include "base/i18n/desktop_i18n_context.h"
#include "shared/theme/app_theme.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace zarv {

namespace {

QColor alpha(QColor color, qreal a) {
  color.setAlphaF(a);
  return color;
}

// Looked up on each call and not cached, so a repaint after a language change already gets the new
// language.
QString languageOf(const QWidget *widget) { return DesktopI18nContext(widget).language(); }

} // namespace

// The side padding is 4 px compact and 6 px otherwise, plus 1 px of border per side: a text 50 px
// wide gives 60 compact and 64 normal. The paddings must match the textBox insets in
// paintNodePill, or the text is cut or sits loose.
QSizeF nodePillSize(const NodePill &pill, bool compact) {
  const QFontMetricsF metrics(AppTheme::uiFont(10, QFont::DemiBold));
  return {metrics.horizontalAdvance(pill.text) + (compact ? 8 : 12) + 2, metrics.height() + 4 + 2};
}

// The alignment only acts horizontally; the pill is centred vertically in the rect whatever it
// says. Its height stays that of the unscaled font, so shrunken pills line up with the others in a
// column.
qreal paintNodePill(QPainter &painter, const QRectF &rect, const NodePill &pill, bool compact,
                    Qt::Alignment alignment) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font = AppTheme::uiFont(10, QFont::DemiBold);
  QSizeF size = nodePillSize(pill, compact);
  // The check against 12 keeps the available text width, rect.width() - 10, positive. The 10 is
  // the compact padding and border, so size.width() - 10 is the text's own width: a pill of 60 in
  // a rect of 45 gets pixel size 10 * 35 / 50 = 7. Below 6 it stops shrinking and the text is
  // elided instead.
  if (compact && size.width() > rect.width() && rect.width() > 12) {
    // A compact pill scales its text down to the width it is given.
    font.setPixelSize(std::max(6, int(10 * (rect.width() - 10) / (size.width() - 10))));
    size.setWidth(rect.width());
  }
  // Also limits a normal pill, which is never scaled: it keeps its font and loses the end of its
  // text to the ellipsis below.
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
  // Moved in by half a pixel so that the 1 px pen, which is centred on the path, stays inside the
  // box.
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  painter.setFont(font);
  painter.setPen(pill.color);
  const QRectF textBox = box.adjusted(compact ? 4 : 6, 0, compact ? -4 : -6, 0);
  // Measured with the font possibly scaled above, not the original one. The extra pixel keeps a
  // rounding difference from eliding a text that just fits.
  painter.drawText(textBox, Qt::AlignCenter,
                   QFontMetricsF(font).elidedText(pill.text, Qt::ElideRight, textBox.width() + 1));
  painter.restore();
  return size.width();
}

// The bars are 4, 6, 8 and 10 px high, 3 wide and 5 apart from left edge to left edge, so the last
// one ends at 18. A level of 0 or less lights none, 4 or more lights all.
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
    // The discs are drawn from the largest (radius 10.5) to the smallest (6.5) and overlap, so
    // their alphas add up towards the centre. The factor rises from 1/9 at r = 9 to 1 at r = 1.
    painter.setBrush(alpha(dot.main, dot.glowAlpha * 0.12 * (10 - r) / 9.0));
    painter.drawEllipse(center, 5.0 + 1 + r * 0.5, 5.0 + 1 + r * 0.5);
  }
  QRadialGradient fill(center, 5);
  QColor light = dot.main;
  // Moves each channel a fifth of the way to white for the highlight in the middle, so 0.5 becomes
  // 0.6 and a full channel stays as it is.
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

ProtocolBadge::ProtocolBadge(NodeProtocol protocol, QWidget *parent) : QWidget(parent), m_pill(protocolPill(protocol)) {
  setObjectName(QStringLiteral("protocol-badge"));
  setToolTip(m_pill.text);
}

// toSize rounds to the nearest integer and may round down, 30.4 to 30. The extra pixel keeps the
// widget at least as wide as the pill, which would otherwise be scaled down at its own preferred
// size.
QSize ProtocolBadge::sizeHint() const { return nodePillSize(m_pill, true).toSize() + QSize(1, 1); }

void ProtocolBadge::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  paintNodePill(painter, QRectF(rect()), m_pill, true);
}

StatusBadge::StatusBadge(NodeStatus status, bool connected, QWidget *parent)
    : QWidget(parent), m_status(status), m_connected(connected) {
  setObjectName(QStringLiteral("status-badge"));
}

// The pill is derived anew here, in sizeHint and in paintEvent, so the three agree as long as the
// language does not change between them.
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
  refreshLabel();
}

// The tooltip and the accessible name are stored strings, unlike the dot, which is derived from
// the score at each paint. They therefore need this call whenever the language may have changed.
void NodeIPRiskIndicator::refreshLabel() {
  const QString text = nodeIPRiskDot(m_score).label.in(languageOf(this));
  setToolTip(text);
  setAccessibleName(text);
}

void NodeIPRiskIndicator::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    refreshLabel();
  }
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

// The div opened in the first piece is closed in the last one, so the lines between and the note
// share its line height and font size.
ProgramMarkup NodeIPRiskLegendHelp::legendMarkup() const {
  const QString language = languageOf(this);
  ProgramMarkup html = ProgramMarkup::of(QStringLiteral("<div style='line-height:155%; color:#E8EDF5; font-size:11px'>"));
  for (const NodeIPRiskLegendLine &line : nodeIPRiskLegend(language)) {
    html += ProgramMarkup::of(QStringLiteral("<span style='color:%1'>●</span>&nbsp;&nbsp;%2<br/>"),
                              {line.bullet.name(), line.text});
  }
  html += ProgramMarkup::of(QStringLiteral("<span style='color:#8A94A8'>%1</span></div>"),
                            {nodeIPRiskLegendNote().in(language)});
  return html;
}

// The markup is built when the tip is asked for, so it follows the current language. Returning
// true ends the handling here, before QWidget's own tooltip code runs.
bool NodeIPRiskLegendHelp::event(QEvent *event) {
  if (event->type() == QEvent::ToolTip) {
    showProgramMarkupTip(static_cast<QHelpEvent *>(event)->globalPos(), legendMarkup(), this);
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

namespace {

constexpr int kLatencyGap = 12;
constexpr int kLatencyLineGap = 2;

} // namespace

// The labels are created in the order ping, proxy, and refreshTexts fills them by that index.
// Their font is set before the first refresh, since the placement relies on their size hints.
NodeGroupLatencies::NodeGroupLatencies(const Node &node, QWidget *parent) : QWidget(parent), m_node(node) {
  setObjectName(QStringLiteral("node-group-latencies"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  for (const QString &name : {QStringLiteral("node-group-latency-ping"), QStringLiteral("node-group-latency-proxy")}) {
    auto *label = new QLabel(this);
    label->setObjectName(name);
    label->setFont(AppTheme::uiFont(11, QFont::Medium));
    m_texts.append(label);
  }
  refreshTexts();
}

// New texts change the label sizes, so they are placed again at the current width, and
// updateGeometry then makes the parent layout ask for the new hints.
void NodeGroupLatencies::refreshTexts() {
  const NodeGroupLatencyTexts texts = nodeGroupLatencies(m_node, languageOf(this));
  const LatencyText parts[] = {texts.ping, texts.connection};
  for (int i = 0; i < 2; ++i) {
    m_texts[i]->setText(parts[i].text);
    m_texts[i]->setStyleSheet(QStringLiteral("color: %1;").arg(parts[i].color.name()));
    m_texts[i]->resize(m_texts[i]->sizeHint());
  }
  arrange(width(), true);
  updateGeometry();
}

QList<QRectF> nodeGroupLatencyPlaces(const QList<QSizeF> &sizes, qreal width) {
  QList<QRectF> places;
  qreal x = 0;
  qreal y = 0;
  qreal lineHeight = 0;
  for (const QSizeF &size : sizes) {
    // With sizes 60 × 14 and 100 × 14 the second text starts at 72 and ends at 172: a width of 200
    // keeps one line, while 150 moves it to (0, 16). The check on x keeps the first text on the
    // first line even when it alone is too wide.
    if (x > 0 && x + size.width() > width) {
      x = 0;
      y += lineHeight + kLatencyLineGap;
      lineHeight = 0;
    }
    places.append(QRectF(QPointF(x, y), size));
    x += size.width() + kLatencyGap;
    lineHeight = std::max(lineHeight, size.height());
  }
  return places;
}

// Without `move` this only measures, which heightForWidth needs because layouts may ask about
// widths the widget never gets.
int NodeGroupLatencies::arrange(int width, bool move) const {
  QList<QSizeF> sizes;
  for (QLabel *text : m_texts) {
    sizes.append(QSizeF(text->sizeHint()));
  }
  const QList<QRectF> places = nodeGroupLatencyPlaces(sizes, width);
  int bottom = 0;
  for (qsizetype i = 0; i < places.size(); ++i) {
    QRect place = places.at(i).toRect();
    if (layoutDirection() == Qt::RightToLeft) {
      // Mirrors the place within the row: at width 200, a text 60 wide at 0 goes to 140.
      place.moveLeft(width - place.left() - place.width());
    }
    if (move) {
      m_texts.at(i)->setGeometry(place);
    }
    // QRect::bottom() is the last row inside the rect, one less than top plus height, hence the
    // added 1.
    bottom = std::max(bottom, place.bottom() + 1);
  }
  return bottom;
}

int NodeGroupLatencies::heightForWidth(int width) const { return arrange(width, false); }

// The preferred size is both texts on one line, so 60 and 100 wide give 172 with the gap.
QSize NodeGroupLatencies::sizeHint() const {
  int width = 0;
  int height = 0;
  for (QLabel *text : m_texts) {
    width += (width > 0 ? kLatencyGap : 0) + text->sizeHint().width();
    height = std::max(height, text->sizeHint().height());
  }
  return {width, height};
}

// The narrowest form is as wide as the wider text; at that width the second text wraps, so the
// height covers both lines.
QSize NodeGroupLatencies::minimumSizeHint() const {
  int width = 0;
  for (QLabel *text : m_texts) {
    width = std::max(width, text->sizeHint().width());
  }
  return {width, heightForWidth(width)};
}

void NodeGroupLatencies::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  arrange(width(), true);
}

void NodeGroupLatencies::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    refreshTexts();
  } else if (event->type() == QEvent::LayoutDirectionChange) {
    // The texts and their sizes stay the same here, only the side they start from changes.
    arrange(width(), true);
  }
}

} // namespace zarv
