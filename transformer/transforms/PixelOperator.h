// The per-sample mapping every transformer runs: one sample of the source
// type S and value range onto the destination type D and range. It clamps to
// the source range, scales, rounds and clamps to the destination range, with
// optional window (contrast and brightness) settings narrowing either range.
//
// Template arguments name the destination first: PixelOperator<D, S> writes
// D and reads S; D and S are uint8_t, uint16_t or float.
//
// Value ranges come from a description's bitsPerSample b: 0 to 2^b - 1 for
// the integer types (kept in the type's width, so an 8-bit sample with
// b = 16 gets 255), 0 to 2^b for float (at most the largest finite float).
// The width of a range is max - min + 1 for an integer type and max - min
// for float, and scale = destination width / source width.
//
// Rounding: an integer source truncates toward zero; a float source into an
// integer destination rounds half up (a rounding term of 0.5). NaN stays NaN
// into a float destination and becomes 0 (then clamped to the range) before
// it is turned into an integer.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "transformer/transforms/ImageBufferInfo.h"
#include "transformer/transforms/TransformStatus.h"

namespace Corvane {

// Largest finite float: the full range of a float sample, and the
// transformers' "window width not set".
constexpr float kXformFloatMax = 3.4028235e38f;

namespace XformNumeric {

// 2^b by repeated squaring in double; 1 / 2^|b| for negative b.
inline double pow2(int b) {
  unsigned long long n = b < 0 ? 0ull - (unsigned long long)(long long)b : (unsigned long long)b;
  double result = 1.0, base = 2.0;
  while (n != 0) {
    if (n & 1) result *= base;
    n >>= 1;
    if (n != 0) base *= base;
  }
  return b < 0 ? 1.0 / result : result;
}

// A double rounded to float without leaving the finite floats (NaN kept).
inline float toFloat(double v) {
  if (v > (double)kXformFloatMax) return kXformFloatMax;
  if (v < -(double)kXformFloatMax) return -kXformFloatMax;
  return (float)v;
}

// v truncated toward zero (NaN and values beyond 2^52, already whole, kept):
// a conversion instead of a library call.
inline double truncate(double v) {
  return (v > -4.5e15 && v < 4.5e15) ? (double)(int64_t)v : v;
}

// An integer sample from a double that is whole or truncated toward zero,
// limited to [lo, hi] (NaN gives lo).
template <class T>
inline T toInteger(double v, T lo, T hi) {
  if (!(v >= (double)lo)) return lo;
  if (v > (double)hi) return hi;
  return (T)v;
}

}  // namespace XformNumeric

// A closed value range of one sample type.
template <class T>
struct SampleRange {
  T min;
  T max;
  bool operator==(const SampleRange& o) const { return min == o.min && max == o.max; }
  bool operator!=(const SampleRange& o) const { return !(*this == o); }
};

template <class T>
struct SampleTraits {
  static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> || std::is_same_v<T, float>,
                "samples are uint8_t, uint16_t or float");
  static constexpr bool isFloat = std::is_same_v<T, float>;
  static constexpr double typeMin = isFloat ? -(double)kXformFloatMax : 0.0;
  static constexpr double typeMax = isFloat ? (double)kXformFloatMax : (double)std::numeric_limits<T>::max();

  static SampleRange<T> fullRange() { return {(T)typeMin, (T)typeMax}; }

  // The range a description's bits per sample give.
  static SampleRange<T> rangeFromBits(int bits) {
    const float p = XformNumeric::toFloat(XformNumeric::pow2(bits));
    if constexpr (isFloat) {
      return {0.0f, p};
    } else {
      // 2^b - 1 truncated and kept in the type's width: all ones once b
      // reaches the width (and beyond what an integer can hold).
      const double m = (double)p - 1.0;
      T max;
      if (!(m >= 0.0)) max = 0;
      else if (m >= 9.2e18) max = std::numeric_limits<T>::max();
      else max = (T)(uint64_t)(int64_t)m;
      return {0, max};
    }
  }

  static double width(const SampleRange<T>& r) {
    return isFloat ? (double)r.max - (double)r.min : (double)r.max - (double)r.min + 1.0;
  }

  // The window of width w around centre c. Integer types: half = (w - 1) / 2,
  // bounds truncated and limited to the type's range; float: half = w / 2,
  // bounds rounded to float and limited to the finite floats.
  static SampleRange<T> window(double centre, double w) {
    if constexpr (isFloat) {
      const float half = (float)(std::fmax(w, 0.0) / 2.0);
      const float lo = XformNumeric::toFloat(centre - half);
      const float hi = XformNumeric::toFloat(centre + half);
      return {std::isnan(lo) ? -kXformFloatMax : lo, std::isnan(hi) ? kXformFloatMax : hi};
    } else {
      const float half = std::fmax(XformNumeric::toFloat(w - 1.0), 0.0f) / 2.0f;
      const float lo = XformNumeric::toFloat(centre - half);
      const float hi = XformNumeric::toFloat(centre + half);
      const T tmax = (T)typeMax;
      return {XformNumeric::toInteger<T>(std::trunc(lo), 0, tmax),
              std::isnan(hi) ? tmax : XformNumeric::toInteger<T>(std::trunc(hi), 0, tmax)};
    }
  }

  static SampleRange<T> withWidth(const SampleRange<T>& r, float w) {
    return window(((double)r.max + (double)r.min) / 2.0, w);
  }
  static SampleRange<T> withCenter(const SampleRange<T>& r, float c) { return window(c, width(r)); }
};

template <class D, class S>
class PixelOperator {
 public:
  using DestType = D;
  using SourceType = S;

  // Full type ranges on both sides and default descriptions; the scale is
  // set by setup.
  PixelOperator() { refresh(); }
  virtual ~PixelOperator() = default;

  // Copies both descriptions and sets the ranges from their bits per sample
  // and the scale. CVUtilException 15002 when a description's sample size
  // is not the size of S or D; 15003 for a range with max below min.
  virtual void setup(const ImageBufferInfo& dst, const ImageBufferInfo& src) {
    if (src.bytesPerSample() != (int)sizeof(S)) throw CVUtilException(CV_XFORM_SAMPLE_SIZE);
    m_srcInfo = src;
    m_src = SampleTraits<S>::rangeFromBits(src.getBitsPerSample());
    if (dst.bytesPerSample() != (int)sizeof(D)) throw CVUtilException(CV_XFORM_SAMPLE_SIZE);
    m_dstInfo = dst;
    m_dst = SampleTraits<D>::rangeFromBits(dst.getBitsPerSample());
    if (m_src.max < m_src.min || m_dst.max < m_dst.min) throw CVUtilException(CV_XFORM_EMPTY_RANGE);
    updateScale();
  }

  D convertSample(S value) const {
    if constexpr (kTabulated) return m_table[value];
    else return compute((double)value);
  }

  // The mapping for a value on the source's scale that S may not hold (a
  // colour formula's negative chroma, a sum above the range): it is limited
  // to the source range like any sample, never wrapped. For an integer S
  // the value is a whole number (a sample, or a formula's truncated result).
  D convertValue(double v) const {
    if constexpr (kTabulated) {
      if (v > m_srcMaxD) v = m_srcMaxD;
      else if (!(v >= m_srcMinD)) v = m_srcMinD;
      return m_table[(int)v];
    } else {
      return compute(v);
    }
  }

  // Window settings; the transformers apply them after setup, width before
  // centre. A width keeps the range's centre and recomputes the scale; a
  // centre keeps the range's width and leaves the scale as it is.
  void setSourceWindowWidth(float w) {
    m_src = SampleTraits<S>::withWidth(m_src, w);
    updateScale();
  }
  void setSourceWindowCenter(float c) {
    m_src = SampleTraits<S>::withCenter(m_src, c);
    refresh();
  }
  void setDestinationWindowWidth(float w) {
    m_dst = SampleTraits<D>::withWidth(m_dst, w);
    updateScale();
  }
  void setDestinationWindowCenter(float c) {
    m_dst = SampleTraits<D>::withCenter(m_dst, c);
    refresh();
  }

  const SampleRange<D>& getDestinationRange() const { return m_dst; }
  const SampleRange<S>& getSourceRange() const { return m_src; }
  float getScale() const { return m_scale; }
  const ImageBufferInfo& getDestinationInfo() const { return m_dstInfo; }
  const ImageBufferInfo& getSourceInfo() const { return m_srcInfo; }

 protected:
  // A colour formula's result on the source's scale, mapped: truncated
  // toward zero for an integer S, rounded to float for a float S, then
  // convertValue. For 8-bit sources, limiting before truncating gives the
  // same whole number, so the table is read directly.
  D convertFormula(double v) const {
    if constexpr (kTabulated) {
      if (v > m_srcMaxD) v = m_srcMaxD;
      else if (!(v >= m_srcMinD)) v = m_srcMinD;
      return m_table[(int)v];
    } else {
      return compute(toSourceValue(v));
    }
  }

  // The value formulas of the colour transformers yield numbers on the
  // source's scale; for an integer S they are truncated toward zero, for
  // float S rounded to single precision.
  static double toSourceValue(double v) {
    if constexpr (SampleTraits<S>::isFloat) return (double)XformNumeric::toFloat(v);
    else return XformNumeric::truncate(v);
  }

  SampleRange<D> m_dst = SampleTraits<D>::fullRange();
  SampleRange<S> m_src = SampleTraits<S>::fullRange();
  float m_scale = 1.0f;
  // 0.5 from a float source into an integer destination, else 0.
  float m_round = (SampleTraits<S>::isFloat && !SampleTraits<D>::isFloat) ? 0.5f : 0.0f;
  ImageBufferInfo m_dstInfo;
  ImageBufferInfo m_srcInfo;

 private:
  // 8-bit sources look every mapping up in a table of their 256 values,
  // made from compute whenever the ranges or the scale change.
  static constexpr bool kTabulated = std::is_same_v<S, uint8_t>;

  // The mapping itself: clamp to the source range (NaN passes), scale,
  // truncate (integer S) or round to float and add the rounding term
  // (float S), clamp to the destination range; NaN is 0 before an integer.
  D compute(double v) const {
    if (m_plain) {
      // Equal ranges at scale 1 with no rounding term: the mapping is the
      // clamp (the value is whole for an integer S, a float for float S).
      if constexpr (SampleTraits<D>::isFloat) {
        if (v > m_dstMaxD) v = m_dstMaxD;
        else if (v < m_dstMinD) v = m_dstMinD;
        return (float)v;
      } else {
        return XformNumeric::toInteger<D>(v, m_dst.min, m_dst.max);
      }
    }
    if (v > m_srcMaxD) v = m_srcMaxD;
    else if (v < m_srcMinD) v = m_srcMinD;
    double t = (v - m_srcMinD) * m_scaleD + m_dstMinD;
    if constexpr (SampleTraits<S>::isFloat) {
      t = (double)(XformNumeric::toFloat(t) + m_round);
    } else {
      t = XformNumeric::truncate(t);
    }
    if constexpr (SampleTraits<D>::isFloat) {
      if (t > m_dstMaxD) t = m_dstMaxD;
      else if (t < m_dstMinD) t = m_dstMinD;
      return (float)t;
    } else {
      if (std::isnan(t)) t = 0.0;
      return XformNumeric::toInteger<D>(t, m_dst.min, m_dst.max);
    }
  }

  void updateScale() {
    const double sw = SampleTraits<S>::width(m_src);
    // A float window of width 0 maps its single value onto the bottom of the
    // destination instead of dividing by zero.
    m_scale = sw > 0.0 ? XformNumeric::toFloat(SampleTraits<D>::width(m_dst) / sw) : kXformFloatMax;
    refresh();
  }
  void refresh() {
    m_srcMinD = (double)m_src.min;
    m_srcMaxD = (double)m_src.max;
    m_dstMinD = (double)m_dst.min;
    m_dstMaxD = (double)m_dst.max;
    m_scaleD = (double)m_scale;
    m_plain = m_scaleD == 1.0 && m_srcMinD == m_dstMinD && m_srcMaxD == m_dstMaxD && m_round == 0.0f;
    if constexpr (kTabulated)
      for (int v = 0; v < 256; ++v) m_table[v] = compute((double)v);
  }

  // The ranges and scale as doubles, for the per-sample path.
  double m_srcMinD = 0, m_srcMaxD = 0, m_dstMinD = 0, m_dstMaxD = 0, m_scaleD = 1;
  bool m_plain = false;
  D m_table[kTabulated ? 256 : 1];
};

// Copies a pixel sample by sample through the mapping: colour sample i of
// the destination (at its map entry i) from colour sample i of the source.
// Destination samples outside the map are not written.
template <class D, class S>
class PixelCopier : public PixelOperator<D, S> {
 public:
  // The colour spaces must be equal, or the destination grayscale and the
  // source grayscale, YIQ or YIQK (the gray sample gets the luminance):
  // CVUtilException 15004 otherwise, before the sample sizes are checked.
  void setup(const ImageBufferInfo& dst, const ImageBufferInfo& src) override {
    if (!canCopy(dst.getColorSpace(), src.getColorSpace())) throw CVUtilException(CV_XFORM_COLOR_SPACE_COPY);
    PixelOperator<D, S>::setup(dst, src);
    m_numSamples = samplesOfColorSpace(dst.getColorSpace());
  }

  static bool canCopy(int32_t dst, int32_t src) {
    return dst == src || (dst == XformColorSpace::Grayscale &&
                          (src == XformColorSpace::YIQ || src == XformColorSpace::YIQK));
  }

  void copyPixel(D* dstPixel, const S* srcPixel) const {
    const int32_t* dm = this->m_dstInfo.getSampleMap();
    const int32_t* sm = this->m_srcInfo.getSampleMap();
    for (int i = 0; i < m_numSamples; ++i) dstPixel[dm[i]] = this->convertSample(srcPixel[sm[i]]);
  }
  void convertPixel(D* dstPixel, const S* srcPixel) const { copyPixel(dstPixel, srcPixel); }

 private:
  int m_numSamples = 0;
};

}  // namespace Corvane
