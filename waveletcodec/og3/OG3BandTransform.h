// Reversible three-band integer transforms that the codec applies across the
// first three bands in the wavelet domain (RGB and CMYK images), and the
// rounding tables of the forward wavelet's lifting steps.
//
// T10 (codes 10 and 13) is the writer's decorrelation, T4 (codes 4 and 7) its
// exact inverse. An image records the code its writer applied; the decoder
// applies the transform of inverseBandCode(code). Code 1 is no transform.
#pragma once

#include <cstdint>

#include "foundation/support/CVStatus.h"

namespace Corvane {

enum : uint8_t {
  OG3_BAND_TRANSFORM_NONE = 1,
  OG3_BAND_TRANSFORM_T4 = 4,
  OG3_BAND_TRANSFORM_T4B = 7,
  OG3_BAND_TRANSFORM_T10 = 10,
  OG3_BAND_TRANSFORM_T10B = 13,
  OG3_BAND_TRANSFORM_INVALID = 254,
};

// 1 -> 1, 4 -> 10, 7 -> 13, 10 -> 4, 13 -> 7, anything else 254.
uint8_t inverseBandCode(uint32_t code);

// 0 when an image with this recorded transform code and band count can be
// decoded: code 1 with any band count, codes 4, 7, 10 and 13 with at least
// three bands. Any other code, or a transform code on fewer than three bands,
// gives 2005: the transform would read and write bands that do not exist.
// Image open refuses such a record before any decode starts.
CV_STATUS checkBandTransform(uint32_t code, uint32_t bandCount);

// Applies the transform of `code` in place to `count` samples of bands 0, 1
// and 2 (sample i at bands[b][i * stride]). Codes other than 4, 7, 10 and 13
// change nothing.
void bandTransform(uint32_t code, int32_t* const* bands, int32_t stride, int32_t count);

// bandTransform over rowCount rows: after each row every band pointer (of a
// copy) advances by rowStep samples. Code 1 does nothing. 2009 when a
// transform code meets fewer than three bands.
CV_STATUS bandTransformRows(uint32_t code, int32_t* const* bands, uint32_t bandCount, int64_t rowStep,
                            int32_t rowCount, int32_t stride, int32_t samplesPerRow);

// The two transforms on one triple (exposed for tests and for callers that
// transform a single pixel).
void bandTransformT10(int32_t& u, int32_t& v, int32_t& w);
void bandTransformT4(int32_t& p, int32_t& r, int32_t& q);

// Rounding tables of the forward lifting steps: T2 (7 entries, indexed by the
// remainder of a sum divided by 4, plus 3) and T4 (15 entries, indexed by the
// remainder divided by 8, plus 7). Type 1 rounds half to even, the rounding
// that the synthesis mirrors; type 2 is the alternative table.
class RoundingTable {
 public:
  RoundingTable();
  virtual ~RoundingTable() {}

  // 0 for type 1 or 2; any other type leaves the table unchanged and returns 1.
  int32_t init(int32_t type);

  const int32_t* t2() const { return m_t2; }
  const int32_t* t4() const { return m_t4; }
  int32_t type() const { return m_type; }

  // The predict correction (s + T2[(s rem 4) + 3]) / -2 and the update
  // correction (t + T4[(t rem 8) + 7]) / 4, with truncating division.
  int32_t predict(int32_t s) const { return (s + m_t2[s % 4 + 3]) / -2; }
  int32_t update(int32_t t) const { return (t + m_t4[t % 8 + 7]) / 4; }

 private:
  const int32_t* m_t2;
  const int32_t* m_t4;
  int32_t m_type;
};

}  // namespace Corvane
