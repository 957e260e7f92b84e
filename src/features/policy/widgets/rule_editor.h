#pragma once

// The right side of the policies page: the draft's header with "Edit name",
// the matching hint and the rule rows, which are reordered by dragging their
// handles. Every change goes into the draft at once. The rules are a list
// view over the draft's rules: only the rows in view are made and laid out,
// so a policy of thousands of rules opens at once.

#include <QHash>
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
  // What a row's height depends on, as a key of the table of heights.
  QString heightKey(int index, int width) const;
  // The name dialog's outcome, applied as the dialog's Save does.
  void applyNameDialog(const QString &name, const QString &description);

protected:
  void changeEvent(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void rebuild();
  // Makes the rows of the rules in view and lets go of the others.
  void syncRows();
  RuleRow *ensureRow(int index);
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
  struct MadeRow {
    QPointer<RuleRow> widget;
    int index = 0;
  };
  // The rows made, by rule id: those of the rules in view (and one the
  // caller asked for).
  QHash<QString, MadeRow> m_rowsById;
  // A row never shown, which measures the height of a row; the heights by
  // width, mark and port problem.
  std::unique_ptr<RuleRow> m_measure;
  mutable QHash<QString, int> m_heights;
};

} // namespace zarv
