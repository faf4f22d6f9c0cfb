/*
 * Reads and writes the coefficient chunks of a plane, both as stored in a planeset body and as
 * single messages. Scanning walks the variable-length headers in step with an iterator over the
 * plane's positions: a data header accounts for one position and a skip header for a run of them,
 * until all are covered. The scan reports only where each chunk lies; its payload is loaded by a
 * separate call with the same geometry. The layout decides whether headers sit between the
 * payloads or in an index behind them. The chunk type records in its flags whether it must free
 * its payload.
 */
#include "waveletcodec/og3/OG3PlaneData.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace Corvane {

// ---------------------------------------------------------------------------
// SubblockChunk
// ---------------------------------------------------------------------------

void SubblockChunk::set(uint8_t* payload, bool owned, uint32_t length, uint16_t word, bool f) {
  // Whatever the chunk held is freed first, so payload must not be the buffer this chunk already
  // owns.
  release();
  m_flags = FLAG_HEADER;
  // A length without a payload is kept but not marked present; readChunkMessage uses this for
  // records that carry only header fields.
  if (payload && length) m_flags |= FLAG_PRESENT;
  m_length = length;
  m_word = word;
  if (length) {
    m_payload = payload;
  } else {
    // With length zero no pointer is kept, so an owned buffer has to be freed now or it would
    // leak.
    if (owned) std::free(payload);
    m_payload = nullptr;
  }
  if (owned && m_payload) m_flags |= FLAG_OWNED;
  if (f) m_flags |= FLAG_F;
}

void SubblockChunk::setFromPlane(uint8_t* payload, uint32_t length, bool hasWord, uint16_t word, bool f) {
  release();
  // Unlike set, this marks a chunk of length zero as present, because a data header with value 0
  // still fills a position in the plane. The payload must come from malloc, since the chunk takes
  // it over and releases it with free.
  m_flags = FLAG_PRESENT;
  if (hasWord) m_flags |= FLAG_HEADER;
  if (f) m_flags |= FLAG_F;
  m_length = length;
  m_word = word;
  if (payload && length) {
    m_payload = payload;
    m_flags |= FLAG_OWNED;
  } else {
    std::free(payload);
  }
}

void SubblockChunk::release() {
  // Borrowed payloads are only forgotten, not freed. Both setters mark an owned payload as present
  // too, so testing the two flags together misses none. keyIndex is not reset here; callers assign
  // it separately.
  if ((m_flags & FLAG_PRESENT) && (m_flags & FLAG_OWNED)) std::free(m_payload);
  m_payload = nullptr;
  m_length = 0;
  m_word = 0;
  m_flags = 0;
}

CV_STATUS SubblockChunk::copyFrom(const SubblockChunk& o) {
  if (&o == this) return CV_OK;
  // The copy is allocated before the old content is released, so running out of memory leaves this
  // chunk unchanged.
  uint8_t* copy = nullptr;
  if (o.m_payload && o.m_length) {
    copy = (uint8_t*)std::malloc(o.m_length);
    if (!copy) return CV_OG3_OUT_OF_MEMORY;
    std::memcpy(copy, o.m_payload, o.m_length);
  }
  release();
  m_payload = copy;
  m_length = o.m_length;
  m_word = o.m_word;
  // The copy is owned even when the source only borrowed its payload. Without a payload the flag
  // is cleared, so release has nothing to free.
  m_flags = (uint8_t)(o.m_flags | (copy ? FLAG_OWNED : 0));
  if (!copy) m_flags &= (uint8_t)~FLAG_OWNED;
  keyIndex = o.keyIndex;
  return CV_OK;
}

// ---------------------------------------------------------------------------
// Headers
// ---------------------------------------------------------------------------

uint32_t encodeChunkHeader(bool data, bool f, uint64_t value, uint8_t out[8], bool withFlags) {
  // With flags, the first byte holds the data bit, the f bit, a continuation bit and 5 value bits;
  // later bytes hold 7 bits each, lowest first. A data header of 1000 gives 8 in the first byte
  // and 31 in the second, that is 0xA8 0x1F. Without flags the first byte also holds 7 bits.
  uint32_t firstBits = withFlags ? 5 : 7;
  uint32_t n = 0;
  uint8_t top = withFlags ? (uint8_t)((data ? 0x80 : 0) | (f ? 0x40 : 0)) : 0;
  uint8_t moreBit = withFlags ? 0x20 : 0x80;
  out[n] = (uint8_t)(top | (value & ((1u << firstBits) - 1)));
  value >>= firstBits;
  while (value) {
    // Eight bytes carry at most 54 value bits with flags and 56 without. A larger value returns 0,
    // which callers must treat as failure.
    if (n + 1 >= 8) return 0;
    out[n] |= moreBit;
    // Only the first byte of the flagged form has its continuation bit at 0x20; from the second
    // byte on it is 0x80.
    moreBit = 0x80;
    out[++n] = (uint8_t)(value & 0x7F);
    value >>= 7;
  }
  return n + 1;
}

CV_STATUS decodeChunkHeader(const uint8_t* p, size_t avail, bool currentForm, OG3ChunkHeader& out) {
  if (avail < 1) return CV_OG3_READ;
  uint8_t b = p[0];
  out.data = (b & 0x80) != 0;
  out.f = (b & 0x40) != 0;
  uint64_t value = b & 0x1F;
  uint32_t shift = 5, n = 1;
  bool more = (b & 0x20) != 0;
  // The current form takes up to 8 bytes and rejects a continuation bit in the last. For 0xA8 0x1F
  // the value is 8 + (31 << 5) = 1000.
  if (currentForm) {
    while (more && n < 8) {
      if (n >= avail) return CV_OG3_READ;
      b = p[n++];
      value |= (uint64_t)(b & 0x7F) << shift;
      shift += 7;
      more = (b & 0x80) != 0;
    }
    if (more) return CV_OG3_BAD_CONTEXT;
  } else {
    while (more && n < 3) {
      if (n >= avail) return CV_OG3_READ;
      b = p[n++];
      value |= (uint64_t)(b & 0x7F) << shift;
      shift += 7;
      more = (b & 0x80) != 0;
    }
    if (more) {
      if (n >= avail) return CV_OG3_READ;
      // In this form a fourth byte has no continuation bit and gives all 8 bits. They land above
      // the 5 + 7 + 7 = 19 bits already read, so the largest value has 27 bits.
      value |= (uint64_t)p[n++] << 19;
    }
  }
  // A skip of zero would account for no position, so walkSequence would make no progress on it. A
  // data header of zero is valid and means an empty chunk.
  if (!out.data && value == 0) return CV_OG3_READ;
  out.value = value;
  out.bytes = n;
  return CV_OK;
}

// ---------------------------------------------------------------------------
// Scanning
// ---------------------------------------------------------------------------

OG3PlaneGeometry OG3PlaneGeometry::of(const OG3ImageInfo& info, const OG3PlanesetPacket& ps) {
  OG3PlaneGeometry g;
  // Only the address is kept, so info must outlive the geometry and each scan that uses it.
  g.info = &info;
  g.ordering = (uint32_t)ps.ordering;
  g.layout = (uint32_t)ps.layout;
  g.currentForm = ps.currentForm();
  g.words = info.distortionRecords != 0;
  g.keyWidth = info.keyWidth;
  g.planeDataPos = ps.planeDataPos;
  g.bodyEnd = ps.bodyEnd;
  const OG3PacketType& d = ps.descriptor();
  // The length as stored in the file is preferred over the computed one, because readIndexOffset
  // subtracts it from offsets that were counted from the packet header.
  g.planesetHeaderLength = d.positionKnown ? d.storedHeaderLength : d.headerLength();
  return g;
}

namespace {

// Reads headers sequentially from a stream, never at or beyond limit.
class HeaderSource {
 public:
  HeaderSource(CVIOStreamInf& s, int64_t limit) : m_s(s), m_limit(limit) {}
  void at(int64_t pos) {
    m_pos = pos;
    // The end of the buffer counts as inside: with 4096 bytes from 1000, position 5096 is accepted
    // and the next refill continues there. Any other position empties the buffer, and nothing is
    // read until next is called.
    if (pos >= m_bufStart && pos <= m_bufStart + (int64_t)m_fill) {
      m_next = (size_t)(pos - m_bufStart);  // still inside the buffer
      return;
    }
    m_fill = m_next = 0;
    m_bufStart = pos;
  }
  int64_t pos() const { return m_pos; }
  CV_STATUS next(bool currentForm, OG3ChunkHeader& h) {
    // A header can take 8 bytes, so the buffer is topped up when fewer are left. Near the limit
    // fewer may remain even then, and decodeChunkHeader checks against the real count.
    if (m_next + 8 > m_fill && refill() != CV_OK) return CV_OG3_READ;
    CV_STATUS st = decodeChunkHeader(m_buf + m_next, m_fill - m_next, currentForm, h);
    if (st != CV_OK) return st;
    m_next += h.bytes;
    m_pos += h.bytes;
    return CV_OK;
  }

 private:
  CV_STATUS refill() {
    // Keep the unread bytes, read up to the limit.
    size_t keep = m_fill - m_next;
    std::memmove(m_buf, m_buf + m_next, keep);
    m_bufStart += (int64_t)m_next;
    m_fill = keep;
    m_next = 0;
    int64_t want = m_limit - (m_bufStart + (int64_t)m_fill);
    if (want > (int64_t)(sizeof(m_buf) - m_fill)) want = (int64_t)(sizeof(m_buf) - m_fill);
    // Having nothing more to read is no error while unread bytes remain, since the last headers
    // may be shorter than 8 bytes.
    if (want <= 0) return m_fill ? CV_OK : CV_OG3_READ;
    // The seek is needed on each refill because the onChunk callback may move the same stream, for
    // instance by calling readChunk.
    if (m_s.seek(m_bufStart + (int64_t)m_fill, CVIO_SEEK_SET) != CV_OK) return CV_OG3_READ;
    uint32_t got = m_s.read(m_buf + m_fill, (uint32_t)want);
    m_fill += got;
    return m_fill ? CV_OK : CV_OG3_READ;
  }

  CVIOStreamInf& m_s;
  int64_t m_limit;
  int64_t m_pos = 0;
  int64_t m_bufStart = 0;
  uint8_t m_buf[4096];
  size_t m_fill = 0, m_next = 0;
};

// One pass over the whole sequence. Interleaved: dataPos == -1, headers and
// payloads share the header source. Data-first: payloads from dataPos up to
// dataLimit.
CV_STATUS walkSequence(HeaderSource& hs, const OG3PlaneGeometry& geo, bool interleaved, int64_t dataPos,
                       int64_t dataLimit, const std::function<CV_STATUS(const OG3ChunkLocation&)>& onChunk,
                       int64_t& dataEnd) {
  OG3PlaneDescIter it;
  if (!it.init(*geo.info, geo.ordering)) return CV_OG3_BAD_ARGUMENT;
  it.reset();
  // The sequence ends when each position is accounted for, not at the end of the bytes: 100
  // subblocks, 3 bands and 4 slots need 1200 positions.
  const uint64_t total = geo.info->totalSubblocks() * geo.info->bands * geo.info->slotsPerBand;
  uint64_t consumed = 0;
  const uint32_t extra = geo.extraBytes();
  while (consumed < total) {
    OG3ChunkHeader h;
    int64_t headerPos = hs.pos();
    CV_STATUS st = hs.next(geo.currentForm, h);
    if (st != CV_OK) return st;
    if (!h.data) {
      if (h.value > total - consumed) return CV_OG3_READ;  // a skip run past the plane
      consumed += h.value;
      // The iterator must advance by the same amount as consumed, or later chunks would be
      // reported at the wrong position.
      it.skip(h.value);
      continue;
    }
    if (h.value > 0xFFFFFFFFu) return CV_OG3_READ;
    OG3ChunkLocation loc;
    loc.pos = it.pos();
    loc.headerPos = headerPos;
    loc.length = (uint32_t)h.value;
    loc.f = h.f;
    if (interleaved) {
      // The payload follows its own header, and h.value does not include the extra bytes. A
      // two-byte header at 500 with 2 extra bytes and length 1000 has its data at 502 and the next
      // header at 1504.
      loc.dataPos = hs.pos();
      int64_t end = loc.dataPos + extra + (int64_t)h.value;
      if (end > geo.bodyEnd) return CV_OG3_READ;
      hs.at(end);
    } else {
      // Here payloads lie back to back in the order of their headers, so a running position finds
      // each one, and none may reach past dataLimit.
      loc.dataPos = dataPos;
      int64_t end = dataPos + extra + (int64_t)h.value;
      if (end > dataLimit) return CV_OG3_READ;
      dataPos = end;
    }
    // A status other than CV_OK from the callback ends the scan and is returned as it is.
    if ((st = onChunk(loc)) != CV_OK) return st;
    ++consumed;
    it.next();
  }
  dataEnd = dataPos;
  return CV_OK;
}

CV_STATUS readIndexOffset(CVIOStreamInf& s, const OG3PlaneGeometry& geo, int64_t fieldPos, int64_t base,
                          int64_t limit, int64_t& indexPos, int64_t& payloadPos) {
  if (s.seek(fieldPos, CVIO_SEEK_SET) != CV_OK) return CV_OG3_READ;
  CVIOBigEndianReader r(&s);
  uint64_t offset;
  if (geo.currentForm) {
    if (fieldPos + 8 > limit || !r.readUint64(offset)) return CV_OG3_READ;
    payloadPos = fieldPos + 8;
  } else {
    uint32_t o32;
    if (fieldPos + 4 > limit || !r.readUint32(o32)) return CV_OG3_READ;
    offset = o32;
    payloadPos = fieldPos + 4;
    // This form stores a 32-bit offset that includes the planeset header. With a header of 20
    // bytes, a stored 130 becomes 110; a smaller value than the header would wrap around in the
    // subtraction.
    if ((int64_t)offset < geo.planesetHeaderLength) return CV_OG3_READ;
    offset -= (uint64_t)geo.planesetHeaderLength;
  }
  // Compared as unsigned before the cast, so a huge offset cannot turn negative or overflow the
  // addition.
  if (offset > (uint64_t)(limit - base)) return CV_OG3_READ;
  indexPos = base + (int64_t)offset;
  // The index has to lie behind the offset field; equality is allowed and leaves no room for
  // payload bytes.
  if (indexPos < payloadPos) return CV_OG3_READ;
  return CV_OK;
}

}  // namespace

CV_STATUS scanPlane(CVIOStreamInf& stream, const OG3PlaneGeometry& geo,
                    const std::function<CV_STATUS(const OG3ChunkLocation&)>& onChunk) {
  if (!geo.info) return CV_UTIL_NULL_POINTER;
  if (geo.keyWidth != 0 && geo.keyWidth != 1 && geo.keyWidth != 2 && geo.keyWidth != 4) return CV_OG3_INTERNAL;
  if (geo.ordering != OG3_ORDERING_PIPE && geo.ordering != OG3_ORDERING_SUBBAND) return CV_OG3_BAD_ARGUMENT;
  if (geo.planeDataPos < 0 || geo.bodyEnd < geo.planeDataPos) return CV_OG3_READ;
  HeaderSource hs(stream, geo.bodyEnd);
  int64_t dataEnd = 0;
  switch (geo.layout) {
    case OG3_LAYOUT_INTERLEAVED:
      hs.at(geo.planeDataPos);
      return walkSequence(hs, geo, true, -1, geo.bodyEnd, onChunk, dataEnd);
    case OG3_LAYOUT_DATA_FIRST: {
      int64_t indexPos, payloadPos;
      // Offsets count from 10 bytes before the field, which is where writePlanesetBody starts the
      // body: one byte each for ordering and layout, then an 8-byte count.
      CV_STATUS st = readIndexOffset(stream, geo, geo.planeDataPos, geo.planeDataPos - 10, geo.bodyEnd, indexPos,
                                     payloadPos);
      if (st != CV_OK) return st;
      hs.at(indexPos);
      // The payloads must end where the index begins, so indexPos serves as their limit.
      return walkSequence(hs, geo, false, payloadPos, indexPos, onChunk, dataEnd);
    }
    case OG3_LAYOUT_RASTER_BLOCKS: {
      if (stream.seek(geo.planeDataPos, CVIO_SEEK_SET) != CV_OK) return CV_OG3_READ;
      CVIOBigEndianReader r(&stream);
      uint64_t blocks;
      if (geo.planeDataPos + 8 > geo.bodyEnd || !r.readUint64(blocks)) return CV_OG3_READ;
      int64_t blockStart = geo.planeDataPos + 8;
      for (uint64_t b = 0; b < blocks; ++b) {
        // Each block needs at least its offset field and one header.
        if (blockStart >= geo.bodyEnd) return CV_OG3_READ;
        int64_t indexPos, payloadPos;
        CV_STATUS st = readIndexOffset(stream, geo, blockStart, blockStart - 10, geo.bodyEnd, indexPos, payloadPos);
        if (st != CV_OK) return st;
        hs.at(indexPos);
        st = walkSequence(hs, geo, false, payloadPos, indexPos, onChunk, dataEnd);
        if (st != CV_OK) return st;
        // A block ends with its headers, so the next one starts where the header reader stopped.
        blockStart = hs.pos();
      }
      return CV_OK;
    }
    default: return CV_OG3_BAD_CONTEXT;
  }
}

CV_STATUS readChunk(CVIOStreamInf& stream, const OG3PlaneGeometry& geo, const OG3ChunkLocation& loc,
                    SubblockChunk& chunk) {
  if (geo.keyWidth != 0 && geo.keyWidth != 1 && geo.keyWidth != 2 && geo.keyWidth != 4) return CV_OG3_INTERNAL;
  // Checked before the allocation below, so a chunk cannot ask for more memory than the body has
  // bytes.
  if (loc.dataPos < 0 || loc.dataPos + (int64_t)geo.extraBytes() + (int64_t)loc.length > geo.bodyEnd)
    return CV_OG3_READ;
  if (stream.seek(loc.dataPos, CVIO_SEEK_SET) != CV_OK) return CV_OG3_READ;
  CVIOBigEndianReader r(&stream);
  uint16_t word = 0;
  if (geo.words && !r.readUint16(word)) return CV_OG3_READ;
  uint32_t key = 0xFFFFFFFFu;
  if (geo.keyWidth) {
    uint64_t v = 0;
    // The key is stored with its highest byte first: bytes 01 02 with width 2 give 258, while FF
    // FF becomes 0xFFFFFFFF.
    for (uint32_t i = 0; i < geo.keyWidth; ++i) {
      uint8_t b;
      if (!r.readUint8(b)) return CV_OG3_READ;
      v = (v << 8) | b;
    }
    // The all-ones value of the width means "not encrypted".
    key = v == (geo.keyWidth == 4 ? 0xFFFFFFFFull : ((1ull << (8 * geo.keyWidth)) - 1)) ? 0xFFFFFFFFu : (uint32_t)v;
  }
  uint8_t* payload = nullptr;
  if (loc.length) {
    payload = (uint8_t*)std::malloc(loc.length);
    if (!payload) return CV_OG3_OUT_OF_MEMORY;
    if (!r.readBytes(payload, loc.length)) {
      std::free(payload);
      return CV_OG3_READ;
    }
  }
  chunk.setFromPlane(payload, loc.length, geo.words, word, loc.f);
  chunk.keyIndex = key;
  return CV_OK;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

namespace {

bool writeKey(CVIOBigEndianWriter& w, uint32_t width, uint32_t key) {
  // Writes the low width bytes, highest first, and nothing for width 0. A key of 0xFFFFFFFF comes
  // out as all ones in each width, which readChunk turns back into the same value.
  for (uint32_t i = width; i-- > 0;)
    if (!w.writeUint8((uint8_t)(key >> (8 * i)))) return false;
  return true;
}

bool writeHeaderBytes(CVIOBigEndianWriter& w, bool data, bool f, uint64_t value) {
  uint8_t h[8];
  uint32_t n = encodeChunkHeader(data, f, value, h);
  return n && w.writeBytes(h, n);
}

}  // namespace

CV_STATUS writePlanesetBody(CVIOBigEndianWriter& w, uint32_t ordering, uint32_t layout, bool words,
                            uint32_t keyWidth, const std::vector<OG3PlaneEntry>& entries) {
  if (layout != OG3_LAYOUT_INTERLEAVED && layout != OG3_LAYOUT_DATA_FIRST) return CV_OG3_BAD_ARGUMENT;
  if (keyWidth != 0 && keyWidth != 1 && keyWidth != 2 && keyWidth != 4) return CV_OG3_BAD_ARGUMENT;
  // All entries are checked before the first byte is written, so a bad argument leaves the stream
  // untouched. Empty skips are refused because decodeChunkHeader rejects them.
  for (const OG3PlaneEntry& e : entries)
    if ((!e.data && e.skip == 0) || e.payload.size() > UINT32_MAX) return CV_OG3_BAD_ARGUMENT;
  CVIOStreamInf* s = w.getStream();
  int64_t bodyStart = s->tell();
  if (bodyStart < 0) return CV_OG3_WRITE;
  uint64_t count = 0;
  // Only data entries are counted; skip runs appear in the header sequence but not in this number.
  for (const OG3PlaneEntry& e : entries) count += e.data ? 1 : 0;
  if (!w.writeUint8((uint8_t)ordering) || !w.writeUint8((uint8_t)layout) || !w.writeUint64(count))
    return CV_OG3_WRITE;
  // The order of word, key and payload must match readChunk, which reads them back in the same
  // sequence.
  auto writeData = [&](const OG3PlaneEntry& e) {
    if (words && !w.writeUint16(e.word)) return false;
    if (keyWidth && !writeKey(w, keyWidth, e.keyIndex)) return false;
    return e.payload.empty() || w.writeBytes(e.payload.data(), (uint32_t)e.payload.size());
  };
  if (layout == OG3_LAYOUT_INTERLEAVED) {
    for (const OG3PlaneEntry& e : entries) {
      if (!writeHeaderBytes(w, e.data, e.f, e.data ? e.payload.size() : e.skip)) return CV_OG3_WRITE;
      if (e.data && !writeData(e)) return CV_OG3_WRITE;
    }
    return CV_OK;
  }
  int64_t offsetField = s->tell();
  // The index position is not known yet, so zero holds the place until all payloads are written.
  if (offsetField < 0 || !w.writeUint64(0)) return CV_OG3_WRITE;
  for (const OG3PlaneEntry& e : entries)
    if (e.data && !writeData(e)) return CV_OG3_WRITE;
  int64_t indexPos = s->tell();
  if (indexPos < 0) return CV_OG3_WRITE;
  for (const OG3PlaneEntry& e : entries)
    if (!writeHeaderBytes(w, e.data, e.f, e.data ? e.payload.size() : e.skip)) return CV_OG3_WRITE;
  int64_t end = s->tell();
  if (end < 0 || s->seek(offsetField, CVIO_SEEK_SET) != CV_OK) return CV_OG3_WRITE;
  // With 100 bytes of chunk data the index starts 10 + 8 + 100 = 118 bytes into the body.
  // scanPlane adds 118 to the same start and finds payloads from 18 to 118.
  if (!w.writeUint64((uint64_t)(indexPos - bodyStart))) return CV_OG3_WRITE;
  // The stream goes back to the end, so that a caller measuring the body by position sees all of
  // it.
  return s->seek(end, CVIO_SEEK_SET) == CV_OK ? CV_OK : CV_OG3_WRITE;
}

// ---------------------------------------------------------------------------
// Message form
// ---------------------------------------------------------------------------

CV_STATUS writeChunkMessage(CVIOBigEndianWriter& w, const SubblockChunk& c, uint32_t keyWidth, bool sendHeader,
                            bool sendPayload) {
  uint8_t flags = c.flags();
  if (!(flags & (SubblockChunk::FLAG_HEADER | SubblockChunk::FLAG_PRESENT))) return w.writeUint8(0) ? CV_OK : CV_OG3_WRITE;
  // Ownership describes memory on this side only and means nothing to the receiver.
  flags &= (uint8_t)~SubblockChunk::FLAG_OWNED;
  // A receiver that gets no header cannot learn the length from the message and must pass it to
  // readChunkMessage as knownLength.
  if (!sendHeader) flags &= (uint8_t)~SubblockChunk::FLAG_HEADER;
  if (!sendPayload) flags &= (uint8_t)~SubblockChunk::FLAG_PRESENT;
  if (!w.writeUint8(flags)) return CV_OG3_WRITE;
  if (flags & SubblockChunk::FLAG_HEADER) {
    uint8_t h[8];
    // The flags have their own byte, so the length uses the plain form with 7 bits per byte: 300
    // is sent as 0xAC 0x02.
    uint32_t n = encodeChunkHeader(false, false, c.length(), h, false);
    if (!n || !w.writeBytes(h, n) || !w.writeUint16(c.word())) return CV_OG3_WRITE;
  }
  if (keyWidth && !writeKey(w, keyWidth, c.keyIndex)) return CV_OG3_WRITE;
  if ((flags & SubblockChunk::FLAG_PRESENT) && c.length())
    if (!w.writeBytes(c.payload(), c.length())) return CV_OG3_WRITE;
  return CV_OK;
}

CV_STATUS readMessageNumber(CVIOBigEndianReader& r, uint64_t& value, uint32_t* bytes) {
  value = 0;
  uint32_t shift = 0, n = 0;
  uint8_t b;
  do {
    // Eight bytes of 7 bits give at most 56 bits, the same limit the encoder has; a ninth byte is
    // refused before it is read.
    if (n == 8) return CV_OG3_BAD_CONTEXT;
    if (!r.readUint8(b)) return CV_OG3_READ;
    value |= (uint64_t)(b & 0x7F) << shift;
    shift += 7;
    ++n;
  } while (b & 0x80);
  if (bytes) *bytes = n;
  return CV_OK;
}

CV_STATUS readChunkMessage(CVIOBigEndianReader& r, uint32_t keyWidth, uint32_t maxPayload, SubblockChunk& c,
                           uint32_t knownLength) {
  // Released first, so a failed read leaves the chunk without its old payload.
  c.release();
  uint8_t flags;
  if (!r.readUint8(flags)) return CV_OG3_READ;
  if (flags == 0) return CV_OK;
  uint64_t length = knownLength;
  uint16_t word = 0;
  if (flags & SubblockChunk::FLAG_HEADER) {
    CV_STATUS st = readMessageNumber(r, length);
    if (st != CV_OK) return st;
    if (!r.readUint16(word)) return CV_OG3_READ;
  }
  // Applies to a received length and to knownLength alike, and comes before the allocation so that
  // a message cannot demand more than maxPayload. It also guarantees that the casts to 32 bits
  // below lose nothing.
  if (length > maxPayload) return CV_OG3_FORMAT;
  uint32_t key = 0xFFFFFFFFu;
  if (keyWidth) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < keyWidth; ++i) {
      uint8_t b;
      if (!r.readUint8(b)) return CV_OG3_READ;
      v = (v << 8) | b;
    }
    key = (uint32_t)v;
  }
  uint8_t* payload = nullptr;
  if ((flags & SubblockChunk::FLAG_PRESENT) && length) {
    payload = (uint8_t*)std::malloc((size_t)length);
    if (!payload) return CV_OG3_OUT_OF_MEMORY;
    if (!r.readBytes(payload, (uint32_t)length)) {
      std::free(payload);
      return CV_OG3_READ;
    }
  }
  const bool f = (flags & SubblockChunk::FLAG_F) != 0;
  // A sent payload is a present chunk whatever its length, as in the plane
  // data; a record without payload carries the header fields only.
  if (flags & SubblockChunk::FLAG_PRESENT)
    c.setFromPlane(payload, (uint32_t)length, (flags & SubblockChunk::FLAG_HEADER) != 0, word, f);
  else
    c.set(nullptr, true, (uint32_t)length, word, f);
  // Set last because neither setter assigns it.
  c.keyIndex = key;
  return CV_OK;
}

}  // namespace Corvane
