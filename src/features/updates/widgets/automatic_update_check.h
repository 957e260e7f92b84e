#pragma once

// Placed around the shell: shows its child and, once the update service
// exists, runs the automatic update check after its first frame.

#include <QWidget>

namespace zarv {

class AutomaticUpdateCheck : public QWidget {
  Q_OBJECT
public:
  explicit AutomaticUpdateCheck(QWidget *child, QWidget *parent = nullptr);

  QWidget *child() const { return m_child; }

private:
  QWidget *m_child;
};

} // namespace zarv
