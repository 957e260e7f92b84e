// The stored listener settings and their notifier, the choice of LAN
// addresses and the bind test (on loopback only).
#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/i18n/user_message.h"
#include "base/json/json.h"
#include "mihomo/lan_proxy_address.h"
#include "mihomo/proxy_listener_settings.h"
#include "mihomo/proxy_listener_settings_notifier.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/set_aside_values.h"
#include "base/storage/setting_bounds.h"
#include "support/event_wait.h"
#include "support/mihomo_standin_env.h"
#include "support/test_environment.h"

#include <QDir>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTest>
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
  // Moved on a worker.
  ASSERT_TRUE(QTest::qWaitFor([] { return !SetAsideValues::instance().all().empty(); }, test::kEventWaitMs));
  const std::vector<SetAsideValue> told = SetAsideValues::instance().all();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told.front().key, QStringLiteral("proxy_listeners_v1"));
  EXPECT_FALSE(box.get(QStringLiteral("proxy_listeners_v1")).has_value());
  EXPECT_EQ(ProxyListenerSettingsNotifier::read(storage), ProxyListenerSettings());
  SetAsideValues::instance().clear();
}

// A value of another kind (a list, a text, a switch) is of no use, and the
// next change of the listener would overwrite it: set aside as it was
// stored, told, and the listener stays off.
TEST(ProxyListenerStorageTest, AStoredValueOfAnotherKindIsSetAsideAndToldAndTheListenerStaysOff) {
  BoxStore store(QDir(test::scratchDir()).filePath(QStringLiteral("listener-wrong-kind-boxes")));
  Box &box = *store.openBox(QStringLiteral("settings"));
  AppStorage storage(&box);
  for (const char *stored : {"[1,2]", R"("on")", "true"}) {
    SCOPED_TRACE(stored);
    SetAsideValues::instance().clear();
    box.put(QStringLiteral("proxy_listeners_v1"), listenerJson(stored));
    ProxyListenerSettingsNotifier notifier(storage);
    EXPECT_EQ(notifier.value(), ProxyListenerSettings());
    const std::vector<SetAsideValue> told = SetAsideValues::instance().all();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front().key, QStringLiteral("proxy_listeners_v1"));
    EXPECT_EQ(json::dumpCompact(box.get(told.front().keptAs).value_or(OrderedJson())), stored);
    EXPECT_FALSE(box.get(QStringLiteral("proxy_listeners_v1")).has_value());
  }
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

// What the user reads when the LAN listener cannot take its address and port:
// what happened, with the address and port, and what to change, in the
// language of the screen. Ports and addresses are real where the machine can
// refuse them; a port below 1024 (this user may be the administrator) and an
// unexpected socket error are told from the error kind.
TEST(LanProxyAddressTest, EachBindRefusalIsToldInTheUsersLanguage) {
  const QString loopback = QStringLiteral("127.0.0.1");
  struct Texts {
    QString en, zh, ar; // each with %1 for "address:port", %2 for a reason
  };
  const Texts taken{
      QStringLiteral("LAN proxy port %1 is already in use. Close the previous Zarv instance or the program using this "
                     "port, or choose another Mixed proxy port in Settings, and retry."),
      QStringLiteral("局域网代理端口 %1 被占用。请退出旧版 Zarv 或占用该端口的程序，或在“设置”中另选“混合代理端口”，然后重试。"),
      QStringLiteral("منفذ وكيل الشبكة المحلية %1 قيد الاستخدام بالفعل. أغلق نسخة Zarv السابقة أو البرنامج الذي يستخدم هذا "
                     "المنفذ، أو اختر منفذًا آخر في «منفذ الوكيل المختلط» في الإعدادات، ثم أعد المحاولة.")};
  const Texts privileged{
      QStringLiteral("LAN proxy port %1 needs administrator rights: ports below 1024 are reserved for the "
                     "administrator. Set Mixed proxy port in Settings to a port above 1023 and retry."),
      QStringLiteral("局域网代理端口 %1 需要管理员权限：1024 以下的端口只有管理员可以使用。请在“设置”中把“混合代理端口”改为大于 "
                     "1023 的端口后重试。"),
      QStringLiteral("منفذ وكيل الشبكة المحلية %1 يحتاج إلى صلاحيات المسؤول: المنافذ الأقل من 1024 محجوزة للمسؤول. اختر في "
                     "«منفذ الوكيل المختلط» في الإعدادات منفذًا أكبر من 1023 ثم أعد المحاولة.")};
  const Texts foreign{
      QStringLiteral("LAN proxy address %1 is not an address of this computer. Choose another address under LAN proxy "
                     "on the Home page and retry."),
      QStringLiteral("局域网代理地址 %1 不属于这台电脑。请在首页的“局域网代理”中另选一个地址后重试。"),
      QStringLiteral("عنوان وكيل الشبكة المحلية %1 ليس من عناوين هذا الحاسوب. اختر عنوانًا آخر في «وكيل الشبكة المحلية» في "
                     "الصفحة الرئيسية ثم أعد المحاولة.")};
  const Texts other{
      QStringLiteral("The LAN proxy cannot listen on %1 (%2). Choose another address under LAN proxy on the Home page "
                     "or another Mixed proxy port in Settings, and retry."),
      QStringLiteral("局域网代理无法监听 %1（%2）。请在首页的“局域网代理”中另选地址，或在“设置”中另选“混合代理端口”，然后重试。"),
      QStringLiteral("لا يستطيع وكيل الشبكة المحلية الاستماع على %1 (%2). اختر عنوانًا آخر في «وكيل الشبكة المحلية» في الصفحة "
                     "الرئيسية أو منفذًا آخر في «منفذ الوكيل المختلط» في الإعدادات، ثم أعد المحاولة.")};

  // A right-to-left sentence keeps a value in an isolate, so its dots and colon stay in order.
  const auto isolated = [](const QString &value) { return QChar(0x2068) + value + QChar(0x2069); };
  const auto filled = [](const QString &text, const QString &where, const QString &reason) {
    return reason.isEmpty() ? text.arg(where) : text.arg(where, reason);
  };
  const auto expectShown = [&](const QString &failure, const Texts &texts, const QString &where,
                               const QString &reason) {
    EXPECT_EQ(userMessage(failure, QStringLiteral("en")).toStdString(), filled(texts.en, where, reason).toStdString());
    EXPECT_EQ(userMessage(failure, QStringLiteral("zh")).toStdString(), filled(texts.zh, where, reason).toStdString());
    EXPECT_EQ(userMessage(failure, QStringLiteral("ar")).toStdString(),
              filled(texts.ar, isolated(where), reason.isEmpty() ? QString() : isolated(reason)).toStdString());
  };
  // The failure of a real bind test, by its text form as Home keeps it.
  const auto refusalOf = [](const QString &address, int port) -> std::optional<QString> {
    try {
      waitForTask(LanProxyAddress::checkBinding(address, port));
    } catch (const LanBindingException &error) {
      return describeException(error);
    }
    return std::nullopt;
  };

  {
    SCOPED_TRACE("a TCP port another listener holds");
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress(loopback), 0));
    const int port = holder.serverPort();
    const std::optional<QString> failure = refusalOf(loopback, port);
    ASSERT_TRUE(failure.has_value());
    expectShown(*failure, taken, QStringLiteral("127.0.0.1:%1").arg(port), QString());
    // The log reads it in English whatever the screen's language.
    const QString logged = QStringLiteral("SocketException: ") + taken.en.arg(QStringLiteral("127.0.0.1:%1").arg(port));
    EXPECT_EQ(failureTextInEnglish(*failure).toStdString(), logged.toStdString());
  }
  {
    SCOPED_TRACE("a UDP port another socket holds");
    bool refused = false;
    for (int attempt = 0; attempt < kPortAttempts && !refused; ++attempt) {
      QUdpSocket holder;
      ASSERT_TRUE(holder.bind(QHostAddress(loopback), 0));
      const int port = holder.localPort();
      {
        // Another program may hold the TCP port of that number: take another.
        QTcpServer tcpFree;
        if (!tcpFree.listen(QHostAddress(loopback), port)) {
          continue;
        }
      }
      const std::optional<QString> failure = refusalOf(loopback, port);
      ASSERT_TRUE(failure.has_value());
      expectShown(*failure, taken, QStringLiteral("127.0.0.1:%1").arg(port), QString());
      refused = true;
    }
    EXPECT_TRUE(refused);
  }
  {
    SCOPED_TRACE("an address no interface of this computer has");
    // A documentation address, which no network hands out.
    const QString absent = QStringLiteral("192.0.2.1");
    QTcpServer probe;
    if (probe.listen(QHostAddress(absent), 0)) {
      ADD_FAILURE() << "this machine binds addresses it does not have; the case cannot be shown";
    } else {
      const std::optional<QString> failure = refusalOf(absent, 7890);
      ASSERT_TRUE(failure.has_value());
      expectShown(*failure, foreign, QStringLiteral("192.0.2.1:7890"), QString());
    }
  }
  {
    SCOPED_TRACE("a text that is no address");
    const std::optional<QString> failure = refusalOf(QStringLiteral("lan"), 7890);
    ASSERT_TRUE(failure.has_value());
    expectShown(*failure, foreign, QStringLiteral("lan:7890"), QString());
  }
  {
    SCOPED_TRACE("a port below 1024 and any other socket error, by kind");
    const QString where = QStringLiteral("192.168.1.5:80");
    expectShown(LanBindingException(LanProxyAddress::bindingRefusal(QStringLiteral("192.168.1.5"), 80,
                                                                    QAbstractSocket::SocketAccessError,
                                                                    QStringLiteral("The address is protected")))
                    .toString(),
                privileged, where, QString());
    const QString reason = QStringLiteral("Network unreachable");
    expectShown(LanBindingException(LanProxyAddress::bindingRefusal(QStringLiteral("192.168.1.5"), 80,
                                                                    QAbstractSocket::NetworkError, reason))
                    .toString(),
                other, where, reason);
  }
}

} // namespace
} // namespace zarv
