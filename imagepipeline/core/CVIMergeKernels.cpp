// The comparison kernels behind buildMergeMask, and the masked copies and
// merges of the scene buffer. Each kernel scans every row once with its
// predicate inlined (one template instance per sample type, mode and, for
// whole pixels, band count 1, 3 or any) and allocates only through the span
// builder, once per row that has spans.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/core/CVIScene.h"
#include "imagepipeline/core/CVISpanMask.h"

namespace Corvane {

namespace {

// Tolerance rule over n bands. Exact equality is tested in the sample type;
// distances are squared in double.
// src(b), dst(b) and noData(b) give band b's samples (inlined accessors, so
// that gathered and strided pixels share the rule at no cost).
template <class T, class Src, class Dst, class NoData>
inline bool toleratedBy(int n, const Src& src, const Dst& dst, const NoData& noData, double T_) {
  // Both flags stay true only while every band so far equals the no-data sample, so a pixel with a
  // single differing band counts as data. ds and dd add up the squared distances of the source and
  // destination pixels from no-data.
  bool srcIsNoData = true, dstIsNoData = true;
  double ds = 0.0, dd = 0.0;
  for (int b = 0; b < n; ++b) {
    const T sv = src(b), dv = dst(b), nv = (T)noData(b);
    srcIsNoData = srcIsNoData && sv == nv;
    dstIsNoData = dstIsNoData && dv == nv;
    const double es = (double)sv - (double)nv, ed = (double)dv - (double)nv;
    ds += es * es;
    dd += ed * ed;
  }
  // The source is tested first, which settles the case where both pixels are no-data: nothing is
  // copied. A destination that is no-data then takes any source pixel that holds data, however
  // close to no-data that is.
  if (srcIsNoData) return false;
  if (dstIsNoData) return true;
  // With three bands, no-data 0 and T_ = 48, a source of (4,4,4) gives ds = 48, which is not above
  // the limit. Over a destination of (5,5,5), dd = 75 and the pixel is kept; over (3,3,3), dd = 27
  // is below 48 and the source replaces it.
  return ds > T_ || dd < T_ || 2.0 * dd < ds;
}

// The rule over contiguous samples.
template <class T, class N>
inline bool tolerated(const T* s, const T* d, const N* nd, int n, double T_) {
  return toleratedBy<T>(
      n, [s](int b) { return s[b]; }, [d](int b) { return d[b]; }, [nd](int b) { return nd[b]; }, T_);
}

// Runs of the columns for which pred(c) holds, row after row.
template <class RowPred>
CV_STATUS scanRows(int32_t rows, int32_t cols, RowPred& pred, CVISpanMask& out) {
  try {
    // One builder serves all rows; reset empties it, so spans of one row cannot leak into the
    // next.
    CVISpanListBuilder builder;
    for (int32_t r = 0; r < rows; ++r) {
      pred.setRow(r);
      builder.reset();
      int32_t c = 0;
      while (c < cols) {
        while (c < cols && !pred(c)) ++c;
        if (c == cols) break;
        // The column that ended the first loop is tested again by the second, so pred must give
        // the same answer for the same column each time. Span ends are inclusive: if pred holds
        // for columns 2, 3, 4 and 7, the spans are (2,4) and (7,7).
        const int32_t start = c;
        while (c < cols && pred(c)) ++c;
        builder.append(start, c - 1);
      }
      // A row without spans is not touched here, so what it holds is decided by the setRowCount
      // call that buildMergeMask makes before the scan.
      if (builder.getCount() > 0) out.setRow(r, builder.createList());
    }
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
  return CV_OK;
}

// Whole pixels: NB bands known at compile time (1, 3), or 0 for any count.
template <class T, int NB, bool Tolerance>
struct PixelPred {
  // The Base pointers address the first window row of each band, and s and d the current row, so
  // setRow has to run before the first call of operator(). Strides count samples of T, not bytes,
  // and n must match the length of every vector.
  int n;
  std::vector<const T*> srcBase, dstBase;
  std::vector<size_t> srcStride, dstStride;
  std::vector<const T*> s, d;
  std::vector<T> nd;
  double tol;
  // Per-column gathering of the pixel's samples in a small local array.
  bool operator()(int32_t c) const {
    // The fixed-count branch is also compiled when NB is 0, where an array of length 0 would not
    // be valid, hence the minimum of 1. That branch does not run for NB = 0.
    constexpr int kMax = NB > 0 ? NB : 1;
    const int bands = NB > 0 ? NB : n;
    if (NB > 0) {
      T sv[kMax], dv[kMax];
      for (int b = 0; b < kMax; ++b) {
        sv[b] = s[b][c];
        dv[b] = d[b][c];
      }
      if (Tolerance) return tolerated(sv, dv, nd.data(), kMax, tol);
      for (int b = 0; b < kMax; ++b)
        if (sv[b] != nd[b]) return true;
      return false;
    }
    // With a band count known only at run time there is no local array to gather into, so the
    // lambdas read each sample straight from its band plane.
    if (Tolerance)
      return toleratedBy<T>(
          bands, [this, c](int b) { return s[b][c]; }, [this, c](int b) { return d[b][c]; },
          [this](int b) { return nd[b]; }, tol);
    for (int b = 0; b < bands; ++b)
      if (s[b][c] != nd[b]) return true;
    return false;
  }
  void setRow(int32_t r) {
    for (int b = 0; b < n; ++b) {
      // The row index is widened before the multiplication, so the offset of a late row in a large
      // buffer is not computed in 32 bits.
      s[b] = srcBase[b] + (size_t)r * srcStride[b];
      d[b] = dstBase[b] + (size_t)r * dstStride[b];
    }
  }
};

enum class BandOp { Min, Max, Exact, Tolerance };

template <class T, BandOp Op>
struct BandPred {
  const T* srcBase;
  const T* dstBase;
  size_t srcStride, dstStride;
  const T* s = nullptr;
  const T* d = nullptr;
  T nd;
  double tol;
  bool operator()(int32_t c) const {
    switch (Op) {
      // Min and Max compare strictly, so equal samples are not selected and the destination stays
      // as it is.
      case BandOp::Min: return s[c] < d[c];
      case BandOp::Max: return s[c] > d[c];
      case BandOp::Exact: return s[c] != nd;
      case BandOp::Tolerance: return tolerated(s + c, d + c, &nd, 1, tol);
    }
    return false;
  }
  void setRow(int32_t r) {
    s = srcBase + (size_t)r * srcStride;
    d = dstBase + (size_t)r * dstStride;
  }
};

// The no-data samples in a kernel's sample type (16-bit values serve both
// uint16 and sint16, 8-bit ones uint8 and sint8).
template <class T>
struct NoDataOf;
template <>
struct NoDataOf<uint8_t> {
  typedef CVIPixelValues8 Values;
};
template <>
struct NoDataOf<uint16_t> {
  typedef CVIPixelValues16 Values;
};
template <>
struct NoDataOf<int16_t> {
  typedef CVIPixelValues16 Values;
};
template <>
struct NoDataOf<float> {
  typedef CVIPixelValuesFloat Values;
};

struct Geometry {
  int32_t rows, cols;
};

template <class T, int NB, bool Tolerance>
CV_STATUS wholePixelKernel(const Geometry& g, const CVISceneBuffer& dst, const CVISceneBuffer& src,
                           const CVIPixel& noData, double tol, CVISpanMask& out) {
  PixelPred<T, NB, Tolerance> p;
  p.n = dst.getNumBands();
  p.tol = tol;
  try {
    // The vectors are sized before any band is stored, because setRow and operator() index them
    // without checks.
    p.srcBase.resize(p.n);
    p.dstBase.resize(p.n);
    p.srcStride.resize(p.n);
    p.dstStride.resize(p.n);
    p.s.resize(p.n);
    p.d.resize(p.n);
    p.nd.resize(p.n);
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  const typename NoDataOf<T>::Values values(noData);
  for (uint16_t b = 0; b < p.n; ++b) {
    p.srcBase[b] = static_cast<const T*>(src.getWindowBandData(b));
    p.dstBase[b] = static_cast<const T*>(dst.getWindowBandData(b));
    // The stride is the full row length of the underlying buffer, not the window width; source and
    // destination may be windows of buffers of different widths, so each keeps its own.
    p.srcStride[b] = src.getTotalNumCols();
    p.dstStride[b] = dst.getTotalNumCols();
    p.nd[b] = (T)values.getValue(b);
  }
  return scanRows(g.rows, g.cols, p, out);
}

template <class T, bool Tolerance>
CV_STATUS wholePixelByBands(const Geometry& g, const CVISceneBuffer& dst, const CVISceneBuffer& src,
                            const CVIPixel& noData, double tol, CVISpanMask& out) {
  // One and three bands get instances whose band loops have a constant length; any other count
  // goes to the NB = 0 instance, which loops over n.
  switch (dst.getNumBands()) {
    case 1: return wholePixelKernel<T, 1, Tolerance>(g, dst, src, noData, tol, out);
    case 3: return wholePixelKernel<T, 3, Tolerance>(g, dst, src, noData, tol, out);
    default: return wholePixelKernel<T, 0, Tolerance>(g, dst, src, noData, tol, out);
  }
}

template <class T>
CV_STATUS wholePixel(int32_t mode, const Geometry& g, const CVISceneBuffer& dst, const CVISceneBuffer& src,
                     const CVIPixel& noData, double tol, CVISpanMask& out) {
  if (mode == CVI_MERGE_PIXEL_EXACT) return wholePixelByBands<T, false>(g, dst, src, noData, tol, out);
  return wholePixelByBands<T, true>(g, dst, src, noData, tol, out);
}

template <class T, BandOp Op>
CV_STATUS bandKernel(const Geometry& g, const CVISceneBuffer& dst, uint16_t dstBand, const CVISceneBuffer& src,
                     uint16_t srcBand, const CVIPixel* noData, double tol, CVISpanMask& out) {
  BandPred<T, Op> p;
  p.srcBase = static_cast<const T*>(src.getWindowBandData(srcBand));
  p.dstBase = static_cast<const T*>(dst.getWindowBandData(dstBand));
  p.srcStride = src.getTotalNumCols();
  p.dstStride = dst.getTotalNumCols();
  // Without a no-data pixel the member gets a zero value; this happens in Min and Max modes, whose
  // comparisons do not look at it.
  p.nd = noData != nullptr ? (T)typename NoDataOf<T>::Values(*noData).getValue(srcBand) : T();
  p.tol = tol;
  return scanRows(g.rows, g.cols, p, out);
}

template <class T>
CV_STATUS oneBand(int32_t mode, const Geometry& g, const CVISceneBuffer& dst, uint16_t dstBand,
                  const CVISceneBuffer& src, uint16_t srcBand, const CVIPixel* noData, double tol,
                  CVISpanMask& out) {
  switch (mode) {
    case CVI_MERGE_BAND_MIN: return bandKernel<T, BandOp::Min>(g, dst, dstBand, src, srcBand, noData, tol, out);
    case CVI_MERGE_BAND_MAX: return bandKernel<T, BandOp::Max>(g, dst, dstBand, src, srcBand, noData, tol, out);
    case CVI_MERGE_BAND_EXACT:
      return bandKernel<T, BandOp::Exact>(g, dst, dstBand, src, srcBand, noData, tol, out);
    default: return bandKernel<T, BandOp::Tolerance>(g, dst, dstBand, src, srcBand, noData, tol, out);
  }
}

bool needsNoData(int32_t mode) {
  // Min and Max are absent because they compare source with destination directly.
  return mode == CVI_MERGE_PIXEL_EXACT || mode == CVI_MERGE_PIXEL_TOLERANCE || mode == CVI_MERGE_BAND_EXACT ||
         mode == CVI_MERGE_BAND_TOLERANCE;
}

// Two pixel descriptions with equal type, colour space and band count, and
// the same sample size in every band (mixed-type pixels compare equal in
// type otherwise).
CV_STATUS checkSameLayout(const CVISceneBuffer& a, const CVISceneBuffer& b) {
  CV_STATUS s = a.getPixelProps().checkCompatible(b.getPixelProps());
  if (s != CV_OK) return s;
  for (uint16_t i = 0; i < a.getNumBands(); ++i)
    if (a.getBandBytes(i) != b.getBandBytes(i)) return CV_IMG_DATA_TYPE_MISMATCH;
  return CV_OK;
}

// Copies one row's spans, cut to [0, cols).
inline void copySpans(uint8_t* dst, const uint8_t* src, const CVISpan* span, const CVISpan* end, int32_t cols,
                      size_t bytes) {
  for (; span != end; ++span) {
    // Stopping at the first span beyond the last column relies on the spans being in ascending
    // order.
    if (span->start >= cols) break;
    const int64_t p0 = span->start < 0 ? 0 : span->start;
    // The inclusive end becomes exclusive in 64 bits, so an end of INT32_MAX does not overflow.
    // With cols = 10, a span (-3,4) copies samples 0 to 4, and a span (8,20) copies samples 8 and
    // 9.
    const int64_t p1 = std::min<int64_t>((int64_t)span->end + 1, cols);
    // memmove allows source and destination to be overlapping windows of the same memory.
    if (p0 < p1) std::memmove(dst + (size_t)p0 * bytes, src + (size_t)p0 * bytes, (size_t)(p1 - p0) * bytes);
  }
}

}  // namespace

CV_STATUS buildMergeMask(int32_t mode, double magnification, const CVISceneBuffer& destination,
                         int32_t destinationBand, const CVISceneBuffer& source, int32_t sourceBand,
                         const CVIPixel* noData, CVISpanMask& out) {
  // This has to come first, as the whole-pixel path below dereferences noData without another
  // test.
  if (noData == nullptr && needsNoData(mode)) return CV_IMG_MERGE_UNSUPPORTED;
  Geometry g;
  // The mask covers only the rows and columns that both windows have; destination samples outside
  // that overlap are not selected.
  g.rows = (int32_t)std::min(destination.getNumRows(), source.getNumRows());
  g.cols = (int32_t)std::min(destination.getNumCols(), source.getNumCols());
  CV_STATUS s = out.setRowCount(g.rows);
  if (s != CV_OK) return s;

  const bool tolerance = mode == CVI_MERGE_PIXEL_TOLERANCE || mode == CVI_MERGE_BAND_TOLERANCE;
  // min(magnification, 1) must be positive, or the tolerance has no meaning.
  if (tolerance && !(magnification > 0.0)) return CV_IMG_MAG_OUT_OF_RANGE;
  // A smaller magnification widens the tolerance, while one above 1 leaves it unchanged. At 0.25
  // the single-band limit is 16 / 0.25 = 64, and at 2.0 it is 16. A NaN magnification has already
  // been refused by the negated test above.
  const double scale = tolerance ? std::min(magnification, 1.0) : 1.0;

  try {
    // Band -1 on both sides selects whole pixels: one decision for all bands, so a pixel is never
    // mixed from source and destination samples.
    if (destinationBand == -1 && sourceBand == -1) {
      if ((s = checkSameLayout(destination, source)) != CV_OK) return s;
      if (mode != CVI_MERGE_PIXEL_EXACT && mode != CVI_MERGE_PIXEL_TOLERANCE) return CV_IMG_MERGE_UNSUPPORTED;
      // The no-data pixel must name every band compared.
      if (noData->getNumBands() < destination.getNumBands()) return CV_IMG_BAND_COUNT_MISMATCH;
      // The limit grows with the band count because the squared distances are summed over the
      // bands: three bands at magnification 1 give 48.
      const double tol = 16.0 * destination.getNumBands() / scale;
      switch (destination.getPixelProps().getDataType()) {
        case CVIDataType::Uint8:
        case CVIDataType::Sint8: return wholePixel<uint8_t>(mode, g, destination, source, *noData, tol, out);
        case CVIDataType::Uint16: return wholePixel<uint16_t>(mode, g, destination, source, *noData, tol, out);
        case CVIDataType::Sint16: return wholePixel<int16_t>(mode, g, destination, source, *noData, tol, out);
        case CVIDataType::Float32: return wholePixel<float>(mode, g, destination, source, *noData, tol, out);
        default: return CV_IMG_MERGE_UNSUPPORTED;
      }
    }
    // A whole pixel against a single band, such as (-1, 2), is a combination that is not offered;
    // anything below -1, such as (-2, 0), is not a band number at all. The two cases get different
    // statuses.
    if (destinationBand < 0 || sourceBand < 0) {
      if (destinationBand < -1 || sourceBand < -1) return CV_IMG_INVALID_ARGUMENT;
      return CV_IMG_MERGE_UNSUPPORTED;
    }
    if (destinationBand >= destination.getNumBands() || sourceBand >= source.getNumBands())
      return CV_IMG_INVALID_ARGUMENT;
    const uint16_t db = (uint16_t)destinationBand, sb = (uint16_t)sourceBand;
    // The type comes from the band's own sample and not from the pixel, so a single band of a
    // mixed-type buffer can be compared.
    const CVIDataType type = destination.getPixelProps().getSample(db).getDataType();
    // The source plane is read in the destination band's type.
    if (source.getPixelProps().getSample(sb).getDataType() != type) return CV_IMG_DATA_TYPE_MISMATCH;
    // oneBand treats any mode it does not list as Tolerance, so a mode outside the band range has
    // to be turned away here.
    if (mode < CVI_MERGE_BAND_MIN || mode > CVI_MERGE_BAND_TOLERANCE) return CV_IMG_MERGE_UNSUPPORTED;
    // needsNoData is tested first so that a null noData is not dereferenced in Min and Max modes.
    // The no-data sample is looked up by source band, so that is the index to check.
    if (needsNoData(mode) && sb >= noData->getNumBands()) return CV_IMG_BAND_COUNT_MISMATCH;
    const double tol = 16.0 / scale;
    switch (type) {
      case CVIDataType::Uint8:
      case CVIDataType::Sint8: return oneBand<uint8_t>(mode, g, destination, db, source, sb, noData, tol, out);
      case CVIDataType::Uint16: return oneBand<uint16_t>(mode, g, destination, db, source, sb, noData, tol, out);
      case CVIDataType::Sint16: return oneBand<int16_t>(mode, g, destination, db, source, sb, noData, tol, out);
      case CVIDataType::Float32: return oneBand<float>(mode, g, destination, db, source, sb, noData, tol, out);
      default: return CV_IMG_MERGE_UNSUPPORTED;
    }
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
}

// ------------------------------------------------------------------ scene buffer

CV_STATUS CVISceneBuffer::copyMasked(const CVISceneBuffer& source, const CVISpanMask& mask) {
  // Spans are copied as raw bytes with the destination's sample size, which is right only if both
  // buffers agree on it in every band.
  CV_STATUS st = checkSameLayout(*this, source);
  if (st != CV_OK) return st;
  const int32_t cols = (int32_t)std::min(m_windowCols, source.m_windowCols);
  const int32_t rows =
      std::min((int32_t)std::min(m_windowRows, source.m_windowRows), mask.getRowCount());
  for (int32_t r = 0; r < rows; ++r) {
    // Row r of the mask belongs to row r of both windows, not of the underlying buffers, and a
    // null list means that nothing in the row is selected.
    const CVISpanList* list = mask.getRow(r);
    if (list == nullptr) continue;
    for (uint16_t b = 0; b < m_numBands; ++b)
      copySpans(m_windowData[b] + (size_t)r * rowBytes(b), source.m_windowData[b] + (size_t)r * source.rowBytes(b),
                list->begin(), list->end(), cols, (size_t)m_bytesPerSample[b]);
  }
  return CV_OK;
}

CV_STATUS CVISceneBuffer::copyBandMasked(uint16_t band, const CVISceneBuffer& source, uint16_t sourceBand,
                                         const CVISpanMask& mask) {
  if (band >= m_numBands || sourceBand >= source.m_numBands) return CV_IMG_INVALID_ARGUMENT;
  // Rows are block copies: both bands must have one sample size.
  if (m_bytesPerSample[band] != source.m_bytesPerSample[sourceBand]) return CV_IMG_DATA_TYPE_MISMATCH;
  const size_t bytes = (size_t)m_bytesPerSample[band];
  const int32_t cols = (int32_t)std::min(m_windowCols, source.m_windowCols);
  const int32_t rows =
      std::min((int32_t)std::min(m_windowRows, source.m_windowRows), mask.getRowCount());
  for (int32_t r = 0; r < rows; ++r) {
    const CVISpanList* list = mask.getRow(r);
    if (list == nullptr) continue;
    // Each side steps by its own row length, since the two windows may belong to buffers of
    // different widths.
    copySpans(m_windowData[band] + (size_t)r * rowBytes(band),
              source.m_windowData[sourceBand] + (size_t)r * source.rowBytes(sourceBand), list->findSpan(0),
              list->end(), cols, bytes);
  }
  return CV_OK;
}

namespace {

// The shared body of merge and mergeWithMask (sceneMask null for merge).
CV_STATUS mergeBody(CVISceneBuffer& dst, int32_t mode, const CVISceneBuffer& source, const CVIPixel* noData,
                    double magnification, const CVISpanMask* sceneMask) {
  CV_STATUS s = checkSameLayout(dst, source);
  if (s != CV_OK) return s;
  // With no no-data value every source pixel counts as valid, so the exact and tolerance modes
  // reduce to a plain copy, limited to the scene mask if there is one. Min and Max still have to
  // compare.
  if (noData == nullptr && mode != CVI_MERGE_BAND_MIN && mode != CVI_MERGE_BAND_MAX)
    return sceneMask != nullptr ? dst.copyMasked(source, *sceneMask) : dst.copyFrom(source);
  CVISpanMask mask;
  if (mode == CVI_MERGE_PIXEL_EXACT || mode == CVI_MERGE_PIXEL_TOLERANCE) {
    if ((s = buildMergeMask(mode, magnification, dst, -1, source, -1, noData, mask)) != CV_OK) return s;
    // The scene mask can only remove pixels from the selection; a pixel chosen by the merge rule
    // is copied only where the scene mask has it too.
    if (sceneMask != nullptr && (s = mask.intersect(mask, *sceneMask)) != CV_OK) return s;
    return dst.copyMasked(source, mask);
  }
  // In the band modes each band decides alone, so one destination pixel may end up with samples
  // from both images. Masks are built and applied band by band; a failure at band b leaves the
  // bands before it merged.
  for (uint16_t b = 0; b < dst.getNumBands(); ++b) {
    if ((s = buildMergeMask(mode, magnification, dst, b, source, b, noData, mask)) != CV_OK) return s;
    if (sceneMask != nullptr && (s = mask.intersect(mask, *sceneMask)) != CV_OK) return s;
    if ((s = dst.copyBandMasked(b, source, b, mask)) != CV_OK) return s;
  }
  return CV_OK;
}

}  // namespace

CV_STATUS CVISceneBuffer::merge(int32_t mode, const CVISceneBuffer& source, const CVIPixel* noData,
                                double magnification) {
  return mergeBody(*this, mode, source, noData, magnification, nullptr);
}

CV_STATUS CVISceneBuffer::mergeWithMask(int32_t mode, const CVISceneBuffer& source, const CVIPixel* noData,
                                        CVIMaskSource& maskSource, const CVIScene& scene) {
  CVISpanMask sceneMask;
  // The mask is fetched before any pixel is written, so a failing mask source leaves the
  // destination unchanged.
  CV_STATUS s = maskSource.getSceneMask(scene, sceneMask);
  if (s != CV_OK) return s;
  return mergeBody(*this, mode, source, noData, scene.getMagnification(), &sceneMask);
}

}  // namespace Corvane
