/*
 * Decorrelates sample triples from three bands and restores them, and selects the rounding tables
 * for lifting steps. checkBandTransform screens a recorded code; bandTransformRows then walks the
 * rows, bandTransform the samples of one row, and t10 or t4 does the arithmetic in place. t4
 * undoes the steps of t10 in reverse, so both must keep the same constants and rounding.
 */
#include "waveletcodec/og3/OG3BandTransform.h"


namespace Corvane {

uint8_t inverseBandCode(uint32_t code) {
  switch (code) {
    case 1: return 1;
    case 4: return 10;
    case 7: return 13;
    case 10: return 4;
    case 13: return 7;
    default: return OG3_BAND_TRANSFORM_INVALID;
  }
}

CV_STATUS checkBandTransform(uint32_t code, uint32_t bandCount) {
  if (code == OG3_BAND_TRANSFORM_NONE) return CV_OK;
  if (inverseBandCode(code) == OG3_BAND_TRANSFORM_INVALID) return CV_OG3_FORMAT;
  return bandCount >= 3 ? CV_OK : CV_OG3_FORMAT;
}

namespace {

// Fixed-point products with 14 fractional bits, rounded down; 64-bit so that
// no product or sum can overflow for any 32-bit input.
inline int64_t F(int64_t x, int64_t k) { return (k * x + 8192) >> 14; }
// One rounding covers both products, so two separate F calls could give a result that differs by
// one.
inline int64_t G(int64_t a, int64_t b) { return (24279 * b - 11469 * a + 8192) >> 14; }

inline void t10(int32_t& u0, int32_t& v0, int32_t& w0) {
  const int64_t u = u0, v = v0, w = w0;
  const int64_t a = u - v, b = w - v;
  // (10, 20, 30) gives a = -10, b = 10, d = -24, y = 42 and the result (18, -18, 2). Each rounded
  // term depends on values that t4 recovers before it has to subtract that term.
  const int64_t d = a + F(-b, 22640);
  const int64_t y = v + G(a, b);
  const int64_t c = d + y;
  const int64_t e = b + F(d, 19309);
  const int64_t z = y + F(e, 19637) - c;
  u0 = (int32_t)c;
  v0 = (int32_t)e;
  w0 = (int32_t)z;
}

inline void t4(int32_t& p0, int32_t& r0, int32_t& q0) {
  const int64_t P = p0, R = r0, Q = q0;
  // t is the y of t10: (18, -18, 2) gives 2 + 18 + 22 = 42, from which b = 10, a = -10 and v = 20
  // follow in that order.
  const int64_t t = Q + P - F(R, 19637);
  const int64_t b = R - F(P - t, 19309);
  const int64_t a = P - t - F(-b, 22640);
  const int64_t v = t - G(a, b);
  p0 = (int32_t)(a + v);
  r0 = (int32_t)v;
  q0 = (int32_t)(b + v);
}

// Type 1 moves an odd sum to a multiple of 4: 1 becomes 0 and 3 becomes 4, so predict gives 0 and
// -2. Type 2 turns 3 into 2, which gives -1.
const int32_t kT2Type1[7] = {-1, 0, 1, 0, -1, 0, 1};
const int32_t kT4Type1[15] = {-1, -2, 1, 0, -1, 2, 1, 0, -1, -2, 1, 0, -1, 2, 1};
const int32_t kT2Type2[7] = {-1, 0, -1, 0, -1, 0, -1};
const int32_t kT4Type2[15] = {-1, 2, 1, 0, -1, 2, 1, 0, -1, 2, 1, 0, -1, 2, 1};

}  // namespace

void bandTransformT10(int32_t& u, int32_t& v, int32_t& w) { t10(u, v, w); }
void bandTransformT4(int32_t& p, int32_t& r, int32_t& q) { t4(p, r, q); }

void bandTransform(uint32_t code, int32_t* const* bands, int32_t stride, int32_t count) {
  int32_t* b0 = bands[0];
  int32_t* b1 = bands[1];
  int32_t* b2 = bands[2];
  if (code == 10 || code == 13) {
    for (int32_t i = 0; i < count; ++i, b0 += stride, b1 += stride, b2 += stride) t10(*b0, *b1, *b2);
  } else if (code == 4 || code == 7) {
    for (int32_t i = 0; i < count; ++i, b0 += stride, b1 += stride, b2 += stride) t4(*b0, *b1, *b2);
  }
}

CV_STATUS bandTransformRows(uint32_t code, int32_t* const* bands, uint32_t bandCount, int64_t rowStep,
                            int32_t rowCount, int32_t stride, int32_t samplesPerRow) {
  if (code == OG3_BAND_TRANSFORM_NONE) return CV_OK;
  // An unknown code counts as success with the samples untouched; refusing it is the job of
  // checkBandTransform.
  if (code != 4 && code != 7 && code != 10 && code != 13) return CV_OK;
  if (bandCount < 3) return CV_OG3_BAD_ARGUMENT;
  int32_t* rows[3] = {bands[0], bands[1], bands[2]};
  for (int32_t r = 0; r < rowCount; ++r) {
    bandTransform(code, rows, stride, samplesPerRow);
    for (int b = 0; b < 3; ++b) rows[b] += rowStep;
  }
  return CV_OK;
}

RoundingTable::RoundingTable() : m_t2(kT2Type1), m_t4(kT4Type1), m_type(1) {}

int32_t RoundingTable::init(int32_t type) {
  if (type == 1) {
    m_t2 = kT2Type1;
    m_t4 = kT4Type1;
  } else if (type == 2) {
    m_t2 = kT2Type2;
    m_t4 = kT4Type2;
  } else {
    return 1;
  }
  m_type = type;
  return 0;
}

}  // namespace Corvane
