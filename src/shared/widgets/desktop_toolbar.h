#pragma once

// The bar across the top of a page: the title (bold, one line, cut with an
// ellipsis), directly followed by an optional help button, then the actions at
// the right end in their order. A hair-line separates it from the page.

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

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  OverflowTooltipText *m_title;
  QWidget *m_helpButton;
  QList<QWidget *> m_actions;
};

} // namespace zarv
