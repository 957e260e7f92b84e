#include "app/import_dialog_opener.h"

#include "app/app_router.h"
#include "base/async/async.h"
#include "base/container/app_container.h"
#include "features/connect/connect_providers.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "features/nodes/widgets/import_subscription_dialog.h"

#include <QPointer>

namespace zarv {

void openImportSubscriptionDialog(QWidget *context, AppContainer &container, AppRouter &router, bool initialFree,
                                  bool fromEmptySidebar) {
  ImportSubscriptionDialogOptions options;
  options.initialFree = initialFree;
  options.fromEmptySidebar = fromEmptySidebar;
  QPointer<AppRouter> guarded(&router);
  options.navigate = [guarded](const QString &path) {
    if (guarded) {
      guarded->go(path);
    }
  };
  // Choosing a subscription as the outbound belongs to connection control;
  // until it offers that, the stored choice is connected as it stands.
  options.connectSubscription = [&container](qint64) -> QCoro::Task<void> {
    co_await desktopConnectionControllerProvider(container).connect();
  };
  runDetached(showImportSubscriptionDialog(context, container, std::move(options)),
              QStringLiteral("Import subscription dialog"));
}

} // namespace zarv
