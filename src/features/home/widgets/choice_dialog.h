#pragma once

// The home page's simple pickers (node group, routing policy, subscription):
// a titled list of rows and a Cancel action. A row closes the dialog with its
// index; Cancel, a click outside or Escape close it with none.

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

struct ChoiceRow {
  QString key;      // element name
  QString icon;     // a line icon's name, or empty
  QString emoji;    // drawn large instead of an icon when set
  QString title;
  QString subtitle;
  bool selected = false;
  // Check mark (highlighted when selected, an empty circle otherwise), or a chevron.
  bool checkMark = true;
};

class ChoiceDialog : public QDialog {
  Q_OBJECT
public:
  // `height`: a fixed content height, or none to fit the rows.
  ChoiceDialog(const QString &title, QList<ChoiceRow> rows, const QString &emptyText, int width,
               std::optional<int> height, QWidget *parent = nullptr);

  // Replaces the rows while open (the counts follow the node list).
  void setRows(QList<ChoiceRow> rows);
  std::optional<int> chosen() const { return m_chosen; }
  QPushButton *row(int index) const;
  int rowCount() const { return static_cast<int>(m_rowButtons.size()); }
  QPushButton *cancelButton() const { return m_cancel; }

  // Shows the dialog and completes with the chosen index.
  static QCoro::Task<std::optional<int>> ask(ChoiceDialog *dialog);

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QVBoxLayout *m_rows;
  QLabel *m_empty;
  QList<QPushButton *> m_rowButtons;
  QPushButton *m_cancel;
  std::optional<int> m_chosen;
  int m_width;
  std::optional<int> m_height;
};

} // namespace zarv
