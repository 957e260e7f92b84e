// The policy exchange file: byte-exact round trip, every refusal of a read,
// the size limit and the proposed file name.
#include "features/policy/services/builtin_policies.h"
#include "features/policy/services/policy_config_codec.h"

#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/text/bounded_text.h"
#include "features/policy/models/policy.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zarv {
namespace {

// Returns the refusal as text with its type in front ("FormatException: ..."), so one string
// comparison checks both the exception type and its message. Success gives "decoded", which no
// refusal can equal.
std::string decodeFailure(const QString &text) {
  try {
    PolicyConfigCodec::decode(text);
  } catch (const ZarvException &error) {
    return error.toString().toStdString();
  }
  return "decoded";
}

// A file that cannot be opened reads as empty. Two missing files would therefore compare equal,
// which is why the round trip also checks how the content starts.
QByteArray readBytes(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each test gets its own directory, whose XXXXXX part Qt fills in, and it is removed with the
// fixture.
class PolicyConfigFileTest : public ::testing::Test {
protected:
  QTemporaryDir dir{test::scratchDir() + QStringLiteral("/policy-file-XXXXXX")};
  QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }
};

TEST_F(PolicyConfigFileTest, ExportThenImportRoundTripsByteForByte) {
  Policy policy;
  // Set only to show that it does not travel: the policy read back below has no id.
  policy.id = 1004;
  policy.name = QStringLiteral("工作 \"Work\"");
  policy.description = QStringLiteral("Tab\tand ✨");
  policy.emoji = QStringLiteral("✨");
  policy.rules = {Rule::make(RuleAction::direct, RuleType::domain, QStringLiteral("full:a.example,*.b.example"),
                             RuleDnsMode::china, QStringLiteral("rule-1"), RuleNetwork::udp, QStringLiteral("80-90")),
                  Rule::make(RuleAction::proxy, RuleType::match, QString(), RuleDnsMode::automatic,
                             QStringLiteral("rule-2"))};
  // Write, read and write again: if reading lost or changed anything that is written, the second
  // file would differ from the first.
  PolicyConfigCodec::writeFile(path("a.json"), policy);
  const QByteArray first = readBytes(path("a.json"));
  const Policy imported = PolicyConfigCodec::readFile(path("a.json"));
  EXPECT_FALSE(imported.id);
  EXPECT_FALSE(imported.isBuiltin);
  EXPECT_EQ(imported.rules, policy.rules);
  PolicyConfigCodec::writeFile(path("b.json"), imported);
  EXPECT_EQ(readBytes(path("b.json")), first);

  EXPECT_FALSE(first.endsWith('\n'));
  // Pins the key order and the indent of two blanks. "name" is the first key of the policy, so no
  // id comes before it.
  EXPECT_TRUE(first.startsWith("{\n  \"schema\": \"zarv.policy\",\n  \"version\": 1,\n  \"policy\": {\n    \"name\""));
  EXPECT_TRUE(first.contains("\"name\": \"工作 \\\"Work\\\"\""));
  EXPECT_TRUE(first.contains("\"sort_order\": 1"));

  // An exported built-in carries no id and is not built in.
  const OrderedJson builtin =
      OrderedJson::parse(PolicyConfigCodec::encode(builtinPoliciesForLanguage(QStringLiteral("en"))[0]).toStdString());
  EXPECT_FALSE(builtin["policy"].contains("id"));
  EXPECT_EQ(builtin["policy"]["is_builtin"], false);
}

TEST(PolicyConfigCodecTest, EveryRefusalHasItsMessage) {
  struct Case {
    const char *text;
    const char *message;
  };
  // Each text breaks one rule and passes the checks before it. Version 1.0 counts as 1, since that
  // case gets as far as the blank name, while the string "1" is refused. Rules that are not
  // objects are dropped first, so [1, "x"] ends as a policy without rules and not as a type error.
  const std::vector<Case> cases = {
      {"{not json", "FormatException: Invalid JSON configuration"},
      {"[1, 2]", "FormatException: Configuration root must be an object"},
      {R"({"schema": "zarv.policy", "version": 2, "policy": {}})", "FormatException: Unsupported Zarv policy configuration"},
      {R"({"schema": "other", "version": 1, "policy": {}})", "FormatException: Unsupported Zarv policy configuration"},
      {R"({"version": 1, "policy": {}})", "FormatException: Unsupported Zarv policy configuration"},
      {R"({"schema": "zarv.policy", "version": "1", "policy": {}})",
       "FormatException: Unsupported Zarv policy configuration"},
      {R"({"schema": "zarv.policy", "version": 1})", "FormatException: Configuration does not contain a policy"},
      {R"({"schema": "zarv.policy", "version": 1, "policy": []})",
       "FormatException: Configuration does not contain a policy"},
      {R"({"schema": "zarv.policy", "version": 1.0, "policy": {"name": "  ", "rules": [{"rule_type": "match"}]}})",
       "FormatException: Policy name cannot be empty"},
      {R"({"schema": "zarv.policy", "version": 1, "policy": {"name": "N", "rules": [1, "x"]}})",
       "FormatException: Policy must contain at least one rule"},
      {R"({"schema": "zarv.policy", "version": 1, "policy": {"name": 5, "rules": [{}]}})",
       "FormatException: \"name\" is not a string"},
      {R"({"schema": "zarv.policy", "version": 1, "policy": {"name": "N", "rules": [{"rule_type": "domain", "match_value": "a\nb"}]}})",
       "FormatException: A rule value cannot contain a line break"},
      // A NUL is refused by its own name, not as a line break.
      {R"({"schema": "zarv.policy", "version": 1, "policy": {"name": "N", "rules": [{"rule_type": "domain", "match_value": "a\u0000b"}]}})",
       "FormatException: A rule value cannot contain a null character (U+0000)"},
      {R"({"schema": "zarv.policy", "version": 1, "policy": {"name": "N", "rules": [{"rule_type": "process", "match_value": "a\u0000b"}]}})",
       "FormatException: A rule value cannot contain a null character (U+0000)"},
      // A name of nothing but control characters is no name.
      {R"({"schema": "zarv.policy", "version": 1, "policy": {"name": "\n\u0007\t", "rules": [{"rule_type": "match"}]}})",
       "FormatException: Policy name cannot be empty"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decodeFailure(QString::fromUtf8(c.text)), c.message);
  }
  const Policy imported = PolicyConfigCodec::decode(QStringLiteral(
      R"({"schema": "zarv.policy", "version": 1, "policy": {"name": "  Trimmed  ", "id": 3, "is_builtin": true,
          "rules": [{"type": "DOMAIN", "value": "corp"}]}})"));
  // Only the outer blanks go. In the next case \r and \n become one blank each, so two stand
  // between "Gaming" and "Rules", and U+0085 becomes the blank before x.
  EXPECT_EQ(imported.name, QStringLiteral("Trimmed"));
  // A name is one line: line breaks and tabs become blanks, BEL, backspace
  // and the other controls go, as in a node's name.
  EXPECT_EQ(PolicyConfigCodec::decode(QStringLiteral(
                R"({"schema": "zarv.policy", "version": 1, "policy": {"name": "\tGaming\r\nRules\u0007\b\u0085x\u001b\n",
                    "rules": [{"rule_type": "match"}]}})"))
                .name,
            QStringLiteral("Gaming  Rules x"));
  // The file said id 3 and is_builtin true; neither is taken over, so an import cannot pose as a
  // stored or built-in policy.
  EXPECT_FALSE(imported.id);
  EXPECT_FALSE(imported.isBuiltin);
  // The rule came with the keys "type" and "value" and an upper-case type, which are read too. A
  // bare domain gets the "full:" prefix.
  EXPECT_EQ(imported.rules[0].matchValue, QStringLiteral("full:corp"));
  // A missing name gets this default, whereas a name that is present but blank is refused above.
  EXPECT_EQ(PolicyConfigCodec::decode(QStringLiteral(
                R"({"schema": "zarv.policy", "version": 1, "policy": {"rules": [{"rule_type": "match"}]}})"))
                .name,
            QStringLiteral("未命名策略"));
}

// Names and values under the file's size limit can still be far longer than
// anything real, and laying them out froze the page: each is refused with
// its limit; a name's direction controls are taken out.
TEST(PolicyConfigCodecTest, TextsOverTheirLimitAreRefusedWithTheLimit) {
  // Builds a policy file with one domain rule, so that a case can push a single text over its
  // limit while the others stay valid.
  const auto file = [](const QString &name, const QString &value, const QString &description = QString(),
                       const QString &emoji = QStringLiteral("✨")) {
    // The JSON library turns a braced list of pairs that start with a string into an object. The
    // rules below need the explicit array() to be a list whatever they hold.
    OrderedJson rule = {{"rule_type", "domain"}, {"match_value", value.toStdString()}};
    OrderedJson policy = {{"name", name.toStdString()},
                          {"description", description.toStdString()},
                          {"emoji", emoji.toStdString()},
                          {"rules", OrderedJson::array({rule})}};
    return QString::fromStdString(OrderedJson({{"schema", "zarv.policy"}, {"version", 1}, {"policy", policy}}).dump());
  };
  const QString name(kMaxNameLength, QLatin1Char('n'));
  // "a.example," is 10 characters, so the b's fill the value exactly to its limit and one more b
  // is one too many.
  const QString value = QStringLiteral("a.example,") + QString(kMaxRuleValueLength - 10, QLatin1Char('b'));
  ASSERT_EQ(value.size(), kMaxRuleValueLength);
  // failure holds the full text expected from decodeFailure, which is "decoded" for the case that
  // must pass. The name of 1,040,000 letters still fits under the 1,048,576 bytes a file may have,
  // so the size limit would not stop it.
  struct Case {
    const char *label;
    QString text;
    std::string failure;
  } cases[] = {
      {"at every limit", file(name, QStringLiteral("a.example"), QString(kMaxDescriptionLength, QLatin1Char('d'))), "decoded"},
      {"name 1,040,000 characters", file(QString(1040000, QLatin1Char('n')), QStringLiteral("a.example")),
       "FormatException: A policy name can be at most 256 characters long"},
      {"name one over", file(name + QStringLiteral("n"), QStringLiteral("a.example")),
       "FormatException: A policy name can be at most 256 characters long"},
      {"description one over", file(QStringLiteral("N"), QStringLiteral("a.example"),
                                    QString(kMaxDescriptionLength + 1, QLatin1Char('d'))),
       "FormatException: A policy description can be at most 1024 characters long"},
      {"emoji of 100 characters", file(QStringLiteral("N"), QStringLiteral("a.example"), QString(),
                                       QString(100, QLatin1Char('e'))),
       "FormatException: A policy icon must be a single emoji"},
      {"value one over", file(QStringLiteral("N"), value + QStringLiteral("b")),
       "FormatException: A rule value can be at most 8192 characters long; split it into several rules"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(decodeFailure(c.text), c.failure);
  }
  // The refusal in the interface language.
  AppI18n::setActiveLanguage(QStringLiteral("zh"));
  EXPECT_EQ(decodeFailure(file(name + QStringLiteral("n"), QStringLiteral("a.example"))),
            "FormatException: " + QStringLiteral("策略名称最多 256 个字符").toStdString());
  // The same refusal in a right-to-left language: the limit must still appear as the number 256.
  AppI18n::setActiveLanguage(QStringLiteral("ar"));
  EXPECT_EQ(decodeFailure(file(name + QStringLiteral("n"), QStringLiteral("a.example"))),
            "FormatException: " + QStringLiteral("يمكن أن يكون اسم السياسة 256 حرفًا على الأكثر").toStdString());
  // The language is not tied to this test, and the other tests compare English messages, so it has
  // to be set back. The checks above are EXPECT and not ASSERT, so a failed one still gets here.
  AppI18n::setActiveLanguage(QStringLiteral("en"));

  // U+202E shows what follows it from right to left, so this name would look like "Evilexe.png" on
  // screen. U+2066 and U+202B are direction controls as well. They are removed and the text around
  // them stays in its stored order.
  const Policy imported = PolicyConfigCodec::decode(
      file(QStringLiteral("Evil") + QChar(0x202E) + QStringLiteral("gnp.exe") + QChar(0x2066), QStringLiteral("a.example"),
           QStringLiteral("x") + QChar(0x202B) + QStringLiteral("y")));
  EXPECT_EQ(imported.name, QStringLiteral("Evilgnp.exe"));
  EXPECT_EQ(imported.description, QStringLiteral("xy"));
  // A value refused by what it holds is echoed without its override, and
  // bounded.
  const QString refusal = QString::fromStdString(
      decodeFailure(file(QStringLiteral("N"), QStringLiteral("Evil") + QChar(0x202E) + QStringLiteral("gnp.exe"))));
  // Unlike a name, a rule value is not cleaned and accepted: it is refused, and only its echo in
  // the message is cleaned.
  EXPECT_TRUE(refusal.endsWith(QStringLiteral(": Evilgnp.exe"))) << refusal.toStdString();
  EXPECT_FALSE(refusal.contains(QChar(0x202E)));
}

TEST_F(PolicyConfigFileTest, SizeLimitAndUtf8) {
  // The rule is an empty object, which is enough to count as one.
  const QByteArray body = R"({"schema": "zarv.policy", "version": 1, "policy": {"name": "Big", "rules": [{}]}})";
  QByteArray exact = body;
  // Blanks after the closing brace are valid JSON, so the file reaches the limit without a change
  // to its content.
  exact.append(QByteArray(PolicyConfigCodec::maxFileBytes - body.size(), ' '));
  ASSERT_EQ(exact.size(), 1048576);
  // The second file is one byte longer than allowed. In the third, 0xE9 opens a three-byte UTF-8
  // sequence but a quote follows it, so the text is not valid UTF-8.
  for (const auto &[name, bytes] : std::vector<std::pair<const char *, QByteArray>>{
           {"exact.json", exact}, {"over.json", exact + " "}, {"latin1.json", QByteArray("{\"a\": \"\xe9\"}")}}) {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The QFile closes at the end of each round, which puts the bytes on disk before readFile
    // opens them.
    file.write(bytes);
  }
  // The limit is inclusive: 1,048,576 bytes are still read.
  EXPECT_EQ(PolicyConfigCodec::readFile(path("exact.json")).name, QStringLiteral("Big"));
  // The counterpart of decodeFailure for readFile, which can also fail on size, encoding or access
  // before there is any text to decode.
  auto failure = [this](const char *name) -> std::string {
    try {
      PolicyConfigCodec::readFile(path(name));
    } catch (const ZarvException &error) {
      return error.toString().toStdString();
    }
    return "read";
  };
  EXPECT_EQ(failure("over.json"), "FormatException: Configuration file is too large");
  EXPECT_EQ(failure("latin1.json"), "FormatException: Invalid UTF-8 text");
  // rfind at position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(failure("missing.json").rfind("FileSystemException: ", 0), 0u);
}

TEST(PolicyConfigFileNameTest, UnsafeCharactersAndTrailingDots) {
  // Each unsafe character, the tab included, becomes one underscore, and blanks and dots at the
  // end are cut. "?." thus gives "_", while " . .. " leaves nothing and falls back to
  // "zarv-policy", as an empty name does.
  const std::vector<std::pair<QString, QString>> cases = {
      {QStringLiteral("Home/Work."), QStringLiteral("Home_Work.zarv-policy.json")},
      {QStringLiteral("?."), QStringLiteral("_.zarv-policy.json")},
      {QStringLiteral(" . .. "), QStringLiteral("zarv-policy.zarv-policy.json")},
      {QStringLiteral("a<b>c:d\"e\\f|g*h\ti"), QStringLiteral("a_b_c_d_e_f_g_h_i.zarv-policy.json")},
      {QStringLiteral("  智能分流  "), QStringLiteral("智能分流.zarv-policy.json")},
      {QString(), QStringLiteral("zarv-policy.zarv-policy.json")},
  };
  for (const auto &[name, expected] : cases) {
    EXPECT_EQ(policyConfigFileName(name), expected) << name.toStdString();
  }
}

// A Linux file system refuses a file name over 255 bytes, so an export of a
// policy with a long name failed: the name is cut, counted in UTF-8 bytes and
// never inside a character, to the 238 bytes left beside the suffix.
TEST(PolicyConfigFileNameTest, ALongNameIsCutToWhatAFileNameHolds) {
  // 17 bytes, which leaves 255 - 17 = 238 for the name.
  const QString suffix = QStringLiteral(".zarv-policy.json");
  const auto repeated = [](const QString &piece, int times) { return piece.repeated(times); };
  struct Case {
    const char *what;
    QString name;
    QString base;
  };
  // base is the expected name without the suffix. With "x" in front, 118 two-byte letters make 237
  // bytes and another would make 239. Trailing dots must be trimmed after the cut, since 237
  // letters and a dot fit exactly, and leading blanks before it, or they would use up all the
  // room. Each "a/" becomes the two bytes "a_", so 119 pairs fill 238.
  const std::vector<Case> cases = {
      {"a stored name of 1,040,000 characters", QString(1040000, QLatin1Char('L')), QString(238, QLatin1Char('L'))},
      {"exactly what fits", QString(238, QLatin1Char('a')), QString(238, QLatin1Char('a'))},
      {"one more than fits", QString(239, QLatin1Char('a')), QString(238, QLatin1Char('a'))},
      // 3 bytes each: 79 of them are 237 bytes, the 80th would make 240.
      {"Chinese", repeated(QStringLiteral("智"), 200), repeated(QStringLiteral("智"), 79)},
      // 4 bytes (two code units) each: 59 are 236 bytes; no half is kept.
      {"emoji", repeated(QStringLiteral("😀"), 100), repeated(QStringLiteral("😀"), 59)},
      {"2-byte letters after one ASCII", QStringLiteral("x") + repeated(QStringLiteral("ж"), 200),
       QStringLiteral("x") + repeated(QStringLiteral("ж"), 118)},
      {"the cut leaves a dot at the end", QString(237, QLatin1Char('a')) + QStringLiteral(".bbbb"),
       QString(237, QLatin1Char('a'))},
      {"leading blanks do not count", QString(1000, QLatin1Char(' ')) + QStringLiteral("Name"), QStringLiteral("Name")},
      {"unsafe characters in a long name", repeated(QStringLiteral("a/"), 200), repeated(QStringLiteral("a_"), 119)},
  };
  for (const Case &c : cases) {
    const QString fileName = policyConfigFileName(c.name);
    EXPECT_EQ(fileName, c.base + suffix) << c.what;
    EXPECT_LE(fileName.toUtf8().size(), 255) << c.what;
    // Half of a surrogate pair does not survive the way to UTF-8 and back, so a split emoji would
    // make the two names differ.
    EXPECT_EQ(QString::fromUtf8(fileName.toUtf8()), fileName) << c.what << ": a character was split";
  }
  // And the file system takes it.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  Policy policy;
  // 600 bytes uncut. The file name keeps 79 characters, so it has 237 + 17 = 254 bytes.
  policy.name = repeated(QStringLiteral("智"), 200);
  policy.rules.append(Rule::make(RuleAction::proxy, RuleType::match, QString()));
  const QString path = dir.filePath(policyConfigFileName(policy.name));
  PolicyConfigCodec::writeFile(path, policy);
  EXPECT_TRUE(QFile::exists(path));
}

} // namespace
} // namespace zarv
