#pragma once

// A run of another script inside a sentence, such as the names of package
// managers ("apt / dnf / yum") in an Arabic text: kept in its own order
// (between a left-to-right isolate and its end) and on one line (its spaces
// do not break), so a wrapped right-to-left line never splits it and moves
// its pieces around the sentence's end.

#include <QString>

namespace zarv {

// `text` with each occurrence of `run` kept together as described above.
QString keepRunTogether(const QString &text, const QString &run);

} // namespace zarv
