#include "shared/widgets/unseen_drawing.h"

#include <QImage>
#include <QWidget>

namespace zarv {

namespace {

// How many times a large part is split again.
constexpr int kSplitDepth = 3;

QList<QWidget *> shownChildren(QWidget *widget) {
  QList<QWidget *> shown;
  for (QObject *child : widget->children()) {
    auto *childWidget = qobject_cast<QWidget *>(child);
    if (childWidget != nullptr && !childWidget->isWindow() && !childWidget->isHidden() &&
        !childWidget->size().isEmpty()) {
      shown.append(childWidget);
    }
  }
  return shown;
}

// Below `widget`'s chain of only children, the first level with more
// than one; the last widget of the chain when there is none.
QList<QWidget *> firstSplit(QWidget *widget) {
  QList<QWidget *> children = shownChildren(widget);
  while (children.size() == 1) {
    widget = children.first();
    children = shownChildren(widget);
  }
  return children.isEmpty() ? QList<QWidget *>{widget} : children;
}

qint64 area(const QWidget *widget) { return qint64(widget->width()) * widget->height(); }

void collect(QWidget *widget, qint64 largest, int depth, QList<QWidget *> &parts) {
  for (QWidget *part : firstSplit(widget)) {
    if (depth < kSplitDepth && area(part) > largest && part != widget) {
      collect(part, largest, depth + 1, parts);
    } else {
      parts.append(part);
    }
  }
}

} // namespace

QList<QWidget *> unseenDrawingParts(QWidget *root) {
  QList<QWidget *> parts;
  collect(root, area(root) / 3, 0, parts);
  return parts;
}

void drawUnseen(QWidget *widget) {
  if (widget->size().isEmpty()) {
    return;
  }
  const qreal ratio = widget->devicePixelRatioF();
  QImage picture(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
  picture.setDevicePixelRatio(ratio);
  widget->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
}

} // namespace zarv
