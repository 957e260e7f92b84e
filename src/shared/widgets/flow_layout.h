#pragma once

// A row of widgets that goes on onto further lines where the width ends, so
// that it never holds a window wider than its widest item. Items keep their
// preferred widths; on each line the items that may grow share what is left.

#include <QLayout>
#include <QList>

namespace zarv {

class FlowLayout : public QLayout {
public:
  explicit FlowLayout(QWidget *parent = nullptr, int spacing = 6, int lineSpacing = 6);
  ~FlowLayout() override;

  void addItem(QLayoutItem *item) override;
  int count() const override { return static_cast<int>(m_items.size()); }
  QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
  QLayoutItem *takeAt(int index) override;

  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect &rect) override;

  // The number of lines the items took at the last layout.
  int lineCount() const { return m_lines; }

private:
  // Lays the items out in `rect` (only measures when `apply` is false) and
  // gives the height used.
  int arrange(const QRect &rect, bool apply) const;

  QList<QLayoutItem *> m_items;
  int m_spacing;
  int m_lineSpacing;
  mutable int m_lines = 0;
};

} // namespace zarv
