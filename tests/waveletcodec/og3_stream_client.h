// A test client of the server tool: it builds request streams, reads reply
// streams, and puts a file back together from what it received (the
// signature, the packets as sent, and a planeset made from the chunks of an
// MSE reply and a data reply over the same positions).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "waveletcodec/og3/OG3Message.h"
#include "waveletcodec/og3/OG3Packet.h"
#include "waveletcodec/og3/OG3PlaneData.h"
#include "waveletcodec/og3/OG3RequestReply.h"
#include "waveletcodec/og3_coded_file.h"

namespace Corvane {
namespace testing {

typedef std::vector<uint8_t> ByteVec;

inline ByteVec bytesOf(CVIOStreamInf* s) {
  ByteVec out;
  if (!s) return out;
  s->seek(0, CVIO_SEEK_SET);
  uint8_t buf[4096];
  uint32_t n;
  while ((n = s->read(buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  s->seek(0, CVIO_SEEK_SET);
  return out;
}

// A growing memory stream, open.
struct MemStream {
  CVIODynamicMemStream s;
  MemStream() {
    s.initialize(4096, 2.0f);
    s.open();
  }
  explicit MemStream(const ByteVec& b) : MemStream() {
    if (!b.empty()) s.write(b.data(), (uint32_t)b.size());
    s.seek(0, CVIO_SEEK_SET);
  }
  ByteVec bytes() const { return ByteVec(s.getBuffer(), s.getBuffer() + s.getLength()); }
};

// A request stream written by fn.
inline ByteVec requestStream(const std::function<void(OG3MessageWriter&)>& fn) {
  MemStream m;
  OG3MessageWriter w(&m.s);
  EXPECT_EQ(w.begin(), CV_OK);
  fn(w);
  EXPECT_EQ(w.end(), CV_OK);
  return m.bytes();
}

inline void writeSubblockRequest(OG3MessageWriter& w, int32_t type, uint8_t ordering, const OG3RunList& runs) {
  MemStream list(runs.bytes());
  OG3SubblockRequestMessage m(type, ordering, &list.s, runs.bytes().size());
  EXPECT_EQ(w.write(m), CV_OK);
}

struct ReceivedPacket {
  OG3PacketType type;
  ByteVec body;
};

// Everything a reply stream held, by kind.
struct Replies {
  std::vector<uint32_t> tags;
  std::vector<int32_t> types;
  bool hasVersion = false;
  OG3FileVersion version;
  std::vector<ReceivedPacket> packets;
  std::vector<ByteVec> mse;   // record bytes of each MSE reply
  std::vector<ByteVec> data;  // record bytes of each data reply
};

inline CV_STATUS readReplies(const ByteVec& stream, Replies& out) {
  MemStream m(stream);
  OG3MessageReader r(&m.s);
  CV_STATUS st = r.begin();
  while (st == CV_OK && r.hasMessage()) {
    out.types.push_back(r.type);
    out.tags.push_back(r.tag);
    switch (r.type) {
      case OG3_MSG_VERSION_REPLY: {
        OG3VersionReplyMessage v;
        if ((st = r.readBody(v)) == CV_OK) out.hasVersion = true, out.version = v.version;
        break;
      }
      case OG3_MSG_PACKET_REPLY: {
        OG3PacketReplyMessage p;
        if ((st = r.readBody(p)) == CV_OK) out.packets.push_back(ReceivedPacket{p.packetType, bytesOf(p.body())});
        break;
      }
      case OG3_MSG_MSE_REPLY: {
        OG3MSEReplyMessage p;
        if ((st = r.readBody(p)) == CV_OK) out.mse.push_back(bytesOf(p.data()));
        break;
      }
      case OG3_MSG_DATA_REPLY: {
        OG3DataReplyMessage p;
        if ((st = r.readBody(p)) == CV_OK) out.data.push_back(bytesOf(p.data()));
        break;
      }
      default: st = r.skipBody() ? CV_OK : CV_OG3_IO;
    }
    if (st == CV_OK) st = r.next();
  }
  return st;
}

// The image record of a received header packet.
inline std::unique_ptr<OG3HeaderPacket> headerOf(const ReceivedPacket& p) {
  std::unique_ptr<OG3HeaderPacket> h(new OG3HeaderPacket(static_cast<OG3PacketType*>(p.type.clone())));
  MemStream m(p.body);
  CVIOBigEndianReader r(&m.s);
  EXPECT_EQ(h->readBody(r, p.body.size()), CV_OK);
  return h;
}

// Pairs the records of an MSE reply (lengths, words) with those of a data
// reply (payloads) over the same positions: one entry per chunk position.
inline CV_STATUS pairRecords(const ByteVec& mse, const ByteVec& data, uint32_t keyWidth, uint64_t positions,
                             std::vector<OG3PlaneEntry>& out) {
  MemStream ms(mse), ds(data);
  CVIOBigEndianReader rm(&ms.s), rd(&ds.s);
  for (uint64_t i = 0; i < positions; ++i) {
    SubblockChunk head, body;
    CV_STATUS st = readChunkMessage(rm, keyWidth, 1u << 26, head);
    if (st == CV_OK) st = readChunkMessage(rd, keyWidth, 1u << 26, body, head.length());
    if (st != CV_OK) return st;
    if (!body.present()) {
      if (!out.empty() && !out.back().data)
        ++out.back().skip;
      else
        out.push_back(OG3PlaneEntry::absent(1));
      continue;
    }
    OG3PlaneEntry e = OG3PlaneEntry::chunk(ByteVec(body.payload(), body.payload() + body.length()), head.word(),
                                          body.fBit());
    e.keyIndex = body.keyIndex;
    out.push_back(std::move(e));
  }
  return CV_OK;
}

// A file from the received signature, packets and chunks: the packets as
// they came, then a data-first planeset in the given ordering.
inline ByteVec reassemble(const Replies& headers, const std::vector<OG3PlaneEntry>& entries, uint32_t ordering,
                          const OG3ImageInfo& info, int32_t imageId) {
  MemStream m;
  CVIOBigEndianWriter w(&m.s);
  EXPECT_EQ(headers.version.write(m.s), CV_OK);
  for (const ReceivedPacket& p : headers.packets) {
    OG3PacketType t = p.type;
    writePacket(w, t, [&] { return p.body.empty() || w.writeBytes(p.body.data(), (uint32_t)p.body.size()); });
  }
  OG3PacketType ps(OG3_PACKET_PLANESET, 0, 0, imageId);
  ps.minorVersion = 1;
  writePacket(w, ps, [&] {
    return writePlanesetBody(w, ordering, OG3_LAYOUT_DATA_FIRST, info.distortionRecords != 0, info.keyWidth,
                             entries) == CV_OK;
  });
  return m.bytes();
}

}  // namespace testing
}  // namespace Corvane
