/*
 * Works out the strip's arrangement by plain arithmetic on text widths, taking the widest form
 * that fits.
 */
#include "features/home/providers/listener_strip_layout.h"

#include <algorithm>

namespace zarv {

ListenerStripLayout listenerStripLayout(const ListenerStripWidths &widths, int available) {
  const int address = widths.localAddress + 2;
  const int titled = widths.localTitle + 26;
  const int lanTitle = widths.lanTitle + 2;
  const int switches = widths.tunLabel + widths.systemProxyLabel + 288;
  ListenerStripLayout layout;
  layout.dropdown = std::max(220, widths.selectedAddress + 48);
  layout.localColumn = std::max(titled, address + 32);
  layout.switchesBesideLan = available >= layout.localColumn + 8 + lanTitle + 64 + switches;
  const int oneRow = titled + 8 + address + 32 + 8 + lanTitle + 8 + layout.dropdown + 64 + switches;
  // Switches that go below do not count towards the two-row width. With text widths 70, 100, 60,
  // 130, 30 and 120 in field order, one row needs 1038, two rows with the switches beside need
  // 706, and two rows without them 362.
  const int besideSwitches = layout.switchesBesideLan ? switches : 0;
  if (available >= oneRow) {
    layout.rows = ListenerStripLayout::Rows::one;
  } else if (available >= layout.localColumn + 8 + std::max(layout.dropdown, lanTitle + 64 + besideSwitches)) {
    layout.rows = ListenerStripLayout::Rows::two;
  } else {
    layout.rows = ListenerStripLayout::Rows::stacked;
  }
  return layout;
}

} // namespace zarv
