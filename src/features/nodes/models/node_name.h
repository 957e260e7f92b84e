#pragma once

// Node and group names come from links, subscriptions and typing: any text at
// all. These helpers keep a name one short line when it is made, and keep its
// direction from spilling into the text around it when it is shown.

#include <QString>

namespace zarv {

// Longer names are refused where they are typed and cut where nobody typed
// them: in characters as a reader counts them (kMaxNameLength), never inside
// one.
inline constexpr qsizetype kMaxNodeNameLength = 256;

// The name without control characters (C0, DEL, C1, line and paragraph
// separators, bidirectional embeddings, overrides and isolates): tabs and line breaks become spaces, the others go; then
// trimmed and cut to kMaxNodeNameLength. For names nobody typed (a link's
// own name, a subscription's).
QString cleanNodeName(const QString &name);

// A name the user typed, cleaned as cleanNodeName() does but never cut: one
// longer than kMaxNodeNameLength once cleaned is refused (FormatException
// whose text gives the limit), so what is saved is what was typed.
enum class NameOwner { node, group };
QString typedNodeName(const QString &name, NameOwner owner);

// The name as one isolated direction run in the direction of its first
// letter (isolatedRun: a flag-first Arabic name reads right to left): an
// override or embedding inside it cannot reorder the text it is shown
// beside; a stored name that still holds such controls shows without them,
// and a long one as its bounded prefix. For every place that shows a node or
// group name.
QString isolatedName(const QString &name);

} // namespace zarv
