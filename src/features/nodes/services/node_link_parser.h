#pragma once

// Reads share links into what a node record needs (name, protocol, server,
// port, TLS flag). It decides which links the application accepts at all;
// the full proxy entry is built elsewhere from the same link.

#include "features/nodes/models/parsed_node_link.h"

#include <QList>
#include <QString>

#include <optional>

namespace zarv {

class NodeLinkParser {
public:
  // The longest link accepted, in UTF-16 code units (the import dialog cuts
  // its lines to the same length).
  static constexpr qsizetype kMaxLinkLength = 8192;
  // Throws NodeLinkParseException with a fixed Chinese message, or the
  // FormatException of the URI or JSON reader, or of a malformed percent
  // escape in a Shadowsocks name, or of ProxyLinkParser for a link it cannot
  // turn into a core entry: the two readers agree on what a node is.
  static ParsedNodeLink parse(const QString &text);
  // Nothing when parse fails in any way.
  static std::optional<ParsedNodeLink> tryParse(const QString &text);
  // A pasted block: every non-empty line must parse; duplicates are dropped.
  static QList<ParsedNodeLink> parseImport(const QString &text);
  // A subscription body in line form: comments, blanks and lines that do
  // not parse are dropped; duplicates stay.
  // (By value: a text handed over is let go once it is split into lines.)
  static QList<ParsedNodeLink> parseSubscription(QString text);
};

} // namespace zarv
