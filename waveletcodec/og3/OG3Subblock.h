// Bit-plane coding of one subblock: every band of the subblock is coded on
// its own as a run of bit planes, one chunk per plane (an MQ segment or the
// same decisions as raw bits), with one raster pass per plane and the
// significance, sign and refinement contexts kept in a state word per
// coefficient.
//
// Coefficients are 32-bit; while coded they are sign-magnitude (bit 31 the
// sign). Plane p (1 to 31) carries magnitude bit 31 - p; plane 0 is never
// coded. Each band has 32 chunk slots indexed by plane.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/support/CVStatus.h"
#include "waveletcodec/og3/CVMQCoder.h"
#include "waveletcodec/og3/OG3ImageInfo.h"
#include "waveletcodec/og3/OG3PlaneData.h"

namespace Corvane {

constexpr int OG3_PLANES = 32;

// Geometry of one subblock and its coded window (the part inside the image's
// valid region; the whole subblock for an image that is no extract). Only
// window coefficients are coded; the others are zero.
struct SubblockDesc {
  uint16_t bands = 0;
  uint8_t subband = 0;
  uint32_t index = 0;
  uint16_t width = 0, height = 0;
  int32_t firstCol = 1, lastCol = 0, firstRow = 1, lastRow = 0;

  bool windowEmpty() const { return lastCol < firstCol || lastRow < firstRow; }
  int64_t windowCount() const {
    return windowEmpty() ? 0 : (int64_t)(lastCol - firstCol + 1) * (lastRow - firstRow + 1);
  }
  // From the image record; subband s and index i must exist.
  static SubblockDesc build(const OG3ImageInfo& info, uint32_t s, uint32_t i);
  // A desc without an image record (whole-subblock window), for callers and
  // tests that code free-standing blocks.
  static SubblockDesc whole(uint16_t bands, uint8_t subband, uint16_t width, uint16_t height);
};

// Significance context tables: A for subband 0 and s mod 4 = 1 or 3, B (h and
// v exchanged) for s mod 4 = 2, C for s mod 4 = 0.
const uint8_t* significanceTable(uint32_t subband);

// Distortion tables: 257 floats, entry 0 the subband weight W (1.0 as built),
// then S[0..127] and R[0..127].
void buildDistortionTables(float table[257]);
// 1 for s = 0; 4^-(g + k) for s >= 1 with g = (s - 1) / 4 and k = 0, 1, 1, 2.
float subbandWeight(uint32_t subband);

// Decoder of subblocks, reusable: its state array, MQ decoder and per-band
// plane limits are kept between calls, so that a decode allocates nothing
// once the largest subblock size has been seen.
class SubblockDecode {
 public:
  SubblockDecode();
  virtual ~SubblockDecode();

  // Decodes the subblock into the band buffers: band b's coefficient (row r,
  // column c) at origins[b][r * stride + c], zeroed first, two's complement
  // afterwards with the reconstruction offset. slots holds slotsPerBand
  // chunks per band, band-major; planes at or beyond 32 are ignored.
  // 2005 for data in plane 0 (bit 31), which no encoder writes and which
  // would overflow the coefficient; 2012 when the work arrays cannot grow.
  CV_STATUS decodeSubblock(const SubblockDesc& desc, const SubblockChunk* slots, uint32_t slotsPerBand,
                           int32_t* const* origins, int64_t stride);

  // First and last plane of each band of the last decode (32/31: no data).
  uint8_t firstPlane(uint16_t band) const { return m_first[band]; }
  uint8_t lastPlane(uint16_t band) const { return m_last[band]; }

 private:
  CV_STATUS prepare(const SubblockDesc& desc);

  std::vector<uint32_t> m_state;
  std::vector<uint8_t> m_first, m_last;
  CVMQDecoder m_mq;
};

// Encoder of subblocks, reusable like the decoder.
class SubblockEncode {
 public:
  SubblockEncode();
  virtual ~SubblockEncode();

  // Codes every band of the subblock into slots[b * 32 + p] (every slot is
  // reset first). Unless prepared, window coefficients are turned into
  // sign-magnitude in place (and stay so). distortion is a 257-entry table
  // whose entry 0 is the subband weight. A band with no non-zero window
  // coefficient codes nothing. 2012 when the work arrays cannot be allocated
  // (slots already set stay set); statuses of the MQ coder pass through.
  CV_STATUS encodeSubblock(const SubblockDesc& desc, int32_t* const* origins, int64_t stride,
                           SubblockChunk* slots, const float* distortion, bool prepared = false,
                           bool forceRaw = false);

  // The two halves of encodeSubblock, for callers that look at a subblock
  // before coding it (the rate optimiser's re-coding of merged or offset
  // subblocks). measurePlanes turns window coefficients into sign-magnitude
  // unless prepared and finds every band's plane range: first plane the
  // smallest p with 2^(31 - p) <= the largest magnitude, last plane 31; a
  // band without a non-zero coefficient keeps first 31 and last 0.
  // encodeBands then codes every band from its first plane to its last into
  // slots[b * 32 + p] (slots are not reset). 2012 when the work arrays
  // cannot be allocated.
  CV_STATUS measurePlanes(const SubblockDesc& desc, int32_t* const* origins, int64_t stride, bool prepared);
  CV_STATUS encodeBands(const SubblockDesc& desc, int32_t* const* origins, int64_t stride, SubblockChunk* slots,
                        const float* distortion, bool forceRaw = false);

  uint8_t firstPlane(uint16_t band) const { return m_first[band]; }
  uint8_t lastPlane(uint16_t band) const { return m_last[band]; }
  bool bandHasData(uint16_t band) const { return m_first[band] <= m_last[band]; }

 private:
  std::vector<uint32_t> m_state;
  std::vector<uint8_t> m_decisions, m_work;
  std::vector<uint8_t> m_first, m_last;
};

// One-shot forms.
CV_STATUS decodeSubblock(const SubblockDesc& desc, const SubblockChunk* slots, uint32_t slotsPerBand,
                         int32_t* const* origins, int64_t stride);
CV_STATUS encodeSubblock(const SubblockDesc& desc, int32_t* const* origins, int64_t stride, SubblockChunk* slots,
                         const float* distortion, bool prepared = false, bool forceRaw = false);

}  // namespace Corvane
