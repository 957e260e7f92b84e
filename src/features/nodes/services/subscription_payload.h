#pragma once

// The body of a downloaded subscription: a JSON form (version 1) with IP
// metadata per node, base64 of a link list, or a plain link list.

#include "features/nodes/models/parsed_node_link.h"

#include <QList>
#include <QString>

namespace zarv {

// The parsed links in payload order, possibly none. Throws FormatException for
// invalid JSON, and "Unsupported subscription response" for JSON of another
// shape or version.
// (By value: a body handed over is let go as soon as it is read.)
QList<ParsedNodeLink> parseSubscriptionPayload(QString body);

} // namespace zarv
