/*
 * Binds the desktop hooks to Qt's own services and hands out one shared set of them.
 */
#include "shared/widgets/desktop_integration.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>

namespace zarv {

DesktopIntegration DesktopIntegration::platform() {
  return DesktopIntegration{
      [](const QUrl &url) { return QDesktopServices::openUrl(url); },
      [](QWidget *parent, const QString &title, const QString &filter, const QString &suggested) {
        // Qt takes the suggested path before the filter, the reverse of this hook's parameters.
        return QFileDialog::getSaveFileName(parent, title, suggested, filter);
      },
      [](const QString &text) { QGuiApplication::clipboard()->setText(text); },
      [] { return std::chrono::system_clock::now(); },
      [](QWidget *parent) { return QFileDialog::getOpenFileName(parent); }};
}

DesktopIntegration &DesktopIntegration::current() {
  // Built on the first call and returned by reference, so assigning to it changes the hooks for
  // later callers.
  static DesktopIntegration desktop = platform();
  return desktop;
}

} // namespace zarv
