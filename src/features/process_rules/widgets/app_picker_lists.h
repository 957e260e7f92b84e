#pragma once

// The application picker's two long lists, installed applications and
// running processes, as one model each drawn by a delegate: a desktop lists
// thousands of applications, and a widget per row kept the window waiting
// for over a minute. Icons are read on a worker when their row is first
// drawn; until then a row shows the generic application glyph.

#include "features/process_rules/providers/app_picker_state.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QStringList>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

// One row: an installed application or a running process.
struct AppPickerRow {
  QString name;        // as shown: bounded, one line
  QString processName; // the selection's key
  QString detail;      // a running process's "PID <n>"; empty for an application
  SelectedApp entry;   // what a click adds or removes
};

// The rows made from a scan, in its order.
QList<AppPickerRow> appPickerRows(const QList<InstalledApp> &apps);
QList<AppPickerRow> appPickerRows(const QList<RunningProcess> &processes);

class AppPickerListModel : public QAbstractListModel {
  Q_OBJECT
public:
  enum Role {
    // The row's element name: "<prefix><process name>" followed by
    // "-true"/"-false" for the selection when the model is made so.
    KeyRole = Qt::UserRole + 1,
    ProcessNameRole,
    DetailRole,
  };

  // `keyPrefix` names the rows ("app-tile-", "running-row-"); with
  // `selectionInKey` a row's name ends with its selection. Icons are read at
  // `iconEdge` × `ratio` pixels.
  AppPickerListModel(QString keyPrefix, bool selectionInKey, int iconEdge, qreal ratio, QObject *parent = nullptr);

  void setRows(QList<AppPickerRow> rows);
  // The process names shown as chosen.
  void setSelected(const QList<SelectedApp> &selection);

  const AppPickerRow &row(int index) const { return m_rows.at(index); }
  bool isSelected(int index) const { return m_selected.contains(m_rows.at(index).processName); }
  // The row whose KeyRole is `key`, or an invalid index.
  QModelIndex indexOfKey(const QString &key) const;
  // The icon of a row, or a null pixmap while it is read or when there is
  // none; asking starts its reading.
  QPixmap icon(int index) const;

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;

private:
  void readQueuedIcons();
  static QCoro::Task<void> readIcons(QPointer<AppPickerListModel> self, QStringList batch, int edge, qreal ratio);

  QString m_keyPrefix;
  bool m_selectionInKey;
  int m_iconEdge;
  qreal m_ratio;
  QList<AppPickerRow> m_rows;
  QSet<QString> m_selected;
  // Read icons by file (a null pixmap for one that cannot be read), the
  // files asked for and not read yet, and whether a worker reads now.
  mutable QHash<QString, QPixmap> m_icons;
  mutable QStringList m_queue;
  mutable QSet<QString> m_queued;
  mutable bool m_reading = false;
};

// A list whose rows are chosen with a click, Space or Enter.
class AppPickerListView : public QListView {
  Q_OBJECT
public:
  enum class Look { tiles, rows };
  AppPickerListView(AppPickerListModel *model, Look look, QWidget *parent = nullptr);

Q_SIGNALS:
  void toggled(int row);

protected:
  void keyPressEvent(QKeyEvent *event) override;
};

} // namespace zarv
