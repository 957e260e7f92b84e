#include "shared/widgets/setting_switch.h"

#include "base/async/async.h"
#include "base/exceptions.h"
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
  layout->addWidget(m_switch);
  refreshControl();
}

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

void SettingSwitch::toggle() {
  if (m_action && isEnabled()) {
    change(!m_value);
  }
}

void SettingSwitch::refreshControl() {
  m_switch->setValue(m_value);
  if (m_action) {
    m_switch->setOnChanged([this](bool value) { change(value); });
  } else {
    m_switch->setOnChanged({});
  }
}

void SettingSwitch::change(bool value) {
  if (m_applying || !m_action || value == m_value) {
    return;
  }
  const bool previous = m_value;
  m_value = value;
  m_applying = true;
  m_switch->setValue(value);
  runDetached(
      [](SettingSwitch *self, std::shared_ptr<bool> alive, Action action, bool value,
         bool previous) -> QCoro::Task<void> {
        std::optional<QString> failure;
        try {
          co_await action(value);
        } catch (...) {
          failure = describeException(std::current_exception());
        }
        if (!*alive) {
          co_return;
        }
        self->m_applying = false;
        if (failure) {
          self->m_value = previous;
          self->m_switch->setValue(previous);
          TransientMessage::show(self, *failure);
        }
      }(this, m_alive, m_action, value, previous),
      QStringLiteral("setting switch"));
}

} // namespace zarv
