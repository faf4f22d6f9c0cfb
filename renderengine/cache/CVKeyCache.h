// Fixed-capacity caches over slot indexes, part 2: the recency list and the
// key caches.
//
// A key cache hands out a slot for each key it is given: a free slot while
// there is one (the highest index first), else the least recently used slot
// that is not locked, whose key it evicts. Finding a key makes its slot the
// most recently used. A locked slot is off the recency list and never
// evicted; in the reference-counted variant locks nest.
//
// Every slot is either free (on the free list) or holds a key (in a bucket
// chain); a slot that holds a key is either on the recency list (evictable)
// or off it (locked); free slots are never on it. Lock and unlock refuse,
// with false, whatever would break that: a free slot, a slot out of range,
// locking a locked slot of a plain cache, unlocking a listed slot, unlocking
// at count 0. No lock is taken inside; the owner serialises access.
#pragma once

#include <cstdint>
#include <new>

#include "renderengine/cache/CVHashTable.h"

namespace Corvane {

// A doubly linked list of slot indexes, least recently used at the head.
// A slot off the list has UNLINKED in both entries; every slot starts so.
template <class Index = uint32_t>
class CVDoubleLinkList {
 public:
  static constexpr Index NONE = CVSlotIndex<Index>::NONE;
  static constexpr Index UNLINKED = CVSlotIndex<Index>::UNLINKED;

  CVDoubleLinkList() {}
  virtual ~CVDoubleLinkList() { release(); }
  CVDoubleLinkList(const CVDoubleLinkList&) = delete;
  CVDoubleLinkList& operator=(const CVDoubleLinkList&) = delete;

  // 0, or 8 when out of memory.
  CV_STATUS initialize(Index capacity) {
    release();
    m_prev = new (std::nothrow) Index[capacity ? capacity : 1];
    m_next = new (std::nothrow) Index[capacity ? capacity : 1];
    if (m_prev == nullptr || m_next == nullptr) {
      release();
      return CV_OUT_OF_MEMORY;
    }
    // Never-linked slots must read as unlinked, not as whatever the heap held.
    for (Index s = 0; s < capacity; ++s) m_prev[s] = m_next[s] = UNLINKED;
    m_capacity = capacity;
    m_initialized = true;
    return CV_OK;
  }

  // Appends an unlinked slot at the tail.
  void pushBack(Index slot) {
    if (slot >= m_capacity || isLinked(slot)) return;
    m_prev[slot] = m_tail;
    m_next[slot] = NONE;
    if (m_tail != NONE) m_next[m_tail] = slot;
    else m_head = slot;
    m_tail = slot;
  }

  // Unlinks a linked slot.
  void remove(Index slot) {
    if (slot >= m_capacity || !isLinked(slot)) return;
    Index p = m_prev[slot], n = m_next[slot];
    if (p != NONE) m_next[p] = n;
    else m_head = n;
    if (n != NONE) m_prev[n] = p;
    else m_tail = p;
    m_prev[slot] = m_next[slot] = UNLINKED;
  }

  bool isLinked(Index slot) const { return slot < m_capacity && m_prev[slot] != UNLINKED; }
  Index head() const { return m_head; }
  Index tail() const { return m_tail; }
  Index next(Index slot) const { return m_next[slot]; }
  Index capacity() const { return m_capacity; }
  bool isInitialized() const { return m_initialized; }
  uint64_t memoryUsage() const { return 2ull * sizeof(Index) * m_capacity; }

 private:
  void release() {
    delete[] m_prev;
    delete[] m_next;
    m_prev = m_next = nullptr;
    m_capacity = 0;
    m_head = m_tail = NONE;
    m_initialized = false;
  }

  Index* m_prev = nullptr;
  Index* m_next = nullptr;
  Index m_capacity = 0;
  Index m_tail = NONE;
  Index m_head = NONE;
  bool m_initialized = false;
};

template <class K, class Index = uint32_t, class KeyOps = CVHashTableKeyOps<K>>
class CVKeyCache {
 public:
  typedef CVHashTable<K, Index, KeyOps> Table;
  static constexpr Index NONE = CVSlotIndex<Index>::NONE;

  CVKeyCache() {}
  virtual ~CVKeyCache() { release(); }
  CVKeyCache(const CVKeyCache&) = delete;
  CVKeyCache& operator=(const CVKeyCache&) = delete;

  // capacity free slots in hashSize buckets; a second call starts afresh.
  // 0, 8 when out of memory, or the table's refusal.
  virtual CV_STATUS initialize(uint32_t hashSize, Index capacity) {
    release();
    m_links = new (std::nothrow) Index[capacity ? capacity : 1];
    if (m_links == nullptr) return CV_OUT_OF_MEMORY;
    CV_STATUS s = m_table.initialize(hashSize, capacity, m_links);
    if (s == CV_OK) s = m_lru.initialize(capacity);
    if (s != CV_OK) {
      release();
      return s;
    }
    m_capacity = capacity;
    for (Index i = 0; i < capacity; ++i) {
      m_links[i] = m_freeHead;
      m_freeHead = i;
    }
    m_initialized = true;
    return CV_OK;
  }

  // The slot that now holds key (most recently used), or NONE when every
  // slot is locked (nothing changes then). When a key had to go, it is
  // reported through evicted and didEvict.
  Index insert(const K& key, K* evicted = nullptr, bool* didEvict = nullptr) {
    if (didEvict != nullptr) *didEvict = false;
    if (!m_initialized) return NONE;
    Index slot;
    if (m_freeHead != NONE) {
      slot = m_freeHead;
      m_freeHead = m_links[slot];
    } else {
      slot = m_lru.head();
      if (slot == NONE) return NONE;
      // This very slot leaves its chain: an equal key of another slot may
      // come first there.
      m_table.removeIf(m_table.keyAt(slot), [slot](Index s) { return s == slot; });
      if (evicted != nullptr) *evicted = m_table.keyAt(slot);
      if (didEvict != nullptr) *didEvict = true;
      m_lru.remove(slot);
    }
    m_table.insert(slot, key);
    m_lru.pushBack(slot);
    return slot;
  }

  // The slot holding key, made the most recently used unless locked; NONE
  // when absent.
  Index find(const K& key) {
    Index slot = m_table.find(key);
    if (slot != NONE) touch(slot);
    return slot;
  }

  // A listed slot becomes the most recently used.
  void touch(Index slot) {
    if (!m_lru.isLinked(slot)) return;
    m_lru.remove(slot);
    m_lru.pushBack(slot);
  }

  // Takes a listed slot off the recency list.
  virtual bool lock(Index slot) {
    if (!m_lru.isLinked(slot)) return false;
    m_lru.remove(slot);
    return true;
  }

  // Puts a locked slot back as the most recently used.
  virtual bool unlock(Index slot) {
    if (slot >= m_capacity || m_lru.isLinked(slot) || !holdsKey(slot)) return false;
    m_lru.pushBack(slot);
    return true;
  }

  // Free links, the table's keys and the recency list.
  virtual uint64_t memoryUsage() const {
    return (uint64_t)m_capacity * sizeof(Index) + m_table.memoryUsage() + m_lru.memoryUsage();
  }

  // A slot that holds a key and is off the recency list.
  bool isLocked(Index slot) const { return slot < m_capacity && !m_lru.isLinked(slot) && holdsKey(slot); }
  bool holdsKey(Index slot) const {
    return slot < m_capacity && m_table.findIf(m_table.keyAt(slot), [slot](Index s) { return s == slot; }) != NONE;
  }
  const K& keyOf(Index slot) const { return m_table.keyAt(slot); }
  const Table& table() const { return m_table; }
  Index capacity() const { return m_capacity; }
  bool isInitialized() const { return m_initialized; }

 protected:
  CVDoubleLinkList<Index>& lruList() { return m_lru; }

 private:
  void release() {
    delete[] m_links;
    m_links = nullptr;
    m_capacity = 0;
    m_freeHead = NONE;
    m_initialized = false;
  }

  Index* m_links = nullptr;
  Index m_capacity = 0;
  Table m_table;
  CVDoubleLinkList<Index> m_lru;
  Index m_freeHead = NONE;
  bool m_initialized = false;
};

// A key cache whose locks nest: a slot locked n times is evictable again
// after the n-th unlock.
template <class K, class Index = uint32_t, class LockCount = uint32_t, class KeyOps = CVHashTableKeyOps<K>>
class CVKeyRefCache : public CVKeyCache<K, Index, KeyOps> {
  typedef CVKeyCache<K, Index, KeyOps> Base;

 public:
  CVKeyRefCache() {}
  ~CVKeyRefCache() override { release(); }

  CV_STATUS initialize(uint32_t hashSize, Index capacity) override {
    release();
    CV_STATUS s = Base::initialize(hashSize, capacity);
    if (s != CV_OK) return s;
    m_counts = new (std::nothrow) LockCount[capacity ? capacity : 1]();
    if (m_counts == nullptr) return CV_OUT_OF_MEMORY;
    m_initialized = true;
    return CV_OK;
  }

  bool lock(Index slot) override {
    if (!m_initialized || slot >= this->capacity()) return false;
    if (m_counts[slot] == LockCount(~LockCount(0))) return false;
    if (m_counts[slot] == 0) {
      if (!this->lruList().isLinked(slot)) return false;
      this->lruList().remove(slot);
    }
    ++m_counts[slot];
    return true;
  }

  bool unlock(Index slot) override {
    if (!m_initialized || slot >= this->capacity() || m_counts[slot] == 0) return false;
    if (m_counts[slot] == 1 && !Base::unlock(slot)) return false;
    --m_counts[slot];
    return true;
  }

  uint64_t memoryUsage() const override {
    return Base::memoryUsage() + (uint64_t)this->capacity() * sizeof(LockCount);
  }

  LockCount lockCount(Index slot) const { return slot < this->capacity() && m_counts ? m_counts[slot] : 0; }

 private:
  void release() {
    delete[] m_counts;
    m_counts = nullptr;
    m_initialized = false;
  }

  LockCount* m_counts = nullptr;
  bool m_initialized = false;
};

// The occupied slots of a key cache, in the table's walking order.
template <class K, class Index = uint32_t, class KeyOps = CVHashTableKeyOps<K>>
class CVKeyCacheIterator {
 public:
  explicit CVKeyCacheIterator(const CVKeyCache<K, Index, KeyOps>& cache)
      : m_walk(new (std::nothrow) CVHashTableIterator<K, Index, KeyOps>(cache.table())) {}
  virtual ~CVKeyCacheIterator() { delete m_walk; }
  CVKeyCacheIterator(const CVKeyCacheIterator&) = delete;
  CVKeyCacheIterator& operator=(const CVKeyCacheIterator&) = delete;

  bool next(Index& slot) { return m_walk != nullptr && m_walk->next(slot); }
  void reset() {
    if (m_walk != nullptr) m_walk->reset();
  }

 private:
  CVHashTableIterator<K, Index, KeyOps>* m_walk;
};

}  // namespace Corvane
