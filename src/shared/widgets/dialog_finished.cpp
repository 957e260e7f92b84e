/*
 * Suspends a coroutine until the dialog first finishes: the result is stored in the awaiter, then
 * a queued call on the dialog resumes the coroutine.
 */
#include "shared/widgets/dialog_finished.h"

namespace zarv {

// The connected lambda writes into this object, so the connection must end with it.
DialogFinished::~DialogFinished() { QObject::disconnect(m_connection); }

void DialogFinished::await_suspend(std::coroutine_handle<> waiter) {
  QDialog *dialog = m_dialog.data();
  m_connection = QObject::connect(
      dialog, &QDialog::finished, dialog,
      [this, dialog, waiter](int result) {
        m_result = result;
        QMetaObject::invokeMethod(dialog, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
      },
      Qt::SingleShotConnection);
}

} // namespace zarv
