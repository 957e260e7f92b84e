#pragma once

// Awaiting a dialog's answer: `co_await dialogFinished(dialog)` gives the
// result code of the first time the dialog finishes, on a later turn of the
// event loop.
//
// A dialog can finish more than once: every Escape press that reaches it
// rejects it again, and a held key keeps reaching the hidden dialog until it
// is deleted. Waiting through qCoro(dialog, &QDialog::finished) queues one
// wake-up per finish, and the second one resumes a coroutine that has already
// ended. This wait takes the first finish only.

#include <QDialog>
#include <QPointer>

#include <coroutine>

namespace zarv {

class DialogFinished {
public:
  explicit DialogFinished(QDialog *dialog) : m_dialog(dialog) {}
  // Moved only before the wait begins (the coroutine machinery may move it
  // into place); the connection made in await_suspend points at this object.
  DialogFinished(DialogFinished &&other) noexcept : m_dialog(std::move(other.m_dialog)), m_result(other.m_result) {}
  DialogFinished(const DialogFinished &) = delete;
  DialogFinished &operator=(const DialogFinished &) = delete;
  ~DialogFinished();

  // A dialog that is already gone has no answer to wait for.
  bool await_ready() const noexcept { return m_dialog.isNull(); }
  void await_suspend(std::coroutine_handle<> waiter);
  int await_resume() const noexcept { return m_result; }

private:
  QPointer<QDialog> m_dialog;
  QMetaObject::Connection m_connection;
  int m_result = QDialog::Rejected;
};

// The wake-up is a queued call to the dialog itself: a dialog deleted before
// it runs (its parent page went away) drops it, so the opener never goes on
// to use the deleted dialog.
inline DialogFinished dialogFinished(QDialog *dialog) { return DialogFinished(dialog); }

} // namespace zarv
