#pragma once

// The machine's private IPv4 addresses for the LAN listener dropdown: loaded
// once on first read and kept until refresh() discards them. Empty while
// loading and after a failed load.

#include "mihomo/lan_proxy_address.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class LanProxyAddressesNotifier : public QObject {
  Q_OBJECT
public:
  using Loader = std::function<QCoro::Task<std::vector<LanProxyAddress>>()>;

  explicit LanProxyAddressesNotifier(Loader loader, QObject *parent = nullptr);
  ~LanProxyAddressesNotifier() override;

  // The loaded list; the first read starts the load.
  const std::vector<LanProxyAddress> &addresses();
  bool isLoading() const { return m_loading; }
  // Discards the list and loads it again.
  void refresh();

Q_SIGNALS:
  void changed();

private:
  void load();

  Loader m_loader;
  std::vector<LanProxyAddress> m_addresses;
  bool m_started = false;
  bool m_loading = false;
  int m_generation = 0;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zarv
