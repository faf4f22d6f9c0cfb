// Float reconstruction of a generation-2 image: the inverse CDF 9/7 wavelet
// in lifting form, with no scaling inside the filter.
//
// One strip of output is rebuilt from a tree of windows. The root is the
// strip's rectangle at the decode level; every inner node has four children
// (children[h][v], h = 1 high-pass across columns, v = 1 high-pass down rows)
// holding the windows of its LL, HL, LH and HH sub-bands one level coarser,
// widened by the filter's support; the leaves are the stored sub-bands,
// numbered as in the file (0 the coarsest LL, then HL, LH, HH of each level
// from the coarsest on). The leaves are filled with dequantised coefficients
// (OG2TileDecoder.h); reconstructTree then synthesises every inner node from
// its children, bottom-up, until the root holds the strip's samples.
//
// Consecutive strips need overlapping windows: overlapTree keeps the rows of
// the current strip's leaves that the next strip needs again, remainderTree
// gives the rows the next strip still has to decode, copyInto merges them.
//
// Float arithmetic is reproducible: every lifting step is rounded to float32
// in the order written below (the library is built with -ffp-contract=off,
// so no multiply-add is fused).
//
// Every inconsistency throws CVUtilException with a status 8001-8028 (8040
// when the interrupt delegate stops the work).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imagepipeline/core/CVIImageStage.h"
#include "waveletcodec/og2/OG2Types.h"

namespace Corvane {

class OG2DBInfo;

// K, 1/K (float64), K squared, and the lifting constants: the float32 values
// nearest to the published CDF 9/7 coefficients.
constexpr float OG2_K = 1.1496044397354126f;
constexpr double OG2_INV_K = 0.8698644206960049;
constexpr float OG2_K2 = 1.3215904235839844f;
constexpr float OG2_DELTA = 0.4435068368911743f;
constexpr float OG2_GAMMA = 0.8829110860824585f;
constexpr float OG2_BETA = 0.05298011749982834f;
constexpr float OG2_ALPHA = 1.586134433746338f;

class OG2Subband {
 public:
  // Builds the node and its subtree for level `level` of an image of
  // levelCount levels (the root's level is the decode level, negative for
  // enlargement). 8008 for a window outside the band, 8009 for a level
  // below the coarsest.
  OG2Subband(int32_t fullImageWidth, int32_t fullImageHeight, int32_t bandCount, int32_t levelCount, int32_t level,
             const OG2Rect& window, OG2Subband* parent, int h, int v);
  ~OG2Subband();
  OG2Subband(const OG2Subband&) = delete;
  OG2Subband& operator=(const OG2Subband&) = delete;

  // The tree of one strip from the database's geometry; leaves numbered.
  static std::unique_ptr<OG2Subband> newStripTree(const OG2DBInfo& db, const OG2Rect& strip, int32_t level);

  bool isLeaf() const { return !m_children[0][0]; }
  OG2Subband* child(int h, int v) const { return m_children[h][v].get(); }
  OG2Subband* parent() const { return m_parent; }
  int32_t subband() const { return m_subband; }
  int32_t level() const { return m_level; }
  int32_t fullWidth() const { return m_fullWidth; }
  int32_t fullHeight() const { return m_fullHeight; }
  float gain() const { return m_gain; }
  const OG2Rect& window() const { return m_window; }
  int32_t width() const { return m_window.width(); }
  int32_t height() const { return m_window.height(); }
  int32_t stride() const { return m_window.width(); }
  int32_t bandCount() const { return m_bandCount; }
  uint32_t leafCount() const;

  // Window-sized planes, one per band, zero-filled when first allocated.
  bool hasPlanes() const { return !m_planes.empty(); }
  void allocatePlanes();
  void clearPlanes();
  float* plane(int32_t b) { return m_planes[b].data(); }
  const float* plane(int32_t b) const { return m_planes[b].data(); }

  // Synthesises every inner node bottom-up and drops the children: the root
  // is then a leaf holding the result.
  void reconstructTree(CVIInterruptDelegate* interrupt);
  // One inner node from its four children (which must hold planes).
  void reconstruct(CVIInterruptDelegate* interrupt);

  // Every leaf, in numbering order.
  template <class F>
  void forEachLeaf(F&& f) {
    if (isLeaf()) {
      f(*this);
      return;
    }
    m_children[0][0]->forEachLeaf(f);
    m_children[1][0]->forEachLeaf(f);
    m_children[0][1]->forEachLeaf(f);
    m_children[1][1]->forEachLeaf(f);
  }
  template <class F>
  void forEachLeaf(F&& f) const {
    const_cast<OG2Subband*>(this)->forEachLeaf([&](OG2Subband& s) { f(static_cast<const OG2Subband&>(s)); });
  }

 // A node with shape's sub-band number, level, sizes, gain and band count,
  // another window, and no children or planes.
  static std::unique_ptr<OG2Subband> shapeCopy(const OG2Subband& shape, const OG2Rect& window, OG2Subband* parent);
  void adoptChild(int h, int v, std::unique_ptr<OG2Subband> child) { m_children[h][v] = std::move(child); }

 private:
  OG2Subband() {}
  void numberLeaves();

  int32_t m_subband = -1;
  int32_t m_level = 0;
  int32_t m_fullWidth = 0;
  int32_t m_fullHeight = 0;
  float m_gain = 1.0f;
  OG2Rect m_window;
  int32_t m_bandCount = 0;
  std::vector<std::vector<float>> m_planes;
  std::unique_ptr<OG2Subband> m_children[2][2];
  OG2Subband* m_parent = nullptr;
};

// The rows of current's leaves that next needs too, or null when the
// deepest LL leaves do not meet. 8012 band counts differ, 8013 shapes
// differ, 8014 two leaves that do not meet.
std::unique_ptr<OG2Subband> overlapTree(const OG2Subband& current, const OG2Subband& next);
// The rows of current's windows below the overlap. 8015, 8016 as above;
// 8014 for an overlap that does not start at current's top row with its
// columns, or ends below it.
std::unique_ptr<OG2Subband> remainderTree(const OG2Subband& current, const OG2Subband& overlap);
// Copies source's leaf rows into target's leaves (allocating their planes).
// 8011 shapes differ; 8023 a source leaf outside its target's rows or with
// other columns.
void copyInto(OG2Subband& target, const OG2Subband& source);
// Copies a width x height single plane into plane b of target at (x, y).
// 8018 when it does not fit, 8019 for a plane index beyond the target's.
void pasteInto(const float* source, int32_t width, int32_t height, OG2Subband& target, int32_t b, int32_t x,
               int32_t y);

// The coarser band's window needed to rebuild rect (per axis: low-pass
// support 3, high-pass 5, at least five samples, clipped to the child band).
OG2Rect subbandSupportRect(const OG2Rect& rect, int32_t fullWidth, int32_t fullHeight, int h, int v);

// Samples t0 .. t1 of a signal of length lowLength + highLength from its
// low half s (s[k] at position 2k) and high half d (d[k] at 2k + 1). low
// holds s from index max(ceil((t0 - 3) / 2), 0) on, high holds d from index
// max(ceil((t0 - 5) / 2), 0) on, both with the given stride; the signal is
// extended by whole-sample symmetry about its first and last samples.
void synthesize1D(float* out, int32_t t0, int32_t t1, const float* low, const float* high, int32_t stride,
                  int32_t lowLength, int32_t highLength);

}  // namespace Corvane
