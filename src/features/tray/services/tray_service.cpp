#include "features/tray/services/tray_service.h"

#include "base/exceptions.h"
#include "features/tray/services/tray_backend.h"
#include "base/i18n/app_i18n.h"

#include <QCoroTask>

namespace zarv {

TrayService::TrayService(std::unique_ptr<TrayBackend> backend) : m_backend(std::move(backend)) {
  // Clicks are handled on the next turn of the event loop, never inside the
  // backend's own signal: "quit" disposes the tray, backend included.
  connect(m_backend.get(), &TrayBackend::menuClicked, this, &TrayService::handleMenuClick, Qt::QueuedConnection);
  connect(
      m_backend.get(), &TrayBackend::iconClicked, this,
      [this] {
        if (m_showWindow) {
          m_showWindow();
        }
      },
      Qt::QueuedConnection);
}

TrayService::~TrayService() {
  if (m_installed) {
    m_backend->remove();
  }
}

void TrayService::setMenuClickHandler(ClickHandler handler) { m_clickHandler = std::move(handler); }

void TrayService::setShowWindowHandler(std::function<void()> handler) { m_showWindow = std::move(handler); }

void TrayService::handleMenuClick(const QString &key) {
  if (key == QLatin1String("show_window")) {
    if (m_showWindow) {
      m_showWindow();
    }
    return;
  }
  if (m_clickHandler) {
    m_clickHandler(key);
  }
}

std::vector<TrayMenuEntry> TrayService::menuEntries() const {
  std::vector<TrayMenuEntry> entries;
  entries.push_back(TrayMenuEntry{QStringLiteral("show_window"),
                                  AppI18n::pickCurrent(QStringLiteral("Show window"), QStringLiteral("显示窗口"))});
  entries.push_back(TrayMenuEntry{QStringLiteral("quit"), AppI18n::pickCurrent(QStringLiteral("Quit"), QStringLiteral("退出"))});
  return entries;
}

QCoro::Task<void> TrayService::install() {
  if (m_disposed) {
    throw StateError(QStringLiteral("The tray was disposed"));
  }
  if (!m_backend->isAvailable()) {
    throw StateError(QStringLiteral("No system tray is available on this desktop"));
  }
  m_backend->install(QStringLiteral("Zarv"), menuEntries());
  m_installed = true;
  m_menuReady = true;
  co_return;
}

QCoro::Task<void> TrayService::init() {
  // The first run's outcome is kept: a second call neither installs again
  // nor turns an earlier failure into success.
  if (!m_initOutcome) {
    m_initOutcome = std::make_shared<detail::Outcome<void>>();
    detail::Outcome<void>::drive(m_initOutcome, [this]() { return install(); });
  }
  auto outcome = m_initOutcome;
  co_await outcome->done.wait();
  outcome->take();
}

QCoro::Task<void> TrayService::refresh() {
  co_await m_refreshes.enqueue<void>([this]() -> QCoro::Task<void> {
    if (m_installed && !m_disposed) {
      m_backend->install(QStringLiteral("Zarv"), menuEntries());
    }
    co_return;
  });
}

QCoro::Task<void> TrayService::dispose() {
  m_disposed = true;
  m_menuReady = false;
  if (m_installed) {
    m_installed = false;
    m_backend->remove();
  }
  co_return;
}

} // namespace zarv
