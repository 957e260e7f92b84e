#include "app/desktop_startup.h"

#include "app/startup_spinner.h"
#include "app/startup_task.h"
#include "base/async/clock.h"
#include "base/container/app_container.h"
#include "base/diagnostics/connection_log.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/user_message.h"
#include "base/storage/storage_exception.h"
#include "base/memory/release_memory.h"
#include "platform/window_manager.h"
#include "shared/widgets/put_off_geometry.h"
#include "shared/widgets/unseen_drawing.h"
#include "shared/widgets/wrapped_label.h"

#include <QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace zarv {

namespace {

// How long after the desktop services have started memory is given back.
constexpr std::chrono::milliseconds kReleaseAfterStartup{1500};

// The desktop services start on a timer rather than a posted call: timers
// wait until the posted work is done, so the window's first paint comes
// first and the loop turns once between the two.
constexpr std::chrono::milliseconds kServicesAfterFirstPaint{1};

// The dark theme's colours for the start-up frame.
const char *kFrameStyle = R"(
#desktopStartupFrame { background-color: #05070D; }
#startupTitle { color: #F5F7FB; }
#startupMessage { color: #A9B1C3; font-size: 14px; }
#startupRetryButton {
  color: #F5F7FB; background: transparent; border: 1px solid #3A4357;
  border-radius: 8px; padding: 6px 16px;
}
#startupRetryButton:hover { border-color: #5B8CFF; }
)";

// A failure whose own text says what happened and what to do; other
// failures are told as "could not start", their text in the log.
QString failureTextForUser(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const DataFolderException &error) {
    return error.message();
  } catch (...) {
    return QString();
  }
}

} // namespace

DesktopStartup::DesktopStartup(Initializer initializer, FailureAction failureAction, Clock &clock, QWidget *parent)
    : QWidget(parent), m_initializer(std::move(initializer)), m_failureAction(std::move(failureAction)),
      m_clock(clock) {
  setObjectName(QStringLiteral("desktopStartup"));
  m_stack = new QStackedLayout(this);
  m_stack->setContentsMargins(0, 0, 0, 0);

  m_frame = new QWidget(this);
  m_frame->setObjectName(QStringLiteral("desktopStartupFrame"));
  m_frame->setAttribute(Qt::WA_StyledBackground);
  m_frame->setStyleSheet(QString::fromLatin1(kFrameStyle));
  m_frame->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  auto *frameLayout = new QVBoxLayout(m_frame);
  frameLayout->setContentsMargins(0, 0, 0, 0);
  auto *scroll = new QScrollArea(m_frame);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  frameLayout->addWidget(scroll);

  auto *page = new QWidget;
  auto *column = new QVBoxLayout(page);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  column->addStretch(1);
  auto *title = new QLabel(QStringLiteral("Zarv"), page);
  title->setObjectName(QStringLiteral("startupTitle"));
  QFont titleFont = title->font();
  titleFont.setPixelSize(28);
  title->setFont(titleFont);
  column->addWidget(title, 0, Qt::AlignHCenter);
  m_spinner = new StartupSpinner(page);
  m_spinner->setObjectName(QStringLiteral("startupSpinner"));
  QPalette spinnerPalette = m_spinner->palette();
  spinnerPalette.setColor(QPalette::Highlight, QColor(0x5B, 0x8C, 0xFF));
  m_spinner->setPalette(spinnerPalette);
  column->addWidget(m_spinner, 0, Qt::AlignHCenter);
  m_message = new WrappedLabel(page);
  m_message->setObjectName(QStringLiteral("startupMessage"));
  m_message->setAlignment(Qt::AlignCenter);
  m_message->setWordWrap(true);
  // Full width, so that a wrapped text gets the height it needs.
  column->addWidget(m_message);
  m_retry = new QPushButton(page);
  m_retry->setObjectName(QStringLiteral("startupRetryButton"));
  connect(m_retry, &QPushButton::clicked, this, &DesktopStartup::retry);
  column->addWidget(m_retry, 0, Qt::AlignHCenter);
  column->addStretch(1);
  scroll->setWidget(page);

  m_stack->addWidget(m_frame);
  updateView();
}

DesktopStartup::~DesktopStartup() = default;

AppContainer *DesktopStartup::container() const { return m_result ? m_result->container.get() : nullptr; }

void DesktopStartup::updateView() {
  m_spinner->setVisible(!m_failed);
  const QString failed = !m_failureText.isEmpty()
                             ? userMessage(m_failureText)
                             : AppI18n::pickCurrent(QStringLiteral("Zarv could not start. Please retry."),
                                                    QStringLiteral("启动失败，请重试"));
  // The frame starts before the interface's direction is known; the message
  // reads in its language's direction.
  m_message->setLayoutDirection(AppI18n::activeLanguage() == QLatin1String("ar") ? Qt::RightToLeft
                                                                                 : Qt::LeftToRight);
  m_message->setText(m_failed ? failed
                              : AppI18n::pickCurrent(QStringLiteral("Starting Zarv…"), QStringLiteral("正在启动 Zarv…")));
  m_retry->setText(AppI18n::pickCurrent(QStringLiteral("Retry"), QStringLiteral("重试")));
  // The icon's pictures are read from files the first time; only a failed
  // start needs them, so a start that goes well does not wait for them.
  if (m_failed && m_retry->icon().isNull()) {
    m_retry->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  }
  m_retry->setVisible(m_failed);
}

void DesktopStartup::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (m_attemptScheduled || m_waitingForFrame) {
    return;
  }
  // The show event comes before the window is exposed; the first attempt
  // waits until the start-up view has been painted, so that "Starting Zarv…"
  // is on screen while the initialiser works. A window that is never exposed
  // (started minimised, no compositor frame) must still start.
  m_waitingForFrame = true;
  m_frame->installEventFilter(this);
  QTimer::singleShot(kFirstFrameFallbackMs, this, [this] { startAfterFirstFrame(); });
}

bool DesktopStartup::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_frame && event->type() == QEvent::Paint && m_waitingForFrame) {
    // The paint goes to the screen when this event's repaint pass flushes;
    // a zero-time timer runs after that.
    QTimer::singleShot(0, this, [this] { startAfterFirstFrame(); });
  }
  return QWidget::eventFilter(watched, event);
}

void DesktopStartup::startAfterFirstFrame() {
  if (m_attemptScheduled) {
    return;
  }
  m_attemptScheduled = true;
  m_waitingForFrame = false;
  m_frame->removeEventFilter(this);
  Q_EMIT firstFrameShown();
  runDetached(attempt(), QStringLiteral("Start-up"));
}

void DesktopStartup::retry() {
  if (m_result) {
    return;
  }
  runDetached(attempt(), QStringLiteral("Start-up retry"));
}

QCoro::Task<void> DesktopStartup::attempt() {
  QPointer<DesktopStartup> self(this);
  m_failed = false;
  updateView();

  std::optional<DesktopStartupResult> result;
  std::exception_ptr failure;
  try {
    result.emplace(co_await m_initializer());
  } catch (...) {
    failure = std::current_exception();
  }

  if (failure) {
    ConnectionLog::instance().record(QStringLiteral("ERROR"), QStringLiteral("startup"), describeException(failure));
    if (!self) {
      co_return;
    }
    m_failed = true;
    m_failureText = failureTextForUser(failure);
    updateView();
    Q_EMIT attemptFailed();
    QTimer::singleShot(0, this, [this] {
      if (!m_failed) {
        return;
      }
      runDetached([](FailureAction action, Clock &clock) -> QCoro::Task<void> {
        co_await runDesktopStartupTask<void>(QStringLiteral("startup error window"), action, kStartupTaskTimeout,
                                             clock);
      }(m_failureAction, m_clock),
                  QStringLiteral("Start-up error window"));
    });
    co_return;
  }

  if (!self) {
    // The view is gone; so is the window the container was meant for.
    result->container->dispose();
    co_return;
  }
  m_result = std::move(result);
  QWidget *app = m_result->app.release();
  // Turns of their own, so that none holds the window long: the window joins
  // this view (each of its widgets takes the view's style), it is laid out in
  // this view's place (each widget polished as its size is asked), it is
  // drawn unseen a part at a time, then it shows and is drawn. It is this
  // view's child from here on.
  app->setParent(this);
  m_stack->addWidget(app);
  co_await sleepFor(Clock::system(), std::chrono::milliseconds(0));
  if (!self) {
    co_return;
  }
  if (QWidget *shown = m_stack->currentWidget(); shown != nullptr && shown != app) {
    app->setGeometry(shown->geometry());
  }
  sendPutOffGeometry(app);
  co_await sleepFor(Clock::system(), std::chrono::milliseconds(0));
  if (!self) {
    co_return;
  }
  // Its first drawing loads what later ones find ready (glyphs, fonts, the
  // icons' pictures): drawn unseen a part per turn first, so that the turn
  // that shows it copies ready pieces rather than holding the window for
  // all of that at once.
  QList<QPointer<QWidget>> parts;
  for (QWidget *part : unseenDrawingParts(app)) {
    parts.append(part);
  }
  for (const QPointer<QWidget> &part : parts) {
    if (part) {
      drawUnseen(part);
    }
    co_await sleepFor(Clock::system(), std::chrono::milliseconds(0));
    if (!self) {
      co_return;
    }
  }
  m_stack->setCurrentWidget(app);
  Q_EMIT appShown();
  // Start-up read and parsed the stored lists and built the first pages;
  // what those left freed goes back to the system once things settle, and
  // again after the desktop services have started.
  QTimer::singleShot(kReleaseAfterStartup, [] { releaseFreedMemory(); });
  QTimer::singleShot(kServicesAfterFirstPaint, this, [this] {
    QPointer<DesktopStartup> view(this);
    auto start = m_result->startDesktopServices;
    runDetached([](std::function<QCoro::Task<void>()> action, Clock &clock,
                   QPointer<DesktopStartup> view) -> QCoro::Task<void> {
      co_await runDesktopStartupTask<void>(QStringLiteral("desktop services"), action, std::nullopt, clock);
      if (view) {
        Q_EMIT view->desktopServicesFinished();
      }
      QTimer::singleShot(kReleaseAfterStartup, [] { releaseFreedMemory(); });
    }(start, m_clock, view),
                QStringLiteral("Desktop services"));
  });
}

} // namespace zarv
