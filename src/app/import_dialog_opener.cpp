/*
 * Packs the two flags and a navigation callback into the dialog's options, then starts the
 * dialog's coroutine detached, so the call returns without waiting for it.
 */
#include "app/import_dialog_opener.h"

#include "app/app_router.h"
#include "base/async/async.h"
#include "features/nodes/widgets/import_subscription_dialog.h"

#include <QPointer>

namespace zarv {

void openImportSubscriptionDialog(QWidget *context, AppContainer &container, AppRouter &router, bool initialFree,
                                  bool fromEmptySidebar) {
  ImportSubscriptionDialogOptions options;
  options.initialFree = initialFree;
  options.fromEmptySidebar = fromEmptySidebar;
  // The callback may run after the router is gone; the guarded pointer then makes navigating do
  // nothing.
  QPointer<AppRouter> guarded(&router);
  options.navigate = [guarded](const QString &path) {
    if (guarded) {
      guarded->go(path);
    }
  };
  runDetached(showImportSubscriptionDialog(context, container, std::move(options)),
              QStringLiteral("Import subscription dialog"));
}

} // namespace zarv
