// Listener settings, the listener part of the core's document, the choice of
// LAN addresses and the bind test (on loopback only).
#include "core/async/async.h"
#include "core/exceptions.h"
#include "core/json/json.h"
#include "core/mihomo/lan_proxy_address.h"
#include "core/mihomo/proxy_listener_settings.h"
#include "core/mihomo/proxy_listener_settings_notifier.h"
#include "core/storage/app_storage.h"
#include "core/storage/box.h"
#include "core/storage/box_store.h"
#include "support/mihomo_standin_env.h"
#include "support/test_environment.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QUdpSocket>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zarv {
namespace {

OrderedJson j(const char *text) { return json::parse(std::string(text)); }

TEST(ProxyListenerSettingsTest, ReadsWhatIsStoredAndRefusesWrongTypes) {
  // A value that is no map, a map without the fields and a map whose fields are null all read as
  // the default settings. Only a field of the wrong type, such as the text "yes" for the flag
  // below, throws.
  for (const char *value : {R"("text")", R"([1])", R"(null)", R"({})", R"({"lanEnabled":null,"lanAddress":null})"}) {
    EXPECT_EQ(ProxyListenerSettings::fromJson(j(value)), ProxyListenerSettings()) << value;
  }
  const ProxyListenerSettings on = ProxyListenerSettings::fromJson(j(R"({"lanEnabled":true,"lanAddress":"10.0.0.2"})"));
  EXPECT_TRUE(on.lanEnabled);
  EXPECT_EQ(on.toJson(), j(R"({"lanEnabled":true,"lanAddress":"10.0.0.2"})"));
  EXPECT_THROW(ProxyListenerSettings::fromJson(j(R"({"lanEnabled":"yes"})")), FormatException);
  // Without a second argument copyWith keeps the address, so switching the LAN listener off does
  // not lose it.
  EXPECT_EQ(on.copyWith(false).lanAddress, QStringLiteral("10.0.0.2"));
  EXPECT_EQ(on.copyWith(true, QStringLiteral("192.168.1.4")).lanAddress, QStringLiteral("192.168.1.4"));
}

TEST(ProxyListenerSettingsTest, IsLanAddressAcceptsThePrivateRangesOnly) {
  for (const char *yes : {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.0.10", "169.254.1.1"}) {
    EXPECT_TRUE(ProxyListenerSettings::isLanAddress(QString::fromLatin1(yes))) << yes;
  }
  // 172.15 and 172.32 are the neighbours just outside that range. IPv6 is refused even when
  // link-local, and "10.1" because an address needs all four parts.
  for (const char *no : {"172.15.0.1", "172.32.0.1", "127.0.0.1", "8.8.8.8", "::1", "fe80::1", "", "10.1", "lan"}) {
    EXPECT_FALSE(ProxyListenerSettings::isLanAddress(QString::fromLatin1(no))) << no;
  }
}

TEST(ProxyListenerSettingsTest, ConfigurationWritesTheLocalAndTheLanListener) {
  EXPECT_EQ(ProxyListenerSettings().configuration(7890),
            j(R"({"mixed-port":7890,"allow-lan":false,"bind-address":"127.0.0.1","listeners":[]})"));
  const ProxyListenerSettings on{true, QStringLiteral("192.168.1.4")};
  EXPECT_EQ(on.configuration(7890).dump(),
            j(R"({"mixed-port":7890,"allow-lan":false,"bind-address":"127.0.0.1","listeners":[
                {"name":"zarv-lan-proxy","type":"mixed","listen":"192.168.1.4","port":7890,"udp":true,"users":[]}]})")
                .dump());
  // 0 and 65536 lie just outside the valid ports 1 to 65535. The address in these settings is
  // valid, so the port alone causes the error.
  for (int port : {0, -1, 65536}) {
    EXPECT_THROW(on.configuration(port), ArgumentError) << port;
  }
  // The extra parentheses keep the preprocessor from splitting the macro's argument at the comma
  // inside the braces.
  EXPECT_THROW((ProxyListenerSettings{true, QStringLiteral("8.8.8.8")}.configuration(7890)), ArgumentError);
  EXPECT_THROW((ProxyListenerSettings{true, QString()}.configuration(7890)), ArgumentError);
}

TEST(ProxyListenerSettingsTest, StoredSettingsArePublishedWhenTheirKeyOrTheMixedPortChanges) {
  BoxStore store(QDir(test::scratchDir()).filePath(QStringLiteral("listener-boxes")));
  Box &box = *store.openBox(QStringLiteral("settings"));
  AppStorage storage(&box);
  EXPECT_EQ(ProxyListenerSettings::load(storage), ProxyListenerSettings());

  ProxyListenerSettingsNotifier notifier(storage);
  QSignalSpy spy(&notifier, &ProxyListenerSettingsNotifier::changed);
  ProxyListenerSettings::store(storage, ProxyListenerSettings{true, QStringLiteral("10.0.0.7")});
  EXPECT_EQ(*box.get(QStringLiteral("proxy_listeners_v1")), j(R"({"lanEnabled":true,"lanAddress":"10.0.0.7"})"));
  storage.setMihomoMixedPort(7891);
  box.put(QStringLiteral("locale"), "en");
  // One signal for the stored settings and one for the mixed port; the write of "locale" adds
  // none. The test runs no event loop in between, so the signals must arrive during the writes.
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(notifier.value(), (ProxyListenerSettings{true, QStringLiteral("10.0.0.7")}));
}

TEST(LanProxyAddressTest, ChoosesEachPrivateAddressOnceSkippingTunnelsAndLoopback) {
  const std::vector<LanProxyAddress::Interface> interfaces = {
      {QStringLiteral("LO"), {QStringLiteral("10.9.9.9")}},
      {QStringLiteral("tun0"), {QStringLiteral("10.8.0.2")}},
      {QStringLiteral("Zarv0"), {QStringLiteral("198.18.0.1"), QStringLiteral("10.7.0.1")}},
      {QStringLiteral("eth0"), {QStringLiteral("10.0.0.9"), QStringLiteral("8.8.4.4")}},
      {QStringLiteral("lollipop"), {QStringLiteral("10.0.0.10")}},
      {QStringLiteral("wlan0"), {QStringLiteral("10.0.0.9"), QStringLiteral("192.168.1.20")}},
  };
  const std::vector<LanProxyAddress> expected = {
      {QStringLiteral("10.0.0.10"), QStringLiteral("lollipop")},
      {QStringLiteral("10.0.0.9"), QStringLiteral("eth0")},
      {QStringLiteral("192.168.1.20"), QStringLiteral("wlan0")},
  };
  EXPECT_EQ(LanProxyAddress::choose(interfaces), expected);
  // The real listing never offers loopback or a non-private address.
  for (const LanProxyAddress &entry : waitForTask(LanProxyAddress::load())) {
    EXPECT_TRUE(ProxyListenerSettings::isLanAddress(entry.address)) << entry.address.toStdString();
  }
}

TEST(LanProxyAddressTest, TheBindTestTakesAFreePortAndRefusesATakenOne) {
  const QString loopback = QStringLiteral("127.0.0.1");
  const quint16 port = test::freeLocalPort();
  // Success has no result to check: a refused binding would throw here and fail the test.
  waitForTask(LanProxyAddress::checkBinding(loopback, port));
  // Nothing is held afterwards: the port can be bound again at once.
  QTcpServer again;
  EXPECT_TRUE(again.listen(QHostAddress(loopback), port));
  again.close();

  QTcpServer tcpTaken;
  // Port 0 lets the system pick a free port, which serverPort() then reports.
  ASSERT_TRUE(tcpTaken.listen(QHostAddress(loopback), 0));
  EXPECT_THROW(waitForTask(LanProxyAddress::checkBinding(loopback, tcpTaken.serverPort())), ZarvException);

  QUdpSocket udpTaken;
  // Only UDP holds this port, so a test that tried TCP alone would pass it.
  ASSERT_TRUE(udpTaken.bind(QHostAddress(loopback), 0));
  // Caught by hand instead of with EXPECT_THROW, so that the message can be checked too.
  try {
    waitForTask(LanProxyAddress::checkBinding(loopback, udpTaken.localPort()));
    ADD_FAILURE() << "a UDP port in use passed";
  } catch (const ZarvException &error) {
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("SocketException: ")));
  }
  // The TCP listener of the failed test was released.
  QTcpServer released;
  EXPECT_TRUE(released.listen(QHostAddress(loopback), udpTaken.localPort()));
}

} // namespace
} // namespace zarv
