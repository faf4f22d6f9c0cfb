// The planeset encoder: reads the source image strip by strip, runs it
// through the forward wavelet pipe, cuts every subband into subblocks as soon
// as a row of subblocks is complete, codes each subblock and hands the
// results to the optimiser in pipe order (the order the container stores).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIImageStage.h"
#include "waveletcodec/og3/OG3ImageInfo.h"
#include "waveletcodec/og3/OG3Ordering.h"
#include "waveletcodec/og3/OG3Subblock.h"
#include "waveletcodec/og3writer/OG3ForwardPipe.h"

namespace Corvane {

// What the optimiser takes of the encoder: one subblock's chunk slots for all
// bands (bands x 32, band-major; ownership passes), with its position
// (subband, subblock index) and the subband's distortion weight.
class OG3SubblockSink {
 public:
  virtual ~OG3SubblockSink() {}
  virtual CV_STATUS addSubblock(const OG3ChunkPos& position, std::unique_ptr<SubblockChunk[]> slots,
                                float weight) = 0;
};

class OG3PlanesetEncoder : public OG3SubbandRowSink {
 public:
  // info and source are not owned; source may be null for callers that
  // feed rows themselves (beginPass / feedRows / endPass).
  OG3PlanesetEncoder(int32_t stripHeight, const OG3ImageInfo& info, CVIImageStage* source, int32_t low,
                     int32_t high, int32_t extraRange, OG3SubblockSink* optimiser);
  ~OG3PlanesetEncoder() override;

  // One encoding pass over the source: 2009 for an odd strip height, a band
  // transform the bands cannot take, or a source whose size, bands or sample
  // type differ from the record; 2012 out of memory; statuses of the
  // source's reads, the coder and the optimiser pass through. Buffers are
  // freed on every path.
  CV_STATUS runPass();

  // The pass without a source: rows of 32-bit samples in the pipe's pairing
  // (Part of runPass; exposed for callers that hold samples already).
  CV_STATUS beginPass();
  CV_STATUS feedRows(const int32_t* const* rows, int64_t stride, int32_t count, bool last);
  CV_STATUS endPass();

  CV_STATUS putRow(uint32_t subband, int32_t y, const int32_t* const* rows, int32_t width) override;

  uint64_t subblocksCoded() const { return m_coded; }

  // Progress and interrupt of the writer: one tick per coded subblock, so
  // that passes passes of the image report from 0 to 1. A non-zero status
  // of the interrupt delegate ends the pass with it.
  void setProgress(CVIProgressDelegate* progress, CVIInterruptDelegate* interrupt, int32_t passes);

 private:
  CV_STATUS codeBlockRow(uint32_t s, int32_t blockRow, int32_t rows);
  CV_STATUS deliver();
  CV_STATUS readScene(int32_t firstRow, int32_t rowCount, bool last, std::vector<int32_t>& strip);
  void freeBuffers();

  int32_t m_stripHeight;
  const OG3ImageInfo& m_info;
  CVIImageStage* m_source;
  int32_t m_low, m_high;
  int32_t m_extraRange;
  OG3SubblockSink* m_optimiser;
  RoundingTable m_rounding;
  uint32_t m_transform = 1;

  std::unique_ptr<FPipe> m_pipe;
  std::vector<std::vector<int32_t>> m_rows;  // per subband: bands x S x width
  std::unique_ptr<OrderingPipe> m_order;
  std::map<uint64_t, std::pair<OG3ChunkPos, std::unique_ptr<SubblockChunk[]>>> m_pending;
  uint64_t m_nextSeq = 0;
  SubblockEncode m_encoder;
  float m_distortion[257];
  uint64_t m_coded = 0;
  ProgressTicker m_ticker;
};

}  // namespace Corvane
