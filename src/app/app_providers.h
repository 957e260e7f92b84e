#pragma once

// The composition root: which providers the application registers.

#include <memory>

namespace zarv {

class AppContainer;
class BoxStore;

// Registers the providers of the foundation, the platform, the core runtime
// and every feature.
void registerAppProviders(AppContainer &container);

// A container over `boxes` with the application's providers registered.
std::unique_ptr<AppContainer> createAppContainer(BoxStore &boxes);

} // namespace zarv
