#pragma once

// The values box_writer writes in round r of a burst, shared with the test
// that checks what a killed writer left behind.

#include "base/json/json.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <string>

namespace zarv::test::burst {

inline QStringList boxNames() {
  return {QStringLiteral("settings"), QStringLiteral("nodes_cache"), QStringLiteral("process_rules"),
          QStringLiteral("burst_extra")};
}
inline QStringList singleKeys() { return {QStringLiteral("s0"), QStringLiteral("s1"), QStringLiteral("s2")}; }
inline QStringList groupKeys() { return {QStringLiteral("g0"), QStringLiteral("g1"), QStringLiteral("g2")}; }

// Every JSON type, and now and then a value large enough to span several
// pages of the log, so that a kill can land inside one write.
inline OrderedJson value(const QString &box, const QString &key, qint64 round) {
  OrderedJson v = OrderedJson::object();
  v["round"] = round;
  v["where"] = (box + QLatin1Char('/') + key).toStdString();
  v["fraction"] = static_cast<double>(round) + 0.25;
  v["text"] = "节点-" + std::to_string(round);
  v["flag"] = round % 2 == 0;
  v["nested"] = OrderedJson::array({round, OrderedJson::object({{"z", round * 3}, {"a", nullptr}})});
  if (round % 3 == 0) {
    v["padding"] = std::string(static_cast<std::size_t>(6000 + (round % 7) * 1000), 'x');
  }
  return v;
}

inline OrderedJson nodes(qint64 round) {
  return OrderedJson::array({OrderedJson::object({{"id", 1}, {"round", round}}),
                             OrderedJson::object({{"id", 2}, {"round", round}})});
}
inline OrderedJson subscriptions(qint64 round) {
  return OrderedJson::array({OrderedJson::object({{"id", 7}, {"round", round}})});
}

} // namespace zarv::test::burst
