#include "shared/widgets/text_line_ranges.h"

#include <QTextLayout>

namespace zarv {

QList<QPair<int, int>> layoutLineRanges(QTextLayout &layout, qreal width) {
  QList<QPair<int, int>> ranges;
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
      break;
    }
    line.setLineWidth(width);
    ranges.append({line.textStart(), line.textLength()});
  }
  layout.endLayout();
  return ranges;
}

} // namespace zarv
