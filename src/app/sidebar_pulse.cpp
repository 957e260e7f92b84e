#include "app/sidebar_pulse.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <map>

namespace zarv {

namespace {

// One timer for every pulse on screen: their repaints fall into one pass and
// reach the screen in one update, and the process wakes once per step.
class PulseTicker : public QObject {
public:
  static void add(SidebarPulse *pulse, std::function<void()> tick) {
    if (s_instance == nullptr) {
      s_instance = new PulseTicker;
    }
    s_instance->m_ticks[pulse] = std::move(tick);
    if (!s_instance->m_timer.isActive()) {
      s_instance->m_timer.start();
    }
  }
  static void remove(SidebarPulse *pulse) {
    if (s_instance == nullptr) {
      return;
    }
    s_instance->m_ticks.erase(pulse);
    if (s_instance->m_ticks.empty()) {
      delete s_instance;
      s_instance = nullptr;
    }
  }
  static bool has(const SidebarPulse *pulse) {
    return s_instance != nullptr && s_instance->m_ticks.count(const_cast<SidebarPulse *>(pulse)) != 0;
  }

private:
  PulseTicker() {
    m_timer.setInterval(SidebarPulse::kIntervalMs);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
      // A tick may not add or remove pulses; copy anyway, to be safe.
      const auto ticks = m_ticks;
      for (const auto &entry : ticks) {
        entry.second();
      }
    });
  }

  static inline PulseTicker *s_instance = nullptr;
  QTimer m_timer;
  std::map<SidebarPulse *, std::function<void()>> m_ticks;
};

} // namespace

SidebarPulse::SidebarPulse(QWidget *widget)
    : QObject(widget), m_widget(widget), m_curve(new QVariantAnimation(this)) {
  // 0 -> 1 -> 0 over 3600 ms: 1800 ms each way. The curve is never started:
  // a running animation ticks at the display's rate, so the timer below sets
  // its time instead.
  m_curve->setDuration(3600);
  m_curve->setKeyValueAt(0.0, 0.0);
  m_curve->setKeyValueAt(0.5, 1.0);
  m_curve->setKeyValueAt(1.0, 0.0);
  m_curve->setLoopCount(-1);
  m_curve->setCurrentTime(0);
  m_widget->installEventFilter(this);
  updateRunning();
}

qreal SidebarPulse::value() const {
  const QVariant value = m_curve->currentValue();
  return value.isValid() ? value.toReal() : 0.0;
}

SidebarPulse::~SidebarPulse() { PulseTicker::remove(this); }

bool SidebarPulse::isRunning() const { return PulseTicker::has(this); }

bool SidebarPulse::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
  case QEvent::Show:
  case QEvent::Hide:
  case QEvent::ParentChange:
  case QEvent::WindowStateChange:
  case QEvent::Expose:
    // After the event has taken effect.
    QMetaObject::invokeMethod(this, &SidebarPulse::updateRunning, Qt::QueuedConnection);
    break;
  default:
    break;
  }
  return QObject::eventFilter(watched, event);
}

void SidebarPulse::updateRunning() {
  QWidget *window = m_widget->window();
  if (window != m_watchedWindow) {
    if (m_watchedWindow && m_watchedWindow != m_widget) {
      m_watchedWindow->removeEventFilter(this);
    }
    m_watchedWindow = window;
    if (window != m_widget) {
      window->installEventFilter(this);
    }
  }
  // The native window: a window manager minimises by unmapping it, which the
  // widgets only learn of as the window no longer being exposed.
  QWindow *surface = window->windowHandle();
  if (surface != m_watchedSurface) {
    if (m_watchedSurface) {
      m_watchedSurface->removeEventFilter(this);
    }
    m_watchedSurface = surface;
    if (surface != nullptr) {
      surface->installEventFilter(this);
    }
  }
  const bool onScreen =
      m_widget->isVisible() && !window->isMinimized() && surface != nullptr && surface->isExposed();
  if (onScreen == isRunning()) {
    return;
  }
  if (onScreen) {
    // Resume where it stood, not where the clock would have taken it.
    m_offsetMs = m_curve->currentTime();
    m_elapsed.start();
    PulseTicker::add(this, [this] { tick(); });
  } else {
    PulseTicker::remove(this);
  }
}

void SidebarPulse::tick() {
  m_curve->setCurrentTime(static_cast<int>((m_offsetMs + m_elapsed.elapsed()) % m_curve->duration()));
  m_widget->update();
}

} // namespace zarv
