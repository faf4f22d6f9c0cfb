// Fuzz entry of the generation-3 messages, shared by the libFuzzer target
// and the gtest over its seeds: the bytes are read as a message stream, each
// message by the class its id names (records of MSE and data replies parsed
// as a client does), and then served as a request stream by the server tool
// over a committed coded file; the replies must read again.
// Any input must end in a status, never in a crash, an over-read or memory
// beyond the bounds the readers promise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "fuzz/fuzz_bytes.h"
#include "waveletcodec/og3/OG3Message.h"
#include "waveletcodec/og3/OG3PlaneData.h"
#include "waveletcodec/og3/OG3RequestReply.h"
#include "waveletcodec/og3/OG3ServerTool.h"

namespace og3msgfuzz {

using namespace Corvane;
using cvfuzz::Bytes;

// Chunk records as a client reads them; lengths come from the records with
// header read before.
inline void readRecords(CVIODynamicMemStream* s, uint32_t keyWidth, std::vector<uint32_t>& lengths) {
  if (!s) return;
  CVIOBigEndianReader r(s);
  for (size_t i = 0; i < 100000 && s->tell() < (int64_t)s->getLength(); ++i) {
    SubblockChunk c;
    const uint32_t known = i < lengths.size() ? lengths[i] : 0;
    if (readChunkMessage(r, keyWidth, 1u << 20, c, known) != CV_OK) return;
    if (c.flags() & SubblockChunk::FLAG_HEADER) lengths.push_back(c.length());
  }
}

// Reads every message of the stream; 0 when it ends cleanly.
inline CV_STATUS readAll(CVIOStreamInf& in, uint32_t keyWidth) {
  OG3MessageReader r(&in);
  r.setInflateLimit(1u << 22);
  CV_STATUS st = r.begin();
  std::vector<uint32_t> lengths;
  for (int n = 0; st == CV_OK && r.hasMessage() && n < 20000; ++n) {
    switch (r.type) {
      case OG3_MSG_VERSION_REQUEST: { OG3VersionRequestMessage m; st = r.readBody(m); break; }
      case OG3_MSG_VERSION_REPLY: { OG3VersionReplyMessage m; st = r.readBody(m); break; }
      case OG3_MSG_PACKET_REQUEST: { OG3PacketRequestMessage m; st = r.readBody(m); break; }
      case OG3_MSG_PACKET_REPLY: {
        OG3PacketReplyMessage m;
        if ((st = r.readBody(m)) == CV_OK && m.packetType.kind == OG3_PACKET_HEADER) {
          // A header as the client stores it.
          OG3HeaderPacket h(static_cast<OG3PacketType*>(m.packetType.clone()));
          CVIOBigEndianReader body(m.body());
          h.readBody(body, m.body()->getLength());
        }
        break;
      }
      case OG3_MSG_MSE_REQUEST:
      case OG3_MSG_DATA_REQUEST: {
        OG3SubblockRequestMessage m(r.type);
        if ((st = r.readBody(m)) == CV_OK && m.request().runs) {
          const uint8_t* p = m.request().runs->getBuffer();
          size_t at = 0, left = (size_t)m.request().length;
          OG3ChunkHeader h;
          while (at < left && decodeChunkHeader(p + at, left - at, true, h) == CV_OK) at += h.bytes;
        }
        break;
      }
      case OG3_MSG_MSE_REPLY: {
        OG3MSEReplyMessage m;
        if ((st = r.readBody(m)) == CV_OK) readRecords(m.data(), keyWidth, lengths);
        break;
      }
      case OG3_MSG_DATA_REPLY: {
        OG3DataReplyMessage m;
        if ((st = r.readBody(m)) == CV_OK) readRecords(m.data(), keyWidth, lengths);
        break;
      }
      default: {
        CVIODynamicMemStream* block = nullptr;
        st = r.readForeign(block);
        delete block;
      }
    }
    if (st == CV_OK) st = r.next();
  }
  return st;
}

inline std::string servedFixture() { return std::string(CV_SOURCE_DIR) + "/tests/waveletcodec/fixtures/served.ovx"; }

inline int runMessages(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  if (!in.ok) return 0;
  readAll(in.stream, (uint32_t)(size % 5 == 3 ? 4 : size % 3));

  static std::vector<uint8_t> file = [] {
    std::ifstream f(servedFixture(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }();
  if (file.empty()) return 0;
  static CVIOMemStream fileStream;
  static std::unique_ptr<OG3FileSimpleContainer> container = [] {
    fileStream.initialize(file.data(), (uint32_t)file.size());
    fileStream.open();
    std::unique_ptr<OG3FileSimpleContainer> c(new OG3FileSimpleContainer(&fileStream, 1));
    if (c->open() != CV_OK) c.reset();
    return c;
  }();
  if (!container) return 0;
  static OG3ServerTool server(*container, 1);
  in.stream.seek(0, CVIO_SEEK_SET);
  std::unique_ptr<CVIODynamicMemStream> reply(openDynamicMemStream());
  if (!reply) return 0;
  if (server.serve(in.stream, *reply) == CV_OK) {
    // A finished reply stream is well formed.
    reply->seek(0, CVIO_SEEK_SET);
    if (readAll(*reply, 0) != CV_OK) {
      std::fprintf(stderr, "og3 message fuzz: a served reply does not read back\n");
      std::abort();
    }
  }
  return 0;
}

}  // namespace og3msgfuzz
