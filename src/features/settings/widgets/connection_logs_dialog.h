#pragma once

// The application log, newest line first, with a filter for problems and
// copy, export and clear. Its content follows every change of the log.

#include <QDialog>

#include <qcoro/qcorofwd.h>

#include <functional>

class QLabel;
class QListView;
class QPushButton;
class QStringListModel;

namespace zarv {

class ConnectionLog;

class ConnectionLogsDialog : public QDialog {
  Q_OBJECT
public:
  explicit ConnectionLogsDialog(ConnectionLog &log, QWidget *parent = nullptr);

  bool isBusy() const { return m_busy; }
  bool errorsOnly() const { return m_errorsOnly; }
  void setErrorsOnly(bool on);
  // The lines shown, top to bottom.
  QStringList shownLines() const;

  void copy();
  void exportLog();
  void clearLog();

private:
  void refresh();
  void setBusy(bool busy);
  // Runs one action at a time; a failure ends in the message bar, redacted.
  void run(std::function<QCoro::Task<void>()> action);

  ConnectionLog &m_log;
  bool m_busy = false;
  bool m_errorsOnly = false;
  QPushButton *m_filter;
  QPushButton *m_copy;
  QPushButton *m_export;
  QPushButton *m_clear;
  QLabel *m_writeError;
  QLabel *m_empty;
  QListView *m_list;
  QStringListModel *m_model;
};

} // namespace zarv
