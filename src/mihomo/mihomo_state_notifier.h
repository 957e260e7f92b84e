#pragma once

// Holds the current MihomoState and tells every listener about each value
// set, equal or not: every publication is news (a repeated error, for one).

#include "mihomo/mihomo_state.h"

#include <QObject>

namespace zarv {

class MihomoStateNotifier : public QObject {
  Q_OBJECT
public:
  explicit MihomoStateNotifier(QObject *parent = nullptr) : QObject(parent) {}

  const MihomoState &value() const { return m_value; }
  void setValue(const MihomoState &value) {
    m_value = value;
    Q_EMIT changed(m_value);
  }

Q_SIGNALS:
  void changed(const zarv::MihomoState &state);

private:
  MihomoState m_value;
};

} // namespace zarv
