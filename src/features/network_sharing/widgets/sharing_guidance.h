#pragma once

// The guidance steps of the sharing switches bound to one view: the view is
// "still shown" while it exists, the question is a modal box over its window
// and failures go to the window's message bar.

#include "features/network_sharing/models/sharing_controls.h"

#include <QString>

class QColor;
class QLabel;
class QWidget;

namespace zarv {

SharingGuidance sharingGuidance(QWidget *view);

// A wrapping line of text in the sharing views, found by `name`.
QLabel *sharingTextLine(const QString &text, const QColor &color, int size, const QString &name);

} // namespace zarv
