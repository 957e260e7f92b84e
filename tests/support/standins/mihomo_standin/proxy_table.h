#pragma once

#include "base/json/json.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace zarv::standin {

class CoreDocument;
class Scenario;

// What a delay test of one proxy does, from the scenario's "delays".
struct DelayBehaviour {
  int delay = 100;  // answered delay in ms (0 allowed)
  int status = 200; // a non-2xx status answers a failure instead
  int waitMs = 0;   // wait before answering
  bool hang = false; // never answer
};

// The proxies and groups of the running document with each group's choice.
class ProxyTable {
public:
  // Takes the document's proxies and groups. A group keeps its choice across
  // a reload while that member is still in it; a new group starts on the
  // scenario's "groupNow" entry or on its first member.
  void rebuild(const CoreDocument &document, const Scenario &scenario);

  bool contains(const QString &name) const;
  bool isGroup(const QString &name) const;
  QStringList members(const QString &group) const;

  enum class Selection { Done, UnknownGroup, NotSelectable, UnknownMember };
  Selection select(const QString &group, const QString &member);

  // name, its "now", that one's "now" ... up to a leaf; a loop ends the walk.
  QStringList walk(const QString &name) const;
  // The chain a relayed connection reports, outbound first:
  // [leaf, ..., group] through "Proxy" (else "ZARV-PROBE", else the first
  // group), or ["DIRECT"] without groups.
  QStringList relayChains() const;
  QStringList proxyNames() const;

  DelayBehaviour delayBehaviour(const QString &name, const Scenario &scenario) const;

  // The answer of GET /proxies (the value of its "proxies" key) or of one entry.
  OrderedJson toJson() const;
  OrderedJson entryJson(const QString &name) const;

private:
  struct Entry {
    QString name;
    QString type; // as written in the document; built-ins "Direct"/"Reject"
    QString server;
    bool group = false;
    QStringList members;
    QString now;
  };
  QList<Entry> m_entries;
  QHash<QString, qsizetype> m_index;
};

} // namespace zarv::standin
