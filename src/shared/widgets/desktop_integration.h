#pragma once

// What pages ask of the desktop: opening a link in the default
// handler, the open-file and save-file dialogs and the clipboard. Tests
// replace them.

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QWidget;

namespace zarv {

struct DesktopIntegration {
  // Whether the desktop took the link.
  std::function<bool(const QUrl &)> openUrl;
  // The chosen path, empty when the user cancelled.
  std::function<QString(QWidget *parent, const QString &title, const QString &filter, const QString &suggested)>
      saveLocation;
  std::function<void(const QString &)> copyText;
  std::function<std::chrono::system_clock::time_point()> now;
  // The chosen file, empty when the user cancelled.
  std::function<QString(QWidget *parent)> openLocation;

  // The desktop's own, unless a test replaced it.
  static DesktopIntegration &current();
  static DesktopIntegration platform();
};

} // namespace zarv
