/*
 * Keeps the current location as one string and announces each change through locationChanged. go()
 * commits at once or, when a guarded path would be left, starts a detached coroutine that commits
 * after the guard agrees. Until the guard answers, further go() calls only replace the target, so
 * one guard runs at a time.
 */
#include "app/app_router.h"

#include "app/app_routes.h"
#include "base/async/async.h"
#include "base/diagnostics/connection_log.h"

#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>

namespace zarv {

AppRouter::AppRouter(QObject *parent) : QObject(parent), m_location(startLocation()) {}

AppRouter::~AppRouter() = default;

const QStringList &AppRouter::routePaths() {
  static const QStringList paths = [] {
    QStringList all;
    for (const AppRoute &route : appRoutes()) {
      all << route.pathText();
    }
    return all;
  }();
  return paths;
}

bool AppRouter::isRoute(const QString &path) { return findRoute(path) != nullptr; }

QString AppRouter::pathOf(const QString &location) {
  // Cuts at whichever mark comes first: "/nodes?tab=x#top" gives "/nodes".
  const qsizetype end = location.indexOf(QRegularExpression(QStringLiteral("[?#]")));
  return end < 0 ? location : location.left(end);
}

QString AppRouter::location() const { return m_location; }

QString AppRouter::queryParameter(const QString &name) const {
  const qsizetype start = m_location.indexOf(QLatin1Char('?'));
  if (start < 0) {
    return QString();
  }
  QString query = m_location.mid(start + 1);
  const qsizetype fragment = query.indexOf(QLatin1Char('#'));
  if (fragment >= 0) {
    query.truncate(fragment);
  }
  return QUrlQuery(query).queryItemValue(name, QUrl::FullyDecoded);
}

void AppRouter::setLeaveGuard(const QString &path, LeaveGuard guard) {
  if (guard) {
    m_guards[path] = std::move(guard);
  } else {
    m_guards.erase(path);
  }
}

void AppRouter::go(const QString &location) {
  // The last target wins; going to the current location here cancels the move, as commit() ignores
  // it.
  if (m_guardRunning) {
    m_guardTarget = location;
    return;
  }
  if (location == m_location) {
    return;
  }
  const auto guard = m_guards.find(path());
  // A change of query alone, "/nodes" to "/nodes?tab=x", does not ask the guard.
  if (guard != m_guards.end() && pathOf(location) != path()) {
    // Set before the coroutine starts: it may finish without suspending and clear the flag itself.
    m_guardRunning = true;
    m_guardTarget = location;
    runDetached(leaveThroughGuard(guard->second), QStringLiteral("Leaving the page"));
    return;
  }
  commit(location);
}

QCoro::Task<void> AppRouter::leaveThroughGuard(LeaveGuard guard) {
  QPointer<AppRouter> self(this);
  bool mayLeave = false;
  try {
    mayLeave = co_await guard();
  } catch (...) {
    // A guard that fails keeps the page: unsaved work is never dropped silently.
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("application"),
                                     QStringLiteral("Leave guard failed: ") + describeException(std::current_exception()));
  }
  // The router may have been destroyed during the wait; no member is touched before this test.
  if (!self) {
    co_return;
  }
  // Reset before commit(), whose signal may lead a slot back into go().
  m_guardRunning = false;
  const QString target = m_guardTarget;
  m_guardTarget.clear();
  if (mayLeave) {
    commit(target);
  }
}

void AppRouter::commit(const QString &location) {
  if (location == m_location) {
    return;
  }
  m_location = location;
  Q_EMIT locationChanged(m_location);
}

} // namespace zarv
