#pragma once

// A value that tells its listeners when it changes: the plain notifier of a
// piece of state. Listeners connect to changed() and read value().

#include <QObject>

#include <utility>

namespace zarv {

// The signal of every ValueNotifier (a class template cannot declare signals).
class ValueNotifierBase : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

Q_SIGNALS:
  // After the new value is in place.
  void changed();
};

template <typename T>
class ValueNotifier : public ValueNotifierBase {
public:
  explicit ValueNotifier(T initial = T(), QObject *parent = nullptr)
      : ValueNotifierBase(parent), m_value(std::move(initial)) {}

  const T &value() const { return m_value; }
  // Emits changed() only when the value differs.
  void setValue(T value) {
    if (value == m_value) {
      return;
    }
    m_value = std::move(value);
    Q_EMIT changed();
  }

  // Puts `value` in place and emits changed() without comparing the two (a
  // value of list size is compared where it is made, off the window's
  // thread); hands back the value it replaced, for the caller to let go.
  T exchangeValue(T value) {
    T old = std::exchange(m_value, std::move(value));
    Q_EMIT changed();
    return old;
  }

private:
  T m_value;
};

} // namespace zarv
