#include "base/json/json.h"
#include "base/json/sax_reader.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>
#include <string>
#include <vector>

using namespace zarv;

namespace {

// Writes down every event as one line; optionally refuses from the n-th on.
class Recorder {
public:
  using number_integer_t = OrderedJson::number_integer_t;
  using number_unsigned_t = OrderedJson::number_unsigned_t;
  using number_float_t = OrderedJson::number_float_t;
  using string_t = OrderedJson::string_t;
  using binary_t = OrderedJson::binary_t;

  explicit Recorder(int stopAt = -1) : m_stopAt(stopAt) {}

  bool null() { return note("null"); }
  bool boolean(bool value) { return note(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) { return note("int " + std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) { return note("uint " + std::to_string(value)); }
  bool number_float(number_float_t value, const string_t &) {
    char text[64];
    std::snprintf(text, sizeof text, "float %.17g", value);
    return note(text);
  }
  bool string(string_t &value) { return note("string " + value); }
  bool binary(binary_t &) { return note("binary"); }
  bool start_object(std::size_t size) { return note("{ " + std::to_string(size == std::size_t(-1))); }
  bool end_object() { return note("}"); }
  bool start_array(std::size_t size) { return note("[ " + std::to_string(size == std::size_t(-1))); }
  bool end_array() { return note("]"); }
  bool key(string_t &value) { return note("key " + value); }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

  std::vector<std::string> events;

private:
  bool note(std::string event) {
    if (m_stopAt >= 0 && static_cast<int>(events.size()) >= m_stopAt) {
      return false;
    }
    events.push_back(std::move(event));
    return true;
  }
  int m_stopAt;
};

// The same, taking strings and keys as views.
class ViewRecorder : public Recorder {
public:
  using Recorder::Recorder;
  bool string_value(std::string_view value) {
    std::string text(value);
    return string(text);
  }
  bool key_name(std::string_view value) {
    std::string text(value);
    return key(text);
  }
};

struct Outcome {
  bool ok;
  std::vector<std::string> events;
};

Outcome library(const std::string &text, int stopAt = -1) {
  Recorder recorder(stopAt);
  const bool ok = OrderedJson::sax_parse(text.data(), text.data() + text.size(), &recorder);
  return {ok, recorder.events};
}

Outcome ours(const std::string &text, int stopAt = -1) {
  Recorder recorder(stopAt);
  const bool ok = json::saxRead(text.data(), text.data() + text.size(), recorder);
  return {ok, recorder.events};
}

Outcome oursWithViews(const std::string &text) {
  ViewRecorder recorder;
  const bool ok = json::saxRead(text.data(), text.data() + text.size(), recorder);
  return {ok, recorder.events};
}

} // namespace

// The reader must take exactly what the library parser takes, and report the
// same events for it: the connection list is read by one and checked
// against the other.
TEST(SaxReader, AcceptsAndReportsAsTheLibraryParser) {
  const std::vector<std::string> texts = {
      // Values of every kind, at the top and nested.
      R"({"connections":[{"id":"a","upload":1,"metadata":{"host":"h"},"chains":["DIRECT"]}],"downloadTotal":5})",
      R"([])", R"({})", R"([[],{},[{}]])", " \t\r\n{ \"a\" : [ 1 , 2 ] } \n", "0", "-0", "null", "true", "false",
      R"("top")", R"({"a":null,"b":true,"c":false})", R"({"a":1,"a":2})",
      // Numbers: integers, fractions, exponents, limits and beyond.
      "[0,1,-1,42,-42,1.5,-0.25,1e3,1E-3,2.5e+2,123456789012345678]",
      "[9223372036854775807,-9223372036854775808,18446744073709551615]",
      "[18446744073709551616,-9223372036854775809,1e308,1e-400,4.9e-324]",
      // Strings: escapes, \u forms, surrogate pairs, raw UTF-8 of every length.
      R"(["a\"b","\\","\/","\b\f\n\r\t","\u0041\u00e9\u4e2d\uD83D\uDE00","\u0000x"])",
      "[\"香港 01\",\"\xC3\xA9\",\"\xE2\x82\xAC\",\"\xF0\x9F\x98\x80\",\"\x7F\"]",
      "\xEF\xBB\xBF{\"bom\":1}", std::string("[1]\0", 4), std::string("{}\0 junk", 8), std::string("[1] \0]", 6),
      // Not JSON: each must be refused.
      "", " ", "{", "}", "[", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "{\"a\":}", "[1 2]", "[1]x",
      "[1] [2]", "tru", "truex", "nul", "[01]", "[-]", "[1.]", "[.5]", "[1e]", "[1e+]", "[+1]", "[1e999]",
      "[-1e999]", "[NaN]", "[Infinity]", "['a']", "[\"a]", "[\"\\x\"]", "[\"\\u12\"]", "[\"\\u12G4\"]",
      R"(["\uD83D"])", R"(["\uD83Dx"])", R"(["\uD83D\u0041"])", R"(["\uDE00"])", "[\"a\tb\"]", "[\"a\nb\"]",
      std::string("[\"a\0b\"]", 7), std::string("\0", 1), std::string("[\0]", 3), std::string("[1\0]", 4), "[\"\xC0\xAF\"]", "[\"\xC1\xBF\"]", "[\"\x80\"]",
      "[\"\xE0\x80\xAF\"]", "[\"\xED\xA0\x80\"]", "[\"\xF4\x90\x80\x80\"]", "[\"\xF5\x80\x80\x80\"]",
      "[\"\xC3\"]", "[\"\xE2\x82\"]", "[\"\xFF\"]", "\xEF\xBB{}", "\xEF{}", "{\"a\":1}\xEF\xBB\xBF",
      "/* c */ {}", "{} // c",
  };
  for (const std::string &text : texts) {
    const Outcome expected = library(text);
    const Outcome actual = ours(text);
    const Outcome viewed = oursWithViews(text);
    EXPECT_EQ(actual.ok, expected.ok) << "text: " << text;
    EXPECT_EQ(viewed.ok, expected.ok) << "text: " << text;
    if (expected.ok) {
      EXPECT_EQ(actual.events, expected.events) << "text: " << text;
      EXPECT_EQ(viewed.events, expected.events) << "text: " << text;
    }
  }
}

// Strings are scanned several bytes at a time: a byte that ends the plain
// run (quote, escape, control, raw UTF-8 good or bad) is found wherever it
// falls in a long string, and the view-taking handler hears the same events.
TEST(SaxReader, LongStringsAgreeWithTheLibraryAtEveryOffset) {
  const std::string specials[] = {"\"",      "\\\\", "\\n",   "\\u00e9", "\\uD83D\\uDE00", "\x1F",
                                  "\x7F",    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3",       "\xFF",
                                  "\xED\xA0\x80", std::string(1, '\0'), "\\x", " "};
  for (const std::string &special : specials) {
    for (std::size_t before = 0; before < 20; ++before) {
      const std::string text = "{\"k" + std::string(before, 'a') + "\":\"" + std::string(before, 'b') + special +
                               std::string(19 - before, 'c') + "\",\"n\":[\"" + std::string(before, 'd') + "\"]}";
      const Outcome expected = library(text);
      const Outcome actual = ours(text);
      const Outcome viewed = oursWithViews(text);
      EXPECT_EQ(actual.ok, expected.ok) << "text: " << text;
      EXPECT_EQ(viewed.ok, expected.ok) << "text: " << text;
      if (expected.ok) {
        EXPECT_EQ(actual.events, expected.events) << "text: " << text;
        EXPECT_EQ(viewed.events, expected.events) << "text: " << text;
      }
    }
  }
}

TEST(SaxReader, StopsWhenTheHandlerRefuses) {
  const std::string text = R"({"a":[1,"x",{"b":null}],"c":true})";
  const std::size_t all = library(text).events.size();
  for (int stop = 0; stop < static_cast<int>(all); ++stop) {
    const Outcome expected = library(text, stop);
    const Outcome actual = ours(text, stop);
    EXPECT_FALSE(actual.ok) << stop;
    EXPECT_EQ(actual.events, expected.events) << stop;
  }
}

TEST(SaxReader, DeepNestingIsLeftToTheHandler) {
  // No recursion in the reader: a very deep text does not exhaust the stack.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  Recorder recorder;
  EXPECT_TRUE(json::saxRead(deep.data(), deep.data() + deep.size(), recorder));
  EXPECT_EQ(recorder.events.size(), 400000u);
}
