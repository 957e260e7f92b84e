#pragma once

// What the process rules need of the core runtime: the document the running
// core was started or last updated with, and the hot update of its process
// rules. The core runtime's bridge implements it.

#include <QCoroFwd>
#include <QString>
#include <QStringList>

#include <optional>

namespace zarv {

class ProcessRulesBridge {
public:
  virtual ~ProcessRulesBridge() = default;

  // The active configuration text; none when the bridge holds none.
  virtual std::optional<QString> activeConfiguration() const = 0;
  // The core is connected or recovering: an update reaches it.
  virtual bool isCoreRunning() const = 0;

  // Replaces the process-rule lines of the running core: the new rule list is
  // the two self rules, then `lines`, then the old list from the first
  // "GEOSITE,private,DIRECT" on, and the core reloads the document. Fails
  // with MihomoException when no configuration is active, when it is not a
  // JSON object with a rule list holding both self rules and that boundary,
  // when the core is neither connected nor recovering, or when the reload
  // fails (the runtime then stops the core and publishes the error).
  virtual QCoro::Task<void> updateProcessRules(QStringList lines) = 0;
};

} // namespace zarv
