#pragma once

// How the home page's listener strip arranges itself in the width it has:
// in one row, in two rows (the local and LAN sections side by side) or
// stacked, and whether the TUN and system-proxy switches fit beside the LAN
// title or go below as a column. The widths are those of the texts as laid
// out, each raised to the next whole pixel.

namespace zarv {

struct ListenerStripWidths {
  int localTitle = 0;       // "Local proxy"
  int localAddress = 0;     // "127.0.0.1:7890", in its monospaced face
  int lanTitle = 0;         // "LAN proxy"
  int selectedAddress = 0;  // "<selected address>:<port>" in the dropdown's face ("192.168.1.1" when none)
  int tunLabel = 0;         // "TUN"
  int systemProxyLabel = 0; // "Enable system proxy"
};

struct ListenerStripLayout {
  enum class Rows { one, two, stacked };
  Rows rows = Rows::stacked;
  bool switchesBesideLan = false;
  int localColumn = 0; // the width of the local section's column
  int dropdown = 0;    // the width of the LAN address field
};

ListenerStripLayout listenerStripLayout(const ListenerStripWidths &widths, int available);

} // namespace zarv
