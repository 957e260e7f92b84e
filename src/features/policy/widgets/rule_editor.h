#pragma once

// The right side of the policies page: the draft's header with "Edit name",
// the matching hint and the rule rows, which are reordered by dragging their
// handles. Every change goes into the draft at once. The rules are a list
// view over the draft's rules: rows exist only for the rules in view, and a
// row whose rule leaves the view shows the next rule that comes into it, so
// a policy of thousands of rules opens and scrolls at once.

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QListView;
class QPushButton;
class QStackedLayout;

namespace zarv {

class AppContainer;
class RuleListModel;
class RuleRow;

class RuleEditor : public QWidget {
  Q_OBJECT
public:
  explicit RuleEditor(AppContainer &container, QWidget *parent = nullptr);

  ~RuleEditor() override;

  // The row of rule `index`, made (and so laid out) when it was not yet,
  // as it is for the rules in view; null past the end.
  RuleRow *row(int index);
  int rowCount() const;
  // The index a row dropped at `y` (in the rows area) is inserted before,
  // counting the dragged row still in place: 0 to the number of rows.
  int dropIndexAt(int y) const;
  // Where the rows are: the list's viewport.
  QWidget *rowsArea() const;
  QListView *rulesView() const { return m_list; }
  // The height a row of rule `index` takes at `width`.
  int rowHeight(int index, int width) const;
  // The name dialog's outcome, applied as the dialog's Save does.
  void applyNameDialog(const QString &name, const QString &description);

protected:
  void changeEvent(QEvent *event) override;
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void rebuild();
  // Binds rows to the rules in view (reusing the rows of rules that left
  // it), places them and lets go of the others.
  void syncRows();
  // syncRows() on the next turn of the event loop, once however often asked.
  void queueSync();
  // Lays the list out again (every row's height) and then syncs the rows.
  void relayout();
  // Lays the list out again when a row between `first` and `last` no longer
  // has the height the list gave it (a port problem, a mark).
  void relayoutWhenHeightsChanged(int first, int last);
  RuleRow *ensureRow(int index);
  RuleRow *makeRow();
  // Whether a new row may be made on this turn of the event loop.
  bool mayMakeRow() const;
  void noteRowMade() const;
  RuleRow &measureRow() const;
  void place(RuleRow *row, int index);
  // What a row's height depends on besides its rule's value, as a key of
  // the table of heights.
  quint64 heightKey(int index, int width) const;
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
  QListView *m_list;
  RuleListModel *m_model;
  QPushButton *m_add;
  struct BoundRow {
    QPointer<RuleRow> widget;
    int index = 0;
  };
  // The rows showing a rule, by rule id: those of the rules in view (and one
  // the caller asked for). A row keeps its rule while the rule stays in
  // view, whatever moves around it, so what is typed in it stays.
  QHash<QString, BoundRow> m_rowsById;
  // Rows made earlier and showing no rule now, hidden: a rule that comes
  // into view takes one of them rather than a new row.
  QList<QPointer<RuleRow>> m_spare;
  bool m_syncQueued = false;
  mutable int m_rowsMadeThisTurn = 0;
  bool m_relayoutQueued = false;
  // A row never shown, which measures the height of a row; the heights by
  // width, mark, type and port problem.
  mutable std::unique_ptr<RuleRow> m_measure;
  mutable QHash<quint64, int> m_heights;
  // The port problems met so far, numbered for the height keys.
  mutable QHash<QString, int> m_problemCodes;
};

} // namespace zarv
