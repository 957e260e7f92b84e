#include "features/nodes/widgets/import_subscription_dialog.h"

#include "base/diagnostics/connection_log.h"

namespace zarv {

QList<ImportSubscriptionDialogRequest> &importSubscriptionDialogRequests() {
  static QList<ImportSubscriptionDialogRequest> requests;
  return requests;
}

QCoro::Task<void> showImportSubscriptionDialog(QWidget *, bool initialFree, bool fromEmptySidebar) {
  importSubscriptionDialogRequests().append(ImportSubscriptionDialogRequest{initialFree, fromEmptySidebar});
  ConnectionLog::instance().record(QStringLiteral("INFO"), QStringLiteral("application"),
                                   QStringLiteral("Import subscription dialog requested (free: %1)")
                                       .arg(initialFree ? QStringLiteral("true") : QStringLiteral("false")));
  co_return;
}

} // namespace zarv
