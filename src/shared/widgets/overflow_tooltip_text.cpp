#include "shared/widgets/overflow_tooltip_text.h"

#include "base/text/bounded_text.h"
#include "base/text/reading_direction.h"

#include "shared/widgets/cell_line.h"
#include "shared/widgets/text_line_ranges.h"
#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>

#include <cmath>

namespace zarv {

struct OverflowTooltipText::Layout {
  QStringList lines;  // the lines as drawn, the last one elided when cut
  bool overflowing = false;
  int lineCount = 0;
};

OverflowTooltipText::OverflowTooltipText(QWidget *parent) : OverflowTooltipText(QString(), parent) {}

OverflowTooltipText::OverflowTooltipText(const QString &text, QWidget *parent)
    : QWidget(parent), m_text(displayPrefix(text)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  m_color = palette().color(QPalette::WindowText);
}

void OverflowTooltipText::setText(const QString &whole) {
  // It measures and lays out its text (and the tooltip shows it whole): a
  // stored name of any length is cut first.
  const QString text = displayPrefix(whole);
  if (text == m_text) {
    return;
  }
  m_text = text;
  updateGeometry();
  update();
}

void OverflowTooltipText::setTooltipText(std::optional<QString> tooltip) {
  m_tooltip = tooltip ? std::optional<QString>(displayPrefix(*tooltip)) : std::nullopt;
}

void OverflowTooltipText::setAlwaysShowTooltip(bool always) { m_alwaysShowTooltip = always; }

void OverflowTooltipText::setMaxLines(int lines) {
  m_maxLines = qMax(1, lines);
  setSizePolicy(QSizePolicy::Preferred, m_maxLines > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
  updateGeometry();
  update();
}

void OverflowTooltipText::setTextColor(const QColor &color) {
  if (color == m_color) {
    return;
  }
  m_color = color;
  update();
}

void OverflowTooltipText::setAlignment(Qt::Alignment alignment) {
  m_alignment = alignment;
  update();
}

void OverflowTooltipText::setTextDirection(std::optional<Qt::LayoutDirection> direction) {
  m_textDirection = direction;
  update();
}

Qt::LayoutDirection OverflowTooltipText::direction() const {
  return m_textDirection.value_or(ownReadingDirection(m_text));
}

OverflowTooltipText::Layout OverflowTooltipText::layoutFor(int width) const {
  Layout result;
  const QFontMetricsF metrics(font());
  if (width <= 0) {
    result.overflowing = !m_text.isEmpty();
    result.lines << QString();
    result.lineCount = 1;
    return result;
  }
  // Explicit line feeds count as line ends, as they would in a text view.
  QTextLayout layout(m_text, font());
  QTextOption option;
  option.setWrapMode(m_maxLines == 1 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(direction());
  layout.setTextOption(option);
  QString shown = drawnEmojiText(m_text);
  shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
  layout.setText(shown);
  const QList<QPair<int, int>> ranges = layoutLineRanges(layout, width);
  const bool tooManyLines = ranges.size() > m_maxLines;
  const int kept = qMin<int>(ranges.size(), m_maxLines);
  for (int i = 0; i < kept; ++i) {
    QString line = shown.mid(ranges[i].first, ranges[i].second);
    // A line keeps the space or line end it breaks after, which takes no
    // room on the line: it is neither measured nor drawn.
    while (!line.isEmpty() && line.back().isSpace()) {
      line.chop(1);
    }
    const bool last = i == kept - 1;
    if (last && tooManyLines) {
      // The rest of the text is cut: the last kept line ends with an ellipsis.
      const QString rest = shown.mid(ranges[i].first).replace(QChar::LineSeparator, QLatin1Char(' '));
      line = metrics.elidedText(rest, Qt::ElideRight, width);
      result.overflowing = true;
    } else if (metrics.horizontalAdvance(line) > width + 0.5) {
      line = metrics.elidedText(line, Qt::ElideRight, width);
      result.overflowing = true;
    }
    result.lines << line;
  }
  if (result.lines.isEmpty()) {
    result.lines << QString();
  }
  result.lineCount = result.lines.size();
  return result;
}

bool OverflowTooltipText::isOverflowing() const { return layoutFor(contentsRect().width()).overflowing; }

QString OverflowTooltipText::effectiveTooltip() const {
  if (m_alwaysShowTooltip || isOverflowing()) {
    return m_tooltip.value_or(m_text);
  }
  return QString();
}

QSize OverflowTooltipText::sizeHint() const {
  const QFontMetricsF metrics(font());
  qreal width = 0;
  for (const QString &line : m_text.split(QLatin1Char('\n'))) {
    width = qMax(width, metrics.horizontalAdvance(line));
  }
  const int lines = m_maxLines == 1 ? 1 : qMin(m_maxLines, static_cast<int>(m_text.count(QLatin1Char('\n'))) + 1);
  return QSize(static_cast<int>(std::ceil(width)) + 1, static_cast<int>(std::ceil(metrics.height() * lines)));
}

QSize OverflowTooltipText::minimumSizeHint() const {
  const QFontMetricsF metrics(font());
  return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("…")))),
               static_cast<int>(std::ceil(metrics.height())));
}

int OverflowTooltipText::heightForWidth(int width) const {
  const QFontMetricsF metrics(font());
  return static_cast<int>(std::ceil(metrics.height() * layoutFor(width).lineCount));
}

void OverflowTooltipText::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font());
  painter.setPen(isEnabled() ? m_color : palette().color(QPalette::Disabled, QPalette::WindowText));
  const QRect area = contentsRect();
  const Layout layout = layoutFor(area.width());
  const QFontMetricsF metrics(font());
  const qreal lineHeight = metrics.height();
  const qreal total = lineHeight * layout.lines.size();
  qreal y = area.top();
  if (m_alignment & Qt::AlignVCenter) {
    y += (area.height() - total) / 2;
  } else if (m_alignment & Qt::AlignBottom) {
    y += area.height() - total;
  }
  // The place follows the layout, the order of the characters the text: a
  // path in a right-to-left row starts at the right and still reads left to right.
  const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), m_alignment & Qt::AlignHorizontal_Mask);
  for (const QString &line : layout.lines) {
    const QRectF rect(area.left(), y, area.width(), lineHeight);
    QTextOption option(horizontal | Qt::AlignVCenter);
    option.setTextDirection(direction());
    option.setWrapMode(QTextOption::NoWrap);
    painter.drawText(rect, line, option);
    y += lineHeight;
  }
}

bool OverflowTooltipText::event(QEvent *event) {
  if (event->type() == QEvent::ToolTip) {
    auto *help = static_cast<QHelpEvent *>(event);
    const QString tip = effectiveTooltip();
    if (tip.isEmpty()) {
      // Nothing to offer: let a parent show its own tooltip, if any.
      QToolTip::hideText();
      event->ignore();
      return false;
    } else {
      // A sentence with its remedy is long: the tip wraps, never one line
      // across the screen.
      QToolTip::showText(help->globalPos(), wrappedTooltip(tip, tooltipWrapWidth(this), m_textDirection), this);
    }
    return true;
  }
  return QWidget::event(event);
}

} // namespace zarv
