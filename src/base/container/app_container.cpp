/*
 * Creates providers on demand and keeps them in creation order. A read goes through obtain(),
 * which returns the stored slot or runs the registered factory and passes the result to adopt(). A
 * slot is stored only after its factory returns, so whatever that factory read sits earlier in
 * m_entries, and dispose() can destroy from the back.
 */
#include "base/container/app_container.h"

#include "base/exceptions.h"

#include <QString>

#include <algorithm>

namespace zarv {

namespace {
QString nameOf(const char *name) { return QString::fromLatin1(name); }
} // namespace

AppContainer::AppContainer(BoxStore &boxes) : m_boxes(boxes) {}

AppContainer::~AppContainer() { dispose(); }

void AppContainer::addFactory(std::type_index key, const char *name, SlotFactory make) {
  for (const Registration &registration : m_factories) {
    if (registration.key == key) {
      throw StateError(QStringLiteral("Provider %1 is registered twice").arg(nameOf(name)));
    }
  }
  m_factories.push_back(Registration{key, std::move(make)});
}

// Null means not created yet; after disposal this throws instead, so find() throws then too.
AppContainer::Slot *AppContainer::lookup(std::type_index key, const char *name) const {
  if (m_disposed) {
    throw StateError(QStringLiteral("The state container was disposed; cannot read %1").arg(nameOf(name)));
  }
  for (const Entry &entry : m_entries) {
    if (entry.key == key) {
      return entry.slot.get();
    }
  }
  return nullptr;
}

AppContainer::Slot &AppContainer::obtain(std::type_index key, const char *name) {
  if (Slot *existing = lookup(key, name)) {
    return *existing;
  }
  const auto registration = std::find_if(m_factories.begin(), m_factories.end(),
                                         [&key](const Registration &candidate) { return candidate.key == key; });
  if (registration == m_factories.end()) {
    throw StateError(QStringLiteral("Provider %1 is not registered").arg(nameOf(name)));
  }
  // Keys whose factories are still running: if A's factory reads B and B's reads A, the second
  // request for A stops here instead of recursing without end.
  if (std::find(m_creating.begin(), m_creating.end(), key) != m_creating.end()) {
    throw StateError(QStringLiteral("Provider %1 needs itself").arg(nameOf(name)));
  }
  // A factory may read other providers, which may register more factories;
  // copy it so that growth of the table does not pull it from under the call.
  const SlotFactory make = registration->make;
  m_creating.push_back(key);
  std::unique_ptr<Slot> slot;
  try {
    slot = make(*this);
  } catch (...) {
    // Left in the list, the key would make a later retry fail as needing itself.
    m_creating.erase(std::find(m_creating.begin(), m_creating.end(), key));
    throw;
  }
  m_creating.erase(std::find(m_creating.begin(), m_creating.end(), key));
  // The slot is on the heap, so this reference survives the move and any growth of m_entries.
  Slot &made = *slot;
  adopt(key, name, std::move(slot));
  return made;
}

void AppContainer::adopt(std::type_index key, const char *name, std::unique_ptr<Slot> slot) {
  if (lookup(key, name)) {
    throw StateError(QStringLiteral("Provider %1 already exists").arg(nameOf(name)));
  }
  m_entries.push_back(Entry{key, name, std::move(slot)});
}

std::vector<std::string> AppContainer::createdProviders() const {
  std::vector<std::string> names;
  names.reserve(m_entries.size());
  for (const Entry &entry : m_entries) {
    names.emplace_back(entry.name);
  }
  return names;
}

void AppContainer::dispose() {
  if (m_disposed) {
    return;
  }
  // Set before the loop, so a destructor that reads a provider gets StateError instead of creating
  // a new one.
  m_disposed = true;
  while (!m_entries.empty()) {
    // Pop before destroying so a destructor never sees itself listed.
    Entry last = std::move(m_entries.back());
    m_entries.pop_back();
    last.slot.reset();
  }
}

} // namespace zarv
