#pragma once

// A notice that many records of one turn of the event loop open once.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace zarv {

// A callable that runs `run` on the turn after its first call of a turn,
// once however often it is called meanwhile, and not at all once `context`
// is gone.
inline std::function<void()> oncePerTurn(QObject *context, std::function<void()> run) {
  auto scheduled = std::make_shared<bool>(false);
  const QPointer<QObject> guard(context);
  return [guard, scheduled, run = std::move(run)] {
    if (*scheduled || !guard) {
      return;
    }
    *scheduled = true;
    QTimer::singleShot(0, guard.data(), [scheduled, run] {
      *scheduled = false;
      run();
    });
  };
}

} // namespace zarv
