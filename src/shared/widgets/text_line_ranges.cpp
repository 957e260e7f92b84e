/*
 * Breaks text into lines with QTextLayout, for labels limited to a number of lines and for
 * tooltips. Both uses share layoutLineRanges(), which reports where lines fall as offsets into the
 * laid-out string. The label path tries breaking between words first and falls back to breaking
 * inside them, then to an ellipsis. The tooltip path wraps paragraph by paragraph and marks each
 * line with the direction of the whole text.
 */
#include "shared/widgets/text_line_ranges.h"

#include "base/text/reading_direction.h"

#include <QFontMetricsF>
#include <QStringList>
#include <QTextLayout>
#include <QToolTip>
#include <QWidget>

#include <algorithm>

namespace zarv {

// The layout must already have its text, font and options.
QList<QPair<int, int>> layoutLineRanges(QTextLayout &layout, qreal width) {
  QList<QPair<int, int>> ranges;
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
      break;
    }
    // The width decides where the line ends, so the start and length are read after it is set.
    line.setLineWidth(width);
    ranges.append({line.textStart(), line.textLength()});
  }
  layout.endLayout();
  return ranges;
}

namespace {

struct WrappedLines {
  QString shown;                   // the text with its line feeds as line separators
  QList<QPair<int, int>> ranges;   // each line's start and length in `shown`
  QStringList lines;               // each without the blank or line end it breaks after
};

WrappedLines wrappedLines(const QString &text, const QFont &font, int width, QTextOption::WrapMode mode) {
  WrappedLines result;
  result.shown = text;
  // QTextLayout breaks at a line separator but not at a line feed. One character replaces one, so
  // offsets still match the original text.
  result.shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(result.shown, font);
  QTextOption option;
  option.setWrapMode(mode);
  layout.setTextOption(option);
  result.ranges = layoutLineRanges(layout, width);
  for (const QPair<int, int> &range : std::as_const(result.ranges)) {
    QString line = result.shown.mid(range.first, range.second);
    // The blank a line breaks after may hang past the width; left on, it would make a fitting line
    // measure as too wide.
    while (!line.isEmpty() && (line.back().isSpace() || line.back() == QChar::LineSeparator)) {
      line.chop(1);
    }
    result.lines << line;
  }
  return result;
}

} // namespace

LinesForWidth linesForWidth(const QString &text, const QFont &font, int width, int maxLines) {
  if (width <= 0 || maxLines <= 0 || text.isEmpty()) {
    return {text, false};
  }
  const QFontMetricsF metrics(font);
  const auto fits = [&](const QString &line) { return metrics.horizontalAdvance(line) <= width + 0.5; };
  const WrappedLines byWords = wrappedLines(text, font, width, QTextOption::WordWrap);
  // Word wrapping lets a word longer than the width stick out, so the measured widths are checked
  // as well as the line count.
  if (byWords.lines.size() <= maxLines && std::all_of(byWords.lines.begin(), byWords.lines.end(), fits)) {
    return {text, false};
  }
  const WrappedLines anywhere = wrappedLines(text, font, width, QTextOption::WrapAtWordBoundaryOrAnywhere);
  QStringList lines = anywhere.lines;
  bool cut = false;
  if (lines.size() > maxLines) {
    // The rest of the text goes on the last kept line, cut with an ellipsis.
    QString rest = anywhere.shown.mid(anywhere.ranges[maxLines - 1].first);
    rest.replace(QChar::LineSeparator, QLatin1Char(' '));
    // With four lines and a limit of two, line one stays and the text from line two's start to the
    // end becomes the elided second line.
    lines = lines.mid(0, maxLines - 1);
    lines << metrics.elidedText(rest, Qt::ElideRight, width);
    cut = true;
  }
  // Even with breaks allowed anywhere, a single character can be wider than the width.
  for (QString &line : lines) {
    if (!fits(line)) {
      line = metrics.elidedText(line, Qt::ElideRight, width);
      cut = true;
    }
  }
  return {lines.join(QLatin1Char('\n')), cut};
}

int tooltipWrapWidth(const QWidget *widget) {
  const int window = widget != nullptr ? widget->window()->width() : kTooltipWrapWidth;
  // A window 400 wide gives 352, unless the upper bound is lower; one 150 wide gives 160.
  // std::clamp needs kTooltipWrapWidth to be at least 160.
  return std::clamp(window - 48, 160, kTooltipWrapWidth);
}

QString wrappedTooltip(const QString &text, int width, std::optional<Qt::LayoutDirection> direction) {
  if (text.isEmpty()) {
    return text;
  }
  const bool rtl = direction.value_or(readingDirectionOf(text)) == Qt::RightToLeft;
  const QFont font = QToolTip::font();
  QStringList lines;
  for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    layout.setTextOption(option);
    bool any = false;
    for (const auto &[start, length] : layoutLineRanges(layout, width)) {
      const QString line = paragraph.mid(start, length).trimmed();
      if (!line.isEmpty()) {
        // The Unicode isolate marks fix the line's base direction, so a line that starts with a
        // word of the other script keeps the order of the rest.
        lines << QChar(rtl ? 0x2067 : 0x2066) + line + QChar(0x2069);
        any = true;
      }
    }
    // Keeps blank lines: "a\n\nb" gives three lines, the middle one empty.
    if (!any) {
      lines << QString();
    }
  }
  return lines.join(QLatin1Char('\n'));
}

} // namespace zarv
