#pragma once

// The proxy core's live connections as GET /connections answers them, read
// into immutable records.

#include "base/json/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

struct Connection {
  QString id;
  QString network = QStringLiteral("tcp");
  QString host;
  QString destinationIP;
  QString destinationPort;
  QString process;
  QString processPath;
  std::int64_t pid = 0;
  QString iconPath; // set only by enrichment
  std::int64_t upload = 0;
  std::int64_t download = 0;
  QDateTime start;
  QStringList chains; // first: the outbound that carries the connection
  QString rule;
  QString rulePayload;

  // Throws FormatException when a field has a type it cannot take.
  static Connection fromJson(const OrderedJson &entry);

  // Each given value replaces its field; the rest is copied.
  Connection copyWithProcess(const std::optional<QString> &iconPath, const std::optional<QString> &process = {},
                             const std::optional<QString> &processPath = {}) const;

  // The first chain element; "—" when the chain is empty.
  QString outbound() const;
  // Only the exact word REJECT, in any case.
  bool isRejected() const;
  // Neither direct, nor rejected, nor without a chain.
  bool isProxied() const;
  bool isDirect() const;
  QString targetHost() const;
  QString targetIp() const;
};

struct ConnectionsSnapshot {
  QList<Connection> connections;
  std::int64_t downloadTotal = 0;
  std::int64_t uploadTotal = 0;

  // Throws FormatException as Connection::fromJson does.
  static ConnectionsSnapshot fromJson(const OrderedJson &answer);
  // The same from the reply's bytes, read in one pass straight into the
  // records (a busy core's reply holds thousands of connections; no JSON tree
  // is built). JSON that is not an object reads as an empty snapshot. Bytes
  // that are not JSON throw ControllerAnswerUnreadableException (kind
  // notJson), JSON nested deeper than json::kMaxParseDepth FormatException:
  // an answer gone wrong must not pass for an empty list.
  static ConnectionsSnapshot fromReply(const QByteArray &reply);
  static const ConnectionsSnapshot &empty();
  ConnectionsSnapshot copyWithConnections(QList<Connection> connections) const;
};

// Reads one GET /connections reply after another, each as
// ConnectionsSnapshot::fromReply would, keeping what it made of the last one:
// a connection whose fields are all as before but its byte counters is taken
// over with the new counters instead of being read anew, and texts that recur
// (processes, rules, chains) are shared. One reader per stream of replies.
class ConnectionsReader {
public:
  ConnectionsReader();
  ~ConnectionsReader();
  ConnectionsReader(const ConnectionsReader &) = delete;
  ConnectionsReader &operator=(const ConnectionsReader &) = delete;

  ConnectionsSnapshot read(const QByteArray &reply);
  // As read, on a worker (a busy core's list takes a while to read). The
  // reader goes with the work: its owner must not use it until this is done.
  static QCoro::Task<ConnectionsSnapshot> readOnWorker(std::shared_ptr<ConnectionsReader> reader, QByteArray reply);

  struct Memory; // what one reply leaves for the next

private:
  std::unique_ptr<Memory> m_memory;
};

} // namespace zarv
