/*
 * Joins the plane data of several raster blocks behind one rewritten container head and serves the
 * result as a seekable read-only stream. Initialization parses each block's container to find its
 * plane data and fills a segment table in which each segment starts where the one before it ends.
 * Open, read, seek and duplicate then work from that table without parsing again, turning a joined
 * position into an offset in the current segment's stream. The current segment, the position and
 * the last status are shared by these calls, so open must follow a successful initialize and one
 * instance serves one reader at a time.
 */
#include "georaster/recompose/OG3RasterBlockStream.h"

#include <new>

#include "waveletcodec/og3/OG3PacketDB.h"

namespace Corvane {

namespace {

// Payload length, first preamble byte, layout byte, chunk count.
constexpr int64_t kFieldsBefore = 18;
// First preamble byte, layout byte and 8-byte chunk count: the part of a payload length that is
// not plane data.
constexpr uint64_t kPreamble = 10;
// Smallest data-first plane data: its index offset.
constexpr uint64_t kSmallestPlane = 8;
constexpr uint8_t kRasterBlockLayout = 3;

// Lets build visit block 1 twice, for the head and then for its plane data, and also accept
// streams handed over open. A stream opened here is taken to stand at its start.
CV_STATUS openOrRewind(CVIOStreamInf& s) {
  if (!s.isOpen()) return s.open();
  return s.seek(0, CVIO_SEEK_SET);
}

}  // namespace

// Parses the packet database from byte 0 and stops at the first planeset entry; later ones are not
// looked at. The stream is left wherever parsing ended, so callers must seek before they read. On
// failure offset keeps its old value.
CV_STATUS og3PlaneDataOffset(CVIOStreamInf& stream, int64_t& offset) {
  CV_STATUS s = stream.seek(0, CVIO_SEEK_SET);
  if (s != CV_OK) return s;
  OG3PacketDB db;
  CVIOBigEndianReader r(&stream);
  if ((s = db.read(r)) != CV_OK) return s;
  for (size_t i = 0; i < db.size(); ++i) {
    DBObjectProxy* entry = db.entry(i);
    const OG3PacketType* type = dynamic_cast<const OG3PacketType*>(entry->type());
    if (type == nullptr || type->kind != OG3_PACKET_PLANESET) continue;
    DBObject* object = nullptr;
    if ((s = entry->getObject(object)) != CV_OK) return s;
    const OG3PlanesetPacket* planeset = dynamic_cast<const OG3PlanesetPacket*>(object);
    if (planeset == nullptr) return CV_OG3_FORMAT;
    offset = planeset->planeDataPos;
    return CV_OK;
  }
  return CV_OG3_FORMAT;  // a container without plane data
}

OG3RasterBlockStream::~OG3RasterBlockStream() { freeSegments(); }

// Borrowed streams are left untouched; only the table that points to them goes. With the count at
// 0, open fails until another initialize succeeds, and a second call does nothing harmful.
void OG3RasterBlockStream::freeSegments() {
  for (uint32_t i = 0; i < m_segmentCount; ++i) {
    OG3RasterBlockSegment& seg = m_segments[i];
    if (seg.ownsStream && seg.stream != nullptr) closeAndDeleteStream(seg.stream);
  }
  m_segments.reset();
  m_segmentCount = 0;
  m_open = false;
  m_position = -1;
}

CV_STATUS OG3RasterBlockStream::initialize(CVIOStreamInf** streams, uint32_t count, bool takeOwnership) {
  const CV_STATUS s = build(streams, count, takeOwnership);
  // A stream that could not be joined stays closed and empty.
  if (s != CV_OK) freeSegments();
  return fail(s);
}

CV_STATUS OG3RasterBlockStream::build(CVIOStreamInf** streams, uint32_t count, bool takeOwnership) {
  freeSegments();
  // Covers each early return below while the caller's array is owned. Entries already moved into
  // segments are null by then, so they are skipped here and freed once, by freeSegments.
  struct ArrayGuard {
    CVIOStreamInf** streams;
    uint32_t count;
    bool armed;
    ~ArrayGuard() {
      if (!armed) return;
      // Streams not yet handed to a segment go with the array.
      for (uint32_t i = 0; i < count; ++i)
        if (streams[i] != nullptr) closeAndDeleteStream(streams[i]);
      delete[] streams;
    }
  } guard{streams, count, takeOwnership && streams != nullptr};
  // No block: there is no head to take (a scene without stored blocks is
  // refused before any read).
  if (streams == nullptr || count == 0) return fail(CV_OG3_BAD_ARGUMENT);
  for (uint32_t i = 0; i < count; ++i)
    if (streams[i] == nullptr) return fail(CV_OG3_BAD_ARGUMENT);
  // count + 1 would wrap to 0 and give an empty table.
  if (count == 0xFFFFFFFFu) return fail(CV_OG3_OUT_OF_MEMORY);

  m_segments.reset(new (std::nothrow) OG3RasterBlockSegment[count + 1]);
  if (!m_segments) return fail(CV_OG3_OUT_OF_MEMORY);
  m_segmentCount = count + 1;
  CVIODynamicMemStream* head = new (std::nothrow) CVIODynamicMemStream();
  if (head == nullptr) {
    freeSegments();
    return fail(CV_OG3_OUT_OF_MEMORY);
  }
  m_segments[0].stream = head;
  m_segments[0].ownsStream = true;
  // Slot 0 belongs to the head, so block i of the array becomes segment i + 1. Clearing the array
  // entry moves ownership; otherwise the guard and the segment would both delete the stream after
  // a failure.
  for (uint32_t i = 0; i < count; ++i) {
    m_segments[i + 1].stream = streams[i];
    m_segments[i + 1].ownsStream = takeOwnership;
    if (takeOwnership) streams[i] = nullptr;
  }
  CV_STATUS s = head->initialize(4096, 1.6f);
  if (s == CV_OK) s = head->open();
  if (s != CV_OK) return fail(s);

  // The head: block 1's container up to its plane data, then the count.
  CVIOStreamInf& first = *m_segments[1].stream;
  if ((s = openOrRewind(first)) != CV_OK) return fail(s);
  int64_t e1 = 0;
  if ((s = og3PlaneDataOffset(first, e1)) != CV_OK) return fail(s);
  if (e1 < kFieldsBefore || (uint64_t)e1 + 8 > CVIODynamicMemStream::MAX_SIZE) return fail(CV_OG3_FORMAT);
  if ((s = first.seek(0, CVIO_SEEK_SET)) != CV_OK) return fail(s);
  if ((s = copyStreamBytes(*head, first, (uint64_t)e1)) != CV_OK) return fail(s);
  CVIOBigEndianWriter hw(head);
  // The copy left the head's write position at E1, so the block count lands directly after the
  // fields that are rewritten later.
  if (!hw.writeUint64(count)) return fail(CV_OG3_WRITE);
  m_segments[0].start = 0;
  m_segments[0].length = e1 + 8;
  m_segments[0].end = e1 + 8;
  m_segments[0].base = 0;

  // Every block's plane data, checked against its stream before it is used.
  uint64_t payload = kFieldsBefore, chunks = 0;
  // The sum starts at 18, not 0: 10 bytes of preamble plus the 8-byte block count, which counts as
  // payload in the joined layout. Two blocks with 50 and 30 bytes of plane data give 18 + 80 = 98.
  for (uint32_t i = 1; i <= count; ++i) {
    OG3RasterBlockSegment& seg = m_segments[i];
    CVIOStreamInf& bs = *seg.stream;
    if ((s = openOrRewind(bs)) != CV_OK) return fail(s);
    int64_t ei = 0;
    if ((s = og3PlaneDataOffset(bs, ei)) != CV_OK) return fail(s);
    const uint64_t size = getStreamSize(bs);
    if (ei < kFieldsBefore || size == ~0ull || (uint64_t)ei > size) return fail(CV_OG3_FORMAT);
    if ((s = bs.seek(ei - kFieldsBefore, CVIO_SEEK_SET)) != CV_OK) return fail(s);
    CVIOBigEndianReader r(&bs);
    uint64_t p = 0, q = 0;
    uint8_t skipped[2];
    if (!r.readUint64(p) || !r.readBytes(skipped, 2) || !r.readUint64(q)) return fail(CV_OG3_READ);
    // The plane data lies inside the block: at least its index offset, and
    // no further than the block's last byte.
    if (p < kPreamble + kSmallestPlane || p - kPreamble > size - (uint64_t)ei) return fail(CV_OG3_FORMAT);
    const uint64_t length = p - kPreamble;
    // Tested by subtraction, because the sums themselves could wrap before a comparison saw it.
    if (payload > ~0ull - length || chunks > ~0ull - q) return fail(CV_OG3_FORMAT);
    const OG3RasterBlockSegment& before = m_segments[i - 1];
    if ((uint64_t)before.end > (uint64_t)INT64_MAX - length) return fail(CV_OG3_FORMAT);
    seg.start = before.end;
    seg.length = (int64_t)length;
    seg.end = seg.start + seg.length;
    // With E1 = 100 the head ends at 108. Block 1, with its data at offset 100 and 50 bytes long,
    // gets start 108, end 158 and base 8. Block 2, with its data at offset 90, gets start 158 and
    // base 68, so joined position 160 is its offset 92.
    seg.base = seg.start - ei;
    payload += length;
    chunks += q;
    if ((s = bs.close()) != CV_OK) return fail(s);
  }

  // The joined planeset: its payload, the raster-block layout, its chunks.
  if ((s = head->seek(e1 - kFieldsBefore, CVIO_SEEK_SET)) != CV_OK) return fail(s);
  if (!hw.writeUint64(payload)) return fail(CV_OG3_WRITE);
  if ((s = head->seek(e1 - 9, CVIO_SEEK_SET)) != CV_OK) return fail(s);
  if (!hw.writeUint8(kRasterBlockLayout) || !hw.writeUint64(chunks)) return fail(CV_OG3_WRITE);
  // Every entry was moved out above, so just the array itself is left to delete.
  guard.armed = false;
  if (takeOwnership) delete[] streams;
  return fail(head->close());
}

CV_STATUS OG3RasterBlockStream::open() {
  if (m_open || m_segmentCount == 0) return fail(CV_IO_INVALID_STATE);
  CV_STATUS s = m_segments[0].stream->open();
  if (s != CV_OK) return fail(s);
  m_current = 0;
  m_open = true;
  m_position = 0;
  return CV_OK;
}

CV_STATUS OG3RasterBlockStream::close() {
  if (!m_open) return fail(CV_IO_INVALID_STATE);
  const CV_STATUS s = m_segments[m_current].stream->close();
  // The state becomes closed even when the block stream reports an error, so a second close is
  // refused.
  m_open = false;
  m_position = -1;
  if (s != CV_OK) return fail(s);
  return CV_OK;
}

bool OG3RasterBlockStream::isOpen() { return m_open && m_segments[m_current].stream->isOpen(); }

bool OG3RasterBlockStream::isEOF() {
  if (!m_open) return false;
  // The end of an earlier segment is not the end of the data: the next read moves on from there.
  return m_current + 1 == m_segmentCount && (m_position >= m_segments[m_current].end ||
                                             m_segments[m_current].stream->isEOF());
}

// Closes the old stream before opening the new one. The position is not touched and the new stream
// is not sought; both are left to the caller.
CV_STATUS OG3RasterBlockStream::switchTo(uint32_t segment) {
  CV_STATUS s = m_segments[m_current].stream->close();
  if (s != CV_OK) return fail(s);
  m_current = segment;
  const OG3RasterBlockSegment& seg = m_segments[segment];
  if ((s = seg.stream->open()) != CV_OK) return fail(s);
  return CV_OK;
}

uint32_t OG3RasterBlockStream::read(uint8_t* dest, uint32_t count) {
  if (!m_open) {
    fail(CV_IO_INVALID_STATE);
    return 0;
  }
  // The move to the next segment waits until a read needs it. One step is enough because no
  // segment is empty: build demands at least 8 bytes of plane data per block. With a segment end
  // at 108, a read of 100 bytes at 60 returns 48, and the next read starts here with the following
  // segment.
  if (m_position == m_segments[m_current].end && m_current + 1 < m_segmentCount) {
    if (switchTo(m_current + 1) != CV_OK) return 0;
    const OG3RasterBlockSegment& seg = m_segments[m_current];
    if (fail(seg.stream->seek(seg.start - seg.base, CVIO_SEEK_SET)) != CV_OK) return 0;
  }
  const OG3RasterBlockSegment& seg = m_segments[m_current];
  const int64_t left = seg.end - m_position;
  if (left <= 0) return 0;
  if ((int64_t)count > left) count = (uint32_t)left;
  const uint32_t n = seg.stream->read(dest, count);
  m_position += n;
  return n;
}

uint32_t OG3RasterBlockStream::write(const uint8_t*, uint32_t) {
  fail(CV_IO_UNSUPPORTED);
  return 0;
}

CV_STATUS OG3RasterBlockStream::seek(int64_t offset, CVIOSeekDir dir) {
  if (!m_open) return fail(CV_IO_INVALID_STATE);
  const int64_t last = m_segments[m_segmentCount - 1].end;
  int64_t target;
  switch (dir) {
    case CVIO_SEEK_SET: target = offset; break;
    case CVIO_SEEK_CUR: target = m_position + offset; break;
    case CVIO_SEEK_END: target = last + offset; break;
    default: return fail(CV_IO_INVALID_ARGS);
  }
  // The end itself is a valid target. A refused seek leaves segment and position as they were.
  if (target < 0 || target > last) return fail(CV_FAILURE);
  // The first segment ending beyond the target holds it, so a target on a boundary goes to the
  // later segment's first byte. No segment ends beyond the target when it equals the total length;
  // the default, the last segment, then stands.
  uint32_t segment = m_segmentCount - 1;
  for (uint32_t i = 0; i < m_segmentCount; ++i)
    if (m_segments[i].end > target) {
      segment = i;
      break;
    }
  CV_STATUS s;
  if (segment != m_current && (s = switchTo(segment)) != CV_OK) return s;
  const OG3RasterBlockSegment& seg = m_segments[segment];
  m_position = target;
  return fail(seg.stream->seek(target - seg.base, CVIO_SEEK_SET));
}

int64_t OG3RasterBlockStream::tell() {
  if (!m_open) {
    fail(CV_IO_INVALID_STATE);
    return -1;
  }
  return m_position;
}

CVIOStreamInf* OG3RasterBlockStream::duplicate() {
  std::unique_ptr<OG3RasterBlockStream> copy(new (std::nothrow) OG3RasterBlockStream());
  if (!copy || m_segmentCount == 0) return nullptr;
  copy->m_segments.reset(new (std::nothrow) OG3RasterBlockSegment[m_segmentCount]);
  if (!copy->m_segments) return nullptr;
  copy->m_segmentCount = m_segmentCount;
  // The lengths and bases hold for the duplicates too, so they are copied. All stream pointers are
  // cleared before the first duplicate is made: if a later one fails, the copy's destructor frees
  // exactly the streams it has received.
  for (uint32_t i = 0; i < m_segmentCount; ++i) {
    copy->m_segments[i] = m_segments[i];
    copy->m_segments[i].stream = nullptr;
    copy->m_segments[i].ownsStream = true;
  }
  for (uint32_t i = 0; i < m_segmentCount; ++i) {
    // Some streams copy only while open.
    CVIOStreamInf& src = *m_segments[i].stream;
    const bool wasOpen = src.isOpen();
    if (!wasOpen && src.open() != CV_OK) return nullptr;
    CVIOStreamInf* dup = src.duplicate();
    if (!wasOpen) src.close();
    if (dup == nullptr) return nullptr;
    copy->m_segments[i].stream = dup;
    if (dup->isOpen()) dup->close();
  }
  return copy.release();
}

}  // namespace Corvane
