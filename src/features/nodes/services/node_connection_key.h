#pragma once

// The identity of a node's connection: the SHA-256 of the canonical core
// proxy entry without its name, or, when the link cannot be converted, of the
// JSON-quoted link text before "#". Keys are stored (test results, unusable
// subscription members), so the algorithm must never change.

#include "base/json/json.h"

#include <QString>

#include <string>

namespace zarv {

struct Node;

// 64 lower-case hexadecimal digits; never fails.
QString nodeConnectionKey(const Node &node);

// Compact JSON with every object's keys in ascending UTF-16 order and strings
// escaped only where JSON requires it.
std::string canonicalJsonText(const OrderedJson &value);

// SHA-256 of the bytes as lower-case hexadecimal.
QString sha256Hex(const QByteArray &bytes);

} // namespace zarv
