#pragma once

// A small on/off switch for settings rows and lists. It shows the value it is
// given and reports a toggle through its callback; the owner decides whether
// the value changes (and calls setValue). Without a callback it is disabled.

#include <QAbstractButton>

#include <functional>

namespace zarv {

class CompactSwitch : public QAbstractButton {
  Q_OBJECT
public:
  using OnChanged = std::function<void(bool)>;

  explicit CompactSwitch(QWidget *parent = nullptr);
  CompactSwitch(bool value, OnChanged onChanged, QWidget *parent = nullptr);

  bool value() const { return m_value; }
  void setValue(bool value);
  // An empty callback disables the switch.
  void setOnChanged(OnChanged onChanged);

  QSize sizeHint() const override { return {42, 26}; }
  QSize minimumSizeHint() const override { return {42, 26}; }

protected:
  void paintEvent(QPaintEvent *event) override;
  void nextCheckState() override {}
  bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

private:
  void handleClick();

  bool m_value = false;
  OnChanged m_onChanged;
};

} // namespace zarv
