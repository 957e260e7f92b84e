// The stored listener settings and their notifier, the choice of LAN
// addresses and the bind test (on loopback only).
#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/json/json.h"
#include "mihomo/lan_proxy_address.h"
#include "mihomo/proxy_listener_settings.h"
#include "mihomo/proxy_listener_settings_notifier.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/set_aside_values.h"
#include "base/storage/setting_bounds.h"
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

OrderedJson listenerJson(const char *text) { return json::parse(std::string(text)); }

TEST(ProxyListenerStorageTest, StoredSettingsArePublishedWhenTheirKeyOrTheMixedPortChanges) {
  BoxStore store(QDir(test::scratchDir()).filePath(QStringLiteral("listener-boxes")));
  Box &box = *store.openBox(QStringLiteral("settings"));
  AppStorage storage(&box);
  EXPECT_EQ(ProxyListenerSettingsNotifier::read(storage), ProxyListenerSettings());

  ProxyListenerSettingsNotifier notifier(storage);
  QSignalSpy spy(&notifier, &ProxyListenerSettingsNotifier::changed);
  ProxyListenerSettingsNotifier::write(storage, ProxyListenerSettings{true, QStringLiteral("10.0.0.7")});
  EXPECT_EQ(*box.get(QStringLiteral("proxy_listeners_v1")), listenerJson(R"({"lanEnabled":true,"lanAddress":"10.0.0.7"})"));
  storage.setMihomoMixedPort(7891);
  box.put(QStringLiteral("locale"), "en");
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(notifier.value(), (ProxyListenerSettings{true, QStringLiteral("10.0.0.7")}));
}

// A stored value of far more than the two settings take (a LAN address of
// megabytes, by hand) is never parsed: set aside, told, and the LAN listener
// stays off, for the notifier and for every later read.
TEST(ProxyListenerStorageTest, AStoredValueFarPastItsBoundIsSetAsideUnreadAndTheListenerStaysOff) {
  SetAsideValues::instance().clear();
  BoxStore store(QDir(test::scratchDir()).filePath(QStringLiteral("listener-oversized-boxes")));
  Box &box = *store.openBox(QStringLiteral("settings"));
  const QByteArray text = R"({"lanEnabled":true,"lanAddress":"192.168.1.2","pad":")" +
                          QByteArray(static_cast<qsizetype>(kSmallSettingBytes), 'x') + R"("})";
  ASSERT_TRUE(writeBoxTexts(box.location(), box.writeCount(), {BoxText{QStringLiteral("proxy_listeners_v1"), text, 0}}));
  AppStorage storage(&box);

  ProxyListenerSettingsNotifier notifier(storage);
  EXPECT_EQ(notifier.value(), ProxyListenerSettings());
  const std::vector<SetAsideValue> told = SetAsideValues::instance().all();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told.front().key, QStringLiteral("proxy_listeners_v1"));
  EXPECT_FALSE(box.get(QStringLiteral("proxy_listeners_v1")).has_value());
  EXPECT_EQ(ProxyListenerSettingsNotifier::read(storage), ProxyListenerSettings());
  SetAsideValues::instance().clear();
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

// Other test programs take ports at the same time: a port found free can be
// gone a moment later. Each step therefore gets a few fresh ports; a real
// fault fails every one of them.
constexpr int kPortAttempts = 5;

TEST(LanProxyAddressTest, TheBindTestTakesAFreePortAndRefusesATakenOne) {
  const QString loopback = QStringLiteral("127.0.0.1");
  bool freePortPassed = false;
  for (int attempt = 0; attempt < kPortAttempts && !freePortPassed; ++attempt) {
    const quint16 port = test::freeLocalPort();
    try {
      waitForTask(LanProxyAddress::checkBinding(loopback, port));
    } catch (const ZarvException &) {
      continue;
    }
    freePortPassed = true;
    // Nothing is held afterwards: the port can be bound again at once.
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress(loopback), port));
  }
  EXPECT_TRUE(freePortPassed);

  QTcpServer tcpTaken;
  ASSERT_TRUE(tcpTaken.listen(QHostAddress(loopback), 0));
  EXPECT_THROW(waitForTask(LanProxyAddress::checkBinding(loopback, tcpTaken.serverPort())), ZarvException);

  bool udpRefused = false;
  for (int attempt = 0; attempt < kPortAttempts && !udpRefused; ++attempt) {
    QUdpSocket udpTaken;
    ASSERT_TRUE(udpTaken.bind(QHostAddress(loopback), 0));
    {
      // Another program may hold the TCP port of that number: take another.
      QTcpServer tcpFree;
      if (!tcpFree.listen(QHostAddress(loopback), udpTaken.localPort())) {
        continue;
      }
    }
    try {
      waitForTask(LanProxyAddress::checkBinding(loopback, udpTaken.localPort()));
      ADD_FAILURE() << "a UDP port in use passed";
      break;
    } catch (const ZarvException &error) {
      EXPECT_TRUE(error.message().startsWith(QStringLiteral("SocketException: ")));
    }
    udpRefused = true;
    // The TCP listener of the failed test was released.
    QTcpServer released;
    EXPECT_TRUE(released.listen(QHostAddress(loopback), udpTaken.localPort()));
  }
  EXPECT_TRUE(udpRefused);
}

} // namespace
} // namespace zarv
