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

// The limits at the ways in, in UTF-16 code units: far above any real name or
// value, far below what takes a visible time to lay out.
// A name: of a policy, a node, a group, an application.
inline constexpr qsizetype kMaxNameLength = 256;
// A policy's description.
inline constexpr qsizetype kMaxDescriptionLength = 1024;
// A rule's match value (a list of domains, addresses or categories) and a
// process rule's value (a process name or a path; a Linux path has at most
// 4095 bytes).
inline constexpr qsizetype kMaxRuleValueLength = 8192;
inline constexpr qsizetype kMaxProcessValueLength = 4096;

// What is laid out of a stored text at most: enough to fill any window.
inline constexpr qsizetype kDisplayPrefixLength = 512;

// `text` cut to its first `limit` code units followed by "…" when longer,
// never inside a surrogate pair; `text` itself otherwise (no copy). For every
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
