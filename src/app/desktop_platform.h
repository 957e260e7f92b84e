#pragma once

// The desktop integration that start-up, the lifecycle and the window size
// logic share: the window manager, the displays, the main window's visibility,
// the adaptive size check, the launch-at-login registration and the clock.
// The program entry builds the real one; tests build one from stand-ins.

namespace zarv {

class AdaptiveDesktopWindow;
class Clock;
class DesktopWindowVisibility;
class DisplayList;
class LaunchAtLogin;
class WindowManager;

struct DesktopPlatform {
  WindowManager &windowManager;
  DisplayList &displays;
  DesktopWindowVisibility &visibility;
  AdaptiveDesktopWindow &adaptiveWindow;
  LaunchAtLogin &launchAtLogin;
  Clock &clock;
};

} // namespace zarv
