// One read-only byte stream over the blocks of a generation-3 raster that a
// scene needs, shaped as a single container whose planeset holds the
// raster-block plane layout (3).
//
// Every block of such a raster holds a complete container whose planeset
// (data-first layout) carries that block's share of the chunks. The joined
// stream is:
//   segment 0   the first block's container up to its plane data (E1 bytes,
//               kept in memory), with the planeset's payload length, layout
//               byte and chunk count rewritten for the joined data, followed
//               by the block count as a big-endian uint64
//   segment i   block i's plane data, read in place from its stream
// The 18 bytes before a block's plane-data offset E are its planeset's
// payload length (uint64; 10 bytes of preamble plus the plane data), the
// first preamble byte, the layout byte and the chunk count (uint64).
//
// A read never crosses a segment end: one that spans it returns the bytes up
// to the end and the next read continues in the next segment (callers that
// need whole records loop). At most one block stream is open at a time.
//
// Caller's contract: initialize once with at least one block stream; the
// streams it is not given ownership of outlive this stream. Statuses: 1 seek
// beyond the end; 2001 a block's planeset fields cannot be read; 2002 the
// head cannot be written; 2005 a block whose lengths do not fit its stream
// or whose sums overflow; 2009 no blocks; 2012 out of memory; 145010 write;
// 145011 an unknown seek origin; 145012 a call in the wrong state; the block
// streams', the packet database's and the memory stream's own statuses.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "foundation/io/CVIOStream.h"

namespace Corvane {

struct OG3RasterBlockSegment {
  CVIOStreamInf* stream = nullptr;
  int64_t start = 0;   // first position of the segment in the joined stream
  int64_t length = 0;
  int64_t end = 0;     // start + length
  int64_t base = 0;    // joined position p is offset p - base of the stream
  bool ownsStream = false;
};

// The offset of the plane data of the first planeset packet (kind 4) of the
// container in stream, read from the start of the stream.
CV_STATUS og3PlaneDataOffset(CVIOStreamInf& stream, int64_t& offset);

class OG3RasterBlockStream : public CVIOStreamInf {
 public:
  OG3RasterBlockStream() {}
  ~OG3RasterBlockStream() override;
  OG3RasterBlockStream(const OG3RasterBlockStream&) = delete;
  OG3RasterBlockStream& operator=(const OG3RasterBlockStream&) = delete;

  // The streams of count blocks, in the order their data is joined. With
  // takeOwnership the streams are this object's (closed and deleted with it)
  // and so is the array (allocated with new[]), even on failure. Leaves
  // every block stream closed and this stream closed.
  CV_STATUS initialize(CVIOStreamInf** streams, uint32_t count, bool takeOwnership);

  bool isEOF() override;
  bool isOpen() override;
  CV_STATUS open() override;
  CV_STATUS close() override;
  uint32_t read(uint8_t* dest, uint32_t count) override;
  uint32_t write(const uint8_t* src, uint32_t count) override;
  CV_STATUS seek(int64_t offset, CVIOSeekDir dir) override;
  // -1 while closed.
  int64_t tell() override;
  // A closed copy over duplicates of the segment streams; null when a
  // stream cannot be duplicated.
  CVIOStreamInf* duplicate() override;
  CV_STATUS getLastError() override { return m_lastError; }
  const char* getID() override { return nullptr; }

  uint32_t getSegmentCount() const { return m_segmentCount; }
  const OG3RasterBlockSegment& getSegment(uint32_t i) const { return m_segments[i]; }

 private:
  CV_STATUS fail(CV_STATUS s) {
    m_lastError = s;
    return s;
  }
  CV_STATUS build(CVIOStreamInf** streams, uint32_t count, bool takeOwnership);
  CV_STATUS switchTo(uint32_t segment);
  void freeSegments();

  std::unique_ptr<OG3RasterBlockSegment[]> m_segments;
  uint32_t m_segmentCount = 0;
  uint32_t m_current = 0;
  bool m_open = false;
  CV_STATUS m_lastError = CV_OK;
  int64_t m_position = -1;
};

// The container's readers take a short read for the end of the data, and
// the joined stream stops every read at a block's end: this view over a
// stream (owned) reads on until the count is reached or the stream has
// nothing more. Everything else is the inner stream's.
class OG3WholeReadStream : public CVIOStreamInf {
 public:
  explicit OG3WholeReadStream(CVIOStreamInf* inner) : m_inner(inner) {}
  bool isEOF() override { return m_inner->isEOF(); }
  bool isOpen() override { return m_inner->isOpen(); }
  CV_STATUS open() override { return m_inner->open(); }
  CV_STATUS close() override { return m_inner->close(); }
  uint32_t read(uint8_t* dest, uint32_t count) override {
    uint32_t done = 0;
    while (done < count) {
      const uint32_t n = m_inner->read(dest + done, count - done);
      if (n == 0) break;
      done += n;
    }
    return done;
  }
  uint32_t write(const uint8_t* src, uint32_t count) override { return m_inner->write(src, count); }
  CV_STATUS seek(int64_t offset, CVIOSeekDir dir) override { return m_inner->seek(offset, dir); }
  int64_t tell() override { return m_inner->tell(); }
  CVIOStreamInf* duplicate() override {
    CVIOStreamInf* copy = m_inner->duplicate();
    if (copy == nullptr) return nullptr;
    OG3WholeReadStream* view = new (std::nothrow) OG3WholeReadStream(copy);
    if (view == nullptr) delete copy;
    return view;
  }
  CV_STATUS getLastError() override { return m_inner->getLastError(); }
  const char* getID() override { return m_inner->getID(); }

 private:
  std::unique_ptr<CVIOStreamInf> m_inner;
};


}  // namespace Corvane
