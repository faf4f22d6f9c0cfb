/*
 * Resamples, fills and copies pixel buffers described by CVvDecodeBufConfig records, and
 * translates such records into the ImageBufferInfo form. The pixel routines share one pattern:
 * they compare the two records, cut the fractional sizes to whole pixels with truncatedPixels(),
 * test the layouts with recordIsWalkable(), and only then go band by band and row by row through
 * computeSamplePtr(). Resampling first works out one table for the columns and one for the rows,
 * so the inner loops only look positions up. Results come back as CVV_BUFFER_ status codes, and
 * failed allocations are reported the same way instead of by exceptions.
 */
#include "transformer/CVvBufferUtils.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "imagepipeline/core/CVICodeMaps.h"

namespace Corvane {

namespace {

// The largest signed 32-bit value; truncatedPixels() caps widths and heights here.
constexpr int64_t kMaxPixels = 0x7FFFFFFF;

// Returns null when memory runs out, which callers must test. The entries are not initialised, so
// each one has to be written before it is read. At least one entry is allocated, even for a count
// of zero.
template <class T>
std::unique_ptr<T[]> table(int64_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[(size_t)(n > 0 ? n : 1)]);
}

// Types 0 to 3 are unsigned 8-bit, signed 8-bit, unsigned 16-bit and signed 16-bit, as the switch
// in resampleBuffer() maps them.
bool isIntegerType(int32_t t) { return t >= 0 && t <= 3; }

// Samples are addressed through their sample-map offsets; a walk steps by
// the record's stride in units of the sample type.
template <class T>
T* sampleAt(const CVvDecodeBufConfig& r, int band, int64_t column, int64_t row) {
  return reinterpret_cast<T*>(r.computeSamplePtr(band, column, row));
}

int64_t clampIndex(int64_t v, int64_t last) { return v < 0 ? 0 : (v > last ? last : v); }

// floor for the values of these loops (well inside the int64 range), without
// the library call that std::floor is on a plain x86-64 target.
inline float floorOf(float v) {
  // The cast cuts toward zero, which is already the floor for positive values. For -1.5 it gives
  // -1, which is larger than the input, so 1 is subtracted to reach -2; -2.0 stays as it is.
  const float t = (float)(int64_t)v;
  return t > v ? t - 1.0f : t;
}

// --- nearest neighbour ------------------------------------------------------

// Column and row tables as the sample-type functions compute them: 8-bit
// truncates the centre position (i + 0.5) x sx, 16-bit rounds sx / 2 + i x sx.
template <class T>
int nearest(CVvDecodeBufConfig& dst, const CVvDecodeBufConfig& src, int64_t W, int64_t H, int64_t Ws, int64_t Hs,
            bool rounded) {
  // The scale is (source - 1) / target. For 4 source and 2 target columns it is 1.5: the
  // truncating form gives positions 0.75 and 2.25, so columns 0 and 2, while the rounding form
  // adds 0.5 to reach 1.25 and 2.75, so columns 1 and 2. The two sample sizes can therefore pick
  // different pixels from equal images.
  const float sx = (float)(Ws - 1) / (float)W;
  const float sy = (float)(Hs - 1) / (float)H;
  std::unique_ptr<int64_t[]> col = table<int64_t>(W), row = table<int64_t>(H);
  if (!col || !row) return CVV_BUFFER_NO_MEMORY;
  const int64_t srcStride = src.layout.stride, dstStride = dst.layout.stride;
  for (int64_t i = 0; i < W; ++i) {
    const double x = rounded ? (double)(sx * 0.5f + (float)i * sx) + 0.5 : ((double)i + 0.5) * sx;
    // Column entries already include the source stride and can be used directly as sample offsets.
    // Row entries stay plain indices, because sampleAt() turns them into addresses.
    col[i] = clampIndex((int64_t)x, Ws - 1) * srcStride;
  }
  for (int64_t j = 0; j < H; ++j) {
    const double y = rounded ? (double)(sy * 0.5f + (float)j * sy) + 0.5 : ((double)j + 0.5) * sy;
    row[j] = clampIndex((int64_t)y, Hs - 1);
  }
  const int n = dst.layout.sampleCount();
  for (int b = 0; b < n; ++b)
    for (int64_t j = 0; j < H; ++j) {
      T* d = sampleAt<T>(dst, b, 0, j);
      const T* s = sampleAt<T>(src, b, 0, row[j]);
      for (int64_t i = 0; i < W; ++i) d[i * dstStride] = s[col[i]];
    }
  return CVV_BUFFER_OK;
}

// --- bilinear ---------------------------------------------------------------

// One axis of the interpolation: the lower source index (times the step),
// the step to the upper neighbour (0 on the last index, which is its own
// neighbour) and the fraction.
struct Tap {
  int64_t base;
  int64_t next;
  float fraction;
};

// The 8-bit position sx x (i + 0.5) in single precision; the 16-bit one
// sx / 2 + i x sx.
bool makeTaps(Tap* taps, int64_t count, int64_t sourceCount, int64_t step, bool sixteen) {
  // With 4 source and 2 target columns and a step of 3, s is 1.5. Target 0 lies at 0.75, giving
  // base 0, next 3 and fraction 0.75; target 1 lies at 2.25, giving base 6, next 3 and fraction
  // 0.25.
  const float s = (float)(sourceCount - 1) / (float)count;
  for (int64_t i = 0; i < count; ++i) {
    const float x = sixteen ? s * 0.5f + (float)i * s : s * ((float)i + 0.5f);
    const float lower = floorOf(x);
    const int64_t x0 = clampIndex((int64_t)lower, sourceCount - 1);
    taps[i].base = x0 * step;
    // A step of 0 on the last index makes the upper neighbour the same sample, so nothing past the
    // edge of the source is read.
    taps[i].next = x0 + 1 <= sourceCount - 1 ? step : 0;
    taps[i].fraction = x - lower;
  }
  return true;
}

// 8-bit: top and bottom interpolated along x, then along y, rounded to the
// nearest value. 16-bit: the weighted sum of the four samples, rounded down.
// Both round down (floor), which for unsigned samples is the truncation of
// the unsigned arithmetic and keeps signed samples free of a step at 0.
template <class T, bool kSixteen>
int bilinear(CVvDecodeBufConfig& dst, const CVvDecodeBufConfig& src, int64_t W, int64_t H, int64_t Ws, int64_t Hs) {
  std::unique_ptr<Tap[]> cols = table<Tap>(W), rows = table<Tap>(H);
  if (!cols || !rows) return CVV_BUFFER_NO_MEMORY;
  makeTaps(cols.get(), W, Ws, src.layout.stride, kSixteen);
  // The rows use a step of 1 because their base and next are row numbers for sampleAt(), not
  // offsets within a row.
  makeTaps(rows.get(), H, Hs, 1, kSixteen);
  const int64_t dstStride = dst.layout.stride;
  const int n = dst.layout.sampleCount();
  for (int b = 0; b < n; ++b)
    for (int64_t j = 0; j < H; ++j) {
      const Tap& ty = rows[j];
      const T* upper = sampleAt<T>(src, b, 0, ty.base);
      // On the last source row ty.next is 0, so both pointers name the same row.
      const T* lower = sampleAt<T>(src, b, 0, ty.base + ty.next);
      const float fy = ty.fraction;
      T* d = sampleAt<T>(dst, b, 0, j);
      for (int64_t i = 0; i < W; ++i, d += dstStride) {
        const Tap& tx = cols[i];
        const float fx = tx.fraction;
        const float p = (float)upper[tx.base], q = (float)upper[tx.base + tx.next];
        const float r = (float)lower[tx.base], s = (float)lower[tx.base + tx.next];
        float v;
        // The two formulas round differently. With p=10, q=20, r=30, s=40, fx=0.25 and fy=0.5 the
        // exact value is 22.5: the 16-bit branch gives 22, the 8-bit branch adds 0.5 first and
        // gives 23. Merging them would change results.
        if (kSixteen) {
          v = floorOf((fx * q + (1.0f - fx) * p) * (1.0f - fy) + fy * (fx * s + (1.0f - fx) * r));
        } else {
          const float top = fx * (q - p) + p;
          const float bottom = fx * (s - r) + r;
          v = floorOf((top + fy * (bottom - top)) + 0.5f);
        }
        // An interpolation stays between its samples; the bounds only guard
        // the conversion against rounding at the ends of the range.
        const float lo = (float)std::numeric_limits<T>::min(), hi = (float)std::numeric_limits<T>::max();
        *d = (T)(v < lo ? lo : (v > hi ? hi : v));
      }
    }
  return CVV_BUFFER_OK;
}

}  // namespace

int64_t truncatedPixels(double v) {
  // Written as a negated comparison so that NaN, for which every comparison is false, also gives
  // 0. A size of 0.9 gives 0 pixels and 640.7 gives 640.
  if (!(v > 0.0)) return 0;
  // Tested before the cast, because converting a double that does not fit the integer type is
  // undefined.
  if (v >= (double)kMaxPixels) return kMaxPixels;
  return (int64_t)v;
}

// Checks a record's layout before its samples are addressed, for rows of W pixels. The height is
// not an argument, so the caller answers for the buffer holding enough rows.
bool recordIsWalkable(const CVvDecodeBufConfig& r, int64_t W) {
  const CVvPixelLayout& l = r.layout;
  const int64_t s = getSampleSize(l.dataType);
  // Requiring rowBytes to be a multiple of the sample size keeps each row start a whole number of
  // samples away from the buffer start, as the typed pointers of the resampling loops need.
  if (r.buffer == nullptr || s == 0 || l.samples < 1 || l.samples > CVV_MAX_SAMPLES || l.stride < 1 ||
      l.rowBytes < 0 || l.rowBytes % s != 0)
    return false;
  const int64_t w = W > 0 ? W : 0;
  for (int b = 0; b < l.samples; ++b) {
    const int64_t m = l.sampleMap[b];
    if (m < 0 || m % s != 0) return false;
    switch (l.order) {
      case 0:
        // In pixel order an offset must lie inside one pixel: with 16-bit samples and a stride of
        // 3 a pixel has 6 bytes, so offset 4 passes and offset 6 is refused.
        if (m + s > (int64_t)l.stride * s) return false;
        break;
      case 1:
        // In this order each band has its own run within the row: for 100 pixels of 16 bits an
        // offset of 200 needs rowBytes of at least 400.
        if (m + w * s > l.rowBytes) return false;
        break;
      case 2:
        break;
      default:
        return false;
    }
  }
  const int64_t step = l.order == 0 ? (int64_t)l.stride : 1;
  return w * step * s <= l.rowBytes;
}

// UNHANDLED means that the type or mode is not covered here, and MISMATCH that the two records do
// not fit together or cannot be walked. The type and mode are tested first, so UNHANDLED takes
// precedence.
int resampleBuffer(CVvDecodeBufConfig& dst, const CVvDecodeBufConfig& src, int mode) {
  const int32_t type = dst.layout.dataType;
  if (!isIntegerType(type)) return CVV_BUFFER_UNHANDLED;
  if (mode != CVV_RESAMPLE_NEAREST && mode != CVV_RESAMPLE_BILINEAR) return CVV_BUFFER_UNHANDLED;
  if (src.layout.dataType != type || src.layout.samples != dst.layout.samples) return CVV_BUFFER_MISMATCH;
  const int64_t W = truncatedPixels(dst.width), H = truncatedPixels(dst.height);
  const int64_t Ws = truncatedPixels(src.width), Hs = truncatedPixels(src.height);
  // An empty target is a success with nothing to do, even if the source is empty as well. An empty
  // source for a target that has pixels is a mismatch.
  if (W == 0 || H == 0) return CVV_BUFFER_OK;
  if (Ws == 0 || Hs == 0 || !recordIsWalkable(dst, W) || !recordIsWalkable(src, Ws)) return CVV_BUFFER_MISMATCH;
  const bool sixteen = getSampleSize(type) == 2;
  // Interpolation needs two samples along each axis, so a source that is one pixel wide or high is
  // resampled by nearest neighbour instead.
  if (mode == CVV_RESAMPLE_BILINEAR && (Ws < 2 || Hs < 2)) mode = CVV_RESAMPLE_NEAREST;
  // Nearest neighbour only moves sample bits, so signed types can share the unsigned
  // instantiations. Bilinear calculates with the values and needs the real type.
  if (mode == CVV_RESAMPLE_NEAREST)
    return sixteen ? nearest<uint16_t>(dst, src, W, H, Ws, Hs, true) : nearest<uint8_t>(dst, src, W, H, Ws, Hs, false);
  switch (type) {
    case 0: return bilinear<uint8_t, false>(dst, src, W, H, Ws, Hs);
    case 1: return bilinear<int8_t, false>(dst, src, W, H, Ws, Hs);
    case 2: return bilinear<uint16_t, true>(dst, src, W, H, Ws, Hs);
    default: return bilinear<int16_t, true>(dst, src, W, H, Ws, Hs);
  }
}

int resampleBufferNearest(CVvDecodeBufConfig& dst, const CVvDecodeBufConfig& src) {
  return resampleBuffer(dst, src, CVV_RESAMPLE_NEAREST);
}

int resampleBufferBilinear(CVvDecodeBufConfig& dst, const CVvDecodeBufConfig& src) {
  return resampleBuffer(dst, src, CVV_RESAMPLE_BILINEAR);
}

int fillWithPixel(CVvDecodeBufConfig& dst, const CVvDecodeBufConfig& pixel) {
  if (dst.layout.samples != pixel.layout.samples || dst.layout.dataType != pixel.layout.dataType)
    return CVV_BUFFER_MISMATCH;
  const int64_t s = getSampleSize(dst.layout.dataType);
  if (s == 0) return CVV_BUFFER_UNHANDLED;
  const int64_t W = truncatedPixels(dst.width), H = truncatedPixels(dst.height);
  // The pixel record is tested for a width of 1, because only its first pixel is read.
  if (!recordIsWalkable(dst, W) || !recordIsWalkable(pixel, 1)) return CVV_BUFFER_MISMATCH;
  const int64_t step = (int64_t)dst.layout.stride * s;
  const int n = dst.layout.sampleCount();
  for (int b = 0; b < n; ++b) {
    uint8_t value[4];
    // Each band's value is read once into a local array before any row of that band is written.
    // memcpy keeps the access independent of the alignment of the buffers.
    std::memcpy(value, pixel.computeSamplePtr(b, 0, 0), (size_t)s);
    for (int64_t j = 0; j < H; ++j) {
      uint8_t* d = dst.computeSamplePtr(b, 0, j);
      if (s == 1) {
        for (int64_t i = 0; i < W; ++i) d[i * step] = value[0];
      } else {
        for (int64_t i = 0; i < W; ++i) std::memcpy(d + i * step, value, (size_t)s);
      }
    }
  }
  return CVV_BUFFER_OK;
}

// Differing sizes, sample counts or types give UNHANDLED, as do layouts that cannot be walked;
// nothing is converted or scaled here. The two buffers must not overlap, since memcpy moves the
// samples.
int copyBuffer(CVvDecodeBufConfig& dst, const CVvDecodeBufConfig& src) {
  const CVvPixelLayout &dl = dst.layout, &sl = src.layout;
  const int64_t W = truncatedPixels(dst.width), H = truncatedPixels(dst.height);
  if (dl.samples != sl.samples || dl.dataType != sl.dataType || W != truncatedPixels(src.width) ||
      H != truncatedPixels(src.height) || !isIntegerType(dl.dataType))
    return CVV_BUFFER_UNHANDLED;
  if (W == 0 || H == 0) return CVV_BUFFER_OK;
  if (!recordIsWalkable(dst, W) || !recordIsWalkable(src, W)) return CVV_BUFFER_UNHANDLED;
  const int64_t s = getSampleSize(dl.dataType);
  const int n = dl.sampleCount();
  // Whole rows at once where both hold the same packed pixels: pixel order,
  // no spare slots, one map whose offsets are distinct.
  bool packed = dl.order == 0 && sl.order == 0 && dl.stride == n && sl.stride == n;
  bool seen[CVV_MAX_SAMPLES] = {};
  for (int b = 0; packed && b < n; ++b) {
    const int64_t slot = dl.sampleMap[b] / s;
    // A repeated offset rules out the fast path. With the map 0,0,0 the band loop writes only slot
    // 0 of each target pixel, while a whole-row copy would also overwrite slots 1 and 2. Maps in a
    // different order, such as 0,1,2 against 2,1,0, need the band loop to reorder the samples.
    packed = dl.sampleMap[b] == sl.sampleMap[b] && !seen[slot];
    seen[slot] = true;
  }
  if (packed) {
    // Only the pixels are copied, 600 bytes for 100 pixels of three 16-bit samples, so padding at
    // the row ends is left alone and the two rowBytes may differ.
    for (int64_t j = 0; j < H; ++j)
      std::memcpy(dst.buffer + j * dl.rowBytes, src.buffer + j * sl.rowBytes, (size_t)(W * n * s));
    return CVV_BUFFER_OK;
  }
  const int64_t ds = (int64_t)dl.stride * s, ss = (int64_t)sl.stride * s;
  for (int b = 0; b < n; ++b)
    for (int64_t j = 0; j < H; ++j) {
      uint8_t* d = dst.computeSamplePtr(b, 0, j);
      const uint8_t* p = src.computeSamplePtr(b, 0, j);
      if (s == 1) {
        for (int64_t i = 0; i < W; ++i) d[i * ds] = p[i * ss];
      } else {
        // The fixed size of 2 holds because only types 0 to 3 get this far, and those have one or
        // two bytes.
        for (int64_t i = 0; i < W; ++i) std::memcpy(d + i * ds, p + i * ss, 2);
      }
    }
  return CVV_BUFFER_OK;
}

// Sets the fields of info one after another, so a MISMATCH from the sample map leaves info partly
// changed. Values of type, order or alignment outside the tested ones are skipped, and info keeps
// what it had for them.
int bufferInfoFromConfig(const CVvDecodeBufConfig& config, ImageBufferInfo& info) {
  const CVvPixelLayout& l = config.layout;
  info.setColorSpace((int32_t)toImageColorSpace(static_cast<CVvColorSpace>(l.colorSpace)));
  // The stride is passed, not the number of samples, so that spare slots between pixels are
  // counted.
  info.setSamplesPerPixel(l.stride);
  switch (l.dataType) {
    case 0:
    case 1:
      // Signed types are described by the unsigned type of the same size, so the sign is not
      // carried over into info.
      info.setSampleType(XformSampleType::Uint8);
      break;
    case 2:
    case 3:
      info.setSampleType(XformSampleType::Uint16);
      break;
    case 10:
      info.setSampleType(XformSampleType::Float32);
      break;
    default:
      break;
  }
  if (l.order >= 0 && l.order <= 2) info.setOrder(l.order);
  if (l.alignment == 1 || l.alignment == 2 || l.alignment == 4 || l.alignment == 8) info.setAlignment(l.alignment);
  info.setBitsPerSample(l.bitsPerSample);
  // Byte offsets of the record into the sample offsets of the library.
  const int entries = info.getNumMapEntries();
  // A type without a known size counts as one byte, which keeps the divisions below from dividing
  // by zero.
  const int64_t s = getSampleSize(l.dataType) > 0 ? getSampleSize(l.dataType) : 1;
  int32_t map[CVV_MAX_SAMPLES];
  for (int i = 0; i < entries && i < CVV_MAX_SAMPLES; ++i) {
    if (l.sampleMap[i] < 0 || l.sampleMap[i] % s != 0) return CVV_BUFFER_MISMATCH;
    // For 16-bit samples the byte offsets 0, 2, 4 become the sample offsets 0, 1, 2.
    map[i] = (int32_t)(l.sampleMap[i] / s);
  }
  if (entries > 0) info.setSampleMap(map);
  return CVV_BUFFER_OK;
}

// Describes one band of an interleaved buffer as a grayscale image. For band 2 of a 16-bit record
// with offsets 0, 2, 4 and stride 3, the map entry is 2 and the stride stays 3, so a walk steps
// over the other bands.
int bandInfoFromConfig(const CVvDecodeBufConfig& config, int band, ImageBufferInfo& info) {
  const CVvPixelLayout& l = config.layout;
  const int64_t s = getSampleSize(l.dataType) > 0 ? getSampleSize(l.dataType) : 1;
  if (band < 0 || band >= l.sampleCount()) return CVV_BUFFER_MISMATCH;
  const int32_t offset = l.sampleMap[band];
  if (offset < 0 || offset % s != 0) return CVV_BUFFER_MISMATCH;
  // Fills in the whole record first; the calls after it then replace the colour space and the map.
  // In the other order this call would overwrite the single-band values.
  const int status = bufferInfoFromConfig(config, info);
  if (status != CVV_BUFFER_OK) return status;
  info.setColorSpace(XformColorSpace::Grayscale);
  info.setSamplesPerPixel(l.stride);
  const int32_t entry = (int32_t)(offset / s);
  info.setSampleMap(&entry);
  return CVV_BUFFER_OK;
}

// Tells whether the colour space in info accounts for as many samples as the record has. A
// three-sample space on a record with four samples gives false, since one sample would go unnamed.
bool infoNamesEverySample(const CVvDecodeBufConfig& config, const ImageBufferInfo& info) {
  return samplesOfColorSpace(info.getColorSpace()) == config.layout.samples;
}

}  // namespace Corvane
