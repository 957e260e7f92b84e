#pragma once

class QWidget;

namespace zarv {

// Sends `widget` and everything in it the move and resize each put off
// while hidden, as the window does before it draws anything (any part of
// it) or shows the widget: a hidden page or view is laid out by this call,
// in the turn of the caller's choosing, rather than in whichever turn
// first draws.
void sendPutOffGeometry(QWidget *widget);

} // namespace zarv
