#pragma once

// The cue at one edge of the sidebar's navigation list when entries lie past
// that edge: a fade into the sidebar's background with a chevron. A click
// scrolls the list a page that way, so every entry is reachable without a
// mouse wheel. It hides itself while nothing lies past its edge.

#include <QAbstractButton>

class QScrollArea;

namespace zarv {

class SidebarScrollCue : public QAbstractButton {
  Q_OBJECT
public:
  enum class Edge { top, bottom };

  SidebarScrollCue(QScrollArea *area, Edge edge);

  // Shows or hides the cue for the list's scroll position and keeps it on
  // its edge of the visible list.
  void refresh();

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QScrollArea *m_area;
  Edge m_edge;
};

} // namespace zarv
