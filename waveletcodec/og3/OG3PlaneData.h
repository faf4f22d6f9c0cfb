// The plane data of a planeset: one chunk per (subblock, band, bit plane) in
// the planeset's subblock ordering, band by band, bit plane by bit plane
// (position in the subblock = band x planes + plane). A chunk is present (a
// data chunk with its coded bytes) or absent (inside a skip run).
//
// Chunk header, current form (planeset minor version 1):
//   first byte  bit 7 D (data chunk), bit 6 F (chunk flag), bit 5 more,
//               bits 4-0 value bits 0-4
//   next bytes  bit 7 more, bits 6-0 the next 7 value bits; at most 8 bytes
// Legacy form (minor version 0): the same for three bytes, then a fourth
// byte (when the third continues) carrying 8 value bits, no continuation.
// The value is the payload length of a data chunk or the length of a skip
// run. A data chunk is: header, [uint16 distortion word], [key index of the
// image's key width], payload.
//
// Layouts: 0 interleaved (the sequence in place); 2 data-first (index offset,
// every data chunk's word/key/payload, then every header); 3 raster blocks (a
// uint64 block count, then data-first blocks whose index runs over the whole
// sequence).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVStatus.h"
#include "waveletcodec/og3/OG3ImageInfo.h"
#include "waveletcodec/og3/OG3Ordering.h"
#include "waveletcodec/og3/OG3Packet.h"

namespace Corvane {

enum : uint32_t {
  OG3_LAYOUT_INTERLEAVED = 0,
  OG3_LAYOUT_DATA_FIRST = 2,
  OG3_LAYOUT_RASTER_BLOCKS = 3,
};

// One chunk as handed to the decoder and to messages.
class SubblockChunk {
 public:
  static constexpr uint8_t FLAG_HEADER = 0x80;   // length and word valid
  static constexpr uint8_t FLAG_PRESENT = 0x40;  // payload present
  static constexpr uint8_t FLAG_OWNED = 0x04;    // payload freed with the chunk
  static constexpr uint8_t FLAG_F = 0x02;        // the F bit of the chunk header

  SubblockChunk() {}
  ~SubblockChunk() { release(); }
  SubblockChunk(const SubblockChunk&) = delete;
  SubblockChunk& operator=(const SubblockChunk&) = delete;

  // Releases the old payload, then stores the new one (kept only when the
  // length is not 0; an owned payload of length 0 is freed at once).
  // Owned payloads are malloc'ed blocks.
  void set(uint8_t* payload, bool owned, uint32_t length, uint16_t word, bool f);
  // Frees an owned payload of a present chunk; the chunk becomes empty.
  void release();
  // Deep copy into an owned block; 2012 when it cannot be allocated.
  CV_STATUS copyFrom(const SubblockChunk& other);
  // A data chunk as read from plane data: present whatever its length (a
  // stored length of 0 is an empty segment, not a missing chunk), the header
  // flag only when it carried a distortion word, the payload (malloc'ed or
  // null) owned.
  void setFromPlane(uint8_t* payload, uint32_t length, bool hasWord, uint16_t word, bool f);
  // The payload for deciphering in place.
  uint8_t* mutablePayload() { return m_payload; }
  // A distortion word for a chunk that was stored without one: the header
  // fields become valid.
  void setWord(uint16_t word) {
    m_word = word;
    m_flags |= FLAG_HEADER;
  }

  const uint8_t* payload() const { return m_payload; }
  uint32_t length() const { return m_length; }
  uint16_t word() const { return m_word; }
  uint8_t flags() const { return m_flags; }
  bool present() const { return (m_flags & FLAG_PRESENT) != 0; }
  bool fBit() const { return (m_flags & FLAG_F) != 0; }

  uint32_t keyIndex = 0xFFFFFFFFu;

 private:
  uint8_t* m_payload = nullptr;
  uint32_t m_length = 0;
  uint16_t m_word = 0;
  uint8_t m_flags = 0;
};

// ---------------------------------------------------------------------------
// Chunk headers
// ---------------------------------------------------------------------------

struct OG3ChunkHeader {
  bool data = false;
  bool f = false;
  uint64_t value = 0;
  uint32_t bytes = 0;
};

// Encodes into out (at most 8 bytes); returns the byte count, 0 when the
// value needs more than 8 bytes. withFlags false gives the message form (7
// value bits in every byte, no D/F bits).
uint32_t encodeChunkHeader(bool data, bool f, uint64_t value, uint8_t out[8], bool withFlags = true);
// Decodes from at most avail bytes. 2001 when the bytes end first or for a
// skip run of 0, 2010 for a current-form header longer than 8 bytes.
CV_STATUS decodeChunkHeader(const uint8_t* p, size_t avail, bool currentForm, OG3ChunkHeader& out);

// ---------------------------------------------------------------------------
// Scanning and reading plane data
// ---------------------------------------------------------------------------

// Where one data chunk lies.
struct OG3ChunkLocation {
  OG3ChunkPos pos;
  int64_t headerPos = 0;  // first byte of its header
  int64_t dataPos = 0;    // its word and key index, then the payload
  uint32_t length = 0;    // payload bytes
  bool f = false;
};

struct OG3PlaneGeometry {
  const OG3ImageInfo* info = nullptr;  // bands, bit planes, subblocks
  uint32_t ordering = 0;
  uint32_t layout = 0;
  bool currentForm = true;
  bool words = false;       // distortion words present
  uint32_t keyWidth = 0;    // 0, 1, 2, 4
  int64_t planeDataPos = 0;
  int64_t bodyEnd = 0;      // nothing of the plane lies at or beyond it
  int64_t planesetHeaderLength = 0;  // legacy data-first offsets count from the packet header

  // From a loaded planeset packet and its image.
  static OG3PlaneGeometry of(const OG3ImageInfo& info, const OG3PlanesetPacket& planeset);
  uint32_t extraBytes() const { return (words ? 2u : 0u) + keyWidth; }
};

// Walks the whole chunk sequence and reports every data chunk in order. Every
// header, payload and index offset must lie inside the planeset body, and the
// chunks and skip runs must account for exactly subblocks x bands x planes
// positions (2001 otherwise). 2009 for an ordering without an iterator,
// 2010 for an unknown layout, 2014 for a key width other than 0, 1, 2, 4.
// A non-zero status from the callback ends the scan with it.
CV_STATUS scanPlane(CVIOStreamInf& stream, const OG3PlaneGeometry& geo,
                    const std::function<CV_STATUS(const OG3ChunkLocation&)>& onChunk);

// Reads the word, key index and payload of one data chunk into chunk.
CV_STATUS readChunk(CVIOStreamInf& stream, const OG3PlaneGeometry& geo, const OG3ChunkLocation& loc,
                    SubblockChunk& chunk);

// ---------------------------------------------------------------------------
// Writing plane data (layouts 0 and 2, current form)
// ---------------------------------------------------------------------------

// One step of a chunk sequence to write: a data chunk or a skip run.
struct OG3PlaneEntry {
  bool data = false;
  uint64_t skip = 0;               // skip run length when !data
  std::vector<uint8_t> payload;    // data chunk
  uint16_t word = 0;
  uint32_t keyIndex = 0xFFFFFFFFu;
  bool f = false;

  static OG3PlaneEntry chunk(std::vector<uint8_t> bytes, uint16_t word = 0, bool f = false) {
    OG3PlaneEntry e;
    e.data = true;
    e.payload = std::move(bytes);
    e.word = word;
    e.f = f;
    return e;
  }
  static OG3PlaneEntry absent(uint64_t n) {
    OG3PlaneEntry e;
    e.skip = n;
    return e;
  }
};

// Writes the planeset body (ordering, layout, chunk count, plane data) at the
// writer's position. 2009 for a layout other than 0 and 2 or a skip run of 0,
// 2002 on a write failure.
CV_STATUS writePlanesetBody(CVIOBigEndianWriter& w, uint32_t ordering, uint32_t layout, bool words,
                            uint32_t keyWidth, const std::vector<OG3PlaneEntry>& entries);

// ---------------------------------------------------------------------------
// Message form of one chunk
// ---------------------------------------------------------------------------

CV_STATUS writeChunkMessage(CVIOBigEndianWriter& w, const SubblockChunk& chunk, uint32_t keyWidth, bool sendHeader,
                            bool sendPayload);
// 2001 short read, 2010 an over-long length, 2005 a payload longer than
// maxPayload. A record sent without its header carries no length: its
// payload has knownLength bytes (the length the client got for that chunk
// position from a record with header).
CV_STATUS readChunkMessage(CVIOBigEndianReader& r, uint32_t keyWidth, uint32_t maxPayload, SubblockChunk& chunk,
                           uint32_t knownLength = 0);
// A number of the message form (7 value bits per byte, bit 7 continues, at
// most 8 bytes); bytes receives how many it took. 2001 short read, 2010 an
// eighth byte that still continues.
CV_STATUS readMessageNumber(CVIOBigEndianReader& r, uint64_t& value, uint32_t* bytes = nullptr);

}  // namespace Corvane
