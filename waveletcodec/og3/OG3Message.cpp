/*
 * Reads and writes a stream of framed messages: a magic and a total length, then for each message
 * a small header and a body. The writer puts placeholders where lengths belong and seeks back to
 * fill them in, so its stream must be seekable; begin comes first and end last. The reader's begin
 * and next load one header at a time, after which the body is read once through a window that
 * confines the message to its own bytes, or is skipped by the following next. Foreign messages
 * keep their body as raw bytes, optionally packed with zlib.
 */
#include "waveletcodec/og3/OG3Message.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>

#include "waveletcodec/og3/OG3Packet.h"

namespace Corvane {

namespace {

// next refuses a header with any flag bit other than these two.
constexpr uint8_t FLAG_LENGTH = 0x40;
constexpr uint8_t FLAG_TAG = 0x20;
constexpr uint32_t ZCHUNK = 1024;
const uint8_t STREAM_MAGIC[4] = {'o', 'v', 'r', 'e'};

// A failed stream call's status; a stream that reports none must not turn
// the failure into success.
CV_STATUS readFailure(CVIOStreamInf& s) {
  CV_STATUS e = s.getLastError();
  return e != CV_OK ? e : CV_OG3_READ;
}

CV_STATUS writeFailure(CVIOStreamInf& s) {
  CV_STATUS e = s.getLastError();
  return e != CV_OK ? e : CV_OG3_WRITE;
}

// A short write counts as a failure.
bool writeAll(CVIOStreamInf& dst, const uint8_t* p, uint32_t n) { return dst.write(p, n) == n; }

}  // namespace

// ---------------------------------------------------------------------------
// Body window
// ---------------------------------------------------------------------------

uint32_t OG3BodyWindow::read(uint8_t* dest, uint32_t count) {
  if (m_base == nullptr) return 0;
  const int64_t p = m_base->tell();
  // A base stream moved outside the window gives no bytes, and this is not reported as end of
  // data.
  if (p < m_start || p > m_end) {
    m_eof = false;
    return 0;
  }
  const int64_t avail = m_end - p;
  // With 10 bytes left in the window, a request for 20 reads 10 and sets m_eof, because fewer came
  // than were asked for.
  const uint32_t want = (int64_t)count <= avail ? count : (uint32_t)avail;
  const uint32_t n = want ? m_base->read(dest, want) : 0;
  m_eof = n < count;
  return n;
}

CV_STATUS OG3BodyWindow::seek(int64_t offset, CVIOSeekDir dir) {
  if (m_base == nullptr) return CV_OG3_IO;
  int64_t from;
  switch (dir) {
    case CVIO_SEEK_SET: from = m_start; break;
    case CVIO_SEEK_CUR:
      from = m_base->tell();
      if (from < 0) return CV_OG3_IO;
      break;
    case CVIO_SEEK_END: from = m_end; break;
    default: return CV_OG3_IO;
  }
  int64_t target;
  // The offset may come from damaged data, so the sum is checked for overflow. The exact end is a
  // valid target; a refused seek leaves position and m_eof unchanged.
  if (__builtin_add_overflow(from, offset, &target) || target < m_start || target > m_end) return CV_OG3_IO;
  m_eof = false;
  return m_base->seek(target, CVIO_SEEK_SET);
}

int64_t OG3BodyWindow::tell() {
  if (m_base == nullptr) return -1;
  const int64_t p = m_base->tell();
  return p < 0 ? p : p - m_start;
}

// ---------------------------------------------------------------------------
// zlib streams and exact copies
// ---------------------------------------------------------------------------

CV_STATUS og3Deflate(CVIOStreamInf& dst, CVIOStreamInf& src, uint64_t count) {
  if (count == 0) return CV_OK;
  z_stream zs;
  // Zeroing selects zlib's default allocators and leaves avail_in at 0, so the first pass of the
  // loop reads input.
  std::memset(&zs, 0, sizeof zs);
  // Level 9 is the strongest compression, and 15 window bits give the zlib header and trailer that
  // inflateInit expects.
  if (deflateInit2(&zs, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return CV_FAILURE;
  uint8_t in[ZCHUNK], out[ZCHUNK];
  zs.next_out = out;
  zs.avail_out = ZCHUNK;
  uint64_t left = count;
  int flush = Z_NO_FLUSH;
  for (;;) {
    // For a count of 2500 the reads are 1024, 1024 and 452 bytes. The last one switches to
    // Z_FINISH, and deflate is then called until it reports the stream's end.
    if (zs.avail_in == 0 && left > 0) {
      const uint32_t want = left < ZCHUNK ? (uint32_t)left : ZCHUNK;
      if (src.read(in, want) != want) {
        deflateEnd(&zs);
        return readFailure(src);
      }
      left -= want;
      zs.next_in = in;
      zs.avail_in = want;
      if (left == 0) flush = Z_FINISH;
    }
    // deflate needs free output space to make progress, so a full buffer is emptied before the
    // call.
    if (zs.avail_out == 0) {
      if (!writeAll(dst, out, ZCHUNK)) {
        deflateEnd(&zs);
        return writeFailure(dst);
      }
      zs.next_out = out;
      zs.avail_out = ZCHUNK;
    }
    const int r = deflate(&zs, flush);
    if (r == Z_STREAM_END) {
      // The last block is usually partial, so only the bytes produced are written.
      if (!writeAll(dst, out, ZCHUNK - zs.avail_out)) {
        deflateEnd(&zs);
        return writeFailure(dst);
      }
      return deflateEnd(&zs) == Z_OK ? CV_OK : CV_FAILURE;
    }
    if (r != Z_OK) {
      deflateEnd(&zs);
      return CV_FAILURE;
    }
  }
}

// count is the compressed size and limit the largest output allowed. On failure dst may already
// hold earlier blocks.
CV_STATUS og3Inflate(CVIOStreamInf& dst, CVIOStreamInf& src, uint64_t count, uint64_t limit) {
  // What the deflate side writes for an empty block.
  if (count == 0) return CV_OK;
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return CV_FAILURE;
  uint8_t in[ZCHUNK], out[ZCHUNK];
  zs.next_out = out;
  zs.avail_out = ZCHUNK;
  uint64_t left = count, written = 0;
  // Output leaves the buffer only after the limit check, so nothing beyond
  // the limit ever reaches dst.
  auto drain = [&]() -> CV_STATUS {
    const uint32_t n = ZCHUNK - zs.avail_out;
    if (n == 0) return CV_OK;
    // With a limit of 1500, the first 1024 bytes pass; a further 600 would make 1624, so they are
    // refused and dst keeps 1024.
    if (written + n > limit) return CV_FAILURE;
    if (!writeAll(dst, out, n)) return writeFailure(dst);
    written += n;
    zs.next_out = out;
    zs.avail_out = ZCHUNK;
    return CV_OK;
  };
  for (;;) {
    if (zs.avail_out == 0) {
      CV_STATUS st = drain();
      if (st != CV_OK) {
        inflateEnd(&zs);
        return st;
      }
    }
    if (zs.avail_in == 0 && left > 0) {
      const uint32_t want = left < ZCHUNK ? (uint32_t)left : ZCHUNK;
      if (src.read(in, want) != want) {
        inflateEnd(&zs);
        return readFailure(src);
      }
      left -= want;
      zs.next_in = in;
      zs.avail_in = want;
    }
    const int r = inflate(&zs, Z_SYNC_FLUSH);
    if (r == Z_STREAM_END) {
      // The zlib stream may end before count bytes are used up; the reader's readBody seeks past
      // whatever remains.
      CV_STATUS st = drain();
      inflateEnd(&zs);
      return st;
    }
    // Z_BUF_ERROR here means the input ran out before the stream's end.
    if (r != Z_OK) {
      inflateEnd(&zs);
      return CV_FAILURE;
    }
  }
}

CV_STATUS og3CopyExactly(CVIOStreamInf& dst, CVIOStreamInf& src, uint64_t count) {
  constexpr uint32_t CHUNK = 64 * 1024;
  std::unique_ptr<uint8_t[]> buf;
  uint8_t small[1024];
  uint8_t* b = small;
  uint32_t size = sizeof small;
  // Up to 1024 bytes go through the stack buffer. A count of 70000 takes the heap buffer and two
  // rounds, 65536 and 4464.
  if (count > sizeof small) {
    buf.reset(new (std::nothrow) uint8_t[CHUNK]);
    if (!buf) return CV_OG3_OUT_OF_MEMORY;
    b = buf.get();
    size = CHUNK;
  }
  while (count > 0) {
    const uint32_t want = count < size ? (uint32_t)count : size;
    const uint32_t n = src.read(b, want);
    // Bytes that did arrive are written before the short read is reported.
    if (n && !writeAll(dst, b, n)) return writeFailure(dst);
    if (n < want) return CV_OG3_READ;
    count -= n;
  }
  return CV_OK;
}

// ---------------------------------------------------------------------------
// Foreign message
// ---------------------------------------------------------------------------

OG3ForeignMessage::~OG3ForeignMessage() {
  if (ownsData) delete m_data;
}

// Ownership passes to the caller; with m_data null the destructor has nothing left to delete.
CVIODynamicMemStream* OG3ForeignMessage::takeData() {
  CVIODynamicMemStream* d = m_data;
  m_data = nullptr;
  return d;
}

CV_STATUS OG3ForeignMessage::readBody(OG3MessageReader& reader, uint32_t length) {
  // An earlier body is released first, so a message object can be read into again. m_data stays
  // null unless the new body arrives whole.
  if (ownsData) delete m_data;
  m_data = nullptr;
  ownsData = true;
  std::unique_ptr<CVIODynamicMemStream> data(openDynamicMemStream());
  if (!data) return CV_OG3_OUT_OF_MEMORY;
  uint8_t flag;
  // The body starts with a flag byte, so an empty one is invalid and length - 1 below cannot wrap.
  if (length == 0 || !reader.body().readUint8(flag)) return CV_OG3_READ;
  compressed = (flag & 1) != 0;
  CV_STATUS st = compressed ? og3Inflate(*data, reader.bodyStream(), length - 1u, reader.inflateLimit())
                            : og3CopyExactly(*data, reader.bodyStream(), length - 1u);
  if (st != CV_OK) return st;
  // Rewound so that whoever takes the data reads it from the start.
  if ((st = data->seek(0, CVIO_SEEK_SET)) != CV_OK) return st;
  m_data = data.release();
  return CV_OK;
}

CV_STATUS OG3ForeignMessage::writeBody(OG3MessageWriter& writer) {
  if (!writer.out().writeUint8(compressed ? 1 : 0)) return CV_OG3_WRITE;
  // Without a source the body is just the flag byte, which readBody accepts as empty data.
  if (m_source == nullptr) return CV_OK;
  // The data runs from the source's current position to its end, not from its beginning.
  const int64_t left = og3BytesLeft(*m_source);
  if (left < 0) return CV_OG3_IO;
  const uint64_t n = (uint64_t)left;
  return compressed ? og3Deflate(*writer.stream(), *m_source, n) : og3CopyExactly(*writer.stream(), *m_source, n);
}

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------

CV_STATUS OG3MessageReader::readByte(uint8_t& v) { return m_in.readUint8(v) ? CV_OK : CV_OG3_READ; }

CV_STATUS OG3MessageReader::begin() {
  uint8_t magic[4];
  if (!m_in.readBytes(magic, 4)) return CV_OG3_READ;
  if (std::memcmp(magic, STREAM_MAGIC, 4) != 0) return CV_OG3_FORMAT;
  uint32_t n;
  if (!m_in.readUint32(n)) return CV_OG3_READ;
  // This total counts all headers and bodies after the length field, and every later read is
  // charged against it.
  m_remaining = n;
  m_hasMessage = false;
  m_bodyPending = false;
  return next();
}

CV_STATUS OG3MessageReader::next() {
  // An unread body is jumped over first, so callers may ignore messages they do not know.
  if (m_bodyPending && !skipBody()) return CV_OG3_IO;
  m_hasMessage = false;
  // The end of the messages is also CV_OK; m_hasMessage staying false tells it apart.
  if (m_remaining == 0) return CV_OK;
  if (m_remaining < 3) return CV_OG3_READ;
  uint8_t version, flags, id;
  if (readByte(version) || readByte(flags) || readByte(id)) return CV_OG3_READ;
  m_remaining -= 3;
  if (version > 1) return CV_OG3_BAD_VERSION;
  if (flags & (uint8_t)~(FLAG_LENGTH | FLAG_TAG)) return CV_OG3_FORMAT;
  uint32_t len = 0, tg = 0;
  // Absent fields stay 0, so a header takes 3, 7 or 11 bytes.
  if (flags & FLAG_LENGTH) {
    if (m_remaining < 4 || !m_in.readUint32(len)) return CV_OG3_READ;
    m_remaining -= 4;
  }
  if (flags & FLAG_TAG) {
    if (m_remaining < 4 || !m_in.readUint32(tg)) return CV_OG3_READ;
    m_remaining -= 4;
  }
  m_bodyStart = m_stream->tell();
  if (m_bodyStart < 0) return CV_OG3_IO;
  // Published once the whole header has been accepted, so a bad header does not leave a
  // half-updated message.
  type = id;
  length = len;
  tag = tg;
  m_hasMessage = true;
  m_bodyPending = true;
  return CV_OK;
}

CV_STATUS OG3MessageReader::readBody(OG3Message& message) {
  if (!m_bodyPending) return CV_OG3_BAD_CONTEXT;
  // Refused before anything is consumed, so the body is still pending.
  if (length > m_remaining) return CV_OG3_READ;
  message.tag = tag;
  // Charged before the message runs, so that next can go on with the following header even if this
  // body fails.
  m_remaining -= length;
  m_bodyPending = false;
  const int64_t end = m_bodyStart + (int64_t)length;
  m_window.setWindow(m_stream, m_bodyStart, end);
  CV_STATUS st = message.readBody(*this, length);
  // Once closed, the window returns 0 bytes to a message that kept the stream.
  m_window.setWindow(nullptr, 0, 0);
  // The next header starts right after the body, however much of it the
  // message read.
  CV_STATUS sk = m_stream->seek(end, CVIO_SEEK_SET) == CV_OK ? CV_OK : CV_OG3_IO;
  // The message's own error takes precedence over a failed seek.
  return st != CV_OK ? st : sk;
}

bool OG3MessageReader::skipBody() {
  if (!m_bodyPending || length > m_remaining) return false;
  m_remaining -= length;
  m_bodyPending = false;
  return m_stream->seek(m_bodyStart + (int64_t)length, CVIO_SEEK_SET) == CV_OK;
}

CV_STATUS OG3MessageReader::readForeign(CVIODynamicMemStream*& out) {
  // The caller owns the stream returned in out, which stays null on failure.
  out = nullptr;
  OG3ForeignMessage m(type);
  CV_STATUS st = readBody(m);
  if (st == CV_OK) out = m.takeData();
  return st;
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

CV_STATUS OG3MessageWriter::begin() {
  if (!m_out.writeBytes(STREAM_MAGIC, 4)) return CV_OG3_WRITE;
  m_lengthPos = m_stream->tell();
  if (m_lengthPos < 0) return CV_OG3_IO;
  // A placeholder for the total, which end replaces.
  return m_out.writeUint32(0xFFFFFFFFu) ? CV_OK : CV_OG3_WRITE;
}

CV_STATUS OG3MessageWriter::write(OG3Message& message) {
  // A tag of 0 is left out, and the reader supplies 0 in its place.
  const uint8_t flags = message.tag != 0 ? (FLAG_LENGTH | FLAG_TAG) : FLAG_LENGTH;
  if (!m_out.writeUint8(1) || !m_out.writeUint8(flags) || !m_out.writeUint8((uint8_t)message.type))
    return CV_OG3_WRITE;
  const int64_t lengthPos = m_stream->tell();
  if (lengthPos < 0) return CV_OG3_IO;
  // The body's size is unknown until writeBody has run, so a zero holds its place. A failing body
  // leaves this zero and any partial output in the stream.
  if (!m_out.writeUint32(0)) return CV_OG3_WRITE;
  if (message.tag != 0 && !m_out.writeUint32(message.tag)) return CV_OG3_WRITE;
  const int64_t bodyStart = m_stream->tell();
  if (bodyStart < 0) return CV_OG3_IO;
  CV_STATUS st = message.writeBody(*this);
  if (st != CV_OK) return st;
  const int64_t end = m_stream->tell();
  if (end < 0) return CV_OG3_IO;
  if (end - bodyStart > (int64_t)0xFFFFFFFFu) return CV_OG3_WRITE;
  if (m_stream->seek(lengthPos, CVIO_SEEK_SET) != CV_OK) return CV_OG3_IO;
  if (!m_out.writeUint32((uint32_t)(end - bodyStart))) return CV_OG3_WRITE;
  // Back to the end, so that the next message follows this body.
  return m_stream->seek(end, CVIO_SEEK_SET) == CV_OK ? CV_OK : CV_OG3_IO;
}

CV_STATUS OG3MessageWriter::writeForeign(int32_t type, uint32_t tag, CVIOStreamInf& data, bool compressed) {
  OG3ForeignMessage m(type, tag, &data, compressed);
  return write(m);
}

CV_STATUS OG3MessageWriter::end() {
  const int64_t p = m_stream->tell();
  if (p < 0 || m_lengthPos < 0) return CV_OG3_IO;
  if (p - m_lengthPos - 4 > (int64_t)0xFFFFFFFFu) return CV_OG3_WRITE;
  if (m_stream->seek(m_lengthPos, CVIO_SEEK_SET) != CV_OK) return CV_OG3_IO;
  // The total leaves out the length field's own 4 bytes: with the field at 4 and the end at 40, it
  // is 32.
  if (!m_out.writeUint32((uint32_t)(p - m_lengthPos - 4))) return CV_OG3_WRITE;
  return m_stream->seek(p, CVIO_SEEK_SET) == CV_OK ? CV_OK : CV_OG3_IO;
}

}  // namespace Corvane
