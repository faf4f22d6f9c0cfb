// libFuzzer target: open bytes as a generation-3 container, load every
// packet, parse the metadata blocks, scan every plane and read its chunks,
// then write the database back; then open every image through the container,
// its image and plane sources (both memory models) and fetch and decipher
// every subblock. Any input must end in a status, never in a
// crash or an over-read. The gtest suite includes this file to run the same
// entry point over the committed fixtures.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imagepipeline/readers/CVIMetadataClassical.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3/OG3PacketDB.h"
#include "waveletcodec/og3/OG3PlaneData.h"

namespace og3fuzz {

using namespace Corvane;

inline void runSources(CVIOMemStream& in) {
  for (int32_t model : {OG3_MEMORY_MODEL_FULL, OG3_MEMORY_MODEL_PARTIAL}) {
    in.seek(0, CVIO_SEEK_SET);
    OG3FileSimpleContainer c(&in, 1);
    c.setKeyProvider(CVSharedPtr<KeyProvider>(new KeyProviderPwdBuf("password")));
    if (c.open() != CV_OK) return;
    for (const OG3ImageDesc& d : c.imageList()) {
      if (d.kind != OG3_IMAGE_OG3) continue;
      OG3FileSimpleImageSource img(c, d.imageId);
      if (img.open() != CV_OK) continue;
      const OG3ImageInfo& info = img.info();
      if (info.totalSubblocks() * info.bands * info.slotsPerBand > (1u << 20)) continue;
      OG3FileSimplePlaneSource planes(img, model);
      if (planes.open() != CV_OK) continue;
      std::unique_ptr<OG3FilePlaneStoreClient> client(planes.createClient());
      if (!client) continue;
      std::vector<SubblockChunk> chunks((size_t)info.bands * info.slotsPerBand);
      client->beginAccess();
      for (uint32_t s = 0; s < info.subbandCount(); ++s)
        for (uint64_t i = 0; i < info.subblocksInSubband(s); ++i) {
          client->hasData(s, (uint32_t)i, (uint32_t)i);
          client->fetchDecrypted(s, (uint32_t)i, chunks.data(), true);
        }
      client->endAccess();
    }
  }
}

inline int runContainer(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  std::vector<uint8_t> copy(data, data + size);
  copy.push_back(0);  // a non-null block even for empty input
  CVIOMemStream in;
  if (in.initialize(copy.data(), (uint32_t)size) != CV_OK || in.open() != CV_OK) return 0;
  OG3PacketDB db;
  CVIOBigEndianReader r(&in);
  db.read(r);  // the entries indexed before a failure stay
  std::vector<OG3HeaderPacket*> headers;
  std::vector<OG3PlanesetPacket*> planesets;
  for (size_t i = 0; i < db.size(); ++i) {
    DBObject* o = nullptr;
    if (db.entry(i)->getObject(o) != CV_OK || !o) continue;
    OG3Packet* p = static_cast<OG3Packet*>(o);
    if (auto* h = dynamic_cast<OG3HeaderPacket*>(p)) headers.push_back(h);
    if (auto* ps = dynamic_cast<OG3PlanesetPacket*>(p)) planesets.push_back(ps);
    if (auto* m = dynamic_cast<OG3MetadataPacket*>(p)) {
      CVIOMemStream block;
      std::vector<uint8_t> bytes = m->data;
      bytes.push_back(0);
      block.initialize(bytes.data(), (uint32_t)m->data.size());
      block.open();
      if (m->descriptor().key1 == OG3_METADATA_CLASSICAL) {
        CVIMetadataDatabase md;
        CVIMetadataClassicalReader(&md, &block).read();
      } else {
        OG3GeoPixelRecord rec;
        rec.read(block, 10);
      }
    }
  }
  for (OG3PlanesetPacket* ps : planesets) {
    for (OG3HeaderPacket* h : headers) {
      if (!h->info || h->descriptor().imageId != ps->descriptor().imageId) continue;
      // Keep each input's work bounded: the sequence length is the image's.
      if (h->info->totalSubblocks() * h->info->bands * h->info->slotsPerBand > (1u << 20)) continue;
      OG3PlaneGeometry geo = OG3PlaneGeometry::of(*h->info, *ps);
      std::vector<OG3ChunkLocation> found;
      scanPlane(in, geo, [&](const OG3ChunkLocation& loc) {
        found.push_back(loc);
        return CV_OK;
      });
      for (const OG3ChunkLocation& loc : found) {
        SubblockChunk c;
        readChunk(in, geo, loc, c);
      }
    }
  }
  std::unique_ptr<CVIODynamicMemStream> out(openDynamicMemStream());
  if (out) {
    CVIOBigEndianWriter w(out.get());
    db.write(w);
  }
  runSources(in);
  return 0;
}

}  // namespace og3fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return og3fuzz::runContainer(data, size); }
