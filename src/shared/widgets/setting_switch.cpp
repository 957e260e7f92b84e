/*
 * Shows a new switch value at once, runs the owner's coroutine for it and puts the old value back
 * if that throws. From the flip until the coroutine ends m_applying is set, which turns away
 * further toggles and the owner's setValue(). The control is redrawn from m_value after each
 * change of state.
 */
#include "shared/widgets/setting_switch.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/i18n/user_message.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/transient_message.h"

#include <QCoroTask>
#include <QHBoxLayout>

namespace zarv {

SettingSwitch::SettingSwitch(bool value, Action action, QWidget *parent)
    : QWidget(parent), m_value(value), m_action(std::move(action)) {
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_switch = new CompactSwitch(this);
  m_switch->setObjectName(QStringLiteral("setting-switch-control"));
  layout->addWidget(m_switch);
  refreshControl();
}

// The running task holds its own reference to this flag, so it can still read it after the switch
// is destroyed.
SettingSwitch::~SettingSwitch() { *m_alive = false; }

void SettingSwitch::setValue(bool value) {
  if (m_applying) {
    return;
  }
  m_value = value;
  refreshControl();
}

void SettingSwitch::setAction(Action action) {
  m_action = std::move(action);
  refreshControl();
}

void SettingSwitch::toggle() { toggle(!m_value); }

void SettingSwitch::refreshControl() {
  m_switch->setValue(m_value);
  if (m_action && !m_applying) {
    m_switch->setOnChanged([this](bool value) { toggle(value); });
  } else {
    m_switch->setOnChanged({});
  }
}

void SettingSwitch::toggle(bool value) {
  if (m_applying || !m_action || !isEnabled() || value == m_value) {
    return;
  }
  const bool previous = m_value;
  m_value = value;
  m_applying = true;
  refreshControl();
  // The lambda captures nothing: its parameters are copied into the coroutine's frame, whereas
  // captures would die with the temporary lambda at the first suspension.
  runDetached(
      [](SettingSwitch *self, std::shared_ptr<bool> alive, Action action, bool value,
         bool previous) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
          co_await action(value);
        } catch (...) {
          failure = userMessage(std::current_exception());
        }
        // Checked after success and failure alike, before self is used.
        if (!*alive) {
          co_return;
        }
        self->m_applying = false;
        if (failure) {
          self->m_value = previous;
          TransientMessage::show(self, *failure);
        }
        self->refreshControl();
      }(this, m_alive, m_action, value, previous),
      QStringLiteral("setting switch"));
}

} // namespace zarv
