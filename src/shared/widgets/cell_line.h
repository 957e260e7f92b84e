#pragma once

// One line of text in a table cell, as every table draws it: cut at the end
// of the text's own reading order and drawn in that order, whatever the
// table's direction. A Latin host in an Arabic table ends with its ellipsis
// ("host-1.example.c…"), where it was cut, and an Arabic name in an English
// table ends with it at its left. Where the line sits in the box follows
// `alignment` (the caller's visual alignment).

#include <Qt>

class QPainter;
class QRect;
class QString;

namespace zarv {

// The order a text reads in by itself: that of its first letter, past flags,
// emoji, figures and punctuation (readingDirectionOf). A line drawn in this
// direction and cut with Qt::ElideRight shows its ellipsis where it was cut.
Qt::LayoutDirection ownReadingDirection(const QString &text);

void paintCellLine(QPainter &painter, const QRect &box, Qt::Alignment alignment, const QString &text);

} // namespace zarv
