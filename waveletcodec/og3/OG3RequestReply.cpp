/*
 * Encodes and decodes the bodies of the messages that stream an image, most classes pairing a
 * readBody with a writeBody that must agree on field order. Received data of varying length go
 * through copyBody into a stream the message owns, while data to send are copied from a stream or
 * packet it only borrows.
 */
#include "waveletcodec/og3/OG3RequestReply.h"

#include <cstring>

#include "waveletcodec/og3/OG3PlaneData.h"

namespace Corvane {

namespace {

const uint8_t REQUEST_PREFIX[4] = {'p', 'r', 'c', 0x01};

// A fresh body stream holding exactly count bytes of the body, rewound.
CV_STATUS copyBody(OG3MessageReader& reader, uint64_t count, std::unique_ptr<CVIODynamicMemStream>& out) {
  out.reset(openDynamicMemStream());
  if (!out) return CV_OG3_OUT_OF_MEMORY;
  CV_STATUS st = og3CopyExactly(*out, reader.bodyStream(), count);
  if (st == CV_OK) st = out->seek(0, CVIO_SEEK_SET);
  // A failed copy or rewind leaves the caller with null rather than part of a body.
  if (st != CV_OK) out.reset();
  return st;
}

}  // namespace

CV_STATUS OG3VersionRequestMessage::readBody(OG3MessageReader& reader, uint32_t length) {
  return reader.bodyStream().seek(length, CVIO_SEEK_CUR) == CV_OK ? CV_OK : CV_OG3_IO;
}

CV_STATUS OG3VersionReplyMessage::readBody(OG3MessageReader& reader, uint32_t) {
  return version.read(reader.bodyStream());
}

CV_STATUS OG3VersionReplyMessage::writeBody(OG3MessageWriter& writer) { return version.write(*writer.stream()); }

CV_STATUS OG3PacketRequestMessage::readBody(OG3MessageReader& reader, uint32_t length) {
  uint64_t bodyLength = 0;
  CV_STATUS st = packetType.readHeader(reader.body(), bodyLength);
  if (st != CV_OK) return st;
  // The header must fill the body exactly: a 20-byte header in a 24-byte body is refused.
  return packetType.storedHeaderLength == (int64_t)length ? CV_OK : CV_OG3_READ;
}

CV_STATUS OG3PacketRequestMessage::writeBody(OG3MessageWriter& writer) {
  int64_t lengthPos;
  // No body follows the header, so the position of its length field is not used.
  return packetType.writeHeader(writer.out(), lengthPos);
}

OG3PacketReplyMessage::OG3PacketReplyMessage(OG3Packet* packet, uint32_t tag_)
    : OG3Message(OG3_MSG_PACKET_REPLY, tag_), m_packet(packet) {
  if (packet) packetType = packet->descriptor();
}

CV_STATUS OG3PacketReplyMessage::readBody(OG3MessageReader& reader, uint32_t length) {
  m_body.reset();
  uint64_t bodyLength = 0;
  CV_STATUS st = packetType.readHeader(reader.body(), bodyLength);
  if (st != CV_OK) return st;
  // Tested before the unsigned subtraction below, which would otherwise wrap. Equality is allowed
  // and gives an empty body; with length 100 and a 20-byte header, 80 bytes are copied.
  if (packetType.storedHeaderLength > (int64_t)length) return CV_OG3_READ;
  return copyBody(reader, length - (uint64_t)packetType.storedHeaderLength, m_body);
}

CV_STATUS OG3PacketReplyMessage::writeBody(OG3MessageWriter& writer) {
  if (!m_packet) return CV_OG3_INTERNAL;
  CVIOStreamInf& s = *writer.stream();
  int64_t lengthPos;
  CV_STATUS st = packetType.writeHeader(writer.out(), lengthPos);
  if (st != CV_OK) return st;
  // The positions on either side of the body measure it: 40 before and 140 after give a length of
  // 100. The stream must therefore be able to tell its position.
  const int64_t start = s.tell();
  if (start < 0) return CV_OG3_IO;
  if ((st = m_packet->writeBody(writer.out())) != CV_OK) return st;
  const int64_t end = s.tell();
  if (end < 0) return CV_OG3_IO;
  // A real length, so that the client can store the packet as it came.
  return packetType.patchLength(writer.out(), lengthPos, (uint64_t)(end - start));
}

// A send run of 0 is still encoded, unlike a skip of 0. When the encoder returns 0 nothing is
// appended, so the earlier runs stay intact.
bool OG3RunList::add(uint64_t count, bool send) {
  if (!send && count == 0) return true;
  uint8_t h[8];
  const uint32_t n = encodeChunkHeader(send, false, count, h, true);
  if (n == 0) return false;
  m_bytes.insert(m_bytes.end(), h, h + n);
  return true;
}

CV_STATUS OG3SubblockRequestMessage::readBody(OG3MessageReader& reader, uint32_t length) {
  m_request = SubblockRequest();
  CVIOBigEndianReader& r = reader.body();
  uint8_t prefix[4];
  if (!r.readBytes(prefix, 4)) return CV_OG3_READ;
  if (std::memcmp(prefix, REQUEST_PREFIX, 4) != 0) return CV_OG3_BAD_VERSION;
  uint8_t ordering;
  if (!r.readUint8(ordering)) return CV_OG3_READ;
  uint64_t runBytes = 0;
  uint32_t n = 0;
  CV_STATUS st = readMessageNumber(r, runBytes, &n);
  if (st != CV_OK) return st;
  // The list must lie inside the body: it cannot swallow the next message.
  if (runBytes > (uint64_t)length - 5u - n) return CV_OG3_READ;
  if ((st = copyBody(reader, runBytes, m_request.runs)) != CV_OK) return st;
  // Set only once the runs are held; a read that fails earlier leaves both at the defaults
  // assigned on entry.
  m_request.ordering = ordering;
  m_request.length = runBytes;
  return CV_OK;
}

CV_STATUS OG3SubblockRequestMessage::writeBody(OG3MessageWriter& writer) {
  CVIOBigEndianWriter& w = writer.out();
  uint8_t h[8];
  const uint32_t n = encodeChunkHeader(false, false, m_length, h, false);
  if (n == 0) return CV_OG3_WRITE;
  if (!w.writeBytes(REQUEST_PREFIX, 4) || !w.writeUint8(m_ordering) || !w.writeBytes(h, n)) return CV_OG3_WRITE;
  // An empty list is complete at this point, so m_runs may be null when the length is 0.
  if (m_length == 0) return CV_OK;
  if (!m_runs) return CV_OG3_INTERNAL;
  return og3CopyExactly(*writer.stream(), *m_runs, m_length);
}

CV_STATUS OG3DataReplyMessage::readBody(OG3MessageReader& reader, uint32_t length) {
  return copyBody(reader, length, m_data);
}

CV_STATUS OG3DataReplyMessage::writeBody(OG3MessageWriter& writer) {
  if (!m_source) return CV_OK;
  const int64_t left = og3BytesLeft(*m_source);
  // A negative count signals an error and must be caught before the cast to unsigned, which would
  // turn it into a huge length.
  if (left < 0) return CV_OG3_IO;
  return og3CopyExactly(*writer.stream(), *m_source, (uint64_t)left);
}

}  // namespace Corvane
