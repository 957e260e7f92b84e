#include "shared/widgets/page_navigator.h"

#include <QObject>
#include <QPointer>

namespace zarv {

namespace {

// Kept as a child of the root, so it lives and dies with it.
class NavigatorHolder : public QObject {
public:
  NavigatorHolder(PageNavigator::Navigate navigate, QObject *root) : QObject(root), navigate(std::move(navigate)) {
    setObjectName(QStringLiteral("page-navigator"));
  }
  PageNavigator::Navigate navigate;
};

NavigatorHolder *holderOf(const QObject *object) {
  for (QObject *child : object->children()) {
    if (auto *holder = dynamic_cast<NavigatorHolder *>(child)) {
      return holder;
    }
  }
  return nullptr;
}

} // namespace

void PageNavigator::set(QObject *root, Navigate navigate) {
  if (NavigatorHolder *holder = holderOf(root)) {
    holder->navigate = std::move(navigate);
    return;
  }
  new NavigatorHolder(std::move(navigate), root);
}

bool PageNavigator::go(const QObject *from, const QString &location) {
  for (const QObject *object = from; object != nullptr; object = object->parent()) {
    if (NavigatorHolder *holder = holderOf(object)) {
      // A copy: navigating may destroy the view that asked.
      const Navigate navigate = holder->navigate;
      if (navigate) {
        navigate(location);
      }
      return true;
    }
  }
  return false;
}

} // namespace zarv
