#pragma once

// The guidance steps of the sharing switches bound to one view: the view is
// "still shown" while it exists, the question is a modal box over its window
// and failures go to the window's message bar.

#include "features/network_sharing/models/sharing_controls.h"

class QWidget;

namespace zarv {

SharingGuidance sharingGuidance(QWidget *view);

} // namespace zarv
