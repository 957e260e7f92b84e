/*
 * Keeps proxies and groups in one list with a name-to-position index beside it. rebuild() fills
 * both from a parsed document and carries group choices over, select() changes a choice, and
 * walk() follows the choices from a group down to its leaf; relay chains and delay answers are
 * both built on that walk. Positions hold until the next rebuild(), and names must be unique for
 * the index to work, which CoreDocument::read enforces.
 */
#include "proxy_table.h"

#include "core_document.h"
#include "scenario.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace zarv::standin {

namespace {

// The type names the real core reports for groups.
QString reportedGroupType(const QString &type) {
  if (type == QLatin1String("select")) return QStringLiteral("Selector");
  if (type == QLatin1String("url-test")) return QStringLiteral("URLTest");
  if (type == QLatin1String("fallback")) return QStringLiteral("Fallback");
  if (type == QLatin1String("load-balance")) return QStringLiteral("LoadBalance");
  return type;
}

// A bare number replaces the delay alone, and an object overrides just the keys it has: with a
// base delay of 100, {"waitMs": 50} keeps 100 and waits 50. Other JSON kinds leave the base as it
// is.
DelayBehaviour behaviourFrom(const OrderedJson &value, DelayBehaviour base) {
  if (value.is_number()) {
    base.delay = value.get<int>();
  } else if (value.is_object()) {
    base.delay = value.value("delay", base.delay);
    base.status = value.value("status", base.status);
    base.waitMs = value.value("waitMs", base.waitMs);
    base.hang = value.value("hang", base.hang);
  }
  return base;
}

} // namespace

void ProxyTable::rebuild(const CoreDocument &document, const Scenario &scenario) {
  // The choices live in the entries themselves, so they are saved before the list is cleared.
  QHash<QString, QString> previous;
  for (const Entry &entry : m_entries) {
    if (entry.group) {
      previous.insert(entry.name, entry.now);
    }
  }
  m_entries.clear();
  m_index.clear();
  m_entries.append({QStringLiteral("DIRECT"), QStringLiteral("Direct"), {}, false, {}, {}});
  m_entries.append({QStringLiteral("REJECT"), QStringLiteral("Reject"), {}, false, {}, {}});
  for (const ProxyEntry &proxy : document.proxies) {
    m_entries.append({proxy.name, proxy.type, proxy.server, false, {}, {}});
  }
  const OrderedJson groupNow = scenario.data().value("groupNow", OrderedJson::object());
  for (const GroupEntry &group : document.groups) {
    Entry entry{group.name, group.type, {}, true, group.members, group.members.value(0)};
    const std::string key = group.name.toStdString();
    // An earlier choice that is still a member beats the scenario's "groupNow", which in turn
    // beats the first member. A "groupNow" value that is not a member leaves the first one chosen.
    if (previous.contains(group.name) && group.members.contains(previous.value(group.name))) {
      entry.now = previous.value(group.name);
    } else if (groupNow.is_object() && groupNow.contains(key) && groupNow[key].is_string()) {
      const QString wanted = QString::fromStdString(groupNow[key].get<std::string>());
      if (group.members.contains(wanted)) {
        entry.now = wanted;
      }
    }
    m_entries.append(entry);
  }
  for (qsizetype i = 0; i < m_entries.size(); ++i) {
    m_index.insert(m_entries[i].name, i);
  }
}

bool ProxyTable::contains(const QString &name) const { return m_index.contains(name); }

bool ProxyTable::isGroup(const QString &name) const {
  return m_index.contains(name) && m_entries[m_index.value(name)].group;
}

QStringList ProxyTable::members(const QString &group) const {
  return isGroup(group) ? m_entries[m_index.value(group)].members : QStringList();
}

// The tests go from group to member and the choice changes after all have passed, so a refused
// request leaves the old one in place.
ProxyTable::Selection ProxyTable::select(const QString &group, const QString &member) {
  if (!m_index.contains(group)) {
    return Selection::UnknownGroup;
  }
  Entry &entry = m_entries[m_index.value(group)];
  // Like the real core: selectors and the automatic groups that accept a
  // forced choice; a load balancer has nothing to choose.
  if (!entry.group || entry.type == QLatin1String("load-balance")) {
    return Selection::NotSelectable;
  }
  if (!entry.members.contains(member)) {
    return Selection::UnknownMember;
  }
  entry.now = member;
  return Selection::Done;
}

// Returns the path with the starting name first. A name already in the chain ends the walk, so
// groups that choose each other, A to B to A, give [A, B] instead of looping; an unknown name
// gives an empty list.
QStringList ProxyTable::walk(const QString &name) const {
  QStringList chain;
  QString current = name;
  while (m_index.contains(current) && !chain.contains(current)) {
    chain.append(current);
    const Entry &entry = m_entries[m_index.value(current)];
    if (!entry.group || entry.now.isEmpty()) {
      break;
    }
    current = entry.now;
  }
  return chain;
}

QStringList ProxyTable::relayChains() const {
  QString start;
  for (const char *name : {"Proxy", "ZARV-PROBE"}) {
    if (isGroup(QLatin1String(name))) {
      start = QLatin1String(name);
      break;
    }
  }
  if (start.isEmpty()) {
    for (const Entry &entry : m_entries) {
      if (entry.group) {
        start = entry.name;
        break;
      }
    }
  }
  if (start.isEmpty()) {
    return {QStringLiteral("DIRECT")};
  }
  // Reversed so that the leaf comes first: if Proxy has chosen auto and auto has chosen node-a,
  // the result is [node-a, auto, Proxy].
  QStringList chain = walk(start);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

QStringList ProxyTable::proxyNames() const {
  QStringList names;
  for (const Entry &entry : m_entries) {
    // DIRECT and REJECT carry no server, so this test drops them, as it does a proxy written
    // without one.
    if (!entry.group && !entry.server.isEmpty()) {
      names.append(entry.name);
    }
  }
  return names;
}

DelayBehaviour ProxyTable::delayBehaviour(const QString &name, const Scenario &scenario) const {
  DelayBehaviour behaviour;
  behaviour.delay = static_cast<int>(scenario.number("defaultDelay", behaviour.delay));
  const QStringList chain = walk(name);
  const QString leaf = chain.isEmpty() ? name : chain.last();
  // Set before the scenario's "delays" are consulted, so an entry with its own "status" overrides
  // the 503, while a plain number keeps it.
  if (leaf.startsWith(QLatin1String("REJECT"))) {
    behaviour.status = 503;
  }
  const OrderedJson delays = scenario.data().value("delays", OrderedJson::object());
  if (!delays.is_object()) {
    return behaviour;
  }
  // The name asked for first (a group may have its own answer), then the
  // leaf it leads to, then the leaf's server.
  QStringList keys{name, leaf};
  if (m_index.contains(leaf)) {
    keys.append(m_entries[m_index.value(leaf)].server);
  }
  for (const QString &key : keys) {
    const std::string k = key.toStdString();
    if (!key.isEmpty() && delays.contains(k)) {
      return behaviourFrom(delays[k], behaviour);
    }
  }
  return behaviour;
}

// The name must be in the table: for an unknown one the index yields 0, which is the position of
// DIRECT.
OrderedJson ProxyTable::entryJson(const QString &name) const {
  const Entry &entry = m_entries[m_index.value(name)];
  OrderedJson json = OrderedJson::object();
  json["name"] = entry.name.toStdString();
  json["type"] = (entry.group ? reportedGroupType(entry.type) : entry.type).toStdString();
  json["udp"] = true;
  json["history"] = OrderedJson::array();
  if (entry.group) {
    json["now"] = entry.now.toStdString();
    OrderedJson all = OrderedJson::array();
    for (const QString &member : entry.members) {
      all.push_back(member.toStdString());
    }
    json["all"] = std::move(all);
  }
  return json;
}

OrderedJson ProxyTable::toJson() const {
  OrderedJson proxies = OrderedJson::object();
  for (const Entry &entry : m_entries) {
    proxies[entry.name.toStdString()] = entryJson(entry.name);
  }
  return proxies;
}

} // namespace zarv::standin
