#pragma once

// Names and values come from typing, pastes, imported files, subscriptions,
// the system's application entries and stores that may have been edited by
// hand: any length at all. Laying out a text costs time in its length, and a
// name of a few megabytes blocks the window for minutes. So every way in
// refuses (or, where nobody typed it, cuts) a text over its limit, and a text
// already stored, however long, is cut to a bounded prefix before a label, a
// cell or a font measures it. The store keeps what it holds.

#include <QString>
#include <QStringView>

namespace zarv {

// A name and a description are counted as their reader counts them: in
// characters, where a letter with its marks, a flag or an emoji sequence is
// one character however many code units it takes (a grapheme cluster). A
// cluster longer than kMaxUnitsPerCharacter code units (marks stacked far
// beyond any script's need) counts once for every started run of that many,
// so a text within its limit stays a bounded number of code units.
inline constexpr qsizetype kMaxUnitsPerCharacter = 16;

// The limits at the ways in, far above any real name or value, far below what
// takes a visible time to lay out.
// A name, in characters: of a policy, a node, a group, an application.
inline constexpr qsizetype kMaxNameLength = 256;
// A policy's description, in characters.
inline constexpr qsizetype kMaxDescriptionLength = 1024;
// A name of more code units than this holds more than kMaxNameLength
// characters whatever it holds: what is read of a longer one.
inline constexpr qsizetype kMaxNameUnits = kMaxNameLength * kMaxUnitsPerCharacter;
// In UTF-16 code units:
// A rule's match value (a list of domains, addresses or categories) and a
// process rule's value (a process name or a path; a Linux path has at most
// 4095 bytes).
inline constexpr qsizetype kMaxRuleValueLength = 8192;
inline constexpr qsizetype kMaxProcessValueLength = 4096;

// What is laid out of a stored text at most, in characters: enough to fill
// any window, and every name within its limit whole.
inline constexpr qsizetype kDisplayPrefixLength = 512;

// Where the first `limit` characters of `text` end, in code units: the whole
// text's size when it holds no more; never inside a character. Reads at most
// about `limit` * kMaxUnitsPerCharacter code units of it.
qsizetype characterPrefixEnd(QStringView text, qsizetype limit);
// Whether `text` holds more than `limit` characters.
bool exceedsCharacters(QStringView text, qsizetype limit);
// `text` cut to its first `limit` characters; `text` itself when it holds no more.
QString cutToCharacters(const QString &text, qsizetype limit);

// `text` cut to its first `limit` characters followed by "…" when longer,
// never inside a character; `text` itself otherwise (no copy). For every
// place that measures or lays out a stored name or value.
QString displayPrefix(const QString &text, qsizetype limit = kDisplayPrefixLength);

// `text` cut to at most `limit` code units, never inside a surrogate pair:
// for a way in where nobody typed the text (the system's application
// entries), so that there is nobody to tell.
QString cutToLength(const QString &text, qsizetype limit);

// The bidirectional embedding, override and isolate controls (U+202A..U+202E,
// U+2066..U+2069): in a name they reorder what is shown ("Evil\u202Egnp.exe"
// reads "Evilexe.png") and spill into the text around it.
bool isBidiControl(char16_t unit);
// `text` without them.
QString withoutBidiControls(const QString &text);

// A name as one line: tabs and line breaks (and the line and paragraph
// separators) become spaces, the other control characters (C0, DEL, C1 and the
// bidi controls above) go, and blanks at either end are trimmed. Once the name
// has grown past `stopAfter` code units the rest is not read (a name that long
// is refused or cut anyway).
QString oneLineName(const QString &text, qsizetype stopAfter = -1);

// A stored name as a list or a card shows it: cut as displayPrefix() does,
// without bidi controls.
QString shownName(const QString &text);

// A name or value echoed inside a message: its bidi controls dropped, cut as
// displayPrefix() does and kept in its own direction run, so that it can
// neither reorder the sentence around it nor make the message huge.
QString echoedText(const QString &text);

} // namespace zarv
