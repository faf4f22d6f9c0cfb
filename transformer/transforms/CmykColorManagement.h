// The colour-managed road from CMYK to 8-bit RGB: a fixed characterisation
// of a printing process, built into the library as constant tables.
//
//   1. each of C, M, Y, K (0..255) passes its input curve (cmykCurves);
//   2. the four curved values interpolate a 4-D grid of CIE L*a*b* values
//      (cmykLabGrid), from the base corner along each axis separately;
//   3. each channel is quantised to an 8-bit L*a*b* code (nearestLevel
//      against labLevels);
//   4. the codes go to XYZ under D65 (cubes, no linear segment near black),
//      to linear RGB through a fixed matrix, and are gamma-encoded with
//      1/2.2 and truncated.
// Paper white therefore comes out as (253, 253, 253) and full black as
// (17, 17, 17): that is what stored renderings hold, so it is kept.
//
// The tables come from tools/cmyktables/make_cmyk_tables.py (rules: curves
// non-decreasing from 0 to 65535, M = Y = K; grid values multiples of 256,
// the index-6 nodes repeating index 5, neighbouring nodes at most 13056
// apart). Nothing is read at run time and nothing can change.
//
// Every routine is reentrant and allocates nothing. cmykToRgb and
// labToRgbFast give exactly the bytes of cmykToLab followed by labToRgb; they
// replace the three power evaluations per pixel with threshold tables made
// once from the same power function.
#pragma once

#include <cstdint>

namespace Corvane {

// Grid nodes per axis with values of their own; the grid step is
// 65536 / (N - 1) = 13107.
constexpr int32_t cmykGridSize = 6;
// 256 entries of four curves, interleaved C, M, Y, K.
extern const uint16_t cmykCurves[256 * 4];
// 7^4 nodes of (L, a, b), node (c, m, y, k) at ((c*7 + m)*7 + y)*7 + k; each
// value is 256 times an 8-bit L*a*b* code (L8 = L*.255/100, a8 = a* + 128,
// b8 = b* + 128).
extern const uint16_t cmykLabGrid[7 * 7 * 7 * 7 * 3];
// The 16-bit level of each 8-bit code: 257 i.
extern const uint16_t labLevels[256];

// Index 0..hi of the entry of a non-decreasing table nearest to value, by
// bisection; a tie goes to the lower index. Below t[0] gives 0, above t[hi]
// gives hi.
int nearestLevel(int value, const uint16_t* levels, int hi);
// nearestLevel (value, labLevels, 255) by arithmetic instead of bisection.
int nearestLabLevel(int value);

// Four ink values 0..255 to three 8-bit L*a*b* codes.
void cmykToLab(int c, int m, int y, int k, int& outL, int& outA, int& outB);

// Three 8-bit L*a*b* codes to RGB 0..255 (one power evaluation per channel).
void labToRgb(int l, int a, int b, int& outR, int& outG, int& outB);

// labToRgb's exact bytes without the power evaluations (codes 0..255).
void labToRgbFast(int l, int a, int b, uint8_t rgb[3]);

// cmykToLab then labToRgb, inks 0..255, exactly as the two routines.
void cmykToRgb(int c, int m, int y, int k, uint8_t rgb[3]);

// A float ink as the curves take it: truncated toward zero and limited to
// 0..255; NaN gives 0.
inline int inkFromFloat(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return (int)v;
}

}  // namespace Corvane
