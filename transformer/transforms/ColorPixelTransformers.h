// Pixel transformers among RGB (769), grayscale (257) and YIQ (771), for
// every pair of destination type D and source type S.
//
// Arithmetic: each channel's formula runs in double on the source samples;
// the result becomes a value on the source's scale (truncated toward zero
// for an integer S, rounded to float for a float S) and then goes through
// the operator's mapping, which limits it to the source range, scales it
// onto the destination and limits it again. Values below 0 or above the
// range are limited, never wrapped.
//
// This YIQ is the system's own matrix, and its I and Q are unsigned: with
// source ranges that start at 0, negative chroma cannot be stored and is
// limited to 0. RGB -> YIQ -> RGB therefore loses every colour whose I or Q
// is negative (pure blue comes back as a dark violet); the conversions are
// not invertible, and stored YIQ data depends on this behaviour.
#pragma once

#include <cstdint>

#include "transformer/transforms/ImageBufferInfo.h"
#include "transformer/transforms/PixelOperator.h"
#include "transformer/transforms/TransformStatus.h"

namespace Corvane {

namespace XformDetail {

// The YIQ matrix: float constants widened to double.
constexpr double kYr = (double)0.3f, kYg = (double)0.6f, kYb = (double)0.1f;
constexpr double kIr = (double)0.6f, kIg = (double)0.28f, kIb = (double)0.32f;
constexpr double kQr = (double)0.21f, kQg = (double)0.53f, kQb = (double)0.32f;
// Its inverse (1225/1296, 205/324, -125/432, -65/108, -475/432, 185/108)
// rounded to float.
constexpr float kYiqInverse[6] = {1225.0f / 1296.0f, 205.0f / 324.0f, -125.0f / 432.0f,
                                  -65.0f / 108.0f,   -475.0f / 432.0f, 185.0f / 108.0f};

inline void requirePair(const ImageBufferInfo& dst, const ImageBufferInfo& src, int32_t dstCode, int32_t srcCode) {
  if (src.getColorSpace() != srcCode || dst.getColorSpace() != dstCode)
    throw CVUtilException(CV_XFORM_COLOR_SPACE_PAIR);
}

}  // namespace XformDetail

template <class D, class S>
class RGBtoYIQPixelTransformer : public PixelOperator<D, S> {
 public:
  void setup(const ImageBufferInfo& dst, const ImageBufferInfo& src) override {
    PixelOperator<D, S>::setup(dst, src);
    XformDetail::requirePair(dst, src, XformColorSpace::YIQ, XformColorSpace::RGB);
    const int32_t* sm = this->m_srcInfo.getSampleMap();
    const int32_t* dm = this->m_dstInfo.getSampleMap();
    m_r = sm[0], m_g = sm[1], m_b = sm[2];
    m_y = dm[0], m_i = dm[1], m_q = dm[2];
  }

  void convertPixel(D* dst, const S* src) const {
    using namespace XformDetail;
    const double R = src[m_r], G = src[m_g], B = src[m_b];
    dst[m_y] = this->convertFormula(kYr * R + kYg * G + kYb * B);
    dst[m_i] = this->convertFormula(kIr * R - kIg * G - kIb * B);
    dst[m_q] = this->convertFormula(kQr * R - kQg * G + kQb * B);
  }

 private:
  int32_t m_r = 0, m_g = 0, m_b = 0;
  int32_t m_y = 0, m_i = 0, m_q = 0;
};

template <class D, class S>
class YIQtoRGBPixelTransformer : public PixelOperator<D, S> {
 public:
  YIQtoRGBPixelTransformer() {
    for (int i = 0; i < 6; ++i) m_c[i] = XformDetail::kYiqInverse[i];
  }

  void setup(const ImageBufferInfo& dst, const ImageBufferInfo& src) override {
    PixelOperator<D, S>::setup(dst, src);
    XformDetail::requirePair(dst, src, XformColorSpace::RGB, XformColorSpace::YIQ);
    const int32_t* dm = this->m_dstInfo.getSampleMap();
    const int32_t* sm = this->m_srcInfo.getSampleMap();
    m_r = dm[0], m_g = dm[1], m_b = dm[2];
    m_y = sm[0], m_i = sm[1], m_q = sm[2];
  }

  void convertPixel(D* dst, const S* src) const {
    const double Y = src[m_y], I = src[m_i], Q = src[m_q];
    dst[m_r] = this->convertFormula(Y + (double)m_c[0] * I + (double)m_c[1] * Q);
    dst[m_g] = this->convertFormula(Y + (double)m_c[2] * I + (double)m_c[3] * Q);
    dst[m_b] = this->convertFormula(Y + (double)m_c[4] * I + (double)m_c[5] * Q);
  }

 private:
  int32_t m_r = 0, m_g = 0, m_b = 0;
  int32_t m_y = 0, m_i = 0, m_q = 0;
  float m_c[6];
};

// Gray = 0.6 G + 0.3 R + 0.1 B with double constants (so it can differ from
// YIQ's Y by rounding), written at the destination pixel's first sample.
template <class D, class S>
class RGBtoGrayscalePixelTransformer : public PixelOperator<D, S> {
 public:
  // Only RGB to grayscale (15001 otherwise): reading three mapped samples of
  // a source with fewer would leave its map.
  void setup(const ImageBufferInfo& dst, const ImageBufferInfo& src) override {
    PixelOperator<D, S>::setup(dst, src);
    XformDetail::requirePair(dst, src, XformColorSpace::Grayscale, XformColorSpace::RGB);
    const int32_t* sm = this->m_srcInfo.getSampleMap();
    m_r = sm[0], m_g = sm[1], m_b = sm[2];
  }

  void convertPixel(D* dst, const S* src) const {
    const double gray = 0.6 * (double)src[m_g] + 0.3 * (double)src[m_r] + 0.1 * (double)src[m_b];
    dst[0] = this->convertFormula(gray);
  }

 private:
  int32_t m_r = 0, m_g = 0, m_b = 0;
};

// The source pixel's first sample, mapped once, into R, G and B.
template <class D, class S>
class GrayscaleToRGBPixelTransformer : public PixelOperator<D, S> {
 public:
  // Only grayscale to RGB (15001 otherwise), for the same reason.
  void setup(const ImageBufferInfo& dst, const ImageBufferInfo& src) override {
    PixelOperator<D, S>::setup(dst, src);
    XformDetail::requirePair(dst, src, XformColorSpace::RGB, XformColorSpace::Grayscale);
    const int32_t* dm = this->m_dstInfo.getSampleMap();
    m_r = dm[0], m_g = dm[1], m_b = dm[2];
  }

  void convertPixel(D* dst, const S* src) const {
    const D v = this->convertSample(src[0]);
    dst[m_r] = v;
    dst[m_g] = v;
    dst[m_b] = v;
  }

 private:
  int32_t m_r = 0, m_g = 0, m_b = 0;
};

}  // namespace Corvane
