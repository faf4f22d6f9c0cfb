// An in-memory R-tree of axis-aligned rectangles, each with a 32-bit
// payload: Guttman's tree with the quadratic split. The mosaic keeps the
// ground bounds of its images in one and asks it which images a strip
// touches. Node size, the area measure, the seeds and every tie-break are
// fixed, so the shape of a tree depends only on the insertion order.
#pragma once

#include <cstdint>

#include "foundation/support/CVStatus.h"

namespace Corvane {

class CVIRTree {
 public:
  // Closed on all sides: rectangles that share only an edge overlap.
  struct Rectangle {
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;
  };

  class SearchBBoxCallback {
   public:
    // One hit: the payload, the entry's rectangle and its intersection with
    // the searched one. A non-zero status ends the search with it.
    virtual CV_STATUS hit(int32_t payload, const Rectangle& entry, const Rectangle& intersection) = 0;

   protected:
    ~SearchBBoxCallback() {}
  };

  static constexpr int32_t kMaxEntries = 10;
  // A split fills groups until one of them holds this many.
  static constexpr int32_t kSplitFill = 7;

  // An empty leaf as root; CVUtilException(8) when out of memory.
  CVIRTree();
  ~CVIRTree();
  CVIRTree(const CVIRTree&) = delete;
  CVIRTree& operator=(const CVIRTree&) = delete;

  // 0; 50216 when a root split cannot allocate the new root. A split node
  // that cannot be allocated throws CVUtilException(8).
  CV_STATUS insert(const Rectangle& rect, int32_t payload);
  // Every leaf entry overlapping rect, in node order; the first non-zero
  // callback status is returned.
  CV_STATUS search(const Rectangle& rect, SearchBBoxCallback& callback) const;
  // The cover of the root (all zero when empty).
  void getBounds(Rectangle& out) const;
  int32_t getCount() const { return m_count; }
  // Level of the root (0 while the root is a leaf).
  int32_t getHeight() const;

  // The area measure used for every choice: the area of the circle whose
  // diameter is the rectangle's diagonal.
  static double volume(const Rectangle& r);

  struct Node;
  struct Entry {
    Rectangle rect;
    Node* child = nullptr;  // inner nodes
    int32_t payload = 0;    // leaves
  };
  struct Node {
    int32_t level = 0;  // 0 for a leaf
    int32_t count = 0;
    Entry entries[kMaxEntries];
  };
  // For inspection of the tree's shape.
  const Node* getRoot() const { return m_root; }

 private:
  Node* m_root = nullptr;
  int32_t m_count = 0;
};

}  // namespace Corvane
