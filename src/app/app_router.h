#pragma once

// The application's router: one location text such as "/home" or
// "/nodes?tab=subscriptions", the routes of the route table (app_routes.h),
// and leave guards. Every route is shown inside the shell; the shell follows
// locationChanged.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class AppRouter : public QObject {
  Q_OBJECT
public:
  // Answers whether the current page may be left.
  using LeaveGuard = std::function<QCoro::Task<bool>()>;

  explicit AppRouter(QObject *parent = nullptr);
  ~AppRouter() override;

  static QString startLocation() { return QStringLiteral("/home"); }
  // The paths of every route, in table order.
  static const QStringList &routePaths();
  static bool isRoute(const QString &path);
  // The location's path without its query ("/nodes?tab=x" -> "/nodes").
  static QString pathOf(const QString &location);

  QString location() const;
  // The matched location of the current page: its path without query.
  QString path() const { return pathOf(m_location); }
  QString queryParameter(const QString &name) const;

  // Navigates to the location, replacing the current page. Leaving a path that
  // has a leave guard first awaits the guard and navigates only when it
  // answers true; a later go() while the guard is asked changes the target.
  void go(const QString &location);
  bool isAskingLeaveGuard() const { return m_guardRunning; }

  void setLeaveGuard(const QString &path, LeaveGuard guard);

Q_SIGNALS:
  void locationChanged(const QString &location);

private:
  QCoro::Task<void> leaveThroughGuard(LeaveGuard guard);
  void commit(const QString &location);

  QString m_location;
  std::map<QString, LeaveGuard> m_guards;
  bool m_guardRunning = false;
  QString m_guardTarget;
};

} // namespace zarv
