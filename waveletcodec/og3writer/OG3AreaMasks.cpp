/*
 * Carries pixel masks through the wavelet levels as rows of column spans, and uses them to test,
 * weigh, clear or copy subblocks. derive does the shared work: for each output row it gathers the
 * spans of a range of parent rows, maps their columns and merges them, while its two callers
 * supply the mappings. The low/low mask of one level is the parent of the next coarser one. The
 * locator needs init before its queries can find a mask; its tests, weight and copy go through
 * prepare and then walk the spans with forSpansIn. Span ends and rectangle edges are inclusive.
 */
#include "waveletcodec/og3writer/OG3AreaMasks.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "imagepipeline/core/CVIScene.h"

namespace Corvane {

// Must run after the rows change, because prepare rejects subblocks by these bounds. INT_MAX from
// getBounds marks a mask without spans and becomes the inverted rectangle that empty() recognises.
void SubbandMask::updateBounds() {
  int32_t x0, y0, x1, y1;
  mask.getBounds(x0, y0, x1, y1);
  if (x0 == INT_MAX || y0 == INT_MAX)
    bounds = OG3Rect{0, 1, -1, 0};
  else
    bounds = OG3Rect{x0, y0, x1, y1};
}

namespace {

// Sorts and merges the collected spans into one row of out.
CV_STATUS storeRow(std::vector<CVISpan>& spans, CVISpanMask& out, int32_t row) {
  if (spans.empty()) return CV_OK;
  // The spans come from several parent rows, so a later one may start further left: 10..20
  // followed by 5..12 has to end up as 5..20.
  std::sort(spans.begin(), spans.end(), [](const CVISpan& a, const CVISpan& b) { return a.start < b.start; });
  try {
    CVISpanListBuilder builder;
    for (const CVISpan& s : spans) builder.append(s.start, s.end);
    builder.normalize();
    return out.setRow(row, builder.createList());
  } catch (const CVUtilException& e) {
    // Only the utility exceptions become a status here; a bad_alloc travels on to derive, which
    // catches it.
    return e.getStatus();
  }
}

// mapRows gives the inclusive range of parent rows behind output row i; mapSpan maps one span's
// columns and drops it by returning false or a reversed span. out must not be parent, whose rows
// are read while out is filled. On an error out is left partly filled with its bounds not updated.
template <class MapRows, class MapSpan>
CV_STATUS derive(const SubbandMask& parent, int32_t rows, int32_t width, int32_t height, MapRows mapRows,
                 MapSpan mapSpan, SubbandMask& out) {
  out.width = width;
  out.height = height;
  CV_STATUS st = out.mask.setRowCount(std::max(rows, 0));
  if (st) return st;
  std::vector<CVISpan> spans;
  try {
    for (int32_t i = 0; i < rows; ++i) {
      spans.clear();
      int32_t r0, r1;
      mapRows(i, r0, r1);
      // Clipping here and in the loop start lets a mapping point past the parent: halving 5 rows
      // with pv = 1 asks for rows 4 to 5 at i = 2 and gets row 4 alone.
      r1 = std::min(r1, parent.mask.getRowCount() - 1);
      for (int32_t r = std::max(r0, 0); r <= r1; ++r) {
        const CVISpanList* list = parent.mask.getRow(r);
        if (!list) continue;
        for (const CVISpan& s : *list) {
          CVISpan m;
          if (mapSpan(s, m) && m.start <= m.end) spans.push_back(m);
        }
      }
      if ((st = storeRow(spans, out.mask, i)) != CV_OK) return st;
    }
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  out.updateBounds();
  return CV_OK;
}

// Rounds towards minus infinity, where plain division rounds towards zero: -3 gives -2, not -1.
int32_t halfDown(int32_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

// Low-pass row i sits at parent row 2i and reaches one row either way; high-pass row i sits at 2i
// + 1 and reaches two. For i = 2 that is rows 3 to 5 and rows 3 to 7.
CV_STATUS og3DeriveDilatedMask(const SubbandMask& parent, int32_t w, int32_t h, int32_t ph, int32_t pv,
                               SubbandMask& out) {
  const int32_t rows = (h + pv) / 2;
  const int32_t width = (w + ph) / 2;
  auto mapRows = [&](int32_t i, int32_t& r0, int32_t& r1) {
    r0 = i == 0 ? 0 : 2 * i - 1;
    r1 = std::min(pv ? 2 * i + 1 : 2 * i + 3, h - 1);
  };
  auto mapSpan = [&](const CVISpan& s, CVISpan& m) {
    const int32_t a = s.start, b = s.end;
    // Span 5..8 with w = 16 becomes 2..4 in the low half (ph = 1) and 1..4 in the high half. The
    // limit w + ph - 2, once halved, is the subband's last column.
    m.start = std::max(0, a + ph - (a & 1) - 1) / 2;
    const int32_t e = std::min(b + (b & 1) + 1, w + ph - 2);
    // With w = 1 and ph = 0 the subband has no columns and e is -1; halving would truncate that to
    // 0 and mark a column that does not exist.
    if (e < 0) return false;
    m.end = e / 2;
    return true;
  };
  return derive(parent, rows, width, rows, mapRows, mapSpan, out);
}

// An output row joins parent rows 2i and 2i + 1. The parities change only the size of the result,
// not the mapping.
CV_STATUS og3DeriveHalvedMask(const SubbandMask& parent, int32_t w, int32_t h, int32_t ph, int32_t pv,
                              SubbandMask& out) {
  const int32_t rows = (h + pv) / 2;
  const int32_t width = (w + ph) / 2;
  auto mapRows = [&](int32_t i, int32_t& r0, int32_t& r1) {
    r0 = 2 * i;
    r1 = 2 * i + 1;
  };
  auto mapSpan = [&](const CVISpan& s, CVISpan& m) {
    m.start = std::max(0, halfDown(s.start));
    // Rounds the end up: span 5..7 gives 2..4, although column 4 stands for parent columns 8 and
    // 9.
    m.end = std::min(halfDown(s.end + 1), width - 1);
    return width > 0;
  };
  return derive(parent, rows, width, rows, mapRows, mapSpan, out);
}

// Spans are clipped to columns 0 to w - 1. A pixel lying in two overlapping spans would count
// twice.
int64_t og3MaskPixelCount(const CVISpanMask& mask, int32_t w) {
  int64_t n = 0;
  for (int32_t r = 0; r < mask.getRowCount(); ++r) {
    const CVISpanList* list = mask.getRow(r);
    if (!list) continue;
    for (const CVISpan& s : *list) {
      const int32_t a = std::max(s.start, 0), b = std::min(s.end, w - 1);
      if (b >= a) n += b - a + 1;
    }
  }
  return n;
}

// With L = 2, the first round fills masks 8 to 5 from the whole image and the second fills 4 to 1
// from mask 5.
CV_STATUS og3BuildEncodeMasks(const OG3ImageInfo& info, CVIMaskSource& source, std::vector<SubbandMask>& out) {
  const uint32_t L = info.levels;
  try {
    out.clear();
    out = std::vector<SubbandMask>(4 * L + 1);
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  int32_t w = (int32_t)info.width, h = (int32_t)info.height;
  SubbandMask full;
  full.width = w;
  full.height = h;
  CV_STATUS st = source.getSceneMask(CVIScene(0, 0, w, h, 1.0), full.mask);
  if (st) return st;
  full.updateBounds();
  const SubbandMask* parent = &full;
  for (uint32_t k = L; k >= 1; --k) {
    if ((st = og3DeriveHalvedMask(*parent, w, h, 0, 0, out[4 * k])) != CV_OK ||
        (st = og3DeriveHalvedMask(*parent, w, h, 1, 0, out[4 * k - 1])) != CV_OK ||
        (st = og3DeriveHalvedMask(*parent, w, h, 0, 1, out[4 * k - 2])) != CV_OK ||
        (st = og3DeriveHalvedMask(*parent, w, h, 1, 1, out[4 * k - 3])) != CV_OK)
      return st;
    // parent now points into out, so out must not be resized while the loop runs. The sizes below
    // round up to match the low half.
    parent = &out[4 * k - 3];
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  // Mask 0 repeats the last low/low mask; with no levels, parent is still the whole image's mask.
  if ((st = out[0].mask.copy(parent->mask)) != CV_OK) return st;
  out[0].width = parent->width;
  out[0].height = parent->height;
  out[0].bounds = parent->bounds;
  return CV_OK;
}

// ---------------------------------------------------------------------------
// Mask locator
// ---------------------------------------------------------------------------

CV_STATUS OG3SubblockMaskLocator::init(CVIMaskSource* source, uint32_t n, uint32_t m) {
  if (!source) return CV_UTIL_NULL_POINTER;
  const uint32_t L = m_info.levels;
  const int32_t R = m_info.removedLevels;
  if (R < 0 || n > 31 || m > 31) return CV_OG3_BAD_ARGUMENT;
  // n and m count after the removed levels, while the subband numbers count from the finest level
  // of all, hence the added R.
  const uint32_t areaLevel = (uint32_t)R + n, lastLevel = (uint32_t)R + m;
  if (areaLevel > L || lastLevel > L || lastLevel < areaLevel) return CV_OG3_BAD_ARGUMENT;
  OG3Rect region, image;
  m_info.rectAtLevel((int32_t)n, true, true, region);
  m_info.rectAtLevel((int32_t)n, true, false, image);
  auto full = std::unique_ptr<SubbandMask>(new (std::nothrow) SubbandMask());
  if (!full) return CV_OG3_OUT_OF_MEMORY;
  full->width = image.width();
  full->height = image.height();
  CV_STATUS st = source->getSceneMask(CVIScene(-region.x0, -region.y0, image.width(), image.height(), 1.0),
                                      full->mask);
  if (st) return st;
  full->updateBounds();
  m_fraction = image.width() > 0 && image.height() > 0
                   ? (double)og3MaskPixelCount(full->mask, image.width()) / ((double)image.width() * image.height())
                   : 0.0;

  std::vector<std::unique_ptr<SubbandMask>> masks;
  try {
    masks.resize(m_info.subbandCount());
    int32_t w = full->width, h = full->height;
    const SubbandMask* parent = full.get();
    int32_t B = 4 * (int32_t)L - 4 * (int32_t)areaLevel;
    // With L = 5, areaLevel 1 and lastLevel 3, B starts at 16 and masks 16 to 9 are made. The
    // other entries stay null, which prepare treats as not covered.
    for (uint32_t level = areaLevel; level < lastLevel && B > 0; ++level) {
      const int32_t parities[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
      for (int32_t k = 0; k < 4; ++k) {
        masks[B - k].reset(new (std::nothrow) SubbandMask());
        if (!masks[B - k]) return CV_OG3_OUT_OF_MEMORY;
        if ((st = og3DeriveDilatedMask(*parent, w, h, parities[k][0], parities[k][1], *masks[B - k])) != CV_OK)
          return st == CV_OUT_OF_MEMORY ? CV_OG3_OUT_OF_MEMORY : st;
      }
      w = (w + 1) / 2;
      h = (h + 1) / 2;
      parent = masks[B - 3].get();
      B -= 4;
    }
    // B is 0 only when lastLevel equals L, so the coarsest band gets a mask only if the range
    // reaches it.
    if (B == 0) {
      masks[0].reset(new (std::nothrow) SubbandMask());
      if (!masks[0]) return CV_OG3_OUT_OF_MEMORY;
      if ((st = masks[0]->mask.copy(parent->mask)) != CV_OK)
        return CV_OG3_OUT_OF_MEMORY;
      masks[0]->bounds = parent->bounds;
      masks[0]->width = parent->width;
      masks[0]->height = parent->height;
    }
  } catch (const std::bad_alloc&) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  // The masks are swapped in only after all of them were built, so a failure above leaves the
  // earlier set in place.
  m_masks = std::move(masks);
  m_region = full->bounds;
  m_firstLevel = (uint8_t)areaLevel;
  m_endLevel = (uint8_t)lastLevel;
  return CV_OK;
}

// False covers a bad index as well as a plain miss, so callers that must tell them apart check the
// index first.
bool OG3SubblockMaskLocator::prepare(const OG3ChunkPos& p, const SubbandMask*& mask, OG3Rect& rect) const {
  if (p.subband >= m_info.subbandCount() || p.index >= m_info.subblocksInSubband(p.subband)) return false;
  if (!inDistanceRange(p.subband)) return false;
  mask = subbandMask(p.subband);
  if (!mask || mask->empty()) return false;
  rect = m_info.subblockRect(p.subband, p.index);
  const OG3Rect& b = mask->bounds;
  return !(rect.x1 < b.x0 || rect.x0 > b.x1 || rect.y1 < b.y0 || rect.y0 > b.y1);
}

namespace {

// Calls f(column range) for the parts of row r's spans inside [c0, c1].
template <class F>
void forSpansIn(const CVISpanMask& mask, int32_t r, int32_t c0, int32_t c1, F f) {
  const CVISpanList* list = mask.getRow(r);
  if (!list) return;
  for (const CVISpan* s = list->findSpan(c0); s != list->end() && s->start <= c1; ++s) {
    const int32_t a = std::max(s->start, c0), b = std::min(s->end, c1);
    // Also drops a span that ends before c0.
    if (a <= b) f(a, b);
  }
}

}  // namespace

bool OG3SubblockMaskLocator::covers(const OG3ChunkPos& p) {
  const SubbandMask* mask;
  OG3Rect rect;
  if (!prepare(p, mask, rect)) return false;
  for (int32_t r = rect.y0; r <= rect.y1; ++r) {
    bool any = false;
    forSpansIn(mask->mask, r, rect.x0, rect.x1, [&](int32_t, int32_t) { any = true; });
    if (any) return true;
  }
  return false;
}

bool OG3SubblockMaskLocator::straddles(const OG3ChunkPos& p) {
  const SubbandMask* mask;
  OG3Rect rect;
  if (!prepare(p, mask, rect)) return false;
  bool anyIn = false, anyOut = false;
  for (int32_t r = rect.y0; r <= rect.y1; ++r) {
    int64_t in = 0;
    forSpansIn(mask->mask, r, rect.x0, rect.x1, [&](int32_t a, int32_t b) { in += b - a + 1; });
    if (in > 0) anyIn = true;
    if (in < rect.width()) anyOut = true;
  }
  // The two may come from different rows: one full row and one empty row are enough.
  return anyIn && anyOut;
}

float OG3SubblockMaskLocator::weight(const OG3ChunkPos& p) {
  const SubbandMask* mask;
  OG3Rect rect;
  if (!prepare(p, mask, rect)) return 0.0f;
  int64_t in = 0;
  for (int32_t r = rect.y0; r <= rect.y1; ++r)
    forSpansIn(mask->mask, r, rect.x0, rect.x1, [&](int32_t a, int32_t b) { in += b - a + 1; });
  return (float)((double)in / ((double)rect.width() * rect.height()));
}

// Does not use prepare, because a subblock that misses the mask must be zeroed, not skipped.
// Without a mask keep stays 0 and the whole subblock is cleared.
CV_STATUS OG3SubblockMaskLocator::clearOutside(const OG3ChunkPos& p, int32_t** blocks) {
  if (p.subband >= m_info.subbandCount() || p.index >= m_info.subblocksInSubband(p.subband))
    return CV_OG3_BAD_ARGUMENT;
  const OG3Rect rect = m_info.subblockRect(p.subband, p.index);
  const int32_t w = rect.width();
  const SubbandMask* mask = inDistanceRange(p.subband) ? subbandMask(p.subband) : nullptr;
  std::vector<uint8_t> keep;
  try {
    keep.resize((size_t)w);
  } catch (const std::bad_alloc&) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  for (int32_t r = rect.y0; r <= rect.y1; ++r) {
    std::fill(keep.begin(), keep.end(), 0);
    if (mask)
      forSpansIn(mask->mask, r, rect.x0, rect.x1, [&](int32_t a, int32_t b) {
        std::fill(keep.begin() + (a - rect.x0), keep.begin() + (b - rect.x0) + 1, 1);
      });
    for (uint16_t band = 0; band < m_info.bands; ++band) {
      int32_t* row = blocks[band] + (size_t)(r - rect.y0) * w;
      for (int32_t c = 0; c < w; ++c)
        if (!keep[c]) row[c] = 0;
    }
  }
  return CV_OK;
}

CV_STATUS OG3SubblockMaskLocator::copyRegion(const OG3ChunkPos& p, int32_t** dst, int32_t* const* src,
                                             uint32_t bands, const OG3Rect&) {
  const SubbandMask* mask;
  OG3Rect rect;
  if (p.subband >= m_info.subbandCount() || p.index >= m_info.subblocksInSubband(p.subband))
    return CV_OG3_BAD_ARGUMENT;
  // A miss is no error here: dst simply keeps what it held.
  if (!prepare(p, mask, rect)) return CV_OK;
  const int32_t w = rect.width();
  for (int32_t r = rect.y0; r <= rect.y1; ++r)
    forSpansIn(mask->mask, r, rect.x0, rect.x1, [&](int32_t a, int32_t b) {
      const size_t off = (size_t)(r - rect.y0) * w + (a - rect.x0);
      for (uint32_t band = 0; band < bands; ++band)
        std::memcpy(dst[band] + off, src[band] + off, (size_t)(b - a + 1) * sizeof(int32_t));
    });
  return CV_OK;
}

}  // namespace Corvane
