// The desktop's wish for reduced animations, read from a stand-in desktop
// portal on a private session bus, and kept once the answer is in.
#include "base/async/async.h"
#include "platform/linux/reduced_animations.h"
#include "support/keyring_fixture.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

#include <map>

namespace zarv {
namespace {

// The portal's settings interface: "Read" answers from a table, the value
// wrapped twice as the portal does, or with the portal's error.
class PortalSettingsStandin : public QDBusVirtualObject {
public:
  // Keyed by namespace and key, the two arguments of a Read call. The test replaces the whole
  // table for each case, so no setting carries over.
  std::map<std::pair<QString, QString>, QVariant> values;
  // Counts well-formed Read calls, including those answered with an error.
  int reads = 0;

  // Read calls are answered by handleMessage without any introspection data, so there is none to
  // give.
  QString introspect(const QString &) const override { return QString(); }
  bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
    // Only a two-argument Read is taken. This check also guards the indexing of arguments() below.
    if (message.interface() != QLatin1String("org.freedesktop.portal.Settings") ||
        message.member() != QLatin1String("Read") || message.arguments().size() != 2) {
      return false;
    }
    // Counted before the lookup, so a case with an empty table still shows that the portal was
    // asked.
    ++reads;
    const auto found =
        values.find({message.arguments()[0].toString(), message.arguments()[1].toString()});
    if (found == values.end()) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                               QStringLiteral("Requested setting not found")));
      return true;
    }
    // Each QDBusVariant adds one variant layer on the bus: a stored false goes out as a variant
    // holding a variant holding a boolean.
    connection.send(message.createReply(
        QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(found->second))))));
    return true;
  }
};

// A suite name of its own, because GoogleTest does not let TEST and TEST_F share one.
class ReducedAnimationsTest : public test::KeyringFixture {};

TEST(ReducedAnimations, TheAppearanceKeyWinsOverGnomes) {
  struct Case {
    std::optional<unsigned> reducedMotion;
    std::optional<bool> enableAnimations;
    std::optional<bool> reduced;
  };
  // enableAnimations counts inverted: false gives reduced true. With both inputs empty the result
  // is empty, not false, so "no answer" stays distinct from "not reduced". The 7 falls through to
  // the second input.
  const Case cases[] = {
      {1U, true, true},           {0U, false, false},          {std::nullopt, false, true},
      {std::nullopt, true, false}, {std::nullopt, std::nullopt, std::nullopt},
      {7U, false, true}, // an unknown value says nothing
  };
  for (const Case &c : cases) {
    EXPECT_EQ(reducedAnimationsFrom(c.reducedMotion, c.enableAnimations), c.reduced);
  }
}

TEST_F(ReducedAnimationsTest, TheDesktopPortalIsAskedOnAWorkerAndItsAnswerKept) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected()) << "the private session bus";
  PortalSettingsStandin portal;
  ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
  ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
  // Declared after the portal, so it is destroyed first and the bus lets go of the object while it
  // still exists. It also resets the setting, which outlives this test body.
  struct Unregister {
    QDBusConnection &bus;
    ~Unregister() {
      bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
      bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
      setAnimationsReduced(false);
    }
  } unregister{bus};

  const std::pair<QString, QString> motion{QStringLiteral("org.freedesktop.appearance"),
                                           QStringLiteral("reduced-motion")};
  const std::pair<QString, QString> gnome{QStringLiteral("org.gnome.desktop.interface"),
                                          QStringLiteral("enable-animations")};
  struct Case {
    const char *what;
    std::map<std::pair<QString, QString>, QVariant> values;
    bool before;
    bool after;
  };
  // Where an answer is expected to count, before and after differ, so a load that did nothing
  // would fail. "No answer" starts at true, to catch a reset to false. In the last case, text
  // "false" read as a boolean would turn reduction on, so staying at false shows it was ignored.
  const Case cases[] = {
      {"GNOME turned animations off", {{gnome, false}}, false, true},
      {"GNOME animates", {{gnome, true}}, true, false},
      {"the appearance asks for reduced motion", {{motion, 1U}, {gnome, true}}, false, true},
      {"the appearance asks for none", {{motion, 0U}, {gnome, false}}, true, false},
      {"no answer keeps the value", {}, true, true},
      {"an answer of another type keeps it", {{gnome, QStringLiteral("false")}}, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    portal.values = c.values;
    portal.reads = 0;
    setAnimationsReduced(c.before);
    waitForTask(loadReducedAnimations(desktopReducedAnimationsSource()));
    EXPECT_EQ(animationsReduced(), c.after);
    // A lower bound, as the number of keys asked for in one load is not fixed here.
    EXPECT_GE(portal.reads, 1);
  }

  // Without a portal on the bus the default stays.
  bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
  // Sets the starting value explicitly, so the check does not rest on what the last case left.
  setAnimationsReduced(false);
  waitForTask(loadReducedAnimations(desktopReducedAnimationsSource()));
  EXPECT_FALSE(animationsReduced());
}

} // namespace
} // namespace zarv
