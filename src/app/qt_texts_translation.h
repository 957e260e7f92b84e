#pragma once

// Qt's own texts (a text field's context menu, the file dialog, the standard
// buttons) in the interface language: the "qtbase" catalogue Qt ships for
// that language, read from the folder Qt reports for its translations. One
// translator serves the whole process; choosing another language replaces its
// catalogue, and a language without one (English, Latin, and those Qt has
// none for) leaves Qt's texts as Qt ships them.

#include <QString>

namespace zarv {

class QtTextsTranslation {
public:
  // Puts the catalogue of `language` (an interface language code) in place of
  // the one in use. Returns whether a catalogue is in use afterwards.
  static bool use(const QString &language);
};

} // namespace zarv
