#pragma once

// The bridge between a node's share link and the parameter dialog's form:
// fills the form from a link, validates a filled form across fields, and
// writes the form back as a share link. Works on the core proxy entry in
// between; static and synchronous.

#include "base/json/json.h"
#include "features/nodes/models/node_parameter_field.h"
#include "features/nodes/models/node_protocol.h"

#include <QList>
#include <QPair>
#include <QString>

namespace zarv {

struct Node;

// Field key to error text, in the order the checks found them.
using NodeFormErrors = QList<QPair<QString, QString>>;

class NodeParameterCodec {
public:
  // The form of a new node (no node) or of `node`. Throws the FormatException
  // of the proxy-entry reader when the node's link yields no entry.
  static NodeFormValues values(NodeProtocol protocol, const Node *node = nullptr);
  // Empty when the form is valid.
  static NodeFormErrors errors(NodeProtocol protocol, const NodeFormValues &values);
  // The share link of the form. Throws FormatException "<key>: <error>" for
  // the first error. Editing only the name returns the node's link unchanged.
  static QString build(NodeProtocol protocol, const NodeFormValues &values, const Node *node = nullptr);
  // The options an existing link carries (VMess object, SSR query, URI query).
  static OrderedJson linkOptions(const QString &link);
  // UTF-8 of the text in URL-safe base64 without "=".
  static QString base64(const QString &text);
};

} // namespace zarv
