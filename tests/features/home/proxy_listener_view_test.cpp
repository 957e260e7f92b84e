// The listener strip without widgets: local address, LAN options with an
// address that disappeared, busy states, the open-LAN notice and what a
// dropdown choice changes.

#include "features/home/providers/listener_strip_layout.h"
#include "features/home/providers/proxy_listener_view.h"

#include <gtest/gtest.h>

namespace zarv {
namespace {

// Every proxyListenerView call below passes this language, and the expected texts ("Disabled",
// "Unavailable" and the two notices) are its English wording, so another value here would fail
// those comparisons.
const QString kListenerLanguage = QStringLiteral("en");
const std::vector<LanProxyAddress> kAddresses = {{QStringLiteral("192.168.1.20"), QStringLiteral("eth0")},
                                                 {QStringLiteral("10.0.0.7"), QStringLiteral("wlan0")}};

// The strip's arrangement at the edges of each width it changes at: local
// title 70, address 100, LAN title 60, selected address 110, "TUN" 25 and
// the system-proxy label 120 give a local column of 134, a field of 220 and
// switches of 433, so the switches fit beside the LAN title from 701, one
// row holds everything from 1033, and two rows fit from 362.
TEST(ListenerStripLayout, RowsAndSwitchesFollowTheWidth) {
  // The values are in the order of the list above: local title, local address, LAN title, selected
  // address, "TUN", system-proxy label. With these, the address sets the local column, as 100
  // needs 134 while the title's 70 would need only 96.
  const ListenerStripWidths widths{70, 100, 60, 110, 25, 120};
  using Rows = ListenerStripLayout::Rows;
  struct Case {
    int available;
    Rows rows;
    bool beside;
  };
  // The cases come in pairs one pixel apart around each limit: 1033/1032 for one row, 701/700 for
  // the switches beside the LAN title, 362/361 for two rows. The outer widths 1400 and 200 check
  // that nothing changes again beyond them.
  const Case cases[] = {
      {1400, Rows::one, true}, {1033, Rows::one, true},  {1032, Rows::two, true},      {701, Rows::two, true},
      {700, Rows::two, false}, {362, Rows::two, false},  {361, Rows::stacked, false}, {200, Rows::stacked, false},
  };
  for (const Case &c : cases) {
    const ListenerStripLayout layout = listenerStripLayout(widths, c.available);
    EXPECT_EQ(layout.rows, c.rows) << c.available;
    EXPECT_EQ(layout.switchesBesideLan, c.beside) << c.available;
    EXPECT_EQ(layout.localColumn, 134);
    EXPECT_EQ(layout.dropdown, 220) << "never narrower than 220";
  }
  // A long address widens the field, and with it the width one row needs.
  ListenerStripWidths wide = widths;
  // The field needs 48 more than its address: 200 gives 248, while the 110 used before would give
  // 158 and is raised to 220. Those 28 extra pixels move the one-row limit from 1033 to 1061.
  wide.selectedAddress = 200;
  EXPECT_EQ(listenerStripLayout(wide, 1100).dropdown, 248);
  EXPECT_EQ(listenerStripLayout(wide, 1061).rows, Rows::one);
  EXPECT_EQ(listenerStripLayout(wide, 1060).rows, Rows::two);
  // A long title widens the local column.
  ListenerStripWidths titled = widths;
  // The title needs 26 beside it, so 150 gives 176, which now exceeds the 134 the address needs;
  // the wider of the two decides the column.
  titled.localTitle = 150;
  EXPECT_EQ(listenerStripLayout(titled, 1400).localColumn, 176);
}

TEST(ProxyListenerView, OffOnAndAnAddressThatDisappeared) {
  // LAN access is off by default, so a stored address alone must not select an option, open the
  // LAN or give a text to copy.
  ProxyListenerSettings off;
  off.lanAddress = QStringLiteral("192.168.1.20"); // kept while off
  ProxyListenerView view = proxyListenerView(off, 7891, kAddresses, MihomoStatus::connected, false, kListenerLanguage);
  EXPECT_EQ(view.localAddress, QStringLiteral("127.0.0.1:7891"));
  EXPECT_EQ(view.selectedLanAddress, QString()) << "shows Disabled";
  EXPECT_FALSE(view.available);
  EXPECT_TRUE(view.lanCopyText.isEmpty());
  EXPECT_FALSE(view.lanOpen);
  EXPECT_TRUE(view.lanOpenNotice.isEmpty());
  // The "Disabled" entry has an empty address and no copy text, yet counts as available, so it can
  // be chosen like the others.
  EXPECT_EQ(view.options,
            (QList<LanAddressOption>{{QString(), QStringLiteral("Disabled"), std::nullopt, true},
                                     {QStringLiteral("192.168.1.20"), QStringLiteral("192.168.1.20:7891 · eth0"),
                                      QStringLiteral("192.168.1.20:7891"), true},
                                     {QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.7:7891 · wlan0"),
                                      QStringLiteral("10.0.0.7:7891"), true}}));

  const ProxyListenerSettings on = off.copyWith(true);
  view = proxyListenerView(on, 7891, kAddresses, MihomoStatus::connected, false, kListenerLanguage);
  EXPECT_EQ(view.selectedLanAddress, QStringLiteral("192.168.1.20"));
  EXPECT_TRUE(view.available);
  EXPECT_EQ(view.lanCopyText, QStringLiteral("192.168.1.20:7891"));
  EXPECT_TRUE(view.lanOpen);
  EXPECT_EQ(view.lanOpenNotice,
            QStringLiteral("Every device on your local network can use this proxy without a password."));
  // The selected address is among the loaded ones, so no extra entry is added: "Disabled" plus two
  // addresses.
  EXPECT_EQ(view.options.size(), 3);

  const ProxyListenerSettings gone = off.copyWith(true, QStringLiteral("192.168.9.9"));
  view = proxyListenerView(gone, 7891, kAddresses, std::nullopt, false, kListenerLanguage);
  EXPECT_FALSE(view.available);
  EXPECT_TRUE(view.lanCopyText.isEmpty());
  EXPECT_TRUE(view.lanOpen) << "the listener is still open on whatever address it binds";
  // Asserted rather than expected, because the next check indexes the list. The missing address is
  // a fourth entry, placed directly after "Disabled" and before the loaded addresses.
  ASSERT_EQ(view.options.size(), 4);
  EXPECT_EQ(view.options[1], (LanAddressOption{QStringLiteral("192.168.9.9"),
                                               QStringLiteral("192.168.9.9:7891 · Unavailable"),
                                               QStringLiteral("192.168.9.9:7891"), false}));
}

TEST(ProxyListenerView, TheAddressShownIsTheOneTheRunningCoreListensOn) {
  const ProxyListenerSettings lan = ProxyListenerSettings().copyWith(true, QStringLiteral("10.0.0.7"));
  struct Case {
    const char *name;
    int saved;
    // The port the core listens on, or empty when there is none; the view then falls back to the
    // saved port.
    std::optional<int> listening;
    const char *local;
    const char *lan;
    bool notice;
  };
  // A listening port wins over the saved one in both addresses. The notice appears only when the
  // two differ, as with 7891 saved and 7890 listening.
  const Case cases[] = {
      {"no core: the saved port", 7891, std::nullopt, "127.0.0.1:7891", "10.0.0.7:7891", false},
      {"running on the saved port", 7891, 7891, "127.0.0.1:7891", "10.0.0.7:7891", false},
      {"port changed while connected", 7891, 7890, "127.0.0.1:7890", "10.0.0.7:7890", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyListenerView view =
        proxyListenerView(lan, c.saved, kAddresses, MihomoStatus::connected, false, kListenerLanguage, c.listening);
    EXPECT_EQ(view.localAddress, QString::fromUtf8(c.local));
    EXPECT_EQ(view.lanCopyText, QString::fromUtf8(c.lan));
    if (c.notice) {
      EXPECT_EQ(view.pendingPortNotice, QStringLiteral("Port 7891 is saved and takes effect at the next connection."));
    } else {
      EXPECT_TRUE(view.pendingPortNotice.isEmpty()) << view.pendingPortNotice.toStdString();
    }
  }
}

TEST(ProxyListenerView, BusyWhileChangingOrConnectingOrDisconnecting) {
  const ProxyListenerSettings settings;
  struct Case {
    std::optional<MihomoStatus> status;
    bool updating;
    bool busy;
  };
  // Recovering and error do not count as busy, nor does a missing status. The last case repeats
  // connected with an update under way, showing that the flag alone is enough.
  for (const Case &c : {Case{std::nullopt, false, false}, Case{MihomoStatus::disconnected, false, false},
                        Case{MihomoStatus::connected, false, false}, Case{MihomoStatus::recovering, false, false},
                        Case{MihomoStatus::error, false, false}, Case{MihomoStatus::connecting, false, true},
                        Case{MihomoStatus::disconnecting, false, true}, Case{MihomoStatus::connected, true, true}}) {
    // Settings, port and the empty address list stay the same throughout, so only the status and
    // the flag can change the result. A missing status prints as -1 when a case fails.
    EXPECT_EQ(proxyListenerView(settings, 7890, {}, c.status, c.updating, kListenerLanguage).busy, c.busy)
        << (c.status ? static_cast<int>(*c.status) : -1) << " " << c.updating;
  }
}

TEST(ProxyListenerView, DropdownChoices) {
  ProxyListenerSettings current;
  current.lanEnabled = true;
  current.lanAddress = QStringLiteral("10.0.0.7");
  // No choice and an empty choice differ: std::nullopt changes nothing, while the empty string is
  // the address of the "Disabled" entry and turns LAN access off.
  EXPECT_FALSE(lanAddressChange(current, std::nullopt, kAddresses));
  const std::optional<ProxyListenerSettings> off = lanAddressChange(current, QString(), kAddresses);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->lanEnabled);
  EXPECT_EQ(off->lanAddress, QStringLiteral("10.0.0.7")) << "the stored address stays";
  const std::optional<ProxyListenerSettings> other = lanAddressChange(current, QStringLiteral("192.168.1.20"), kAddresses);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->lanEnabled);
  EXPECT_EQ(other->lanAddress, QStringLiteral("192.168.1.20"));
  // The result is empty, so an address outside the loaded list leaves the current settings as they
  // are instead of being stored.
  EXPECT_FALSE(lanAddressChange(current, QStringLiteral("192.168.9.9"), kAddresses)) << "not a loaded address";
}

} // namespace
} // namespace zarv
