#pragma once

#include <QBasicTimer>
#include <QList>
#include <QObject>

#include <functional>

class QWidget;

namespace zarv {

// Makes the rest of a page after the turn that made the page, a step per
// pass of the loop, so that no turn holds the window for all of it. While
// steps are left, a page change that shows the page waits to lay it out and
// take its picture, so that no frame of the change lays out parts that came
// late. It goes once its last step is done; with its parent, the steps left
// go too.
class PageBuilding : public QObject {
  Q_OBJECT
public:
  PageBuilding(QObject *parent, QList<std::function<void()>> steps);
  bool finished() const { return m_next >= m_steps.size(); }

protected:
  void timerEvent(QTimerEvent *event) override;

private:
  QList<std::function<void()>> m_steps;
  qsizetype m_next = 0;
  // Comes once per pass of the loop.
  QBasicTimer m_turns;
};

// Whether something in `page` still has steps to make.
bool isPageBuilding(const QWidget *page);

} // namespace zarv
