/*
 * Runs an encoding pass over an image: it reads the source in strips, widens the samples to 32
 * bits and feeds them to a pipe, whose subband rows arrive in putRow. Rows gather until a row of
 * blocks is full; then the bands are transformed and each subblock is coded and held under its
 * sequence number. Finished subblocks go to the optimiser strictly in pipe order. runPass wraps
 * beginPass, feedRows and endPass and leaves no buffers behind, so it can run again.
 */
#include "waveletcodec/og3writer/OG3PlanesetEncoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imagepipeline/core/CVIScene.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "waveletcodec/og3/OG3BandTransform.h"

namespace Corvane {

OG3PlanesetEncoder::OG3PlanesetEncoder(int32_t stripHeight, const OG3ImageInfo& info, CVIImageStage* source,
                                       int32_t low, int32_t high, int32_t extraRange, OG3SubblockSink* optimiser)
    : m_stripHeight(stripHeight), m_info(info), m_source(source), m_low(low), m_high(high),
      m_extraRange(extraRange), m_optimiser(optimiser) {
  buildDistortionTables(m_distortion);
}

OG3PlanesetEncoder::~OG3PlanesetEncoder() { freeBuffers(); }

// One tick is one coded subblock, so the increment is one over subblocks times passes. 5000
// subblocks in 2 passes give 10000 ticks, an increment of 0.0001 and a period of 100.
void OG3PlanesetEncoder::setProgress(CVIProgressDelegate* progress, CVIInterruptDelegate* interrupt,
                                     int32_t passes) {
  m_ticker.progress = progress;
  m_ticker.interrupt = interrupt;
  const double ticks = (double)m_info.totalSubblocks() * (passes > 0 ? passes : 1);
  m_ticker.increment = ticks > 0 ? 1.0 / ticks : 0.0;
  m_ticker.accumulated = 0;
  // About a hundred reports over the whole encode.
  m_ticker.period = (uint32_t)std::min<double>(ticks / 100.0, 1e9);
  m_ticker.countdown = 1;
}

void OG3PlanesetEncoder::freeBuffers() {
  m_pipe.reset();
  m_rows.clear();
  m_order.reset();
  m_pending.clear();
}

CV_STATUS OG3PlanesetEncoder::beginPass() {
  freeBuffers();
  if (m_stripHeight <= 0 || (m_stripHeight & 1)) return CV_OG3_BAD_ARGUMENT;
  if (!m_optimiser || checkBandTransform(m_info.bandTransform, m_info.bands)) return CV_OG3_BAD_ARGUMENT;
  m_transform = m_info.bandTransform;
  m_pipe.reset(FPipe::create((int32_t)m_info.width, (int32_t)m_info.height, m_info.bands, m_info.levels, m_low,
                             m_high, m_rounding, this));
  m_order.reset(OrderingPipe::create(m_info.blockSize, m_info.levels, m_info.height, m_info.width));
  if (!m_pipe || !m_order) {
    freeBuffers();
    return CV_OG3_OUT_OF_MEMORY;
  }
  try {
    m_rows.resize(m_info.subbandCount());
    // Each subband buffers a single row of blocks, band after band: 3 bands, blocks of 64 and a
    // width of 500 take 96000 coefficients.
    for (uint32_t s = 0; s < m_info.subbandCount(); ++s)
      m_rows[s].resize((size_t)m_info.bands * m_info.blockSize * m_info.subband(s).width);
  } catch (const std::bad_alloc&) {
    freeBuffers();
    return CV_OG3_OUT_OF_MEMORY;
  }
  m_nextSeq = 0;
  m_coded = 0;
  return CV_OK;
}

CV_STATUS OG3PlanesetEncoder::feedRows(const int32_t* const* rows, int64_t stride, int32_t count, bool last) {
  if (!m_pipe) return CV_OG3_INTERNAL;
  return m_pipe->feed(rows, stride, count, last);
}

CV_STATUS OG3PlanesetEncoder::endPass() {
  CV_STATUS st = m_pending.empty() ? CV_OK : CV_OG3_INTERNAL;  // every subblock must have been delivered
  freeBuffers();
  return st;
}

// Rows of a subband must come from top to bottom without gaps, since the last row of a block row
// alone triggers the coding of whatever the buffer holds.
CV_STATUS OG3PlanesetEncoder::putRow(uint32_t s, int32_t y, const int32_t* const* rows, int32_t width) {
  const int32_t S = m_info.blockSize;
  const OG3SubbandInfo& sb = m_info.subband(s);
  if (s >= m_rows.size() || (uint32_t)width != sb.width || y < 0 || (uint32_t)y >= sb.height)
    return CV_OG3_INTERNAL;
  const int32_t r = y % S;
  std::vector<int32_t>& buf = m_rows[s];
  for (uint16_t b = 0; b < m_info.bands; ++b)
    std::memcpy(buf.data() + ((size_t)b * S + r) * width, rows[b], (size_t)width * sizeof(int32_t));
  // The subband's last row closes a short block row: with blocks of 64 and a height of 130, row
  // 129 lands at r = 1 and 2 rows are coded.
  if (r == S - 1 || (uint32_t)y + 1 == sb.height) return codeBlockRow(s, y / S, r + 1);
  return CV_OK;
}

CV_STATUS OG3PlanesetEncoder::codeBlockRow(uint32_t s, int32_t blockRow, int32_t rows) {
  const int32_t S = m_info.blockSize;
  const OG3SubbandInfo& sb = m_info.subband(s);
  const int32_t width = (int32_t)sb.width;
  std::vector<int32_t>& buf = m_rows[s];
  const uint16_t bands = m_info.bands;
  std::vector<int32_t*> ptrs(bands);
  for (uint16_t b = 0; b < bands; ++b) ptrs[b] = buf.data() + (size_t)b * S * width;
  if (m_transform != 1) {
    // Correction bands of the levels inside the extra range hold no colour
    // (they are zero for ordinary data) and stay as they are.
    bool skip = false;
    // With 5 levels and an extra range of 1, subband 17 gives n = 5 and 5 - 5 + 1 = 1, so it is
    // skipped; subband 13 gives n = 4 and 2, so it is transformed.
    if (s % 4 == 1) {
      const int32_t n = (int32_t)(s + 3) / 4;  // 1 = coarsest
      skip = (int32_t)m_info.levels - n + 1 <= m_extraRange;
    }
    if (!skip) {
      CV_STATUS st = bandTransformRows(m_transform, ptrs.data(), bands, width, rows, 1, width);
      if (st) return st;
    }
  }
  m_distortion[0] = subbandWeight(s);
  std::vector<int32_t*> origins(bands);
  for (uint32_t bc = 0; bc < sb.cols; ++bc) {
    const uint32_t index = m_info.subblockIndex(s, (uint32_t)blockRow, bc);
    const SubblockDesc desc = SubblockDesc::build(m_info, s, index);
    std::unique_ptr<SubblockChunk[]> slots(new (std::nothrow) SubblockChunk[(size_t)bands * OG3_PLANES]);
    if (!slots) return CV_OG3_OUT_OF_MEMORY;
    for (uint16_t b = 0; b < bands; ++b) origins[b] = ptrs[b] + (size_t)bc * S;
    CV_STATUS st = m_encoder.encodeSubblock(desc, origins.data(), width, slots.get(), m_distortion);
    if (st) return st;
    ++m_coded;
    if ((st = m_ticker.tick()) != CV_OK) return st;
    OG3ChunkPos pos;
    pos.index = index;
    pos.subband = (uint8_t)s;
    // Subblocks of different subbands can finish out of pipe order, so each waits under its
    // sequence number. Ownership of the chunks moves into m_pending, and from there to the
    // optimiser.
    const uint64_t seq = m_order->sequenceOf(s, (uint32_t)blockRow, bc);
    try {
      m_pending.emplace(seq, std::make_pair(pos, std::move(slots)));
    } catch (const std::bad_alloc&) {
      return CV_OG3_OUT_OF_MEMORY;
    }
  }
  return deliver();
}

// Hands out subblocks in pipe order as far as they are complete.
CV_STATUS OG3PlanesetEncoder::deliver() {
  // With 7 next and 7, 8 and 10 pending, this hands out 7 and 8 and keeps 10 until 9 is coded.
  while (!m_pending.empty() && m_pending.begin()->first == m_nextSeq) {
    auto it = m_pending.begin();
    const OG3ChunkPos pos = it->second.first;
    std::unique_ptr<SubblockChunk[]> slots = std::move(it->second.second);
    m_pending.erase(it);
    ++m_nextSeq;
    CV_STATUS st = m_optimiser->addSubblock(pos, std::move(slots), subbandWeight(pos.subband));
    if (st) return st;
  }
  return CV_OK;
}

CV_STATUS OG3PlanesetEncoder::readScene(int32_t firstRow, int32_t rowCount, bool last, std::vector<int32_t>& strip) {
  const int32_t W = (int32_t)m_info.width;
  const uint16_t bands = m_info.bands;
  const CVIPixel& props = m_source->getPixelProps();
  CV_STATUS st = m_source->readBegin(CVIScene(0, firstRow, W, rowCount, 1.0));
  if (st) return st;
  const int32_t S = m_source->getStripHeight();
  for (int32_t y = firstRow; y < firstRow + rowCount && !st; y += S) {
    const int32_t n = std::min(S, firstRow + rowCount - y);
    try {
      CVISceneBuffer buffer(props, (uint32_t)W, (uint32_t)n);
      st = m_source->readStrip(buffer, CVIScene(0, y, W, n, 1.0));
      if (st) break;
      strip.resize((size_t)bands * n * W);
      for (uint16_t b = 0; b < bands; ++b) {
        const uint8_t* src = (const uint8_t*)buffer.getTotalBandData(b);
        int32_t* dst = strip.data() + (size_t)b * n * W;
        const size_t count = (size_t)n * W;
        // runPass lets only types 5 to 8 through, so the default case is type 8. Byte 0xFF becomes
        // 255 as type 5 and -1 as type 6; 16-bit samples go through memcpy because a byte pointer
        // promises no alignment.
        switch (m_info.sampleType) {
          case 5: for (size_t i = 0; i < count; ++i) dst[i] = src[i]; break;
          case 6: for (size_t i = 0; i < count; ++i) dst[i] = (int8_t)src[i]; break;
          case 7: for (size_t i = 0; i < count; ++i) { uint16_t v; std::memcpy(&v, src + 2 * i, 2); dst[i] = v; } break;
          default: for (size_t i = 0; i < count; ++i) { int16_t v; std::memcpy(&v, src + 2 * i, 2); dst[i] = v; } break;
        }
      }
    } catch (const CVUtilException& e) {
      st = e.getStatus();
      break;
    } catch (const std::bad_alloc&) {
      st = CV_OG3_OUT_OF_MEMORY;
      break;
    }
    std::vector<const int32_t*> rows(bands);
    for (uint16_t b = 0; b < bands; ++b) rows[b] = strip.data() + (size_t)b * n * W;
    // last is raised only with the final strip of the final scene; raised earlier, it would tell
    // the pipe that the image ends with rows still to come.
    st = feedRows(rows.data(), W, n, last && y + n >= firstRow + rowCount);
  }
  // Runs after a failed strip too, which is why the exceptions above are turned into statuses; the
  // first error is the one returned.
  CV_STATUS end = m_source->readEnd();
  return st ? st : end;
}

CV_STATUS OG3PlanesetEncoder::runPass() {
  if (m_stripHeight <= 0 || (m_stripHeight & 1)) return CV_OG3_BAD_ARGUMENT;
  if (!m_source) return CV_OG3_BAD_ARGUMENT;
  const CVIPixel& props = m_source->getPixelProps();
  // The buffers and the pipe are sized from m_info, so a source of another size, band count or
  // sample type is refused before they are made.
  if (m_source->getWidth() != m_info.width || m_source->getHeight() != m_info.height ||
      props.getNumBands() != m_info.bands || m_info.sampleType < 5 || m_info.sampleType > 8 ||
      sampleTypeFromDataType(props.getDataType()) != m_info.sampleType)
    return CV_OG3_BAD_ARGUMENT;
  CV_STATUS st = beginPass();
  if (st) return st;
  st = m_source->setStripHeight(m_stripHeight);
  const int32_t H = (int32_t)m_info.height;
  std::vector<int32_t> strip;
  if (!st) {
    // Row 0 stands alone in the pipe's pairing: the first scene is odd.
    const int32_t first = std::min(m_stripHeight - 1, H);
    // With a strip height of 64 and 200 rows, the first scene has 63 rows and the second 137; an
    // image of 40 rows is read as one scene that is also the last.
    st = readScene(0, first, first == H, strip);
    if (!st && first < H) st = readScene(first, H - first, true, strip);
  }
  CV_STATUS end = endPass();
  return st ? st : end;
}

}  // namespace Corvane
