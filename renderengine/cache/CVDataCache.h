// Fixed-capacity caches over slot indexes, part 3: a key cache with one
// owned value per slot.
//
// The data cache owns every value it holds: a value whose slot is handed to
// a new key is deleted through the data operations, and so is every value
// left when the cache is destroyed. A value the cache refuses (every slot
// locked) stays the caller's.
#pragma once

#include <cstdint>
#include <new>

#include "renderengine/cache/CVKeyCache.h"

namespace Corvane {

// What a data cache does with its values: the value that marks an empty
// slot, how a value is deleted and how many bytes it holds. The default
// serves pointers to objects; a cache of other values passes its own class
// with the same three members.
template <class K, class V>
class CVDataCacheDataOps {
 public:
  virtual ~CVDataCacheDataOps() {}
  V nullValue() const { return V(); }
  void deleteValue(V& value) {
    delete value;
    value = V();
  }
  uint64_t valueSize(const V& value) const { return sizeof(*value); }
};

template <class K, class Index, class V, class LockCount = uint32_t, class KeyOps = CVHashTableKeyOps<K>,
          class DataOps = CVDataCacheDataOps<K, V>>
class CVDataCache {
 public:
  typedef CVKeyCache<K, Index, KeyOps> KeyCache;
  static constexpr Index NONE = CVSlotIndex<Index>::NONE;

  CVDataCache() {}
  virtual ~CVDataCache() { release(); }
  CVDataCache(const CVDataCache&) = delete;
  CVDataCache& operator=(const CVDataCache&) = delete;

  // capacity empty slots in hashSize buckets, with nesting locks when
  // refCounted. A second call deletes the values held and starts afresh.
  // 0, 8 when out of memory, or the key cache's refusal.
  CV_STATUS initialize(uint32_t hashSize, Index capacity, bool refCounted) {
    release();
    if (refCounted) m_keys = new (std::nothrow) CVKeyRefCache<K, Index, LockCount, KeyOps>();
    else m_keys = new (std::nothrow) KeyCache();
    if (m_keys == nullptr) return CV_OUT_OF_MEMORY;
    CV_STATUS s = m_keys->initialize(hashSize, capacity);
    if (s == CV_OK) {
      m_values = new (std::nothrow) V[capacity ? capacity : 1];
      if (m_values == nullptr) s = CV_OUT_OF_MEMORY;
    }
    if (s != CV_OK) {
      release();
      return s;
    }
    for (Index i = 0; i < capacity; ++i) m_values[i] = m_ops.nullValue();
    m_initialized = true;
    return CV_OK;
  }

  // Stores value under key in a slot of its own (an equal key is not looked
  // for); the value the slot held before is deleted. False when every slot
  // is locked: the caller keeps value.
  bool insert(const K& key, V value) {
    if (!m_initialized) return false;
    Index slot = m_keys->insert(key);
    if (slot == NONE) return false;
    if (m_values[slot] != m_ops.nullValue()) m_ops.deleteValue(m_values[slot]);
    m_values[slot] = value;
    return true;
  }

  // The value held under key, made the most recently used, or the null value
  // (writing to that reference changes nothing). slot receives the slot or
  // NONE.
  V& find(const K& key, Index* slot = nullptr) {
    Index s = m_initialized ? m_keys->find(key) : NONE;
    if (slot != nullptr) *slot = s;
    if (s == NONE) {
      m_missing = m_ops.nullValue();
      return m_missing;
    }
    return m_values[s];
  }

  // Pinning, through the key cache.
  bool lock(Index slot) { return m_initialized && m_keys->lock(slot); }
  bool unlock(Index slot) { return m_initialized && m_keys->unlock(slot); }

  // The bytes of the values held, the key cache's own and 8.
  uint64_t memoryUsage() const {
    if (!m_initialized) return 0;
    uint64_t total = 8 + m_keys->memoryUsage();
    CVKeyCacheIterator<K, Index, KeyOps> walk(*m_keys);
    for (Index s; walk.next(s);)
      if (m_values[s] != m_ops.nullValue()) total += m_ops.valueSize(m_values[s]);
    return total;
  }

  // The keys held, counted along every chain.
  Index entryCount() const { return m_initialized ? m_keys->table().entryCount() : 0; }
  const KeyCache* keyCache() const { return m_keys; }
  V valueAt(Index slot) const { return m_values[slot]; }
  DataOps& dataOps() { return m_ops; }
  bool isInitialized() const { return m_initialized; }

 private:
  void release() {
    if (m_keys != nullptr && m_values != nullptr) {
      CVKeyCacheIterator<K, Index, KeyOps> walk(*m_keys);
      for (Index s; walk.next(s);)
        if (m_values[s] != m_ops.nullValue()) m_ops.deleteValue(m_values[s]);
    }
    delete[] m_values;
    m_values = nullptr;
    delete m_keys;
    m_keys = nullptr;
    m_initialized = false;
  }

  KeyCache* m_keys = nullptr;
  V* m_values = nullptr;
  V m_missing = V();
  DataOps m_ops;
  bool m_initialized = false;
};

// The key and value of every occupied slot of a data cache.
template <class K, class Index, class V, class LockCount = uint32_t, class KeyOps = CVHashTableKeyOps<K>,
          class DataOps = CVDataCacheDataOps<K, V>>
class CVDataCacheIterator {
 public:
  typedef CVDataCache<K, Index, V, LockCount, KeyOps, DataOps> Cache;
  explicit CVDataCacheIterator(const Cache& cache) : m_cache(cache) {
    if (cache.keyCache() != nullptr)
      m_walk = new (std::nothrow) CVKeyCacheIterator<K, Index, KeyOps>(*cache.keyCache());
  }
  virtual ~CVDataCacheIterator() { delete m_walk; }
  CVDataCacheIterator(const CVDataCacheIterator&) = delete;
  CVDataCacheIterator& operator=(const CVDataCacheIterator&) = delete;

  bool next(K& key, V& value) {
    Index s;
    if (m_walk == nullptr || !m_walk->next(s)) return false;
    key = m_cache.keyCache()->keyOf(s);
    value = m_cache.valueAt(s);
    return true;
  }

 private:
  const Cache& m_cache;
  CVKeyCacheIterator<K, Index, KeyOps>* m_walk = nullptr;
};

}  // namespace Corvane
