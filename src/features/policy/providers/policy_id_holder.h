#pragma once

// A settable optional policy id: the active one, the one being activated, or
// the one shown in the editor.

#include <QObject>

#include <optional>

namespace zarv {

class PolicyIdHolder : public QObject {
  Q_OBJECT
public:
  explicit PolicyIdHolder(std::optional<qint64> initial = std::nullopt, QObject *parent = nullptr);

  std::optional<qint64> value() const { return m_value; }
  // Emits changed only when the value differs.
  void set(std::optional<qint64> value);

Q_SIGNALS:
  void changed();

private:
  std::optional<qint64> m_value;
};

} // namespace zarv
