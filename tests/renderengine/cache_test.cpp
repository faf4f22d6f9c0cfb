// The cache templates: slot order, eviction, pinning, nested locks, shared
// chains, duplicate keys and value ownership, plus a long random run against
// a plain model of the same rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <random>
#include <vector>

#include "renderengine/cache/CVDataCache.h"

using namespace Corvane;

namespace {

typedef CVHashTable<uint64_t> Table;
typedef CVKeyCache<uint64_t> KeyCache;
typedef CVKeyRefCache<uint64_t> RefCache;
const uint32_t NONE = CVSlotIndex<uint32_t>::NONE;

// A value that counts its deletions.
struct Counted {
  explicit Counted(std::map<int, int>* deletions, int id) : deleted(deletions), id(id) {}
  ~Counted() { ++(*deleted)[id]; }
  std::map<int, int>* deleted;
  int id;
};
typedef CVDataCache<uint64_t, uint32_t, Counted*> CountedCache;

}  // namespace

TEST(CacheTemplates, FreeSlotsGoHighestFirstThenTheLeastRecentlyUsedIsEvicted) {
  KeyCache c;
  ASSERT_EQ(c.initialize(7, 3), CV_OK);
  EXPECT_EQ(c.insert(100), 2u);
  EXPECT_EQ(c.insert(200), 1u);
  EXPECT_EQ(c.insert(300), 0u);
  uint64_t evicted = 0;
  bool didEvict = false;
  EXPECT_EQ(c.insert(400, &evicted, &didEvict), 2u);  // 100's slot
  EXPECT_TRUE(didEvict);
  EXPECT_EQ(evicted, 100u);
  EXPECT_EQ(c.find(100), NONE);
  EXPECT_EQ(c.find(400), 2u);

  // Finding a key makes it the most recently used.
  KeyCache d;
  ASSERT_EQ(d.initialize(7, 3), CV_OK);
  d.insert(1);
  d.insert(2);
  d.insert(3);
  EXPECT_EQ(d.find(1), 2u);
  EXPECT_EQ(d.insert(4, &evicted), 1u);
  EXPECT_EQ(evicted, 2u);
  EXPECT_EQ(d.find(2), NONE);
  EXPECT_NE(d.find(1), NONE);
}

TEST(CacheTemplates, LockedSlotsAreNeverEvicted) {
  KeyCache c;
  ASSERT_EQ(c.initialize(5, 2), CV_OK);
  uint32_t a = c.insert(10), b = c.insert(20);
  // Free slots were never on the recency list: they read as unlinked.
  KeyCache fresh;
  ASSERT_EQ(fresh.initialize(5, 2), CV_OK);
  EXPECT_FALSE(fresh.lock(0));
  EXPECT_FALSE(fresh.unlock(1));
  EXPECT_FALSE(fresh.isLocked(0));
  EXPECT_EQ(fresh.insert(1), 1u);

  EXPECT_FALSE(c.unlock(a));  // never locked
  EXPECT_TRUE(c.lock(a));
  EXPECT_TRUE(c.isLocked(a));
  EXPECT_FALSE(c.lock(a));  // a plain cache does not nest
  uint64_t evicted = 0;
  EXPECT_EQ(c.insert(30, &evicted), b);
  EXPECT_EQ(evicted, 20u);
  EXPECT_TRUE(c.lock(b));
  EXPECT_EQ(c.insert(40), NONE);  // every slot locked: nothing changes
  EXPECT_EQ(c.find(10), a);
  EXPECT_EQ(c.find(30), b);
  EXPECT_TRUE(c.unlock(a));
  EXPECT_FALSE(c.unlock(a));
  EXPECT_EQ(c.insert(40, &evicted), a);
  EXPECT_EQ(evicted, 10u);
  EXPECT_FALSE(c.lock(99));  // out of range
  EXPECT_FALSE(c.unlock(99));
}

TEST(CacheTemplates, ReferenceCountedLocksNest) {
  RefCache c;
  ASSERT_EQ(c.initialize(5, 2), CV_OK);
  uint32_t a = c.insert(1), b = c.insert(2);
  EXPECT_FALSE(c.unlock(a));  // count 0
  EXPECT_TRUE(c.lock(a));
  EXPECT_TRUE(c.lock(a));
  EXPECT_EQ(c.lockCount(a), 2u);
  EXPECT_TRUE(c.unlock(a));
  EXPECT_TRUE(c.isLocked(a));
  uint64_t evicted = 0;
  EXPECT_EQ(c.insert(3, &evicted), b);  // a is still pinned
  EXPECT_EQ(evicted, 2u);
  EXPECT_TRUE(c.unlock(a));  // evictable again, as the most recently used
  EXPECT_FALSE(c.isLocked(a));
  EXPECT_FALSE(c.unlock(a));
  EXPECT_EQ(c.insert(4, &evicted), b);  // 3 was used before a came back
  EXPECT_EQ(evicted, 3u);
  EXPECT_EQ(c.insert(5, &evicted), a);
  EXPECT_EQ(evicted, 1u);
  RefCache fresh;
  ASSERT_EQ(fresh.initialize(5, 2), CV_OK);
  EXPECT_FALSE(fresh.lock(1));  // a free slot
}

TEST(CacheTemplates, SharedChainsAndDuplicateKeys) {
  Table t;
  ASSERT_EQ(t.initialize(10, 4), CV_OK);
  t.insert(0, 7);
  t.insert(1, 17);  // same bucket as 7
  t.insert(2, 27);
  EXPECT_EQ(t.find(7), 0u);
  EXPECT_EQ(t.find(17), 1u);
  EXPECT_EQ(t.remove(7), 0u);  // the first inserted, at the chain's end
  EXPECT_EQ(t.find(17), 1u);
  EXPECT_EQ(t.find(27), 2u);
  EXPECT_EQ(t.find(7), NONE);
  EXPECT_EQ(t.entryCount(), 2u);
  t.insert(3, 17);
  EXPECT_EQ(t.find(17), 3u);  // the one inserted last
  EXPECT_EQ(t.findIf(17, [](uint32_t s) { return s == 1; }), 1u);
  EXPECT_EQ(t.removeIf(17, [](uint32_t s) { return s == 1; }), 1u);
  EXPECT_EQ(t.find(17), 3u);
  EXPECT_EQ(t.memoryUsage(), 4u * (8 + 4));

  // A duplicate key in a key cache gets a second slot; evicting the older one
  // must take that very slot out of the chain, not the newer duplicate.
  KeyCache c;
  ASSERT_EQ(c.initialize(3, 3), CV_OK);
  uint32_t first = c.insert(5);
  uint32_t second = c.insert(5);
  EXPECT_NE(first, second);
  EXPECT_EQ(c.find(5), second);
  c.insert(8);  // same bucket
  uint64_t evicted = 0;
  EXPECT_EQ(c.insert(11, &evicted), first);  // 5's older slot was the least recently used
  EXPECT_EQ(evicted, 5u);
  EXPECT_EQ(c.find(5), second);
  EXPECT_EQ(c.find(8), 0u);
  EXPECT_EQ(c.find(11), first);
  EXPECT_EQ(c.table().entryCount(), 3u);
}

TEST(CacheTemplates, IterationWalksBucketsInOrderNewestFirst) {
  KeyCache c;
  ASSERT_EQ(c.initialize(4, 6), CV_OK);
  for (uint64_t k : {5, 1, 9, 2, 6}) c.insert(k);
  std::vector<uint64_t> keys;
  CVKeyCacheIterator<uint64_t> it(c);
  for (uint32_t s; it.next(s);) keys.push_back(c.keyOf(s));
  EXPECT_EQ(keys, (std::vector<uint64_t>{9, 1, 5, 6, 2}));
  it.reset();
  uint32_t s;
  ASSERT_TRUE(it.next(s));
  EXPECT_EQ(c.keyOf(s), 9u);
}

TEST(CacheTemplates, DataCacheOwnsItsValues) {
  std::map<int, int> deleted;
  {
    CountedCache cache;
    ASSERT_EQ(cache.initialize(9887, 2, true), CV_OK);
    EXPECT_EQ(cache.find(1), nullptr);
    EXPECT_TRUE(cache.insert(1, new Counted(&deleted, 1)));
    EXPECT_TRUE(cache.insert(2, new Counted(&deleted, 2)));
    uint32_t slot = NONE;
    ASSERT_NE(cache.find(1, &slot), nullptr);
    EXPECT_EQ(cache.find(1)->id, 1);
    EXPECT_TRUE(cache.insert(3, new Counted(&deleted, 3)));  // evicts 2
    EXPECT_EQ(deleted, (std::map<int, int>{{2, 1}}));
    EXPECT_TRUE(cache.lock(slot));
    uint32_t slot3 = NONE;
    cache.find(3, &slot3);
    EXPECT_TRUE(cache.lock(slot3));
    Counted* refused = new Counted(&deleted, 4);
    EXPECT_FALSE(cache.insert(4, refused));  // every slot pinned: still ours
    EXPECT_EQ(deleted.count(4), 0u);
    delete refused;
    EXPECT_TRUE(cache.unlock(slot));
    EXPECT_EQ(cache.entryCount(), 2u);
    // Two values of 16 bytes, the reference-counted key cache (8 + 4 + 8 + 4
    // per slot) and 8.
    EXPECT_EQ(cache.memoryUsage(), 2 * sizeof(Counted) + 2 * 24 + 8);
    std::vector<int> seen;
    CVDataCacheIterator<uint64_t, uint32_t, Counted*> it(cache);
    uint64_t key;
    Counted* value;
    while (it.next(key, value)) seen.push_back((int)key * 10 + value->id);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{11, 33}));
  }
  // Every value went exactly once.
  EXPECT_EQ(deleted, (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));

  // A second initialisation deletes what was held and starts afresh.
  deleted.clear();
  CountedCache again;
  ASSERT_EQ(again.initialize(3, 2, false), CV_OK);
  again.insert(1, new Counted(&deleted, 1));
  ASSERT_EQ(again.initialize(3, 2, false), CV_OK);
  EXPECT_EQ(deleted, (std::map<int, int>{{1, 1}}));
  EXPECT_EQ(again.find(1), nullptr);
  EXPECT_EQ(again.entryCount(), 0u);
}

// A long random run of inserts, finds, locks and unlocks agrees step by step
// with a plain model: free slots highest first, strict recency among the
// unlocked, nested pins.
TEST(CacheTemplates, AgreesWithAModelOverARandomRun) {
  const uint32_t capacity = 8;
  RefCache c;
  ASSERT_EQ(c.initialize(5, capacity), CV_OK);
  std::vector<uint32_t> freeSlots;
  for (uint32_t i = 0; i < capacity; ++i) freeSlots.push_back(i);  // back() is handed out first
  std::list<uint32_t> lru;                                          // front: least recently used
  std::map<uint32_t, uint64_t> keyOf;
  std::vector<uint32_t> pins(capacity, 0);
  std::mt19937 rng(7);
  auto modelFind = [&](uint64_t key) -> uint32_t {
    // The newest of equal keys: the model keeps no duplicates, see insert.
    for (auto& kv : keyOf)
      if (kv.second == key) return kv.first;
    return NONE;
  };
  auto touch = [&](uint32_t s) {
    auto it = std::find(lru.begin(), lru.end(), s);
    if (it != lru.end()) {
      lru.erase(it);
      lru.push_back(s);
    }
  };
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    int op = (int)(rng() % 4);
    uint64_t key = rng() % 24;
    if (op == 0) {
      if (modelFind(key) != NONE) continue;  // callers look up first
      uint32_t expect = NONE;
      uint64_t expectEvicted = 0;
      bool expectDid = false;
      if (!freeSlots.empty()) {
        expect = freeSlots.back();
        freeSlots.pop_back();
      } else if (!lru.empty()) {
        expect = lru.front();
        lru.pop_front();
        expectEvicted = keyOf[expect];
        expectDid = true;
      }
      uint64_t evicted = 0;
      bool did = false;
      ASSERT_EQ(c.insert(key, &evicted, &did), expect);
      ASSERT_EQ(did, expectDid);
      if (did) {
        ASSERT_EQ(evicted, expectEvicted);
      }
      if (expect != NONE) {
        keyOf[expect] = key;
        lru.push_back(expect);
      }
    } else if (op == 1) {
      uint32_t expect = modelFind(key);
      ASSERT_EQ(c.find(key), expect);
      if (expect != NONE) touch(expect);
    } else if (op == 2) {
      uint32_t s = rng() % (capacity + 1);
      bool expect = s < capacity && keyOf.count(s) && (pins[s] > 0 || std::count(lru.begin(), lru.end(), s));
      ASSERT_EQ(c.lock(s), expect);
      if (expect) {
        if (pins[s]++ == 0) lru.remove(s);
      }
    } else {
      uint32_t s = rng() % (capacity + 1);
      bool expect = s < capacity && pins[s] > 0;
      ASSERT_EQ(c.unlock(s), expect);
      if (expect && --pins[s] == 0) lru.push_back(s);
    }
    ASSERT_EQ(c.table().entryCount(), keyOf.size());
  }
}
