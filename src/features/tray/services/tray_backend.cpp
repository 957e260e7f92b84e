/*
 * Keeps one backend factory for the whole process and falls back to an unavailable tray when none
 * is set.
 */
#include "features/tray/services/tray_backend.h"

namespace zarv {

namespace {

TrayBackend::Factory &defaultFactory() {
  static TrayBackend::Factory factory;
  return factory;
}

} // namespace

void TrayBackend::setDefaultFactory(Factory factory) { defaultFactory() = std::move(factory); }

std::unique_ptr<TrayBackend> TrayBackend::createDefault() {
  if (defaultFactory()) {
    return defaultFactory()();
  }
  return std::make_unique<UnavailableTrayBackend>();
}

} // namespace zarv
