#pragma once

#include <QList>
#include <QPair>

class QTextLayout;

namespace zarv {

// Lays out `layout` (text and options already set) in lines of `width` and
// returns each line's start and length in the text.
QList<QPair<int, int>> layoutLineRanges(QTextLayout &layout, qreal width);

} // namespace zarv
