#pragma once

// Whether the selected exit carried traffic lately: the exit's download
// counter in the core's per-outbound traffic block, compared with the last
// observation of the same core run and the same chain.

#include "base/json/json.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace zarv {

struct ProxyEgressTarget;

class ProxyTrafficActivity {
public:
  // True when the counter grew since an observation of the same session and
  // chain made at most `window` ago. Every readable observation is kept, so
  // the first one after a clear, a change of chain or a new core run answers
  // false.
  bool observe(const OrderedJson &connections, const ProxyEgressTarget &target, const QDateTime &now,
               std::chrono::milliseconds window);
  void clear();

  std::optional<QString> sessionId() const { return m_sessionId; }
  std::int64_t download() const { return m_download; }

private:
  std::optional<QString> m_sessionId;
  std::optional<QString> m_chainKey;
  std::int64_t m_download = 0;
  std::optional<QDateTime> m_observedAt;
};

} // namespace zarv
