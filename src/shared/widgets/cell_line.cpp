#include "shared/widgets/cell_line.h"

#include "base/text/bounded_text.h"
#include "base/text/reading_direction.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRectF>
#include <QTextOption>

namespace zarv {

Qt::LayoutDirection ownReadingDirection(const QString &text) {
  return readingDirectionOf(text);
}

void paintCellLine(QPainter &painter, const QRect &box, Qt::Alignment alignment, const QString &whole) {
  // Eliding measures the text: a stored one of any length is cut first.
  const QString text = shownName(whole);
  QTextOption option(alignment);
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(ownReadingDirection(text));
  painter.drawText(QRectF(box), painter.fontMetrics().elidedText(drawnEmojiText(text), Qt::ElideRight, box.width()),
                   option);
}

} // namespace zarv
