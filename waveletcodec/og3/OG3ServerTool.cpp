/*
 * Answers client requests for one image of a container. A loop takes one message at a time, reads
 * its body and writes a version, a packet or a set of chunk records in reply. Chunk requests pass
 * through a chain of sources, image, then planes, then the chunk tool, which are opened on first
 * need and kept for later requests. The request's run list is walked in its chosen ordering, and
 * the chunks come from a cache that holds one subblock. The serving methods begin the container's
 * access before the first reply and end it after the last.
 */
#include "waveletcodec/og3/OG3ServerTool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "waveletcodec/og3/OG3Ordering.h"
#include "waveletcodec/og3/OG3PlaneData.h"
#include "waveletcodec/og3/OG3Subblock.h"

namespace Corvane {

// ---------------------------------------------------------------------------
// OG3PlaneInfoTool
// ---------------------------------------------------------------------------

OG3PlaneInfoTool::~OG3PlaneInfoTool() {
  // A client whose beginAccess failed is destroyed without an endAccess, so the two calls stay
  // paired.
  if (m_client && m_accessBegun) m_client->endAccess();
}

// After a failed beginAccess the client stays set, and a repeated call would return CV_OK.
// openSources discards the whole tool when this fails, so a later request starts with a new one.
CV_STATUS OG3PlaneInfoTool::load() {
  if (m_client) return CV_OK;
  m_client.reset(m_planes.createClient());
  if (!m_client) return CV_OG3_BAD_CONTEXT;
  CV_STATUS st = m_client->beginAccess();
  m_accessBegun = st == CV_OK;
  return st;
}

CV_STATUS OG3PlaneInfoTool::getChunk(const OG3ChunkPos& pos, SubblockChunk& out, bool decrypt) {
  if (!m_client) return CV_OG3_BAD_CONTEXT;
  const OG3ImageInfo& info = m_planes.planeInfo();
  if (pos.subband >= info.subbandCount() || pos.index >= info.subblocksInSubband(pos.subband) ||
      pos.band >= info.bands || pos.plane >= info.slotsPerBand)
    return CV_OG3_BAD_ARGUMENT;
  const size_t slots = (size_t)info.bands * info.slotsPerBand;
  if (!m_cache) {
    m_cache.reset(new (std::nothrow) SubblockChunk[slots]);
    if (!m_cache) return CV_OG3_OUT_OF_MEMORY;
  }
  // Band and plane are not part of the key, because one fetch fills the slots of all bands.
  // decrypt is part of it, since stored and deciphered bytes can differ.
  if (!m_cacheValid || m_subband != pos.subband || m_index != pos.index || m_decrypt != decrypt) {
    // A failing fetch may have overwritten part of the array. Clearing the flag first keeps the
    // old key from matching such contents on the next call.
    m_cacheValid = false;
    CV_STATUS st = m_client->fetchDecrypted(pos.subband, pos.index, m_cache.get(), decrypt);
    if (st != CV_OK) return st;
    m_cacheValid = true;
    m_subband = pos.subband;
    m_index = pos.index;
    m_decrypt = decrypt;
  }
  out.release();
  // Slots are grouped by band: with 32 slots per band, band 2 and plane 5 give slot 69.
  return out.copyFrom(m_cache[pos.plane + (size_t)info.slotsPerBand * pos.band]);
}

// Each plane nearer the top multiplies the estimate by four. A 64 x 64 subblock of subband 0 gives
// 4096 / 24 = 170.67 at plane 31, whose word is 0x432A; plane 30 gives 682.67 and 0x442A. The low
// 16 bits are cut off, not rounded.
uint16_t og3FlatDistortionWord(uint32_t subband, uint32_t width, uint32_t height, uint32_t plane) {
  // The optimiser's flat estimate of a pass.
  const double estimate =
      (double)width * height / 24.0 * subbandWeight(subband) * std::ldexp(1.0, 2 * (31 - (int32_t)plane));
  const float f = (float)estimate;
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return (uint16_t)(bits >> 16);
}

// ---------------------------------------------------------------------------
// OG3ServerTool
// ---------------------------------------------------------------------------

OG3ServerTool::OG3ServerTool(OG3FileSimpleContainer& container, int32_t imageId)
    : m_container(container), m_imageId(imageId) {}

OG3ServerTool::~OG3ServerTool() {
  // The chunk tool's client reads through the plane source: it goes first.
  m_info.reset();
  // The plane source was built on a reference to the image source, so it has to go before that
  // one.
  m_planes.reset();
  m_image.reset();
}

CV_STATUS OG3ServerTool::sendVersion(OG3MessageWriter& writer) {
  if (!m_container.database()) return CV_OG3_BAD_CONTEXT;
  OG3VersionReplyMessage m(m_container.fileVersion(), (uint32_t)m_imageId);
  return writer.write(m);
}

CV_STATUS OG3ServerTool::sendPacket(const OG3PacketType& type, OG3MessageWriter& writer) {
  DBObject* found = nullptr;
  CV_STATUS st = m_container.findPacket(type, found);
  if (st != CV_OK) return st;
  OG3Packet* packet = dynamic_cast<OG3Packet*>(found);
  // The cast gives null for a null object as well as for one of another class; both count as
  // nothing to send, not as an error.
  if (!packet) return CV_OK;
  switch (packet->kind()) {
    case OG3_PACKET_HEADER:
    case OG3_PACKET_METADATA:
    case OG3_PACKET_SECURITY: break;
    default:
      // Plane data travels as chunks; these bodies cannot be sent whole,
      // and refusing before writing keeps the reply stream well formed.
      return CV_OG3_BAD_CLIENT_REQUEST;
  }
  OG3PacketReplyMessage m(packet, (uint32_t)m_imageId);
  return writer.write(m);
}

CV_STATUS OG3ServerTool::sendHeaders(OG3MessageWriter& writer, bool withVersion) {
  CV_STATUS st;
  if (withVersion && (st = sendVersion(writer)) != CV_OK) return st;
  const uint32_t any = (uint32_t)OG3PacketType::ANY;
  OG3PacketType queries[4] = {
      OG3PacketType(OG3_PACKET_HEADER, any, any, m_imageId),
      OG3PacketType(OG3_PACKET_METADATA, OG3_METADATA_CLASSICAL, any, m_imageId),
      OG3PacketType(OG3_PACKET_METADATA, OG3_METADATA_GEOPIXEL, any, m_imageId),
      OG3PacketType(OG3_PACKET_SECURITY, any, any, m_imageId),
  };
  queries[0].majorVersion = queries[0].minorVersion = 255;
  queries[3].majorVersion = queries[3].minorVersion = 255;
  for (int i = 0; i < 4; ++i) {
    st = sendPacket(queries[i], writer);
    // The security query leaves before the tolerance test below, so its status is returned
    // whatever it is. For the first three queries two statuses are passed over, and the next query
    // overwrites them: a header block that cannot be sent does not stop the rest.
    if (i == 3) break;
    if (st != CV_OK && st != CV_OG3_BAD_CLIENT_REQUEST && st != CV_OG3_SERVER_ERROR) return st;
  }
  return st;
}

// Builds what is still absent, in dependency order. A source that fails to open is dropped again,
// so a non-null pointer means an opened source and the next request retries from the failed stage.
CV_STATUS OG3ServerTool::openSources() {
  CV_STATUS st;
  if (!m_image) {
    m_image.reset(new (std::nothrow) OG3FileSimpleImageSource(m_container, m_imageId));
    if (!m_image) return CV_OG3_OUT_OF_MEMORY;
    if ((st = m_image->open()) != CV_OK) {
      m_image.reset();
      return st;
    }
  }
  if (!m_planes) {
    m_planes.reset(new (std::nothrow) OG3FileSimplePlaneSource(*m_image, OG3_MEMORY_MODEL_DEFAULT));
    if (!m_planes) return CV_OG3_OUT_OF_MEMORY;
    if ((st = m_planes->open()) != CV_OK) {
      m_planes.reset();
      return st;
    }
  }
  if (!m_info) {
    m_info.reset(new (std::nothrow) OG3PlaneInfoTool(*m_planes));
    if (!m_info) return CV_OG3_OUT_OF_MEMORY;
    if ((st = m_info->load()) != CV_OK) {
      m_info.reset();
      return st;
    }
  }
  return CV_OK;
}

// Shared by both chunk replies. The run list alternates freely between runs to skip and runs to
// send, both counted in positions of the iterator: skip 10, then send 3, yields positions 10, 11
// and 12.
CV_STATUS OG3ServerTool::answer(const SubblockRequest& request, OG3MessageWriter& writer, bool distortion) {
  CV_STATUS st = openSources();
  if (st != CV_OK) return st;
  const OG3ImageInfo& info = m_planes->planeInfo();
  OG3PlaneDescIter it;
  if (!it.init(info, request.ordering)) return CV_OG3_BAD_CLIENT_REQUEST;
  it.reset();
  // Records are gathered in memory first, so an error in the run list or in a fetch returns before
  // any of this reply has reached the writer.
  std::unique_ptr<CVIODynamicMemStream> records(openDynamicMemStream());
  if (!records) return CV_OG3_OUT_OF_MEMORY;
  CVIOBigEndianWriter out(records.get());
  const uint8_t* runs = request.runs ? request.runs->getBuffer() : nullptr;
  // The stated length is capped by the buffer's real size. Without a run list it is 0, the walk
  // ends at once and a reply with no records is still written.
  const size_t runBytes = request.runs ? std::min<uint64_t>(request.length, request.runs->getLength()) : 0;
  size_t at = 0;
  SubblockChunk chunk;
  while (!it.atEnd() && at < runBytes) {
    OG3ChunkHeader run;
    if ((st = decodeChunkHeader(runs + at, runBytes - at, true, run)) != CV_OK) return st;
    at += run.bytes;
    if (!run.data) {
      it.skip(run.value);
      continue;
    }
    // The walk ends with the image's positions, also inside a run.
    for (uint64_t k = 0; k < run.value && !it.atEnd(); ++k, it.next()) {
      const OG3ChunkPos& pos = it.pos();
      // Stored chunks as they are: a locked image's stay enciphered.
      if ((st = m_info->getChunk(pos, chunk, false)) != CV_OK) return st;
      // The estimate fills in only for a present chunk of a file without distortion records; an
      // absent chunk keeps what getChunk delivered.
      if (distortion && info.distortionRecords == 0 && chunk.present()) {
        uint32_t w, h;
        info.subblockSize(pos.subband, pos.index, w, h);
        chunk.setWord(og3FlatDistortionWord(pos.subband, w, h, pos.plane));
      }
      // Exactly one of the last two flags is true, which is what separates the two kinds of
      // record.
      if ((st = writeChunkMessage(out, chunk, info.keyWidth, distortion, !distortion)) != CV_OK) return st;
    }
  }
  // The message reads the records from the stream's current position, which is at the end after
  // writing.
  if ((st = records->seek(0, CVIO_SEEK_SET)) != CV_OK) return st;
  if (distortion) {
    OG3MSEReplyMessage m((uint32_t)m_imageId, records.get(), compressDistortion);
    return writer.write(m);
  }
  OG3DataReplyMessage m((uint32_t)m_imageId, records.get());
  return writer.write(m);
}

CV_STATUS OG3ServerTool::answerDistortion(const SubblockRequest& request, OG3MessageWriter& writer) {
  return answer(request, writer, true);
}

CV_STATUS OG3ServerTool::answerData(const SubblockRequest& request, OG3MessageWriter& writer) {
  return answer(request, writer, false);
}

CV_STATUS OG3ServerTool::handleMessage(OG3MessageReader& reader, OG3MessageWriter& writer) {
  CV_STATUS st;
  switch (reader.type) {
    case OG3_MSG_VERSION_REQUEST: {
      OG3VersionRequestMessage m;
      if ((st = reader.readBody(m)) != CV_OK) return st;
      return sendVersion(writer);
    }
    case OG3_MSG_PACKET_REQUEST: {
      OG3PacketRequestMessage m;
      if ((st = reader.readBody(m)) != CV_OK) return st;
      return sendPacket(m.packetType, writer);
    }
    case OG3_MSG_MSE_REQUEST: {
      OG3MSERequestMessage m;
      if ((st = reader.readBody(m)) != CV_OK) return st;
      return answerDistortion(m.request(), writer);
    }
    case OG3_MSG_DATA_REQUEST: {
      OG3DataRequestMessage m;
      if ((st = reader.readBody(m)) != CV_OK) return st;
      return answerData(m.request(), writer);
    }
    // Passing over the body of an unknown type leaves the reader at the message boundary, where
    // serve can go on with the next one.
    default: return reader.skipBody() ? CV_OK : CV_OG3_IO;
  }
}

// Once access has begun, every path reaches endAccess. The first error is the one returned; the
// status of endAccess counts only when all else succeeded.
CV_STATUS OG3ServerTool::serve(CVIOStreamInf& requests, CVIOStreamInf& replies) {
  CV_STATUS st = m_container.beginAccess();
  if (st != CV_OK) return st;
  OG3MessageReader reader(&requests);
  st = reader.begin();
  if (st == CV_OK) {
    OG3MessageWriter writer(&replies);
    st = writer.begin();
    while (st == CV_OK && reader.hasMessage()) {
      st = handleMessage(reader, writer);
      if (st == CV_OK) st = reader.next();
    }
    if (st == CV_OK) st = writer.end();
  }
  CV_STATUS ended = m_container.endAccess();
  return st != CV_OK ? st : ended;
}

// Sends the version and header packets without any request, under the same access pairing and
// error precedence as serve.
CV_STATUS OG3ServerTool::serveHeaders(CVIOStreamInf& replies) {
  CV_STATUS st = m_container.beginAccess();
  if (st != CV_OK) return st;
  OG3MessageWriter writer(&replies);
  st = writer.begin();
  if (st == CV_OK) st = sendHeaders(writer, true);
  if (st == CV_OK) st = writer.end();
  CV_STATUS ended = m_container.endAccess();
  return st != CV_OK ? st : ended;
}

}  // namespace Corvane
