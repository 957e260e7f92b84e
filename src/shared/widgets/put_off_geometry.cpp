/*
 * Delivers the move and resize events Qt holds back for a hidden widget, then descends into its
 * child widgets, parent first, so sizes set by the parent's layout are there when they are
 * visited.
 */
#include "shared/widgets/put_off_geometry.h"

#include <QCoreApplication>
#include <QMoveEvent>
#include <QObject>
#include <QResizeEvent>
#include <QWidget>

namespace zarv {

void sendPutOffGeometry(QWidget *widget) {
  if (widget->testAttribute(Qt::WA_PendingMoveEvent)) {
    QMoveEvent moved(widget->pos(), widget->pos());
    QCoreApplication::sendEvent(widget, &moved);
    // Cleared so that Qt does not deliver the same move again on show.
    widget->setAttribute(Qt::WA_PendingMoveEvent, false);
  }
  if (widget->testAttribute(Qt::WA_PendingResizeEvent)) {
    QResizeEvent resized(widget->size(), QSize());
    QCoreApplication::sendEvent(widget, &resized);
    widget->setAttribute(Qt::WA_PendingResizeEvent, false);
  }
  for (QObject *child : widget->children()) {
    if (auto *childWidget = qobject_cast<QWidget *>(child)) {
      sendPutOffGeometry(childWidget);
    }
  }
}

} // namespace zarv
