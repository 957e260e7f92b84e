#pragma once

// Reading a long JSON list without building it as one tree.

#include "base/json/json.h"

#include <functional>
#include <string>

namespace zarv::json {

// Parses an array one element at a time: each element is handed to `take` as
// soon as it is complete and dropped after, so a long list never exists as
// one tree (parsed at once, a list takes about ten times its text). A text
// whose value is no array hands over nothing. Errors as parse, once the
// elements before the fault have been handed over.
void forEachElement(const std::string &text, const std::function<void(OrderedJson &&element)> &take);

} // namespace zarv::json
