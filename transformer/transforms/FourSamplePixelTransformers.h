// Pixel transformers in which one side has four samples per pixel: RGB to
// CMYK, CMYK to RGB, CMYK to RGBK, CMYK to YIQK, YIQK to CMYK and YIQK to
// RGB, for every pair of destination type D and source type S. Every sample
// is read and written through the descriptions' sample maps, so a CMYK
// buffer stored K, C, M, Y converts like one stored C, M, Y, K.
//
// Full scale: the formulas run on the source's scale, with F the source
// range's maximum (255 for 8-bit data with 8 bits per sample, 65535 for
// 16 bits, 2^b for float), and every result goes through the operator's
// mapping onto the destination range. With equal ranges on both sides this
// is the plain formula with its results limited to the range.
//
// CMYK to RGB from 8-bit or float CMYK into 8-bit RGB takes the colour-
// managed road (CmykColorManagement.h) instead of the formula; float inks are
// truncated and limited to 0..255 first, NaN read as 0, and the RGB result
// is limited to the destination range without rescaling.
//
// YIQK's I and Q are unsigned like YIQ's: CMYK to YIQK limits negative
// chroma to 0, so CMYK (255, 0, 0, 0) -> YIQK (216, 0, 0, 0) -> CMYK
// (0, 0, 0, 78). Stored YIQK data depends on this; it is kept.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "transformer/transforms/CmykColorManagement.h"
#include "transformer/transforms/ColorPixelTransformers.h"
#include "transformer/transforms/ImageBufferInfo.h"
#include "transformer/transforms/PixelOperator.h"
#include "transformer/transforms/TransformStatus.h"

namespace Corvane {

namespace XformDetail {

inline double min3(double a, double b, double c) { return std::min(std::min(a, b), c); }

// A difference on the source's scale: exact for integers, float for float.
template <class S>
inline double sourceDifference(double a, double b) {
  if constexpr (std::is_same_v<S, float>) return (double)XformNumeric::toFloat(a - b);
  else return a - b;
}

}  // namespace XformDetail

template <class D, class S>
class RGBtoCMYKPixelTransformer : public PixelOperator<D, S> {
 public:
  void setup(const ImageBufferInfo& dst, const ImageBufferInfo& src) override {
    PixelOperator<D, S>::setup(dst, src);
    XformDetail::requirePair(dst, src, XformColorSpace::CMYK, XformColorSpace::RGB);
    const int32_t* sm = this->m_srcInfo.getSampleMap();
    const int32_t* dm = this->m_dstInfo.getSampleMap();
    m_r = sm[0], m_g = sm[1], m_b = sm[2];
    m_c = dm[0], m_m = dm[1], m_y = dm[2], m_k = dm[3];
  }

  // Full grey-component replacement: at least one of C, M and Y is 0.
  void convertPixel(D* dst, const S* src) const {
    const double F = (double)this->m_src.max;
    const double c = XformDetail::sourceDifference<S>(F, src[m_r]);
    const double m = XformDetail::sourceDifference<S>(F, src[m_g]);
    const double y = XformDetail::sourceDifference<S>(F, src[m_b]);
    const double k = XformDetail::min3(c, m, y);
    dst[m_c] = this->convertValue(XformDetail::sourceDifference<S>(c, k));
    dst[m_m] = this->convertValue(XformDetail::sourceDifference<S>(m, k));
    dst[m_y] = this->convertValue(XformDetail::sourceDifference<S>(y, k));
    dst[m_k] = this->convertValue(k);
  }

 private:
  int32_t m_r = 0, m_g = 0, m_b = 0;
  int32_t m_c = 0, m_m = 0, m_y = 0, m_k = 0;
};

template <class D, class S>
class CMYKtoRGBPixelTransformer : public PixelOperator<D, S> {
 public:
  // 8-bit RGB from 8-bit or float CMYK goes through the characterisation.
  static constexpr bool colorManaged = std::is_same_v<D, uint8_t> && (std::is_same_v<S, uint8_t> || std::is_same_v<S, float>);

  void setup(const ImageBufferInfo& dst, const ImageBufferInfo& src) override {
    PixelOperator<D, S>::setup(dst, src);
    XformDetail::requirePair(dst, src, XformColorSpace::RGB, XformColorSpace::CMYK);
    const int32_t* dm = this->m_dstInfo.getSampleMap();
    const int32_t* sm = this->m_srcInfo.getSampleMap();
    m_r = dm[0], m_g = dm[1], m_b = dm[2];
    m_c = sm[0], m_m = sm[1], m_y = sm[2], m_k = sm[3];
  }

  void convertPixel(D* dst, const S* src) const {
    if constexpr (colorManaged) {
      uint8_t rgb[3];
      cmykToRgb(ink(src[m_c]), ink(src[m_m]), ink(src[m_y]), ink(src[m_k]), rgb);
      const uint8_t lo = this->m_dst.min, hi = this->m_dst.max;
      dst[m_r] = std::min(std::max(rgb[0], lo), hi);
      dst[m_g] = std::min(std::max(rgb[1], lo), hi);
      dst[m_b] = std::min(std::max(rgb[2], lo), hi);
    } else {
      // The mean of the additive form F - (X + K)/2 and the multiplicative
      // form (F - X)(F - K)/F.
      const double F = (double)this->m_src.max;
      const double K = src[m_k];
      const float t = F > 0.0 ? XformNumeric::toFloat(1.0 - K / F) : 1.0f;
      dst[m_r] = this->convertFormula(channel(F, K, src[m_c], t));
      dst[m_g] = this->convertFormula(channel(F, K, src[m_m], t));
      dst[m_b] = this->convertFormula(channel(F, K, src[m_y], t));
    }
  }

 private:
  static int ink(S v) {
    if constexpr (std::is_same_v<S, float>) return inkFromFloat(v);
    else return (int)v;
  }

  static double channel(double F, double K, double X, float t) {
    const float additive = single(F - (double)single((K + X) * 0.5));
    const float multiplicative = single(F - (double)single(K + X * (double)t));
    return 0.5 * (double)additive + 0.5 * (double)multiplicative;
  }
  // Integer inks cannot leave the float range; float ones are kept inside.
  static float single(double v) {
    if constexpr (std::is_same_v<S, float>) return XformNumeric::toFloat(v);
    else return (float)v;
  }

  int32_t m_r = 0, m_g = 0, m_b = 0;
  int32_t m_c = 0, m_m = 0, m_y = 0, m_k = 0;
};

template <class D, class S>
class CMYKtoRGBKPixelTransformer : public PixelOperator<D, S> {
 public:
  void setup(const ImageBufferInfo& dst, const ImageBufferInfo& src) override {
    PixelOperator<D, S>::setup(dst, src);
    XformDetail::requirePair(dst, src, XformColorSpace::RGBK, XformColorSpace::CMYK);
    const int32_t* dm = this->m_dstInfo.getSampleMap();
    const int32_t* sm = this->m_srcInfo.getSampleMap();
    m_r = dm[0], m_g = dm[1], m_b = dm[2], m_kOut = dm[3];
    m_c = sm[0], m_m = sm[1], m_y = sm[2], m_k = sm[3];
  }

  // The source K is spread over R, G and B; the RGBK K is the part common to
  // C, M and Y.
  void convertPixel(D* dst, const S* src) const {
    using XformNumeric::toFloat;
    const double F = (double)this->m_src.max;
    const double C = src[m_c], M = src[m_m], Y = src[m_y], K = src[m_k];
    dst[m_r] = this->convertFormula(F - (double)toFloat((C + K) * 0.5));
    dst[m_g] = this->convertFormula(F - (double)toFloat((M + K) * 0.5));
    dst[m_b] = this->convertFormula(F - (double)toFloat((Y + K) * 0.5));
    dst[m_kOut] = this->convertValue(XformDetail::min3(C, M, Y));
  }

 private:
  int32_t m_r = 0, m_g = 0, m_b = 0, m_kOut = 0;
  int32_t m_c = 0, m_m = 0, m_y = 0, m_k = 0;
};

namespace XformDetail {
constexpr double kYkK = (double)0.5f, kYkC = (double)0.15f, kYkM = (double)0.3f, kYkY = (double)0.05f;
constexpr double kIkY = (double)0.16f, kIkM = (double)0.14f, kIkC = (double)0.3f;
constexpr double kQkM = (double)0.265f, kQkC = (double)0.105f, kQkY = (double)0.16f;
}  // namespace XformDetail

// The YIQ matrix applied to CMYK to RGBK's R, G, B: Y' = F - 0.5 K - 0.15 C
// - 0.3 M - 0.05 Y, I and Q signed (and limited to 0 by the mapping), K' the
// common part of C, M and Y.
template <class D, class S>
class CMYKtoYIQKPixelTransformer : public PixelOperator<D, S> {
 public:
  void setup(const ImageBufferInfo& dst, const ImageBufferInfo& src) override {
    PixelOperator<D, S>::setup(dst, src);
    XformDetail::requirePair(dst, src, XformColorSpace::YIQK, XformColorSpace::CMYK);
    const int32_t* sm = this->m_srcInfo.getSampleMap();
    const int32_t* dm = this->m_dstInfo.getSampleMap();
    m_c = sm[0], m_m = sm[1], m_y = sm[2], m_k = sm[3];
    m_yOut = dm[0], m_i = dm[1], m_q = dm[2], m_kOut = dm[3];
  }

  void convertPixel(D* dst, const S* src) const {
    using namespace XformDetail;
    const double F = (double)this->m_src.max;
    const double C = src[m_c], M = src[m_m], Y = src[m_y], K = src[m_k];
    dst[m_yOut] = this->convertFormula(F - kYkK * K - kYkC * C - kYkM * M - kYkY * Y);
    dst[m_i] = this->convertFormula(kIkY * Y + kIkM * M - kIkC * C);
    dst[m_q] = this->convertFormula(kQkM * M - kQkC * C - kQkY * Y);
    dst[m_kOut] = this->convertValue(min3(C, M, Y));
  }

 private:
  int32_t m_c = 0, m_m = 0, m_y = 0, m_k = 0;
  int32_t m_yOut = 0, m_i = 0, m_q = 0, m_kOut = 0;
};

// The inverse of CMYK to YIQK, in single precision: RGB from Y, I and Q,
// the inks c = F - R' (limited to 0..F), n = min(c, m, y), the source K
// limited to [0, 2n], K' = 2n - K and each ink 2c - K'.
template <class D, class S>
class YIQKtoCMYKPixelTransformer : public PixelOperator<D, S> {
 public:
  YIQKtoCMYKPixelTransformer() {
    for (int i = 0; i < 6; ++i) m_a[i] = XformDetail::kYiqInverse[i];
  }

  void setup(const ImageBufferInfo& dst, const ImageBufferInfo& src) override {
    PixelOperator<D, S>::setup(dst, src);
    XformDetail::requirePair(dst, src, XformColorSpace::CMYK, XformColorSpace::YIQK);
    const int32_t* sm = this->m_srcInfo.getSampleMap();
    const int32_t* dm = this->m_dstInfo.getSampleMap();
    m_yIn = sm[0], m_i = sm[1], m_q = sm[2], m_kIn = sm[3];
    m_c = dm[0], m_m = dm[1], m_y = dm[2], m_k = dm[3];
  }

  void convertPixel(D* dst, const S* src) const {
    const float F = XformNumeric::toFloat((double)this->m_src.max);
    const float Y = (float)src[m_yIn], I = (float)src[m_i], Q = (float)src[m_q];
    const float R = Y + m_a[0] * I + m_a[1] * Q;
    const float G = Y + m_a[2] * I + m_a[3] * Q;
    const float B = Y + m_a[4] * I + m_a[5] * Q;
    const float c = limit(F - R, 0.0f, F), m = limit(F - G, 0.0f, F), y = limit(F - B, 0.0f, F);
    const float n = std::min(std::min(c, m), y);
    float k = limit((float)src[m_kIn], 0.0f, 2.0f * n);
    if constexpr (!std::is_same_v<S, float>) k = std::trunc(k);
    const float kOut = 2.0f * n - k;
    dst[m_c] = this->convertFormula(2.0f * c - kOut);
    dst[m_m] = this->convertFormula(2.0f * m - kOut);
    dst[m_y] = this->convertFormula(2.0f * y - kOut);
    dst[m_k] = this->convertFormula(kOut);
  }

 private:
  static float limit(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

  int32_t m_yIn = 0, m_i = 0, m_q = 0, m_kIn = 0;
  int32_t m_c = 0, m_m = 0, m_y = 0, m_k = 0;
  float m_a[6];
};

// YIQK to CMYK into an intermediate pixel of the source's type and range,
// then CMYK to RGB (for 8-bit RGB from 8-bit or float, the colour-managed
// road). Window settings act on the two steps: the input window on the
// first step's source, the output window on the second step's destination.
template <class D, class S>
class YIQKtoRGBPixelTransformer : public PixelOperator<D, S> {
 public:
  void setup(const ImageBufferInfo& dst, const ImageBufferInfo& src) override {
    PixelOperator<D, S>::setup(dst, src);
    XformDetail::requirePair(dst, src, XformColorSpace::RGB, XformColorSpace::YIQK);
    ImageBufferInfo cmyk(src);
    cmyk.setColorSpace(XformColorSpace::CMYK);
    cmyk.setSampleMap(nullptr);
    m_toCmyk.setup(cmyk, src);
    m_toRgb.setup(dst, cmyk);
    m_intermediate.reset();
    m_intermediate.reset(new (std::nothrow) S[4]());
    if (!m_intermediate) throw CVUtilException(CV_OUT_OF_MEMORY);
  }

  void convertPixel(D* dst, const S* src) const {
    m_toCmyk.convertPixel(m_intermediate.get(), src);
    m_toRgb.convertPixel(dst, m_intermediate.get());
  }

  void setSourceWindowWidth(float w) { m_toCmyk.setSourceWindowWidth(w); }
  void setSourceWindowCenter(float c) { m_toCmyk.setSourceWindowCenter(c); }
  void setDestinationWindowWidth(float w) { m_toRgb.setDestinationWindowWidth(w); }
  void setDestinationWindowCenter(float c) { m_toRgb.setDestinationWindowCenter(c); }

  const S* getIntermediatePixel() const { return m_intermediate.get(); }

 private:
  YIQKtoCMYKPixelTransformer<S, S> m_toCmyk;
  CMYKtoRGBPixelTransformer<D, S> m_toRgb;
  std::unique_ptr<S[]> m_intermediate;
};

}  // namespace Corvane
