/*
 * Converts image rows between colour spaces, planar band by planar band, for uint8, uint16 and
 * float32 samples. A conversion enters through convertRows, which checks types and band counts,
 * cuts the area to both windows and builds a table of row pointers for source and destination. A
 * dispatcher then picks one kernel for the whole call, and runRows hands that kernel one row at a
 * time. Kernels do their sums in double and leave rounding and range to the Family of the sample
 * type. For uint8, several kernels are replaced by table or integer forms with the same results,
 * some of them only when full scale is 255.
 */
#include "imagepipeline/filters/CVIColorConversions.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imagepipeline/filters/CVIImageFilter.h"

namespace Corvane {

// ------------------------------------------------------------ row tables

CVIBandRowTable::CVIBandRowTable(const CVISceneBuffer& buffer, uint32_t rows) {
  // The table is one flat array with all rows of band 0 first, then those of band 1, so row()
  // finds an entry at band * m_numRows + r. m_numRows must therefore be the cut count and not the
  // requested one, or the two sides would disagree.
  m_numBands = buffer.getNumBands();
  m_numRows = std::min(rows, buffer.getNumRows());
  const size_t count = (size_t)m_numBands * m_numRows;
  // The nothrow form turns a failed allocation into the library's own exception with
  // CV_IMG_MEMORY. At least one entry is requested even when there are no bands or rows.
  m_rows = new (std::nothrow) uint8_t*[count == 0 ? 1 : count];
  if (m_rows == nullptr) throw CVUtilException(CV_IMG_MEMORY);
  for (uint16_t b = 0; b < m_numBands; ++b) {
    uint8_t* p = static_cast<uint8_t*>(buffer.getWindowBandData(b));
    // Rows of a window lie a full buffer row apart, so the step uses the total column count, not
    // the window's. With 100 total columns of 2-byte samples the step is 200 bytes, even if the
    // window is 60 columns wide.
    const size_t stride = (size_t)buffer.getTotalNumCols() * (size_t)buffer.getBandBytes(b);
    uint8_t** out = m_rows + (size_t)b * m_numRows;
    for (uint32_t r = 0; r < m_numRows; ++r, p += stride) out[r] = p;
  }
}

// Only the pointer array is freed. The samples belong to the scene buffer, which has to outlive
// the table.
CVIBandRowTable::~CVIBandRowTable() { delete[] m_rows; }

namespace {

// ------------------------------------------------------------ arithmetic

// Coefficients as the float32 nearest their decimals; widened to double
// where they are used.
constexpr float kY_G = 0.6f, kY_R = 0.3f, kY_B = 0.1f;
// In both chroma rows the positive and negative weights balance: 0.6 - 0.28 - 0.32 = 0 and 0.21 -
// 0.53 + 0.32 = 0. A pixel with R = G = B thus gets chroma that rounds to 0 in 8 bits; changing
// one weight alone would tint greys.
constexpr float kI_R = 0.6f, kI_G = 0.28f, kI_B = 0.32f;
constexpr float kQ_R = 0.21f, kQ_G = 0.53f, kQ_B = 0.32f;
// The inverse of the matrix above: 1225/1296, 205/324, 125/432, 65/108,
// 475/432, 185/108.
constexpr float kR_I = 0.94521606f, kR_Q = 0.63271606f;
constexpr float kG_I = 0.28935185f, kG_Q = 0.6018519f;
constexpr float kB_I = 1.099537f, kB_Q = 1.712963f;
// CMYK straight to YIQ.
constexpr float kYk_K = 0.5f, kYk_C = 0.15f, kYk_M = 0.3f, kYk_Y = 0.05f;
constexpr float kIk_C = 0.3f, kIk_M = 0.14f, kIk_Y = 0.16f;
constexpr float kQk_C = 0.105f, kQk_M = 0.265f, kQk_Y = 0.16f;


// The float32 of a double, held at the finite range (a plain conversion of
// a double beyond it is undefined); NaN stays NaN.
inline float toFloat(double v) {
  // Both comparisons are false for NaN, so it passes them and reaches the cast.
  if (v > (double)FLT_MAX) return FLT_MAX;
  if (v < -(double)FLT_MAX) return -FLT_MAX;
  return (float)v;
}

// v held at [lo, hi], NaN giving lo, without branches: the clamps of
// chroma values are as unpredictable as the image.
inline double clampTo(double v, double lo, double hi) {
#if defined(__SSE2__)
  // maxsd returns its second operand when the first is NaN.
  __m128d x = _mm_max_sd(_mm_set_sd(v), _mm_set_sd(lo));
  // The maximum has already replaced NaN by lo, so the minimum works on an ordinary number.
  return _mm_cvtsd_f64(_mm_min_sd(x, _mm_set_sd(hi)));
#else
  // The comparison is written so that NaN fails it and takes lo, matching the SSE2 branch. Turning
  // it round to v < lo ? lo : v would let NaN through.
  v = v > lo ? v : lo;
  return v < hi ? v : hi;
#endif
}

// Per-type rules for reading a sample, rounding a result, complementing and bringing S into the
// sample type. The general template has no body, so a kernel used with a type other than the three
// specialised below does not compile.
template <class T>
struct Family;

// Integer samples: rounded, then clamped to the sample range.
template <class T>
struct IntegerFamily {
  static constexpr double kTop = (double)std::numeric_limits<T>::max();
  static inline double in(T x) { return (double)x; }
  // floor(v + 0.5) held at [0, top]; NaN gives 0. On the clamped,
  // non-negative value the truncating conversion is the floor.
  static inline T out(double v) { return (T)(int32_t)clampTo(v + 0.5, 0.0, kTop); }
  // Clamped S - x for formula 1, in the sample type.
  static inline T complement(T s, T x) { return x >= s ? (T)0 : (T)(s - x); }
  // Brings S into the sample type without an out-of-range cast. The negated test sends NaN to 0
  // along with zero and negative values; a fraction is cut off, so 254.9 becomes 254, and for
  // uint8 a scale of 300 becomes 255.
  static inline T scale(double S) {
    if (!(S > 0.0)) return 0;
    return S >= kTop ? std::numeric_limits<T>::max() : (T)S;
  }
};
template <>
struct Family<uint8_t> : IntegerFamily<uint8_t> {};
template <>
struct Family<uint16_t> : IntegerFamily<uint16_t> {};

// Float32 samples: rounded through a saturating 32-bit integer, NaN 0.
template <>
struct Family<float> {
  static inline double in(float x) { return (double)x; }
  // Results are whole numbers, and unlike the integer types they may be negative.
  static inline float out(double v) {
    v += 0.5;
    // NaN has to be caught before the clamp, which would otherwise turn it into the lower bound,
    // -2147483648.
    if (!(v == v)) return 0.0f;
    v = clampTo(v, -2147483648.0, 2147483647.0);
    // The cast truncates towards zero, which is one too high for negative fractions, hence the
    // correction below. An input of -1.3 is -0.8 after the half is added, truncates to 0, and is
    // lowered to -1.
    int64_t t = (int64_t)v;
    t -= (double)t > v ? 1 : 0;  // floor of negative values
    return (float)(int32_t)t;
  }
  // Not held at 0 as in the integer version: a sample above s gives a negative complement.
  static inline float complement(float s, float x) { return s - x; }
  static inline float scale(double S) { return toFloat(S); }
};

// ------------------------------------------------------------- kernels
// Each kernel converts one row: in[b] and out[b] point to the row's first
// sample of band b.

template <class T>
struct RgbToCmyk {
  // The sample value that counts as full intensity. dispatch builds its kernels as Kernel<T>{S},
  // so each generic kernel has this as its sole member, whether or not its formula reads it.
  double S;
  void operator()(const T* const* in, T* const* out, uint32_t n) const {
    typedef Family<T> F;
    const T s = F::scale(S);
    const T *r = in[0], *g = in[1], *b = in[2];
    T *c = out[0], *m = out[1], *y = out[2], *k = out[3];
    for (uint32_t i = 0; i < n; ++i) {
      // K takes the part common to the three complements, and the rest stays in C, M and Y. With S
      // = 255, RGB (200, 100, 50) has complements 55, 155 and 205, giving CMYK (0, 100, 150, 55).
      // As k1 is the smallest, the differences below cannot go negative, and F::out is not needed;
      // float32 samples are therefore not rounded here.
      const T c1 = F::complement(s, r[i]), m1 = F::complement(s, g[i]), y1 = F::complement(s, b[i]);
      const T k1 = std::min(c1, std::min(m1, y1));
      c[i] = (T)(c1 - k1);
      m[i] = (T)(m1 - k1);
      y[i] = (T)(y1 - k1);
      k[i] = k1;
    }
  }
};

// Weighted sum with weights adding up to 1, so white stays white. RGB (200, 100, 50) gives 60 + 60
// + 5 = 125. It is the same formula as the Y band of the YIQ conversion.
template <class T>
struct RgbToGray {
  double S;
  void operator()(const T* const* in, T* const* out, uint32_t n) const {
    typedef Family<T> F;
    const T *r = in[0], *g = in[1], *b = in[2];
    T* gray = out[0];
    for (uint32_t i = 0; i < n; ++i)
      gray[i] = F::out((double)kY_G * F::in(g[i]) + (double)kY_R * F::in(r[i]) + (double)kY_B * F::in(b[i]));
  }
};

template <class T>
struct RgbToYiq {
  double S;
  void operator()(const T* const* in, T* const* out, uint32_t n) const {
    typedef Family<T> F;
    const T *r = in[0], *g = in[1], *b = in[2];
    T *yo = out[0], *io = out[1], *qo = out[2];
    for (uint32_t i = 0; i < n; ++i) {
      const double R = F::in(r[i]), G = F::in(g[i]), B = F::in(b[i]);
      yo[i] = F::out((double)kY_G * G + (double)kY_R * R + (double)kY_B * B);
      io[i] = F::out((double)kI_R * R - (double)kI_G * G - (double)kI_B * B);
      qo[i] = F::out((double)kQ_R * R - (double)kQ_G * G + (double)kQ_B * B);
    }
  }
};

// Mean of a multiplicative and a subtractive model.
template <class T>
inline T cmykChannel(double S, double K, double d, double x) {
  // The first model lets the ink x act only on the share d that black leaves over; the second
  // simply averages K and x. With S = 255, K = 51 and x = 100, d is 0.8, a is 255 - 131 = 124, b
  // is 255 - 75.5 = 179.5, and the mean 151.75 is stored as 152. Full black without ink gives a =
  // 0 and b = 127.5, hence 64 and not 0.
  const double a = toFloat(S - (K + d * x));
  const double b = toFloat(S - 0.5 * (K + x));
  return Family<T>::out(toFloat(0.5 * a + 0.5 * b));
}

template <class T>
struct CmykToRgb {
  double S;
  void operator()(const T* const* in, T* const* out, uint32_t n) const {
    typedef Family<T> F;
    const T *c = in[0], *m = in[1], *y = in[2], *k = in[3];
    T *r = out[0], *g = out[1], *b = out[2];
    for (uint32_t i = 0; i < n; ++i) {
      const double K = F::in(k[i]);
      // The share left over by black depends on K alone, so it is worked out once for the three
      // channels of a pixel.
      const double d = toFloat(1.0 - K / S);
      r[i] = cmykChannel<T>(S, K, d, F::in(c[i]));
      g[i] = cmykChannel<T>(S, K, d, F::in(m[i]));
      b[i] = cmykChannel<T>(S, K, d, F::in(y[i]));
    }
  }
};

// Each colour is full scale less the mean of its ink and K, so C = 100 and K = 50 at S = 255 give
// R = 180. YiqkToCmyk relies on this relation when it doubles S - R to get C + K back.
template <class T>
struct CmykToRgbk {
  double S;
  void operator()(const T* const* in, T* const* out, uint32_t n) const {
    typedef Family<T> F;
    const T *c = in[0], *m = in[1], *y = in[2], *k = in[3];
    T *r = out[0], *g = out[1], *b = out[2], *ko = out[3];
    for (uint32_t i = 0; i < n; ++i) {
      const double C = F::in(c[i]), M = F::in(m[i]), Y = F::in(y[i]), K = F::in(k[i]);
      r[i] = F::out(S - 0.5 * (C + K));
      g[i] = F::out(S - 0.5 * (M + K));
      b[i] = F::out(S - 0.5 * (Y + K));
      // The minimum of C, M and Y, not the input K.
      ko[i] = F::out(std::min(C, std::min(M, Y)));
    }
  }
};

// Gives the YIQ of the colours CmykToRgbk would produce, in a single step without rounding in
// between. The fourth band is the minimum of the inks here as well, since YiqkToCmyk needs that
// value to separate ink from black.
template <class T>
struct CmykToYiqk {
  double S;
  void operator()(const T* const* in, T* const* out, uint32_t n) const {
    typedef Family<T> F;
    const T *c = in[0], *m = in[1], *y = in[2], *k = in[3];
    T *yo = out[0], *io = out[1], *qo = out[2], *ko = out[3];
    for (uint32_t i = 0; i < n; ++i) {
      const double C = F::in(c[i]), M = F::in(m[i]), Y = F::in(y[i]), K = F::in(k[i]);
      yo[i] = F::out(S - (double)kYk_K * K - (double)kYk_C * C - (double)kYk_M * M - (double)kYk_Y * Y);
      io[i] = F::out(-(double)kIk_C * C + (double)kIk_M * M + (double)kIk_Y * Y);
      qo[i] = F::out(-(double)kQk_C * C + (double)kQk_M * M - (double)kQk_Y * Y);
      ko[i] = F::out(std::min(C, std::min(M, Y)));
    }
  }
};

// Undoes the RGB to YIQ matrix. YIQ (100, 50, 0) gives about 147.26, 85.53 and 45.02, stored as
// 147, 86 and 45 in 8 bits. Strong chroma can push a channel out of range, where F::out holds it
// for integer samples.
template <class T>
struct YiqToRgb {
  double S;
  void operator()(const T* const* in, T* const* out, uint32_t n) const {
    typedef Family<T> F;
    const T *yi = in[0], *ii = in[1], *qi = in[2];
    T *r = out[0], *g = out[1], *b = out[2];
    for (uint32_t i = 0; i < n; ++i) {
      const double Y = F::in(yi[i]), I = F::in(ii[i]), Q = F::in(qi[i]);
      r[i] = F::out((double)kR_I * I + Y + (double)kR_Q * Q);
      g[i] = F::out(Y - (double)kG_I * I - (double)kG_Q * Q);
      b[i] = F::out(Y - (double)kB_I * I + (double)kB_Q * Q);
    }
  }
};

// S - x in float32, held at [0, S].
inline double cmyFromRgb(float s, double x) {
  // An RGB value above s gives 0 and a negative one gives s: with s = 255, 300 becomes 0 and -20
  // becomes 255. NaN fails both tests and is passed on.
  float v = s - toFloat(x);
  if (v < 0.0f) v = 0.0f;
  else if (v >= s) v = s;
  return v;
}

// Goes back to RGB, takes complements, and splits each doubled complement into ink and a shared
// part t. The input K decides how much of the common amount stays in the inks: before rounding,
// the smallest of C, M and Y equals the lesser of u2 and K.
template <class T>
struct YiqkToCmyk {
  double S;
  void operator()(const T* const* in, T* const* out, uint32_t n) const {
    typedef Family<T> F;
    const float s = toFloat(S);
    const T *yi = in[0], *ii = in[1], *qi = in[2], *ki = in[3];
    T *c = out[0], *m = out[1], *y = out[2], *k = out[3];
    for (uint32_t i = 0; i < n; ++i) {
      const double Y = F::in(yi[i]), I = F::in(ii[i]), Q = F::in(qi[i]), K = F::in(ki[i]);
      const double c1 = cmyFromRgb(s, (double)kR_I * I + Y + (double)kR_Q * Q);
      const double m1 = cmyFromRgb(s, Y - (double)kG_I * I - (double)kG_Q * Q);
      const double y1 = cmyFromRgb(s, Y - (double)kB_I * I + (double)kB_Q * Q);
      // With complements 60, 40 and 30 and K = 40, u2 is 60 and t is 60 - 40 = 20, so the inks are
      // 120 - 20 = 100, 80 - 20 = 60 and 60 - 20 = 40. If K reaches u2 or more, t is 0 and the
      // inks are the doubled complements.
      const double u2 = 2.0 * std::min(c1, std::min(m1, y1));
      // A negative or NaN K counts as 0, which makes t equal to u2 and the smallest ink 0.
      const double kPlus = K > 0.0 ? K : 0.0;
      const double t = u2 - std::min(u2, kPlus);
      c[i] = F::out(2.0 * c1 - t);
      m[i] = F::out(2.0 * m1 - t);
      y[i] = F::out(2.0 * y1 - t);
      k[i] = F::out(K);
    }
  }
};

// ------------------------------------------------------ 8-bit kernels
// With uint8 input every product of a float32 coefficient and a sample, and
// every sum of a few of them, is exact in double, so tables of the products
// give the very values of the kernels above, without the multiplications.

struct Products8 {
  // One product for each possible uint8 sample, so the index cannot leave the table.
  double v[256];
  explicit Products8(float coefficient) {
    for (int x = 0; x < 256; ++x) v[x] = (double)coefficient * (double)x;
  }
  double operator[](uint8_t x) const { return v[x]; }
};

struct RgbToGray8 {
  void operator()(const uint8_t* const* in, uint8_t* const* out, uint32_t n) const {
    // The tables are static because the kernel is called once per row; they are filled on the
    // first call and shared from then on. C++11 makes that first filling safe when several threads
    // arrive together.
    static const Products8 tG(kY_G), tR(kY_R), tB(kY_B);
    const uint8_t *r = in[0], *g = in[1], *b = in[2];
    uint8_t* gray = out[0];
    for (uint32_t i = 0; i < n; ++i) gray[i] = Family<uint8_t>::out(tG[g[i]] + tR[r[i]] + tB[b[i]]);
  }
};

// Same sums, in the same order, as RgbToYiq<uint8_t>. S does not enter them, so dispatch8 may use
// this kernel at any scale; YiqToRgb8 and RgbToGray8 are alike in this.
struct RgbToYiq8 {
  void operator()(const uint8_t* const* in, uint8_t* const* out, uint32_t n) const {
    static const Products8 yG(kY_G), yR(kY_R), yB(kY_B), iR(kI_R), iG(kI_G), iB(kI_B), qR(kQ_R), qG(kQ_G),
        qB(kQ_B);
    typedef Family<uint8_t> F;
    const uint8_t *r = in[0], *g = in[1], *b = in[2];
    uint8_t *yo = out[0], *io = out[1], *qo = out[2];
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t R = r[i], G = g[i], B = b[i];
      yo[i] = F::out(yG[G] + yR[R] + yB[B]);
      io[i] = F::out(iR[R] - iG[G] - iB[B]);
      qo[i] = F::out(qR[R] - qG[G] + qB[B]);
    }
  }
};

struct YiqToRgb8 {
  void operator()(const uint8_t* const* in, uint8_t* const* out, uint32_t n) const {
    static const Products8 rI(kR_I), rQ(kR_Q), gI(kG_I), gQ(kG_Q), bI(kB_I), bQ(kB_Q);
    typedef Family<uint8_t> F;
    const uint8_t *yi = in[0], *ii = in[1], *qi = in[2];
    uint8_t *r = out[0], *g = out[1], *b = out[2];
    for (uint32_t i = 0; i < n; ++i) {
      // Y has the coefficient 1 in all three sums, so it needs no table.
      const double Y = yi[i];
      const uint8_t I = ii[i], Q = qi[i];
      r[i] = F::out(rI[I] + Y + rQ[Q]);
      g[i] = F::out(Y - gI[I] - gQ[Q]);
      b[i] = F::out(Y - bI[I] + bQ[Q]);
    }
  }
};

// The remaining 8-bit kernels depend on S and hold only for S = 255.
struct CmykToYiqk8 {
  void operator()(const uint8_t* const* in, uint8_t* const* out, uint32_t n) const {
    static const Products8 yK(kYk_K), yC(kYk_C), yM(kYk_M), yY(kYk_Y), iC(kIk_C), iM(kIk_M), iY(kIk_Y), qC(kQk_C),
        qM(kQk_M), qY(kQk_Y);
    typedef Family<uint8_t> F;
    const uint8_t *c = in[0], *m = in[1], *y = in[2], *k = in[3];
    uint8_t *yo = out[0], *io = out[1], *qo = out[2], *ko = out[3];
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t C = c[i], M = m[i], Y = y[i], K = k[i];
      yo[i] = F::out(255.0 - yK[K] - yC[C] - yM[M] - yY[Y]);
      io[i] = F::out(-iC[C] + iM[M] + iY[Y]);
      qo[i] = F::out(-qC[C] + qM[M] - qY[Y]);
      // The minimum of three uint8 samples is already in range and whole, so it skips F::out.
      ko[i] = std::min(C, std::min(M, Y));
    }
  }
};

// Every (K, x) pair of the two-model formula, worked out once.
struct CmykTable8 {
  // Indexed by K first, so the three channels of a pixel look into one 256-byte row. The whole
  // table takes 64 KB.
  uint8_t v[256][256];
  CmykTable8() {
    for (int k = 0; k < 256; ++k) {
      // Same expression and same float32 step as in CmykToRgb with S = 255. Both must change
      // together, or 8-bit results would depend on which kernel dispatch8 picks.
      const double d = toFloat(1.0 - k / 255.0);
      for (int x = 0; x < 256; ++x) v[k][x] = cmykChannel<uint8_t>(255.0, k, d, x);
    }
  }
};

struct CmykToRgb8 {
  void operator()(const uint8_t* const* in, uint8_t* const* out, uint32_t n) const {
    static const CmykTable8 table;
    const uint8_t *c = in[0], *m = in[1], *y = in[2], *k = in[3];
    uint8_t *r = out[0], *g = out[1], *b = out[2];
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* row = table.v[k[i]];
      r[i] = row[c[i]];
      g[i] = row[m[i]];
      b[i] = row[y[i]];
    }
  }
};

// floor(255 - (C + K) / 2 + 0.5) = 255 - floor((C + K) / 2).
struct CmykToRgbk8 {
  void operator()(const uint8_t* const* in, uint8_t* const* out, uint32_t n) const {
    const uint8_t *c = in[0], *m = in[1], *y = in[2], *k = in[3];
    uint8_t *r = out[0], *g = out[1], *b = out[2], *ko = out[3];
    for (uint32_t i = 0; i < n; ++i) {
      const unsigned K = k[i];
      // The sum is formed as unsigned and reaches at most 510, so the shifted value is at most 255
      // and the difference cannot wrap. C = 100 and K = 51 give 151 >> 1 = 75 and R = 180, just as
      // 179.5 rounds up in the general kernel.
      r[i] = (uint8_t)(255u - ((c[i] + K) >> 1));
      g[i] = (uint8_t)(255u - ((m[i] + K) >> 1));
      b[i] = (uint8_t)(255u - ((y[i] + K) >> 1));
      ko[i] = std::min(c[i], std::min(m[i], y[i]));
    }
  }
};

template <class T>
struct GrayToRgb {
  double S;
  void operator()(const T* const* in, T* const* out, uint32_t n) const {
    // Samples are copied bit for bit, so float32 values are neither rounded nor clamped. memcpy
    // requires that the destination bands do not overlap the source band.
    const size_t bytes = (size_t)n * sizeof(T);
    for (int b = 0; b < 3; ++b) std::memcpy(out[b], in[0], bytes);
  }
};

// ----------------------------------------------------------- row loops

struct PairInfo {
  // The two colour spaces of a conversion and the number of bands its kernel reads and writes.
  CVIColorSpace source, target;
  uint16_t inBands, outBands;
};

const PairInfo& pairInfo(CVIColorConversion c) {
  // The rows must stand in the order of the CVIColorConversion enumerators, because the
  // enumerator's value is the index. A new conversion needs a row here, the larger size, the
  // larger loop bound in find and a case in dispatch.
  static const PairInfo kPairs[9] = {
      {CVIColorSpace::RGB, CVIColorSpace::CMYK, 3, 4},       {CVIColorSpace::RGB, CVIColorSpace::Grayscale, 3, 1},
      {CVIColorSpace::RGB, CVIColorSpace::YIQ, 3, 3},        {CVIColorSpace::Grayscale, CVIColorSpace::RGB, 1, 3},
      {CVIColorSpace::CMYK, CVIColorSpace::RGB, 4, 3},       {CVIColorSpace::CMYK, CVIColorSpace::RGBK, 4, 4},
      {CVIColorSpace::CMYK, CVIColorSpace::YIQK, 4, 4},      {CVIColorSpace::YIQ, CVIColorSpace::RGB, 3, 3},
      {CVIColorSpace::YIQK, CVIColorSpace::CMYK, 4, 4},
  };
  return kPairs[(int)c];
}

template <class T, class Kernel>
void runRows(const Kernel& kernel, const CVIBandRowTable& dst, const CVIBandRowTable& src, uint16_t inBands,
             uint16_t outBands, uint32_t rows, uint32_t columns) {
  // Four is the largest band count in the pair table. Entries beyond inBands or outBands stay
  // unset, so a kernel may touch only as many bands as its pair states.
  const T* in[4];
  T* out[4];
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint16_t b = 0; b < inBands; ++b) in[b] = reinterpret_cast<const T*>(src.row(b, r));
    for (uint16_t b = 0; b < outBands; ++b) out[b] = reinterpret_cast<T*>(dst.row(b, r));
    kernel(in, out, columns);
  }
}

// The choice of kernel is made once per call, outside the row and pixel loops. The kernel type is
// a template argument of runRows, so its call can be inlined.
template <class T>
void dispatch(CVIColorConversion c, double S, const CVIBandRowTable& dst, const CVIBandRowTable& src, uint32_t rows,
              uint32_t columns) {
  const PairInfo& p = pairInfo(c);
  const uint16_t ib = p.inBands, ob = p.outBands;
  switch (c) {
    case CVIColorConversion::RgbToCmyk: runRows<T>(RgbToCmyk<T>{S}, dst, src, ib, ob, rows, columns); break;
    case CVIColorConversion::RgbToGray: runRows<T>(RgbToGray<T>{S}, dst, src, ib, ob, rows, columns); break;
    case CVIColorConversion::RgbToYiq: runRows<T>(RgbToYiq<T>{S}, dst, src, ib, ob, rows, columns); break;
    case CVIColorConversion::GrayToRgb: runRows<T>(GrayToRgb<T>{S}, dst, src, ib, ob, rows, columns); break;
    case CVIColorConversion::CmykToRgb: runRows<T>(CmykToRgb<T>{S}, dst, src, ib, ob, rows, columns); break;
    case CVIColorConversion::CmykToRgbk: runRows<T>(CmykToRgbk<T>{S}, dst, src, ib, ob, rows, columns); break;
    case CVIColorConversion::CmykToYiqk: runRows<T>(CmykToYiqk<T>{S}, dst, src, ib, ob, rows, columns); break;
    case CVIColorConversion::YiqToRgb: runRows<T>(YiqToRgb<T>{S}, dst, src, ib, ob, rows, columns); break;
    case CVIColorConversion::YiqkToCmyk: runRows<T>(YiqkToCmyk<T>{S}, dst, src, ib, ob, rows, columns); break;
  }
}

// Uses the 8-bit kernels where one applies and otherwise falls through to the general ones. RGB to
// CMYK, grey to RGB and YIQK to CMYK have no special form and take the default case.
void dispatch8(CVIColorConversion c, double S, const CVIBandRowTable& dst, const CVIBandRowTable& src,
               uint32_t rows, uint32_t columns) {
  typedef uint8_t T;
  const PairInfo& p = pairInfo(c);
  const uint16_t ib = p.inBands, ob = p.outBands;
  // An exact comparison, since the constants in the three kernels it guards are built for 255; a
  // scale of 254 goes to the general kernel.
  const bool fullScale = S == 255.0;
  switch (c) {
    case CVIColorConversion::RgbToGray: runRows<T>(RgbToGray8(), dst, src, ib, ob, rows, columns); return;
    case CVIColorConversion::RgbToYiq: runRows<T>(RgbToYiq8(), dst, src, ib, ob, rows, columns); return;
    case CVIColorConversion::YiqToRgb: runRows<T>(YiqToRgb8(), dst, src, ib, ob, rows, columns); return;
    case CVIColorConversion::CmykToRgb:
      if (fullScale) return runRows<T>(CmykToRgb8(), dst, src, ib, ob, rows, columns);
      break;
    case CVIColorConversion::CmykToRgbk:
      if (fullScale) return runRows<T>(CmykToRgbk8(), dst, src, ib, ob, rows, columns);
      break;
    case CVIColorConversion::CmykToYiqk:
      if (fullScale) return runRows<T>(CmykToYiqk8(), dst, src, ib, ob, rows, columns);
      break;
    default: break;
  }
  dispatch<T>(c, S, dst, src, rows, columns);
}

}  // namespace

// ------------------------------------------------------------- public

bool CVIColorConversions::find(CVIColorSpace source, CVIColorSpace target, CVIColorConversion& conversion) {
  // On failure the caller's conversion is left as it was, so the return value has to be checked
  // before it is used.
  for (int i = 0; i < 9; ++i) {
    const PairInfo& p = pairInfo((CVIColorConversion)i);
    if (p.source == source && p.target == target) {
      conversion = (CVIColorConversion)i;
      return true;
    }
  }
  return false;
}

CVIColorSpace CVIColorConversions::sourceSpace(CVIColorConversion c) { return pairInfo(c).source; }
CVIColorSpace CVIColorConversions::targetSpace(CVIColorConversion c) { return pairInfo(c).target; }

double CVIColorConversions::fullScale(CVIDataType type) {
  switch (type) {
    case CVIDataType::Uint8: return 255.0;
    case CVIDataType::Uint16: return 65535.0;
    case CVIDataType::Float32: return (double)FLT_MAX;
    default: return 0.0;
  }
}

CV_STATUS CVIColorConversions::convertRows(CVIColorConversion conversion, CVIDataType type, uint32_t columns,
                                           CVISceneBuffer& destination, CVISceneBuffer& source, uint32_t rows,
                                           double S) {
  if (type != CVIDataType::Uint8 && type != CVIDataType::Uint16 && type != CVIDataType::Float32)
    return CV_FILTER_UNSUPPORTED_DATATYPE;
  // The kernels reach the samples through reinterpret_cast to the given type, so a buffer of
  // another type would be read with the wrong sample size.
  if (destination.getPixelProps().getDataType() != type || source.getPixelProps().getDataType() != type)
    return CV_FILTER_UNSUPPORTED_DATATYPE;
  const PairInfo& p = pairInfo(conversion);
  // Extra bands are allowed on both sides; the kernels neither read nor write them.
  if (source.getNumBands() < p.inBands || destination.getNumBands() < p.outBands)
    return CV_COLOR_UNSUPPORTED_COLORSPACE;
  columns = std::min(columns, std::min(source.getNumCols(), destination.getNumCols()));
  rows = std::min(rows, std::min(source.getNumRows(), destination.getNumRows()));
  if (columns == 0 || rows == 0) return CV_OK;

  // Both tables exist before the first sample is written, so a failed allocation leaves the
  // destination untouched. If the second one throws, the first is freed by its destructor.
  CVIBandRowTable src(source, rows);
  CVIBandRowTable dst(destination, rows);
  switch (type) {
    case CVIDataType::Uint8: dispatch8(conversion, S, dst, src, rows, columns); break;
    case CVIDataType::Uint16: dispatch<uint16_t>(conversion, S, dst, src, rows, columns); break;
    // Only Float32 can get here, because other types were turned away at the top.
    default: dispatch<float>(conversion, S, dst, src, rows, columns); break;
  }
  return CV_OK;
}

}  // namespace Corvane
