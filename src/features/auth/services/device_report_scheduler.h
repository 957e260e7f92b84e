#pragma once

// Sends the periodic device report. Its provider starts it on creation and
// stops it when the state container is disposed.

namespace zarv {

class DeviceReportScheduler {
public:
  virtual ~DeviceReportScheduler();
  virtual void start();
  virtual void dispose();
  bool isStarted() const { return m_started; }

private:
  bool m_started = false;
};

} // namespace zarv
