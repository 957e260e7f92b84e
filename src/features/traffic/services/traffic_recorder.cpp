#include "features/traffic/services/traffic_recorder.h"

namespace zarv {

TrafficRecorder::TrafficRecorder() : m_running(true) {}

TrafficRecorder::~TrafficRecorder() { m_running = false; }

} // namespace zarv
