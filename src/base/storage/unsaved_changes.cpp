/*
 * Keeps one list of failure texts for the whole process behind a mutex, with an index that divides
 * the texts already taken from those still waiting. Recording appends a text and then queues the
 * signal; taking moves the index to the end and leaves the list as it is.
 */
#include "base/storage/unsaved_changes.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace zarv {

UnsavedChanges &UnsavedChanges::instance() {
  static UnsavedChanges *changes = [] {
    auto *made = new UnsavedChanges;
    // Announced on the interface thread, whichever thread recorded.
    if (QCoreApplication::instance() != nullptr) {
      made->moveToThread(QCoreApplication::instance()->thread());
    }
    return made;
  }();
  return *changes;
}

void UnsavedChanges::record(const QString &text) {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Only the part from m_told on is searched, so a text taken earlier can be added again.
    if (m_texts.mid(m_told).contains(text)) {
      return;
    }
    m_texts.append(text);
  }
  // Queued once the lock is released, so a slot may call takeUntold() without meeting a mutex its
  // own thread holds.
  QMetaObject::invokeMethod(this, [this] { Q_EMIT recorded(); }, Qt::QueuedConnection);
}

QStringList UnsavedChanges::all() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_texts;
}

QStringList UnsavedChanges::takeUntold() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  const QStringList untold = m_texts.mid(m_told);
  m_told = m_texts.size();
  return untold;
}

void UnsavedChanges::clear() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_texts.clear();
  m_told = 0;
}

} // namespace zarv
