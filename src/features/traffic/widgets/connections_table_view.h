#pragma once

// The connections table on screen: a table view over ConnectionsTableModel
// with its own painting of the cells (process icon, rule pill, colours, faint
// blocked rows), sorting by the two traffic columns from the header, a close
// button on the row under the pointer, and an empty view under the header.
// The columns share the view's width; where it is too narrow for all of
// them, whole columns give way in a set order (see layoutColumns).

#include "features/traffic/models/connection.h"

#include <QTableView>

#include <functional>

class QLabel;

namespace zarv {

class ConnectionsTableModel;

class ConnectionsTableView : public QTableView {
  Q_OBJECT
public:
  using CloseAction = std::function<void(const Connection &connection)>;

  ConnectionsTableView(ConnectionsTableModel *model, CloseAction onClose, QWidget *parent = nullptr);

  ConnectionsTableModel *connectionsModel() const { return m_model; }
  int hoveredRow() const { return m_hoveredRow; }
  void setEmptyTexts(const QString &title, const QString &text);
  QWidget *emptyView() const { return m_empty; }
  // The rectangle of a row's close button, in viewport coordinates.
  QRect closeButtonRect(int row) const;
  // The width a column takes at least while it is shown: its title and the
  // figures it shows whole, in the current language.
  int neededWidth(int column) const;

protected:
  void resizeEvent(QResizeEvent *event) override;
  bool viewportEvent(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void layoutColumns();
  void updateEmpty();
  void setHoveredRow(int row);

  ConnectionsTableModel *m_model;
  CloseAction m_onClose;
  int m_hoveredRow = -1;
  QWidget *m_empty = nullptr;
  QLabel *m_emptyTitle = nullptr;
  QLabel *m_emptyText = nullptr;
};

} // namespace zarv
