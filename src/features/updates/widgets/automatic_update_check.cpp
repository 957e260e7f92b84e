/*
 * Turns window and application events into update checks around a child widget. start() builds the
 * checker from callbacks that report whether the widget can be seen and that open the update
 * dialog; until it has run, trigger() does nothing. The first check needs both start() and a
 * visible widget, in either order, and m_firstFrameDone lets it be queued once.
 */
#include "features/updates/widgets/automatic_update_check.h"

#include "base/async/async.h"
#include "base/async/clock.h"
#include "features/updates/services/automatic_update_checker.h"
#include "features/updates/services/update_manager.h"
#include "features/updates/widgets/update_dialog.h"

#include <QCoroTask>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>

namespace zarv {

AutomaticUpdateCheck::AutomaticUpdateCheck(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child) {
  setObjectName(QStringLiteral("automatic-update-check"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (m_child != nullptr) {
    layout->addWidget(m_child);
  }
}

// Defined where AutomaticUpdateChecker is complete, which unique_ptr needs to delete it.
AutomaticUpdateCheck::~AutomaticUpdateCheck() = default;

void AutomaticUpdateCheck::start(UpdateManager &manager, AppStorage &storage) {
  QPointer<AutomaticUpdateCheck> self(this);
  m_checker = std::make_unique<AutomaticUpdateChecker>(AutomaticUpdateChecker::Services{
      manager, storage, Clock::system(), [self] { return !self.isNull() && self->isVisible(); },
      [self]() -> QCoro::Task<bool> {
        co_return self && self->window()->isVisible() && !self->window()->isMinimized();
      },
      [self, &manager](UpdateInfo offer) -> QCoro::Task<void> {
        if (self) {
          co_await showUpdateDialog(self->window(), manager, offer);
        }
      }});
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) {
      trigger();
    }
  });
  if (isVisible() && !m_firstFrameDone) {
    m_firstFrameDone = true;
    // The zero timer fires after the events already waiting, and with this widget as context it is
    // dropped if the widget dies first.
    QTimer::singleShot(0, this, [this] { trigger(); });
  }
}

void AutomaticUpdateCheck::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // The wrapper can move to another window, so the filter follows it; the QPointer is null if the
  // old window is gone.
  if (window() != m_watchedWindow) {
    if (m_watchedWindow) {
      m_watchedWindow->removeEventFilter(this);
    }
    m_watchedWindow = window();
    m_watchedWindow->installEventFilter(this);
  }
  if (m_checker && !m_firstFrameDone) {
    m_firstFrameDone = true;
    QTimer::singleShot(0, this, [this] { trigger(); });
  }
}

bool AutomaticUpdateCheck::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_watchedWindow && event->type() == QEvent::WindowActivate) {
    trigger();
  }
  return QWidget::eventFilter(watched, event);
}

void AutomaticUpdateCheck::trigger() {
  if (m_checker) {
    runDetached(m_checker->check(), QStringLiteral("automatic update check"), [](const QString &) {});
  }
}

} // namespace zarv
