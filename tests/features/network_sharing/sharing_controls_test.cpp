// The guidance steps and enable rules of the sharing controls, without
// widgets: a scripted view answers the question and records its messages,
// over the real sharing and deployment services and the fake runtime.

#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "features/network_sharing/models/sharing_controls.h"
#include "support/fake_sharing_runtime.h"

#include "network_sharing_fixture.h"

#include <stdexcept>

namespace zarv {
namespace {

using namespace test;

// What a view does when the steps ask: its answer to the question, whether it
// is closed while the question is open, and the messages it was given.
struct ScriptedView {
  // The guidance reads this through its mounted callback at each call, not once at the start, so a
  // change made while the question is open is seen by the steps that follow the answer.
  bool shown = true;
  bool answer = false;
  // Separates closing the view from declining: with answer also true, the steps receive a yes from
  // a view that is already gone.
  bool closeWhileAsking = false;
  int asked = 0;
  QStringList messages;
};

// Counts the call before anything else, so asked tells whether the question was put at all,
// whatever the answer. It takes a pointer because the guidance and the test must see the same
// object.
QCoro::Task<bool> ask(ScriptedView *view) {
  ++view->asked;
  if (view->closeWhileAsking) {
    // The view goes away before the answer is returned, so mounted() is already false when the
    // caller resumes.
    view->shown = false;
  }
  co_return view->answer;
}

// Builds the callbacks around the address of the view, so the view must outlive every task given
// this guidance. Assigning a fresh ScriptedView to m_view keeps that address valid and resets the
// answer, the count and the messages between steps.
SharingGuidance guidanceOf(ScriptedView &view) {
  SharingGuidance guidance{DesktopI18nContext(nullptr)};
  ScriptedView *v = &view;
  guidance.mounted = [v] { return v->shown; };
  guidance.confirmWithoutLink = [v] { return ask(v); };
  guidance.message = [v](const QString &text) { v->messages << text; };
  return guidance;
}

class SharingControlsTest : public NetworkSharingServiceTest {
protected:
  // The expected texts in these tests are English literals, so the language is fixed first, before
  // the base fixture is set up.
  void SetUp() override {
    AppI18n::setUnavailableLanguages({});
    AppI18n::setActiveLanguage(QStringLiteral("en"));
    NetworkSharingServiceTest::SetUp();
  }
  // Returns the service with its load finished. What the load should find, such as m_stored or
  // m_deployed, has to be set before this call; a test about the loading state itself calls
  // service() directly.
  std::unique_ptr<NetworkSharingService> loaded() {
    std::unique_ptr<NetworkSharingService> sharing = service(m_runtime);
    waitForTask(sharing->load());
    return sharing;
  }

  // Shared with the service under test, so a test can still script failures and gates, and read
  // the recorded calls, after the service is built.
  std::shared_ptr<FakeSharingRuntime> m_runtime = std::make_shared<FakeSharingRuntime>();
  ScriptedView m_view;
};

// Each row gives an answer and whether the view closes meanwhile. Sharing comes on in just the
// second row: in the third the answer is yes, but the view is gone, so there is no enable call and
// no write.
TEST_F(SharingControlsTest, SharingWithoutAUsableLinkAsksFirst) {
  const struct {
    const char *name;
    bool answer;
    bool closeWhileAsking;
    bool enabled;
  } cases[] = {
      {"cancel or dismiss", false, false, false},
      {"continue", true, false, true},
      {"continue after the view went away", true, true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    m_stored.reset();
    // The rounds share one runtime. Without this, the third round would still find the "enable"
    // call of the second.
    m_runtime->calls.clear();
    std::unique_ptr<NetworkSharingService> sharing = loaded();
    // With a usable link the question would be skipped, and the count of one below would test
    // nothing.
    ASSERT_FALSE(sharing->hasUsableLocalSharingLink());
    m_view = ScriptedView{};
    m_view.answer = c.answer;
    m_view.closeWhileAsking = c.closeWhileAsking;
    waitForTask(setSharingEnabledWithGuidance(guidanceOf(m_view), *sharing, true));
    EXPECT_EQ(m_view.asked, 1);
    EXPECT_EQ(sharing->enabled(), c.enabled);
    // Compares in both directions: the call must be there when sharing came on and absent when it
    // did not. The next check does the same for stored writes.
    EXPECT_EQ(m_runtime->calls.contains(QStringLiteral("enable")), c.enabled);
    EXPECT_EQ(m_writes.isEmpty(), !c.enabled);
    EXPECT_TRUE(m_view.messages.isEmpty());
    // The writes of the "continue" round would otherwise fail the empty check of the round after
    // it.
    m_writes.clear();
  }
}

TEST_F(SharingControlsTest, AUsableLinkOrSwitchingOffAsksNothing) {
  DeploymentServer server = sharedServer();
  DeploymentLink link = fixtureLink(DeploymentProtocol::Socks5, 1080);
  // The link makes the deployed server usable for this device: its egress device is kDevice. It
  // must be in m_deployed before the service loads.
  link.egressDeviceId = kDevice;
  link.egressDeviceName = QStringLiteral("laptop");
  server.links << link;
  m_deployed = {server};
  std::unique_ptr<NetworkSharingService> sharing = loaded();
  ASSERT_TRUE(sharing->hasUsableLocalSharingLink());
  // The view still has its default answer of false, so a question asked here would also leave
  // sharing off.
  waitForTask(setSharingEnabledWithGuidance(guidanceOf(m_view), *sharing, true));
  EXPECT_TRUE(sharing->enabled());
  waitForTask(setSharingEnabledWithGuidance(guidanceOf(m_view), *sharing, false));
  EXPECT_FALSE(sharing->enabled());
  EXPECT_EQ(m_view.asked, 0);
}

TEST_F(SharingControlsTest, AFailureBecomesAMessageWhileTheViewIsShown) {
  m_runtime->enableFailure = QStringLiteral("The sharing component is missing");
  std::unique_ptr<NetworkSharingService> sharing = loaded();
  // There is no usable link here, so the question is asked and needs a yes before the failing
  // enable is reached.
  m_view.answer = true;
  waitForTask(setSharingEnabledWithGuidance(guidanceOf(m_view), *sharing, true));
  EXPECT_EQ(m_view.messages, QStringList{QStringLiteral("The sharing component is missing")});
  // The same text ends in three places: the message to the view, the last error of the service and
  // the footer line.
  EXPECT_EQ(sharing->lastError(), QStringLiteral("The sharing component is missing"));
  EXPECT_EQ(sharingControls::footerStateLine(DesktopI18nContext(nullptr), *sharing),
            QStringLiteral("The sharing component is missing"));

  // A view that is gone gets no message; the failure goes no further.
  m_view.messages.clear();
  m_view.shown = false;
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
  // exception is then carried by the task instead of being thrown when the lambda is called.
  std::function<QCoro::Task<void>()> failing = []() -> QCoro::Task<void> {
    throw std::runtime_error("boom");
    co_return;
  };
  waitForTask(sharingAction(guidanceOf(m_view), failing));
  EXPECT_TRUE(m_view.messages.isEmpty());

  // The message texts: a state or format error word for word, else the general text.
  const DesktopI18nContext i18n(nullptr);
  EXPECT_EQ(sharingFailureText(i18n, std::make_exception_ptr(StateError(QStringLiteral("state")))), QStringLiteral("state"));
  EXPECT_EQ(sharingFailureText(i18n, std::make_exception_ptr(FormatException(QStringLiteral("format")))),
            QStringLiteral("format"));
  // The exception's own text, "x", is dropped: an error of neither kind gives the general
  // sentence.
  EXPECT_EQ(sharingFailureText(i18n, std::make_exception_ptr(std::runtime_error("x"))),
            QStringLiteral("Network sharing failed. Please retry."));
}

TEST_F(SharingControlsTest, AnInvalidSubnetShowsTheFormatErrorAndChangesNothing) {
  std::unique_ptr<NetworkSharingService> sharing = loaded();
  NetworkSharingService *s = sharing.get();
  // The save captures a plain pointer, which holds because the service outlives the awaited
  // action.
  std::function<QCoro::Task<void>()> save = [s] { return s->setLanAccess(true, QStringLiteral("192.168.1.1")); };
  waitForTask(sharingAction(guidanceOf(m_view), save));
  EXPECT_EQ(m_view.messages, QStringList{QStringLiteral("Invalid LAN subnet: 192.168.1.1")});
  // The call asked for LAN access and a subnet together. The refused subnet leaves both as they
  // were, so access is not turned on without its network.
  EXPECT_FALSE(sharing->allowLan());
  EXPECT_EQ(sharing->lanNetworks(), QString());
  EXPECT_TRUE(m_writes.isEmpty());
}

TEST_F(SharingControlsTest, AServerSwitchNeedsAReadyServerAndSharingOn) {
  DeploymentServer notReady = fixtureServer();
  notReady.status = QStringLiteral("idle");
  notReady.privateKey.clear();
  ASSERT_FALSE(notReady.isReady());
  std::unique_ptr<NetworkSharingService> sharing = loaded();

  // Not ready: a message, and nothing is asked or called.
  waitForTask(setNodeSharingWithGuidance(guidanceOf(m_view), *sharing, notReady, true));
  EXPECT_EQ(m_view.messages,
            QStringList{QStringLiteral("Deploy and verify this server before connecting the local network.")});
  EXPECT_EQ(m_view.asked, 0);
  EXPECT_TRUE(m_runtime->calls.isEmpty());

  // Sharing off and the question declined: the server is not touched.
  m_view = ScriptedView{};
  // This server and the same service run through the next three steps, each starting with sharing
  // still off.
  const DeploymentServer ready = fixtureServer();
  waitForTask(setNodeSharingWithGuidance(guidanceOf(m_view), *sharing, ready, true));
  EXPECT_EQ(m_view.asked, 1);
  EXPECT_FALSE(sharing->enabled());
  EXPECT_TRUE(m_runtime->calls.isEmpty());

  // Sharing could not be turned on: the server step does not run.
  m_view = ScriptedView{};
  m_view.answer = true;
  m_runtime->enableFailure = QStringLiteral("Privileges were refused");
  waitForTask(setNodeSharingWithGuidance(guidanceOf(m_view), *sharing, ready, true));
  EXPECT_EQ(m_view.messages, QStringList{QStringLiteral("Privileges were refused")});
  // Turning sharing on comes first, and its failure ends the sequence before a control channel is
  // requested for this server.
  EXPECT_FALSE(m_runtime->calls.contains(QStringLiteral("control ") + ready.id));

  // Sharing came on: the server is registered through the control forwarder,
  // whose failure ends as the message.
  m_view = ScriptedView{};
  m_view.answer = true;
  // With enabling able to succeed, the failure seen next comes from the server step.
  m_runtime->enableFailure.reset();
  waitForTask(setNodeSharingWithGuidance(guidanceOf(m_view), *sharing, ready, true));
  EXPECT_TRUE(sharing->enabled());
  EXPECT_TRUE(m_runtime->calls.contains(QStringLiteral("control ") + ready.id));
  EXPECT_EQ(m_view.messages, QStringList{QStringLiteral("No route to the server")});
  // The two steps are not undone together: sharing stays on after the server step fails, while the
  // server does not count as enabled.
  EXPECT_FALSE(sharing->nodeEnabled(ready.id));
  EXPECT_EQ(sharingControls::nodeLine(DesktopI18nContext(nullptr), *sharing, ready, false).status,
            QStringLiteral("No route to the server"));
}

TEST_F(SharingControlsTest, WhileASwitchRunsOnlySwitchingOffIsOffered) {
  // Built without loaded(), so the state before the load can be checked.
  std::unique_ptr<NetworkSharingService> sharing = service(m_runtime);
  const DeploymentServer server = sharedServer();
  const DesktopI18nContext i18n(nullptr);
  // Loading: nothing is offered.
  EXPECT_FALSE(sharingControls::masterSwitchUsable(*sharing));
  EXPECT_FALSE(sharingControls::lanControlsUsable(*sharing));
  EXPECT_FALSE(sharingControls::nodeLine(i18n, *sharing, server, false).usable);
  EXPECT_EQ(sharingControls::footerStateLine(i18n, *sharing), QStringLiteral("Loading sharing"));
  waitForTask(sharing->load());
  EXPECT_TRUE(sharingControls::masterSwitchUsable(*sharing));
  EXPECT_TRUE(sharingControls::lanControlsUsable(*sharing));
  EXPECT_TRUE(sharingControls::nodeLine(i18n, *sharing, server, false).usable);
  // The deployment service working on any server holds the server switches.
  EXPECT_FALSE(sharingControls::nodeLine(i18n, *sharing, server, true).usable);

  // Switching on, held at the privileged installation: the switch cannot be
  // turned on again, nor anything else changed.
  m_runtime->enableGate = std::make_shared<SharingGate>();
  auto enabling = detail::launch(sharing->setEnabled(true));
  // Waiting for entered makes sure the switch has reached the gate, so the checks below see it in
  // progress and not merely queued.
  waitForTask(m_runtime->enableGate->entered->wait());
  EXPECT_TRUE(sharing->busy());
  EXPECT_FALSE(sharingControls::masterSwitchUsable(*sharing));
  EXPECT_FALSE(sharingControls::lanControlsUsable(*sharing));
  EXPECT_FALSE(sharingControls::nodeLine(i18n, *sharing, server, false).usable);
  // The held task can finish only after this, so it must come before settle().
  m_runtime->enableGate->released->finish();
  settle(enabling);
  ASSERT_TRUE(sharing->enabled());
  m_runtime->enableGate.reset();

  // Adding a server, held at the control forwarder: sharing can still be
  // turned off, the rest waits.
  m_runtime->controlGate = std::make_shared<SharingGate>();
  auto adding = detail::launch(sharing->setNodeEnabled(server.id, true));
  waitForTask(m_runtime->controlGate->entered->wait());
  EXPECT_TRUE(sharingControls::masterSwitchUsable(*sharing));
  EXPECT_FALSE(sharingControls::lanControlsUsable(*sharing));
  EXPECT_FALSE(sharingControls::nodeLine(i18n, *sharing, server, false).usable);
  // This completes while the add is still held at its gate, so switching off does not wait for the
  // running server step.
  waitForTask(setSharingEnabledWithGuidance(guidanceOf(m_view), *sharing, false));
  EXPECT_FALSE(sharing->enabled());
  m_runtime->controlGate->released->finish();
  settle(adding);
  // The add finishes after sharing was turned off, and its late result must not enable the server.
  EXPECT_FALSE(sharing->nodeEnabled(server.id));
}

TEST_F(SharingControlsTest, TheServerLineTellsTheStateAndThePortToOpen) {
  const DesktopI18nContext i18n(nullptr);
  DeploymentServer server = sharedServer();
  // The stored record has sharing on and this server chosen, so loading alone brings the tunnel
  // online, with no switch used.
  m_stored = record(true, {server.id});
  std::unique_ptr<NetworkSharingService> sharing = loaded();
  ASSERT_EQ(sharing->stateFor(server.id), SharingChannelState::online);
  sharingControls::NodeLine line = sharingControls::nodeLine(i18n, *sharing, server, false);
  EXPECT_EQ(line.status, QStringLiteral("Tunnel online"));
  EXPECT_EQ(line.detail, QStringLiteral("laptop · Tunnel online"));
  EXPECT_TRUE(line.on);
  EXPECT_EQ(line.firewall, QStringLiteral("Allow TCP port 24443 in the node’s cloud firewall"));
  EXPECT_EQ(sharingControls::footerStateLine(i18n, *sharing), QStringLiteral("Sharing on · 1 online"));
  EXPECT_EQ(sharingControls::interfaceLine(i18n, *sharing), QStringLiteral("Network interface：eth0"));

  // The port of another device, or the server's own port, asks nothing.
  DeploymentServer samePort = server;
  // The firewall hint needs a share of this device on a port other than the server's own. Here the
  // ports are equal; in the next case the port differs but the share belongs to "desk".
  samePort.networkShares[0].port = server.port;
  EXPECT_EQ(sharingControls::nodeLine(i18n, *sharing, samePort, false).firewall, std::nullopt);
  DeploymentServer otherDevice = server;
  otherDevice.networkShares[0].deviceId = QStringLiteral("desk");
  EXPECT_EQ(sharingControls::nodeLine(i18n, *sharing, otherDevice, false).firewall, std::nullopt);

  m_runtime->tunnels[0]->answers = false;
  // The tunnel's changed answer reaches the state through a refresh, so each change to answers is
  // followed by one.
  waitForTask(sharing->refresh());
  EXPECT_EQ(sharingControls::nodeLine(i18n, *sharing, server, false).status, QStringLiteral("Offline · Retrying"));
  EXPECT_EQ(sharingControls::footerStateLine(i18n, *sharing), QStringLiteral("Sharing on · No online nodes"));

  // Sharing off: the server stays chosen for the next time.
  m_runtime->tunnels[0]->answers = true;
  waitForTask(sharing->refresh());
  waitForTask(sharing->setEnabled(false));
  line = sharingControls::nodeLine(i18n, *sharing, server, false);
  EXPECT_EQ(line.status, QStringLiteral("Enable local network sharing using the bottom-left switch"));
  // The on flag tells that the server is chosen, not that its tunnel runs, so it stays true with
  // sharing off.
  EXPECT_TRUE(line.on);
  EXPECT_EQ(sharingControls::footerStateLine(i18n, *sharing), QStringLiteral("Sharing off"));
}

TEST(SharingStateLabel, NamesEveryStateInEnglishAndChinese) {
  const struct {
    SharingChannelState state;
    const char *en;
    const char *zh;
  } cases[] = {
      {SharingChannelState::off, "Tunnel off", "通道已关闭"},
      {SharingChannelState::connecting, "Connecting", "通道连接中"},
      {SharingChannelState::online, "Tunnel online", "通道在线"},
      {SharingChannelState::offline, "Offline · Retrying", "通道离线 · 自动重试"},
  };
  // This test does not use the fixture, so it sets up the languages itself.
  AppI18n::setUnavailableLanguages({});
  for (const auto &c : cases) {
    AppI18n::setActiveLanguage(QStringLiteral("en"));
    EXPECT_EQ(sharingStateLabel(DesktopI18nContext(nullptr), c.state), QString::fromUtf8(c.en));
    AppI18n::setActiveLanguage(QStringLiteral("zh"));
    EXPECT_EQ(sharingStateLabel(DesktopI18nContext(nullptr), c.state), QString::fromUtf8(c.zh));
  }
  // The active language is shared by the whole process; English is put back so the Chinese of the
  // last round does not reach later tests.
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}

} // namespace
} // namespace zarv
