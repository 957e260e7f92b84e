// Node and group names as they are made: from a link, a subscription, the
// name field of a dialog, a group editor. Control characters never get in,
// and no name grows without bound.

#include "nodes_service_fixture.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "features/nodes/models/node_name.h"
#include "features/nodes/services/node_link_parser.h"

#include <functional>

using namespace zarv;
using namespace zarv::test;

namespace {

struct NameCase {
  const char *label;
  QString fragment; // as written in the link, percent-encoded
  QString expected;
};

} // namespace

TEST(NodeNames, ControlCharactersInALinksNameAreTakenOut) {
  const NameCase cases[] = {
      {"nul", QStringLiteral("Percent%00Nul"), QStringLiteral("PercentNul")},
      {"other C0 and DEL", QStringLiteral("a%01b%1Fc%7Fd"), QStringLiteral("abcd")},
      {"line breaks become spaces", QStringLiteral("Tokyo%0A01%0D%0A%E2%80%A8x"), QStringLiteral("Tokyo 01   x")},
      {"C1 next line", QStringLiteral("a%C2%85b"), QStringLiteral("a b")},
      {"only controls: the default name", QStringLiteral("%00%01%0A"), QString()},
      {"plain text stays", QStringLiteral("%E6%97%A5%E6%9C%AC%20Tokyo"), QStringLiteral("日本 Tokyo")},
      // Direction overrides, embeddings and isolates reorder what is shown
      // ("Evil\u202Egnp.exe" reads "Evilexe.png"): they go like the others.
      {"override goes", QStringLiteral("Evil%E2%80%AEgnp.exe"), QStringLiteral("Evilgnp.exe")},
      {"embeddings and isolates go", QStringLiteral("a%E2%80%AAb%E2%80%ABc%E2%80%ACd%E2%80%ADe%E2%81%A6f%E2%81%A7g%E2%81%A8h%E2%81%A9i"),
       QStringLiteral("abcdefghi")},
      {"marks and Arabic stay", QStringLiteral("%D8%B9%D9%82%D8%AF%D8%A9%E2%80%8F%20Tokyo"),
       QStringLiteral("عقدة") + QChar(0x200F) + QStringLiteral(" Tokyo")},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE(c.label);
    const ParsedNodeLink parsed = NodeLinkParser::parse(QStringLiteral("trojan://pw@192.0.2.1:443#") + c.fragment);
    if (c.expected.isEmpty()) {
      EXPECT_FALSE(parsed.name.isEmpty());
      EXPECT_EQ(parsed.name, NodeLinkParser::parse(QStringLiteral("trojan://pw@192.0.2.1:443")).name);
    } else {
      EXPECT_EQ(parsed.name, c.expected);
    }
  }
}

TEST(NodeNames, ALongNameIsCutWithoutSplittingACharacter) {
  // Within the link's own limit, far over a name's.
  const QString longName(8000, QLatin1Char('n'));
  const ParsedNodeLink parsed = NodeLinkParser::parse(QStringLiteral("trojan://pw@192.0.2.1:443#") + longName);
  EXPECT_EQ(parsed.name, QString(kMaxNodeNameLength, QLatin1Char('n')));
  // The link itself is kept whole: it is the node's definition.
  EXPECT_TRUE(parsed.link.endsWith(longName));

  // The cut counts characters as a reader does and never splits one: an
  // emoji, a flag or a letter with its mark at the cut is the last one kept.
  for (const QString &last : {QStringLiteral("😀"), QStringLiteral("🇯🇵"), QStringLiteral("e\u0301")}) {
    SCOPED_TRACE(last.toStdString());
    const QString name = QString(kMaxNodeNameLength - 1, QLatin1Char('e')) + last + QStringLiteral("tail");
    EXPECT_EQ(cleanNodeName(name), QString(kMaxNodeNameLength - 1, QLatin1Char('e')) + last);
  }
  // A link named with 300 flags keeps 256 of them, whole.
  QString flags;
  for (int i = 0; i < 300; ++i) {
    flags += QStringLiteral("🇩🇪");
  }
  EXPECT_EQ(cleanNodeName(flags), flags.left(256 * 4));
  // Leading blanks do not count toward the cap.
  EXPECT_EQ(cleanNodeName(QString(400, QLatin1Char(' ')) + QStringLiteral("x")), QStringLiteral("x"));
}

TEST_F(NodesServiceTest, TypedNamesLoseTheirControlCharacters) {
  const Node added =
      waitForTask(m_service->addNode(trojanLink(1), QStringLiteral("Typed") + QChar(0) + QStringLiteral("\nName\x07")));
  EXPECT_EQ(added.name, QStringLiteral("Typed Name"));
  const Node edited = waitForTask(m_service->updateNode(added.id, trojanLink(1), QStringLiteral("\tEdited\r\n")));
  EXPECT_EQ(edited.name, QStringLiteral("Edited"));
  const QList<Node> imported =
      waitForTask(m_service->importNodes(trojanLink(2), QStringLiteral("Pasted") + QChar(0x2029) + QStringLiteral("x")));
  ASSERT_EQ(imported.size(), 1);
  EXPECT_EQ(imported[0].name, QStringLiteral("Pasted x"));
  // A name of nothing but controls falls back to the link's own name.
  const Node fallback = waitForTask(m_service->addNode(trojanLink(3), QStringLiteral("\x01\x02")));
  EXPECT_EQ(fallback.name, QStringLiteral("N3"));
  for (const Node &node : storedNodes()) {
    for (const QChar c : node.name) {
      EXPECT_GE(c.unicode(), 0x20) << node.name.toStdString();
    }
  }
}

// A name typed over the limit is refused with the limit at every way a user
// types one in (the node editor adds and edits, a single link's name field
// in Import links); nothing is stored, so nothing is saved cut. A name at the
// limit, and a name that is only long with the controls that go, are kept
// whole. Many links pasted at once keep their own names, as before.
TEST_F(NodesServiceTest, ATypedNameOverTheLimitIsRefusedWithTheLimit) {
  const QString atLimit(kMaxNodeNameLength, QLatin1Char('n'));
  const QString over = atLimit + QStringLiteral("n");
  const QString refusal = QStringLiteral("A node name can be at most 256 characters long");
  const auto failureOf = [](const std::function<void()> &call) {
    try {
      call();
    } catch (const ZarvException &error) {
      return error.message();
    }
    return QStringLiteral("<ok>");
  };
  EXPECT_EQ(failureOf([&] { waitForTask(m_service->addNode(trojanLink(1), over)); }), refusal);
  EXPECT_EQ(failureOf([&] { waitForTask(m_service->importNodes(trojanLink(2), QString(300, QLatin1Char('x')))); }),
            refusal);
  EXPECT_TRUE(storedNodes().isEmpty());

  const Node added = waitForTask(m_service->addNode(trojanLink(1), atLimit));
  EXPECT_EQ(added.name, atLimit);
  EXPECT_EQ(failureOf([&] { waitForTask(m_service->updateNode(added.id, trojanLink(1), over)); }), refusal);
  ASSERT_EQ(storedNodes().size(), 1);
  EXPECT_EQ(storedNodes()[0].name, atLimit);
  // Blanks and controls that go are not counted.
  const Node edited = waitForTask(
      m_service->updateNode(added.id, trojanLink(1), QStringLiteral("  ") + atLimit + QStringLiteral("\x01  ")));
  EXPECT_EQ(edited.name, atLimit);

  // Many links: the name field is not offered, and each keeps its own name.
  const QList<Node> many =
      waitForTask(m_service->importNodes(trojanLink(3) + QStringLiteral("\n") + trojanLink(4), over));
  ASSERT_EQ(many.size(), 2);
  EXPECT_EQ(many[0].name, QStringLiteral("N3"));

  // The limit is in characters as the user counts them: 130 emoji, 256
  // flags or 256 CJK characters are a name; one more character is not.
  struct Typed {
    const char *label;
    QString one;
    int count;
    bool kept;
  };
  const Typed typed[] = {
      {"130 emoji", QStringLiteral("😀"), 130, true},
      {"256 emoji", QStringLiteral("😀"), 256, true},
      {"257 emoji", QStringLiteral("😀"), 257, false},
      {"256 flags", QStringLiteral("🇯🇵"), 256, true},
      {"257 flags", QStringLiteral("🇯🇵"), 257, false},
      {"256 letters with a mark", QStringLiteral("e\u0301"), 256, true},
      {"256 CJK", QStringLiteral("東"), 256, true},
      {"257 CJK", QStringLiteral("東"), 257, false},
  };
  for (const Typed &t : typed) {
    SCOPED_TRACE(t.label);
    QString name;
    for (int i = 0; i < t.count; ++i) {
      name += t.one;
    }
    if (t.kept) {
      EXPECT_EQ(waitForTask(m_service->updateNode(added.id, trojanLink(1), name)).name, name);
    } else {
      EXPECT_EQ(failureOf([&] { waitForTask(m_service->updateNode(added.id, trojanLink(1), name)); }), refusal);
    }
  }

  // In the interface language.
  AppI18n::setActiveLanguage(QStringLiteral("zh"));
  EXPECT_EQ(failureOf([&] { waitForTask(m_service->addNode(trojanLink(5), over)); }),
            QStringLiteral("节点名称最多 256 个字符"));
  AppI18n::setActiveLanguage(QStringLiteral("ar"));
  EXPECT_EQ(failureOf([&] { waitForTask(m_service->addNode(trojanLink(5), over)); }),
            QStringLiteral("يمكن أن يكون اسم العقدة 256 حرفًا على الأكثر"));
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}
