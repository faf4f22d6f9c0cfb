/*
 * Exercises a rectangle tree that maps rectangles to integer payloads. Tests insert rectangles,
 * then search with a Collect callback that records each payload and its intersection with the
 * query. They also walk the nodes from the root to check levels, fill counts and covers. Results
 * for a large grid are compared with a plain scan over the same rectangles.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "imagepipeline/filters/CVIRTree.h"

using namespace Corvane;
using Rect = CVIRTree::Rectangle;

namespace {

// hits and cuts run in parallel, one entry of each per call. The size is at least 1 when compared,
// so the default stopAfter of -1 lets the search run on, while a positive value returns status 77
// at that hit.
struct Collect : CVIRTree::SearchBBoxCallback {
  std::vector<int32_t> hits;
  std::vector<Rect> cuts;
  int32_t stopAfter = -1;
  CV_STATUS hit(int32_t payload, const Rect&, const Rect& cut) override {
    hits.push_back(payload);
    cuts.push_back(cut);
    return (int32_t)hits.size() == stopAfter ? (CV_STATUS)77 : (CV_STATUS)CV_OK;
  }
};

std::vector<int32_t> sorted(std::vector<int32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Every leaf entry with its depth, and the check that each inner entry's
// rectangle is its child's cover.
void walk(const CVIRTree::Node* n, std::vector<int32_t>& payloads, std::vector<int32_t>& leafSizes) {
  // Level 0 marks a leaf, whose entries carry payloads; higher levels carry child pointers.
  // Payloads are appended leaf by leaf, so the first leafSizes[0] of them belong to the first
  // leaf.
  if (n->level == 0) {
    leafSizes.push_back(n->count);
    for (int32_t i = 0; i < n->count; ++i) payloads.push_back(n->entries[i].payload);
    return;
  }
  for (int32_t i = 0; i < n->count; ++i) {
    const CVIRTree::Node* c = n->entries[i].child;
    // Levels drop by exactly one per step, which keeps all leaves at the same depth. A failed
    // assertion leaves only this call of walk, not the test.
    ASSERT_EQ(c->level, n->level - 1);
    Rect cover = c->entries[0].rect;
    for (int32_t j = 1; j < c->count; ++j) {
      cover.x0 = std::min(cover.x0, c->entries[j].rect.x0);
      cover.y0 = std::min(cover.y0, c->entries[j].rect.y0);
      cover.x1 = std::max(cover.x1, c->entries[j].rect.x1);
      cover.y1 = std::max(cover.y1, c->entries[j].rect.y1);
    }
    const Rect& r = n->entries[i].rect;
    // Exact comparison is right here because a cover is made of minima and maxima of stored
    // coordinates, with no rounding.
    ASSERT_TRUE(r.x0 == cover.x0 && r.y0 == cover.y0 && r.x1 == cover.x1 && r.y1 == cover.y1);
    walk(c, payloads, leafSizes);
  }
}

}  // namespace

TEST(RTree, EmptyTree) {
  CVIRTree t;
  Collect c;
  EXPECT_EQ(t.search(Rect{-1e9, -1e9, 1e9, 1e9}, c), CV_OK);
  EXPECT_TRUE(c.hits.empty());
  // Filled with other values first, so the zeros must come from getBounds.
  Rect b{1, 2, 3, 4};
  t.getBounds(b);
  EXPECT_TRUE(b.x0 == 0 && b.y0 == 0 && b.x1 == 0 && b.y1 == 0);
}

TEST(RTree, TouchingEdgesOverlapWithEmptyIntersection) {
  CVIRTree t;
  ASSERT_EQ(t.insert(Rect{0, 0, 10, 10}, 0), CV_OK);
  ASSERT_EQ(t.insert(Rect{10, 0, 20, 10}, 1), CV_OK);
  ASSERT_EQ(t.insert(Rect{30, 30, 40, 40}, 2), CV_OK);
  Collect c;
  ASSERT_EQ(t.search(Rect{0, 0, 10, 10}, c), CV_OK);
  // The second rectangle shares just the line x = 10 with the query and still counts as a hit.
  ASSERT_EQ(c.hits, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(c.cuts[1].x0, 10);  // the neighbour's intersection has no width
  EXPECT_EQ(c.cuts[1].x1, 10);
  EXPECT_EQ(c.cuts[0].x1 - c.cuts[0].x0, 10);
  Rect b;
  t.getBounds(b);
  EXPECT_TRUE(b.x0 == 0 && b.y0 == 0 && b.x1 == 40 && b.y1 == 40);
}

TEST(RTree, ElevenRectanglesSplitTheRoot) {
  CVIRTree t;
  // Ten entries fit in a single leaf that is also the root, height 0. The eleventh splits it and
  // puts a new root with two children on top.
  for (int32_t i = 0; i < 10; ++i) ASSERT_EQ(t.insert(Rect{i * 10.0, 0, i * 10.0 + 5, 5}, i), CV_OK);
  EXPECT_EQ(t.getHeight(), 0);
  ASSERT_EQ(t.insert(Rect{100, 0, 105, 5}, 10), CV_OK);
  EXPECT_EQ(t.getHeight(), 1);
  EXPECT_EQ(t.getRoot()->count, 2);
  std::vector<int32_t> payloads, sizes;
  walk(t.getRoot(), payloads, sizes);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_GE(std::min(sizes[0], sizes[1]), 4);
  EXPECT_EQ(sizes[0] + sizes[1], 11);
  // Seeds are the two far ends (0 and 10); each end keeps its neighbours.
  std::set<int32_t> left(payloads.begin(), payloads.begin() + sizes[0]);
  EXPECT_TRUE(left.count(0));
  EXPECT_FALSE(left.count(10));
  EXPECT_EQ(t.getCount(), 11);
}

// A grid of tiles: every query finds exactly the tiles it overlaps (closed
// rectangles), the tree keeps its invariants, and a callback status stops
// the search.
TEST(RTree, GridQueriesMatchBruteForce) {
  CVIRTree t;
  std::vector<Rect> rects;
  // 617 shares no factor with 1000, so k takes each value from 0 to 999 once. For i = 2, k is 234,
  // which is column 34, row 5.
  for (int32_t i = 0; i < 1000; ++i) {
    // Shuffled insertion order over a 40 x 25 grid.
    const int32_t k = (i * 617) % 1000;
    const double x = (k % 40) * 100.0, y = (k / 40) * 100.0;
    rects.push_back(Rect{x, y, x + 100, y + 100});
    ASSERT_EQ(t.insert(rects.back(), i), CV_OK);
  }
  std::vector<int32_t> payloads, sizes;
  walk(t.getRoot(), payloads, sizes);
  EXPECT_EQ(sorted(payloads).size(), 1000u);
  for (int32_t s : sizes) EXPECT_GE(s, 4);
  // At least 4 entries per node bound the height: 1000 tiles need at most 250 leaves, then 62, 15
  // and 3 nodes, then the root at level 4.
  EXPECT_LE(t.getHeight(), 4);

  // In order: inside one tile, a single point on the grid's corner, three tiles of the first row
  // (99 stops short of the next), the last tile only, and nothing.
  const Rect queries[] = {{150, 150, 160, 160}, {0, 0, 0, 0}, {-50, -50, 250, 99}, {3950, 2450, 5000, 5000}, {-10, -10, -1, -1}};
  for (const Rect& q : queries) {
    std::vector<int32_t> want;
    for (int32_t i = 0; i < 1000; ++i) {
      const Rect& e = rects[i];
      // Strict comparisons make touching edges overlap. Since i rises, want is already sorted and
      // just the hits need sorting.
      if (!(q.x1 < e.x0 || e.x1 < q.x0 || q.y1 < e.y0 || e.y1 < q.y0)) want.push_back(i);
    }
    Collect c;
    ASSERT_EQ(t.search(q, c), CV_OK);
    EXPECT_EQ(sorted(c.hits), want);
  }
  Collect stop;
  stop.stopAfter = 2;
  EXPECT_EQ(t.search(Rect{0, 0, 4000, 2500}, stop), 77);
  EXPECT_EQ(stop.hits.size(), 2u);
}

TEST(RTree, VolumeIsTheDiagonalCircle) {
  // The squared diagonal is 3 * 3 + 4 * 4 = 25. A rectangle shrunk to a point has diagonal 0 and
  // so volume 0.
  EXPECT_DOUBLE_EQ(CVIRTree::volume(Rect{0, 0, 3, 4}), 25 * 0.78539825);
  EXPECT_EQ(CVIRTree::volume(Rect{5, 5, 5, 5}), 0.0);
}
