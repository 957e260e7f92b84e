#pragma once

// Tells the user, over the main window, of every stored value that could not
// be read and was set aside (which store and which item, what happened and
// what to do), as soon as it happens; several at once share one notice.

class QWidget;

namespace zarv {

// Shows what was set aside before and watches for more, while `window` lives.
void watchSetAsideValues(QWidget *window);

} // namespace zarv
