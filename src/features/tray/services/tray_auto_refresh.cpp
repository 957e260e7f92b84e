#include "features/tray/services/tray_auto_refresh.h"

#include "base/async/async.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "features/tray/services/tray_service.h"

namespace zarv {

TrayAutoRefresh::TrayAutoRefresh(TrayService &tray, Box *settings) : m_tray(tray) {
  connect(settings, &Box::keyChanged, this, [this](const QString &key) {
    if (setting::locale.is(key) || setting::systemProxyEnabled.is(key)) {
      runDetached(m_tray.refresh(), QStringLiteral("Tray refresh"));
    }
  });
}

} // namespace zarv
