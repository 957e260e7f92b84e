#pragma once

#include <QObject>

class QWidget;

namespace zarv {

// Held by a page that makes part of itself in the turns after the one that
// made it, until it is whole: a page change lays the page out and takes its
// picture once it is, so that no frame of the change lays out the parts
// that came late.
class PageBuilding : public QObject {
  Q_OBJECT
public:
  explicit PageBuilding(QObject *parent) : QObject(parent) {}
  // The page is whole; this goes once the loop turns.
  void finish();
  bool finished() const { return m_finished; }

private:
  bool m_finished = false;
};

// Whether something in `page` still holds an unfinished `PageBuilding`.
bool isPageBuilding(const QWidget *page);

} // namespace zarv
