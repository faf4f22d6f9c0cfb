// Fuzz entry over the two block sources of wavelet rasters, whose blocks
// come from database rows: the input is cut before every "ovrm" into at most
// 8 block streams (a plain file is one block; a stored raster's blocks
// concatenated are a raster). Generation 3: the blocks are joined, the
// joined stream read through in uneven pieces and by seeks, a copy of it
// read, and a container opened over it whose image and planes are read as a
// decode reads them. Generation 2: the first block's grid table is read, and
// the blocks are loaded as one database whose every block is fetched.
// Checks: a joined stream is as long as its segments say, and its copy reads
// the same bytes. Shared by the libFuzzer target and the gtest over its
// seeds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "georaster/recompose/OG2BlockSource.h"
#include "georaster/recompose/OG3RasterBlockStream.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3/OG3PlaneStore.h"

namespace georasterblocksfuzz {

using namespace Corvane;

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "raster-block fuzz: %s\n", what);
  std::abort();
}

inline std::vector<uint8_t> readAll(CVIOStreamInf& s, uint32_t piece) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(piece);
  for (uint32_t n; (n = s.read(buf.data(), piece)) > 0;) out.insert(out.end(), buf.data(), buf.data() + n);
  return out;
}

inline void readContainer(CVIOStreamInf& joined) {
  CVIOStreamInf* copy = joined.duplicate();
  if (copy == nullptr) return;
  OG3WholeReadStream whole(copy);
  OG3FileSimpleContainer c(&whole, 0);
  if (c.open() != CV_OK) return;
  for (const OG3ImageDesc& d : c.imageList()) {
    OG3FileSimpleImageSource img(c, d.imageId);
    if (img.open() != CV_OK) continue;
    const OG3ImageInfo& info = img.info();
    if (info.totalSubblocks() * info.bands * info.slotsPerBand > (1u << 18)) continue;
    OG3FileSimplePlaneSource planes(img, OG3_MEMORY_MODEL_PARTIAL);
    if (planes.open() != CV_OK) continue;
    std::unique_ptr<OG3FilePlaneStoreClient> client(planes.createClient());
    if (!client) continue;
    std::vector<SubblockChunk> chunks((size_t)info.bands * info.slotsPerBand);
    client->beginAccess();
    for (uint32_t s = 0; s < info.subbandCount(); ++s)
      for (uint64_t i = 0; i < info.subblocksInSubband(s); ++i)
        client->fetchDecrypted(s, (uint32_t)i, chunks.data(), true);
    client->endAccess();
  }
}

inline void readOG2(const std::vector<CVIOStreamInf*>& streams) {
  std::vector<OG2BlockGrid> grids;
  readBlockGrids(*streams[0], grids);
  OG2RasterBlockDBInfo db(streams.data(), (uint32_t)streams.size(), nullptr, true, false, false);
  if (db.load() != CV_OK || db.beginAccess() != CV_OK) return;
  for (uint32_t i = 0; i < db.subbandCount(); ++i) {
    OG2SubbandInfo* sub = db.subband(i);
    if (sub == nullptr) continue;
    for (uint32_t b = 0; b < sub->blockCount() && b < 4096; ++b) {
      OG2BlockBands* bands = nullptr;
      bool owned = false;
      if (sub->getBlockBands((int32_t)b, bands, owned) == CV_OK && owned) delete bands;
    }
  }
  db.endAccess();
}

inline int runRasterBlocks(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<size_t> starts = {0};
  for (size_t i = 1; i + 4 <= size && starts.size() < 8; ++i)
    if (std::memcmp(data + i, "ovrm", 4) == 0) starts.push_back(i);
  starts.push_back(size);
  std::vector<std::unique_ptr<CVIODynamicMemStream>> blocks;
  std::vector<CVIOStreamInf*> streams;
  for (size_t b = 0; b + 1 < starts.size(); ++b) {
    std::unique_ptr<CVIODynamicMemStream> m(new CVIODynamicMemStream());
    if (m->initialize(4096, 1.6f) != CV_OK || m->open() != CV_OK) return 0;
    const uint32_t n = (uint32_t)(starts[b + 1] - starts[b]);
    if (n != 0 && m->write(data + starts[b], n) != n) return 0;
    m->close();
    streams.push_back(m.get());
    blocks.push_back(std::move(m));
  }
  readOG2(streams);
  for (CVIOStreamInf* b : streams)
    if (b->isOpen()) b->close();
  OG3RasterBlockStream joined;
  if (joined.initialize(streams.data(), (uint32_t)streams.size(), false) != CV_OK) return 0;
  if (joined.open() != CV_OK) fail("a joined stream does not open");
  const int64_t end = joined.getSegment(joined.getSegmentCount() - 1).end;
  const std::vector<uint8_t> all = readAll(joined, 13);
  if ((int64_t)all.size() != end) fail("the joined stream is not as long as its segments");
  for (int64_t at : {(int64_t)0, end / 3, end - 1, end}) {
    if (at < 0) continue;
    if (joined.seek(at, CVIO_SEEK_SET) != CV_OK) fail("a seek inside the stream fails");
    uint8_t b;
    if (joined.read(&b, 1) != (at < end ? 1u : 0u)) fail("a read after a seek");
    if (at < end && b != all[(size_t)at]) fail("a seek lands elsewhere");
  }
  if (joined.seek(end + 1, CVIO_SEEK_SET) != CV_FAILURE) fail("a seek past the end succeeds");
  std::unique_ptr<CVIOStreamInf> copy(joined.duplicate());
  if (!copy || copy->open() != CV_OK) fail("the stream does not copy");
  if (readAll(*copy, 4096) != all) fail("the copy reads other bytes");
  copy->close();
  joined.close();
  readContainer(joined);
  return 0;
}

}  // namespace georasterblocksfuzz
