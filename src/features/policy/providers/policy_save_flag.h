#pragma once

// True while the editor saves a policy; actions that would drop the draft
// refuse meanwhile.

#include <QObject>

namespace zarv {

class PolicySaveFlag : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  bool value() const { return m_value; }
  void set(bool value);

Q_SIGNALS:
  void changed();

private:
  bool m_value = false;
};

} // namespace zarv
