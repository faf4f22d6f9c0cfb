// The two roundings of the reversible 5/3 lifting shared by the forward and
// the inverse wavelet: s / 4 and s / 2 rounded to the nearest integer, ties to
// even, with shifts and masks only (arithmetic right shifts of signed values).
// Sums wrap in 32 bits instead of overflowing, so that corrupt coefficients
// give wrong samples and never undefined behaviour.
#pragma once

#include <cstdint>

namespace Corvane {
namespace og3lift {

inline int32_t add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t sub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }

inline int32_t r4(int32_t s) { return (s >> 2) + (((s >> 2) | s) & (s >> 1) & 1); }
inline int32_t r2(int32_t s) { return (s >> 1) + (s & (s >> 1) & 1); }

// Whole-sample symmetric reflection of position p into [0, n - 1] (n >= 2).
inline int32_t reflect(int32_t p, int32_t n) {
  while (p < 0 || p >= n) {
    if (p < 0) p = -p;
    if (p >= n) p = 2 * (n - 1) - p;
  }
  return p;
}

}  // namespace og3lift
}  // namespace Corvane
