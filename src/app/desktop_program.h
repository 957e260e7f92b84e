#pragma once

// The whole program: binds the toolkit, picks the interface language from
// the system, shows the start-up view in the main window and runs the event
// loop. The end of the run is the lifecycle's ordered shutdown, whichever way
// it is asked for: the tray's Quit, closing the window, or a quit signal
// (SIGTERM, SIGINT, SIGHUP). When the desktop session ends, the stores'
// writes are finished and the desktop proxy put back. Before returning it
// waits for the program's workers, so that no write runs while the
// process's static objects are destroyed.

#include "app/application_initializer.h"

#include <functional>

namespace zarv {

class AppContainer;

struct DesktopProgramOptions {
  ApplicationInitializer::Dependencies dependencies = ApplicationInitializer::defaults();
  // Runs once the desktop services of the successful start have finished.
  std::function<void(AppContainer &)> servicesStarted;
};

// The process's exit status.
int runDesktopProgram(int &argc, char **argv, DesktopProgramOptions options = {});

} // namespace zarv
