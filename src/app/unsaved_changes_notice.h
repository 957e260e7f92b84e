#pragma once

// Tells the user, over the main window, of every change the program went on
// with but could not store afterwards (a store held by another program past
// the wait, a record written in the background): what was not saved, why
// and what to do, in the interface language, as soon as it is known.
// Several at once share one notice.

class QWidget;

namespace zarv {

// Shows what was not saved before and watches for more, while `window` lives.
void watchUnsavedChanges(QWidget *window);

} // namespace zarv
