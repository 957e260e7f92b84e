/*
 * Pairs each cached entry with a mark that tells the sweep which links the latest build needed.
 * Looking an entry up leaves its mark alone, so the caller marks each hit itself, and sweeps once
 * the build's hits and inserts are done.
 */
#include "features/policy/services/proxy_entry_cache.h"

#include <QHash>

namespace zarv {

struct ProxyEntryCache::Entries {
  struct Slot {
    Entry entry;
    bool used = true;
  };
  QHash<QByteArray, Slot> slots;
};

ProxyEntryCache::ProxyEntryCache() : m_entries(std::make_unique<Entries>()) {}

ProxyEntryCache::~ProxyEntryCache() = default;

const ProxyEntryCache::Entry *ProxyEntryCache::find(const QByteArray &link) const {
  const auto it = m_entries->slots.constFind(link);
  // Points into the hash: copy the entry before the next insert or sweep.
  return it == m_entries->slots.constEnd() ? nullptr : &it->entry;
}

void ProxyEntryCache::insert(const QByteArray &link, Entry entry) {
  m_entries->slots.insert(link, Entries::Slot{std::move(entry), true});
  ++m_parses;
}

qsizetype ProxyEntryCache::size() const { return m_entries->slots.size(); }

void ProxyEntryCache::markUsed(const QByteArray &link) {
  const auto it = m_entries->slots.find(link);
  if (it != m_entries->slots.end()) {
    it->used = true;
  }
}

void ProxyEntryCache::dropUnused() {
  for (auto it = m_entries->slots.begin(); it != m_entries->slots.end();) {
    if (!it->used) {
      it = m_entries->slots.erase(it);
    } else {
      // An entry inserted before one sweep survives it, then goes at the next unless marked in
      // between.
      it->used = false;
      ++it;
    }
  }
}

} // namespace zarv
