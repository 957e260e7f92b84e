#pragma once

// The window's transient message bar: one line at the bottom centre of the
// window, over everything, that goes away by itself after a few seconds. A new
// message replaces the one shown.

#include <QString>

#include <functional>

class QWidget;

namespace zarv {

class TransientMessage {
public:
  TransientMessage() = delete;

  static constexpr int kShownMs = 4000;

  // Shows the message in the top-level window of `from`.
  static void show(QWidget *from, const QString &text);
  // The message shown now in that window, empty when none.
  static QString current(const QWidget *from);
  // Runs `write`, a change to stored data. When the store refuses it, its
  // failure is shown in the window of `from` (unless `from` went meanwhile)
  // and false is returned; every page that saves a choice tells it this way.
  static bool saved(QWidget *from, const std::function<void()> &write);
};

} // namespace zarv
