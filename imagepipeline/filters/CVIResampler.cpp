/*
 * Resamples bands of pixels with a nearest, bilinear or bicubic kernel, from one source buffer or
 * from two stacked vertically. A resampler walks the destination rows, finds the source rows each
 * one needs and passes their addresses to a row resampler, which is specialised by sample type.
 * The column positions are the same for every row, so they are worked out once per call into a
 * table of taps. Source indices are clamped to the source rectangle, so edge pixels repeat
 * outwards. createResampler builds the pair, and the resampler owns its row resampler.
 */
#include "imagepipeline/filters/CVIResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "imagepipeline/core/CVIImageStage.h"
#include "imagepipeline/core/CVISceneBuffer.h"

namespace Corvane {

namespace {

// Takes a 64-bit index so that adding taps to a saturated position cannot overflow. n must be at
// least 1, otherwise the result is not a valid index.
inline int32_t clampIndex(int64_t i, int32_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : (int32_t)i); }

// truncate(x) toward zero; positions far outside int32 saturate (their taps
// clamp to the row edge anyway).
inline int64_t truncPos(float x) {
  // Only NaN differs from itself; it is sent to position 0 because converting it to an integer is
  // undefined.
  if (!(x == x)) return 0;
  if (x >= 2147483647.0f) return INT32_MAX;
  if (x <= -2147483648.0f) return INT32_MIN;
  return (int64_t)x;
}

// Arithmetic value to the sample type: truncation toward zero, held within
// the integer range (only the linear kernel's extrapolation at a negative
// fraction can leave it, and an out-of-range conversion is undefined).
template <class T, class A>
inline T toSample(A v) {
  if constexpr (std::is_floating_point<T>::value) {
    return (T)v;
  } else {
    // The arithmetic type must hold both limits exactly, which is why 32-bit integer samples are
    // paired with double.
    constexpr A lo = (A)std::numeric_limits<T>::min();
    constexpr A hi = (A)std::numeric_limits<T>::max();
    if (!(v == v)) return std::numeric_limits<T>::max();
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= hi) return std::numeric_limits<T>::max();
    // Drops the fraction on both sides of zero: 3.9 becomes 3 and -3.9 becomes -3.
    return (T)(int64_t)v;
  }
}

// The cubic convolution kernel (a = -1) at fraction t over P0..P3.
template <class A>
inline A cubic4(A p0, A p1, A p2, A p3, A t) {
  // Gives P1 at t = 0 and P2 at t = 1, so source pixels are reproduced exactly. In between it can
  // overshoot: 0, 100, 100, 0 at t = 0.5 gives 125, which is why cub limits the result.
  return p1 + t * ((p2 - p0) + t * ((p2 + (A)2 * p0 - (A)2 * p1 - p3) + t * (p3 + p1 - p0 - p2)));
}

// T is the sample type and A the type used for arithmetic. The plain methods work out column
// positions as they go, while the Taps methods read them from a CVIColumnTaps table. Both step x
// by repeated float addition and clamp alike, so they choose the same pixels.
template <class T, class A>
class CVIRowResamplerImp : public CVIRowResampler {
 public:
  CVIRowResamplerImp(CVIDataType type, A minValue, A maxValue) : m_minValue(minValue), m_maxValue(maxValue), m_type(type) {}

  CVIDataType getDataType() const override { return m_type; }

  void nearest(float, int32_t count, void* dest, float x, float dx, int32_t srcCount,
               const void* row) const override {
    // An empty source row leaves the destination untouched, since there is no pixel to repeat.
    if (srcCount <= 0) return;
    T* d = static_cast<T*>(dest);
    const T* r = static_cast<const T*>(row);
    // From x = 0 with dx = 0.5 and at least two source pixels, four outputs take source pixels 0,
    // 0, 1, 1.
    for (int32_t i = 0; i < count; ++i, x += dx) d[i] = r[clampIndex(truncPos(x), srcCount)];
  }

  void linear(float fy, int32_t count, void* dest, float x, float dx, int32_t srcCount, const void* row0,
              const void* row1) const override {
    if (srcCount <= 0) return;
    T* d = static_cast<T*>(dest);
    const T* r0 = static_cast<const T*>(row0);
    const T* r1 = static_cast<const T*>(row1);
    for (int32_t i = 0; i < count; ++i, x += dx) {
      const int64_t k = truncPos(x);
      const float fx = x - (float)k;
      // On the last column both taps clamp to the same pixel, so the fraction has no effect: with
      // 4 source pixels, x = 3.5 reads pixel 3 twice.
      d[i] = lin(fy, fx, r0, r1, clampIndex(k, srcCount), clampIndex(k + 1, srcCount));
    }
  }

  void cubic(float fy, int32_t count, void* dest, float x, float dx, int32_t srcCount, const void* rowM1,
             const void* row0, const void* row1, const void* row2) const override {
    if (srcCount <= 0) return;
    T* d = static_cast<T*>(dest);
    const T* rows[4] = {static_cast<const T*>(rowM1), static_cast<const T*>(row0), static_cast<const T*>(row1),
                        static_cast<const T*>(row2)};
    for (int32_t i = 0; i < count; ++i, x += dx) {
      const int64_t k = truncPos(x);
      const float fx = x - (float)k;
      // With 4 source pixels and x = 0.25 the taps are 0, 0, 1, 2, as the one left of the edge
      // repeats the first pixel.
      const int32_t p[4] = {clampIndex(k - 1, srcCount), clampIndex(k, srcCount), clampIndex(k + 1, srcCount),
                            clampIndex(k + 2, srcCount)};
      d[i] = cub(fy, fx, rows, p);
    }
  }

  void nearestTaps(const CVIColumnTaps& taps, void* dest, const void* row) const override {
    T* d = static_cast<T*>(dest);
    const T* r = static_cast<const T*>(row);
    const int32_t* idx = taps.idx.data();
    // Each pixel has four slots, for k - 1 to k + 2, so slot 1 is the pixel at k. The indices are
    // not checked again: the table must have been built for a row no longer than this one.
    for (int32_t i = 0; i < taps.count; ++i) d[i] = r[idx[4 * i + 1]];
  }

  void linearTaps(float fy, const CVIColumnTaps& taps, void* dest, const void* row0,
                  const void* row1) const override {
    T* d = static_cast<T*>(dest);
    const T* r0 = static_cast<const T*>(row0);
    const T* r1 = static_cast<const T*>(row1);
    const int32_t* idx = taps.idx.data();
    const float* fx = taps.fx.data();
    // Slots 1 and 2 are the pixels at k and k + 1.
    for (int32_t i = 0; i < taps.count; ++i) d[i] = lin(fy, fx[i], r0, r1, idx[4 * i + 1], idx[4 * i + 2]);
  }

  void cubicTaps(float fy, const CVIColumnTaps& taps, void* dest, const void* rowM1, const void* row0,
                 const void* row1, const void* row2) const override {
    T* d = static_cast<T*>(dest);
    const T* rows[4] = {static_cast<const T*>(rowM1), static_cast<const T*>(row0), static_cast<const T*>(row1),
                        static_cast<const T*>(row2)};
    const int32_t* idx = taps.idx.data();
    const float* fx = taps.fx.data();
    for (int32_t i = 0; i < taps.count; ++i) d[i] = cub(fy, fx[i], rows, idx + 4 * i);
  }

 private:
  // With float arithmetic every intermediate is a float, so top, bottom and
  // the row results are rounded to single precision.
  inline T lin(float fy, float fx, const T* r0, const T* r1, int32_t p0, int32_t p1) const {
    const A f = (A)fx;
    const A a0 = (A)r0[p0], a1 = (A)r0[p1], b0 = (A)r1[p0], b1 = (A)r1[p1];
    // For rows 10, 20 and 30, 40 with fx 0.5 and fy 0.25, top is 15, bottom is 35 and the result
    // is 15 + 0.25 * 20 = 20.
    const A top = a0 + (a1 - a0) * f;
    const A bottom = b0 + f * (b1 - b0);
    return toSample<T, A>(top + (A)fy * (bottom - top));
  }

  inline T cub(float fy, float fx, const T* const rows[4], const int32_t* p) const {
    const A t = (A)fx;
    A r[4];
    for (int j = 0; j < 4; ++j) {
      const T* row = rows[j];
      // Each of the four rows is first reduced to one value at fx. The same kernel then runs down
      // those four values at fy, so sixteen pixels need five kernel evaluations.
      r[j] = cubic4<A>((A)row[p[0]], (A)row[p[1]], (A)row[p[2]], (A)row[p[3]], t);
    }
    A v = cubic4<A>(r[0], r[1], r[2], r[3], (A)fy);
    // Overshoot is held within the range; a NaN of float data (no-data,
    // holes) stays NaN rather than becoming a huge value.
    if (v != v) {
      if constexpr (std::is_floating_point<T>::value) return (T)v;
      // Integer samples cannot hold a NaN, so they get the largest value.
      v = m_maxValue;
    } else if (v < m_minValue) {
      v = m_minValue;
    } else if (v > m_maxValue) {
      // For floating-point samples this also turns a result that overflowed to infinity into the
      // largest finite value.
      v = m_maxValue;
    }
    return toSample<T, A>(v);
  }

  A m_minValue;
  A m_maxValue;
  CVIDataType m_type;
};

// Source rows of a destination row at source y, clamped into the
// rectangle; combined rows of the two-buffer case are resolved by the
// caller.
template <int32_t method, int32_t first, int32_t last>
class CVIResamplerImp : public CVIResampler {
 public:
  // Accepts a null row resampler; run then does nothing, and callers can detect it through
  // getRowResampler.
  explicit CVIResamplerImp(CVIRowResampler* row) : CVIResampler(first, last, row) {}

  void resample(CVISceneBuffer& dest, const CVIRect& destRect, const CVISceneBuffer& source, const CVIRect& srcRect,
                float x0, float y0, float dx, float dy) override {
    run(dest, destRect, source, nullptr, srcRect, x0, y0, dx, dy);
  }

  void resampleTwoBuffers(CVISceneBuffer& dest, const CVIRect& destRect, const CVISceneBuffer& firstBuf,
                          const CVISceneBuffer& secondBuf, const CVIRect& srcRect, float x0, float y0, float dx,
                          float dy) override {
    run(dest, destRect, firstBuf, &secondBuf, srcRect, x0, y0, dx, dy);
  }

 private:
  // Corners are inclusive, so lastCol 9 fits 10 columns. A rectangle that passes has at least one
  // column and one row, which the clamping below depends on.
  static bool rectIn(const CVIRect& r, uint32_t cols, uint32_t rows) {
    return r.firstCol >= 0 && r.firstRow >= 0 && r.firstCol <= r.lastCol && r.firstRow <= r.lastRow &&
           (int64_t)r.lastCol < (int64_t)cols && (int64_t)r.lastRow < (int64_t)rows;
  }

  // Common path for one or two sources, with src2 null for one. Arguments that fail the checks end
  // the call without a status and with the destination unchanged.
  void run(CVISceneBuffer& dest, const CVIRect& destRect, const CVISceneBuffer& src1, const CVISceneBuffer* src2,
           const CVIRect& srcRect, float x0, float y0, float dx, float dy) {
    if (m_rowResampler == nullptr) return;
    if (!rectIn(destRect, dest.getNumCols(), dest.getNumRows())) return;
    const uint32_t rows1 = src1.getNumRows();
    const int64_t srcRows = (int64_t)rows1 + (src2 ? src2->getNumRows() : 0);
    // With two sources the rectangle is given in combined rows, the second buffer's following
    // directly on the first's.
    if (!rectIn(srcRect, src1.getNumCols(), (uint32_t)std::min<int64_t>(srcRows, UINT32_MAX))) return;
    if (src2 && src2->getNumCols() < src1.getNumCols()) return;

    const int32_t count = destRect.lastCol - destRect.firstCol + 1;
    const int32_t srcCount = srcRect.lastCol - srcRect.firstCol + 1;
    // Taps count from the rectangle's left edge, so x0 is shifted by firstCol here and the base
    // addresses below are moved by the same amount. Rows are not shifted: rowAt works with row
    // numbers of the whole buffer.
    m_taps.build(count, x0 - (float)srcRect.firstCol, dx, srcCount);

    const int32_t size = dataTypeByteSize(m_rowResampler->getDataType());
    const uint16_t bands = dest.getNumBands();
    if (src1.getNumBands() < bands || (src2 && src2->getNumBands() < bands)) return;
    for (uint16_t b = 0; b < bands; ++b) {
      // A band whose sample size differs from the row resampler's is skipped, as its bytes would
      // be read or written at the wrong width.
      if (dest.getBandBytes(b) != size || src1.getBandBytes(b) != size || (src2 && src2->getBandBytes(b) != size))
        continue;
      // Strides use the total column count, because the window may be narrower than the rows
      // stored in memory.
      const size_t dStride = (size_t)dest.getTotalNumCols() * size;
      uint8_t* d = static_cast<uint8_t*>(dest.getWindowBandData(b)) + (size_t)destRect.firstRow * dStride +
                   (size_t)destRect.firstCol * size;
      const uint8_t* base1 =
          static_cast<const uint8_t*>(src1.getWindowBandData(b)) + (size_t)srcRect.firstCol * size;
      const size_t stride1 = (size_t)src1.getTotalNumCols() * size;
      const uint8_t* base2 = nullptr;
      size_t stride2 = 0;
      if (src2) {
        base2 = static_cast<const uint8_t*>(src2->getWindowBandData(b)) + (size_t)srcRect.firstCol * size;
        stride2 = (size_t)src2->getTotalNumCols() * size;
      }
      // A source row's address: rows below the first buffer's count come
      // from it (clamped at the rectangle's top), later ones from the
      // second (clamped at the rectangle's bottom).
      auto rowAt = [&](int64_t r) -> const void* {
        if (src2 == nullptr) {
          if (r < srcRect.firstRow) r = srcRect.firstRow;
          if (r > srcRect.lastRow) r = srcRect.lastRow;
          return base1 + (size_t)r * stride1;
        }
        // With 64 rows in the first buffer, row 63 is its last and row 64 is row 0 of the second.
        // A bilinear row at y = 63.25 thus blends across the two with fy 0.25.
        if (r < (int64_t)rows1) {
          if (r < srcRect.firstRow) r = srcRect.firstRow;
          return base1 + (size_t)r * stride1;
        }
        if (r > srcRect.lastRow) r = srcRect.lastRow;
        return base2 + (size_t)(r - rows1) * stride2;
      };
      // Starts again for each band, so all bands are sampled at the same rows.
      float y = y0;
      for (int32_t j = destRect.firstRow; j <= destRect.lastRow; ++j, y += dy, d += dStride) {
        const int64_t k = truncPos(y);
        const float fy = y - (float)k;
        if (method == 1) {
          m_rowResampler->nearestTaps(m_taps, d, rowAt(k));
        } else if (method == 2) {
          m_rowResampler->linearTaps(fy, m_taps, d, rowAt(k), rowAt(k + 1));
        } else {
          m_rowResampler->cubicTaps(fy, m_taps, d, rowAt(k - 1), rowAt(k), rowAt(k + 1), rowAt(k + 2));
        }
      }
    }
  }

  // Rewritten by each call, so one resampler must not run two calls at the same time.
  CVIColumnTaps m_taps;  // reused across calls
};

}  // namespace

// A negative count is taken as zero. srcCount must be at least 1 for the clamped indices to be
// valid.
void CVIColumnTaps::build(int32_t n, float x, float dx, int32_t srcCount) {
  count = n < 0 ? 0 : n;
  idx.resize((size_t)count * 4);
  fx.resize((size_t)count);
  for (int32_t i = 0; i < count; ++i, x += dx) {
    const int64_t k = truncPos(x);
    fx[i] = x - (float)k;
    // For x = 1.25 and 3 source pixels, k is 1, the fraction 0.25 and the taps 0, 1, 2, 2, the
    // last one held at the edge.
    for (int j = 0; j < 4; ++j) idx[4 * (size_t)i + j] = clampIndex(k - 1 + j, srcCount);
  }
}

// Samples of up to 16 bits are exact in float, so they use the narrower arithmetic. Null means
// either an unsupported type or no memory; the caller can't tell which.
CVIRowResampler* createRowResampler(CVIDataType type) {
  switch (type) {
    case CVIDataType::Uint8: return new (std::nothrow) CVIRowResamplerImp<uint8_t, float>(type, 0.0f, 255.0f);
    case CVIDataType::Sint8: return new (std::nothrow) CVIRowResamplerImp<int8_t, float>(type, -128.0f, 127.0f);
    case CVIDataType::Uint16: return new (std::nothrow) CVIRowResamplerImp<uint16_t, float>(type, 0.0f, 65535.0f);
    case CVIDataType::Sint16:
      return new (std::nothrow) CVIRowResamplerImp<int16_t, float>(type, -32768.0f, 32767.0f);
    case CVIDataType::Uint32:
      // Float holds whole numbers exactly only up to 16777216, so larger 32-bit samples would
      // change even without any scaling.
      return new (std::nothrow) CVIRowResamplerImp<uint32_t, double>(type, 0.0, 4294967295.0);
    case CVIDataType::Sint32:
      return new (std::nothrow) CVIRowResamplerImp<int32_t, double>(type, -2147483648.0, 2147483647.0);
    // Floating-point data keep their sign: negative elevations and
    // temperatures are real values, so only overshoot past the finite range
    // is held back.
    case CVIDataType::Float32:
      return new (std::nothrow) CVIRowResamplerImp<float, float>(type, -std::numeric_limits<float>::max(),
                                                                 std::numeric_limits<float>::max());
    case CVIDataType::Float64:
      return new (std::nothrow) CVIRowResamplerImp<double, double>(type, -std::numeric_limits<double>::max(),
                                                                   std::numeric_limits<double>::max());
    default: return nullptr;
  }
}

CVIResampler::~CVIResampler() { delete m_rowResampler; }

// A null row resampler does not stop creation: the result is then an object that cannot resample,
// so callers check getRowResampler as well as the pointer.
CVIResampler* createResampler(CVIDataType type, int32_t method) {
  if (method < 1 || method > 3) return nullptr;
  CVIRowResampler* row = createRowResampler(type);
  CVIResampler* r = nullptr;
  switch (method) {
    // The last two template arguments are the first and last tap relative to the truncated
    // position: 0 to 0 for nearest, 0 to 1 for bilinear and -1 to 2 for bicubic. They set the
    // margin that getSourceScene adds.
    case 1: r = new (std::nothrow) CVIResamplerImp<1, 0, 0>(row); break;
    case 2: r = new (std::nothrow) CVIResamplerImp<2, 0, 1>(row); break;
    default: r = new (std::nothrow) CVIResamplerImp<3, -1, 2>(row); break;
  }
  // Without a resampler nobody owns the row resampler, so it is freed here.
  if (r == nullptr) delete row;
  return r;
}

// Widens a scene by the kernel's reach and rounds outwards to whole pixels. For bicubic, columns
// 10.5 to 20.5 become floor(9.5) = 9 to ceil(22.5) = 23, which includes the highest tap, 20 + 2.
CVIScene CVIResampler::getSourceScene(const CVIScene& destScene, const CVIImageStage& stage) const {
  const double mag = destScene.getMagnification();
  double c0 = std::floor(destScene.getUpperLeftX() + m_first);
  double r0 = std::floor(destScene.getUpperLeftY() + m_first);
  double c1 = std::ceil(destScene.getLowerRightX() + m_last);
  double r1 = std::ceil(destScene.getLowerRightY() + m_last);
  uint32_t w = 0, h = 0;
  stage.getDimsAtMag(mag, w, h);
  // Limits the margin to the image at this magnification. A scene that lies beyond the image ends
  // up with a width or height of zero or less, so callers have to test the size before they
  // allocate.
  if (c0 < 0.0) c0 = 0.0;
  if (r0 < 0.0) r0 = 0.0;
  if (c1 > (double)w) c1 = (double)w;
  if (r1 > (double)h) r1 = (double)h;
  return CVIScene(c0, r0, c1 - c0, r1 - r0, mag);
}

}  // namespace Corvane
