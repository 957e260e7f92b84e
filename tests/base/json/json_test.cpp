#include "base/exceptions.h"
#include "base/json/json.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace zarv;

TEST(Json, KeepsOrderIntegersFractionsAndRawUtf8) {
  const OrderedJson doc = json::parse(QByteArray(R"({"z":1,"a":1.0,"名":"节点","n":[true,null]})"));
  EXPECT_EQ(json::dumpCompact(doc), R"({"z":1,"a":1.0,"名":"节点","n":[true,null]})");
  EXPECT_EQ(json::dumpPretty(OrderedJson{{"b", 2}, {"a", OrderedJson::array({1})}}),
            "{\n  \"b\": 2,\n  \"a\": [\n    1\n  ]\n}");
  EXPECT_TRUE(doc["z"].is_number_integer());
  EXPECT_TRUE(doc["a"].is_number_float());
}

TEST(Json, CanonicalSortsKeysAtEveryDepth) {
  const OrderedJson a = json::parse(std::string(R"({"b":{"y":1,"x":2},"a":3})"));
  const OrderedJson b = json::parse(std::string(R"({"a":3,"b":{"x":2,"y":1}})"));
  EXPECT_EQ(json::canonical(a), json::canonical(b));
  EXPECT_EQ(json::canonical(a), R"({"a":3,"b":{"x":2,"y":1}})");
}

TEST(Json, TypeStrictReads) {
  const OrderedJson doc = json::parse(std::string(R"({"i":3,"f":2.5,"s":"t","b":false,"nul":null})"));
  EXPECT_EQ(json::requireInt(doc, "i"), 3);
  EXPECT_EQ(json::optNumber(doc, "f").value(), 2.5);
  EXPECT_EQ(json::optNumber(doc, "i").value(), 3.0);
  EXPECT_EQ(json::requireString(doc, "s"), QStringLiteral("t"));
  EXPECT_FALSE(json::requireBool(doc, "b"));
  EXPECT_FALSE(json::optInt(doc, "nul").has_value());
  EXPECT_FALSE(json::optString(doc, "absent").has_value());
  EXPECT_THROW(json::optInt(doc, "f"), FormatException);
  EXPECT_THROW(json::optString(doc, "i"), FormatException);
  EXPECT_THROW(json::requireBool(doc, "absent"), FormatException);
  EXPECT_THROW(json::parse(std::string("{bad")), FormatException);
}
