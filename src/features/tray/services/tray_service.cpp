#include "features/tray/services/tray_service.h"

#include "base/async/async.h"
#include "base/async/worker_task.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "features/tray/services/tray_backend.h"
#include "features/tray/services/tray_refresh_queue.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>

namespace zarv {

namespace {

// Not a coroutine: the work is handed over outside any coroutine frame.
QCoro::Task<QList<TrayMenuItem>> trayMenuOnWorker(TrayMenuInputs inputs) {
  return onWorker([inputs = std::move(inputs)] { return TrayMenuBuilder::build(inputs); });
}

void logRefreshFailure(const QString &error) {
  ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("tray"),
                                   QStringLiteral("Tray refresh failed: ") + error);
}

} // namespace

TrayService::TrayService(std::unique_ptr<TrayBackend> backend, Reader reader, QString assetRoot)
    : m_backend(std::move(backend)), m_reader(std::move(reader)), m_assetRoot(std::move(assetRoot)) {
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
  // The menu about to open shows the state of this moment.
  connect(m_backend.get(), &TrayBackend::menuRequested, this, [this] { scheduleRefresh(); });
}

TrayService::~TrayService() {
  if (m_queue) {
    m_queue->dispose();
  }
  if (m_iconShown) {
    m_backend->remove();
  }
}

void TrayService::setMenuClickHandler(ClickHandler handler) { m_clickHandler = std::move(handler); }

void TrayService::setShowWindowHandler(std::function<void()> handler) { m_showWindow = std::move(handler); }

void TrayService::handleMenuClick(const QString &key) {
  if (key.isEmpty()) {
    return;
  }
  if (key == QLatin1String(TrayMenuKey::showWindow)) {
    if (m_showWindow) {
      m_showWindow();
    }
    return;
  }
  if (m_clickHandler) {
    m_clickHandler(key);
  }
}

TrayRefreshQueue &TrayService::queue() {
  if (!m_queue) {
    m_queue = new TrayRefreshQueue([this]() { return rebuild(); }, this);
  }
  return *m_queue;
}

QCoro::Task<void> TrayService::rebuild() {
  if (!m_initialised) {
    co_return;
  }
  TrayMenuInputs inputs;
  if (m_reader) {
    inputs = m_reader();
  } else {
    inputs.language = AppI18n::activeLanguage();
    inputs.now = QDateTime::currentDateTimeUtc();
    inputs.assetRoot = m_assetRoot;
  }
  // The node choices of a long list (the switch candidates sorted, a flag
  // looked up for each) are made on a worker; the window only installs them.
  QList<TrayMenuItem> menu;
  if (inputs.nodes.size() < kMenuOnWorkerFrom) {
    menu = TrayMenuBuilder::build(inputs);
  } else {
    QPointer<TrayService> self(this);
    menu = co_await trayMenuOnWorker(std::move(inputs));
    if (!self || !m_initialised) {
      co_return;
    }
  }
  ++m_rebuilds;
  m_backend->setIcon(trayIconPath(m_assetRoot));
  m_iconShown = true;
  if (m_initialised) {
    m_backend->setMenu(menu);
    m_menu = std::move(menu);
    m_menuReady = m_initialised;
  }
}

QCoro::Task<void> TrayService::init() {
  // A second call neither installs again nor turns an earlier failure into success.
  if (m_initStarted) {
    if (m_initError) {
      std::rethrow_exception(m_initError);
    }
    co_return;
  }
  m_initStarted = true;
  if (m_disposed || !m_backend->isAvailable()) {
    m_initError = std::make_exception_ptr(StateError(m_disposed ? QStringLiteral("The tray was disposed")
                                                                : QStringLiteral("No system tray is available on this desktop")));
    std::rethrow_exception(m_initError);
  }
  m_initialised = true;
  m_backend->setIcon(trayIconPath(m_assetRoot));
  m_iconShown = true;
  co_await refresh();
}

QCoro::Task<void> TrayService::refresh() {
  if (m_disposed) {
    co_return;
  }
  co_await queue().request();
}

void TrayService::scheduleRefresh() { runDetached(refresh(), QStringLiteral("Tray refresh"), logRefreshFailure); }

QCoro::Task<void> TrayService::dispose() {
  m_disposed = true;
  if (m_queue) {
    m_queue->dispose();
  }
  m_initialised = false;
  m_menuReady = false;
  if (m_iconShown) {
    m_iconShown = false;
    m_backend->remove();
  }
  co_return;
}

} // namespace zarv
