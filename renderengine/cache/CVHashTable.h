// Fixed-capacity caches over slot indexes, part 1: the hash table.
//
// The caches of the engine (the buffered stream's pages, the plug-in's
// decoded buffers) hand out slots 0..capacity-1 of plain arrays and allocate
// nothing after initialize. The hash table maps keys to such slots: one head
// index per bucket and one chain index per slot. The chain array may be
// borrowed from the caller: the key cache shares it with its free list, so
// a slot's link field chains the free list while the slot is free and its
// bucket while it holds a key.
//
// Contract: the table holds no lock (its owner serialises access); insert
// does not look for an equal key, so callers look up first when keys must
// be unique; every slot index passed in must lie below the slot count.
#pragma once

#include <cstdint>
#include <new>

#include "foundation/support/CVStatus.h"

namespace Corvane {

// The two index values that name no slot: "none" (end of a chain, empty
// list) and "unlinked" (a slot outside the recency list).
template <class Index>
struct CVSlotIndex {
  static constexpr Index NONE = Index(~Index(0));
  static constexpr Index UNLINKED = Index(~Index(0) - 1);
};

// Bucket and equality of a key type. A 64-bit key lands in bucket
// key mod bucketCount (unsigned 64-bit remainder).
template <class K>
struct CVHashTableKeyOps;

template <>
struct CVHashTableKeyOps<uint64_t> {
  static uint32_t bucketOf(uint64_t key, uint32_t bucketCount) { return (uint32_t)(key % bucketCount); }
  static bool equal(uint64_t a, uint64_t b) { return a == b; }
};

template <class K, class Index = uint32_t, class KeyOps = CVHashTableKeyOps<K>>
class CVHashTable {
 public:
  static constexpr Index NONE = CVSlotIndex<Index>::NONE;

  CVHashTable() {}
  virtual ~CVHashTable() { release(); }
  CVHashTable(const CVHashTable&) = delete;
  CVHashTable& operator=(const CVHashTable&) = delete;

  // Empty buckets and chains for slotCount slots; chain (slotCount entries)
  // is borrowed when given, else allocated and owned. 0, 8 when out of
  // memory, 1 for no buckets or a slot count that collides with the marks.
  CV_STATUS initialize(uint32_t bucketCount, Index slotCount, Index* chain = nullptr) {
    release();
    if (bucketCount == 0 || slotCount >= CVSlotIndex<Index>::UNLINKED) return CV_FAILURE;
    m_heads = new (std::nothrow) Index[bucketCount];
    if (chain == nullptr) {
      chain = new (std::nothrow) Index[slotCount ? slotCount : 1];
      m_ownsChain = chain != nullptr;
    }
    m_chain = chain;
    m_keys = new (std::nothrow) K[slotCount ? slotCount : 1]();
    if (m_heads == nullptr || m_chain == nullptr || m_keys == nullptr) {
      release();
      return CV_OUT_OF_MEMORY;
    }
    m_bucketCount = bucketCount;
    m_slotCount = slotCount;
    for (uint32_t b = 0; b < bucketCount; ++b) m_heads[b] = NONE;
    for (Index s = 0; s < slotCount; ++s) m_chain[s] = NONE;
    m_initialized = true;
    return CV_OK;
  }

  // Stores key in slot and puts the slot at the head of its bucket's chain.
  virtual void insert(Index slot, const K& key) {
    m_keys[slot] = key;
    uint32_t b = KeyOps::bucketOf(key, m_bucketCount);
    m_chain[slot] = m_heads[b];
    m_heads[b] = slot;
  }

  // The slot inserted last among those holding key, or NONE.
  Index find(const K& key) const {
    return findIf(key, [](Index) { return true; });
  }
  // find, and the slot leaves its chain.
  Index remove(const K& key) {
    return removeIf(key, [](Index) { return true; });
  }
  // The first slot of key's chain that holds key and passes test(slot).
  template <class Test>
  Index findIf(const K& key, Test test) const {
    if (!m_initialized) return NONE;
    for (Index s = m_heads[KeyOps::bucketOf(key, m_bucketCount)]; s != NONE; s = m_chain[s])
      if (KeyOps::equal(m_keys[s], key) && test(s)) return s;
    return NONE;
  }
  template <class Test>
  Index removeIf(const K& key, Test test) {
    if (!m_initialized) return NONE;
    Index* link = &m_heads[KeyOps::bucketOf(key, m_bucketCount)];
    for (Index s = *link; s != NONE; s = *link) {
      if (KeyOps::equal(m_keys[s], key) && test(s)) {
        *link = m_chain[s];
        m_chain[s] = NONE;
        return s;
      }
      link = &m_chain[s];
    }
    return NONE;
  }

  // The keys, and the chain array when owned (the bucket heads are not
  // counted).
  uint64_t memoryUsage() const {
    return (uint64_t)m_slotCount * (sizeof(K) + (m_ownsChain ? sizeof(Index) : 0));
  }
  // The keys held, counted along every chain.
  Index entryCount() const {
    Index n = 0;
    if (!m_initialized) return 0;
    for (uint32_t b = 0; b < m_bucketCount; ++b)
      for (Index s = m_heads[b]; s != NONE; s = m_chain[s]) ++n;
    return n;
  }

  bool isInitialized() const { return m_initialized; }
  uint32_t bucketCount() const { return m_bucketCount; }
  Index slotCount() const { return m_slotCount; }
  const K& keyAt(Index slot) const { return m_keys[slot]; }
  Index headOf(uint32_t bucket) const { return m_heads[bucket]; }
  Index nextOf(Index slot) const { return m_chain[slot]; }

 private:
  void release() {
    delete[] m_heads;
    if (m_ownsChain) delete[] m_chain;
    delete[] m_keys;
    m_heads = nullptr;
    m_chain = nullptr;
    m_keys = nullptr;
    m_ownsChain = false;
    m_bucketCount = 0;
    m_slotCount = 0;
    m_initialized = false;
  }

  uint32_t m_bucketCount = 0;
  Index* m_heads = nullptr;
  bool m_ownsChain = false;
  Index* m_chain = nullptr;
  Index m_slotCount = 0;
  K* m_keys = nullptr;
  bool m_initialized = false;
};

// Visits bucket 0's chain, then bucket 1's and so on; within a chain the slot
// inserted last comes first. The table must not change during a walk.
template <class K, class Index = uint32_t, class KeyOps = CVHashTableKeyOps<K>>
class CVHashTableIterator {
 public:
  typedef CVHashTable<K, Index, KeyOps> Table;
  explicit CVHashTableIterator(const Table& table) : m_table(table) {}
  virtual ~CVHashTableIterator() {}

  bool next(Index& slot) {
    if (!m_table.isInitialized()) return false;
    if (!m_atHead && m_slot != Table::NONE) m_slot = m_table.nextOf(m_slot);
    while (m_slot == Table::NONE || m_atHead) {
      if (!m_atHead) {
        if (++m_bucket >= m_table.bucketCount()) {
          m_bucket = m_table.bucketCount();
          return false;
        }
      }
      m_atHead = false;
      m_slot = m_table.headOf(m_bucket);
    }
    slot = m_slot;
    return true;
  }
  void reset() {
    m_bucket = 0;
    m_slot = Table::NONE;
    m_atHead = true;
  }

 private:
  const Table& m_table;
  uint32_t m_bucket = 0;
  Index m_slot = Table::NONE;
  bool m_atHead = true;
};

}  // namespace Corvane
