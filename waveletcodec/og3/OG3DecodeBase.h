// The subband decode cache between the synthesis and the plane store: one
// decoded strip (one row of subblocks, for the columns asked for) per
// subband, decoded on demand, with the image's band transform undone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIImageStage.h"
#include "waveletcodec/og3/OG3ImageInfo.h"
#include "waveletcodec/og3/OG3PlaneStoreClient.h"
#include "waveletcodec/og3/OG3Subblock.h"
#include "waveletcodec/og3/OG3WaveletDecoder.h"

namespace Corvane {

struct SubbandStrip {
  int32_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
  uint16_t bands = 0;
  int32_t capacityRows = 0;
  std::unique_ptr<int32_t[]> data;  // bands x rows x columns
  int32_t columns() const { return x1 - x0 + 1; }
  int32_t rows() const { return y1 - y0 + 1; }
};

class DecodeBase;

class SubbandStripCache {
 public:
  explicit SubbandStripCache(const OG3ImageInfo& info);
  ~SubbandStripCache();

  const OG3ImageInfo& info;
  uint16_t blockSize;
  uint32_t subbandCount;
  uint16_t bands;
  std::vector<std::unique_ptr<SubbandStrip>> strips;
  uint8_t transformCode;  // the inverse of the image's code; 254 when it has none
  bool transformActive;
};

class DecodeBase : public OG3SubbandRowSource {
 public:
  // info and client are not owned; interrupt may be null.
  DecodeBase(const OG3ImageInfo& info, OG3PlaneStoreClient* client, CVIInterruptDelegate* interrupt);
  ~DecodeBase() override;

  // Per-band pointers to column x0 of row y of subband s. 0 without touching
  // the pointers when s is beyond the table; 2009 when y, x0..x1 lie outside
  // the subband; 2005 when the image's band transform cannot be applied to
  // its bands; 2012 out of memory; statuses of the client and the interrupt
  // check pass through.
  CV_STATUS getRows(int32_t** rows, uint32_t s, int32_t y, int32_t x0, int32_t x1) override;
  uint16_t blockSize() const { return m_info.blockSize; }
  // Decodes every subblock of subband s that meets rect into dst[b] (row
  // stride in samples; dst[b] is the rectangle's first sample).
  CV_STATUS decodeRect(int32_t* const* dst, uint32_t s, int64_t stride, const OG3Rect& rect);
  CV_STATUS release();

  uint64_t subblocksDecoded() const { return m_decoded; }

 private:
  std::unique_ptr<SubbandStripCache> m_cache;
  const OG3ImageInfo& m_info;
  CVIInterruptDelegate* m_interrupt;
  OG3PlaneStoreClient* m_client;
  SubblockDecode m_decoder;
  std::unique_ptr<SubblockChunk[]> m_chunks;
  std::vector<int32_t> m_temp;
  uint64_t m_decoded = 0;
};

}  // namespace Corvane
