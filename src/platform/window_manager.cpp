/*
 * Keeps unowned listener pointers, each at most once, and passes close requests on to them; a
 * listener must be removed before it is destroyed.
 */
#include "platform/window_manager.h"

#include <algorithm>

namespace zarv {

void WindowManager::addListener(WindowListener *listener) {
  if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end()) {
    m_listeners.push_back(listener);
  }
}

void WindowManager::removeListener(WindowListener *listener) {
  m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

void WindowManager::notifyClose() {
  // A listener may remove itself while being told.
  const std::vector<WindowListener *> listeners = m_listeners;
  for (WindowListener *listener : listeners) {
    // Skips a listener that an earlier one removed; one added meanwhile waits for the next call.
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end()) {
      listener->onWindowClose();
    }
  }
}

} // namespace zarv
