#include "base/exceptions.h"
#include "base/json/json.h"
#include "base/json/json_elements.h"
#include "base/json/yaml_safe_json.h"
#include "base/i18n/user_message.h"

#include <functional>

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

// A hostile document nested tens of thousands of levels deep would overflow
// the stack in the first copy, dump or comparison: it is refused before any
// value is built, while brackets inside strings do not count.
TEST(Json, NestingDeeperThanTheLimitIsRefused) {
  const auto nested = [](int depth, const char *open, const char *close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {nested(100000, "[", "]"), false},
      {nested(100000, "{\"a\":", "}"), false},
      {std::string(100000, '['), false}, // never closed
      {nested(json::kMaxParseDepth + 1, "[", "]"), false},
      {nested(json::kMaxParseDepth, "[", "]"), true},
      {nested(json::kMaxParseDepth, "{\"k\\\"[\":", "}"), true},
      {"[\"" + std::string(100000, '[') + "\"]", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    if (c.accepted) {
      const OrderedJson value = json::parse(c.text);
      EXPECT_EQ(json::canonical(value).size(), json::dumpCompact(value).size());
    } else {
      EXPECT_THROW(json::parse(c.text), FormatException);
    }
  }
}

// Element by element: what arrives is what a whole parse holds, in order;
// a value that is no array hands nothing over, and malformed or too deeply
// nested text throws after the elements before the fault were handed over.
TEST(Json, ForEachElementHandsOverEveryElementOfAnArray) {
  struct Case {
    const char *text;
    const char *handed; // the handed elements as one compact array
    bool throws;
  };
  const std::string deep = std::string(json::kMaxParseDepth + 1, '[') + std::string(json::kMaxParseDepth + 1, ']');
  const Case cases[] = {
      {R"([{"b":1,"a":[1,{"x":null}]},7,"s",null,[2,[3]],{}])", R"([{"b":1,"a":[1,{"x":null}]},7,"s",null,[2,[3]],{}])",
       false},
      {"[]", "[]", false},
      {R"({"a":{"b":1},"c":2})", "[]", false},
      {"3", "[]", false},
      {R"([{"a":1},{"b":)", R"([{"a":1}])", true},
      {deep.c_str(), "[]", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    OrderedJson handed = OrderedJson::array();
    const auto take = [&handed](OrderedJson &&element) { handed.push_back(std::move(element)); };
    if (c.throws) {
      EXPECT_THROW(json::forEachElement(c.text, take), FormatException);
    } else {
      json::forEachElement(c.text, take);
    }
    EXPECT_EQ(json::dumpCompact(handed), c.handed);
  }
}

// Objects index their keys once they grow: order, lookups, replacement,
// erasure and copies must behave exactly as the plain ordered object did.
TEST(Json, LargeObjectsKeepOrderAndFindEveryKey) {
  std::string text = "{";
  for (int i = 0; i < 1000; ++i) {
    text += (i ? ",\"k" : "\"k") + std::to_string(999 - i) + "\":" + std::to_string(i);
  }
  text += ",\"k5\":\"again\"}"; // a repeated key: the last value wins, in the first place
  OrderedJson doc = json::parse(text);
  ASSERT_EQ(doc.size(), 1000u);
  EXPECT_EQ(doc.begin().key(), "k999");
  EXPECT_EQ(doc["k5"], "again");
  EXPECT_EQ(std::next(doc.begin(), 994).key(), "k5");
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(doc.contains("k" + std::to_string(i))) << i;
  }
  EXPECT_FALSE(doc.contains("k1000"));

  doc.erase("k999");
  doc.erase("k500");
  EXPECT_EQ(doc.size(), 998u);
  EXPECT_FALSE(doc.contains("k500"));
  EXPECT_EQ(doc["k499"], 500);
  EXPECT_EQ(doc.begin().key(), "k998");
  doc["new"] = true;
  EXPECT_EQ(std::prev(doc.end()).key(), "new");

  const OrderedJson copy = doc;
  EXPECT_EQ(copy, doc);
  EXPECT_EQ(copy.at("k0"), 999);
  OrderedJson moved = std::move(doc);
  EXPECT_EQ(moved.at("new"), true);
  OrderedJson::object_t &object = moved.get_ref<OrderedJson::object_t &>();
  object.clear();
  EXPECT_FALSE(moved.contains("k0"));
  moved["only"] = 1;
  EXPECT_EQ(json::dumpCompact(moved), R"({"only":1})");
}

// A YAML reader refuses DEL, the C1 controls, U+FFFE and U+FFFF, folds NEL
// into a space and may drop a byte-order mark: each is written as an escape
// that JSON reads back as the same text.
TEST(Json, TextForAYamlReaderEscapesWhatYamlWouldRefuseOrChange) {
  const std::vector<std::pair<char32_t, const char *>> cases = {
      {U'\u007f', "\\u007f"}, {U'\u0080', "\\u0080"}, {U'\u0085', "\\u0085"}, {U'\u009f', "\\u009f"},
      {U'\ufeff', "\\ufeff"}, {U'\ufffe', "\\ufffe"}, {U'\uffff', "\\uffff"}};
  for (const auto &[code, escape] : cases) {
    SCOPED_TRACE(escape);
    const std::string text = "a" + QString(QChar(static_cast<char16_t>(code))).toStdString() + "b";
    const OrderedJson value = {{"name", text}, {"password", text}};
    const std::string written = json::dumpPrettyForYaml(value);
    EXPECT_EQ(written.find(QString(QChar(static_cast<char16_t>(code))).toStdString()), std::string::npos);
    EXPECT_NE(written.find(std::string("a") + escape + "b"), std::string::npos);
    EXPECT_EQ(json::parse(written), value);
  }
  // Everything else stays raw UTF-8.
  const OrderedJson plain = {{"name", "香港 \u00a0 \u00e9 \ufffd \U0001F600"}};
  EXPECT_EQ(json::dumpPrettyForYaml(plain), json::dumpPretty(plain));
}

namespace zarv {
namespace {

// The library's own text for a number beyond a double names an exception
// class and an error number; the reader says it in plain words, in every
// language, for a whole document and for one read element by element.
TEST(Json, ANumberBeyondADoubleIsSaidInPlainWords) {
  const auto failureOf = [](const std::function<void()> &read) {
    try {
      read();
    } catch (const FormatException &error) {
      return error.message();
    }
    return QStringLiteral("read");
  };
  const QString whole = failureOf([] { json::parse(std::string(R"({"subscriptions": [{"id": 1e400}]})")); });
  EXPECT_EQ(whole, QStringLiteral("The data holds a number too large to read"));
  EXPECT_EQ(failureOf([] { json::forEachElement(std::string("[1, -1e400]"), [](OrderedJson &&) {}); }), whole);
  EXPECT_EQ(userMessage(FormatException(whole), QStringLiteral("zh")), QStringLiteral("数据中有一个数字过大，无法读取"));
  EXPECT_EQ(userMessage(FormatException(whole), QStringLiteral("de")),
            QStringLiteral("Die Daten enthalten eine Zahl, die zu groß zum Lesen ist"));
  // Numbers a double holds, however large, are read.
  EXPECT_EQ(json::parse(std::string("[1e300]"))[0].get<double>(), 1e300);
  // A syntax error keeps the library's text, which says where it is.
  EXPECT_TRUE(failureOf([] { json::parse(std::string("{bad")); }).contains(QStringLiteral("parse error")));
}

} // namespace
} // namespace zarv
