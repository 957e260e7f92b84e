#pragma once

// The one state container of the application: a registry of providers.
// Start-up creates it after the settings boxes are open, the composition root
// registers the providers the application uses, and shutdown disposes it.
//
// A provider is named by a key type of its own, declared beside its accessor
// in the providers file of the folder that owns it:
//
//   struct NodesCacheProviderKey {
//     using Type = NodesCache;                                  // what it holds
//     static constexpr const char *name = "nodesCacheProvider"; // its accessor
//   };
//
// Two providers of the same class have two keys. The container creates a
// provider's object on first read and destroys the created objects in the
// reverse order of their creation, so a provider outlives everything built
// on it.

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

namespace zarv {

class BoxStore;

class AppContainer {
public:
  template <typename Key> using Factory = std::function<std::unique_ptr<typename Key::Type>(AppContainer &)>;
  template <typename Key> using UnownedFactory = std::function<typename Key::Type &(AppContainer &)>;

  explicit AppContainer(BoxStore &boxes);
  ~AppContainer();
  AppContainer(const AppContainer &) = delete;
  AppContainer &operator=(const AppContainer &) = delete;

  BoxStore &boxStore() const { return m_boxes; }

  // How the provider of `Key` is made. A key is registered once.
  template <typename Key> void registerProvider(Factory<Key> make) {
    addFactory(typeid(Key), Key::name, [make = std::move(make)](AppContainer &container) -> std::unique_ptr<Slot> {
      auto slot = std::make_unique<Held<Key>>();
      slot->owned = make(container);
      slot->object = slot->owned.get();
      return slot;
    });
  }
  // For objects the container hands out but does not own (process-wide
  // objects, or parts of another provider).
  template <typename Key> void registerUnownedProvider(UnownedFactory<Key> find) {
    addFactory(typeid(Key), Key::name, [find = std::move(find)](AppContainer &container) -> std::unique_ptr<Slot> {
      auto slot = std::make_unique<Held<Key>>();
      slot->object = &find(container);
      return slot;
    });
  }

  // The provider's object, created on first read. Throws StateError when the
  // key is not registered, after disposal, and when a provider needs itself.
  template <typename Key> typename Key::Type &get() { return *held<Key>(obtain(typeid(Key), Key::name)).object; }

  // The provider's object if it was created, without creating it: shutdown
  // stops only what exists.
  template <typename Key> typename Key::Type *find() const {
    Slot *slot = lookup(typeid(Key), Key::name);
    return slot ? held<Key>(*slot).object : nullptr;
  }

  // Puts `object` in place of a provider before its first read, for tests and
  // for platform stand-ins. Needs no registration.
  template <typename Key> void overrideProvider(std::unique_ptr<typename Key::Type> object) {
    auto slot = std::make_unique<Held<Key>>();
    slot->owned = std::move(object);
    slot->object = slot->owned.get();
    adopt(typeid(Key), Key::name, std::move(slot));
  }

  // Destroys every created provider, newest first. Reading a provider
  // afterwards is a programming error and throws StateError.
  void dispose();
  bool isDisposed() const { return m_disposed; }

  // Names of the providers created so far, in creation order.
  std::vector<std::string> createdProviders() const;

private:
  struct Slot {
    virtual ~Slot() = default;
  };
  template <typename Key> struct Held final : Slot {
    std::unique_ptr<typename Key::Type> owned;
    typename Key::Type *object = nullptr;
  };
  using SlotFactory = std::function<std::unique_ptr<Slot>(AppContainer &)>;

  // A slot is stored under its key's type, so it is always that key's Held.
  template <typename Key> static Held<Key> &held(Slot &slot) { return dynamic_cast<Held<Key> &>(slot); }

  void addFactory(std::type_index key, const char *name, SlotFactory make);
  Slot &obtain(std::type_index key, const char *name);
  Slot *lookup(std::type_index key, const char *name) const;
  void adopt(std::type_index key, const char *name, std::unique_ptr<Slot> slot);

  struct Entry {
    std::type_index key;
    const char *name;
    std::unique_ptr<Slot> slot;
  };
  struct Registration {
    std::type_index key;
    SlotFactory make;
  };
  BoxStore &m_boxes;
  std::vector<Registration> m_factories;
  std::vector<Entry> m_entries;
  std::vector<std::type_index> m_creating;
  bool m_disposed = false;
};

} // namespace zarv
