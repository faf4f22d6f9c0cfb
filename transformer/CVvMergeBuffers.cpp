/*
 * Merges two decoded images of the same size and type into a third, choosing between primary and
 * secondary by a key colour or by comparing the two. mergeBuffers rejects or short-cuts what it
 * can and picks the sample type; typedMerge then settles the final mode and limits and starts one
 * of two walks. mergeSamples decides band by band, so a result pixel may mix both sources, while
 * mergePixels takes a whole pixel from one of them. Both walks rely on the walkability checks in
 * mergeBuffers.
 */
#include "transformer/CVvMergeBuffers.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>

#include "transformer/CVvBufferUtils.h"

namespace Corvane {

namespace {

template <class T>
const T* samples(const CVvDecodeBufConfig& r, int band, int64_t row) {
  return reinterpret_cast<const T*>(r.computeSamplePtr(band, 0, row));
}
template <class T>
T* samples(CVvDecodeBufConfig& r, int band, int64_t row) {
  return reinterpret_cast<T*>(r.computeSamplePtr(band, 0, row));
}

template <class T>
bool keyIs(const T* key, int n, T value) {
  for (int b = 0; b < n; ++b)
    if (key[b] != value) return false;
  return true;
}

// Turns an automatic mode into a concrete one from the key. A key of all-maximum samples, such as
// 255, 255, 255, gives the darker or minimum mode, an all-minimum key the brighter or maximum
// mode, so that the key value loses to anything else; another key gives an exact comparison. The
// key holds one sample per band in band order, whatever the records' maps.
int32_t resolveMode(int32_t mode, const void* key, int n, int32_t type) {
  if (mode == CVV_MERGE_AUTO_PIXEL || mode == CVV_MERGE_AUTO_SAMPLE) {
    bool white = false, black = false;
    switch (type) {
      case 0:
        white = keyIs<uint8_t>((const uint8_t*)key, n, 255);
        black = keyIs<uint8_t>((const uint8_t*)key, n, 0);
        break;
      case 1:
        white = keyIs<int8_t>((const int8_t*)key, n, 127);
        black = keyIs<int8_t>((const int8_t*)key, n, -128);
        break;
      case 2:
        white = keyIs<uint16_t>((const uint16_t*)key, n, 65535);
        black = keyIs<uint16_t>((const uint16_t*)key, n, 0);
        break;
      default:
        white = keyIs<int16_t>((const int16_t*)key, n, 32767);
        black = keyIs<int16_t>((const int16_t*)key, n, -32768);
        break;
    }
    const bool pixel = mode == CVV_MERGE_AUTO_PIXEL;
    if (white) mode = pixel ? CVV_MERGE_DARKER_PIXEL : CVV_MERGE_MIN_SAMPLE;
    else if (black) mode = pixel ? CVV_MERGE_BRIGHTER_PIXEL : CVV_MERGE_MAX_SAMPLE;
    else mode = pixel ? CVV_MERGE_KEY_PIXEL : CVV_MERGE_KEY_SAMPLE;
  }
  // With one band the pixel and sample rules give the same values, so the sample walk, which needs
  // no offset tables, serves both.
  if (n == 1) {
    switch (mode) {
      case CVV_MERGE_DARKER_PIXEL: return CVV_MERGE_MIN_SAMPLE;
      case CVV_MERGE_BRIGHTER_PIXEL: return CVV_MERGE_MAX_SAMPLE;
      case CVV_MERGE_KEY_PIXEL: return CVV_MERGE_KEY_SAMPLE;
      case CVV_MERGE_NEAR_KEY_PIXEL: return CVV_MERGE_NEAR_KEY_SAMPLE;
      default: break;
    }
  }
  return mode;
}

// One sample's choice; the mode is a template argument so that each walk
// below runs without a branch on it.
template <int32_t Mode, class T>
inline T chooseSample(T pa, T sb, int32_t k, int32_t limit) {
  switch (Mode) {
    case CVV_MERGE_KEY_SAMPLE:
      return (int32_t)pa == k ? sb : pa;
    case CVV_MERGE_MIN_SAMPLE:
      return sb < pa ? sb : pa;
    case CVV_MERGE_MAX_SAMPLE:
      return sb > pa ? sb : pa;
    default: {  // CVV_MERGE_NEAR_KEY_SAMPLE
      const int32_t J = std::abs(k - (int32_t)pa), K = std::abs(k - (int32_t)sb);
      // The secondary wins when the primary lies within limit of the key and the secondary is not
      // nearer to it than limit. With key 255 and limit 3, primary 253 and secondary 200 give 200;
      // primary 250 is kept, as is 253 against 254.
      return (J > limit || K < limit || 2 * K < J) ? pa : sb;
    }
  }
}

// True when the three records hold their rows as one run of W x n samples
// laid out alike (pixel order, no spare slots, one map): a sample-wise mode
// that needs no key then walks each row as a flat array.
bool sameFlatRows(const CVvDecodeBufConfig& a, const CVvDecodeBufConfig& b, const CVvDecodeBufConfig& c, int n) {
  for (const CVvDecodeBufConfig* r : {&a, &b, &c})
    if (r->layout.order != 0 || r->layout.stride != n) return false;
  const int64_t s = getSampleSize(a.layout.dataType);
  bool seen[CVV_MAX_SAMPLES] = {};
  for (int j = 0; j < n; ++j) {
    // m / s stays below n because the records were found walkable, with each offset inside the
    // pixel. A repeated slot is refused: 8-bit offsets 0, 0, 1 would leave slot 2 unnamed, yet a
    // flat walk would write it.
    const int32_t m = a.layout.sampleMap[j];
    if (b.layout.sampleMap[j] != m || c.layout.sampleMap[j] != m || seen[m / s]) return false;
    seen[m / s] = true;
  }
  return true;
}

template <int32_t Mode, class T>
void mergeSamples(CVvDecodeBufConfig& dst, const CVvDecodeBufConfig& p, const CVvDecodeBufConfig& s, const T* key,
                  int32_t limit, int64_t W, int64_t H, int n) {
  // Minimum and maximum treat all bands alike, so with equal maps it does not matter which band a
  // slot holds.
  if ((Mode == CVV_MERGE_MIN_SAMPLE || Mode == CVV_MERGE_MAX_SAMPLE) && sameFlatRows(dst, p, s, n)) {
    const int64_t count = W * n;
    for (int64_t r = 0; r < H; ++r) {
      T* d = reinterpret_cast<T*>(dst.buffer + r * (int64_t)dst.layout.rowBytes);
      const T* a = reinterpret_cast<const T*>(p.buffer + r * (int64_t)p.layout.rowBytes);
      const T* b = reinterpret_cast<const T*>(s.buffer + r * (int64_t)s.layout.rowBytes);
      for (int64_t i = 0; i < count; ++i) d[i] = chooseSample<Mode, T>(a[i], b[i], 0, 0);
    }
    return;
  }
  const int64_t ds = dst.layout.stride, ps = p.layout.stride, ss = s.layout.stride;
  for (int j = 0; j < n; ++j) {
    // A null key arrives here only with the minimum and maximum modes, whose choice does not read
    // k.
    const int32_t k = key ? (int32_t)key[j] : 0;
    for (int64_t r = 0; r < H; ++r) {
      T* d = samples<T>(dst, j, r);
      const T* a = samples<T>(p, j, r);
      const T* b = samples<T>(s, j, r);
      for (int64_t i = 0; i < W; ++i) d[i * ds] = chooseSample<Mode, T>(a[i * ps], b[i * ss], k, limit);
    }
  }
}

// Offsets of each band's sample from band 0's, in samples.
template <class T>
void bandOffsets(const CVvDecodeBufConfig& r, int n, int64_t* out) {
  // Entries can be negative: a 16-bit record with byte offsets 4, 2, 0 gives 0, -1, -2, counted
  // from band 0's pointer.
  for (int b = 0; b < n; ++b)
    out[b] = ((int64_t)r.layout.sampleMap[b] - (int64_t)r.layout.sampleMap[0]) / (int64_t)sizeof(T);
}

// Whether the primary pixel is the result; the mode is a template argument
// as for the samples.
template <int32_t Mode, class T>
inline bool takePrimaryPixel(const T* a, const T* b, const int64_t* pOff, const int64_t* sOff, const T* key, int n,
                             int32_t limit) {
  switch (Mode) {
    case CVV_MERGE_KEY_PIXEL:
      for (int c = 0; c < n; ++c)
        if (a[pOff[c]] != key[c]) return true;
      return false;
    case CVV_MERGE_DARKER_PIXEL:
    case CVV_MERGE_BRIGHTER_PIXEL: {
      int64_t sumP = 0, sumS = 0;
      for (int c = 0; c < n; ++c) {
        sumP += a[pOff[c]];
        sumS += b[sOff[c]];
      }
      // Equal sums give the secondary. For darker, 10, 200, 10 (220) against 100, 60, 50 (210)
      // takes the secondary whole, although its first band is brighter.
      return Mode == CVV_MERGE_DARKER_PIXEL ? sumP < sumS : sumS < sumP;
    }
    default: {  // CVV_MERGE_NEAR_KEY_PIXEL
      int64_t S = 0, M = 0;
      for (int c = 0; c < n; ++c) {
        S += std::llabs((int64_t)key[c] - (int64_t)a[pOff[c]]);
        M += std::llabs((int64_t)key[c] - (int64_t)b[sOff[c]]);
      }
      // The same rule as for single samples, on distances summed over the bands, which is why the
      // limit here is the one scaled by the band count.
      return limit < S || M < limit || 2 * M < S;
    }
  }
}

template <int32_t Mode, class T>
int mergePixels(CVvDecodeBufConfig& dst, const CVvDecodeBufConfig& p, const CVvDecodeBufConfig& s, const T* key,
                int32_t limit, int64_t W, int64_t H, int n) {
  std::unique_ptr<int64_t[]> dOff(new (std::nothrow) int64_t[n]), pOff(new (std::nothrow) int64_t[n]),
      sOff(new (std::nothrow) int64_t[n]);
  // The tables are allocated without exceptions, so a shortage is answered as a status before a
  // pixel is written.
  if (!dOff || !pOff || !sOff) return CVV_BUFFER_NO_MEMORY;
  bandOffsets<T>(dst, n, dOff.get());
  bandOffsets<T>(p, n, pOff.get());
  bandOffsets<T>(s, n, sOff.get());
  const int64_t ds = dst.layout.stride, ps = p.layout.stride, ss = s.layout.stride;
  for (int64_t r = 0; r < H; ++r) {
    T* d = samples<T>(dst, 0, r);
    const T* a = samples<T>(p, 0, r);
    const T* b = samples<T>(s, 0, r);
    for (int64_t i = 0; i < W; ++i, d += ds, a += ps, b += ss) {
      if (takePrimaryPixel<Mode, T>(a, b, pOff.get(), sOff.get(), key, n, limit)) {
        for (int c = 0; c < n; ++c) d[dOff[c]] = a[pOff[c]];
      } else {
        for (int c = 0; c < n; ++c) d[dOff[c]] = b[sOff[c]];
      }
    }
  }
  return CVV_BUFFER_OK;
}

template <class T>
int typedMerge(CVvDecodeBufConfig& dst, const CVvDecodeBufConfig& p, const CVvDecodeBufConfig& s, const void* key,
               int32_t mode, float scale) {
  const int64_t W = truncatedPixels(dst.width), H = truncatedPixels(dst.height);
  const int n = dst.layout.sampleCount();
  // Resolved before the limits and the switch, which therefore see no automatic mode; copying was
  // dealt with in mergeBuffers, so the switch's default is the near-key pixel mode.
  mode = resolveMode(mode, key, n, dst.layout.dataType);
  CVvMergeLimits limits = {0, 0};
  if ((mode == CVV_MERGE_NEAR_KEY_PIXEL || mode == CVV_MERGE_NEAR_KEY_SAMPLE) &&
      !mergeLimits(p.mag, s.mag, scale, n, limits))
    return E_INVALIDARG;
  const T* k = static_cast<const T*>(key);
  switch (mode) {
    case CVV_MERGE_KEY_SAMPLE:
      mergeSamples<CVV_MERGE_KEY_SAMPLE, T>(dst, p, s, k, limits.sample, W, H, n);
      return CVV_BUFFER_OK;
    case CVV_MERGE_MIN_SAMPLE:
      mergeSamples<CVV_MERGE_MIN_SAMPLE, T>(dst, p, s, k, limits.sample, W, H, n);
      return CVV_BUFFER_OK;
    case CVV_MERGE_MAX_SAMPLE:
      mergeSamples<CVV_MERGE_MAX_SAMPLE, T>(dst, p, s, k, limits.sample, W, H, n);
      return CVV_BUFFER_OK;
    case CVV_MERGE_NEAR_KEY_SAMPLE:
      mergeSamples<CVV_MERGE_NEAR_KEY_SAMPLE, T>(dst, p, s, k, limits.sample, W, H, n);
      return CVV_BUFFER_OK;
    case CVV_MERGE_KEY_PIXEL:
      return mergePixels<CVV_MERGE_KEY_PIXEL, T>(dst, p, s, k, limits.pixel, W, H, n);
    case CVV_MERGE_DARKER_PIXEL:
      return mergePixels<CVV_MERGE_DARKER_PIXEL, T>(dst, p, s, k, limits.pixel, W, H, n);
    case CVV_MERGE_BRIGHTER_PIXEL:
      return mergePixels<CVV_MERGE_BRIGHTER_PIXEL, T>(dst, p, s, k, limits.pixel, W, H, n);
    default:
      return mergePixels<CVV_MERGE_NEAR_KEY_PIXEL, T>(dst, p, s, k, limits.pixel, W, H, n);
  }
}

}  // namespace

// Works out the near-key tolerances from the root of the two magnifications' product; for a
// positive scale, smaller magnifications give wider limits. At 1 and 1 the factor is about 1:
// scale 2 with 3 samples gives B = 2, a sample limit of ceil(2.5) = 3 and a pixel limit of
// ceil(6.5) = 7. At 0 the factor is about 4.
bool mergeLimits(double primaryMag, double secondaryMag, float toleranceScale, int samples, CVvMergeLimits& out) {
  const double product = primaryMag * secondaryMag;
  if (!(product >= 0.0) || !std::isfinite(product) || !std::isfinite(toleranceScale)) return false;
  const double w = std::sqrt(product);
  const float B = (float)std::sqrt(1.0666666701436043 / (w + 0.06666667014360428)) * toleranceScale;
  const double sampleLimit = std::ceil(B + 0.5), pixelLimit = std::ceil(B * (float)samples + 0.5);
  // Keeps the conversions to int32_t in range; out is left untouched on failure.
  if (!(std::fabs(pixelLimit) < 2147483647.0) || !(std::fabs(sampleLimit) < 2147483647.0)) return false;
  out.sample = (int32_t)sampleLimit;
  out.pixel = (int32_t)pixelLimit;
  return true;
}

// Answers are mixed: E_INVALIDARG for arguments that do not fit, otherwise the small buffer
// statuses, so a caller has to test for both.
int mergeBuffers(CVvDecodeBufConfig* dst, const CVvDecodeBufConfig* primary, const CVvDecodeBufConfig* secondary,
                 const void* key, int32_t mode, float toleranceScale) {
  if (dst == nullptr || primary == nullptr || secondary == nullptr) return E_INVALIDARG;
  if (mode < CVV_MERGE_AUTO_PIXEL || mode > CVV_MERGE_COPY) return E_INVALIDARG;
  const bool needsKey = mode <= CVV_MERGE_KEY_SAMPLE || mode == CVV_MERGE_NEAR_KEY_PIXEL ||
                        mode == CVV_MERGE_NEAR_KEY_SAMPLE;
  // Without a key nothing says which primary pixels to replace, so the primary is copied; the
  // secondary's size and type are not looked at on this path.
  if (mode == CVV_MERGE_COPY || (key == nullptr && needsKey)) return copyBuffer(*dst, *primary);
  const CVvPixelLayout &d = dst->layout, &p = primary->layout, &s = secondary->layout;
  const int64_t W = truncatedPixels(dst->width), H = truncatedPixels(dst->height);
  if (p.dataType != d.dataType || s.dataType != d.dataType || truncatedPixels(primary->width) != W ||
      truncatedPixels(secondary->width) != W || truncatedPixels(primary->height) != H ||
      truncatedPixels(secondary->height) != H || p.samples != d.samples || s.samples != d.samples)
    return E_INVALIDARG;
  if (d.dataType < 0 || d.dataType > 3) return CVV_BUFFER_UNHANDLED;
  // Comes before the walkability test, so an empty merge succeeds even for records without a
  // buffer.
  if (W == 0 || H == 0) return CVV_BUFFER_OK;
  if (!recordIsWalkable(*dst, W) || !recordIsWalkable(*primary, W) || !recordIsWalkable(*secondary, W))
    return E_INVALIDARG;
  switch (d.dataType) {
    case 0: return typedMerge<uint8_t>(*dst, *primary, *secondary, key, mode, toleranceScale);
    case 1: return typedMerge<int8_t>(*dst, *primary, *secondary, key, mode, toleranceScale);
    case 2: return typedMerge<uint16_t>(*dst, *primary, *secondary, key, mode, toleranceScale);
    default: return typedMerge<int16_t>(*dst, *primary, *secondary, key, mode, toleranceScale);
  }
}

}  // namespace Corvane
