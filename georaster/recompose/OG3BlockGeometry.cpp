/*
 * Works out the size and level of each sub-band record, then answers two questions from that
 * table: which block holds a given subblock, and which blocks a scene needs. blockOf and
 * listBlocks must agree on cell coordinates, or a scene would ask for blocks other than those its
 * data was placed in. Each record points back to the geometry object that built it and is valid
 * only while that object lives.
 */
#include "georaster/recompose/OG3BlockGeometry.h"

#include <algorithm>
#include <new>

#include "foundation/support/CVStatus.h"

namespace Corvane {

namespace {

// Rounds up without computing v + 1, which could overflow: 5 gives 3, 4 gives 2.
int32_t halfUp(int32_t v) { return v / 2 + (v % 2); }

}  // namespace

OG3BlockGeometry::OG3BlockGeometry(int32_t width, int32_t height, int32_t levels, int32_t blockWidth,
                                   int32_t blockHeight)
    : m_width(width),
      m_height(height),
      m_levels(levels),
      m_subbandCount(4 * levels + 1),
      m_blockWidth(std::max(blockWidth, 1)),
      m_blockHeight(std::max(blockHeight, 1)) {
  try {
    m_subbands.resize((size_t)m_subbandCount);
  } catch (const std::bad_alloc&) {
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
  auto set = [&](int32_t i, int32_t kind, int32_t level, int32_t w, int32_t h) {
    OG3BlockSubband& r = m_subbands[(size_t)i];
    r.index = i;
    r.width = w;
    r.height = h;
    r.level = level;
    r.geometry = this;
    r.kind = kind;
  };
  // Records are filled from the highest number down, finest step first. A 5 x 4 image with one
  // level gives record 4 as 2 x 2, record 3 as 3 x 2, record 2 as 2 x 2, and records 1 and 0 as 3
  // x 2.
  int32_t w = width, h = height, i = 4 * levels;
  for (int32_t e = 0; e < levels; ++e) {
    set(i, 3, e, w / 2, h / 2);
    set(i - 1, 2, e, halfUp(w), h / 2);
    set(i - 2, 1, e, w / 2, halfUp(h));
    set(i - 3, 4, e + 1, halfUp(w), halfUp(h));
    i -= 4;
    w = halfUp(w);
    h = halfUp(h);
  }
  set(0, 0, levels, w, h);
}

// With blocks 64 wide, x0 = 64 in a high-pass band is column 1, while in a band of kind 0 or 4
// column 1 starts at x0 = 128. The record number is not range-checked.
void OG3BlockGeometry::blockOf(int32_t subband, int32_t x0, int32_t y0, int32_t& level, int32_t& row,
                               int32_t& column) const {
  const OG3BlockSubband& r = m_subbands[(size_t)subband];
  level = r.level;
  // Kinds 0 and 4 have the size of their level's image; that level's cells
  // lie in the coordinates of the next coarser one.
  if (r.kind == 0 || r.kind == 4) {
    x0 /= 2;
    y0 /= 2;
  }
  column = x0 / m_blockWidth;
  row = y0 / m_blockHeight;
}

CV_STATUS OG3BlockGeometry::listBlocks(const CVIScene& scene, std::vector<RasterBlockKey>& keys) const {
  keys.clear();
  const int32_t level = magnificationToLevel(scene.getMagnification());
  int32_t k = m_levels - level;
  if (level < 0 || k < 0) return CV_OK;
  int32_t colLo = scene.getCol(), colHi = scene.getLastCol();
  int32_t rowLo = scene.getRow(), rowHi = scene.getLastRow();
  // Record 4k + 1 has the size of the image at the current level. With 3 levels and a scene at
  // level 1, k is 2 and s is 9. At level 0, s equals the record count and the full image size is
  // used instead.
  int32_t s = 4 * k + 1;
  try {
    while (k >= 0) {
      int32_t w = m_width, h = m_height;
      if (s != m_subbandCount) {
        w = m_subbands[(size_t)s].width;
        h = m_subbands[(size_t)s].height;
      }
      if (w < 1 || h < 1) return CV_OK;
      // Widen for the synthesis filter, then split into the low-pass range
      // (a) and the high-pass range (b) of the coarser level.
      struct Axis {
        int32_t aLo, aHi, lo, hi;
      };
      auto axis = [](int32_t lo, int32_t hi, int32_t size) {
        lo = std::max(0, std::min(lo, size - 1));
        hi = std::max(lo, std::min(hi, size - 1));
        // Example: columns 10 to 13 of 100 widen to 9 to 15. The low-pass range is then 5 to 7,
        // the high-pass range 4 to 7, and the cells must cover 4 to 7.
        const int32_t wl = std::max(0, lo - (lo % 2) - 1);
        const int32_t wh = std::min(size - 1, hi + (hi % 2) + 1);
        Axis a;
        a.aLo = wl == 0 ? 0 : wl / 2 + 1;
        a.aHi = wh / 2;
        const int32_t bLo = wl / 2;
        const int32_t bHi = wh == size - 1 ? wh / 2 - 1 : wh / 2;
        a.lo = std::min(a.aLo, bLo);
        a.hi = std::max(a.aHi, bHi);
        return a;
      };
      const Axis cx = axis(colLo, colHi, w), cy = axis(rowLo, rowHi, h);
      const int64_t pyramid = m_levels - k;
      for (int32_t r = cy.lo / m_blockHeight; r <= cy.hi / m_blockHeight; ++r)
        for (int32_t c = cx.lo / m_blockWidth; c <= cx.hi / m_blockWidth; ++c) {
          RasterBlockKey key;
          key.rowBlockNumber = r;
          key.columnBlockNumber = c;
          key.bandBlockNumber = 0;
          key.pyramidLevel = pyramid;
          key.x0 = c * m_blockWidth;
          key.y0 = r * m_blockHeight;
          // The rectangle is the whole cell, not clipped at the image edge, the same form the
          // splitter gives its keys.
          key.x1 = key.x0 + m_blockWidth - 1;
          key.y1 = key.y0 + m_blockHeight - 1;
          keys.push_back(key);
        }
      // Only the low-pass range goes on, since the coarser levels rebuild nothing else. The last
      // pass, k = 0, still halves, which matches how blockOf places kind 0.
      colLo = cx.aLo;
      colHi = cx.aHi;
      rowLo = cy.aLo;
      rowHi = cy.aHi;
      --k;
      s -= 4;
    }
  } catch (const std::bad_alloc&) {
    keys.clear();
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

}  // namespace Corvane
