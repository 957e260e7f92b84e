#pragma once

// The bar across the top of a page: the title (bold, one line, cut with an
// ellipsis), directly followed by an optional help button, then the actions at
// the right end in their order. A hair-line separates it from the page.
//
// A bar too narrow for everything first hides the actions marked optional,
// then shows its toolbar buttons as icons (the label as the tooltip), so that
// the title and every action stay whole.

#include <QList>
#include <QWidget>

namespace zarv {

class OverflowTooltipText;

class DesktopToolbar : public QWidget {
  Q_OBJECT
public:
  // The toolbar takes ownership of the help button and the actions.
  DesktopToolbar(const QString &title, QWidget *helpButton = nullptr, const QList<QWidget *> &actions = {},
                 QWidget *parent = nullptr);

  void setTitle(const QString &title);
  QString title() const;
  OverflowTooltipText *titleView() const { return m_title; }
  QWidget *helpButton() const { return m_helpButton; }
  const QList<QWidget *> &actions() const { return m_actions; }
  // An action that may be left out when the bar is narrow (a count, a note).
  void setOptional(QWidget *action);

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  bool event(QEvent *event) override;

private:
  // Shows as much as the width holds: every label, then without the
  // optional actions, then the buttons as icons.
  void fit();
  int neededWidth(bool optionals, bool labels) const;

  QList<QWidget *> m_optional;
  bool m_fitting = false;
  OverflowTooltipText *m_title;
  QWidget *m_helpButton;
  QList<QWidget *> m_actions;
};

} // namespace zarv
