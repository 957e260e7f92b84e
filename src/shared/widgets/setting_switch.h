#pragma once

// A switch whose change runs an asynchronous action. It shows the new value
// at once; when the action fails it returns to the old value and shows the
// failure's text in the window's message bar. A change made while one is
// being applied is ignored. Without an action it is disabled.

#include <QWidget>

#include <functional>
#include <memory>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class CompactSwitch;

class SettingSwitch : public QWidget {
  Q_OBJECT
public:
  using Action = std::function<QCoro::Task<void>(bool)>;

  SettingSwitch(bool value, Action action, QWidget *parent = nullptr);
  ~SettingSwitch() override;

  bool value() const { return m_value; }
  // The owner's value; ignored while a change is being applied.
  void setValue(bool value);
  // An empty action disables the switch.
  void setAction(Action action);
  bool isApplying() const { return m_applying; }
  CompactSwitch *control() const { return m_switch; }
  // What a press does.
  void toggle();

private:
  void change(bool value);
  void refreshControl();

  bool m_value;
  Action m_action;
  bool m_applying = false;
  CompactSwitch *m_switch;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zarv
