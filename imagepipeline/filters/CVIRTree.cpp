/*
 * Stores rectangles in a balanced tree by walking each new one down to a leaf and passing node
 * splits back up to the root. Each inner entry carries the cover of its child node, renewed on the
 * way back from an insertion, and searches rely on it to skip whole branches. A node's level tells
 * which half of an entry counts: the payload at level 0, the child above it. The tree owns its
 * nodes and frees them from the root down.
 */
#include "imagepipeline/filters/CVIRTree.h"

#include <algorithm>
#include <new>

#include "imagepipeline/filters/CVIImageFilter.h"

namespace Corvane {

namespace {

using Rect = CVIRTree::Rectangle;
using Node = CVIRTree::Node;
using Entry = CVIRTree::Entry;

Rect unionOf(const Rect& a, const Rect& b) {
  return Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Meaningful only for rectangles that overlap, which searchNode tests first. Two that share an
// edge, such as x 0..1 and x 1..2, give a result of zero width.
Rect intersectionOf(const Rect& a, const Rect& b) {
  return Rect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Tests for separation and negates it, so a NaN coordinate cannot rule a rectangle out by itself.
bool overlaps(const Rect& s, const Rect& e) {
  return !(s.x1 < e.x0 || e.x1 < s.x0 || s.y1 < e.y0 || e.y1 < s.y0);
}

Rect coverOf(const Node& n) {
  if (n.count == 0) return Rect{};
  // Starts from the first entry because starting from an all-zero rectangle would pull the origin
  // into the cover.
  Rect r = n.entries[0].rect;
  for (int32_t i = 1; i < n.count; ++i) r = unionOf(r, n.entries[i].rect);
  return r;
}

void freeNode(Node* n) {
  if (n == nullptr) return;
  // Children are followed by level, so the level must be right before a node is handed over to be
  // freed.
  if (n->level > 0)
    for (int32_t i = 0; i < n->count; ++i) freeNode(n->entries[i].child);
  delete n;
}

Node* newNode(int32_t level) {
  Node* n = new (std::nothrow) Node();
  if (n == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
  n->level = level;
  return n;
}

// Quadratic split of a full node and one more entry: the node keeps group
// A, the returned node (same level) holds group B.
Node* splitNode(Node* node, const Entry& extra) {
  constexpr int32_t N = CVIRTree::kMaxEntries + 1;
  Entry all[N];
  // All eleven entries are copied out first, because the node's own array is refilled below.
  for (int32_t i = 0; i < CVIRTree::kMaxEntries; ++i) all[i] = node->entries[i];
  all[N - 1] = extra;
  double vol[N];
  for (int32_t i = 0; i < N; ++i) vol[i] = CVIRTree::volume(all[i].rect);

  // Seeds: the pair wasting most area together; only a strictly larger
  // waste replaces the first pair.
  int32_t seedA = 0, seedB = 1;
  // Starts from a real pair, not from 0, since overlapping rectangles give a negative waste. For
  // unit squares at x 0 and x 9 the union is 10 by 1, so the waste is about 79.3 - 1.57 - 1.57 =
  // 76.2.
  double worst = CVIRTree::volume(unionOf(all[0].rect, all[1].rect)) - vol[0] - vol[1];
  for (int32_t i = 0; i < N; ++i)
    for (int32_t j = i + 1; j < N; ++j) {
      double waste = CVIRTree::volume(unionOf(all[i].rect, all[j].rect)) - vol[i] - vol[j];
      if (waste > worst) {
        worst = waste;
        seedA = i;
        seedB = j;
      }
    }

  // Allocated before the node is emptied, so a throw here leaves the node with its entries.
  Node* sibling = newNode(node->level);
  node->count = 0;
  bool assigned[N] = {};
  auto add = [](Node* n, const Entry& e) { n->entries[n->count++] = e; };
  add(node, all[seedA]);
  add(sibling, all[seedB]);
  assigned[seedA] = assigned[seedB] = true;
  Rect coverA = all[seedA].rect, coverB = all[seedB].rect;
  double volA = vol[seedA], volB = vol[seedB];
  int32_t left = N - 2;

  // Ends when a group reaches 7 or nothing is left. Eleven entries therefore divide 7 and 4, or 6
  // and 5.
  while (node->count < CVIRTree::kSplitFill && sibling->count < CVIRTree::kSplitFill && left > 0) {
    double best = 0.0;
    int32_t candidate = -1;
    bool toA = false;
    for (int32_t i = 0; i < N; ++i) {
      if (assigned[i]) continue;
      const double gA = CVIRTree::volume(unionOf(coverA, all[i].rect)) - volA;
      const double gB = CVIRTree::volume(unionOf(coverB, all[i].rect)) - volB;
      // The entry with the strongest preference goes first: growths of 2 for A and 9 for B give a
      // difference of 7 in favour of A.
      if (gB - gA > best) {
        candidate = i;
        toA = true;
        best = gB - gA;
      } else if (gA - gB > best) {
        candidate = i;
        toA = false;
        best = gA - gB;
      } else if (gA - gB == best) {
        // Reached also when both growths are equal, as best starts at 0, and a later entry
        // replaces an earlier one. Group A takes it if its cover is smaller or it has fewer
        // entries, otherwise B does.
        candidate = i;
        if (volB > volA)
          toA = true;
        else
          toA = node->count < sibling->count;
      }
    }
    if (candidate < 0) {
      // Only NaN growths: take the next entry for the smaller group.
      for (int32_t i = 0; i < N && candidate < 0; ++i)
        if (!assigned[i]) candidate = i;
      toA = node->count < sibling->count;
    }
    assigned[candidate] = true;
    --left;
    if (toA) {
      add(node, all[candidate]);
      coverA = unionOf(coverA, all[candidate].rect);
      volA = CVIRTree::volume(coverA);
    } else {
      add(sibling, all[candidate]);
      coverB = unionOf(coverB, all[candidate].rect);
      volB = CVIRTree::volume(coverB);
    }
  }
  // The smaller group takes all that remain: counts of 7 and 2 with two entries over become 7 and
  // 4.
  Node* rest = node->count < sibling->count ? node : sibling;
  for (int32_t i = 0; i < N; ++i)
    if (!assigned[i]) add(rest, all[i]);
  return sibling;
}

// Inserts below node; returns the new sibling when node split.
Node* insertInto(Node* node, const Entry& entry) {
  if (node->level > 0) {
    int32_t chosen = 0;
    double bestGrowth = 0.0, bestVolume = 0.0;
    for (int32_t i = 0; i < node->count; ++i) {
      const double v = CVIRTree::volume(node->entries[i].rect);
      const double growth = CVIRTree::volume(unionOf(node->entries[i].rect, entry.rect)) - v;
      // Least growth wins, then the smaller rectangle; if both are equal the earlier entry stays.
      if (i == 0 || growth < bestGrowth || (growth == bestGrowth && v < bestVolume)) {
        chosen = i;
        bestGrowth = growth;
        bestVolume = v;
      }
    }
    Entry& e = node->entries[chosen];
    Node* split = insertInto(e.child, entry);
    // Computed afresh instead of widened, because a split may have moved part of the child's
    // entries to the sibling and made its cover smaller.
    e.rect = coverOf(*e.child);
    if (split == nullptr) return nullptr;
    Entry sibling;
    sibling.rect = coverOf(*split);
    sibling.child = split;
    if (node->count < CVIRTree::kMaxEntries) {
      node->entries[node->count++] = sibling;
      return nullptr;
    }
    try {
      return splitNode(node, sibling);
    } catch (...) {
      // At this point no node refers to split yet, so it would leak if it were not freed here.
      freeNode(split);
      throw;
    }
  }
  if (node->count < CVIRTree::kMaxEntries) {
    node->entries[node->count++] = entry;
    return nullptr;
  }
  return splitNode(node, entry);
}

CV_STATUS searchNode(const Node* node, const Rect& rect, CVIRTree::SearchBBoxCallback& callback) {
  for (int32_t i = 0; i < node->count; ++i) {
    const Entry& e = node->entries[i];
    // An inner rectangle covers everything below it, so a miss here rules out the whole branch.
    if (!overlaps(rect, e.rect)) continue;
    CV_STATUS s = node->level > 0 ? searchNode(e.child, rect, callback)
                                  : callback.hit(e.payload, e.rect, intersectionOf(e.rect, rect));
    if (s != CV_OK) return s;
  }
  return CV_OK;
}

}  // namespace

double CVIRTree::volume(const Rectangle& r) {
  const double dx = r.x1 - r.x0, dy = r.y1 - r.y0;
  // Using the diagonal gives flat rectangles a size too: one of 4 by 0 measures about 12.57, where
  // width times height would be 0 and could not rank it.
  return (dx * dx + dy * dy) * 0.78539825;
}

CVIRTree::CVIRTree() { m_root = newNode(0); }

CVIRTree::~CVIRTree() { freeNode(m_root); }

int32_t CVIRTree::getHeight() const { return m_root->level; }

CV_STATUS CVIRTree::insert(const Rectangle& rect, int32_t payload) {
  // Only a full root can split: its replacement is allocated first, so
  // that a failure leaves the tree as it was instead of losing the half
  // that the split moved out.
  Node* root = nullptr;
  if (m_root->count >= kMaxEntries) {
    root = new (std::nothrow) Node();
    if (root == nullptr) return CV_FILTER_MEMORY;
  }
  Entry entry;
  entry.rect = rect;
  entry.payload = payload;
  Node* split = nullptr;
  try {
    split = insertInto(m_root, entry);
  } catch (...) {
    delete root;
    throw;
  }
  // insertInto returns a sibling only when the node it was given was full, so the root allocated
  // above is certain to exist here.
  if (split != nullptr) {
    // The tree grows only at the top, which keeps all leaves at the same depth.
    root->level = m_root->level + 1;
    root->count = 2;
    root->entries[0].rect = coverOf(*m_root);
    root->entries[0].child = m_root;
    root->entries[1].rect = coverOf(*split);
    root->entries[1].child = split;
    m_root = root;
  } else {
    // A full root does not split if a node below it had room; the spare is then dropped.
    delete root;
  }
  // Counted only after success. Equal rectangles or payloads are not merged, so each insertion
  // adds one.
  ++m_count;
  return CV_OK;
}

CV_STATUS CVIRTree::search(const Rectangle& rect, SearchBBoxCallback& callback) const {
  return searchNode(m_root, rect, callback);
}

void CVIRTree::getBounds(Rectangle& out) const { out = coverOf(*m_root); }

}  // namespace Corvane
