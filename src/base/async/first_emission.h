#pragma once

// Awaiting a signal: `co_await firstEmission(object, &Class::signal)` resumes
// the coroutine once, on a later turn of the event loop, after the first
// emission that follows the start of the wait.
//
// A signal can fire more than once before the waiter runs again (a notifier
// that changes twice in one turn). Waiting through qCoro(object, &signal)
// queues one wake-up per emission, and the second one resumes a coroutine
// that has already gone on or ended. This wait takes the first emission only,
// and a wake-up still queued when the wait is gone is dropped.
//
// With a time limit the wait also ends when the limit runs out; co_await
// gives whether the signal came. An object that is already gone gives false
// at once. A wait whose object is deleted before it emits is never resumed:
// the coroutine has nothing to go on with.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace zarv {

class FirstEmissionWait {
public:
  // Connects the awaited signal to `fire`, with `context` as the receiver.
  using Connector = std::function<QMetaObject::Connection(QObject *context, std::function<void()> fire)>;

  FirstEmissionWait(QObject *object, Connector connect, std::chrono::milliseconds limit);
  // Moved only before the wait begins (the coroutine machinery may move it
  // into place); the wake-up made in await_suspend points at this object.
  FirstEmissionWait(FirstEmissionWait &&other) noexcept;
  FirstEmissionWait(const FirstEmissionWait &) = delete;
  FirstEmissionWait &operator=(const FirstEmissionWait &) = delete;
  FirstEmissionWait &operator=(FirstEmissionWait &&) = delete;
  ~FirstEmissionWait();

  bool await_ready() const noexcept { return m_object.isNull(); }
  void await_suspend(std::coroutine_handle<> waiter);
  bool await_resume() const noexcept { return m_emitted; }

private:
  void finish(bool emitted);

  QPointer<QObject> m_object;
  Connector m_connect;
  std::chrono::milliseconds m_limit;
  std::coroutine_handle<> m_waiter;
  // Receives the signal and owns the time limit; gone with the wait, and
  // with it the connection.
  std::unique_ptr<QObject> m_context;
  QMetaObject::Connection m_connection;
  QTimer *m_timer = nullptr; // owned by m_context
  // Held while the wait exists: a queued wake-up finds it gone otherwise.
  std::shared_ptr<bool> m_alive;
  bool m_finished = false;
  bool m_emitted = false;
};

inline FirstEmissionWait::FirstEmissionWait(QObject *object, Connector connect, std::chrono::milliseconds limit)
    : m_object(object), m_connect(std::move(connect)), m_limit(limit) {}

inline FirstEmissionWait::FirstEmissionWait(FirstEmissionWait &&other) noexcept
    : m_object(std::move(other.m_object)), m_connect(std::move(other.m_connect)), m_limit(other.m_limit) {}

inline FirstEmissionWait::~FirstEmissionWait() = default;

inline void FirstEmissionWait::await_suspend(std::coroutine_handle<> waiter) {
  m_waiter = waiter;
  m_alive = std::make_shared<bool>(true);
  m_context = std::make_unique<QObject>();
  m_connection = m_connect(m_context.get(), [this] { finish(true); });
  if (m_limit.count() >= 0) {
    m_timer = new QTimer(m_context.get());
    m_timer->setSingleShot(true);
    QObject::connect(m_timer, &QTimer::timeout, m_context.get(), [this] { finish(false); });
    m_timer->start(m_limit);
  }
}

inline void FirstEmissionWait::finish(bool emitted) {
  if (m_finished) {
    return;
  }
  m_finished = true;
  m_emitted = emitted;
  // No further emission or time-out reaches this wait.
  QObject::disconnect(m_connection);
  if (m_timer) {
    m_timer->stop();
  }
  // Resumed from the event loop, never from inside the emitter.
  std::weak_ptr<bool> alive = m_alive;
  const std::coroutine_handle<> waiter = m_waiter;
  QTimer::singleShot(0, [alive, waiter] {
    if (alive.lock()) {
      waiter.resume();
    }
  });
}

template <typename T, typename Signal>
FirstEmissionWait firstEmission(T *object, Signal signal,
                                std::chrono::milliseconds limit = std::chrono::milliseconds(-1)) {
  return FirstEmissionWait(
      object,
      [object, signal](QObject *context, std::function<void()> fire) {
        return QObject::connect(object, signal, context, [fire = std::move(fire)] { fire(); });
      },
      limit);
}

} // namespace zarv
