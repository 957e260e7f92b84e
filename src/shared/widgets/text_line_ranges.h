#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <Qt>

#include <optional>

#include <QList>
#include <QPair>
#include <QString>

class QFont;
class QWidget;
class QTextLayout;

namespace zarv {

// Lays out `layout` (text and options already set) in lines of `width` and
// returns each line's start and length in the text.
QList<QPair<int, int>> layoutLineRanges(QTextLayout &layout, qreal width);

// The text for a word-wrapping label `width` wide that shows at most
// `maxLines` lines. A text the label's own wrapping fits comes back as it is;
// otherwise its lines are broken where they must be (inside a word that is
// wider than the label too) and joined by line feeds, and a text that needs
// more lines ends its last one with an ellipsis.
struct LinesForWidth {
  QString text;
  bool cut = false; // an ellipsis stands for the rest
};
LinesForWidth linesForWidth(const QString &text, const QFont &font, int width, int maxLines);

// How wide a tooltip is at most, in pixels: a few dozen words a line, never a
// line across the screen.
inline constexpr int kTooltipWrapWidth = 480;
// The width a tooltip shown over `widget` wraps at: kTooltipWrapWidth, less
// in a window too narrow for it (its width less a margin, 160 at least).
int tooltipWrapWidth(const QWidget *widget);

// `text` as a tooltip shows it: broken into lines at most `width` pixels wide
// in the tooltip's font (between words, inside a word only where one is wider
// than a line), each line its own run in the reading direction of the text
// (`direction`, or that of its first letter): a line feed ends a direction
// run, and a right-to-left text must not read left to right from its second
// line on. Line feeds of the text stay.
QString wrappedTooltip(const QString &text, int width, std::optional<Qt::LayoutDirection> direction = {});

} // namespace zarv
