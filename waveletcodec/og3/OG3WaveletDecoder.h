// Pipelined synthesis of the reversible 5/3 wavelet of a generation-3 plane
// set, for a rectangular region at one resolution, streaming rows with a few
// rows of memory per level.
//
// PipeSeg is one level: it turns rows of the level's four subbands (and the
// output rows of the next coarser level) into output rows, each produced once
// and on demand. Rows are interleaved into one buffer per row (low-pass
// samples at even positions, high-pass at odd ones), lifted vertically with
// the rows above and below, then lifted horizontally in place. Subband rows
// are copied into the level's buffers as soon as they are read, so that the
// subband cache may replace its strips at any time.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/support/CVStatus.h"
#include "waveletcodec/og3/OG3ImageInfo.h"

namespace Corvane {

// What the synthesis reads: rows of subbands. getRows sets, for every band,
// rows[b] to column x0 of row y of subband s (valid until the next call).
// A subband beyond the plane set's table returns 0 and sets nothing: the
// caller presets the pointers to zeros (magnification above 1 synthesises
// levels that have no detail bands).
class OG3SubbandRowSource {
 public:
  virtual ~OG3SubbandRowSource() {}
  virtual CV_STATUS getRows(int32_t** rows, uint32_t subband, int32_t y, int32_t x0, int32_t x1) = 0;
};

class PipeSeg;

// Schedules the levels of one region. Levels are numbered k = 0 (finest
// synthesised) upward; level k reads subbands 4g + 1 to 4g + 4 with
// g = L - 1 - k.
class Pipe {
 public:
  virtual ~Pipe();

  // A full pipe of L >= 1 levels; null when the output size is 2 or less in
  // either direction, bands is 0, L is 0, the region is empty or outside the
  // output image, or memory runs out.
  static Pipe* createPipe(const OG3Rect& region, uint8_t levels, int32_t height, int32_t width, uint16_t bands,
                          int8_t skipped);
  // The pipe of L = 0: subband 0 (plus subband 1 when levels were skipped).
  // Null when the size is 2 or less or bands is 0.
  static Pipe* createFlatPipe(const OG3Rect& region, int32_t height, int32_t width, uint16_t bands, int8_t skipped);

  // Produces rows y0..y1 (columns x0..x1, those of the region) into
  // dst[b] + (row - y0) * dstStride. Rows come in increasing order: y0 must be
  // the next row not yet produced. 2009 for rows outside the region or out of
  // order, or other columns; statuses of the source pass through.
  CV_STATUS run(int32_t y0, int32_t y1, int32_t x0, int32_t x1, int32_t* const* dst, int64_t dstStride,
                OG3SubbandRowSource& source);

  uint16_t bandCount() const { return m_bands; }
  const OG3Rect& region() const { return m_region; }

 private:
  Pipe() {}
  CV_STATUS produceRow(int32_t y, int32_t* const* dst, int64_t offset, OG3SubbandRowSource& source);

  uint8_t m_levels = 0;
  int8_t m_skipped = 0;
  uint16_t m_bands = 0;
  OG3Rect m_region;
  int32_t m_width = 0, m_height = 0;
  int32_t m_nextRow = 0;
  PipeSeg** m_segs = nullptr;  // finest first, null-terminated
  // Flat pipe and the correction band of the first skipped level.
  std::unique_ptr<int32_t[]> m_zero;
  std::unique_ptr<int32_t*[]> m_rowPtrs;
};

// The front that the decoder tool drives strip by strip; converts to the
// output sample type.
class PipelinedWaveletDecoder {
 public:
  PipelinedWaveletDecoder(OG3SubbandRowSource* source, Pipe* pipe, const OG3Rect& region);
  virtual ~PipelinedWaveletDecoder();

  void setOutput(int32_t minimum, int32_t maximum, uint32_t sampleType);
  void setStripHeight(int32_t rows) { m_stripHeight = rows > 0 ? rows : 1; }
  // Integer row buffers; 2012 when out of memory.
  CV_STATUS allocateRows();
  // Allocates the output buffer (2012) and checks the sample type (2014).
  CV_STATUS start();
  // Produces rows first..last (the next rows of the region, at most the strip
  // height + 3 of them) and points *out at their bytes: band-interleaved by
  // pixel, clamped to [minimum, maximum], one byte per sample for types 5 and
  // 6, two for 7 and 8. 2009 for rows out of order or outside the region.
  CV_STATUS nextStrip(int32_t first, int32_t last, const uint8_t** out);
  CV_STATUS release();

  const OG3Rect& region() const { return m_region; }

 private:
  OG3SubbandRowSource* m_source;
  int32_t m_min = 0, m_max = 255;
  uint32_t m_sampleType = 5;
  int32_t m_stripHeight = 16;
  OG3Rect m_region;
  std::unique_ptr<Pipe> m_pipe;
  std::unique_ptr<int32_t[]> m_rows;
  uint16_t m_bands = 0;
  std::unique_ptr<uint8_t[]> m_out;
  int32_t m_outRows = 0;
  int32_t m_nextRow = 0;
};

// region: at the output resolution; levels L to synthesise, the output size,
// bands, skipped levels e (negative for magnification above 1). L > 0 builds
// a full pipe, L = 0 a flat one. Null when the pipe cannot be made.
PipelinedWaveletDecoder* createWaveletDecoder(const OG3Rect& region, uint8_t levels, int32_t height, int32_t width,
                                              uint16_t bands, int8_t skipped, OG3SubbandRowSource* source);

// Band-interleaved packing with clamping. 2014 for a sample type other than
// 5, 6 (one byte) or 7, 8 (two bytes, native order).
CV_STATUS packClamped(uint32_t sampleType, const int32_t* const* rows, uint16_t bands, int32_t count,
                      int32_t minimum, int32_t maximum, uint8_t* out);
void packClamped8(const int32_t* const* rows, uint16_t bands, int32_t count, int32_t minimum, int32_t maximum,
                  uint8_t* out);
void packClamped16(const int32_t* const* rows, uint16_t bands, int32_t count, int32_t minimum, int32_t maximum,
                   uint8_t* out);

}  // namespace Corvane
