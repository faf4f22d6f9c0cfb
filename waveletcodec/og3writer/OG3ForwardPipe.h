// Pipelined forward 5/3 wavelet of the writer: rows of 32-bit samples go in
// from the top; every level keeps two row pairs per band and hands out one
// row of each of its subbands for every two input rows. The exact inverse is
// the synthesis of OG3WaveletDecoder.
//
// Subbands follow the image record: level n (1 = coarsest, L = finest) owns
// 4n - 3 (correction band: what clamping the low-low values into the
// coefficient window cut off), 4n - 2 (HL), 4n - 1 (LH), 4n (HH); subband 0
// is the final low-low band.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/support/CVStatus.h"
#include "waveletcodec/og3/OG3BandTransform.h"

namespace Corvane {

// Receives subband rows in row order per subband: row y of subband s, one
// pointer per band to `width` samples (valid during the call).
class OG3SubbandRowSink {
 public:
  virtual ~OG3SubbandRowSink() {}
  virtual CV_STATUS putRow(uint32_t subband, int32_t y, const int32_t* const* rows, int32_t width) = 0;
};

class FPipeSeg;

class FPipe {
 public:
  virtual ~FPipe();

  // Null when an argument is unusable (width or height 0, no bands) or memory
  // runs out. low and high are the coefficient window of the low-low values.
  static FPipe* create(int32_t width, int32_t height, uint16_t bands, uint8_t levels, int32_t low, int32_t high,
                       const RoundingTable& rounding, OG3SubbandRowSink* sink);

  // Feeds count rows: band b's row i at rows[b] + i * stride. The first feed
  // of the image holds an odd number of rows, every later one an even number;
  // only the feed marked last may hold any number, and it flushes every level.
  // 2009 for no rows, null rows, a feed that breaks that pairing or rows
  // beyond the image height; statuses of the sink pass through.
  CV_STATUS feed(const int32_t* const* rows, int64_t stride, int32_t count, bool last);

  // Subbands that received rows during the last feed (one flag per subband).
  const std::vector<uint8_t>& gained() const { return m_gained; }
  uint32_t subbandCount() const { return 4u * m_levels + 1; }

 private:
  friend class FPipeSeg;
  FPipe() {}
  CV_STATUS emit(uint32_t subband, int32_t y, const int32_t* const* rows, int32_t width);

  uint8_t m_levels = 0;
  uint16_t m_bands = 0;
  int32_t m_width = 0, m_height = 0;
  int32_t m_rowsFed = 0;
  bool m_finished = false;
  std::vector<FPipeSeg*> m_segs;  // finest first
  OG3SubbandRowSink* m_sink = nullptr;
  std::vector<uint8_t> m_gained;
  std::vector<int32_t> m_rowCount;  // rows emitted per subband
  std::vector<const int32_t*> m_ptrs;
};

// The lifting steps on one row of n samples in place (n = 1: unchanged):
// predict x[2k+1] -= R2(x[2k] + x[2k+2]), then update x[2k] += R4(x[2k-1] +
// x[2k+1]), with whole-sample symmetric extension at both ends.
void forwardLiftRow(int32_t* x, int32_t n);

}  // namespace Corvane
