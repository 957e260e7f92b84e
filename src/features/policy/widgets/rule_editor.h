#pragma once

// The right side of the policies page: the draft's header with "Edit name",
// the matching hint and the rule rows, which are reordered by dragging their
// handles. Every change goes into the draft at once.

#include <QHash>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace zarv {

class AppContainer;
class RuleRow;

class RuleEditor : public QWidget {
  Q_OBJECT
public:
  explicit RuleEditor(AppContainer &container, QWidget *parent = nullptr);

  RuleRow *row(int index) const;
  int rowCount() const { return static_cast<int>(m_order.size()); }
  // The index a row dropped at `y` (in the rows area) is inserted before,
  // counting the dragged row still in place: 0 to the number of rows.
  int dropIndexAt(int y) const;
  QWidget *rowsArea() const { return m_rowsArea; }
  // The name dialog's outcome, applied as the dialog's Save does.
  void applyNameDialog(const QString &name, const QString &description);

protected:
  void changeEvent(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void rebuild();
  void addRule();
  void editName();
  void startDrag(RuleRow *row);

  AppContainer &m_container;
  QStackedLayout *m_stack;
  QLabel *m_empty;
  QLabel *m_name;
  QLabel *m_summary;
  QPushButton *m_editName;
  QLabel *m_hint;
  QLabel *m_listTitle;
  QWidget *m_noRules;
  QLabel *m_noRulesText;
  QPushButton *m_addFirst;
  QWidget *m_rowsArea;
  QVBoxLayout *m_rows;
  QPushButton *m_add;
  QHash<QString, QPointer<RuleRow>> m_rowsById;
  QList<QString> m_order;
};

} // namespace zarv
