#pragma once

#include <QList>
#include <QPair>
#include <QString>

class QFont;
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

} // namespace zarv
