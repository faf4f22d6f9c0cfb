// The requests a client sends to stream a generation-3 image and the replies
// of the server tool (OG3ServerTool.h), framed as OG3Message.h says.
// Requests have even ids; each reply has the id after its request and the
// server's image id as its tag.
//
//   2 version request   empty (any bytes are skipped)
//   3 version reply     the 8-byte file signature "ovrm" 3.0.26.x
//   4 packet request    a packet header of the wanted type (-1: any)
//   5 packet reply      the packet's header, then its body
//   6 MSE request       subblock request: distortion words wanted
//   7 MSE reply         flag byte (bit 0: zlib), chunk records with length
//                       and distortion word, no payload
//   8 data request      subblock request: chunk data wanted
//   9 data reply        chunk records with payload, no length or word
//
// Subblock request body: "prc" 0x01, the ordering code in which the runs
// walk the image's chunk positions, the byte length L of the run list (7
// bits per byte, bit 7 continues, at most 8 bytes), then L bytes of runs.
// A run is a chunk header (OG3PlaneData.h, current form): D = send flag,
// value = count; a clear flag skips count positions, a set one asks for
// count chunks.
//
// Data records carry no length: a client learns the lengths of the chunks
// it asks for from an MSE reply over the same positions first and pairs
// the records (readChunkMessage with a known length).
//
// Every received body is copied into a growing memory stream owned by the
// message, bounded by the body's length; a run list longer than its body and
// a packet reply shorter than its header are refused with 2001.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "waveletcodec/og3/OG3ImageInfo.h"
#include "waveletcodec/og3/OG3Message.h"
#include "waveletcodec/og3/OG3Packet.h"

namespace Corvane {

enum : int32_t {
  OG3_MSG_VERSION_REQUEST = 2,
  OG3_MSG_VERSION_REPLY = 3,
  OG3_MSG_PACKET_REQUEST = 4,
  OG3_MSG_PACKET_REPLY = 5,
  OG3_MSG_MSE_REQUEST = 6,
  OG3_MSG_MSE_REPLY = 7,
  OG3_MSG_DATA_REQUEST = 8,
  OG3_MSG_DATA_REPLY = 9,
};

class OG3VersionRequestMessage : public OG3Message {
 public:
  OG3VersionRequestMessage() : OG3Message(OG3_MSG_VERSION_REQUEST) {}
  // Skips the body; 2004 when it cannot.
  CV_STATUS readBody(OG3MessageReader& reader, uint32_t length) override;
  CV_STATUS writeBody(OG3MessageWriter&) override { return CV_OK; }
};

class OG3VersionReplyMessage : public OG3Message {
 public:
  OG3VersionReplyMessage() : OG3Message(OG3_MSG_VERSION_REPLY) {}
  OG3VersionReplyMessage(const OG3FileVersion& v, uint32_t tag_)
      : OG3Message(OG3_MSG_VERSION_REPLY, tag_), version(v) {}
  // 2001 fewer than 8 bytes, 2006 another magic or an incompatible version.
  CV_STATUS readBody(OG3MessageReader& reader, uint32_t length) override;
  CV_STATUS writeBody(OG3MessageWriter& writer) override;
  OG3FileVersion version;
};

class OG3PacketRequestMessage : public OG3Message {
 public:
  OG3PacketRequestMessage() : OG3Message(OG3_MSG_PACKET_REQUEST) {}
  explicit OG3PacketRequestMessage(const OG3PacketType& t) : OG3Message(OG3_MSG_PACKET_REQUEST), packetType(t) {}
  // The header reader's status; 2001 when the header is not the whole body.
  CV_STATUS readBody(OG3MessageReader& reader, uint32_t length) override;
  CV_STATUS writeBody(OG3MessageWriter& writer) override;
  OG3PacketType packetType;
};

class OG3PacketReplyMessage : public OG3Message {
 public:
  OG3PacketReplyMessage() : OG3Message(OG3_MSG_PACKET_REPLY) {}
  // For sending: the packet (not owned) with its descriptor.
  OG3PacketReplyMessage(OG3Packet* packet, uint32_t tag_);
  // The header, then the rest of the body into body(): the header reader's
  // status, 2001 when the body is shorter than the header, 2012 without
  // memory.
  CV_STATUS readBody(OG3MessageReader& reader, uint32_t length) override;
  // The descriptor's header (its length patched to the body's), then the
  // packet's body.
  CV_STATUS writeBody(OG3MessageWriter& writer) override;

  OG3PacketType packetType;
  // The received packet body, positioned at 0.
  CVIODynamicMemStream* body() const { return m_body.get(); }

 private:
  OG3Packet* m_packet = nullptr;
  std::unique_ptr<CVIODynamicMemStream> m_body;
};

// A received subblock request.
struct SubblockRequest {
  uint8_t ordering = 0;
  std::unique_ptr<CVIODynamicMemStream> runs;  // the run list, positioned at 0
  uint64_t length = 0;                         // its bytes
};

// The run list of a subblock request, built run by run.
class OG3RunList {
 public:
  // count positions to send (send) or to skip; a skip of 0 adds nothing.
  // False when count needs more than a chunk header holds.
  bool add(uint64_t count, bool send);
  const std::vector<uint8_t>& bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

// Subblock requests (ids 6 and 8).
class OG3SubblockRequestMessage : public OG3Message {
 public:
  // For reading.
  explicit OG3SubblockRequestMessage(int32_t type_) : OG3Message(type_) {}
  // For sending: length bytes of runs from its current position (the stream
  // is not owned).
  OG3SubblockRequestMessage(int32_t type_, uint8_t ordering, CVIOStreamInf* runs, uint64_t length)
      : OG3Message(type_), m_ordering(ordering), m_runs(runs), m_length(length) {}
  // 2001 short body or a run list longer than the body, 2006 another
  // prefix, 2010 an over-long length, 2012 without memory.
  CV_STATUS readBody(OG3MessageReader& reader, uint32_t length) override;
  // 2002 on a short write or a length that needs more than 8 bytes.
  CV_STATUS writeBody(OG3MessageWriter& writer) override;
  const SubblockRequest& request() const { return m_request; }

 private:
  uint8_t m_ordering = 0;
  CVIOStreamInf* m_runs = nullptr;
  uint64_t m_length = 0;
  SubblockRequest m_request;
};

class OG3MSERequestMessage : public OG3SubblockRequestMessage {
 public:
  OG3MSERequestMessage() : OG3SubblockRequestMessage(OG3_MSG_MSE_REQUEST) {}
  OG3MSERequestMessage(uint8_t ordering, CVIOStreamInf* runs, uint64_t length)
      : OG3SubblockRequestMessage(OG3_MSG_MSE_REQUEST, ordering, runs, length) {}
};

class OG3DataRequestMessage : public OG3SubblockRequestMessage {
 public:
  OG3DataRequestMessage() : OG3SubblockRequestMessage(OG3_MSG_DATA_REQUEST) {}
  OG3DataRequestMessage(uint8_t ordering, CVIOStreamInf* runs, uint64_t length)
      : OG3SubblockRequestMessage(OG3_MSG_DATA_REQUEST, ordering, runs, length) {}
};

// Distortion records: the foreign-message body form. The received records
// are data().
class OG3MSEReplyMessage : public OG3ForeignMessage {
 public:
  OG3MSEReplyMessage() : OG3ForeignMessage(OG3_MSG_MSE_REPLY) {}
  OG3MSEReplyMessage(uint32_t tag_, CVIOStreamInf* records, bool compress)
      : OG3ForeignMessage(OG3_MSG_MSE_REPLY, tag_, records, compress) {}
};

class OG3DataReplyMessage : public OG3Message {
 public:
  OG3DataReplyMessage() : OG3Message(OG3_MSG_DATA_REPLY) {}
  // For sending: the records from the stream's current position to its end.
  OG3DataReplyMessage(uint32_t tag_, CVIOStreamInf* records) : OG3Message(OG3_MSG_DATA_REPLY, tag_), m_source(records) {}
  // 2012 without memory; the copy's status otherwise.
  CV_STATUS readBody(OG3MessageReader& reader, uint32_t length) override;
  CV_STATUS writeBody(OG3MessageWriter& writer) override;
  // The received records, positioned at 0.
  CVIODynamicMemStream* data() const { return m_data.get(); }

 private:
  CVIOStreamInf* m_source = nullptr;
  std::unique_ptr<CVIODynamicMemStream> m_data;
};

}  // namespace Corvane
