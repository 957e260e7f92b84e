#pragma once

// The box "process_rules": the process rules and the last scan of installed
// applications.

#include "base/json/json.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zarv {

class Box;
struct BoxLocation;

class ProcessRulesCache {
public:
  explicit ProcessRulesCache(Box *box);

  Box *box() const { return m_box; }
  // The key the rules are stored under (for a read on a worker).
  static QString rulesKey();

  // The rule maps; a value that is not a list reads as empty, non-maps are skipped.
  std::vector<OrderedJson> readRawRules() const;
  void writeRawRules(const std::vector<OrderedJson> &rules);
  // On a worker, on a connection of its own: the scan result, its layout
  // version and the time of the scan, in one transaction. A commit may wait
  // for the disk, which the window's thread never does. Returns the keys
  // written, for Box::announceWritten on the box's thread. Failures throw
  // StorageException.
  static QStringList writeInstalledApps(const BoxLocation &box, const std::vector<OrderedJson> &apps);

private:
  Box *m_box;
};

} // namespace zarv
