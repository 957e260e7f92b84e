#pragma once

// One entry of the sidebar's navigation list and its view.

#include "app/app_routes.h"

#include <QAbstractButton>

namespace zarv {

// The sidebar's view of a route.
struct NavEntry {
  QString path;
  RouteLabel label;
  char32_t icon;
};

class SidebarNavItem : public QAbstractButton {
  Q_OBJECT
public:
  SidebarNavItem(const NavEntry &entry, QWidget *parent = nullptr);

  const NavEntry &entry() const { return m_entry; }
  bool isSelected() const { return m_selected; }
  void setSelected(bool selected);
  // The label in the current language, as drawn.
  QString label() const { return text(); }

  // The height of the entry: the sidebar tightens its rows on a short window.
  void setRowHeight(int height);
  // The entry's width at which `label` is drawn whole.
  int widthFor(const QString &label) const;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;
  void changeEvent(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void retranslate();
  // Where the label is drawn; a label cut to fit offers itself whole as a tooltip.
  QRect labelRect() const;
  void updateToolTip();

  NavEntry m_entry;
  bool m_selected = false;
  int m_rowHeight = 38;
};

} // namespace zarv
