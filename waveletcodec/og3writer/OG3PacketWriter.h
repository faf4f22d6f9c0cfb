// Writing a generation-3 file: the packet writer emits the 8-byte file start
// and then one packet after another (header, body, back-patched body
// length); the plane writers emit the plane data of the planeset packet, the
// chunk sequence in the interleaved or the data-first layout.
//
// Caller's contract for a plane writer:
//   - begin, then the whole chunk sequence in the plane's ordering, then end.
//   - Every subblock that gets a data chunk is announced with beginSubblock
//     first; the writer checks that it is the subblock the ordering puts
//     next (2014 otherwise), because a chunk written at the wrong place is a
//     chunk the decoder hands to the wrong subblock. Slots of the subblock
//     follow band by band, plane by plane; skipOne and skip pass over absent
//     slots (whole subblocks included, which need no announcement).
//   - end refuses (2014) a sequence that does not cover exactly every slot
//     of the plane.
//   - Chunks are written from the caller's chunk and never changed; a locked
//     image enciphers a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVStatus.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3/OG3ImageInfo.h"
#include "waveletcodec/og3/OG3Lock.h"
#include "waveletcodec/og3/OG3Ordering.h"
#include "waveletcodec/og3/OG3Packet.h"
#include "waveletcodec/og3/OG3PlaneData.h"

namespace Corvane {

// Where the next slot of a chunk sequence lies: the subblock's place in the
// ordering, its band and bit plane.
class OG3SlotCursor {
 public:
  // False for an ordering without a sequence (other than 1 and 5) or when
  // the ordering's tables cannot be made.
  bool init(const OG3ImageInfo& info, uint32_t ordering);
  // 2014 unless the next slot is band 0, plane 0 of pos's subblock.
  CV_STATUS enterSubblock(const OG3ChunkPos& pos);
  // The position of the next slot; 2014 when it is not inside the subblock
  // entered last.
  CV_STATUS current(OG3ChunkPos& out) const;
  void advance(uint64_t n) { m_slot += n; }
  uint64_t slot() const { return m_slot; }
  uint64_t totalSlots() const { return m_total; }
  uint64_t slotsPerSubblock() const { return m_perSubblock; }

 private:
  const OG3ImageInfo* m_info = nullptr;
  uint32_t m_ordering = 0;
  std::unique_ptr<OrderingPipe> m_pipe;
  std::vector<uint64_t> m_subbandStart;  // subband order: sequence of index 0
  uint64_t m_slot = 0;
  uint64_t m_total = 0;
  uint64_t m_perSubblock = 0;
  uint32_t m_planes = 0;
  bool m_entered = false;
  OG3ChunkPos m_subblock;
  uint64_t m_subblockStart = 0;
};

class OG3PlaneWriter {
 public:
  OG3PlaneWriter(int32_t ordering, int32_t layout) : m_ordering(ordering), m_layout(layout) {}
  virtual ~OG3PlaneWriter() {}
  OG3PlaneWriter(const OG3PlaneWriter&) = delete;
  OG3PlaneWriter& operator=(const OG3PlaneWriter&) = delete;

  virtual CV_STATUS begin() = 0;
  virtual CV_STATUS beginSubblock(const OG3ChunkPos& pos) = 0;
  virtual CV_STATUS writeChunk(const SubblockChunk& chunk) = 0;
  virtual CV_STATUS skipOne() { return skip(1); }
  virtual CV_STATUS skip(uint64_t n) = 0;
  virtual CV_STATUS end() = 0;

  int32_t ordering() const { return m_ordering; }
  int32_t layout() const { return m_layout; }
  // 1 the current chunk-header form, 0 the legacy one (this writer always
  // uses 1).
  uint8_t headerForm() const { return m_form; }

 protected:
  int32_t m_ordering;  // 1 pipe order, 5 subband order
  int32_t m_layout;    // 0 interleaved, 2 data-first
  uint8_t m_reserved = 0;
  uint8_t m_form = 1;
};

// The plane data of one planeset packet into the output stream.
class OG3FilePlaneWriter : public OG3PlaneWriter {
 public:
  // info: the record the plane is written for (bands, bit planes, subblock
  // grid); it and the lock (null for an unlocked image) must outlive the
  // writer. keyIndexWidth 0, 1, 2 or 4 (any other width fails at the first
  // data chunk with 2002).
  OG3FilePlaneWriter(CVIOStreamInf* output, const OG3ImageInfo& info, int32_t ordering, int32_t layout,
                     bool chunkWords, int32_t keyIndexWidth, CVLock* lock);

  // Ordering and layout bytes, then the layout's placeholder; 2002 when the
  // stream refuses them or its position cannot be read, 2014 for an ordering
  // without a sequence.
  CV_STATUS begin() override;
  CV_STATUS beginSubblock(const OG3ChunkPos& pos) override;
  // Pending skips as one skip run, the data-chunk header, then the word, the
  // key index and the payload. 2002 on a short write or a bad key-index
  // width, 2011 when the lock cannot encipher, 2014 outside an announced
  // subblock.
  CV_STATUS writeChunk(const SubblockChunk& chunk) override;
  CV_STATUS skip(uint64_t n) override;

  uint64_t dataChunks() const { return m_dataChunks; }
  // Bytes of plane data written so far, pending skips not counted.
  int64_t bytesWritten() const { return m_bytes; }

 protected:
  CV_STATUS writeHeaderBytes(const uint8_t* bytes, uint32_t n);
  CV_STATUS flushSkips();
  CV_STATUS patchCount(int64_t indexOffset, bool withOffset);

  CVIOStreamInf* m_output;
  const OG3ImageInfo& m_info;
  bool m_chunkWords;
  int32_t m_keyWidth;
  CVLock* m_lock;
  CVIOBigEndianWriter m_headers;
  CVIOBigEndianWriter m_payloads;
  int64_t m_afterOrderingLayout = 0;
  uint64_t m_pendingSkips = 0;
  uint64_t m_dataChunks = 0;
  int64_t m_bytes = 0;
  OG3SlotCursor m_cursor;
  SubblockChunk m_scratch;  // the enciphered copy of a locked chunk
};

class OG3InterleavedPlaneWriter : public OG3FilePlaneWriter {
 public:
  OG3InterleavedPlaneWriter(CVIOStreamInf* output, const OG3ImageInfo& info, int32_t ordering, bool chunkWords,
                            int32_t keyIndexWidth, CVLock* lock)
      : OG3FilePlaneWriter(output, info, ordering, OG3_LAYOUT_INTERLEAVED, chunkWords, keyIndexWidth, lock) {}
  CV_STATUS begin() override;
  CV_STATUS end() override;
};

class OG3DataFirstPlaneWriter : public OG3FilePlaneWriter {
 public:
  // temp: where the chunk headers (the index stream) gather until end; null
  // makes an in-memory stream of the writer's own.
  OG3DataFirstPlaneWriter(CVIOStreamInf* output, const OG3ImageInfo& info, int32_t ordering, bool chunkWords,
                          int32_t keyIndexWidth, CVLock* lock, CVIOStreamInf* temp);
  // Deletes an owned temporary stream, or seeks a given one back to where it
  // stood at begin.
  ~OG3DataFirstPlaneWriter() override;
  CV_STATUS begin() override;
  // Pending skips, then the index stream after the payloads, then the chunk
  // count and the index offset over the placeholder; 2002 on a failed seek
  // or write.
  CV_STATUS end() override;

 private:
  CVIOStreamInf* m_temp;
  bool m_ownsTemp = false;
  int64_t m_tempStart = -1;
};

// What the packet writer needs of a planeset packet: the body writer that
// runs the encoding passes (the passes write the chunks through the plane
// writer).
class OG3PlanesetBodyWriter {
 public:
  virtual ~OG3PlanesetBodyWriter() {}
  // planeDataStart: the output position at which the chunk data begins
  // (after the plane writer's preamble).
  virtual CV_STATUS runPasses(int64_t planeDataStart) = 0;
};

class OG3PacketWriter : public OG3MetadataPacketWriter {
 public:
  ~OG3PacketWriter() override {}
  virtual CV_STATUS writeFileStart() = 0;
  virtual CV_STATUS hook() { return CV_OK; }
  virtual CV_STATUS writeHeaderPacket(OG3HeaderPacket& packet) = 0;
  virtual CV_STATUS writeEmbeddedPacket(OG3OG2Packet& packet) = 0;
  virtual CV_STATUS writeSecurityPacket(OG3SecurityPacket& packet) = 0;
  CV_STATUS writeMetadataPacket(OG3MetadataPacket& packet) override = 0;
  virtual CV_STATUS writeOpaquePacket(OG3UnknownPacket& packet) = 0;
  virtual CV_STATUS writePlanesetPacket(OG3PlanesetPacket& packet, OG3PlaneWriter& planes,
                                        OG3PlanesetBodyWriter& body) = 0;
  // Layout 0 interleaved, 2 data-first; null for another layout, another
  // ordering than 1 and 5, or when out of memory.
  virtual OG3PlaneWriter* makePlaneWriter(const OG3ImageInfo& info, int32_t ordering, int32_t layout,
                                          bool chunkWords, int32_t keyIndexWidth, CVLock* lock) = 0;
};

class OG3FilePacketWriter : public OG3PacketWriter {
 public:
  // stream not owned; writeStart false makes writeFileStart write nothing.
  OG3FilePacketWriter(CVIOStreamInf* stream, const OG3FileVersion& version, bool writeStart)
      : m_stream(stream), m_version(version), m_writeStart(writeStart) {}

  // "ovrm" and the four version bytes; 2002 unless all 8 were written.
  CV_STATUS writeFileStart() override;
  CV_STATUS writeHeaderPacket(OG3HeaderPacket& packet) override;
  // The header, then 2014: embedded generation-2 images are never written.
  CV_STATUS writeEmbeddedPacket(OG3OG2Packet& packet) override;
  CV_STATUS writeSecurityPacket(OG3SecurityPacket& packet) override;
  CV_STATUS writeMetadataPacket(OG3MetadataPacket& packet) override;
  CV_STATUS writeOpaquePacket(OG3UnknownPacket& packet) override;
  // The plane writer's begin, the body writer, the plane writer's end; the
  // first non-zero status is returned.
  CV_STATUS writePlanesetPacket(OG3PlanesetPacket& packet, OG3PlaneWriter& planes,
                                OG3PlanesetBodyWriter& body) override;
  OG3PlaneWriter* makePlaneWriter(const OG3ImageInfo& info, int32_t ordering, int32_t layout, bool chunkWords,
                                  int32_t keyIndexWidth, CVLock* lock) override;

  // Where data-first plane writers gather their index streams (not owned;
  // null: in memory).
  void setTempStream(CVIOStreamInf* temp) { m_temp = temp; }
  CVIOStreamInf* stream() const { return m_stream; }
  const OG3FileVersion& version() const { return m_version; }

 private:
  template <class Body>
  CV_STATUS writePacket(OG3Packet& packet, Body body);

  CVIOStreamInf* m_stream;
  OG3FileVersion m_version;
  bool m_writeStart;
  CVIOStreamInf* m_temp = nullptr;
};

// The size of the chunk header (current form) that carries value.
uint32_t og3ChunkHeaderSize(uint64_t value);

}  // namespace Corvane
