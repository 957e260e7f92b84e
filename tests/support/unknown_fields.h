#pragma once

// Stored records with fields this version does not know, as a newer version
// (or a user's hand) writes them, for the tests that every rewrite keeps them.

#include "base/json/json.h"

#include <nlohmann/json.hpp>

#include <string>

namespace zarv::test {

// What withUnknownFields adds, in its order.
inline const std::string kUnknownFieldsText = R"({"zz_first":{"b":1,"a":[true,null,2.5]},"tags":["家","work"],"last_word":"ﻻ"})";

// `known` with fields this version does not know: a nested map before the
// known ones, a list right after the key `among`, a text at the end.
inline OrderedJson withUnknownFields(const OrderedJson &known, const std::string &among) {
  OrderedJson map = OrderedJson::object();
  map["zz_first"] = OrderedJson{{"b", 1}, {"a", {true, nullptr, 2.5}}};
  for (const auto &[key, value] : known.items()) {
    map[key] = value;
    if (key == among) {
      map["tags"] = OrderedJson::array({"家", "work"});
    }
  }
  map["last_word"] = "ﻻ";
  return map;
}

// The members of `map` that `known` lacks, as compact text in their order.
inline std::string unknownFieldsOf(const OrderedJson &map, const OrderedJson &known) {
  OrderedJson found = OrderedJson::object();
  for (const auto &[key, value] : map.items()) {
    if (!known.contains(key)) {
      found[key] = value;
    }
  }
  return json::dumpCompact(found);
}

} // namespace zarv::test
