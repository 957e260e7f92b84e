/*
 * Catches whatever the awaited operation throws inside the coroutine, so the caller tests an
 * optional and needs no try block of its own.
 */
#include "features/home/providers/home_actions.h"

#include "base/exceptions.h"
#include "base/i18n/user_message.h"

#include <QCoroTask>

#include <exception>

namespace zarv {

QCoro::Task<std::optional<QString>> runHomeAction(QCoro::Task<void> operation) {
  try {
    co_await std::move(operation);
  } catch (...) {
    co_return userMessage(std::current_exception());
  }
  co_return std::nullopt;
}

} // namespace zarv
