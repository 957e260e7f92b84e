#pragma once

// The text another program holds on an X11 selection (the clipboard, or the
// primary selection of middle-click pasting), read over a connection of its
// own on a worker. The toolkit reads a selection on the window's thread and
// waits there for its owner, which hands a few megabytes over in pieces, as
// fast as that program answers: a large paste held the window for a second.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>

namespace zarv {

enum class X11Selection { Clipboard, Primary };

struct X11SelectionText {
  enum class Outcome {
    Text,        // `text` is what the owner holds
    NoText,      // no owner, no text among its formats, or it stopped answering
    Unavailable, // no X display could be reached: read it another way
  };
  Outcome outcome = Outcome::NoText;
  QString text;
  // Why there is no text, in the log's words.
  QString detail;
};

// Reads `selection` on the X display `display` (empty: the DISPLAY variable).
// An owner that sends nothing for `quietLimit` is given up on. Blocks: run it
// on a worker.
X11SelectionText readX11SelectionTextNow(const QByteArray &display, X11Selection selection,
                                         std::chrono::milliseconds quietLimit);

// The same on a worker.
QCoro::Task<X11SelectionText> readX11SelectionText(QByteArray display, X11Selection selection,
                                                   std::chrono::milliseconds quietLimit = std::chrono::seconds(5));

} // namespace zarv
