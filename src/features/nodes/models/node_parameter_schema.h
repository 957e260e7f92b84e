#pragma once

// The parameters a user can set for each protocol, in display order, and the
// placement of values in a core proxy entry. Pure data built on demand.

#include "base/json/json.h"
#include "features/nodes/models/node_parameter_field.h"
#include "features/nodes/models/node_protocol.h"

#include <QList>
#include <QString>

namespace zarv {

class NodeParameterSchema {
public:
  // A new list each call; callers may change it.
  static QList<NodeParameterField> fields(NodeProtocol protocol);
  // The shared, unchanging list behind fields(), for hot paths.
  static const QList<NodeParameterField> &fieldsRef(NodeProtocol protocol);

  // Default port of a new node.
  static int port(NodeProtocol protocol);
  // Title of the parameter dialog.
  static QString label(NodeProtocol protocol);
  // Every protocol but `unknown`: the add-node menu.
  static QList<NodeProtocol> protocols();

  // The value at a dotted key, null when absent.
  static OrderedJson read(const OrderedJson &entry, const QString &key);
  // Sets (or, for null, removes) the value at a dotted key; maps on the way
  // are created or copied and stay even when they end up empty.
  static void write(OrderedJson &entry, const QString &key, const OrderedJson &value);

  // Copies the options of a share link (query parameters, the VMess object or
  // the ShadowsocksR query) that carry schema keys onto a core proxy entry.
  // Throws the FormatException of the first option its field cannot decode;
  // options written before it stay written.
  static void applyLinkOptions(OrderedJson &entry, const OrderedJson &parameters);
};

} // namespace zarv
