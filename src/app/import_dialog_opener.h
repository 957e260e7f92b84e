#pragma once

// Opens the import-subscription dialog with what only the shell knows: the
// router to go to "/home" or the nodes page, and connection control.

class QWidget;

namespace zarv {

class AppContainer;
class AppRouter;

void openImportSubscriptionDialog(QWidget *context, AppContainer &container, AppRouter &router, bool initialFree,
                                  bool fromEmptySidebar);

} // namespace zarv
