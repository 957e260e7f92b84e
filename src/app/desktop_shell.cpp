#include "app/desktop_shell.h"

#include "app/app_router.h"
#include "shared/theme/app_theme.h"
#include "app/desktop_sequential_page_transition.h"
#include "app/desktop_window_controls.h"
#include "app/shell_title_bar.h"
#include "app/sidebar.h"
#include "base/async/async.h"
#include "base/container/app_container.h"
#include "base/storage/app_storage.h"
#include "base/base_providers.h"
#include "shared/widgets/page_building.h"
#include "shared/widgets/put_off_geometry.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <utility>

namespace zarv {

DesktopShell::DesktopShell(AppContainer &container, AppRouter &router, QWidget *parent)
    : QWidget(parent), m_container(container) {
  setObjectName(QStringLiteral("desktop-shell"));
  auto *controls = new DesktopWindowControls(
      [this] {
        if (m_actions.minimize) {
          m_actions.minimize();
        } else {
          window()->showMinimized();
        }
      },
      [this] { runDetached(handleClose(), QStringLiteral("Window close button")); });
  m_titleBar = new ShellTitleBar(controls, this);

  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(m_titleBar);
  auto *row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  m_sidebar = new Sidebar(container, router, this);
  row->addWidget(m_sidebar);
  m_pages = new QStackedWidget(this);
  m_pages->setObjectName(QStringLiteral("desktop-shell-pages"));
  m_pages->installEventFilter(this);
  row->addWidget(m_pages, 1);
  column->addLayout(row, 1);
  // Over the page area while pages change (see PageFadeCover).
  m_fadeCover = new PageFadeCover(this);
}

DesktopShell::~DesktopShell() {
  if (m_transition) {
    m_transition->stop();
  }
}

void DesktopShell::setLocation(const QString &path) {
  m_location = path;
  m_sidebar->setLocation(path);
}

QVariantAnimation *DesktopShell::pageTransition() const { return m_transition.data(); }

QWidget *DesktopShell::currentPage() const {
  // During a change the entering page is the page of the current location.
  return m_enteringPage ? m_enteringPage.data() : m_pages->currentWidget();
}

void DesktopShell::showPage(const QString &pageKey, QWidget *page) {
  if (page == nullptr) {
    return;
  }
  if (pageKey == m_pageKey && currentPage() != nullptr) {
    delete page;
    return;
  }
  finishTransition();
  m_pageKey = pageKey;
  QWidget *old = m_pages->currentWidget();
  m_pages->addWidget(page);
  if (old == nullptr) {
    m_pages->setCurrentWidget(page);
    return;
  }
  // The old page stays alive (covered) until the change is over.
  m_leavingPage = old;
  m_enteringPage = page;
  m_fadeStage = FadeStage::none;
  m_enteringPicture = QPixmap();
  m_fadeCover->clearPicture();
  m_fadeCover->setOpacity(1.0);
  m_fadeCover->setGeometry(m_pages->geometry());
  m_fadeCover->prepareSpares(m_pages->size(), m_pages->devicePixelRatioF());
  m_fadeCover->raise();
  auto *animation = new QVariantAnimation(this);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  animation->setDuration(kTransitionMs);
  m_transition = animation;
  connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
    stepTransition(value.toReal());
  });
  connect(animation, &QVariantAnimation::finished, this, [this] { finishTransition(true); });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
  // Laid out (in a frame of the change) at the size it will have, once:
  // a page not yet placed in the stack has a size of its own.
  page->setGeometry(old->geometry());
  m_buildTurnOver = false;
  // Posted after the animation's own start, which may come with a frame:
  // that frame is still in the building turn, the next one is not. A change
  // replaced in the turn that began it leaves its animation to a later
  // deletion, and its call would still come: it speaks for its own change
  // only.
  QTimer::singleShot(0, animation, [this, animation] {
    if (m_transition == animation) {
      m_buildTurnOver = true;
    }
  });
}

void DesktopShell::stepTransition(qreal progress) {
  // The fade moves pictures, taken once each. The costly steps (the new
  // page laid out, a picture of the old page, the new page shown, a
  // picture of it) go one per frame, so that no frame holds more than one
  // of them, and a picture of a large page takes a frame per part of it:
  // all under the cover, which is opaque. None goes with the call that starts the
  // change, which comes right after the new page was made; until the old
  // page's picture is taken the page itself shows, still at full opacity.
  const bool starting = m_fadeStage == FadeStage::none && progress <= 0.0;
  // Also when frames come late (a busy window, a loaded machine), a frame
  // takes one step: one that caught up on all of them at once held the
  // window for all of them. Until the new page's picture is there, the fade stays
  // at its middle, where neither page shows.
  // The first frame can come in the turn that built the new page (the
  // animation's timers start from an event posted as it starts, handled
  // before any timer): the steps wait for a turn of their own, as the old
  // page's picture waits for its memory below.
  // A picture is drawn into memory made on a worker as the change began:
  // while that memory is on its way (a busy machine), a frame waits for it
  // rather than make a page-sized picture in new memory, a fault on every
  // page of it, on the window's thread. The old page shows as it is
  // meanwhile; past the middle its picture would show at no opacity, so
  // none is taken and the cover shows the background alone.
  // The new page is laid out in a frame of its own: left to itself it was
  // laid out with the old page's picture, as drawing any part of the window
  // first sends every widget in it, hidden or not, the move and resize it
  // put off. A page that makes parts of itself in later turns is laid out
  // once they are all there.
  if (!starting) {
    if (m_fadeStage == FadeStage::none) {
      if (m_buildTurnOver && (!m_enteringPage || !isPageBuilding(m_enteringPage))) {
        if (m_enteringPage) {
          sendPutOffGeometry(m_enteringPage);
        }
        m_fadeStage = FadeStage::enteringLaidOut;
      }
    } else if (m_fadeStage == FadeStage::enteringLaidOut) {
      if (m_leavingPage && progress >= 0.5) {
        m_fadeCover->dropPartialPicture();
        m_fadeCover->setPicture(nullptr, QPixmap());
        m_fadeCover->show();
        m_fadeStage = FadeStage::leavingPictured;
      } else if (!m_leavingPage || !m_fadeCover->awaitsSpareFor(m_leavingPage)) {
        if (!m_leavingPage) {
          m_fadeStage = FadeStage::leavingPictured;
        } else if (QPixmap picture = m_fadeCover->picturePartOf(m_leavingPage); !picture.isNull()) {
          m_fadeCover->setPicture(m_leavingPage, std::move(picture));
          m_fadeCover->show();
          m_fadeStage = FadeStage::leavingPictured;
        }
      }
    } else if (m_fadeStage == FadeStage::leavingPictured) {
      if (m_enteringPage) {
        m_pages->setCurrentWidget(m_enteringPage);
      }
      m_fadeStage = FadeStage::enteringShown;
    } else if (m_fadeStage == FadeStage::enteringShown && !m_fadeCover->awaitsSpareFor(m_enteringPage)) {
      if (!m_enteringPage) {
        m_fadeStage = FadeStage::enteringPictured;
      } else if (QPixmap picture = m_fadeCover->picturePartOf(m_enteringPage); !picture.isNull()) {
        m_enteringPicture = std::move(picture);
        m_fadeStage = FadeStage::enteringPictured;
      }
    }
  }
  if (progress < 0.5 || m_fadeStage != FadeStage::enteringPictured) {
    m_fadeCover->setOpacity(desktopSequentialPageOpacity(1.0, std::min(progress, 0.5)));
    return;
  }
  if (m_enteringPage && m_fadeCover->picturedPage() != m_enteringPage) {
    m_fadeCover->setPicture(m_enteringPage, std::exchange(m_enteringPicture, QPixmap()));
    m_fadeCover->show();
  }
  m_fadeCover->setOpacity(desktopSequentialPageOpacity(progress, 0.0));
}

void DesktopShell::finishTransition(bool endedOnItsOwn) {
  if (m_transition) {
    QVariantAnimation *animation = m_transition;
    m_transition.clear();
    animation->disconnect(this);
    animation->stop();
  }
  if (endedOnItsOwn && m_enteringPage && m_fadeCover->isVisible() && m_fadeCover->picturedPage() == m_enteringPage &&
      m_fadeCover->opacity() >= 1.0) {
    // The cover shows the new page as it is: it goes a part per turn, the
    // page drawn for real as each goes.
    m_fadeCover->uncoverInParts();
  } else {
    m_fadeCover->hideNow();
  }
  m_enteringPicture = QPixmap();
  m_fadeStage = FadeStage::none;
  if (m_enteringPage) {
    m_pages->setCurrentWidget(m_enteringPage);
  }
  if (m_leavingPage) {
    QWidget *leaving = m_leavingPage;
    m_pages->removeWidget(leaving);
    // Not with the new page's first drawing, which the cover's going asks
    // for now: a large page takes a while to take apart, and both in one
    // turn held the window for both. A timer, not a posted call: those are
    // handled with the drawing, in the same turn; and not one due in the
    // next turn, which the loop handled with the drawing too (the drawing's
    // turn can outlast a millisecond). The drawing is asked for now, long
    // before the timer is due.
    QTimer::singleShot(kTakeApartAfterMs, leaving, &QObject::deleteLater);
  }
  m_leavingPage.clear();
  m_enteringPage.clear();
}

void DesktopShell::setWindowActions(ShellWindowActions actions) { m_actions = std::move(actions); }

QCoro::Task<void> DesktopShell::handleClose() {
  QPointer<DesktopShell> self(this);
  const bool trayReady = m_actions.trayMenuReady && m_actions.trayMenuReady();
  if (appStorageProvider(m_container).closeToTray() && trayReady) {
    if (m_actions.hideToTray) {
      co_await m_actions.hideToTray();
    } else {
      window()->hide();
    }
    co_return;
  }
  if (!self) {
    co_return;
  }
  if (m_actions.closeWindow) {
    m_actions.closeWindow();
  } else {
    window()->close();
  }
}

bool DesktopShell::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_pages && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
    if (m_fadeCover->isUncovering()) {
      // Its picture no longer fits the page.
      m_fadeCover->hideNow();
    }
    m_fadeCover->setGeometry(m_pages->geometry());
  }
  return QWidget::eventFilter(watched, event);
}

void DesktopShell::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), AppTheme::dark().background);
}

} // namespace zarv
