/*
 * Reads the coded chunks of one subblock from a planeset body in a stream, for the interleaved and
 * the data-first chunk layouts. A movable read window keeps recent bytes, so walking small headers
 * needs few stream reads, while payload bytes beyond the window go straight to the caller's
 * memory. A fetch starts at a known chunk location, positions a window there and decodes headers
 * until the subblock's chunk positions are used up. Interleaved fetches read each payload right
 * after its header; data-first fetches gather the lengths first and then take the payloads in one
 * read. A window must be positioned before headers or bytes are taken from it, and the stream must
 * be open by then.
 */
#include "waveletcodec/og3/OG3PlaneReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "waveletcodec/og3/OG3PlaneStore.h"

namespace Corvane {

// ---------------------------------------------------------------------------
// OG3ReadBuffer
// ---------------------------------------------------------------------------

namespace {

CV_STATUS seekTo(CVIOStreamInf& s, int64_t f) {
  if (s.tell() == f) return CV_OK;
  return s.seek(f, CVIO_SEEK_SET) == CV_OK ? CV_OK : CV_OG3_READ;
}

}  // namespace

// The block is dropped here and allocated again by the next refill, so a new capacity costs no
// memory until something is read. Setting the same capacity again keeps the window and its
// contents.
void OG3ReadBuffer::setCapacity(uint32_t c) {
  if (c == m_capacity) return;
  m_capacity = c;
  m_block.reset();
  reset();
}

CV_STATUS OG3ReadBuffer::position(CVIOStreamInf& s, int64_t f, int64_t limit) {
  // A target inside the window only moves the cursor. The position just behind the last byte
  // counts as inside: the window is then used up, and the next read continues from there.
  if (m_start >= 0 && f >= m_start && f <= m_start + (int64_t)m_fill) {
    m_cursor = (uint32_t)(f - m_start);
    return CV_OK;
  }
  if (f < 0 || f > limit) return CV_OG3_READ;
  m_start = f;
  m_fill = m_cursor = 0;
  // A jump reads a little first; reading on from there fills the window.
  return refill(s, limit, std::min<uint32_t>(m_capacity, 512));
}

CV_STATUS OG3ReadBuffer::refill(CVIOStreamInf& s, int64_t limit, uint32_t most) {
  if (!m_block) {
    m_block.reset(new (std::nothrow) uint8_t[m_capacity]);
    if (!m_block) return CV_OUT_OF_MEMORY;
  }
  // Unread bytes move to the front and m_start advances with them, so filePos stays the same
  // across a refill. With a window at 1000 holding 512 bytes and the cursor at 505, 7 bytes are
  // kept, m_start becomes 1505 and reading goes on at 1512.
  uint32_t keep = m_fill - m_cursor;
  if (keep && m_cursor) std::memmove(m_block.get(), m_block.get() + m_cursor, keep);
  m_start += m_cursor;
  m_fill = keep;
  m_cursor = 0;
  int64_t end = m_start + (int64_t)m_fill;
  const uint32_t room = std::min(most, m_capacity);
  // The read is capped by the free room and by the limit, so the window never takes in bytes
  // behind the body. When nothing is wanted, the kept bytes simply stay.
  int64_t want = std::min<int64_t>(room > m_fill ? (int64_t)(room - m_fill) : 0, limit - end);
  if (want <= 0) return CV_OK;
  CV_STATUS st = seekTo(s, end);
  if (st != CV_OK) return st;
  m_fill += s.read(m_block.get() + m_fill, (uint32_t)want);
  return CV_OK;
}

CV_STATUS OG3ReadBuffer::header(CVIOStreamInf& s, int64_t limit, bool currentForm, OG3ChunkHeader& h) {
  if (m_start < 0) return CV_OG3_READ;
  // A header takes at most 8 bytes, so 10 unread bytes always hold a whole one. Fewer are accepted
  // only when the window already reaches the limit or the refill brings no more; the decoder then
  // gets the true count and can reject a cut-off header.
  if (m_fill - m_cursor < 10 && m_start + (int64_t)m_fill < limit) {
    CV_STATUS st = refill(s, limit);
    if (st != CV_OK) return st;
  }
  uint32_t avail = m_fill - m_cursor;
  if (avail == 0) return CV_OG3_FORMAT;
  CV_STATUS st = decodeChunkHeader(m_block.get() + m_cursor, avail, currentForm, h);
  if (st != CV_OK) return st;
  // The cursor moves only after a successful decode, so a failed header is not consumed.
  m_cursor += h.bytes;
  return CV_OK;
}

CV_STATUS OG3ReadBuffer::bytes(CVIOStreamInf& s, int64_t limit, uint8_t* dst, uint64_t n) {
  if (m_start < 0) return CV_OG3_READ;
  if (n > (uint64_t)(limit - filePos())) return CV_OG3_READ;
  // What the window still holds is used first. For 100 bytes with 30 left in the window, 30 are
  // copied and 70 come from the stream.
  uint32_t k = (uint32_t)std::min<uint64_t>(n, m_fill - m_cursor);
  if (k) std::memcpy(dst, m_block.get() + m_cursor, k);
  m_cursor += k;
  n -= k;
  if (n == 0) return CV_OK;
  // The rest straight from the stream; the window then starts behind it.
  int64_t at = m_start + (int64_t)m_fill;
  CV_STATUS st = seekTo(s, at);
  if (st != CV_OK) return st;
  dst += k;
  while (n) {
    // The stream's read takes a 32-bit count, so a larger request is split into parts of at most 1
    // GiB.
    uint32_t part = (uint32_t)std::min<uint64_t>(n, 0x40000000u);
    if (s.read(dst, part) != part) return CV_OG3_READ;
    dst += part;
    n -= part;
    at += part;
  }
  m_start = at;
  m_fill = m_cursor = 0;
  return CV_OK;
}

// ---------------------------------------------------------------------------
// OG3FilePlaneReader
// ---------------------------------------------------------------------------

OG3FilePlaneReader::OG3FilePlaneReader(const OG3ImageInfo& info, const OG3PlanesetPacket& planeset,
                                       CVIOStreamInf* stream, bool ownsStream, bool wordFlag, uint32_t keyWidth,
                                       bool keepOpen)
    : m_info(info),
      m_planeset(planeset),
      m_geo(OG3PlaneGeometry::of(info, planeset)),
      m_stream(stream),
      m_ownsStream(ownsStream),
      m_keepOpen(keepOpen),
      m_chunksPerSubblock((uint32_t)info.bands * info.slotsPerBand) {
  // The caller's word flag and key width replace those taken from the packet. They decide how many
  // extra bytes precede each payload, here as well as in scan, which copies this geometry.
  m_geo.words = wordFlag;
  m_geo.keyWidth = keyWidth;
}

OG3FilePlaneReader::~OG3FilePlaneReader() {
  if (m_ownsStream && m_stream) {
    if (m_stream->isOpen()) m_stream->close();
    delete m_stream;
  }
}

CV_STATUS OG3FilePlaneReader::beginAccess() {
  if (!m_stream) return CV_OG3_IO;
  return m_stream->isOpen() ? CV_OK : m_stream->open();
}

// Counterpart of beginAccess. With m_keepOpen the stream stays open between accesses, and an owned
// stream is then closed by the destructor.
CV_STATUS OG3FilePlaneReader::endAccess() {
  if (!m_stream || m_keepOpen || !m_stream->isOpen()) return CV_OK;
  return m_stream->close();
}

CV_STATUS OG3FilePlaneReader::allocLevelBuffers(uint32_t n) {
  try {
    m_buffers.clear();
    m_buffers.resize(n);
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  return CV_OK;
}

// An index without a buffer of its own falls back to the shared m_direct. Results stay the same,
// because each fetch positions its windows first; only the reuse of a window between subbands is
// lost.
OG3ReadBuffer& OG3FilePlaneReader::buf(uint32_t i) { return i < m_buffers.size() ? m_buffers[i] : m_direct; }

// Must come before readChunkHeader or readChunkData on the same index: the null check on the
// stream is made here and not repeated there. Any failure, even a failed allocation, is reported
// as a read error.
CV_STATUS OG3FilePlaneReader::positionAt(uint32_t i, int64_t f) {
  if (!m_stream) return CV_OG3_IO;
  return buf(i).position(*m_stream, f, m_geo.bodyEnd) == CV_OK ? CV_OK : CV_OG3_READ;
}

CV_STATUS OG3FilePlaneReader::readChunkHeader(uint32_t i, OG3ChunkHeader& h) {
  return buf(i).header(*m_stream, m_geo.bodyEnd, m_geo.currentForm, h);
}

void OG3FilePlaneReader::decodeExtra(const uint8_t* head, uint16_t& word, uint32_t& key) const {
  word = 0;
  uint32_t k = 0;
  if (m_geo.words) {
    word = (uint16_t)((head[0] << 8) | head[1]);
    k = 2;
  }
  // The key index is big-endian and follows the word, if there is one. With a width of 1, byte
  // 0x12 gives 18, while 0xFF is widened to 0xFFFFFFFF so that one value marks \"no key\" for all
  // widths.
  key = 0xFFFFFFFFu;
  if (m_geo.keyWidth) {
    uint64_t v = 0;
    for (uint32_t j = 0; j < m_geo.keyWidth; ++j) v = (v << 8) | head[k + j];
    const uint64_t ones = m_geo.keyWidth == 4 ? 0xFFFFFFFFull : ((1ull << (8 * m_geo.keyWidth)) - 1);
    key = v == ones ? 0xFFFFFFFFu : (uint32_t)v;  // all ones: not enciphered
  }
}

CV_STATUS OG3FilePlaneReader::readChunkData(uint32_t i, SubblockChunk& chunk, uint64_t length, bool f) {
  chunk.release();
  OG3ReadBuffer& b = buf(i);
  const int64_t limit = m_geo.bodyEnd;
  // The 32-bit test comes first so that the sum cannot overflow. Checking against the body before
  // malloc keeps a damaged length from asking for more memory than the body could fill.
  if (length > 0xFFFFFFFFu || (int64_t)(m_geo.extraBytes() + length) > limit - b.filePos()) return CV_OG3_READ;
  // Room for the largest prefix, a 2-byte word and a 4-byte key index; createPlaneReader refuses
  // key widths beyond 4.
  uint8_t head[6];
  const uint32_t extra = m_geo.extraBytes();
  CV_STATUS st = b.bytes(*m_stream, limit, head, extra);
  if (st != CV_OK) return st;
  uint16_t word;
  uint32_t key;
  decodeExtra(head, word, key);
  uint8_t* payload = nullptr;
  if (length) {
    payload = static_cast<uint8_t*>(std::malloc((size_t)length));
    if (!payload) return CV_OG3_OUT_OF_MEMORY;
    st = b.bytes(*m_stream, limit, payload, length);
    if (st != CV_OK) {
      std::free(payload);
      return st;
    }
  }
  // The chunk takes over the malloc'ed payload here; until this point it is freed locally on
  // failure. A length of 0 passes null and still yields a present chunk.
  chunk.setFromPlane(payload, (uint32_t)length, m_geo.words, word, f);
  chunk.keyIndex = key;
  return CV_OK;
}

CV_STATUS OG3FilePlaneReader::scan(OG3FilePlaneStore& store, int64_t planeDataPos) {
  if (!m_stream) return CV_OG3_IO;
  // Works on a copy, so the given start of the plane data applies to this scan alone. A non-zero
  // status from recordChunk ends the scan.
  OG3PlaneGeometry geo = m_geo;
  geo.planeDataPos = planeDataPos;
  return scanPlane(*m_stream, geo, [&](const OG3ChunkLocation& loc) { return store.recordChunk(loc.pos, loc); });
}

// ---------------------------------------------------------------------------
// Interleaved
// ---------------------------------------------------------------------------

CV_STATUS OG3InterleavedPlaneReader::fetch(const OG3ChunkLocation& loc, SubblockChunk* chunks) {
  // Each subband has its own window when level buffers exist, so fetches that alternate between
  // subbands do not discard each other's bytes.
  const uint32_t b = loc.pos.subband;
  if (positionAt(b, loc.headerPos) != CV_OK) return CV_OG3_READ;
  const uint32_t planes = m_info.slotsPerBand;
  // Position of the first chunk within the subblock; chunks must have room for m_chunksPerSubblock
  // entries, and those before k are left untouched. With 3 bands of 10 planes, band 1 plane 2
  // gives 12.
  uint64_t k = (uint64_t)loc.pos.band * planes + loc.pos.plane;
  while (k < m_chunksPerSubblock) {
    OG3ChunkHeader h;
    CV_STATUS st = readChunkHeader(b, h);
    if (st != CV_OK) return st;
    if (h.data) {
      if ((st = readChunkData(b, chunks[k], h.value, h.f)) != CV_OK) return st;
      ++k;
    } else {
      // A skip run may reach into following subblocks, which ends this one. At position 13 of 30,
      // a run of 20 would lead to 33, so the walk stops. Runs of 0 are refused by the decoder, so
      // k grows on every pass.
      if (k + h.value > m_chunksPerSubblock) break;
      k += h.value;
    }
  }
  return CV_OK;
}

// ---------------------------------------------------------------------------
// Data-first
// ---------------------------------------------------------------------------

CV_STATUS OG3DataFirstPlaneReader::initialize(bool perSubband) {
  try {
    m_lengths.assign(m_chunksPerSubblock, 0);
    m_isData.assign(m_chunksPerSubblock, 0);
    m_fFlags.assign(m_chunksPerSubblock, 0);
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  // Must succeed before fetch, which indexes the arrays sized above. Buffer 0 serves the headers
  // and buffer s + 1 the payloads of subband s; with just one buffer, the payloads go through
  // m_direct.
  return allocLevelBuffers(perSubband ? m_info.subbandCount() + 1u : 1u);
}

CV_STATUS OG3DataFirstPlaneReader::fetch(const OG3ChunkLocation& loc, SubblockChunk* chunks) {
  if (positionAt(0, loc.headerPos) != CV_OK) return CV_OG3_READ;
  // The arrays are reused between fetches, so entries of the previous subblock have to be cleared.
  std::fill(m_lengths.begin(), m_lengths.end(), 0u);
  std::fill(m_isData.begin(), m_isData.end(), 0);
  std::fill(m_fFlags.begin(), m_fFlags.end(), 0);
  const uint32_t planes = m_info.slotsPerBand;
  const uint64_t first = (uint64_t)loc.pos.band * planes + loc.pos.plane;
  uint64_t k = first, last = 0;
  while (k < m_chunksPerSubblock) {
    OG3ChunkHeader h;
    CV_STATUS st = readChunkHeader(0, h);
    if (st != CV_OK) return st;
    if (h.data) {
      if (h.value > 0xFFFFFFFFu) return CV_OG3_READ;
      m_lengths[k] = (uint32_t)h.value;
      m_isData[k] = 1;
      m_fFlags[k] = h.f ? 1 : 0;
      // One past the last data chunk found, so the passes below can ignore trailing absent
      // positions. It stays 0 when there is no data chunk, and the span is then empty.
      last = ++k;
    } else {
      if (k + h.value >= m_chunksPerSubblock) break;
      k += h.value;
    }
  }
  const uint32_t data = loc.pos.subband + 1u;
  if (positionAt(data, loc.dataPos) != CV_OK) return CV_OG3_READ;
  // The subblock's chunks lie back to back in the payload stream: one read.
  const uint32_t extra = m_geo.extraBytes();
  // Chunks of length 0 still occupy their word and key index. With 4 extra bytes and lengths 100,
  // 0 and 50, the span is 162 bytes.
  uint64_t span = 0;
  for (uint64_t j = first; j < last; ++j)
    if (m_isData[j]) span += extra + (uint64_t)m_lengths[j];
  if (span > (uint64_t)(m_geo.bodyEnd - loc.dataPos)) return CV_OG3_READ;
  try {
    // The scratch block only grows, so later subblocks of similar size need no new allocation.
    if (m_span.size() < span) m_span.resize((size_t)span);
  } catch (...) {
    return CV_OG3_OUT_OF_MEMORY;
  }
  CV_STATUS st = buf(data).bytes(*m_stream, m_geo.bodyEnd, m_span.data(), span);
  if (st != CV_OK) return st;
  const uint8_t* p = m_span.data();
  for (uint64_t j = first; j < last; ++j) {
    if (!m_isData[j]) continue;
    uint16_t word;
    uint32_t key;
    decodeExtra(p, word, key);
    p += extra;
    const uint32_t n = m_lengths[j];
    uint8_t* payload = nullptr;
    if (n) {
      payload = static_cast<uint8_t*>(std::malloc(n));
      if (!payload) return CV_OG3_OUT_OF_MEMORY;
      std::memcpy(payload, p, n);
      p += n;
    }
    chunks[j].setFromPlane(payload, n, m_geo.words, word, m_fFlags[j] != 0);
    chunks[j].keyIndex = key;
  }
  return CV_OK;
}

// Finds the chunk position where subblock target begins to be described, by summing header and
// payload sizes from a known start without reading any payload. A miss returns CV_OK with found
// false. The header at the result may be a skip run, which fetch can start from; length and f of
// out are not set.
CV_STATUS OG3DataFirstPlaneReader::walk(const OG3ChunkLocation& start, uint32_t target, bool& found,
                                        OG3ChunkLocation& out) {
  found = false;
  if (positionAt(0, start.headerPos) != CV_OK) return CV_OG3_READ;
  const OG3SubbandInfo& sb = m_info.subband(start.pos.subband);
  const uint64_t cols = sb.cols ? sb.cols : 1;
  const uint64_t bands = m_info.bands, planes = m_info.slotsPerBand;
  uint64_t i = start.pos.index, b = start.pos.band, p = start.pos.plane;
  // First subblock index of the next row: with 5 columns, a start at 7 gives 10. A target at or
  // beyond it is therefore not found, which bounds the walk.
  const uint64_t rowEnd = cols * (i / cols + 1);
  int64_t h = start.headerPos, d = start.dataPos;
  const uint32_t extra = m_geo.extraBytes();
  while (i < target) {
    OG3ChunkHeader hd;
    CV_STATUS st = readChunkHeader(0, hd);
    if (st != CV_OK) return st;
    uint64_t ni = i, nb = b, np = p;
    if (hd.data) {
      if (++np == planes) {
        np = 0;
        if (++nb == bands) nb = 0, ++ni;
      }
    } else {
      // Carries the run through planes, bands and subblocks. With 3 bands of 10 planes, a run of
      // 33 from subblock 7, band 1, plane 4 gives t = 37, so plane 7 and q = 3; c = 4 then gives
      // band 1 of subblock 8.
      uint64_t t = np + hd.value;
      np = t % planes;
      uint64_t q = t / planes;
      if (q) {
        uint64_t c = nb + q;
        if (c >= bands) {
          nb = c % bands;
          ni += c / bands;
        } else {
          nb = c;
        }
      }
    }
    if (ni >= rowEnd) break;  // never past the start's row
    i = ni, b = nb, p = np;
    // Headers and payloads lie in separate streams, so both offsets are tracked: each header
    // advances h, but only data chunks advance d.
    h += hd.bytes;
    if (hd.data) d += (int64_t)(extra + hd.value);
  }
  // A skip run that jumps over the whole target leaves i beyond it, which counts as not found.
  if (i == target) {
    found = true;
    out.pos.index = (uint32_t)i;
    out.pos.band = (uint16_t)b;
    out.pos.subband = start.pos.subband;
    out.pos.plane = (uint8_t)p;
    out.headerPos = h;
    out.dataPos = d;
  } else {
    out = OG3ChunkLocation();
  }
  return CV_OK;
}

// ---------------------------------------------------------------------------

OG3FilePlaneReader* createPlaneReader(const OG3ImageInfo& info, const OG3PlanesetPacket& planeset,
                                      CVIOStreamInf* stream, bool ownsStream, bool wordFlag, uint32_t keyWidth,
                                      bool keepOpen, bool useBuffers) {
  OG3FilePlaneReader* r = nullptr;
  // This status stands for an unsupported key width or an unknown layout, since neither reaches a
  // case that replaces it. The caller sees only null.
  CV_STATUS st = CV_OG3_STATUS_INVALID;
  if (keyWidth == 0 || keyWidth == 1 || keyWidth == 2 || keyWidth == 4) {
    switch (planeset.layout) {
      case OG3_LAYOUT_INTERLEAVED: {
        r = new (std::nothrow) OG3InterleavedPlaneReader(info, planeset, stream, ownsStream, wordFlag, keyWidth, keepOpen);
        st = r ? (useBuffers ? r->allocLevelBuffers(info.subbandCount()) : CV_OK) : CV_OG3_OUT_OF_MEMORY;
        break;
      }
      case OG3_LAYOUT_DATA_FIRST:
      case OG3_LAYOUT_RASTER_BLOCKS: {
        OG3DataFirstPlaneReader* df =
            planeset.layout == OG3_LAYOUT_DATA_FIRST
                ? new (std::nothrow) OG3DataFirstPlaneReader(info, planeset, stream, ownsStream, wordFlag, keyWidth, keepOpen)
                : new (std::nothrow)
                      OG3RasterBlockPlaneReader(info, planeset, stream, ownsStream, wordFlag, keyWidth, keepOpen);
        r = df;
        // Raster blocks get per-subband buffers even when useBuffers is false.
        st = df ? df->initialize(planeset.layout == OG3_LAYOUT_RASTER_BLOCKS || useBuffers) : CV_OG3_OUT_OF_MEMORY;
        break;
      }
      default: break;
    }
  }
  if (st == CV_OK) return r;
  // An owned stream is given up to this function even on failure: the reader's destructor deletes
  // it, or it is deleted directly when no reader was made. The caller must not use it after a null
  // result.
  if (r) {
    delete r;  // deletes an owned stream
  } else if (ownsStream) {
    delete stream;
  }
  return nullptr;
}

}  // namespace Corvane
