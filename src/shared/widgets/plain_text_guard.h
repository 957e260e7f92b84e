#pragma once

// Every text the program shows reads as typed unless the program wrote its
// markup itself. The toolkit takes a label's or a tooltip's text for markup
// whenever its first line holds something like a tag: a node name from a
// subscription could then draw a local picture at any size, grow a label
// past the screen or keep the window busy for minutes. Installed on the
// application at the program's start (and by the tests' main, the same way),
// the guard makes every label, the tooltip's own included, plain text when it
// is first polished and whenever it is painted. Where the program does want
// markup, it says so through ProgramMarkup and the two functions that take
// one, and every outside text put into it is escaped on the way in.

#include <QString>
#include <QStringList>

class QApplication;
class QLabel;
class QPoint;
class QWidget;

namespace zarv {

// Markup written by the program, with outside texts only ever put into it
// escaped.
class ProgramMarkup {
public:
  // `pattern` (the program's own markup) with %1, %2, ... %9 replaced, in one
  // pass, by `texts`, each escaped as escapedForMarkup() does.
  static ProgramMarkup of(const QString &pattern, const QStringList &texts = {});

  ProgramMarkup &operator+=(const ProgramMarkup &more) {
    m_markup += more.m_markup;
    return *this;
  }
  const QString &markup() const { return m_markup; }

private:
  QString m_markup;
};

// Makes every label of `application` show its text as typed from now on.
void installPlainTextGuard(QApplication &application);

// `text` escaped for markup so that it reads as typed: the markup characters
// as entities, line breaks as breaks and a run of spaces as that many.
QString escapedForMarkup(const QString &text);

// `label` shows `markup` as markup, and the guard leaves it so.
void setProgramMarkup(QLabel *label, const ProgramMarkup &markup);
// Whether `label` was given program markup by setProgramMarkup().
bool showsProgramMarkup(const QLabel *label);

// Shows `markup` as the tooltip of `widget` at `globalPos`, as
// QToolTip::showText() would. Every tip of that widget then goes through
// here: the guard closes a markup tip as soon as another widget asks for a
// tip, and a tip reused for another text must not keep its markup.
void showProgramMarkupTip(const QPoint &globalPos, const ProgramMarkup &markup, QWidget *widget);

// `text` as a menu entry's text that reads as typed: an ampersand is not
// taken for the mark of a shortcut letter, a tab does not split the entry.
QString menuEntryText(const QString &text);

} // namespace zarv
