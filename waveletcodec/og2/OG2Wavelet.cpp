/*
 * Rebuilds image samples from wavelet sub-bands, strip by strip. A root OG2Subband covers the
 * strip and splits into four children per level, each with just the window its parent needs; the
 * leaves are filled from outside, and reconstructTree then lifts them up to the root, first by
 * columns and then by rows. Neighbouring strips need some of the same coefficients. overlapTree
 * saves these before reconstruction frees the leaves, remainderTree describes what is left to
 * decode in the next strip, and copyInto merges such parts into its tree. Windows use absolute
 * coordinates of their own sub-band.
 */
#include "waveletcodec/og2/OG2Wavelet.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "waveletcodec/og2/OG2Database.h"
#include "waveletcodec/og3/OG3Lifting.h"

namespace Corvane {

namespace {

[[noreturn]] void fail(CV_STATUS s) { throw CVUtilException(s); }

// A null delegate means that the work cannot be interrupted.
void checkInterrupt(CVIInterruptDelegate* interrupt) {
  if (interrupt && interrupt->check() != CV_OK) fail(CV_OG2D_INTERRUPT);
}

// The shift rounds down for negative values too, where division would round towards zero: -3 gives
// -2 here and -1 with / 2. Window starts near the left or top edge depend on this.
int32_t floorHalf(int32_t v) { return v >> 1; }
// The sum is made in 64 bits so that the largest int32_t does not overflow; -3 gives -1 and 3
// gives 2.
int32_t ceilHalf(int32_t v) { return (int32_t)(((int64_t)v + 1) >> 1); }

// Element (k, lane) of one half of the signal lies at
// base[(k - first) x rowStride + lane], for k in [first, last].
struct Half {
  const float* base;
  int32_t first;
  int32_t last;
  int32_t rowStride;
};

// Scratch arrays of one lifting pass, reused across calls.
struct LiftWork {
  // The vectors are only resized, so one LiftWork passed through many calls keeps its memory.
  std::vector<float> s, d, s1, d1, s0, d0;
};

// Gathers the reflected half sample k into dst (lanes values).
inline void gather(float* dst, const Half& h, int32_t k, int32_t lanes) {
  // This is the check that a child window really covers what the lifting asks for; a window too
  // small throws here instead of reading outside the plane.
  if (k < h.first || k > h.last) fail(CV_OG2D_BAD_WINDOW);
  const float* src = h.base + (size_t)(k - h.first) * h.rowStride;
  if (lanes == 1)
    *dst = *src;
  else
    std::memcpy(dst, src, sizeof(float) * (size_t)lanes);
}

// Samples t0 .. t1 of `lanes` parallel signals of length n = lowLength +
// highLength. Output sample t of lane l goes to out[(t - t0) x outStride + l].
//
// With a = floor(t0 / 2), e = floor((t1 + 1) / 2) and f = floor((t1 - 1) / 2)
// the four steps need s0 over [a, e] and d0 over [a, f], d1 over [a - 1, e],
// s1 over [a - 1, e + 1], hence s over [a - 1, e + 1] and d over
// [a - 2, e + 1]: exactly the samples of the windows that subbandSupportRect
// gives. Those are gathered first, through whole-sample symmetric reflection
// of their signal positions; the steps then run on contiguous arrays, each
// result rounded to float32.
void liftSynthesis(int32_t t0, int32_t t1, int32_t lowLength, int32_t highLength, int32_t lanes, const Half& low,
                   const Half& high, float* out, int32_t outStride, LiftWork& w) {
  int32_t n = lowLength + highLength;
  if (t0 < 0 || t1 < t0 || t1 >= n || lanes < 1) fail(CV_OG2D_BAD_WINDOW);
  if (n == 1) {  // a single low-pass sample is the signal
    gather(out, low, 0, lanes);
    return;
  }
  // For t0 = 4 and t1 = 9, a is 2, e is 5 and f is 4. That makes 6 low and 7 high samples to
  // gather, 4 values of s0 and 3 of d0. The s0 at k = 5 belongs to sample 10, which is not output
  // but is needed for sample 9. For a single even sample f is a - 1, so nd0 is 0.
  const int32_t a = floorHalf(t0), e = floorHalf(t1 + 1), f = floorHalf(t1 - 1);
  const int32_t ns = e - a + 3, nd = e - a + 4, ns0 = e - a + 1, nd0 = std::max(f - a + 1, 0);
  const size_t L = (size_t)lanes;
  w.s.resize(ns * L);
  w.d.resize(nd * L);
  w.s1.resize(ns * L);
  w.d1.resize((ns - 1) * L);
  w.s0.resize(ns0 * L);
  w.d0.resize((nd0 + 1) * L);
  for (int32_t i = 0; i < ns; ++i) {
    // Low samples sit at even signal positions and high ones at odd. Reflection about the first
    // and last sample keeps the parity, so the halved result is again an index of the same half:
    // low index -1 is position -2, reflected to 2, hence index 1.
    int32_t x = og3lift::reflect(2 * (a - 1 + i), n);
    gather(&w.s[i * L], low, x / 2, lanes);
  }
  for (int32_t i = 0; i < nd; ++i) {
    int32_t x = og3lift::reflect(2 * (a - 2 + i) + 1, n);
    gather(&w.d[i * L], high, (x - 1) / 2, lanes);
  }
  const float* S = w.s.data();
  const float* D = w.d.data();
  float* S1 = w.s1.data();
  float* D1 = w.d1.data();
  float* S0 = w.s0.data();
  float* D0 = w.d0.data();
  // s1[k] = s[k] - delta (d[k - 1] + d[k]), k = a - 1 .. e + 1
  for (int32_t i = 0; i < ns; ++i) {
    // The arrays start at different k: D at a - 2, S, S1 and D1 at a - 1, S0 and D0 at a. The
    // shifts by one in these four loops line them up, and each loop needs the complete result of
    // the one before.
    const float* dl = D + i * L;
    const float* dr = D + (i + 1) * L;
    const float* s = S + i * L;
    float* r = S1 + i * L;
    for (size_t l = 0; l < L; ++l) r[l] = s[l] - OG2_DELTA * (dl[l] + dr[l]);
  }
  // d1[k] = d[k] - gamma (s1[k] + s1[k + 1]), k = a - 1 .. e
  for (int32_t i = 0; i < ns - 1; ++i) {
    const float* d = D + (i + 1) * L;
    const float* sl = S1 + i * L;
    const float* sr = S1 + (i + 1) * L;
    float* r = D1 + i * L;
    for (size_t l = 0; l < L; ++l) r[l] = d[l] - OG2_GAMMA * (sl[l] + sr[l]);
  }
  // s0[k] = s1[k] + beta (d1[k - 1] + d1[k]), k = a .. e
  for (int32_t i = 0; i < ns0; ++i) {
    const float* s = S1 + (i + 1) * L;
    const float* dl = D1 + i * L;
    const float* dr = D1 + (i + 1) * L;
    float* r = S0 + i * L;
    for (size_t l = 0; l < L; ++l) r[l] = s[l] + OG2_BETA * (dl[l] + dr[l]);
  }
  // d0[k] = d1[k] + alpha (s0[k] + s0[k + 1]), k = a .. f
  for (int32_t i = 0; i < nd0; ++i) {
    const float* d = D1 + (i + 1) * L;
    const float* sl = S0 + i * L;
    const float* sr = S0 + (i + 1) * L;
    float* r = D0 + i * L;
    for (size_t l = 0; l < L; ++l) r[l] = d[l] + OG2_ALPHA * (sl[l] + sr[l]);
  }
  for (int32_t t = t0; t <= t1; ++t) {
    // Interleaves the halves: even positions come from s0 and odd ones from d0.
    int32_t k = t / 2 - a;
    const float* src = (t & 1) ? D0 + k * L : S0 + k * L;
    float* dst = out + (size_t)(t - t0) * outStride;
    if (lanes == 1)
      *dst = *src;
    else
      std::memcpy(dst, src, sizeof(float) * L);
  }
}

}  // namespace

// ---- geometry --------------------------------------------------------------

OG2Rect subbandSupportRect(const OG2Rect& rect, int32_t fullWidth, int32_t fullHeight, int h, int v) {
  // Gives the child window that liftSynthesis will read for p0 to p1. For 4 to 9 the low half
  // needs 1 to 6 and the high half 0 to 6, the same ranges as a - 1 or a - 2 up to e + 1. At least
  // five samples are asked for before clamping to the child's real size. A length of 1 has no high
  // half: c1 becomes -1 and the rectangle is empty.
  auto axis = [](int32_t p0, int32_t p1, int32_t full, int high, int32_t& c0, int32_t& c1) {
    int32_t start = ceilHalf(p0 - (high ? 5 : 3));
    int32_t end = floorHalf(p1 + 3);
    end = std::max(end, start + 4);
    int32_t childFull = high ? full / 2 : (full + 1) / 2;
    c0 = std::max(start, 0);
    c1 = std::min(end, childFull - 1);
  };
  OG2Rect r;
  axis(rect.x0, rect.x1, fullWidth, h, r.x0, r.x1);
  axis(rect.y0, rect.y1, fullHeight, v, r.y0, r.y1);
  return r;
}

void synthesize1D(float* out, int32_t t0, int32_t t1, const float* low, const float* high, int32_t stride,
                  int32_t lowLength, int32_t highLength) {
  LiftWork w;
  // low[0] must be the first sample of the support that subbandSupportRect gives, and high[0]
  // likewise. The upper bound is only the full length, so the caller has to supply all samples up
  // to the end of that support.
  Half s{low, std::max(ceilHalf(t0 - 3), 0), lowLength - 1, stride};
  Half d{high, std::max(ceilHalf(t0 - 5), 0), highLength - 1, stride};
  liftSynthesis(t0, t1, lowLength, highLength, 1, s, d, out, 1, w);
}

// ---- tree ------------------------------------------------------------------

OG2Subband::OG2Subband(int32_t fullImageWidth, int32_t fullImageHeight, int32_t bandCount, int32_t levelCount,
                       int32_t level, const OG2Rect& window, OG2Subband* parent, int h, int v)
    : m_level(level), m_window(window), m_bandCount(bandCount), m_parent(parent) {
  // A child takes half the parent's size, the low half getting the odd sample: 125 splits into 63
  // and 62. The lifting steps apply no scale factor of their own; the factors collected in m_gain
  // act through the quantisation step when the leaves are filled.
  if (parent) {
    m_gain = (float)((double)parent->m_gain * (v ? OG2_INV_K : (double)OG2_K) * (h ? OG2_INV_K : (double)OG2_K));
    m_fullWidth = (parent->m_fullWidth + (h ? 0 : 1)) / 2;
    m_fullHeight = (parent->m_fullHeight + (v ? 0 : 1)) / 2;
  } else {
    double g = 1.0;
    for (int32_t i = 0; i < (level < 0 ? -level : level); ++i) g *= (double)OG2_K2;
    m_gain = (float)(level < 0 ? 1.0 / g : g);
    // Sizes round up at each level: 1000 at level 3 is (999 >> 3) + 1 = 125. Negative levels
    // enlarge. The limits at -31 and 62 keep the shift counts valid, and an oversized result is
    // refused below.
    auto size = [level](int64_t full) -> int64_t {
      if (level < 0) return level < -31 ? std::numeric_limits<int64_t>::max() : full << -level;
      return level > 62 ? 1 : ((full - 1) >> level) + 1;
    };
    int64_t fw = size(fullImageWidth), fh = size(fullImageHeight);
    if (fullImageWidth < 1 || fullImageHeight < 1 || fw > std::numeric_limits<int32_t>::max() ||
        fh > std::numeric_limits<int32_t>::max())
      fail(CV_OG2D_BAD_WINDOW);
    m_fullWidth = (int32_t)fw;
    m_fullHeight = (int32_t)fh;
  }
  if (window.isEmpty() || window.x0 < 0 || window.y0 < 0 || window.x1 >= m_fullWidth || window.y1 >= m_fullHeight)
    fail(CV_OG2D_BAD_WINDOW);
  if (levelCount < level) fail(CV_OG2D_BAD_LEVEL);
  if (level < levelCount) {
    for (int cv = 0; cv < 2; ++cv)
      for (int ch = 0; ch < 2; ++ch) {
        OG2Rect cw = subbandSupportRect(window, m_fullWidth, m_fullHeight, ch, cv);
        // Only the low-low child is split further. The other three get levelCount at once, which
        // makes them leaves, so their m_level does not tell their depth. A tree over five levels
        // has 3 x 5 + 1 = 16 leaves.
        int32_t childLevel = (ch == 0 && cv == 0) ? level + 1 : levelCount;
        m_children[ch][cv].reset(new OG2Subband(fullImageWidth, fullImageHeight, bandCount, levelCount, childLevel,
                                                cw, this, ch, cv));
      }
  }
  // Only the root numbers the leaves, once the whole tree exists; the numbers select the database
  // sub-band when leaves are filled.
  if (!parent) numberLeaves();
}

OG2Subband::~OG2Subband() {}

std::unique_ptr<OG2Subband> OG2Subband::newStripTree(const OG2DBInfo& db, const OG2Rect& strip, int32_t level) {
  // The strip is given in coordinates of the requested level, not of the full image, since the
  // constructor checks it against the size at that level.
  return std::unique_ptr<OG2Subband>(new OG2Subband((int32_t)db.width(), (int32_t)db.height(),
                                                    (int32_t)db.bandCount(), (int32_t)db.levelCount(), level,
                                                    strip, nullptr, 0, 0));
}

std::unique_ptr<OG2Subband> OG2Subband::shapeCopy(const OG2Subband& shape, const OG2Rect& window,
                                                  OG2Subband* parent) {
  // Unlike the public way through the constructor, this accepts an empty window and makes neither
  // children nor planes. The copied sub-band number and full sizes let sameShape match the copy
  // with its source.
  std::unique_ptr<OG2Subband> n(new OG2Subband());
  n->m_subband = shape.m_subband;
  n->m_level = shape.m_level;
  n->m_fullWidth = shape.m_fullWidth;
  n->m_fullHeight = shape.m_fullHeight;
  n->m_gain = shape.m_gain;
  n->m_window = window;
  n->m_bandCount = shape.m_bandCount;
  n->m_parent = parent;
  return n;
}

void OG2Subband::numberLeaves() {
  int32_t next = 0;
  forEachLeaf([&next](OG2Subband& s) { s.m_subband = next++; });
}

uint32_t OG2Subband::leafCount() const {
  uint32_t n = 0;
  forEachLeaf([&n](const OG2Subband&) { ++n; });
  return n;
}

void OG2Subband::allocatePlanes() {
  // Repeated calls keep existing contents, so callers may ask for planes without knowing whether
  // they are there. An empty window gets none.
  if (!m_planes.empty() || m_window.isEmpty()) return;
  size_t n = (size_t)width() * (size_t)height();
  m_planes.assign((size_t)m_bandCount, std::vector<float>(n, 0.0f));
}

void OG2Subband::clearPlanes() {
  for (std::vector<float>& p : m_planes) std::fill(p.begin(), p.end(), 0.0f);
}

void OG2Subband::reconstructTree(CVIInterruptDelegate* interrupt) {
  if (isLeaf()) return;
  // Split children come first because reconstruct reads their finished planes. Afterwards all four
  // are freed, which also destroys the leaves, so overlapTree has to run before this.
  for (int v = 0; v < 2; ++v)
    for (int h = 0; h < 2; ++h)
      if (!m_children[h][v]->isLeaf()) m_children[h][v]->reconstructTree(interrupt);
  reconstruct(interrupt);
  for (int v = 0; v < 2; ++v)
    for (int h = 0; h < 2; ++h) m_children[h][v].reset();
}

void OG2Subband::reconstruct(CVIInterruptDelegate* interrupt) {
  if (isLeaf()) return;
  OG2Subband& ll = *m_children[0][0];
  OG2Subband& hl = *m_children[1][0];
  OG2Subband& lh = *m_children[0][1];
  OG2Subband& hh = *m_children[1][1];
  for (OG2Subband* c : {&ll, &hl, &lh, &hh}) {
    if (c->m_bandCount != m_bandCount) fail(CV_OG2D_PLANE_COUNT);
    c->allocatePlanes();  // a child never filled holds zeros
  }
  // LL and LH are lifted together column by column as parallel lanes, and likewise HL and HH, so
  // each pair must agree in columns and stride. Their rows may differ, as each Half carries its
  // own range.
  if (ll.m_window.x0 != lh.m_window.x0 || ll.m_window.x1 != lh.m_window.x1) fail(CV_OG2D_LOW_COLUMNS);
  if (ll.stride() != lh.stride()) fail(CV_OG2D_LOW_STRIDE);
  if (hl.m_window.x0 != hh.m_window.x0 || hl.m_window.x1 != hh.m_window.x1) fail(CV_OG2D_HIGH_COLUMNS);
  if (hl.stride() != hh.stride()) fail(CV_OG2D_HIGH_STRIDE);
  allocatePlanes();
  const int32_t rows = height(), cols = width();
  const int32_t lowCols = ll.width(), highCols = hl.width();
  std::vector<float> lowPass((size_t)lowCols * rows), highPass((size_t)highCols * rows);
  LiftWork w;
  // Columns in chunks, so that the scratch rows stay in cache.
  constexpr int32_t CHUNK = 256;
  // Lifts n columns vertically into dst, which holds the output rows packed with n values each. A
  // width of 600 runs as chunks of 256, 256 and 88.
  auto columns = [&](const OG2Subband& lo, const OG2Subband& hi, int32_t b, std::vector<float>& dst, int32_t n) {
    for (int32_t c0 = 0; c0 < n; c0 += CHUNK) {
      int32_t lanes = std::min(CHUNK, n - c0);
      Half s{lo.plane(b) + c0, lo.m_window.y0, lo.m_window.y1, lo.stride()};
      Half d{hi.plane(b) + c0, hi.m_window.y0, hi.m_window.y1, hi.stride()};
      liftSynthesis(m_window.y0, m_window.y1, lo.m_fullHeight, hi.m_fullHeight, lanes, s, d, dst.data() + c0, n, w);
    }
    checkInterrupt(interrupt);
  };
  // For each band the columns yield a low and a high half of every output row, and the row pass
  // then joins these two into the plane.
  for (int32_t b = 0; b < m_bandCount; ++b) {
    columns(ll, lh, b, lowPass, lowCols);
    columns(hl, hh, b, highPass, highCols);
    float* dst = plane(b);
    for (int32_t r = 0; r < rows; ++r) {
      Half s{lowPass.data() + (size_t)r * lowCols, ll.m_window.x0, ll.m_window.x1, 1};
      Half d{highPass.data() + (size_t)r * highCols, hl.m_window.x0, hl.m_window.x1, 1};
      liftSynthesis(m_window.x0, m_window.x1, ll.m_fullWidth, hl.m_fullWidth, 1, s, d, dst + (size_t)r * cols, 1,
                    w);
      if ((r & 63) == 63) checkInterrupt(interrupt);
    }
  }
}

// ---- strip to strip --------------------------------------------------------

namespace {

// r must lie inside both windows; it is in sub-band coordinates, and each side subtracts its own
// origin. A source without planes leaves the target as it was.
void copyRect(const OG2Subband& src, OG2Subband& dst, const OG2Rect& r) {
  if (r.isEmpty()) return;
  const OG2Rect& sw = src.window();
  const OG2Rect& dw = dst.window();
  for (int32_t b = 0; b < src.bandCount(); ++b) {
    if (!src.hasPlanes()) continue;
    for (int32_t y = r.y0; y <= r.y1; ++y) {
      const float* from = src.plane(b) + (size_t)(y - sw.y0) * src.stride() + (r.x0 - sw.x0);
      float* to = dst.plane(b) + (size_t)(y - dw.y0) * dst.stride() + (r.x0 - dw.x0);
      std::memcpy(to, from, sizeof(float) * (size_t)r.width());
    }
  }
}

// Windows are left out on purpose of the comparison: trees of two strips match if they come from
// the same image size, level and split.
bool sameShape(const OG2Subband& a, const OG2Subband& b) {
  return a.isLeaf() == b.isLeaf() && a.subband() == b.subband() && a.fullWidth() == b.fullWidth() &&
         a.fullHeight() == b.fullHeight();
}

std::unique_ptr<OG2Subband> overlapNode(const OG2Subband& cur, const OG2Subband& nxt, OG2Subband* parent) {
  if (cur.bandCount() != nxt.bandCount()) fail(CV_OG2D_OVERLAP_BANDS);
  if (!sameShape(cur, nxt)) fail(CV_OG2D_OVERLAP_SHAPE);
  OG2Rect w = cur.window().intersect(nxt.window());
  if (w.isEmpty()) {
    // Strips that only adjoin have no common rows at the root, yet their children overlap: rows 0
    // to 63 need low rows up to 33, and rows 64 to 127 need them from 31. An empty inner node is
    // therefore normal, while an empty leaf below a parent is refused.
    if (cur.isLeaf() && parent) fail(CV_OG2D_OVERLAP_WINDOW);
    w = OG2Rect::empty();
  }
  std::unique_ptr<OG2Subband> node = OG2Subband::shapeCopy(cur, w, parent);
  if (!cur.isLeaf()) {
    for (int v = 0; v < 2; ++v)
      for (int h = 0; h < 2; ++h) node->adoptChild(h, v, overlapNode(*cur.child(h, v), *nxt.child(h, v), node.get()));
  } else if (!w.isEmpty()) {
    node->allocatePlanes();
    copyRect(cur, *node, w);
  }
  return node;
}

std::unique_ptr<OG2Subband> remainderNode(const OG2Subband& cur, const OG2Subband& ov, OG2Subband* parent) {
  if (cur.bandCount() != ov.bandCount()) fail(CV_OG2D_REMAINDER_BANDS);
  if (!sameShape(cur, ov)) fail(CV_OG2D_REMAINDER_SHAPE);
  const OG2Rect& cw = cur.window();
  const OG2Rect& ow = ov.window();
  // The overlap must be the top rows of cur at full width, so that what remains is a single
  // rectangle.
  if (!ow.isEmpty() && (ow.y0 != cw.y0 || ow.x0 != cw.x0 || ow.x1 != cw.x1 || ow.y1 > cw.y1))
    fail(CV_OG2D_OVERLAP_WINDOW);
  // With rows 31 to 65 in cur and 31 to 33 in the overlap, 34 to 65 remain. An empty overlap, as
  // at the inner nodes of adjoining strips, gives an empty window here.
  OG2Rect w = (ow.isEmpty() || ow.y1 == cw.y1) ? OG2Rect::empty() : OG2Rect(cw.x0, ow.y1 + 1, cw.x1, cw.y1);
  std::unique_ptr<OG2Subband> node = OG2Subband::shapeCopy(cur, w, parent);
  if (!cur.isLeaf())
    for (int v = 0; v < 2; ++v)
      for (int h = 0; h < 2; ++h) node->adoptChild(h, v, remainderNode(*cur.child(h, v), *ov.child(h, v), node.get()));
  return node;
}

void copyNode(OG2Subband& target, const OG2Subband& source) {
  if (!sameShape(target, source)) fail(CV_OG2D_COPY_SHAPE);
  if (!source.isLeaf()) {
    for (int v = 0; v < 2; ++v)
      for (int h = 0; h < 2; ++h) copyNode(*target.child(h, v), *source.child(h, v));
    return;
  }
  const OG2Rect& sw = source.window();
  if (sw.isEmpty()) return;
  const OG2Rect& tw = target.window();
  // The source must span the target's full width and lie within its rows, so parts of a strip can
  // be put in one below the other.
  if (tw.isEmpty() || sw.x0 != tw.x0 || sw.x1 != tw.x1 || sw.y0 < tw.y0 || sw.y1 > tw.y1) fail(CV_OG2D_COPY_BOUNDS);
  if (source.bandCount() != target.bandCount()) fail(CV_OG2D_PLANE_COUNT);
  target.allocatePlanes();
  copyRect(source, target, sw);
}

}  // namespace

std::unique_ptr<OG2Subband> overlapTree(const OG2Subband& current, const OG2Subband& next) {
  std::unique_ptr<OG2Subband> root = overlapNode(current, next, nullptr);
  const OG2Subband* deepest = root.get();
  while (!deepest->isLeaf()) deepest = deepest->child(0, 0);
  // Below a parent overlapNode has already thrown for an empty leaf, so null comes only from a
  // tree that is a single leaf.
  if (deepest->window().isEmpty()) return nullptr;
  return root;
}

std::unique_ptr<OG2Subband> remainderTree(const OG2Subband& current, const OG2Subband& overlap) {
  return remainderNode(current, overlap, nullptr);
}

void copyInto(OG2Subband& target, const OG2Subband& source) { copyNode(target, source); }

void pasteInto(const float* source, int32_t width, int32_t height, OG2Subband& target, int32_t b, int32_t x,
               int32_t y) {
  if (b < 0 || b >= target.bandCount()) fail(CV_OG2D_PLANE_COUNT);
  // x and y count from the target window's corner, not in sub-band coordinates. The sums are made
  // in 64 bits so that large values cannot wrap past the check.
  if (width < 0 || height < 0 || x < 0 || y < 0 || (int64_t)x + width > target.width() ||
      (int64_t)y + height > target.height())
    fail(CV_OG2D_PASTE_FIT);
  target.allocatePlanes();
  for (int32_t r = 0; r < height; ++r)
    std::memcpy(target.plane(b) + (size_t)(y + r) * target.stride() + x, source + (size_t)r * width,
                sizeof(float) * (size_t)width);
}

}  // namespace Corvane
