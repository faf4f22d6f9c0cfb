// The server side of streamed generation-3 images: OG3ServerTool answers a
// stream of request messages (OG3RequestReply.h) for one image of a
// container file with the file version, the image's packets and, for runs of
// chunk positions, the chunks' lengths and distortion words or their data.
// OG3PlaneInfoTool fetches single chunks for it, one subblock at a time.
//
// Chunks travel as stored: a locked image's chunks stay enciphered (the
// client has the lock from the security packet and deciphers them itself).
// When the file keeps no distortion words, the server sends the writer's
// flat estimate of the squared error each chunk removes.
//
// Caller's contract: the container is open and outlives the tool; one
// request stream at a time. Replies carry the image id as their tag.
#pragma once

#include <cstdint>
#include <memory>

#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3/OG3Message.h"
#include "waveletcodec/og3/OG3RequestReply.h"

namespace Corvane {

class OG3Tool {
 public:
  virtual ~OG3Tool() {}
};

class OG3PlaneInfoTool {
 public:
  explicit OG3PlaneInfoTool(OG3PlaneSource& planes) : m_planes(planes) {}
  virtual ~OG3PlaneInfoTool();
  OG3PlaneInfoTool(const OG3PlaneInfoTool&) = delete;
  OG3PlaneInfoTool& operator=(const OG3PlaneInfoTool&) = delete;

  // A store client of the plane source, its access begun: 2010 when no
  // client can be made; the client's status otherwise.
  CV_STATUS load();
  // out becomes an owned copy of the chunk at pos (band, subband, subblock
  // index, plane). The subblock's chunks are fetched once and kept until
  // another subblock is asked for. 2009 for a position outside the image,
  // 2012 out of memory; the client's status passes through.
  CV_STATUS getChunk(const OG3ChunkPos& pos, SubblockChunk& out, bool decrypt);

 private:
  OG3PlaneSource& m_planes;
  std::unique_ptr<OG3PlaneStoreClient> m_client;
  bool m_accessBegun = false;
  std::unique_ptr<SubblockChunk[]> m_cache;
  bool m_cacheValid = false;
  uint32_t m_subband = 0;
  uint32_t m_index = 0;
  bool m_decrypt = false;
};

// The writer's flat estimate of what a chunk at plane p of a subblock of
// subband s removes from the squared error, as a distortion word (the upper
// 16 bits of the float).
uint16_t og3FlatDistortionWord(uint32_t subband, uint32_t width, uint32_t height, uint32_t plane);

class OG3ServerTool : public OG3Tool {
 public:
  OG3ServerTool(OG3FileSimpleContainer& container, int32_t imageId);
  ~OG3ServerTool() override;

  CV_STATUS sendVersion(OG3MessageWriter& writer);
  // The packet of that type: 0 and nothing sent when the container has no
  // single such packet; 2017 for a packet whose body is not sent (plane
  // data, embedded images, unknown kinds); the container's status passes
  // through.
  CV_STATUS sendPacket(const OG3PacketType& type, OG3MessageWriter& writer);
  // The version (when asked), then the image header, the two metadata
  // blocks and the security packet.
  CV_STATUS sendHeaders(OG3MessageWriter& writer, bool withVersion);
  // The chunks a subblock request names, as an MSE or a data reply. 2017
  // for an ordering without an iterator; run-list statuses (2001, 2010)
  // and the sources' statuses pass through.
  CV_STATUS answerDistortion(const SubblockRequest& request, OG3MessageWriter& writer);
  CV_STATUS answerData(const SubblockRequest& request, OG3MessageWriter& writer);
  // The current message of reader: requests 2, 4, 6 and 8 are answered;
  // anything else is skipped.
  CV_STATUS handleMessage(OG3MessageReader& reader, OG3MessageWriter& writer);
  // A whole request stream into a reply stream; stops at the first failure
  // (the reply stream is then not finished).
  CV_STATUS serve(CVIOStreamInf& requests, CVIOStreamInf& replies);
  CV_STATUS serveHeaders(CVIOStreamInf& replies);

  int32_t imageId() const { return m_imageId; }

 private:
  CV_STATUS openSources();
  CV_STATUS answer(const SubblockRequest& request, OG3MessageWriter& writer, bool distortion);

  OG3FileSimpleContainer& m_container;
  int32_t m_imageId;
  std::unique_ptr<OG3FileSimpleImageSource> m_image;
  std::unique_ptr<OG3FileSimplePlaneSource> m_planes;
  std::unique_ptr<OG3PlaneInfoTool> m_info;
  bool compressDistortion = true;
};

}  // namespace Corvane
