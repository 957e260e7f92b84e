#pragma once

// Samples the proxy core's connection list into the traffic store. Created
// (and so started) by start-up; lives as long as the state container.

namespace zarv {

class TrafficRecorder {
public:
  TrafficRecorder();
  virtual ~TrafficRecorder();
  bool isRunning() const { return m_running; }

private:
  // Without a running proxy core there is nothing to sample yet.
  bool m_running = false;
};

} // namespace zarv
