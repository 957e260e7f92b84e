/*
 * Loads an address list on demand and keeps it, with one detached coroutine per load that writes
 * the result back into the object. Each load takes a new generation number, so when refresh()
 * overlaps a running load, only the latest one stores its list, ends the loading state and emits
 * changed().
 */
#include "features/home/providers/lan_proxy_addresses_notifier.h"

#include "base/async/async.h"

#include <QCoroTask>

namespace zarv {

LanProxyAddressesNotifier::LanProxyAddressesNotifier(Loader loader, QObject *parent)
    : QObject(parent), m_loader(std::move(loader)) {}

LanProxyAddressesNotifier::~LanProxyAddressesNotifier() { *m_alive = false; }

const std::vector<LanProxyAddress> &LanProxyAddressesNotifier::addresses() {
  if (!m_started) {
    load();
  }
  return m_addresses;
}

void LanProxyAddressesNotifier::refresh() {
  m_addresses.clear();
  load();
  Q_EMIT changed();
}

void LanProxyAddressesNotifier::load() {
  m_started = true;
  m_loading = true;
  const int generation = ++m_generation;
  runDetached(
      [](LanProxyAddressesNotifier *self, std::shared_ptr<bool> alive, Loader loader,
         int generation) -> QCoro::Task<void> {
        std::vector<LanProxyAddress> loaded;
        try {
          loaded = co_await loader();
        } catch (...) {
          loaded.clear(); // a failed load reads as no address
        }
        // The coroutine can resume after the object is gone, so the shared flag is tested first
        // and self is not touched once it is false.
        if (!*alive || generation != self->m_generation) {
          co_return;
        }
        self->m_addresses = std::move(loaded);
        self->m_loading = false;
        Q_EMIT self->changed();
      }(this, m_alive, m_loader, generation),
      QStringLiteral("LAN address list"));
}

} // namespace zarv
