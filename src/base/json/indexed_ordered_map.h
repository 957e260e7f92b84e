#pragma once

// The object type of OrderedJson: members in insertion order, like
// nlohmann::ordered_map, but with a hash index once an object grows past a
// few members. Finding a member by a linear scan made every insert of a parse
// search all earlier keys, so an object of many keys (a large policy file, a
// subscription, a controller reply with thousands of proxies) took quadratic
// time.
//
// Small objects, by far the most common, keep the plain scan: below the
// threshold it is faster than hashing and costs no memory. The index is only
// changed by non-const members, so concurrent reads of one const document stay
// safe; a const lookup that finds the index behind (members appended through
// the vector interface) scans instead.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zarv {

template <class Key, class T, class IgnoredLess, class Allocator>
struct IndexedOrderedMap : std::vector<std::pair<const Key, T>, Allocator> {
  using key_type = Key;
  using mapped_type = T;
  using Container = std::vector<std::pair<const Key, T>, Allocator>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using value_type = typename Container::value_type;
  using key_compare = std::equal_to<>;

  // Objects with fewer members are searched by a scan.
  static constexpr size_type kIndexFrom = 16;

  IndexedOrderedMap() = default;
  explicit IndexedOrderedMap(const Allocator &alloc) : Container{alloc} {}
  template <class It>
  IndexedOrderedMap(It first, It last, const Allocator &alloc = Allocator()) : Container{first, last, alloc} {
    rebuildIndex();
  }
  IndexedOrderedMap(std::initializer_list<value_type> init, const Allocator &alloc = Allocator())
      : Container{init, alloc} {
    rebuildIndex();
  }
  IndexedOrderedMap(const IndexedOrderedMap &other)
      : Container(other), m_slots(other.m_slots), m_indexed(other.m_indexed) {}
  IndexedOrderedMap(IndexedOrderedMap &&other) noexcept
      : Container(std::move(static_cast<Container &>(other))), m_slots(std::move(other.m_slots)),
        m_indexed(other.m_indexed) {
    other.resetIndex();
    static_cast<Container &>(other).clear();
  }
  IndexedOrderedMap &operator=(const IndexedOrderedMap &other) {
    if (this != &other) {
      Container::operator=(other);
      m_slots = other.m_slots;
      m_indexed = other.m_indexed;
    }
    return *this;
  }
  IndexedOrderedMap &operator=(IndexedOrderedMap &&other) noexcept {
    if (this != &other) {
      Container::operator=(std::move(static_cast<Container &>(other)));
      m_slots = std::move(other.m_slots);
      m_indexed = other.m_indexed;
      other.resetIndex();
      static_cast<Container &>(other).clear();
    }
    return *this;
  }
  ~IndexedOrderedMap() = default;

  template <class K> static constexpr bool isKeyLike = std::is_convertible_v<const K &, std::string_view>;

  template <class K, std::enable_if_t<isKeyLike<std::decay_t<K>>, int> = 0>
  std::pair<iterator, bool> emplace(K &&key, T &&t) {
    const std::string_view view(key);
    if (const size_type pos = position(view); pos != npos) {
      return {this->begin() + static_cast<std::ptrdiff_t>(pos), false};
    }
    if constexpr (std::is_same_v<std::remove_cvref_t<K>, Key> && !std::is_lvalue_reference_v<K>) {
      Container::emplace_back(std::move(key), std::forward<T>(t));
    } else {
      Container::emplace_back(Key(view), std::forward<T>(t));
    }
    noteAppended();
    return {std::prev(this->end()), true};
  }

  template <class K, std::enable_if_t<isKeyLike<std::decay_t<K>>, int> = 0> T &operator[](K &&key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  template <class K, std::enable_if_t<isKeyLike<std::decay_t<K>>, int> = 0> const T &operator[](K &&key) const {
    return at(std::forward<K>(key));
  }

  template <class K, std::enable_if_t<isKeyLike<std::decay_t<K>>, int> = 0> T &at(K &&key) {
    const auto it = find(std::forward<K>(key));
    if (it == this->end()) {
      throw std::out_of_range("key not found");
    }
    return it->second;
  }
  template <class K, std::enable_if_t<isKeyLike<std::decay_t<K>>, int> = 0> const T &at(K &&key) const {
    const auto it = find(std::forward<K>(key));
    if (it == this->end()) {
      throw std::out_of_range("key not found");
    }
    return it->second;
  }

  template <class K, std::enable_if_t<isKeyLike<std::decay_t<K>>, int> = 0> size_type erase(K &&key) {
    const size_type pos = position(std::string_view(key));
    if (pos == npos) {
      return 0;
    }
    erase(this->begin() + static_cast<std::ptrdiff_t>(pos));
    return 1;
  }

  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }

  iterator erase(iterator first, iterator last) {
    if (first == last) {
      return first;
    }
    const auto removed = std::distance(first, last);
    const auto offset = std::distance(Container::begin(), first);
    // Keys are const: the members after the gap are re-created in place.
    for (auto it = first; std::next(it, removed) != Container::end(); ++it) {
      it->~value_type();
      new (&*it) value_type{std::move(*std::next(it, removed))};
    }
    Container::resize(this->size() - static_cast<size_type>(removed));
    rebuildIndex();
    return Container::begin() + offset;
  }

  void clear() noexcept {
    Container::clear();
    resetIndex();
  }

  template <class K, std::enable_if_t<isKeyLike<std::decay_t<K>>, int> = 0> size_type count(K &&key) const {
    return lookup(std::string_view(key)) == npos ? 0 : 1;
  }

  template <class K, std::enable_if_t<isKeyLike<std::decay_t<K>>, int> = 0> iterator find(K &&key) {
    const size_type pos = position(std::string_view(key));
    return pos == npos ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(pos);
  }
  template <class K, std::enable_if_t<isKeyLike<std::decay_t<K>>, int> = 0> const_iterator find(K &&key) const {
    const size_type pos = lookup(std::string_view(key));
    return pos == npos ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(pos);
  }

  std::pair<iterator, bool> insert(value_type &&value) { return emplace(value.first, std::move(value.second)); }
  std::pair<iterator, bool> insert(const value_type &value) {
    if (const size_type pos = position(std::string_view(value.first)); pos != npos) {
      return {this->begin() + static_cast<std::ptrdiff_t>(pos), false};
    }
    Container::push_back(value);
    noteAppended();
    return {std::prev(this->end()), true};
  }
  template <class InputIt, class = std::enable_if_t<std::is_convertible_v<
                               typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>>>
  void insert(InputIt first, InputIt last) {
    for (auto it = first; it != last; ++it) {
      insert(*it);
    }
  }

private:
  static constexpr size_type npos = static_cast<size_type>(-1);

  static std::size_t hashOf(std::string_view text) noexcept { return std::hash<std::string_view>{}(text); }

  std::string_view keyAt(size_type pos) const { return std::string_view(Container::operator[](pos).first); }

  size_type scan(std::string_view key) const {
    for (size_type i = 0; i < this->size(); ++i) {
      if (keyAt(i) == key) {
        return i;
      }
    }
    return npos;
  }

  // Const lookup: the index when it covers every member, else a scan.
  size_type lookup(std::string_view key) const {
    if (this->size() < kIndexFrom || m_indexed != this->size()) {
      return scan(key);
    }
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = hashOf(key) & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = m_slots[i];
      if (slot == 0) {
        return npos;
      }
      if (keyAt(slot - 1) == key) {
        return slot - 1;
      }
    }
  }

  // Lookup that first brings the index up to date.
  size_type position(std::string_view key) {
    if (this->size() >= kIndexFrom && m_indexed != this->size()) {
      catchUp();
    }
    return lookup(key);
  }

  void noteAppended() {
    if (this->size() >= kIndexFrom) {
      catchUp();
    }
  }

  // Open addressing over member positions (slot = position + 1, 0 = empty),
  // at most half full. Positions are placed in ascending order, so of two
  // equal keys the earlier is found first, as a scan would.
  void place(size_type pos) {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = hashOf(keyAt(pos)) & mask;
    while (m_slots[i] != 0) {
      i = (i + 1) & mask;
    }
    m_slots[i] = static_cast<std::uint32_t>(pos + 1);
  }

  // Indexes the members appended since the last update; a shrunk container
  // (members removed through the vector interface) or a full table is
  // indexed anew.
  void catchUp() {
    if (m_indexed > this->size() || m_slots.size() < 2 * this->size()) {
      std::size_t capacity = 2 * kIndexFrom;
      while (capacity < 2 * this->size()) {
        capacity <<= 1;
      }
      m_slots.assign(capacity * 2, 0);
      m_indexed = 0;
    }
    for (; m_indexed < this->size(); ++m_indexed) {
      place(m_indexed);
    }
  }

  void rebuildIndex() {
    resetIndex();
    if (this->size() >= kIndexFrom) {
      catchUp();
    }
  }

  void resetIndex() noexcept {
    m_slots.clear();
    m_indexed = 0;
  }

  std::vector<std::uint32_t> m_slots;
  size_type m_indexed = 0;
};

} // namespace zarv
