// Plane readers: one per planeset layout (0 interleaved, 2 data-first,
// 3 raster blocks). A reader scans the whole plane once and reports the first
// data chunk of every subblock to the plane store; afterwards it fetches the
// chunks of one subblock from a known place, and (data-first only) walks the
// index forward from one subblock to a later one of the same block row.
//
// Caller's contract:
//   - Each reader owns its own copy of the file stream (positioned reads: it
//     seeks before every read that does not continue where it stopped), so
//     readers on other threads or other clients never disturb each other.
//   - Nothing is read at or beyond the end of the planeset body; lengths and
//     offsets from the file are checked against it.
//   - A reader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVStatus.h"
#include "waveletcodec/og3/OG3ImageInfo.h"
#include "waveletcodec/og3/OG3Ordering.h"
#include "waveletcodec/og3/OG3Packet.h"
#include "waveletcodec/og3/OG3PlaneData.h"

namespace Corvane {

class OG3FilePlaneStore;

// The last place a partial-table walk found (one per reader).
struct OG3WalkCache {
  bool valid = false;
  OG3ChunkPos pos;
  uint16_t row = 0, column = 0;
  int64_t dataPos = 0, headerPos = 0;
};

// A read-ahead window onto the stream.
class OG3ReadBuffer {
 public:
  explicit OG3ReadBuffer(uint32_t capacity = 4096) : m_capacity(capacity) {}
  void setCapacity(uint32_t c);
  // Moves to file position f; reads when f is not inside the bytes held.
  CV_STATUS position(CVIOStreamInf& s, int64_t f, int64_t limit);
  // The next chunk header; 2005 when no byte is left before the limit.
  CV_STATUS header(CVIOStreamInf& s, int64_t limit, bool currentForm, OG3ChunkHeader& h);
  // n bytes (through the window, then straight from the stream); 2001 short.
  CV_STATUS bytes(CVIOStreamInf& s, int64_t limit, uint8_t* dst, uint64_t n);
  int64_t filePos() const { return m_start + (int64_t)m_cursor; }
  void reset() { m_start = -1, m_fill = m_cursor = 0; }

 private:
  CV_STATUS refill(CVIOStreamInf& s, int64_t limit, uint32_t most = 0xFFFFFFFFu);
  std::unique_ptr<uint8_t[]> m_block;
  uint32_t m_capacity;
  int64_t m_start = -1;  // file position of m_block[0]
  uint32_t m_fill = 0, m_cursor = 0;
};

class OG3PlaneReader {
 public:
  virtual ~OG3PlaneReader() {}
  // Reads the chunks of the subblock whose first data chunk (or a later
  // place of the subblock, from a walk) is at loc, counting from loc.pos's
  // band and bit plane, into chunks (bands x planes, band-major).
  virtual CV_STATUS fetch(const OG3ChunkLocation& loc, SubblockChunk* chunks) = 0;
  virtual CV_STATUS scan(OG3FilePlaneStore& store, int64_t planeDataPos) = 0;
  // From start (at header h, payload d) towards subblock target of the same
  // subband, never past the end of start's block row. found false when the
  // walk did not reach target; 2015 for a layout that cannot walk.
  virtual CV_STATUS walk(const OG3ChunkLocation& start, uint32_t target, bool& found, OG3ChunkLocation& out) = 0;
};

class OG3FilePlaneReader : public OG3PlaneReader {
 public:
  // The stream is used through the reader from now on (closed and deleted
  // with it when ownsStream).
  OG3FilePlaneReader(const OG3ImageInfo& info, const OG3PlanesetPacket& planeset, CVIOStreamInf* stream,
                     bool ownsStream, bool wordFlag, uint32_t keyWidth, bool keepOpen);
  ~OG3FilePlaneReader() override;
  OG3FilePlaneReader(const OG3FilePlaneReader&) = delete;
  OG3FilePlaneReader& operator=(const OG3FilePlaneReader&) = delete;

  CV_STATUS scan(OG3FilePlaneStore& store, int64_t planeDataPos) override;
  // Opens the stream when it is closed; endAccess closes it unless keepOpen.
  CV_STATUS beginAccess();
  CV_STATUS endAccess();
  bool isStreamOpen() const { return m_stream && m_stream->isOpen(); }
  // n read buffers of 4096 bytes; 2012 out of memory.
  CV_STATUS allocLevelBuffers(uint32_t n);
  OG3WalkCache& walkCache() { return m_walkCache; }
  const OG3PlaneGeometry& geometry() const { return m_geo; }
  uint32_t bufferCount() const { return (uint32_t)m_buffers.size(); }

 protected:
  CV_STATUS readChunkHeader(uint32_t buffer, OG3ChunkHeader& h);
  // Word, key index and payload of one data chunk at the buffer's position.
  CV_STATUS readChunkData(uint32_t buffer, SubblockChunk& chunk, uint64_t length, bool f);
  // The distortion word and key index that precede a payload.
  void decodeExtra(const uint8_t* head, uint16_t& word, uint32_t& key) const;
  CV_STATUS positionAt(uint32_t buffer, int64_t f);
  OG3ReadBuffer& buf(uint32_t i);

  const OG3ImageInfo& m_info;
  const OG3PlanesetPacket& m_planeset;
  OG3PlaneGeometry m_geo;
  CVIOStreamInf* m_stream;
  bool m_ownsStream;
  bool m_keepOpen;
  OG3WalkCache m_walkCache;
  std::vector<OG3ReadBuffer> m_buffers;
  OG3ReadBuffer m_direct{64};  // small window used when a buffer index has none
  uint32_t m_chunksPerSubblock;
};

class OG3InterleavedPlaneReader : public OG3FilePlaneReader {
 public:
  using OG3FilePlaneReader::OG3FilePlaneReader;
  CV_STATUS fetch(const OG3ChunkLocation& loc, SubblockChunk* chunks) override;
  CV_STATUS walk(const OG3ChunkLocation&, uint32_t, bool& found, OG3ChunkLocation&) override {
    found = false;
    return CV_OG3_STATUS_INVALID;
  }
};

class OG3DataFirstPlaneReader : public OG3FilePlaneReader {
 public:
  using OG3FilePlaneReader::OG3FilePlaneReader;
  // The per-chunk arrays, then subbands + 1 buffers (perSubband) or one.
  CV_STATUS initialize(bool perSubband);
  CV_STATUS fetch(const OG3ChunkLocation& loc, SubblockChunk* chunks) override;
  CV_STATUS walk(const OG3ChunkLocation& start, uint32_t target, bool& found, OG3ChunkLocation& out) override;

 private:
  std::vector<uint32_t> m_lengths;
  std::vector<uint8_t> m_isData;
  std::vector<uint8_t> m_fFlags;
  std::vector<uint8_t> m_span;  // one subblock's payload bytes
};

class OG3RasterBlockPlaneReader : public OG3DataFirstPlaneReader {
 public:
  using OG3DataFirstPlaneReader::OG3DataFirstPlaneReader;
};

// By the planeset's layout: 0 interleaved (one buffer per subband when
// useBuffers), 2 data-first, 3 raster blocks; null for any other layout, a
// key width other than 0, 1, 2, 4, or out of memory. The stream is deleted
// when the reader cannot be made and ownsStream is set.
OG3FilePlaneReader* createPlaneReader(const OG3ImageInfo& info, const OG3PlanesetPacket& planeset,
                                      CVIOStreamInf* stream, bool ownsStream, bool wordFlag, uint32_t keyWidth,
                                      bool keepOpen, bool useBuffers);

}  // namespace Corvane
