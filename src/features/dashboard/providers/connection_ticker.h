#pragma once

// Emits the current time once a second, so that views showing durations can
// redraw them.

#include <QDateTime>
#include <QObject>

namespace zarv {

class Clock;

class ConnectionTicker : public QObject {
  Q_OBJECT
public:
  explicit ConnectionTicker(Clock &clock, QObject *parent = nullptr);

Q_SIGNALS:
  void ticked(const QDateTime &nowUtc);

private:
  void schedule();

  Clock &m_clock;
};

} // namespace zarv
