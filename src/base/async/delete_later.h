#pragma once

#include <QObject>

namespace zarv {

// Deleter for a std::unique_ptr to a QObject that may still be inside one of
// its own signals (a reply's "finished", a client's answer): deleting it there
// would pull the object out from under its emitter, so it goes on the next
// turn of the event loop.
struct DeleteLater {
  void operator()(QObject *object) const {
    if (object != nullptr) {
      object->deleteLater();
    }
  }
};

} // namespace zarv
