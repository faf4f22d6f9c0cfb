/*
 * Turns image rows into wavelet subband rows while holding only a few rows per level. FPipe::feed
 * gives rows to the finest FPipeSeg, which lifts them horizontally on arrival and vertically once
 * the row below is there, then sends the split rows through FPipe::emit to the sink. The clamped
 * low-low row goes straight into the coarser segment, so one input row can ripple through several
 * levels in a single call. Rows must come from top to bottom, and the feed marked last starts the
 * flush that closes the bottom edge, finest level first. Segments point at the rounding table,
 * which must outlive the pipe.
 */
#include "waveletcodec/og3writer/OG3ForwardPipe.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "waveletcodec/og3/OG3Lifting.h"

namespace Corvane {

using og3lift::add;
using og3lift::r2;
using og3lift::r4;
using og3lift::sub;

void forwardLiftRow(int32_t* x, int32_t n) {
  // A single sample has no neighbour, and the mirrored read of x[1] below would run past the row.
  if (n < 2) return;
  for (int32_t p = 1; p < n; p += 2) {
    // With an even n the last odd sample has no right neighbour, so the left one counts twice: for
    // the row 10, 20 the sum is 10 + 10.
    const int32_t right = p + 1 < n ? x[p + 1] : x[p - 1];
    const int32_t s = add(x[p - 1], right);
    if (s) x[p] = sub(x[p], r2(s));
  }
  // The update reads odd samples that are already predicted, so this loop must come second. At p =
  // 0 the missing left neighbour is mirrored to x[1].
  for (int32_t p = 0; p < n; p += 2) {
    const int32_t left = p > 0 ? x[p - 1] : x[1];
    const int32_t right = p + 1 < n ? x[p + 1] : x[p - 1];
    const int32_t t = add(left, right);
    if (t) x[p] = add(x[p], r4(t));
  }
}

namespace {

// The same steps through the writer's rounding tables (type 2 rounds
// differently from the synthesis; type 1 equals R2 and R4).
void forwardLiftRowTables(int32_t* x, int32_t n, const RoundingTable& t) {
  if (n < 2) return;
  for (int32_t p = 1; p < n; p += 2) {
    const int32_t right = p + 1 < n ? x[p + 1] : x[p - 1];
    // The table's result is added where forwardLiftRow subtracts R2, so predict has to carry the
    // minus sign itself.
    x[p] = add(x[p], t.predict(add(x[p - 1], right)));
  }
  for (int32_t p = 0; p < n; p += 2) {
    const int32_t left = p > 0 ? x[p - 1] : x[1];
    const int32_t right = p + 1 < n ? x[p + 1] : x[p - 1];
    x[p] = add(x[p], t.update(add(left, right)));
  }
}

}  // namespace

// One level: input rows of `width` samples, `height` rows in all.
class FPipeSeg {
 public:
  virtual ~FPipeSeg() {}

  bool init(FPipe* pipe, int k, int32_t width, int32_t height, uint16_t bands, int32_t low, int32_t high,
            const RoundingTable& rounding);
  // Row r of the level's input (rows come in order).
  CV_STATUS push(const int32_t* const* rows, int64_t stride);
  // After the level's last input row.
  CV_STATUS flush();

  // Null at the coarsest level, whose low-low rows go to subband 0. The pipe owns the segments,
  // not this link.
  FPipeSeg* coarser = nullptr;

 private:
  // Bands lie next to each other inside a slot: with 3 bands and width 100, slot 2 of band 1
  // starts at sample 700.
  int32_t* slot(int i, uint16_t b) { return m_mem.get() + ((size_t)i * m_bands + b) * m_width; }
  void predictRows(int dst, int above, int below);       // dst -= R2(above + below)
  void updateRows(int dst, int above, int below);        // dst += R4(above + below)
  CV_STATUS emitPair(int lowSlot, int highSlot, int32_t k);

  FPipe* m_pipe = nullptr;
  int m_level = 0;  // k, 0 = finest
  uint32_t m_sb = 1;
  int32_t m_width = 0, m_height = 0;
  uint16_t m_bands = 0;
  int32_t m_low = 0, m_high = 0;
  const RoundingTable* m_rounding = nullptr;
  bool m_fast = true;
  int32_t m_rowsIn = 0;
  // Four row slots (each bands x width): x(r-2), x(r-1), d(r-3), current.
  std::unique_ptr<int32_t[]> m_mem;
  // Slot numbers by role. They stay a permutation of 0 to 3, so rows change roles by renaming and
  // no samples are moved.
  int m_x2 = 0, m_x1 = 1, m_dp = 2, m_free = 3;
  std::unique_ptr<int32_t[]> m_split;  // bands x (3 ceil + 2 floor) samples
  std::vector<const int32_t*> m_ptrs;
};

bool FPipeSeg::init(FPipe* pipe, int k, int32_t width, int32_t height, uint16_t bands, int32_t low, int32_t high,
                    const RoundingTable& rounding) {
  m_pipe = pipe;
  m_level = k;
  // First of the level's four subbands. With 3 levels the finest (k = 0) gets 9 to 12 and the
  // coarsest (k = 2) gets 1 to 4.
  m_sb = 4u * (pipe->m_levels - 1 - k) + 1;
  m_width = width;
  m_height = height;
  m_bands = bands;
  m_low = low;
  m_high = high;
  m_rounding = &rounding;
  m_fast = rounding.type() == 1;
  m_mem.reset(new (std::nothrow) int32_t[(size_t)4 * bands * width]);
  const size_t ce = (size_t)(width + 1) / 2, fl = (size_t)width / 2;
  // Each band's part holds LL, correction, HL, LH and HH in that order. Width 5 gives ce = 3 and
  // fl = 2, so they start at 0, 3, 6, 8 and 11; emitPair computes the same offsets and must change
  // together with this size.
  m_split.reset(new (std::nothrow) int32_t[(3 * ce + 2 * fl + 1) * bands]);
  m_ptrs.resize(bands);
  return m_mem && m_split;
}

// above and below may be the same slot, which is how flush mirrors at the bottom edge.
void FPipeSeg::predictRows(int dst, int above, int below) {
  for (uint16_t b = 0; b < m_bands; ++b) {
    int32_t* d = slot(dst, b);
    const int32_t* u = slot(above, b);
    const int32_t* w = slot(below, b);
    if (m_fast) {
      for (int32_t i = 0; i < m_width; ++i) {
        const int32_t s = add(u[i], w[i]);
        if (s) d[i] = sub(d[i], r2(s));
      }
    } else {
      for (int32_t i = 0; i < m_width; ++i) d[i] = add(d[i], m_rounding->predict(add(u[i], w[i])));
    }
  }
}

void FPipeSeg::updateRows(int dst, int above, int below) {
  for (uint16_t b = 0; b < m_bands; ++b) {
    int32_t* d = slot(dst, b);
    const int32_t* u = slot(above, b);
    const int32_t* w = slot(below, b);
    if (m_fast) {
      for (int32_t i = 0; i < m_width; ++i) {
        const int32_t s = add(u[i], w[i]);
        if (s) d[i] = add(d[i], r4(s));
      }
    } else {
      for (int32_t i = 0; i < m_width; ++i) d[i] = add(d[i], m_rounding->update(add(u[i], w[i])));
    }
  }
}

// Splits the vertical low row (and the high row, when highSlot >= 0) of row
// pair k into the level's subbands and passes the clamped low-low row on.
CV_STATUS FPipeSeg::emitPair(int lowSlot, int highSlot, int32_t k) {
  const int32_t ce = (m_width + 1) / 2, fl = m_width / 2;
  const size_t per = (size_t)3 * ce + 2 * fl + 1;
  CV_STATUS st;
  // Correction band and HL from the low row; LL kept for the coarser level.
  for (uint16_t b = 0; b < m_bands; ++b) {
    const int32_t* x = slot(lowSlot, b);
    int32_t* ll = m_split.get() + per * b;
    int32_t* corr = ll + ce;
    int32_t* hl = corr + ce;
    for (int32_t i = 0; i < ce; ++i) {
      const int32_t v = x[2 * i];
      // In a window of -1000 to 1000 the value 1200 becomes 1000 in LL and 200 in the correction
      // band, so their sum gives the coefficient back.
      const int32_t c = v < m_low ? m_low : (v > m_high ? m_high : v);
      ll[i] = c;
      corr[i] = sub(v, c);
    }
    for (int32_t i = 0; i < fl; ++i) hl[i] = x[2 * i + 1];
  }
  for (uint16_t b = 0; b < m_bands; ++b) m_ptrs[b] = m_split.get() + per * b + ce;
  if ((st = m_pipe->emit(m_sb, k, m_ptrs.data(), ce))) return st;
  // A level one sample wide has no odd columns and so emits no HL or HH rows.
  if (fl > 0) {
    for (uint16_t b = 0; b < m_bands; ++b) m_ptrs[b] = m_split.get() + per * b + 2 * ce;
    if ((st = m_pipe->emit(m_sb + 1, k, m_ptrs.data(), fl))) return st;
  }
  if (highSlot >= 0) {
    for (uint16_t b = 0; b < m_bands; ++b) {
      const int32_t* x = slot(highSlot, b);
      int32_t* lh = m_split.get() + per * b + 2 * ce + fl;
      int32_t* hh = lh + ce;
      for (int32_t i = 0; i < ce; ++i) lh[i] = x[2 * i];
      for (int32_t i = 0; i < fl; ++i) hh[i] = x[2 * i + 1];
    }
    for (uint16_t b = 0; b < m_bands; ++b) m_ptrs[b] = m_split.get() + per * b + 2 * ce + fl;
    if ((st = m_pipe->emit(m_sb + 2, k, m_ptrs.data(), ce))) return st;
    if (fl > 0) {
      for (uint16_t b = 0; b < m_bands; ++b) m_ptrs[b] = m_split.get() + per * b + 3 * ce + fl;
      if ((st = m_pipe->emit(m_sb + 3, k, m_ptrs.data(), fl))) return st;
    }
  }
  for (uint16_t b = 0; b < m_bands; ++b) m_ptrs[b] = m_split.get() + per * b;
  // The low-low row goes last, after this level's own subbands. The coarser push copies it before
  // returning, so m_split is free again for the next pair.
  if (coarser) return coarser->push(m_ptrs.data(), 0);
  return m_pipe->emit(0, k, m_ptrs.data(), ce);
}

CV_STATUS FPipeSeg::push(const int32_t* const* rows, int64_t stride) {
  (void)stride;
  const int32_t r = m_rowsIn++;
  const int cur = m_free;
  for (uint16_t b = 0; b < m_bands; ++b) {
    int32_t* d = slot(cur, b);
    // Lifting works in place, and the input belongs to the caller or to the finer level's split
    // buffer, hence the copy.
    std::memcpy(d, rows[b], (size_t)m_width * sizeof(int32_t));
    if (m_fast)
      forwardLiftRow(d, m_width);
    else
      forwardLiftRowTables(d, m_width, *m_rounding);
  }
  if (r == 0) {
    std::swap(m_x2, m_free);
    return CV_OK;
  }
  // An odd row has to wait: its prediction needs the even row below it.
  if (r & 1) {
    std::swap(m_x1, m_free);
    return CV_OK;
  }
  // Row r even >= 2: d(r-1) in the x(r-1) slot, then the low row r - 2.
  predictRows(m_x1, m_x2, cur);
  // Row 0 has no high row above it, so at r = 2 d(1) stands on both sides. At r = 4, d(3) is
  // predicted from rows 2 and 4, then row 2 is updated from d(1) and d(3) and leaves as pair 1.
  updateRows(m_x2, r == 2 ? m_x1 : m_dp, m_x1);
  CV_STATUS st = emitPair(m_x2, m_x1, (r - 2) / 2);
  // d(r-1) becomes d(r-3) of the next pair, the current row x(r-2).
  const int oldDp = m_dp, oldX2 = m_x2;
  // The slot of the low row just emitted becomes free for the next input. The old d slot merely
  // parks in m_x1 until the next odd row swaps it out.
  m_dp = m_x1;
  m_x2 = cur;
  m_x1 = oldDp;
  m_free = oldX2;
  return st;
}

CV_STATUS FPipeSeg::flush() {
  const int32_t n = m_rowsIn;
  CV_STATUS st = CV_OK;
  // A level of one row gets no vertical lifting; the row leaves as a low row without LH or HH.
  if (n == 1) {
    st = emitPair(m_x2, -1, 0);
  } else if ((n & 1) == 0) {
    // With an even count the last row is odd and has nothing below it, so the even row above is
    // used twice.
    predictRows(m_x1, m_x2, m_x2);
    updateRows(m_x2, n == 2 ? m_x1 : m_dp, m_x1);
    st = emitPair(m_x2, m_x1, (n - 2) / 2);
  } else {
    // With an odd count the last row is even and waits in m_x2, with d(n-2) mirrored around it.
    // For n = 5, push has emitted pairs 0 and 1 and this sends low row 2 alone.
    updateRows(m_x2, m_dp, m_dp);
    st = emitPair(m_x2, -1, (n - 1) / 2);
  }
  if (st) return st;
  // The coarser level may flush only now, because emitPair above has just pushed its last input
  // row.
  return coarser ? coarser->flush() : CV_OK;
}

// ---------------------------------------------------------------------------

FPipe::~FPipe() {
  for (FPipeSeg* s : m_segs) delete s;
}

FPipe* FPipe::create(int32_t width, int32_t height, uint16_t bands, uint8_t levels, int32_t low, int32_t high,
                     const RoundingTable& rounding, OG3SubbandRowSink* sink) {
  if (width <= 0 || height <= 0 || bands == 0 || !sink || low > high) return nullptr;
  std::unique_ptr<FPipe> p(new (std::nothrow) FPipe());
  if (!p) return nullptr;
  p->m_levels = levels;
  p->m_bands = bands;
  p->m_width = width;
  p->m_height = height;
  p->m_sink = sink;
  p->m_gained.assign(4u * levels + 1, 0);
  p->m_rowCount.assign(4u * levels + 1, 0);
  p->m_ptrs.resize(bands);
  int32_t w = width, h = height;
  for (int k = 0; k < levels; ++k) {
    FPipeSeg* s = new (std::nothrow) FPipeSeg();
    if (!s) return nullptr;
    // Stored before init, so that the pipe's destructor frees the segment when init fails.
    p->m_segs.push_back(s);
    if (!s->init(p.get(), k, w, h, bands, low, high, rounding)) return nullptr;
    if (k > 0) p->m_segs[k - 1]->coarser = s;
    // Rounding up matches the ce low-low samples a row hands on: 101 becomes 51, then 26.
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  return p.release();
}

CV_STATUS FPipe::emit(uint32_t subband, int32_t y, const int32_t* const* rows, int32_t width) {
  m_gained[subband] = 1;
  m_rowCount[subband]++;
  return m_sink->putRow(subband, y, rows, width);
}

CV_STATUS FPipe::feed(const int32_t* const* rows, int64_t stride, int32_t count, bool last) {
  if (!rows || count <= 0 || m_finished) return CV_OG3_BAD_ARGUMENT;
  for (uint16_t b = 0; b < m_bands; ++b)
    if (!rows[b]) return CV_OG3_BAD_ARGUMENT;
  // An odd running total ends on an even row, which completes the finest level's pending pair. A
  // first feed of 5 rows gives pairs 0 and 1, and 4 more rows give pairs 2 and 3.
  if (!last && ((m_rowsFed == 0) != ((count & 1) == 1))) return CV_OG3_BAD_ARGUMENT;
  if ((int64_t)m_rowsFed + count > m_height) return CV_OG3_BAD_ARGUMENT;
  // Cleared after the checks above, so a feed refused by them leaves the flags of the previous
  // one.
  std::fill(m_gained.begin(), m_gained.end(), 0);
  CV_STATUS st = CV_OK;
  for (int32_t i = 0; i < count && !st; ++i) {
    for (uint16_t b = 0; b < m_bands; ++b) m_ptrs[b] = rows[b] + (int64_t)i * stride;
    // Without levels the rows are subband 0 as they stand, with no clamping to the window.
    if (m_levels == 0)
      st = emit(0, m_rowsFed, m_ptrs.data(), m_width);
    else
      st = m_segs[0]->push(m_ptrs.data(), 0);
    ++m_rowsFed;
  }
  if (st) return st;
  if (last) {
    // Set before the height check: a last feed that leaves the image short is refused without a
    // flush, and the pipe takes no further rows.
    m_finished = true;
    if (m_rowsFed != m_height) return CV_OG3_BAD_ARGUMENT;
    if (m_levels > 0) return m_segs[0]->flush();
  }
  return CV_OK;
}

}  // namespace Corvane
