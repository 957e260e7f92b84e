#include "shared/widgets/cell_line.h"

#include "base/text/bounded_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRectF>
#include <QTextOption>

namespace zarv {

Qt::LayoutDirection ownReadingDirection(const QString &text) {
  return text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

void paintCellLine(QPainter &painter, const QRect &box, Qt::Alignment alignment, const QString &whole) {
  // Eliding measures the text: a stored one of any length is cut first.
  const QString text = shownName(whole);
  QTextOption option(alignment);
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(ownReadingDirection(text));
  painter.drawText(QRectF(box), painter.fontMetrics().elidedText(text, Qt::ElideRight, box.width()), option);
}

} // namespace zarv
