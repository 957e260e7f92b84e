#pragma once

// One entry of the free catalog and the outcome of importing one.

#include "base/json/json.h"

#include <QList>
#include <QString>

namespace zarv {

struct FreeSubscription {
  qint64 id = 0;
  QString name;
  QString url;

  OrderedJson toJson() const;
  // The entries of a raw catalog list that are usable, in order; the first
  // of two entries with one id wins. Throws FormatException "Invalid
  // subscription catalog" when `raw` is not a list.
  static QList<FreeSubscription> parse(const OrderedJson &raw);

  bool operator==(const FreeSubscription &other) const = default;
};

enum class FreeImportStatus { added, existing, failed };

struct FreeImportResult {
  FreeImportStatus status = FreeImportStatus::failed;
  int nodeCount = 0;

  bool operator==(const FreeImportResult &other) const = default;
};

} // namespace zarv
