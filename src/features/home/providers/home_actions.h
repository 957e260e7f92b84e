#pragma once

// How the home page runs a controller operation: awaited, and a failure of
// any kind turned into the text the message bar shows (the exception's own
// text). The page shows it only while it is still open.

#include <QString>

#include <optional>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

// None when the operation succeeded, else the failure's text form.
QCoro::Task<std::optional<QString>> runHomeAction(QCoro::Task<void> operation);

} // namespace zarv
