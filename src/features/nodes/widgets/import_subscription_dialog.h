#pragma once

// Opens the import-subscription dialog. The dialog belongs to the node pages,
// which are not part of this build yet; until then an opening is only
// recorded, so that the views that offer it can be checked.

#include <QCoroTask>
#include <QList>

class QWidget;

namespace zarv {

struct ImportSubscriptionDialogRequest {
  bool initialFree = false;
  bool fromEmptySidebar = false;
};

QCoro::Task<void> showImportSubscriptionDialog(QWidget *context, bool initialFree = false, bool fromEmptySidebar = false);

// The openings asked for so far, oldest first.
QList<ImportSubscriptionDialogRequest> &importSubscriptionDialogRequests();

} // namespace zarv
