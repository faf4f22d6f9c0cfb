/*
 * Lays a chunk sequence into a stream and wraps it, like the other packets, in a header with a
 * back-patched body length. A slot cursor follows the ordering and tells which band and plane
 * comes next, while absent slots gather in a counter until a chunk or the end turns them into one
 * header. The interleaved and data-first writers share that path and differ in where headers go:
 * straight to the output, or to a temporary stream that end appends behind the payloads. Both fill
 * fields reserved by begin, so the output must be seekable.
 */
#include "waveletcodec/og3writer/OG3PacketWriter.h"

#include <cstring>
#include <new>

namespace Corvane {

// The first byte counts for five bits of the value and each further byte for seven. 31 needs one
// byte, 32 to 4095 two, and 4096 three (4096 >> 5 is 128, 128 >> 7 is 1).
uint32_t og3ChunkHeaderSize(uint64_t value) {
  uint32_t n = 1;
  value >>= 5;
  while (value) {
    ++n;
    value >>= 7;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Slot cursor
// ---------------------------------------------------------------------------

bool OG3SlotCursor::init(const OG3ImageInfo& info, uint32_t ordering) {
  m_info = &info;
  m_ordering = ordering;
  m_planes = info.slotsPerBand;
  // Slots are numbered through the whole plane data, bands times planes of them for each subblock.
  // With 3 bands and 14 slots per band a subblock takes 42, so the one at sequence 5 starts at
  // slot 210.
  m_perSubblock = (uint64_t)info.bands * info.slotsPerBand;
  m_total = info.totalSubblocks() * m_perSubblock;
  m_slot = 0;
  m_entered = false;
  if (ordering == OG3_ORDERING_PIPE) {
    m_pipe.reset(OrderingPipe::create(info.blockSize, info.levels, info.height, info.width));
    return m_pipe != nullptr;
  }
  if (ordering == OG3_ORDERING_SUBBAND) {
    try {
      m_subbandStart.assign(info.subbandCount(), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    uint64_t n = 0;
    for (uint32_t s = 0; s < info.subbandCount(); ++s) {
      m_subbandStart[s] = n;
      n += info.subblocksInSubband(s);
    }
    return true;
  }
  return false;
}

CV_STATUS OG3SlotCursor::enterSubblock(const OG3ChunkPos& pos) {
  if (!m_info || pos.subband >= m_info->subbandCount() || pos.index >= m_info->subblocksInSubband(pos.subband))
    return CV_OG3_INTERNAL;
  uint64_t seq;
  if (m_pipe) {
    uint16_t row, col;
    m_info->subblockRowCol(pos.subband, pos.index, row, col);
    seq = m_pipe->sequenceOf(pos.subband, row, col);
  } else {
    seq = m_subbandStart[pos.subband] + pos.index;
  }
  // The cursor must stand exactly on the subblock's first slot, so absent slots before it have to
  // be skipped first; one too few or too many refuses it.
  if (seq * m_perSubblock != m_slot) return CV_OG3_INTERNAL;
  m_entered = true;
  m_subblock = pos;
  m_subblockStart = m_slot;
  return CV_OK;
}

CV_STATUS OG3SlotCursor::current(OG3ChunkPos& out) const {
  if (!m_entered || m_slot < m_subblockStart || m_slot >= m_subblockStart + m_perSubblock) return CV_OG3_INTERNAL;
  // Planes run fastest: with 14 planes per band, slot 31 of a subblock is band 2, plane 3.
  const uint64_t within = m_slot - m_subblockStart;
  out = m_subblock;
  out.band = (uint16_t)(within / m_planes);
  out.plane = (uint8_t)(within % m_planes);
  return CV_OK;
}

// ---------------------------------------------------------------------------
// Plane writers
// ---------------------------------------------------------------------------

OG3FilePlaneWriter::OG3FilePlaneWriter(CVIOStreamInf* output, const OG3ImageInfo& info, int32_t ordering,
                                       int32_t layout, bool chunkWords, int32_t keyIndexWidth, CVLock* lock)
    : OG3PlaneWriter(ordering, layout), m_output(output), m_info(info), m_chunkWords(chunkWords),
      m_keyWidth(keyIndexWidth), m_lock(lock), m_headers(output), m_payloads(output) {}

CV_STATUS OG3FilePlaneWriter::writeHeaderBytes(const uint8_t* bytes, uint32_t n) {
  if (!m_headers.writeBytes(bytes, n)) return CV_OG3_WRITE;
  m_bytes += n;
  return CV_OK;
}

// Any number of skip calls leaves as a single header carrying their sum. It must go out before the
// next data header, or the decoder would place that chunk too early in the sequence.
CV_STATUS OG3FilePlaneWriter::flushSkips() {
  if (m_pendingSkips == 0) return CV_OK;
  uint8_t h[8];
  const uint32_t n = encodeChunkHeader(false, false, m_pendingSkips, h);
  if (n == 0) return CV_OG3_WRITE;
  m_pendingSkips = 0;
  return writeHeaderBytes(h, n);
}

CV_STATUS OG3FilePlaneWriter::begin() {
  m_pendingSkips = 0;
  m_dataChunks = 0;
  m_bytes = 0;
  if (!m_cursor.init(m_info, (uint32_t)m_ordering)) return CV_OG3_INTERNAL;
  CVIOBigEndianWriter w(m_output);
  if (!w.writeUint8((uint8_t)m_ordering) || !w.writeUint8((uint8_t)m_layout)) return CV_OG3_WRITE;
  // Position right behind the ordering and layout bytes; patchCount seeks here to put the count
  // over the placeholder that the derived begin writes next.
  m_afterOrderingLayout = m_output->tell();
  return m_afterOrderingLayout < 0 ? CV_OG3_WRITE : CV_OK;
}

CV_STATUS OG3FilePlaneWriter::beginSubblock(const OG3ChunkPos& pos) { return m_cursor.enterSubblock(pos); }

CV_STATUS OG3FilePlaneWriter::writeChunk(const SubblockChunk& chunk) {
  OG3ChunkPos pos;
  CV_STATUS st = m_cursor.current(pos);
  if (st) return st;
  if (!chunk.present() || chunk.length() == 0) return CV_OG3_INTERNAL;
  if (m_keyWidth != 0 && m_keyWidth != 1 && m_keyWidth != 2 && m_keyWidth != 4) return CV_OG3_WRITE;
  const SubblockChunk* out = &chunk;
  if (m_lock) {
    // The caller's chunk stays as it is: a copy is enciphered.
    if ((st = m_scratch.copyFrom(chunk)) != CV_OK) return st;
    // Enciphering comes before the skip run and the header: a failing lock then leaves the stream
    // untouched, and the header takes its length and bit from the enciphered copy.
    if ((st = m_lock->encryptChunk(pos, m_scratch)) != CV_OK) return st;
    out = &m_scratch;
  }
  if ((st = flushSkips()) != CV_OK) return st;
  uint8_t h[8];
  const uint32_t n = encodeChunkHeader(true, out->fBit(), out->length(), h);
  if (n == 0) return CV_OG3_WRITE;
  if ((st = writeHeaderBytes(h, n)) != CV_OK) return st;
  if (m_chunkWords) {
    if (!m_payloads.writeUint16(out->word())) return CV_OG3_WRITE;
    m_bytes += 2;
  }
  if (m_keyWidth > 0) {
    const uint32_t k = out->keyIndex;
    bool ok = m_keyWidth == 1 ? m_payloads.writeUint8((uint8_t)k)
                              : m_keyWidth == 2 ? m_payloads.writeUint16((uint16_t)k) : m_payloads.writeUint32(k);
    if (!ok) return CV_OG3_WRITE;
    m_bytes += m_keyWidth;
  }
  if (!m_payloads.writeBytes(out->payload(), out->length())) return CV_OG3_WRITE;
  m_bytes += out->length();
  if (m_lock) m_scratch.release();
  ++m_dataChunks;
  m_cursor.advance(1);
  return CV_OK;
}

CV_STATUS OG3FilePlaneWriter::skip(uint64_t n) {
  // Compared by subtraction, because slot() + n could wrap around for a huge n. Nothing is written
  // here; the run only grows the pending counter.
  if (n > m_cursor.totalSlots() - m_cursor.slot()) return CV_OG3_INTERNAL;
  m_pendingSkips += n;
  m_cursor.advance(n);
  return CV_OK;
}

// Overwrites the reserved bytes with values known only at the end, then returns to the old
// position, since the packet length is measured there and the next packet follows.
CV_STATUS OG3FilePlaneWriter::patchCount(int64_t indexOffset, bool withOffset) {
  const int64_t endPos = m_output->tell();
  if (endPos < 0 || m_output->seek(m_afterOrderingLayout, CVIO_SEEK_SET) != CV_OK) return CV_OG3_WRITE;
  CVIOBigEndianWriter w(m_output);
  if (!w.writeUint64(m_dataChunks)) return CV_OG3_WRITE;
  if (withOffset && !w.writeUint64((uint64_t)indexOffset)) return CV_OG3_WRITE;
  return m_output->seek(endPos, CVIO_SEEK_SET) == CV_OK ? CV_OK : CV_OG3_WRITE;
}

CV_STATUS OG3InterleavedPlaneWriter::begin() {
  CV_STATUS st = OG3FilePlaneWriter::begin();
  if (st) return st;
  CVIOBigEndianWriter w(m_output);
  return w.writeUint64(0) ? CV_OK : CV_OG3_WRITE;
}

CV_STATUS OG3InterleavedPlaneWriter::end() {
  CV_STATUS st = flushSkips();
  if (st) return st;
  if (m_cursor.slot() != m_cursor.totalSlots()) return CV_OG3_INTERNAL;
  return patchCount(0, false);
}

OG3DataFirstPlaneWriter::OG3DataFirstPlaneWriter(CVIOStreamInf* output, const OG3ImageInfo& info, int32_t ordering,
                                                 bool chunkWords, int32_t keyIndexWidth, CVLock* lock,
                                                 CVIOStreamInf* temp)
    : OG3FilePlaneWriter(output, info, ordering, OG3_LAYOUT_DATA_FIRST, chunkWords, keyIndexWidth, lock),
      m_temp(temp) {}

OG3DataFirstPlaneWriter::~OG3DataFirstPlaneWriter() {
  if (m_ownsTemp) {
    closeAndDeleteStream(m_temp);
  } else if (m_temp && m_tempStart >= 0) {
    m_temp->seek(m_tempStart, CVIO_SEEK_SET);
  }
}

CV_STATUS OG3DataFirstPlaneWriter::begin() {
  CV_STATUS st = OG3FilePlaneWriter::begin();
  if (st) return st;
  if (m_form != 0 && m_form != 1) return CV_OG3_BAD_ARGUMENT;
  if (!m_temp) {
    m_temp = openDynamicMemStream();
    if (!m_temp) return CV_OG3_OUT_OF_MEMORY;
    m_ownsTemp = true;
  }
  if (!m_temp->isOpen() && m_temp->open() != CV_OK) return CV_OG3_WRITE;
  m_tempStart = m_temp->tell();
  if (m_tempStart < 0) return CV_OG3_WRITE;
  // From here on flushSkips and writeChunk send headers to the temporary stream, while words, key
  // indexes and payloads still go to the output.
  m_headers = CVIOBigEndianWriter(m_temp);
  CVIOBigEndianWriter w(m_output);
  // In the current form four words make 16 bytes, exactly the 8-byte count and the 8-byte index
  // offset that patchCount writes over them.
  const int words = m_form == 1 ? 4 : 3;
  for (int i = 0; i < words; ++i)
    if (!w.writeUint32(0xDEADBEEFu)) return CV_OG3_WRITE;
  return CV_OK;
}

CV_STATUS OG3DataFirstPlaneWriter::end() {
  CV_STATUS st = flushSkips();
  if (st) return st;
  if (m_cursor.slot() != m_cursor.totalSlots()) return CV_OG3_INTERNAL;
  // Taken before the copy, so it is where the index stream will begin. With the ordering byte at
  // 100, m_afterOrderingLayout is 102, and payloads ending at 500 give the offset 500 - (102 - 2)
  // = 400.
  const int64_t payloadEnd = m_output->tell();
  const int64_t tempEnd = m_temp->tell();
  if (payloadEnd < 0 || tempEnd < m_tempStart || m_temp->seek(m_tempStart, CVIO_SEEK_SET) != CV_OK)
    return CV_OG3_WRITE;
  st = copyStreamBytes(*m_output, *m_temp, (uint64_t)(tempEnd - m_tempStart));
  if (st) return CV_OG3_WRITE;
  // The offset counts from the ordering byte, two bytes before the
  // placeholder.
  return patchCount(payloadEnd - (m_afterOrderingLayout - 2), true);
}

// ---------------------------------------------------------------------------
// Packet writer
// ---------------------------------------------------------------------------

CV_STATUS OG3FilePacketWriter::writeFileStart() {
  if (!m_writeStart) return CV_OK;
  return m_version.write(*m_stream);
}

// The common frame of a packet: a header whose length is not yet known, the body, then the
// distance between the two positions patched in. A failing body returns before the patch and
// leaves an unfinished packet in the stream.
template <class Body>
CV_STATUS OG3FilePacketWriter::writePacket(OG3Packet& packet, Body body) {
  CVIOBigEndianWriter w(m_stream);
  int64_t lengthPos = 0;
  CV_STATUS st = packet.descriptor().writeHeader(w, lengthPos);
  if (st) return st;
  const int64_t bodyStart = m_stream->tell();
  if (bodyStart < 0) return CV_OG3_WRITE;
  st = body(w, bodyStart);
  if (st) return st;
  const int64_t end = m_stream->tell();
  if (end < bodyStart) return CV_OG3_WRITE;
  return packet.descriptor().patchLength(w, lengthPos, (uint64_t)(end - bodyStart));
}

CV_STATUS OG3FilePacketWriter::writeHeaderPacket(OG3HeaderPacket& packet) {
  return writePacket(packet, [&](CVIOBigEndianWriter& w, int64_t) { return packet.writeBody(w); });
}

CV_STATUS OG3FilePacketWriter::writeEmbeddedPacket(OG3OG2Packet& packet) {
  return writePacket(packet, [](CVIOBigEndianWriter&, int64_t) -> CV_STATUS { return CV_OG3_INTERNAL; });
}

CV_STATUS OG3FilePacketWriter::writeSecurityPacket(OG3SecurityPacket& packet) {
  return writePacket(packet, [&](CVIOBigEndianWriter& w, int64_t) -> CV_STATUS {
    CV_STATUS st = packet.writeBody(w);
    return st == CV_OG3_INTERNAL ? st : st ? (CV_STATUS)CV_OG3_WRITE : (CV_STATUS)CV_OK;
  });
}

CV_STATUS OG3FilePacketWriter::writeMetadataPacket(OG3MetadataPacket& packet) {
  return writePacket(packet, [&](CVIOBigEndianWriter& w, int64_t) { return packet.writeBody(w); });
}

CV_STATUS OG3FilePacketWriter::writeOpaquePacket(OG3UnknownPacket& packet) {
  return writePacket(packet, [&](CVIOBigEndianWriter& w, int64_t) -> CV_STATUS {
    // writeBytes is given a 32-bit count, so a larger block is refused rather than cut short. An
    // empty packet is valid and has a header alone.
    if (packet.data.size() > 0xFFFFFFFFu) return CV_OG3_WRITE;
    return packet.data.empty() || w.writeBytes(packet.data.data(), (uint32_t)packet.data.size()) ? CV_OK
                                                                                                   : CV_OG3_WRITE;
  });
}

// The plane writer runs inside the packet body, so its preamble, and in the data-first layout the
// index stream that end appends, count in the packet length. When a pass fails, end is not called
// and the placeholders stay.
CV_STATUS OG3FilePacketWriter::writePlanesetPacket(OG3PlanesetPacket& packet, OG3PlaneWriter& planes,
                                                   OG3PlanesetBodyWriter& body) {
  return writePacket(packet, [&](CVIOBigEndianWriter&, int64_t) -> CV_STATUS {
    CV_STATUS st = planes.begin();
    if (st) return st;
    const int64_t dataStart = m_stream->tell();
    if (dataStart < 0) return CV_OG3_WRITE;
    if ((st = body.runPasses(dataStart)) != CV_OK) return st;
    return planes.end();
  });
}

// The caller owns the returned writer. A data-first one takes the temporary stream that is set at
// this moment, so setTempStream has to be called first.
OG3PlaneWriter* OG3FilePacketWriter::makePlaneWriter(const OG3ImageInfo& info, int32_t ordering, int32_t layout,
                                                     bool chunkWords, int32_t keyIndexWidth, CVLock* lock) {
  if (ordering != (int32_t)OG3_ORDERING_PIPE && ordering != (int32_t)OG3_ORDERING_SUBBAND) return nullptr;
  if (layout == (int32_t)OG3_LAYOUT_INTERLEAVED)
    return new (std::nothrow) OG3InterleavedPlaneWriter(m_stream, info, ordering, chunkWords, keyIndexWidth, lock);
  if (layout == (int32_t)OG3_LAYOUT_DATA_FIRST)
    return new (std::nothrow)
        OG3DataFirstPlaneWriter(m_stream, info, ordering, chunkWords, keyIndexWidth, lock, m_temp);
  return nullptr;
}

}  // namespace Corvane
