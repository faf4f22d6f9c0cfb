/*
 * Rebuilds rows of an image region from wavelet subbands and packs them as clamped,
 * pixel-interleaved samples. Work is pulled from the output side: nextStrip asks Pipe::run for one
 * row, produceRow asks the finest PipeSeg, and each level asks the next coarser one and the row
 * source for what its caches lack. The caches are keyed by row number and hold three rows of each
 * kind, so rows must be requested in increasing order; Pipe and PipelinedWaveletDecoder each
 * enforce this with a next-row counter. The output type and strip height are set first, then
 * start, then nextStrip.
 */
#include "waveletcodec/og3/OG3WaveletDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "waveletcodec/og3/OG3Lifting.h"

namespace Corvane {

using og3lift::add;
using og3lift::r2;
using og3lift::r4;
using og3lift::reflect;
using og3lift::sub;

// One level of the synthesis. Positions are interleaved columns of the level's
// output; a row buffer covers positions lo..hi (index p - lo), of which
// c0..c1 lie inside the image and the rest are mirrored copies.
class PipeSeg {
 public:
  virtual ~PipeSeg() {}

  bool init(int32_t a, int32_t b, int32_t width, int32_t height, uint32_t correctionBand, bool coarsest,
            uint16_t bands, const int32_t* zero);

  // Output row r of the level: band b's samples at outBase() + b * len,
  // position p at index p - lo.
  CV_STATUS outRow(int32_t r, OG3SubbandRowSource& src);
  const int32_t* outBase() const { return m_out; }

  int32_t lo = 0, hi = 0, len = 0;
  // Inclusive column ranges read from the low-pass and high-pass subbands. The low range is also
  // the output range the coarser level is built for; the high range stays empty (0..-1) on a level
  // one column wide.
  int32_t lowX0 = 0, lowX1 = -1, highX0 = 0, highX1 = -1;
  // Not owned: Pipe holds and deletes the levels. Stays null on the coarsest level, which reads
  // subband 0 instead.
  PipeSeg* coarser = nullptr;
  int32_t width = 0, height = 0;

 private:
  CV_STATUS fetch(OG3SubbandRowSource& src, uint32_t s, int32_t y, int32_t x0, int32_t x1);
  CV_STATUS place(OG3SubbandRowSource& src, uint32_t s, int32_t y, bool high, int32_t* base);
  CV_STATUS evenRow(int32_t i, OG3SubbandRowSource& src, const int32_t** out);
  CV_STATUS oddRow(int32_t j, OG3SubbandRowSource& src, const int32_t** out);
  void mirror(int32_t* row) const;
  void liftRow(int32_t* row) const;

  int32_t c0 = 0, c1 = 0;
  uint32_t m_sb = 1;  // correction band 4g + 1; 4g + 2 .. 4g + 4 follow
  bool m_coarsest = false;
  uint16_t m_bands = 0;
  // Zero row owned by Pipe and shared by its levels. Its address also serves as a marker: a row
  // pointer still equal to it after fetch means the source supplied nothing.
  const int32_t* m_zero = nullptr;
  std::unique_ptr<int32_t[]> m_mem;
  std::unique_ptr<int32_t*[]> m_ptrs;
  // Interleaved rows, mirrored at the sides but not yet lifted horizontally; the even ones are
  // already lifted vertically. Row n of either kind lives in slot n % 3.
  int32_t* m_even[3] = {nullptr, nullptr, nullptr};
  int32_t* m_odd[3] = {nullptr, nullptr, nullptr};
  int32_t* m_out = nullptr;
  // Row number held by each slot, -1 for none. A tag is written only once its row is complete, so
  // a row whose fetch failed is built again on the next request.
  int32_t m_evenTag[3] = {-1, -1, -1};
  int32_t m_oddTag[3] = {-1, -1, -1};
  int32_t m_outTag = -1;
};

bool PipeSeg::init(int32_t a, int32_t b, int32_t w, int32_t h, uint32_t correctionBand, bool coarsest,
                   uint16_t bands, const int32_t* zero) {
  width = w;
  height = h;
  m_sb = correctionBand;
  m_coarsest = coarsest;
  m_bands = bands;
  m_zero = zero;
  // A single column has no high-pass part and no neighbours, so mirror and liftRow leave such rows
  // alone.
  if (w == 1) {
    lo = hi = c0 = c1 = 0;
    lowX0 = lowX1 = 0;
    highX0 = 0, highX1 = -1;
  } else {
    // Widens the wanted range a..b so that both ends are odd positions, which gives every even
    // position in the buffer two neighbours. For a = 5, b = 8, w = 20 this yields lo = 3, hi = 9
    // and 7 entries.
    lo = (a & ~1) - 1;
    hi = (b & 1) ? b + 2 : b + 1;
    c0 = std::max(lo, 0);
    c1 = std::min(hi, w - 1);
    // Low-pass column c belongs at position 2c and high-pass column c at 2c + 1. With positions
    // 3..9 inside the image, the low range is 2..4 (positions 4, 6, 8) and the high range 1..4
    // (positions 3, 5, 7, 9).
    lowX0 = (c0 + 1) / 2;
    lowX1 = c1 / 2;
    highX0 = c0 / 2;
    highX1 = (c1 - 1) / 2;
  }
  len = hi - lo + 1;
  const size_t per = (size_t)len * bands;
  // Seven row sets: three even, three odd and the output row. The memory is not cleared, because
  // the subband samples and their mirrored copies together fill every position before it is read.
  m_mem.reset(new (std::nothrow) int32_t[per * 7]);
  m_ptrs.reset(new (std::nothrow) int32_t*[bands]);
  if (!m_mem || !m_ptrs) return false;
  for (int i = 0; i < 3; ++i) {
    m_even[i] = m_mem.get() + per * i;
    m_odd[i] = m_mem.get() + per * (3 + i);
  }
  m_out = m_mem.get() + per * 6;
  return true;
}

CV_STATUS PipeSeg::fetch(OG3SubbandRowSource& src, uint32_t s, int32_t y, int32_t x0, int32_t x1) {
  // Presetting the pointers makes a subband the source does not have read as zeros. The const_cast
  // is only for the signature of getRows; this class never writes through these pointers.
  for (uint16_t b = 0; b < m_bands; ++b) m_ptrs[b] = const_cast<int32_t*>(m_zero);
  return src.getRows(m_ptrs.get(), s, y, x0, x1);
}

// Fetches row y of subband s and puts its samples at the even (low-pass) or
// odd (high-pass) positions of every band's row in base.
CV_STATUS PipeSeg::place(OG3SubbandRowSource& src, uint32_t s, int32_t y, bool high, int32_t* base) {
  const int32_t x0 = high ? highX0 : lowX0, x1 = high ? highX1 : lowX1;
  CV_STATUS st = fetch(src, s, y, x0, x1);
  if (st) return st;
  // Buffer index of the first sample; later ones follow two apart. With lo = 3, low column 2 goes
  // to 2 * 2 - 3 = 1 and high column 1 to 2 * 1 + 1 - 3 = 0.
  const int32_t first = 2 * x0 + (high ? 1 : 0) - lo;
  for (uint16_t b = 0; b < m_bands; ++b) {
    int32_t* row = base + (size_t)b * len;
    const int32_t* in = m_ptrs[b];
    for (int32_t c = x0, p = first; c <= x1; ++c, p += 2) row[p] = in[c - x0];
  }
  return CV_OK;
}

// Fills the positions outside the image from their reflections inside it. It has to run after both
// the low-pass and high-pass samples are in place, and before lifting, which reads these copies as
// ordinary neighbours.
void PipeSeg::mirror(int32_t* row) const {
  if (width < 2) return;
  for (int32_t p = lo; p < c0; ++p) row[p - lo] = row[reflect(p, width) - lo];
  for (int32_t p = c1 + 1; p <= hi; ++p) row[p - lo] = row[reflect(p, width) - lo];
}

void PipeSeg::liftRow(int32_t* x) const {
  if (width < 2) return;
  // Even positions (odd indices, since lo is odd), then odd positions.
  for (int32_t q = 1; q + 1 < len; q += 2) {
    const int32_t s = add(x[q - 1], x[q + 1]);
    if (s) x[q] = sub(x[q], r4(s));
  }
  for (int32_t q = 2; q + 1 <= len - 2; q += 2) {
    const int32_t s = add(x[q - 1], x[q + 1]);
    if (s) x[q] = add(x[q], r2(s));
  }
}

CV_STATUS PipeSeg::oddRow(int32_t j, OG3SubbandRowSource& src, const int32_t** out) {
  const int slot = j % 3;
  int32_t* base = m_odd[slot];
  // An odd row is normally wanted by the even rows on both sides and by its own output row, so it
  // is read once and kept until the row three further on takes its slot.
  if (m_oddTag[slot] != j) {
    CV_STATUS st = place(src, m_sb + 2, j, false, base);
    if (st) return st;
    if (highX0 <= highX1 && (st = place(src, m_sb + 3, j, true, base)) != CV_OK) return st;
    for (uint16_t b = 0; b < m_bands; ++b) mirror(base + (size_t)b * len);
    m_oddTag[slot] = j;
  }
  *out = base;
  return CV_OK;
}

CV_STATUS PipeSeg::evenRow(int32_t i, OG3SubbandRowSource& src, const int32_t** out) {
  const int slot = i % 3;
  int32_t* base = m_even[slot];
  if (m_evenTag[slot] == i) {
    *out = base;
    return CV_OK;
  }
  CV_STATUS st;
  // Low-pass input: subband 0 or the coarser level's output row i.
  if (m_coarsest) {
    st = place(src, 0, i, false, base);
    if (st) return st;
  } else {
    // The coarser level runs first and its row is copied at once, since its single output buffer
    // is overwritten by its next row.
    st = coarser->outRow(i, src);
    if (st) return st;
    const int32_t* cb = coarser->outBase();
    const int32_t clen = coarser->len, clo = coarser->lo;
    for (uint16_t b = 0; b < m_bands; ++b) {
      int32_t* row = base + (size_t)b * len;
      // Shifted by the coarser level's lo, so that in[c] is directly its position c, which is this
      // level's low-pass column c.
      const int32_t* in = cb + (size_t)b * clen - clo;
      for (int32_t c = lowX0, p = 2 * lowX0 - lo; c <= lowX1; ++c, p += 2) row[p] = in[c];
    }
  }
  // Correction band: what the writer's clamping of the low-low band cut off.
  st = fetch(src, m_sb, i, lowX0, lowX1);
  if (st) return st;
  for (uint16_t b = 0; b < m_bands; ++b) {
    const int32_t* in = m_ptrs[b];
    if (in == m_zero) continue;
    int32_t* row = base + (size_t)b * len;
    for (int32_t c = lowX0, p = 2 * lowX0 - lo; c <= lowX1; ++c, p += 2) row[p] = add(row[p], in[c - lowX0]);
  }
  if (highX0 <= highX1 && (st = place(src, m_sb + 1, i, true, base)) != CV_OK) return st;
  for (uint16_t b = 0; b < m_bands; ++b) mirror(base + (size_t)b * len);
  if (height > 1) {
    // x[2i] = y[2i] - R4(y[2i - 1] + y[2i + 1]), rows mirrored at the edges.
    const int32_t* up;
    const int32_t* down;
    // At the edges both neighbours become the same row: for i = 0, position -1 mirrors to 1, so up
    // and down are both odd row 0. Reflection keeps an odd position odd, which the halving relies
    // on. The two rows are equal or adjacent, so fetching the second cannot overwrite the first.
    st = oddRow((reflect(2 * i - 1, height) - 1) / 2, src, &up);
    if (st) return st;
    st = oddRow((reflect(2 * i + 1, height) - 1) / 2, src, &down);
    if (st) return st;
    const size_t n = (size_t)len * m_bands;
    // Lifting whole buffers, mirrored side positions included, keeps those copies equal to their
    // sources, so no second mirroring is needed before liftRow.
    for (size_t q = 0; q < n; ++q) {
      const int32_t s = add(up[q], down[q]);
      if (s) base[q] = sub(base[q], r4(s));
    }
  }
  m_evenTag[slot] = i;
  *out = base;
  return CV_OK;
}

CV_STATUS PipeSeg::outRow(int32_t r, OG3SubbandRowSource& src) {
  // The finished row is kept, so a finer level that repeats a request after a failure does not
  // lift the row twice.
  if (m_outTag == r) return CV_OK;
  const size_t n = (size_t)len * m_bands;
  CV_STATUS st;
  if (height < 2 || (r & 1) == 0) {
    const int32_t* e;
    st = evenRow(r / 2, src, &e);
    if (st) return st;
    // Copied because liftRow works in place, while the cached even row is still needed unlifted
    // for the odd output row below it.
    std::memcpy(m_out, e, n * sizeof(int32_t));
  } else {
    // x[2i + 1] = y[2i + 1] + R2(x[2i] + x[2i + 2]).
    const int32_t i = r / 2;
    const int32_t* e0;
    const int32_t* e1;
    const int32_t* o;
    // Needs even rows i and i + 1, which in turn touch odd rows i - 1, i and i + 1. Three slots
    // per kind hold all of them at once, so e0 and o stay valid. At the bottom of a level of
    // height 10, row 9 has i = 4 and position 10 mirrors to 8, so e0 and e1 are the same row.
    st = evenRow(i, src, &e0);
    if (st) return st;
    st = evenRow(reflect(2 * i + 2, height) / 2, src, &e1);
    if (st) return st;
    st = oddRow(i, src, &o);
    if (st) return st;
    for (size_t q = 0; q < n; ++q) {
      const int32_t s = add(e0[q], e1[q]);
      m_out[q] = s ? add(o[q], r2(s)) : o[q];
    }
  }
  for (uint16_t b = 0; b < m_bands; ++b) liftRow(m_out + (size_t)b * len);
  m_outTag = r;
  return CV_OK;
}

// ---------------------------------------------------------------------------
// Pipe
// ---------------------------------------------------------------------------

Pipe::~Pipe() {
  if (m_segs) {
    // Stops at the first null entry, so a pipe abandoned halfway through createPipe is cleaned up
    // as well.
    for (PipeSeg** s = m_segs; *s; ++s) delete *s;
    delete[] m_segs;
  }
}

Pipe* Pipe::createPipe(const OG3Rect& region, uint8_t levels, int32_t height, int32_t width, uint16_t bands,
                       int8_t skipped) {
  if (width <= 2 || height <= 2 || bands == 0 || levels == 0) return nullptr;
  if (region.x0 < 0 || region.y0 < 0 || region.x1 < region.x0 || region.y1 < region.y0 || region.x1 >= width ||
      region.y1 >= height)
    return nullptr;
  std::unique_ptr<Pipe> p(new (std::nothrow) Pipe());
  if (!p) return nullptr;
  p->m_levels = levels;
  p->m_skipped = skipped;
  p->m_bands = bands;
  p->m_region = region;
  p->m_width = width;
  p->m_height = height;
  p->m_nextRow = region.y0;
  // Zero-initialised with one spare entry, which provides the terminating null however many levels
  // get built.
  p->m_segs = new (std::nothrow) PipeSeg*[levels + 1]();
  if (!p->m_segs) return nullptr;
  // The shared zero row must be as long as any subband row a level reads: a
  // level's buffer is at most 4 samples longer than its output range, and
  // coarser levels need at most half of that plus 4.
  const int64_t zeroLen = (int64_t)region.x1 - region.x0 + 1 + 16;
  int32_t a = region.x0, b = region.x1, w = width, h = height;
  p->m_zero.reset(new (std::nothrow) int32_t[zeroLen]());
  p->m_rowPtrs.reset(new (std::nothrow) int32_t*[bands]);
  if (!p->m_zero || !p->m_rowPtrs) return nullptr;
  for (int k = 0; k < levels; ++k) {
    PipeSeg* seg = new (std::nothrow) PipeSeg();
    if (!seg) return nullptr;
    p->m_segs[k] = seg;
    // The finest level reads the highest subband numbers: with three levels, k = 0 reads 9 to 12
    // and k = 2 reads 1 to 4 plus subband 0.
    const uint32_t g = (uint32_t)(levels - 1 - k);
    if (!seg->init(a, b, w, h, 4 * g + 1, k == levels - 1, bands, p->m_zero.get())) return nullptr;
    if (k > 0) p->m_segs[k - 1]->coarser = seg;
    // The coarser level has to output just the low-pass columns this one reads. Columns 5..8 of a
    // width of 20 become columns 2..4 of a width of 10; odd sizes round up because the low-pass
    // half takes the extra sample.
    a = seg->lowX0;
    b = seg->lowX1;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  return p.release();
}

Pipe* Pipe::createFlatPipe(const OG3Rect& region, int32_t height, int32_t width, uint16_t bands, int8_t skipped) {
  if (width <= 2 || height <= 2 || bands == 0) return nullptr;
  std::unique_ptr<Pipe> p(new (std::nothrow) Pipe());
  if (!p) return nullptr;
  p->m_levels = 0;
  p->m_skipped = skipped;
  p->m_bands = bands;
  p->m_region = region;
  p->m_width = width;
  p->m_height = height;
  p->m_nextRow = region.y0;
  // The region is checked when the pipe runs.
  const int64_t zeroLen = std::min<int64_t>(std::max<int64_t>((int64_t)region.x1 - region.x0 + 1, 1), width);
  p->m_zero.reset(new (std::nothrow) int32_t[zeroLen]());
  p->m_rowPtrs.reset(new (std::nothrow) int32_t*[bands]);
  if (!p->m_zero || !p->m_rowPtrs) return nullptr;
  return p.release();
}

CV_STATUS Pipe::produceRow(int32_t y, int32_t* const* dst, int64_t offset, OG3SubbandRowSource& source) {
  const int32_t x0 = m_region.x0, n = m_region.x1 - m_region.x0 + 1;
  int32_t** ptrs = m_rowPtrs.get();
  CV_STATUS st;
  if (m_levels == 0) {
    for (uint16_t b = 0; b < m_bands; ++b) ptrs[b] = m_zero.get();
    st = source.getRows(ptrs, 0, y, x0, m_region.x1);
    if (st) return st;
    // Copied straight away, because the correction fetch below ends the validity of these
    // pointers.
    for (uint16_t b = 0; b < m_bands; ++b) std::memcpy(dst[b] + offset, ptrs[b], (size_t)n * sizeof(int32_t));
  } else {
    PipeSeg* seg = m_segs[0];
    st = seg->outRow(y, source);
    if (st) return st;
    for (uint16_t b = 0; b < m_bands; ++b)
      std::memcpy(dst[b] + offset, seg->outBase() + (size_t)b * seg->len + (x0 - seg->lo),
                  (size_t)n * sizeof(int32_t));
  }
  if (m_skipped > 0) {
    // The correction band of the first skipped level.
    for (uint16_t b = 0; b < m_bands; ++b) ptrs[b] = m_zero.get();
    // Follows directly after the subbands of the synthesised levels: 4 * 2 + 1 = 9 for two levels
    // and 1 for a flat pipe.
    st = source.getRows(ptrs, 4u * m_levels + 1, y, x0, m_region.x1);
    if (st) return st;
    for (uint16_t b = 0; b < m_bands; ++b) {
      if (ptrs[b] == m_zero.get()) continue;
      int32_t* d = dst[b] + offset;
      const int32_t* c = ptrs[b];
      for (int32_t i = 0; i < n; ++i) d[i] = add(d[i], c[i]);
    }
  }
  return CV_OK;
}

CV_STATUS Pipe::run(int32_t y0, int32_t y1, int32_t x0, int32_t x1, int32_t* const* dst, int64_t dstStride,
                    OG3SubbandRowSource& source) {
  if (m_levels == 0 && (m_region.x0 < 0 || m_region.x1 < m_region.x0 || m_region.x1 >= m_width ||
                        m_region.y0 < 0 || m_region.y1 >= m_height))
    return CV_OG3_BAD_ARGUMENT;
  if (x0 != m_region.x0 || x1 != m_region.x1 || y0 != m_nextRow || y1 < y0 || y1 > m_region.y1)
    return CV_OG3_BAD_ARGUMENT;
  for (int32_t y = y0; y <= y1; ++y) {
    CV_STATUS st = produceRow(y, dst, (int64_t)(y - y0) * dstStride, source);
    if (st) return st;
    // Advanced row by row, so after a failure the rows already produced count as done and the next
    // call has to start at the row that failed.
    m_nextRow = y + 1;
  }
  return CV_OK;
}

// ---------------------------------------------------------------------------
// Output conversion
// ---------------------------------------------------------------------------

namespace {
inline int32_t clampValue(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

void packClamped8(const int32_t* const* rows, uint16_t bands, int32_t count, int32_t minimum, int32_t maximum,
                  uint8_t* out) {
  if (bands == 1) {
    const int32_t* r = rows[0];
    // The cast keeps the low byte, so with a negative minimum a value of -1 is stored as 255, its
    // two's complement form.
    for (int32_t i = 0; i < count; ++i) out[i] = (uint8_t)clampValue(r[i], minimum, maximum);
    return;
  }
  if (bands == 3) {
    const int32_t *r0 = rows[0], *r1 = rows[1], *r2p = rows[2];
    for (int32_t i = 0; i < count; ++i, out += 3) {
      out[0] = (uint8_t)clampValue(r0[i], minimum, maximum);
      out[1] = (uint8_t)clampValue(r1[i], minimum, maximum);
      out[2] = (uint8_t)clampValue(r2p[i], minimum, maximum);
    }
    return;
  }
  // Any other band count is written one band at a time, stepping a whole pixel between samples;
  // the layout matches the special cases above.
  for (uint16_t b = 0; b < bands; ++b) {
    const int32_t* r = rows[b];
    uint8_t* o = out + b;
    for (int32_t i = 0; i < count; ++i, o += bands) *o = (uint8_t)clampValue(r[i], minimum, maximum);
  }
}

void packClamped16(const int32_t* const* rows, uint16_t bands, int32_t count, int32_t minimum, int32_t maximum,
                   uint8_t* out) {
  for (uint16_t b = 0; b < bands; ++b) {
    const int32_t* r = rows[b];
    uint8_t* o = out + 2 * b;
    for (int32_t i = 0; i < count; ++i, o += 2 * bands) {
      const uint16_t v = (uint16_t)clampValue(r[i], minimum, maximum);
      // Goes through memcpy because out is a byte pointer with no promise of 16-bit alignment.
      std::memcpy(o, &v, 2);
    }
  }
}

CV_STATUS packClamped(uint32_t sampleType, const int32_t* const* rows, uint16_t bands, int32_t count,
                      int32_t minimum, int32_t maximum, uint8_t* out) {
  if (sampleType == 5 || sampleType == 6) {
    packClamped8(rows, bands, count, minimum, maximum, out);
  } else if (sampleType == 7 || sampleType == 8) {
    packClamped16(rows, bands, count, minimum, maximum, out);
  } else {
    return CV_OG3_INTERNAL;
  }
  return CV_OK;
}

// ---------------------------------------------------------------------------
// PipelinedWaveletDecoder
// ---------------------------------------------------------------------------

PipelinedWaveletDecoder::PipelinedWaveletDecoder(OG3SubbandRowSource* source, Pipe* pipe, const OG3Rect& region)
    : m_source(source), m_region(region), m_pipe(pipe), m_bands(pipe ? pipe->bandCount() : 0),
      m_nextRow(region.y0) {}

// Frees the pipe and the buffers through their smart pointers; the row source is not owned and
// must outlive the last nextStrip.
PipelinedWaveletDecoder::~PipelinedWaveletDecoder() {}

void PipelinedWaveletDecoder::setOutput(int32_t minimum, int32_t maximum, uint32_t sampleType) {
  m_min = minimum;
  m_max = maximum;
  m_sampleType = sampleType;
}

CV_STATUS PipelinedWaveletDecoder::allocateRows() {
  const size_t width = (size_t)m_region.width();
  m_rows.reset(new (std::nothrow) int32_t[width * m_bands * 2]);
  return m_rows ? CV_OK : CV_OG3_OUT_OF_MEMORY;
}

CV_STATUS PipelinedWaveletDecoder::start() {
  // Checked before anything is allocated, since the sample size determines the output buffer's
  // size.
  if (sampleTypeStorageBytes(m_sampleType) == 0 || m_sampleType < 5 || m_sampleType > 8) return CV_OG3_INTERNAL;
  if (!m_rows) {
    CV_STATUS st = allocateRows();
    if (st) return st;
  }
  // Fixes the capacity for later strips: the default height of 16 allows 19 rows. The buffer is
  // sized from the strip height and sample type held now, so both have to be set before this call.
  m_outRows = m_stripHeight + 3;
  const size_t bytes = (size_t)m_region.width() * m_bands * sampleTypeStorageBytes(m_sampleType) * m_outRows;
  m_out.reset(new (std::nothrow) uint8_t[bytes]);
  return m_out ? CV_OK : CV_OG3_OUT_OF_MEMORY;
}

CV_STATUS PipelinedWaveletDecoder::nextStrip(int32_t first, int32_t last, const uint8_t** out) {
  if (!m_pipe || !m_out || !m_source) return CV_OG3_INTERNAL;
  if (first != m_nextRow || last < first || last > m_region.y1 || last - first + 1 > m_outRows)
    return CV_OG3_BAD_ARGUMENT;
  const int32_t width = m_region.width();
  const size_t rowBytes = (size_t)width * m_bands * sampleTypeStorageBytes(m_sampleType);
  // Up to 64 bands use this stack array, which avoids an allocation per strip.
  int32_t* rowPtrs[64];
  std::unique_ptr<int32_t*[]> heapPtrs;
  int32_t** ptrs = rowPtrs;
  if (m_bands > 64) {
    heapPtrs.reset(new (std::nothrow) int32_t*[m_bands]);
    if (!heapPtrs) return CV_OG3_OUT_OF_MEMORY;
    ptrs = heapPtrs.get();
  }
  for (uint16_t b = 0; b < m_bands; ++b) ptrs[b] = m_rows.get() + (size_t)b * width;
  for (int32_t y = first; y <= last; ++y) {
    // One row at a time with stride 0: the same integer row buffers are reused, and each row is
    // packed before the next overwrites it.
    CV_STATUS st = m_pipe->run(y, y, m_region.x0, m_region.x1, ptrs, 0, *m_source);
    if (st) return st;
    st = packClamped(m_sampleType, ptrs, m_bands, width, m_min, m_max, m_out.get() + rowBytes * (y - first));
    if (st) return st;
    m_nextRow = y + 1;
  }
  *out = m_out.get();
  return CV_OK;
}

// Invalidates the last strip's pointer. With the pipe gone, a later nextStrip returns
// CV_OG3_INTERNAL.
CV_STATUS PipelinedWaveletDecoder::release() {
  m_pipe.reset();
  m_rows.reset();
  m_out.reset();
  return CV_OK;
}

PipelinedWaveletDecoder* createWaveletDecoder(const OG3Rect& region, uint8_t levels, int32_t height, int32_t width,
                                              uint16_t bands, int8_t skipped, OG3SubbandRowSource* source) {
  Pipe* pipe = levels > 0 ? Pipe::createPipe(region, levels, height, width, bands, skipped)
                          : Pipe::createFlatPipe(region, height, width, bands, skipped);
  if (!pipe) return nullptr;
  PipelinedWaveletDecoder* d = new (std::nothrow) PipelinedWaveletDecoder(source, pipe, region);
  // Ownership of the pipe passes to the decoder only when it is constructed, so the pipe is
  // deleted here if that allocation failed.
  if (!d) delete pipe;
  return d;
}

}  // namespace Corvane
