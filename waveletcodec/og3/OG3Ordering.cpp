/*
 * Numbers the subblocks of a wavelet-coded image in two storage orders, walks them, and judges
 * which of them a region of interest needs. OrderingPipe converts between a block's place
 * (subband, row, column) and its sequence number, and PipeSubblockIter steps through those
 * numbers, while SBCPSubblockIter simply exhausts one subband after another. OG3PlaneDescIter
 * wraps either iterator and runs through planes and bands before it moves to the next subblock;
 * init must succeed before reset, and reset comes before stepping. The locators answer the
 * opposite question: setup projects a region onto the subbands, after which covers, straddles and
 * weight rate single blocks.
 */
#include "waveletcodec/og3/OG3Ordering.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Corvane {

// ---------------------------------------------------------------------------
// OrderingPipe
// ---------------------------------------------------------------------------

OrderingPipe* OrderingPipe::create(uint16_t blockSize, uint8_t levels, uint32_t height, uint32_t width) {
  // Impossible geometry is refused before anything is allocated, so build may divide by the block
  // size. The caller owns the result; null means bad geometry or no memory.
  if (OG3ImageInfo::checkGeometry(levels, width, height, blockSize) != CV_OK) return nullptr;
  OrderingPipe* p = new (std::nothrow) OrderingPipe(blockSize, levels, height, width);
  if (!p) return nullptr;
  bool ok = false;
  // The tables are vectors, whose allocation may throw; the catch turns that into the same null
  // result.
  try {
    ok = p->build();
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    delete p;
    return nullptr;
  }
  return p;
}

// Subband 0 is the coarsest low-pass band, and level i (1 is coarsest, L finest) owns subbands
// 4i-3 to 4i. Block rows that are a full B coefficients high are numbered in pipe order from 0;
// the cut-short last rows follow them all, in subband order.
bool OrderingPipe::build() {
  const uint32_t L = m_levels, B = m_blockSize, n = 4 * L + 1;
  m_rows.assign(n, 0);
  m_cols.assign(n, 0);
  m_fullRows.assign(n, 0);
  m_levelCols.assign(L + 1, 0);
  m_tailStart.assign(n, 0);
  // Sizes from the finest level down (the same table as OG3ImageInfo).
  uint64_t w = m_width, h = m_height;
  std::vector<uint64_t> colsCoeff(n, 0);
  for (uint32_t i = L; i >= 1; --i) {
    // The low half gets the odd sample: a side of 5 splits into 3 low and 2 high. The 64-bit sides
    // keep the +1 from wrapping.
    uint64_t cw = (w + 1) / 2, ch = (h + 1) / 2, fw = w / 2, fh = h / 2;
    m_rows[4 * i - 3] = (uint32_t)ch, colsCoeff[4 * i - 3] = cw;  // LL
    m_rows[4 * i - 2] = (uint32_t)ch, colsCoeff[4 * i - 2] = fw;  // HL
    m_rows[4 * i - 1] = (uint32_t)fh, colsCoeff[4 * i - 1] = cw;  // LH
    m_rows[4 * i] = (uint32_t)fh, colsCoeff[4 * i] = fw;          // HH
    w = cw;
    h = ch;
  }
  m_rows[0] = (uint32_t)h;
  colsCoeff[0] = w;
  uint64_t tail = 0;
  m_total = 0;
  m_fullCount = 0;
  for (uint32_t s = 0; s < n; ++s) {
    // Columns round up but full rows round down. With B = 64, a 130 by 130 subband has 3 block
    // columns and 2 full rows, and its third row goes to the tail.
    m_cols[s] = (uint32_t)((colsCoeff[s] + B - 1) / B);
    m_fullRows[s] = m_rows[s] / B;
    m_fullCount += (uint64_t)m_fullRows[s] * m_cols[s];
    m_total += (uint64_t)((m_rows[s] + B - 1) / B) * m_cols[s];
    m_tailStart[s] = tail;
    if (m_rows[s] % B != 0) tail += m_cols[s];
  }
  // Blocks in one block row taken across all subbands of a level; subband 0 travels with level 1.
  for (uint32_t i = 1; i <= L; ++i)
    m_levelCols[i] = (uint64_t)m_cols[4 * i - 3] + m_cols[4 * i - 2] + m_cols[4 * i - 1] + m_cols[4 * i] +
                     (i == 1 ? m_cols[0] : 0);
  return true;
}

// Counts the blocks that come before this one: those of its own level directly, then for every
// other level the full block rows that the pipe has finished by that time. Nothing is checked
// here, so s, r and c must name an existing block.
uint64_t OrderingPipe::sequenceOf(uint32_t s, uint32_t r, uint32_t c) {
  const uint32_t L = m_levels;
  const int64_t B = m_blockSize;
  if (L == 0) return (uint64_t)r * m_cols[0] + c;
  if (r >= m_fullRows[s]) return m_fullCount + m_tailStart[s] + c;
  uint32_t i = s == 0 ? 1 : (s + 3) / 4;
  uint32_t k = s == 0 ? 0 : s - 4 * (i - 1);
  // Earlier rows of the level count whole; within the row the order is subband 0 (level 1 only),
  // LL, HL, LH, HH.
  int64_t q = (int64_t)c + (int64_t)r * (int64_t)m_levelCols[i];
  if (i == 1 && k >= 1) q += m_cols[0];
  if (k >= 2) q += m_cols[4 * i - 3];
  if (k >= 3) q += m_cols[4 * i - 2];
  if (k == 4) q += m_cols[4 * i - 1];
  int64_t n;
  // n is the coefficient row the level must have reached before this block is complete. LH and HH
  // need one row more than LL and HL, unless the low band of the same level (s - 2) has no such
  // row.
  if (k <= 2) {
    n = B * (r + 1) - 1;
  } else {
    n = B * (r + 1) < (int64_t)m_rows[s - 2] ? B * (r + 1) : B * (r + 1) - 1;
  }
  int64_t m = n;
  // Finer levels run ahead of this one. With B = 64 and an LL block in row 0, n is 63 and the next
  // finer level stands at row 2 * 63 + 3 = 129, so 129 / 64 = 2 of its block rows come first. The
  // band's height caps the row.
  for (uint32_t j = i + 1; j <= L; ++j) {
    int64_t cap = m_rows[4 * j - 3];
    m = 2 * m + 3 < cap ? 2 * m + 3 : cap;
    q += (m / B) * (int64_t)m_levelCols[j];
    // Exactly on a block boundary the level's LL and HL rows are out but LH and HH are still one
    // row behind, so their blocks are taken off again. At the cap this holds only if LH is shorter
    // than LL.
    if (m % B == 0 && (m < cap || (int64_t)m_rows[4 * j - 1] < cap))
      q -= (int64_t)m_cols[4 * j - 1] + m_cols[4 * j];
  }
  m = n;
  // Coarser levels lag behind, so the step is inverted: n = 255 gives (255 - 3) / 2 = 126, and 127
  // / 64 = 1 finished row. The m > 2 test ends the walk before the row would turn negative.
  for (uint32_t j = i - 1; j >= 1 && m > 2; --j) {
    m = (m - 3) / 2;
    q += ((m + 1) / B) * (int64_t)m_levelCols[j];
    if ((m + 1) % B == 0) q -= (int64_t)m_cols[4 * j - 1] + m_cols[4 * j];
  }
  return (uint64_t)q;
}

// Inverse of sequenceOf. It updates the cached row, so even lookups change the object.
bool OrderingPipe::positionOf(uint64_t seq, uint32_t& subband, uint32_t& row, uint32_t& col) {
  if (seq >= m_total) return false;
  const uint32_t n = 4u * m_levels + 1;
  if (m_levels == 0) {
    subband = 0;
    row = (uint32_t)(seq / m_cols[0]);
    col = (uint32_t)(seq % m_cols[0]);
    return true;
  }
  // Tail numbers are looked up by subband; those without a partial row own no range there and are
  // passed over.
  if (seq >= m_fullCount) {
    uint64_t t = seq - m_fullCount;
    for (uint32_t s = 0; s < n; ++s) {
      if (m_rows[s] % m_blockSize == 0 || m_cols[s] == 0) continue;
      if (t >= m_tailStart[s] && t < m_tailStart[s] + m_cols[s]) {
        subband = s;
        row = m_fullRows[s];
        col = (uint32_t)(t - m_tailStart[s]);
        return true;
      }
    }
    return false;
  }
  // The cache holds the last block row found, so a sequential walk searches only when it enters a
  // new row.
  if (!(m_cacheValid && seq >= m_cacheStart && seq < m_cacheEnd)) {
    // Every block row of a subband is a run of consecutive numbers, and the
    // runs of one subband rise with the row: search each subband's rows.
    bool found = false;
    for (uint32_t s = 0; s < n && !found; ++s) {
      if (m_fullRows[s] == 0 || m_cols[s] == 0) continue;
      if (rowStart(s, 0) > seq) continue;
      uint32_t lo = 0, hi = m_fullRows[s] - 1;
      while (lo < hi) {
        // The midpoint rounds up because lo = mid must make progress: for lo 3 and hi 4, rounding
        // down would give 3 again and loop forever.
        uint32_t mid = lo + (hi - lo + 1) / 2;
        if (rowStart(s, mid) <= seq)
          lo = mid;
        else
          hi = mid - 1;
      }
      uint64_t start = rowStart(s, lo);
      // The row found is the last one starting at or before seq, yet seq may lie past its end; it
      // then belongs to another subband and the search goes on.
      if (seq < start + m_cols[s]) {
        m_cacheValid = true;
        m_cacheSubband = s;
        m_cacheRow = lo;
        m_cacheStart = start;
        m_cacheEnd = start + m_cols[s];
        found = true;
      }
    }
    if (!found) return false;
  }
  subband = m_cacheSubband;
  row = m_cacheRow;
  col = (uint32_t)(seq - m_cacheStart);
  return true;
}

// ---------------------------------------------------------------------------
// Iterators
// ---------------------------------------------------------------------------

template <int Variant>
void SBCPSubblockIter<Variant>::reset() {
  pos.index = 0;
  pos.band = 0;
  pos.subband = 0;
  pos.plane = 0;
  // Subbands without subblocks (an image side of 0 at some level) are passed.
  advance(0);
}

// Moves n blocks on, spilling into later subbands: from index 8 of 10 with n = 3, two steps use up
// the subband and the remaining one lands on index 1 of the next. Past the last subband the
// position becomes invalid and stays so until reset. Band and plane are untouched while it is
// valid.
template <int Variant>
int64_t SBCPSubblockIter<Variant>::advance(uint64_t n) {
  if (pos.isInvalid()) return -1;
  uint64_t index = pos.index;
  uint32_t s = pos.subband;
  while (s < m_subbandCount) {
    uint64_t count = m_info->subblocksInSubband(s);
    if (index + n < count) {
      pos.index = (uint32_t)(index + n);
      pos.subband = (uint8_t)s;
      return pos.index;
    }
    n -= (count > index ? count - index : 0);
    index = 0;
    ++s;
  }
  pos = OG3ChunkPos::invalid();
  return -1;
}

template class SBCPSubblockIter<0>;

// Only a pointer to info is kept, so info must outlive the iterator.
bool PipeSubblockIter::init(const OG3ImageInfo& info) {
  m_info = &info;
  m_pipe.reset(OrderingPipe::create(info.blockSize, info.levels, info.height, info.width));
  return m_pipe != nullptr;
}

void PipeSubblockIter::reset() {
  m_seq = 0;
  pos.index = 0;
  pos.band = 0;
  pos.subband = 0;
  pos.plane = 0;
  // Sequence number 0 need not be subband 0, so the real position is looked up; the fields above
  // are zeroed first because advance refuses an invalid position.
  advance(0);
}

int64_t PipeSubblockIter::advance(uint64_t n) {
  if (pos.isInvalid()) return -1;
  uint32_t s, r, c;
  // Testing n alone first keeps m_seq + n from wrapping for a huge n.
  if (n > m_pipe->totalSubblocks() || m_seq + n >= m_pipe->totalSubblocks() ||
      !m_pipe->positionOf(m_seq + n, s, r, c)) {
    m_seq = m_pipe->totalSubblocks();
    pos = OG3ChunkPos::invalid();
    return -1;
  }
  m_seq += n;
  pos.subband = (uint8_t)s;
  pos.index = r * m_info->subband(s).cols + c;
  return pos.index;
}

// The caller owns the iterator. Null stands for an unknown code as well as for lack of memory.
OG3SubblockIter* makeSubblockIter(uint32_t orderingCode) {
  switch (orderingCode) {
    case OG3_ORDERING_PIPE: return new (std::nothrow) PipeSubblockIter();
    case OG3_ORDERING_SUBBAND: return new (std::nothrow) SBCPSubblockIter<0>();
    default: return nullptr;
  }
}

bool OG3PlaneDescIter::init(const OG3ImageInfo& info, uint32_t orderingCode) {
  m_iter.reset(makeSubblockIter(orderingCode));
  if (!m_iter || !m_iter->init(info)) return false;
  m_bands = info.bands;
  m_planes = info.slotsPerBand;
  // Zero bands or planes would make every subblock hold no chunk positions;
  // the all-ones values are the invalid position.
  return m_bands != 0 && m_planes != 0 && m_bands != 0xFFFF && m_planes != 0xFF;
}

void OG3PlaneDescIter::reset() {
  m_iter->reset();
  if (!atEnd()) {
    m_iter->pos.band = 0;
    m_iter->pos.plane = 0;
  }
}

// Plane runs fastest, then band, then subblock. Both counters are zeroed before advance, which may
// set the position to invalid; writing them afterwards would damage that mark.
void OG3PlaneDescIter::next() {
  OG3ChunkPos& p = m_iter->pos;
  if (p.isInvalid()) return;
  if (++p.plane < m_planes) return;
  p.plane = 0;
  if (++p.band < m_bands) return;
  p.band = 0;
  m_iter->advance(1);
}

// Same result as n calls of next, done as a carry through plane, band and subblock. With 3 planes
// and 2 bands, skipping 5 from band 1, plane 2 gives t = 7, so plane 1 and carry 2; then c = 3, so
// band 1 and one subblock onward.
void OG3PlaneDescIter::skip(uint64_t n) {
  OG3ChunkPos& p = m_iter->pos;
  if (p.isInvalid()) return;
  uint64_t t = p.plane + n;
  uint64_t q = t / m_planes;
  p.plane = (uint8_t)(t % m_planes);
  if (q > 0) {
    uint64_t c = p.band + q;
    p.band = (uint16_t)(c % m_bands);
    uint64_t a = c / m_bands;
    if (a != 0) m_iter->advance(a);  // leaves the position invalid at the end
  }
}

// ---------------------------------------------------------------------------
// Locators
// ---------------------------------------------------------------------------

uint32_t resolutionDistance(uint32_t levels, uint32_t s) {
  uint32_t t = s == 0 ? 0 : (s + 3) / 4;
  uint32_t d = levels - t;
  if (s % 4 == 1 && t != levels) d += 1;
  return d;
}

// Starts with the whole image and every level selected; region corners are inclusive.
OG3SubblockLocator::OG3SubblockLocator(const OG3ImageInfo& info)
    : m_info(info), m_firstLevel(0), m_endLevel(info.levels) {
  m_region.x0 = 0;
  m_region.y0 = 0;
  m_region.x1 = (int32_t)info.width - 1;
  m_region.y1 = (int32_t)info.height - 1;
}

bool OG3SubblockLocator::inDistanceRange(uint32_t s) const {
  uint32_t d = resolutionDistance(m_info.levels, s);
  // An end equal to the level count leaves the range open above. Otherwise subband 0, whose
  // distance is the level count itself, would drop out of a full selection.
  if (m_endLevel == m_info.levels) return d >= m_firstLevel;
  return d >= m_firstLevel && d < m_endLevel;
}

// Copies an inclusive rectangle, in block-local coordinates, between two buffers of the same
// layout. Rows are w apart, the block's own width, which may be smaller at the image edge. An
// empty rectangle succeeds without copying, but only after the bounds test.
CV_STATUS OG3SubblockLocator::copyRegion(const OG3ChunkPos& p, int32_t** dst, int32_t* const* src, uint32_t bands,
                                         const OG3Rect& rect) {
  if (p.subband >= m_info.subbandCount()) return CV_OG3_BAD_ARGUMENT;
  uint32_t w, h;
  m_info.subblockSize(p.subband, p.index, w, h);
  if (rect.x0 < 0 || rect.y0 < 0 || rect.x1 >= (int32_t)w || rect.y1 >= (int32_t)h) return CV_OG3_BAD_ARGUMENT;
  if (rect.x1 < rect.x0 || rect.y1 < rect.y0) return CV_OK;
  size_t run = (size_t)(rect.x1 - rect.x0 + 1) * sizeof(int32_t);
  for (uint32_t b = 0; b < bands; ++b)
    for (int32_t y = rect.y0; y <= rect.y1; ++y)
      std::memcpy(dst[b] + (size_t)y * w + rect.x0, src[b] + (size_t)y * w + rect.x0, run);
  return CV_OK;
}

namespace {

// Maps the inclusive samples a0..a1 of a line to the low or high coefficients that affect them.
// Samples 10..20 of 100 need low 5..10 and high 4..10, as the high filter reaches further. A half
// without coefficients yields hi = -1, an empty range.
void halfRange(int32_t a0, int32_t a1, int32_t size, bool high, int32_t& lo, int32_t& hi) {
  if (high) {
    int32_t s = a0 - 1 - (a0 & 1);
    int32_t e = a1 + 1 + (a1 & 1);
    lo = (s > 0 ? s : 0) / 2;
    hi = (e < size - 2 ? e : size - 2);
    hi = hi < 0 ? -1 : hi / 2;
  } else {
    int32_t s = a0 - (a0 & 1);
    int32_t e = a1 + 1 + (a1 & 1);
    lo = (s > 0 ? s : 0) / 2;
    hi = (e < size - 1 ? e : size - 1);
    hi = hi < 0 ? -1 : hi / 2;
  }
}

}  // namespace

// The region is given in the coordinates of distance a, and a and b count from the resolution left
// after removedLevels. Every failure returns before a member changes, so the earlier setup then
// stays in force.
CV_STATUS OG3SubblockRectLocator::setup(const OG3Rect& region, uint32_t a, uint32_t b) {
  if (region.x0 < 0 || region.y0 < 0) return CV_OG3_BAD_ARGUMENT;
  const uint32_t L = m_info.levels;
  if (a > 31) return CV_OG3_BAD_ARGUMENT;
  OG3Rect atLevel;
  m_info.rectAtLevel((int32_t)a, false, false, atLevel);
  if (region.x1 > atLevel.x1 || region.y1 > atLevel.y1) return CV_OG3_BAD_ARGUMENT;
  uint32_t first = (uint32_t)(int32_t)m_info.removedLevels + a;
  uint32_t end = (uint32_t)(int32_t)m_info.removedLevels + b;
  if (first > L || end > L || m_info.removedLevels < 0) return CV_OG3_BAD_ARGUMENT;
  // Region at full resolution.
  OG3Rect full;
  // A reduced sample stands for 2^a full ones: with a = 2, columns 3..5 become 12..23. The end is
  // capped because the last reduced sample may reach past the image.
  full.x0 = (int32_t)((int64_t)region.x0 << a);
  full.y0 = (int32_t)((int64_t)region.y0 << a);
  int64_t fx1 = (((int64_t)region.x1 + 1) << a) - 1, fy1 = (((int64_t)region.y1 + 1) << a) - 1;
  full.x1 = (int32_t)(fx1 < (int64_t)m_info.width - 1 ? fx1 : (int64_t)m_info.width - 1);
  full.y1 = (int32_t)(fy1 < (int64_t)m_info.height - 1 ? fy1 : (int64_t)m_info.height - 1);

  uint32_t n = m_info.subbandCount();
  OG3Rect* table = new (std::nothrow) OG3Rect[n];
  if (!table) return CV_OG3_OUT_OF_MEMORY;
  for (uint32_t s = 0; s < n; ++s) table[s] = OG3Rect{0, 1, -1, 0};
  m_region = full;
  m_firstLevel = (uint8_t)first;
  m_endLevel = (uint8_t)end;

  int32_t w = (int32_t)m_info.width, h = (int32_t)m_info.height;
  OG3Rect carried = full;
  // Goes from the finest level to the coarsest, with w and h the size of the low-pass image
  // entering the level. Levels outside first..end get their whole bands instead of the region.
  for (uint32_t d = 0; d < L; ++d) {
    uint32_t i = L - d;
    bool useRegion = d >= first && (end == L ? true : d < end);
    OG3Rect cur = useRegion ? carried : OG3Rect{0, 0, w - 1, h - 1};
    OG3Rect hx, lx;  // x ranges in x0/x1, y ranges in y0/y1
    halfRange(cur.x0, cur.x1, w, true, hx.x0, hx.x1);
    halfRange(cur.x0, cur.x1, w, false, lx.x0, lx.x1);
    halfRange(cur.y0, cur.y1, h, true, hx.y0, hx.y1);
    halfRange(cur.y0, cur.y1, h, false, lx.y0, lx.y1);
    table[4 * i] = OG3Rect{hx.x0, hx.y0, hx.x1, hx.y1};      // HH
    table[4 * i - 1] = OG3Rect{lx.x0, hx.y0, lx.x1, hx.y1};  // LH
    table[4 * i - 2] = OG3Rect{hx.x0, lx.y0, hx.x1, lx.y1};  // HL
    table[4 * i - 3] = OG3Rect{lx.x0, lx.y0, lx.x1, lx.y1};  // LL
    // The region travels down the low-pass chain whether or not it applies.
    OG3Rect next;
    halfRange(carried.x0, carried.x1, w, false, next.x0, next.x1);
    halfRange(carried.y0, carried.y1, h, false, next.y0, next.y1);
    carried = next;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  // Subband 0 takes the last low-pass rectangle (the whole band when L = 0).
  table[0] = L > 0 ? table[1] : (first == 0 ? carried : OG3Rect{0, 0, w - 1, h - 1});
  m_subbandRects.reset(table);
  return CV_OK;
}

// Tests the block's nominal B by B extent against its subband's rectangle; inside is set only if
// all of that extent lies within. Before setup there is no table, and each block of a non-empty
// subband counts as fully inside.
bool OG3SubblockRectLocator::intersects(const OG3ChunkPos& p, bool& inside) const {
  inside = false;
  if (p.subband >= m_info.subbandCount()) return false;
  const OG3SubbandInfo& sb = m_info.subband(p.subband);
  if (sb.cols == 0) return false;
  int64_t B = m_info.blockSize;
  int64_t col = p.index % sb.cols, row = p.index / sb.cols;
  int64_t bx0 = B * col, bx1 = bx0 + B - 1, by0 = B * row, by1 = by0 + B - 1;
  if (!m_subbandRects) {
    inside = true;
    return true;
  }
  const OG3Rect& r = m_subbandRects[p.subband];
  if (r.x1 < r.x0 || r.y1 < r.y0) return false;
  if (bx1 < r.x0 || bx0 > r.x1 || by1 < r.y0 || by0 > r.y1) return false;
  inside = bx0 >= r.x0 && bx1 <= r.x1 && by0 >= r.y0 && by1 <= r.y1;
  return true;
}

bool OG3SubblockRectLocator::covers(const OG3ChunkPos& p) {
  bool inside;
  return inDistanceRange(p.subband) && intersects(p, inside);
}

// True for blocks that the region cuts, as opposed to those it holds entirely.
bool OG3SubblockRectLocator::straddles(const OG3ChunkPos& p) {
  bool inside;
  return inDistanceRange(p.subband) && intersects(p, inside) && !inside;
}

namespace {

// A piecewise linear function given by its first n knots and the values there. Knots are offsets
// in grid steps from the place where the function is put.
struct Basis {
  int32_t n;
  double knot[5];
  double value[5];
};

const Basis kLowInterior = {3, {-2, 0, 2}, {0, 1, 0}};
const Basis kHighInterior = {5, {-3, -1, 0, 1, 3}, {0, -0.25, 0.75, -0.25, 0}};
const Basis kHighFirst = {4, {-1, 0, 1, 3}, {-0.5, 0.625, -0.25, 0}};
const Basis kLowLast = {3, {-2, 0, 1}, {0, 1, 1}};
const Basis kHighEnd1 = {4, {-3, -1, 0, 1}, {0, -0.25, 0.75, 0.75}};
const Basis kHighEnd2 = {5, {-3, -1, 0, 1, 2}, {0, -0.25, 0.625, -0.5, -0.5}};
const Basis kHighEnd3 = {5, {-3, -1, 0, 1, 3}, {0, -0.25, 0.75, -0.25, -0.25}};

// Sum of the squared values at the integer positions of [a, b] of the basis
// function placed at P with dilation D.
double energy(const Basis& f, int64_t P, int64_t D, int64_t a, int64_t b) {
  double e = 0;
  for (int32_t i = 0; i + 1 < f.n; ++i) {
    int64_t x0 = (P + (int64_t)f.knot[i]) * D, x1 = (P + (int64_t)f.knot[i + 1]) * D;
    // Segments exclude their right knot except for the last one, so a sample on a shared knot is
    // not summed twice.
    bool last = i + 2 == f.n;
    int64_t from = x0 > a ? x0 : a;
    int64_t to = last ? (x1 < b ? x1 : b) : (x1 - 1 < b ? x1 - 1 : b);
    for (int64_t x = from; x <= to; ++x) {
      double v = f.value[i] + (f.value[i + 1] - f.value[i]) * (double)(x - x0) / (double)(x1 - x0);
      e += v * v;
    }
  }
  return e;
}

// Energy over the whole support with no clipping, which suits only functions that do not overhang
// the line.
double supportEnergy(const Basis& f, int64_t P, int64_t D) {
  return energy(f, P, D, (P + (int64_t)f.knot[0]) * D, (P + (int64_t)f.knot[f.n - 1]) * D);
}

// Share of the energy of coefficients k0..k1 along one axis that falls on samples lo..hi, for a
// line of N samples after g halvings.
double weight1(int32_t g, bool high, int64_t N, int64_t lo, int64_t hi, int64_t k0, int64_t k1) {
  int64_t scale = (int64_t)1 << g;
  // v and u lie just outside the reach of the coefficients. A region beyond them gives 0 and one
  // covering everything between gives 1, which avoids the summing below.
  int64_t v = (k0 - 1) * scale;
  if (v < -1) v = -1;
  int64_t u = (k1 + 1 + (high ? 1 : 0)) * scale;
  if (u > N) u = N;
  if (v >= hi || lo >= u) return 0.0;
  if (v + 1 >= lo && hi >= u - 1) return 1.0;
  int64_t D = (int64_t)1 << (g - 1);
  int64_t M = (N - 1) / D;
  int64_t last = high ? (M - 1) / 2 : M / 2;  // the band's last coefficient
  if (k1 > last) k1 = last;
  double in = 0, all = 0;
  auto add = [&](const Basis& f, int64_t P, bool edge) {
    in += energy(f, P, D, lo, hi);
    // Functions at the edge overhang the line, so their total counts only samples 0..N-1.
    all += edge ? energy(f, P, D, 0, N - 1) : supportEnergy(f, P, D);
  };
  int64_t first = k0, end = k1;  // coefficients still to do: first..end
  if (first == 0 && first <= end) {
    add(high ? kHighFirst : kLowInterior, high ? 1 : 0, true);
    first = 1;
  }
  if (end >= first && end + (high ? 1 : 0) >= M / 2) {
    if (!high) {
      add(kLowLast, 2 * end, true);
      --end;
    } else {
      // The order of these tests matters, since each match lowers end for the next. For M = 7 the
      // last coefficient 3 takes kHighEnd1, and then 2 matches 2 * 2 + 3 and takes kHighEnd3; for
      // M = 6 only coefficient 2 matches, with kHighEnd2.
      if (end >= first && M == 2 * end + 1) add(kHighEnd1, 2 * end + 1, true), --end;
      if (end >= first && M == 2 * end + 2) add(kHighEnd2, 2 * end + 1, true), --end;
      if (end >= first && M == 2 * end + 3) add(kHighEnd3, 2 * end + 1, true), --end;
    }
  }
  for (int64_t k = first; k <= end; ++k) add(high ? kHighInterior : kLowInterior, high ? 2 * k + 1 : 2 * k, false);
  return all > 0 ? in / all : 0.0;
}

}  // namespace

// Weighs a block by how much of its energy lands in the region, as the product of the two axes.
// The distance range plays no part here.
float OG3SubblockRectLocator::weight(const OG3ChunkPos& p) {
  if (p.subband >= m_info.subbandCount()) return 0.0f;
  const OG3SubbandInfo& sb = m_info.subband(p.subband);
  if (sb.cols == 0) return 0.0f;
  uint32_t s1 = p.subband == 0 ? 1 : p.subband;
  int32_t g = (int32_t)m_info.levels - (int32_t)((s1 + 3) / 4) + 1;
  // Has to come before weight1: without levels g is 0, and the shift by g - 1 there would be
  // negative.
  if (m_info.levels == 0) return 1.0f;
  uint32_t kind = p.subband % 4;
  bool highX = kind == 0 || kind == 2, highY = kind == 0 || kind == 3;
  // Subband 0 also gives kind 0, which would pass for HH, but it is low-pass on both axes.
  if (p.subband == 0) highX = highY = false;
  int64_t B = m_info.blockSize, col = p.index % sb.cols, row = p.index / sb.cols;
  double wx = weight1(g, highX, m_info.width, m_region.x0, m_region.x1, B * col, B * col + B - 1);
  double wy = weight1(g, highY, m_info.height, m_region.y0, m_region.y1, B * row, B * row + B - 1);
  return (float)(wx * wy);
}

}  // namespace Corvane
