#pragma once

// Tells the user, over the main window, of every stored value that could not
// be read and was set aside (which store and which item, what happened and
// what to do), as soon as it happens; several at once share one notice. A
// value counts as told once the user has closed the notice that names it
// (or its own page told it): one set aside while the program quits, or
// named by a notice the quit took down, is told at the next start.

class QWidget;

namespace zarv {

class BoxStore;

// Shows what was set aside before and watches for more, while `window` lives.
void watchSetAsideValues(QWidget *window);

// At the end of the run: keeps the values set aside and not yet told in a
// file of the application's own folder (or removes it when there are none).
// Failures are logged.
void keepUntoldSetAsidesForNextStart();
// At the start, once `boxes` are open: records the values kept by the last
// run whose text is still kept in their box, to be told again, and removes
// the file.
void restoreUntoldSetAsides(const BoxStore &boxes);

} // namespace zarv
