#pragma once

// The view placed around every page by the root view. It will hold the
// first-use gate for free subscriptions; until that exists it shows its child
// unchanged.

#include <QWidget>

namespace zarv {

class AppRouter;

class FreeOnboardingHost : public QWidget {
  Q_OBJECT
public:
  FreeOnboardingHost(AppRouter &router, QWidget *child, QWidget *parent = nullptr);

  QWidget *child() const { return m_child; }

private:
  AppRouter &m_router;
  QWidget *m_child;
};

} // namespace zarv
