#pragma once

// JSON text for a reader that takes it as YAML. YAML is a superset of JSON,
// but a YAML reader refuses some characters that JSON strings may hold raw
// (DEL, the C1 controls, U+FFFE, U+FFFF), folds NEL (U+0085) into a space and
// may drop a byte-order mark inside text; a name or password holding one
// would make the reader refuse the document or read another value.

#include "base/json/json.h"

#include <string>

namespace zarv::json {

// dumpPretty, with U+007F, U+0080–U+009F, U+FEFF, U+FFFE and U+FFFF written as
// \u escapes, which both JSON and YAML read back as the same character.
std::string dumpPrettyForYaml(const OrderedJson &value);

// The same escaping applied to JSON text already written.
std::string escapeForYaml(const std::string &jsonText);

} // namespace zarv::json
