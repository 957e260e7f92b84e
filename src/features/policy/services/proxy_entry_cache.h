#pragma once

// The core entries of the nodes' share links, kept between builds of the
// configuration document: a rebuild parses only the links that are new or
// changed. Keyed by the link itself (its UTF-8 bytes, shared with the node
// that holds it), so an edited link is a new entry and never meets its old
// one. Used by one builder at a time.
//
// An entry is kept as the document text of its members, serialized once: a
// rebuild copies bytes instead of copying and serializing a JSON tree per node.

#include <QByteArray>

#include <memory>

namespace zarv {

class ProxyEntryCache {
public:
  // The members of one proxy entry as they stand in the document, split
  // around "name" (which the document gives its own value): `beforeName` ends
  // with a member separator when not empty, `afterName` starts with one.
  struct Entry {
    QByteArray beforeName;
    QByteArray afterName;
  };

  ProxyEntryCache();
  ~ProxyEntryCache();

  // The serialized entry of a link, or nullptr.
  const Entry *find(const QByteArray &link) const;
  void insert(const QByteArray &link, Entry entry);
  // Drops the entries of links not used since the last call, so the cache
  // holds no more than one document's links.
  void dropUnused();
  void markUsed(const QByteArray &link);

  qsizetype size() const;
  // How many links were parsed for it (inserted) so far.
  qsizetype parses() const { return m_parses; }

private:
  struct Entries;
  std::unique_ptr<Entries> m_entries;
  qsizetype m_parses = 0;
};

} // namespace zarv
