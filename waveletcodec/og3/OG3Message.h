// The framing of generation-3 request and reply messages in a byte stream:
// a stream header ("ovre" and the count of the bytes that follow it), then
// messages back to back, each a small header and a body:
//
//   version  1 byte   1 when written; 0 and 1 are read
//   flags    1 byte   0x40 the length field follows, 0x20 the tag field
//                     follows; every other bit must be 0
//   type     1 byte   the message id (OG3RequestReply.h)
//   length   4 bytes  body bytes (0 when the field is absent)
//   tag      4 bytes  the message's tag (0 when absent)
//   body
//
// Writers always send the length and send the tag exactly when it is not 0
// (flag byte 0x40 or 0x60, 7- or 11-byte headers). All numbers big-endian.
// A foreign message carries an opaque block: one flag byte (bit 0: the rest
// is one zlib stream) and the block.
//
// Peers are not trusted. A reader hands each message a view of its own body
// only, so no message reads past its body or beyond the bytes the stream
// header announced; a body that announces more bytes than are left is
// refused with 2001; a compressed block inflates to at most the reader's
// inflate limit (status 1 beyond it, with memory never grown past it).
//
// Caller's contract: streams belong to the caller and are open. A writer's
// stream must allow seeking back (lengths are patched after each body and
// at end); the stream header's length is only right after end.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVStatus.h"

namespace Corvane {

// What a compressed block may inflate to unless the reader is told otherwise.
constexpr uint64_t OG3_MESSAGE_DEFAULT_INFLATE_LIMIT = 256ull << 20;

class OG3MessageReader;
class OG3MessageWriter;

class OG3Message {
 public:
  explicit OG3Message(int32_t type_, uint32_t tag_ = 0) : type(type_), tag(tag_) {}
  virtual ~OG3Message() {}
  OG3Message(const OG3Message&) = delete;
  OG3Message& operator=(const OG3Message&) = delete;

  // Reads length body bytes from reader.body(), which ends with the body.
  virtual CV_STATUS readBody(OG3MessageReader& reader, uint32_t length) = 0;
  // Writes the body through writer.out().
  virtual CV_STATUS writeBody(OG3MessageWriter& writer) = 0;

  int32_t type;
  uint32_t tag;
};

// An opaque block, raw or compressed. Reading: the block lands in a growing
// memory stream owned by the message until taken. Writing: the bytes from
// the source's current position to its end (the source is not owned).
class OG3ForeignMessage : public OG3Message {
 public:
  // For reading.
  explicit OG3ForeignMessage(int32_t type_, uint32_t tag_ = 0) : OG3Message(type_, tag_) {}
  // For writing.
  OG3ForeignMessage(int32_t type_, uint32_t tag_, CVIOStreamInf* source, bool compressed_)
      : OG3Message(type_, tag_), m_source(source), compressed(compressed_) {}
  ~OG3ForeignMessage() override;

  // 2001 without the flag byte or when the block is shorter than the body
  // says; 2012 when the memory stream cannot be made; 1 for a zlib stream
  // that is malformed, cut short or inflates beyond the reader's limit; the
  // memory stream's status when it cannot take the bytes. Every path leaves
  // no data behind on failure.
  CV_STATUS readBody(OG3MessageReader& reader, uint32_t length) override;
  // 2002 when the flag byte cannot be written, 2004 when the source's size
  // is unknown, 1 for a compressor failure; stream errors pass through.
  CV_STATUS writeBody(OG3MessageWriter& writer) override;

  // The block read, positioned at 0 (null before a successful read).
  CVIODynamicMemStream* data() const { return m_data; }
  // Hands the block to the caller, who then owns it.
  CVIODynamicMemStream* takeData();

 protected:
  CVIODynamicMemStream* m_data = nullptr;
  CVIOStreamInf* m_source = nullptr;

 public:
  bool ownsData = true;
  bool compressed = false;
};

// One message body seen as a stream of its own: reads and seeks stay between
// the body's first byte and its end. The base stream is shared and never
// opened or closed through the window.
class OG3BodyWindow : public CVIOStreamInf {
 public:
  void setWindow(CVIOStreamInf* base, int64_t start, int64_t end) {
    m_base = base;
    m_start = start;
    m_end = end;
    m_eof = false;
  }
  bool isEOF() override { return m_eof; }
  bool isOpen() override { return m_base != nullptr && m_base->isOpen(); }
  CV_STATUS open() override { return CV_OK; }
  CV_STATUS close() override { return CV_OK; }
  uint32_t read(uint8_t* dest, uint32_t count) override;
  uint32_t write(const uint8_t*, uint32_t) override { return 0; }
  CV_STATUS seek(int64_t offset, CVIOSeekDir dir) override;
  int64_t tell() override;
  CVIOStreamInf* duplicate() override { return nullptr; }
  CV_STATUS getLastError() override { return CV_OG3_READ; }
  const char* getID() override { return "og3_message_body:"; }

 private:
  CVIOStreamInf* m_base = nullptr;
  int64_t m_start = 0, m_end = 0;
  bool m_eof = false;
};

struct OG3MessageHeader {
  virtual ~OG3MessageHeader() {}
  int32_t type = 0;
  uint32_t length = 0xFFFFFFFFu;
  uint32_t tag = 0xFFFFFFFFu;
};

class OG3MessageReader : public OG3MessageHeader {
 public:
  explicit OG3MessageReader(CVIOStreamInf* stream) : m_stream(stream), m_in(stream) {}

  // The stream header: 2001 short read, 2005 another magic; then next.
  CV_STATUS begin();
  // The next message's header. At the end of the stream (nothing remaining)
  // 0 with hasMessage false and the header left as it was. A body that was
  // neither read nor skipped is skipped first. 2001 short read or a header
  // longer than what remains, 2006 version above 1, 2005 a forbidden flag
  // bit, 2004 when a pending body cannot be skipped.
  CV_STATUS next();
  bool hasMessage() const { return m_hasMessage; }
  // The current body into message (its tag set from the header): 2001 when
  // the body is longer than what remains, 2004 when the stream cannot be
  // positioned after it; otherwise the message's own status.
  CV_STATUS readBody(OG3Message& message);
  // False when the body is longer than what remains or the seek fails.
  bool skipBody();
  // The current body read as a foreign message of the header's type; on
  // success out owns its block.
  CV_STATUS readForeign(CVIODynamicMemStream*& out);

  // Bytes of the stream not yet consumed (0xFFFFFFFF before begin).
  uint32_t remaining() const { return m_remaining; }
  // Inside readBody: the current body, from its first byte to its end.
  CVIOBigEndianReader& body() { return m_body; }
  CVIOStreamInf& bodyStream() { return m_window; }
  void setInflateLimit(uint64_t bytes) { m_inflateLimit = bytes; }
  uint64_t inflateLimit() const { return m_inflateLimit; }
  CVIOStreamInf* stream() const { return m_stream; }

 private:
  CV_STATUS readByte(uint8_t& v);

  CVIOStreamInf* m_stream;
  CVIOBigEndianReader m_in;
  uint32_t m_remaining = 0xFFFFFFFFu;
  bool m_hasMessage = false;
  bool m_bodyPending = false;
  int64_t m_bodyStart = 0;
  OG3BodyWindow m_window;
  CVIOBigEndianReader m_body{&m_window};
  uint64_t m_inflateLimit = OG3_MESSAGE_DEFAULT_INFLATE_LIMIT;
};

class OG3MessageWriter {
 public:
  explicit OG3MessageWriter(CVIOStreamInf* stream) : m_stream(stream), m_out(stream) {}

  // "ovre" and a length placeholder: 2002 on a failed write, 2004 when the
  // position is unknown.
  CV_STATUS begin();
  // Header, body, patched length: 2002 failed write (also for a body of 4
  // GiB or more, which the length field cannot hold), 2004 position errors;
  // otherwise the body's status.
  CV_STATUS write(OG3Message& message);
  CV_STATUS writeForeign(int32_t type, uint32_t tag, CVIOStreamInf& data, bool compressed);
  // Patches the stream length: 2004 position errors, 2002 a failed write or
  // a stream of 4 GiB or more.
  CV_STATUS end();

  CVIOBigEndianWriter& out() { return m_out; }
  CVIOStreamInf* stream() const { return m_stream; }

 private:
  CVIOStreamInf* m_stream;
  CVIOBigEndianWriter m_out;
  int64_t m_lengthPos = -1;
};

// zlib streams (RFC 1950) between two byte streams, in 1024-byte chunks:
// deflate at level 9 with a finish flush on the chunk that empties the
// input; inflate with sync flushes to the stream's end.
// count bytes of src, deflated into dst. 0 for nothing to compress (nothing
// is written); 1 for a compressor failure; a short read or write gives the
// stream's last error (1 when it reports none).
CV_STATUS og3Deflate(CVIOStreamInf& dst, CVIOStreamInf& src, uint64_t count);
// One zlib stream from at most count bytes of src, inflated into dst. 0
// bytes are an empty block, as og3Deflate writes it. 1 for a malformed or
// cut-short stream and for output beyond limit bytes (no byte beyond the
// limit is written); stream errors as above.
CV_STATUS og3Inflate(CVIOStreamInf& dst, CVIOStreamInf& src, uint64_t count, uint64_t limit);

// Exactly count bytes of src into dst: 2001 when src ends first, the
// destination's last error when it takes fewer.
CV_STATUS og3CopyExactly(CVIOStreamInf& dst, CVIOStreamInf& src, uint64_t count);

}  // namespace Corvane
