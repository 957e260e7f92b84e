#pragma once

// Changes the program took as made but could not store afterwards: a write
// held back by another program's lock on a store and given up, or a record
// written in the background that failed. Whoever made the change has moved
// on, so it is told here and the window tells the user (see
// app/unsaved_changes_notice.h): what was not saved and why, in plain
// words. Each record is a failure's fixed text as userMessage() translates
// it.

#include <QObject>
#include <QString>
#include <QStringList>

#include <mutex>

namespace zarv {

class UnsavedChanges : public QObject {
  Q_OBJECT
public:
  static UnsavedChanges &instance();

  // Safe on any thread; `recorded` follows on the interface thread. A text
  // already waiting to be told is not added again.
  void record(const QString &text);
  // Every text recorded in this run, in order.
  QStringList all() const;
  // Those not taken before, once.
  QStringList takeUntold();
  // Test seam: forgets every record.
  void clear();

Q_SIGNALS:
  void recorded();

private:
  mutable std::mutex m_mutex;
  QStringList m_texts;
  qsizetype m_told = 0;
};

} // namespace zarv
