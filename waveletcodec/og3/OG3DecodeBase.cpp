/*
 * Turns stored subblocks into rows of subband samples for the synthesis that pulls them. A row
 * request is widened to the whole row of subblocks around it, which is decoded into one strip per
 * subband, has the band transform undone across its bands, and then serves later requests for the
 * same columns. Decoding fetches the compressed chunks of one subblock at a time through the plane
 * store client and writes them either straight into the strip or through a scratch buffer. Chunk
 * slots and scratch space are kept between calls, so one object must not serve two threads at
 * once.
 */
#include "waveletcodec/og3/OG3DecodeBase.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "waveletcodec/og3/OG3BandTransform.h"

namespace Corvane {

SubbandStripCache::SubbandStripCache(const OG3ImageInfo& i)
    : info(i), blockSize(i.blockSize), subbandCount(i.subbandCount()), bands(i.bands), strips(i.subbandCount()),
      transformCode(inverseBandCode(i.bandTransform)), transformActive(i.bandTransform != 1) {}

SubbandStripCache::~SubbandStripCache() {}

DecodeBase::DecodeBase(const OG3ImageInfo& info, OG3PlaneStoreClient* client, CVIInterruptDelegate* interrupt)
    : m_info(info), m_interrupt(interrupt), m_client(client) {}

DecodeBase::~DecodeBase() {}

// Drops all decoded strips, so row pointers handed out by getRows dangle afterwards. The chunk
// slots and the scratch buffer stay for the next decode.
CV_STATUS DecodeBase::release() {
  m_cache.reset();
  return CV_OK;
}

CV_STATUS DecodeBase::decodeRect(int32_t* const* dst, uint32_t s, int64_t stride, const OG3Rect& rect) {
  if (!m_client) return CV_OG3_INTERNAL;
  const uint32_t S = m_info.blockSize;
  const uint32_t planes = m_info.slotsPerBand;
  const uint16_t bands = m_info.bands;
  if (!m_chunks) {
    m_chunks.reset(new (std::nothrow) SubblockChunk[(size_t)bands * planes]);
    if (!m_chunks) return CV_OG3_OUT_OF_MEMORY;
  }
  std::vector<int32_t*> origins(bands);
  const uint32_t cols = m_info.subband(s).cols;
  // Rectangles are inclusive at both ends, hence the <= in both loops. With S = 64, columns
  // 60..130 run over subblock columns 0 to 2.
  for (uint32_t br = (uint32_t)rect.y0 / S; br <= (uint32_t)rect.y1 / S; ++br) {
    for (uint32_t bc = (uint32_t)rect.x0 / S; bc <= (uint32_t)rect.x1 / S; ++bc) {
      const uint32_t index = br * cols + bc;
      const OG3Rect sr = m_info.subblockRect(s, index);
      if (sr.x1 < rect.x0 || sr.x0 > rect.x1 || sr.y1 < rect.y0 || sr.y0 > rect.y1) continue;
      const SubblockDesc desc = SubblockDesc::build(m_info, s, index);
      CV_STATUS st = m_client->fetchDecrypted(s, index, m_chunks.get(), true);
      if (st) {
        // The slots are shared by all subblocks, so they are emptied on the error path too;
        // nothing partly fetched may remain for the next call.
        for (size_t i = 0; i < (size_t)bands * planes; ++i) m_chunks[i].release();
        return st;
      }
      const bool inside = sr.x0 >= rect.x0 && sr.x1 <= rect.x1 && sr.y0 >= rect.y0 && sr.y1 <= rect.y1;
      if (inside) {
        // Straight into the destination.
        for (uint16_t b = 0; b < bands; ++b)
          origins[b] = dst[b] + (int64_t)(sr.y0 - rect.y0) * stride + (sr.x0 - rect.x0);
        st = m_decoder.decodeSubblock(desc, m_chunks.get(), planes, origins.data(), stride);
      } else {
        // A subblock that sticks out of the rectangle can't be decoded in place, as it would write
        // past the destination. It goes to scratch space at its full size and just the overlap is
        // copied.
        const size_t area = (size_t)desc.width * desc.height;
        try {
          if (m_temp.size() < area * bands) m_temp.resize(area * bands);
        } catch (const std::bad_alloc&) {
          st = CV_OG3_OUT_OF_MEMORY;
        }
        if (!st) {
          // Taken after the resize, which may have moved the buffer.
          for (uint16_t b = 0; b < bands; ++b) origins[b] = m_temp.data() + area * b;
          st = m_decoder.decodeSubblock(desc, m_chunks.get(), planes, origins.data(), desc.width);
        }
        if (!st) {
          const int32_t ox0 = std::max(sr.x0, rect.x0), ox1 = std::min(sr.x1, rect.x1);
          const int32_t oy0 = std::max(sr.y0, rect.y0), oy1 = std::min(sr.y1, rect.y1);
          for (uint16_t b = 0; b < bands; ++b)
            for (int32_t y = oy0; y <= oy1; ++y)
              std::memcpy(dst[b] + (int64_t)(y - rect.y0) * stride + (ox0 - rect.x0),
                          origins[b] + (size_t)(y - sr.y0) * desc.width + (ox0 - sr.x0),
                          (size_t)(ox1 - ox0 + 1) * sizeof(int32_t));
        }
      }
      for (size_t i = 0; i < (size_t)bands * planes; ++i) m_chunks[i].release();
      if (st) return st;
      ++m_decoded;
      // Checked after each subblock, so a cancelled decode returns with the destination partly
      // written. The caller must then treat it as invalid, as getRows does.
      if (m_interrupt) {
        st = m_interrupt->check();
        if (st) return st;
      }
    }
  }
  return CV_OK;
}

CV_STATUS DecodeBase::getRows(int32_t** rows, uint32_t s, int32_t y, int32_t x0, int32_t x1) {
  if (s >= m_info.subbandCount()) return CV_OK;
  const OG3SubbandInfo& sb = m_info.subband(s);
  if (y < 0 || x0 < 0 || x1 < x0 || (uint32_t)x1 >= sb.width || (uint32_t)y >= sb.height) return CV_OG3_BAD_ARGUMENT;
  // Codes that would touch bands the image does not have never run.
  CV_STATUS st = checkBandTransform(m_info.bandTransform, m_info.bands);
  if (st) return st;
  if (!m_cache) {
    m_cache.reset(new (std::nothrow) SubbandStripCache(m_info));
    if (!m_cache) return CV_OG3_OUT_OF_MEMORY;
  }
  const uint16_t bands = m_info.bands;
  const int32_t S = m_info.blockSize;
  // The strip is the row of subblocks holding y, cut off at the subband's end. With S = 64, y = 70
  // and height 100, it is rows 64..99. The sum is taken in 64 bits because g0 + S may pass the
  // int32 limit.
  const int32_t g0 = y - y % S;
  const int32_t g1 = std::min<int64_t>((int64_t)g0 + S, sb.height) - 1;
  std::unique_ptr<SubbandStrip>& strip = m_cache->strips[s];
  // The buffer is sized and laid out for its column range, so another range needs a new strip even
  // if the rows match.
  if (strip && (strip->x0 != x0 || strip->x1 != x1)) strip.reset();
  if (!strip || strip->y1 < strip->y0 || strip->y0 != g0) {
    const int32_t rowsNeeded = g1 - g0 + 1;
    const size_t cols = (size_t)(x1 - x0 + 1);
    if (!strip) {
      strip.reset(new (std::nothrow) SubbandStrip());
      if (!strip) return CV_OG3_OUT_OF_MEMORY;
      strip->x0 = x0;
      strip->x1 = x1;
      strip->bands = bands;
    }
    // A buffer that held a full strip is reused for the shorter last one. The band planes are then
    // packed by the rows in use, not by the capacity, and the pointer arithmetic at the end relies
    // on the same packing.
    if (strip->capacityRows < rowsNeeded) {
      strip->data.reset(new (std::nothrow) int32_t[(size_t)rowsNeeded * cols * bands]);
      if (!strip->data) {
        strip.reset();
        return CV_OG3_OUT_OF_MEMORY;
      }
      strip->capacityRows = rowsNeeded;
    }
    // The strip is not valid until it is decoded.
    strip->y0 = 0;
    strip->y1 = -1;
    std::vector<int32_t*> dst(bands);
    const size_t plane = (size_t)rowsNeeded * cols;
    for (uint16_t b = 0; b < bands; ++b) dst[b] = strip->data.get() + plane * b;
    st = decodeRect(dst.data(), s, (int64_t)cols, OG3Rect{x0, g0, x1, g1});
    if (st) return st;
    // Runs once per decoded strip and before it is marked valid: a cached strip holds transformed
    // samples and must not pass through here again. If decoding failed, the strip keeps its empty
    // range and the next request decodes it anew.
    if (m_cache->transformActive) bandTransform(m_cache->transformCode, dst.data(), 1, (int32_t)plane);
    strip->y0 = g0;
    strip->y1 = g1;
  }
  const size_t cols = (size_t)strip->columns();
  const size_t plane = (size_t)strip->rows() * cols;
  // The pointers lead into the cached strip. They hold until a request on this subband decodes
  // other rows or columns, or until release.
  for (uint16_t b = 0; b < bands; ++b) rows[b] = strip->data.get() + plane * b + (size_t)(y - strip->y0) * cols;
  return CV_OK;
}

}  // namespace Corvane
