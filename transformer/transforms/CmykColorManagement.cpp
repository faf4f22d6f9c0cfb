#include "transformer/transforms/CmykColorManagement.h"

#include <cmath>
#include <cstring>

namespace Corvane {

namespace {

// The double nearest to 1 / 2.2.
constexpr double kGammaExponent = 0.45454545454545453;

constexpr int kGridStep = 65536 / (cmykGridSize - 1);

inline const uint16_t* gridNode(int c, int m, int y, int k) {
  return cmykLabGrid + (size_t)((((c * 7 + m) * 7 + y) * 7 + k) * 3);
}

inline double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// The encoded code of a linear value in [0, 1].
inline int gammaCode(double v) { return (int)(255.0 * std::pow(v, kGammaExponent)); }

// The first-order interpolation of each channel from the base node along
// each axis, and its 8-bit code.
template <int Level(int)>
inline void interpolateLab(int c, int m, int y, int k, int out[3]) {
  constexpr int S = kGridStep;
  const int vc = cmykCurves[4 * c + 0], vm = cmykCurves[4 * m + 1];
  const int vy = cmykCurves[4 * y + 2], vk = cmykCurves[4 * k + 3];
  const int qc = vc / S, rc = vc % S, qm = vm / S, rm = vm % S;
  const int qy = vy / S, ry = vy % S, qk = vk / S, rk = vk % S;
  const uint16_t* base = gridNode(qc, qm, qy, qk);
  const uint16_t* ny = gridNode(qc, qm, qy + 1, qk);
  const uint16_t* nk = gridNode(qc, qm, qy, qk + 1);
  const uint16_t* nm = gridNode(qc, qm + 1, qy, qk);
  const uint16_t* nc = gridNode(qc + 1, qm, qy, qk);
  for (int j = 0; j < 3; ++j) {
    const int32_t b = base[j];
    // Neighbours differ by at most 13056 and remainders stay below 13107:
    // the sum fits in 32 bits.
    const int32_t sum = (ny[j] - b) * ry + (nk[j] - b) * rk + (nm[j] - b) * rm + (nc[j] - b) * rc;
    double value = (double)sum / S + b;
    if (value < 0.0) value = 0.0;
    if (value > 65535.0) value = 65535.0;
    out[j] = Level((int)value);
  }
}

int nearestLevelOfTable(int v) { return nearestLevel(v, labLevels, 255); }

// labLevels[i] is 257 i, so the nearest level is v / 257 or the next one;
// ties go to the lower index, as in the bisection.
inline int nearestLabLevelInline(int v) {
  if (v <= 0) return 0;
  if (v >= 65535) return 255;
  const int i = v / 257;
  return 257 * (i + 1) - v < v - 257 * i ? i + 1 : i;
}

inline uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
inline double valueOf(uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// What the fast road needs, made once: the parts of labToRgb that depend
// on one code each, and the thresholds of the gamma step. threshold[n] is
// the smallest double in [0, 1] whose code is at least n, found by
// bisection over the bit patterns of the doubles with the power function
// itself; bucket[i] is the code at i / 65536, where the search for a value
// of that bucket starts (no bucket holds more than two thresholds).
struct FastRoad {
  static constexpr int kBuckets = 65536;
  double fy[256];
  double da[256];
  double db[256];
  double threshold[258];
  uint8_t bucket[kBuckets + 1];

  FastRoad() {
    for (int i = 0; i < 256; ++i) {
      const double L = i * 100 / 255.0;
      fy[i] = (L + 16.0) / 116.0;
      da[i] = (i - 128) / 500.0;
      db[i] = (i - 128) / 200.0;
    }
    threshold[0] = 0.0;
    for (int n = 1; n <= 255; ++n) {
      uint64_t lo = bitsOf(0.0), hi = bitsOf(1.0);  // code(lo) < n <= code(hi)
      while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (gammaCode(valueOf(mid)) >= n) hi = mid;
        else lo = mid;
      }
      threshold[n] = valueOf(hi);
    }
    threshold[256] = 2.0;
    threshold[257] = 3.0;
    int n = 0;
    for (int i = 0; i <= kBuckets; ++i) {
      const double v = (double)i / kBuckets;
      while (n < 255 && threshold[n + 1] <= v) ++n;
      bucket[i] = (uint8_t)n;
    }
  }

  int code(double v) const {
    v = v < 0.0 ? 0.0 : v;
    v = v > 1.0 ? 1.0 : v;
    int n = bucket[(int)(v * kBuckets)];
    n += v >= threshold[n + 1];
    n += v >= threshold[n + 1];
    while (v >= threshold[n + 1]) ++n;
    // Within a hair of a threshold the power function itself decides, so
    // that a last-bit wobble of pow can never change a byte; 0 and 1 are
    // exact powers.
    const bool nearLow = (v - threshold[n] <= threshold[n] * 1e-12) & (v != 0.0) & (v != 1.0);
    const bool nearHigh = threshold[n + 1] - v <= threshold[n + 1] * 1e-12;
    if (nearLow | nearHigh) return gammaCode(v);
    return n;
  }

  void labToRgb(int l, int a, int b, uint8_t rgb[3]) const {
    const double y3 = fy[l];
    const double fx = y3 + da[a];
    const double fz = y3 - db[b];
    const double X = 0.9505 * (fx * fx * fx);
    const double Y = y3 * y3 * y3;
    const double Z = 1.0891 * (fz * fz * fz);
    rgb[0] = (uint8_t)code(3.5058 * X - 1.7397 * Y - 0.544 * Z);
    rgb[1] = (uint8_t)code(-1.069 * X + 1.9778 * Y + 0.0352 * Z);
    rgb[2] = (uint8_t)code(0.0563 * X - 0.197 * Y + 1.0501 * Z);
  }
};

const FastRoad& fastRoad() {
  static const FastRoad road;
  return road;
}

}  // namespace

int nearestLevel(int value, const uint16_t* levels, int hi) {
  int lo = 0;
  while (hi - lo != 1) {
    const int mid = (hi + lo) / 2;
    if (value > levels[mid]) lo = mid;
    else hi = mid;
  }
  return levels[hi] - value < value - levels[lo] ? hi : lo;
}

int nearestLabLevel(int v) { return nearestLabLevelInline(v); }

void cmykToLab(int c, int m, int y, int k, int& outL, int& outA, int& outB) {
  int lab[3];
  interpolateLab<nearestLevelOfTable>(c, m, y, k, lab);
  outL = lab[0];
  outA = lab[1];
  outB = lab[2];
}

void labToRgb(int l, int a, int b, int& outR, int& outG, int& outB) {
  const double L = l * 100 / 255.0;
  const double fy = (L + 16.0) / 116.0;
  const double fx = fy + (a - 128) / 500.0;
  const double fz = fy - (b - 128) / 200.0;
  const double X = 0.9505 * (fx * fx * fx);
  const double Y = fy * fy * fy;
  const double Z = 1.0891 * (fz * fz * fz);
  const double R = 3.5058 * X - 1.7397 * Y - 0.544 * Z;
  const double G = -1.069 * X + 1.9778 * Y + 0.0352 * Z;
  const double B = 0.0563 * X - 0.197 * Y + 1.0501 * Z;
  outR = gammaCode(clamp01(R));
  outG = gammaCode(clamp01(G));
  outB = gammaCode(clamp01(B));
}

void labToRgbFast(int l, int a, int b, uint8_t rgb[3]) { fastRoad().labToRgb(l, a, b, rgb); }

void cmykToRgb(int c, int m, int y, int k, uint8_t rgb[3]) {
  int lab[3];
  interpolateLab<nearestLabLevelInline>(c, m, y, k, lab);
  fastRoad().labToRgb(lab[0], lab[1], lab[2], rgb);
}

}  // namespace Corvane
