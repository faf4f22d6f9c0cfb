// Plane store and plane readers, through the container and plane source over
// files on disk written by the test plane builder: every subblock fetched in
// random order equals what was written, in every layout and header form, in
// both memory models, with and without read buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "og3_plane_builder.h"
#include "support/io_tempdir.h"
#include "waveletcodec/og3/OG3Container.h"

namespace Corvane {
namespace {

using testing::BuiltChunk;
using testing::PlaneBuilder;
using testing::PlaneSpec;

// The string is built from a byte range, so zero bytes in the file image are kept. Returns the
// full path for opening.
std::string writeFile(const IoTempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  EXPECT_TRUE(dir.write(name, std::string(bytes.begin(), bytes.end())));
  return dir.file(name);
}

// A container, image source and plane source over one file.
struct Opened {
  // Each member is built on the one before it, and members are destroyed in reverse order, so the
  // plane source goes first and the stream last.
  std::unique_ptr<CVIOFileStream> stream;
  std::unique_ptr<OG3FileSimpleContainer> container;
  std::unique_ptr<OG3FileSimpleImageSource> image;
  std::unique_ptr<OG3FileSimplePlaneSource> planes;
  // Holds the first failure, or CV_OK when all three opens succeeded. After a failure the members
  // that were not reached stay null, so tests check it before using planes.
  CV_STATUS status = CV_OK;

  // Opens container, image and planes in turn and stops at the first error, which lets a failure
  // test read the code from status whichever stage reported it.
  Opened(const std::string& path, int32_t imageId, int32_t model, int32_t keepOpen = 0,
         CVSharedPtr<KeyProvider> provider = CVSharedPtr<KeyProvider>()) {
    stream.reset(new CVIOFileStream());
    EXPECT_EQ(stream->initialize(CVFileSpec(path.c_str()), "rb"), CV_OK);
    container.reset(new OG3FileSimpleContainer(stream.get(), keepOpen));
    container->setKeyProvider(provider);
    if ((status = container->open()) != CV_OK) return;
    image.reset(new OG3FileSimpleImageSource(*container, imageId));
    if ((status = image->open()) != CV_OK) return;
    planes.reset(new OG3FileSimplePlaneSource(*image, model));
    status = planes->open();
  }
};

// Fetches every subblock in a random order and compares it with the builder.
void expectAllChunks(OG3PlaneStoreClient& client, const PlaneBuilder& built, uint32_t seed, bool decrypt,
                     const std::string& what) {
  const OG3ImageInfo& info = built.info();
  std::vector<PlaneBuilder::Key> keys = built.order();
  std::mt19937 rng(seed);
  std::shuffle(keys.begin(), keys.end(), rng);
  // One fetch fills the chunks of all bands of a subblock. Entry j is band * slotsPerBand + plane,
  // the same numbering the builder uses.
  const uint32_t n = (uint32_t)info.bands * info.slotsPerBand;
  std::unique_ptr<SubblockChunk[]> chunks(new SubblockChunk[n]);
  // A fatal assertion leaves only this helper; the calling test goes on with its next variant.
  ASSERT_EQ(client.beginAccess(), CV_OK);
  for (const PlaneBuilder::Key& k : keys) {
    // The same array receives every subblock, so a fetch must also clear what the previous one
    // left. The presence check on absent chunks below catches stale entries.
    ASSERT_EQ(client.fetchDecrypted(k.first, k.second, chunks.get(), decrypt), CV_OK)
        << what << " subband " << k.first << " index " << k.second;
    const std::vector<BuiltChunk>& want = built.chunks().at(k);
    bool any = false;
    for (uint32_t j = 0; j < n; ++j) {
      const BuiltChunk& w = want[j];
      const SubblockChunk& c = chunks[j];
      any = any || w.present;
      ASSERT_EQ(c.present(), w.present) << what << " s" << k.first << " i" << k.second << " chunk " << j;
      if (!w.present) continue;
      // The builder keeps both forms of a chunk, the bytes as stored and the bytes before
      // enciphering; decrypt decides which of them the client must return.
      const std::vector<uint8_t>& bytes = decrypt ? w.plain : w.payload;
      ASSERT_EQ(c.length(), bytes.size()) << what;
      // The empty case is tested first so that the payload pointer is not used for a chunk of
      // length 0.
      EXPECT_TRUE(bytes.empty() || std::equal(bytes.begin(), bytes.end(), c.payload())) << what << " chunk " << j;
      EXPECT_EQ(c.word(), w.word) << what;
      EXPECT_EQ(c.fBit(), w.f) << what;
      // The header flag follows the plane, not the chunk: it is set exactly when the image stores
      // distortion words, even if this chunk's word is 0.
      EXPECT_EQ((c.flags() & SubblockChunk::FLAG_HEADER) != 0, info.distortionRecords != 0) << what;
      if (info.keyWidth) {
        EXPECT_EQ(c.keyIndex, w.key) << what;
      }
    }
    // The index range includes both ends, so passing the same index twice asks about one subblock.
    // Chunks stored with length 0 count as data here.
    EXPECT_EQ(client.hasData(k.first, k.second, k.second), any) << what;
  }
  ASSERT_EQ(client.endAccess(), CV_OK);
}

// One combination of file properties for the layout test; the builder's defaults supply the rest.
struct Variant {
  uint32_t layout;
  bool current;
  bool words;
  uint32_t keyWidth;
  uint32_t ordering;
};

std::string nameOf(const Variant& v) {
  return "layout " + std::to_string(v.layout) + (v.current ? " current" : " legacy") + (v.words ? " words" : "") +
         " key " + std::to_string(v.keyWidth) + " ordering " + std::to_string(v.ordering);
}

// Three layouts, two header forms, words on or off and four key widths make 48 files. Every third
// one uses subband order, and as 3 and 4 share no factor, each key width meets both orderings
// within each layout.
TEST(OG3PlaneStore, EverySubblockInRandomOrderInEveryLayout) {
  IoTempDir dir;
  std::vector<Variant> variants;
  uint32_t n = 0;
  for (uint32_t layout : {OG3_LAYOUT_INTERLEAVED, OG3_LAYOUT_DATA_FIRST, OG3_LAYOUT_RASTER_BLOCKS})
    for (bool current : {true, false})
      for (bool words : {true, false})
        for (uint32_t key : {0u, 1u, 2u, 4u})
          variants.push_back({layout, current, words, key, (n++ % 3 == 2) ? OG3_ORDERING_SUBBAND : OG3_ORDERING_PIPE});
  uint32_t seed = 11;
  for (const Variant& v : variants) {
    PlaneSpec spec;
    spec.layout = v.layout;
    spec.current = v.current;
    spec.words = v.words;
    spec.keyWidth = v.keyWidth;
    spec.ordering = v.ordering;
    // Each variant gets its own seed, which gives it different chunks and also a file name of its
    // own.
    spec.seed = ++seed;
    PlaneBuilder built(spec);
    std::string path = writeFile(dir, "plane" + std::to_string(seed) + ".ovx", built.file());
    std::vector<int32_t> models = {OG3_MEMORY_MODEL_FULL};
    // The partial model is tried only for data-first planes in pipe order; the full model is tried
    // for every variant.
    const bool canWalk = v.layout == OG3_LAYOUT_DATA_FIRST && v.ordering == OG3_ORDERING_PIPE;
    if (canWalk) models.push_back(OG3_MEMORY_MODEL_PARTIAL);
    for (int32_t model : models)
      for (bool buffers : {false, true}) {
        // The variable is set or cleared before the file is opened, since the buffer count of the
        // reader created below is checked against it.
        if (buffers)
          setenv("OG3_USE_STREAM_BUFFERS", "", 1);
        else
          unsetenv("OG3_USE_STREAM_BUFFERS");
        const std::string what = nameOf(v) + " model " + std::to_string(model) + (buffers ? " buffers" : "");
        Opened o(path, spec.imageId, model);
        ASSERT_EQ(o.status, CV_OK) << what;
        EXPECT_EQ(o.planes->memoryModel(), model) << what;
        std::unique_ptr<OG3FilePlaneStoreClient> client(o.planes->createClient());
        ASSERT_NE(client, nullptr) << what;
        // Raster-block planes have more than one buffer whatever the variable says; the other
        // layouts have them only when it is set.
        EXPECT_EQ(client->reader()->bufferCount() > 1, buffers || v.layout == OG3_LAYOUT_RASTER_BLOCKS) << what;
        // Stored bytes are compared, without decryption, because these files carry key indexes but
        // no lock. Adding the model to the seed gives each memory model another fetch order.
        expectAllChunks(*client, built, seed + (uint32_t)model, false, what);
      }
  }
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  unsetenv("OG3_USE_STREAM_BUFFERS");
}

// Two clients of one store fetch in turn and never disturb each other: each
// has its own stream copy and read buffers.
TEST(OG3PlaneStore, ClientsInterleaveFreely) {
  IoTempDir dir;
  PlaneSpec spec;
  spec.seed = 5;
  PlaneBuilder built(spec);
  std::string path = writeFile(dir, "p.ovx", built.file());
  Opened o(path, spec.imageId, OG3_MEMORY_MODEL_PARTIAL, 1);
  ASSERT_EQ(o.status, CV_OK);
  std::unique_ptr<OG3FilePlaneStoreClient> a(o.planes->createClient()), b(o.planes->createClient());
  const uint32_t n = (uint32_t)built.info().bands * built.info().slotsPerBand;
  std::unique_ptr<SubblockChunk[]> ca(new SubblockChunk[n]), cb(new SubblockChunk[n]);
  const auto& order = built.order();
  for (size_t i = 0; i < order.size(); ++i) {
    const auto& ka = order[i];
    // One client runs forwards and the other backwards, so their places are far apart at first and
    // cross in the middle. A shared stream position or walk cache would be upset at nearly every
    // step.
    const auto& kb = order[order.size() - 1 - i];
    ASSERT_EQ(a->fetch(ka.first, ka.second, ca.get()), CV_OK);
    ASSERT_EQ(b->fetch(kb.first, kb.second, cb.get()), CV_OK);
    for (uint32_t j = 0; j < n; ++j) {
      // The first client's chunks are checked only after the second has fetched, so a fetch that
      // overwrote the other client's result would be noticed.
      ASSERT_EQ(ca[j].present(), built.chunks().at(ka)[j].present);
      ASSERT_EQ(cb[j].present(), built.chunks().at(kb)[j].present);
      if (ca[j].present()) {
        ASSERT_EQ(ca[j].length(), built.chunks().at(ka)[j].payload.size());
      }
    }
  }
}

// One level turns 160 x 40 pixels into 80 x 20 coefficients per subband, that is 10 columns and 3
// rows of subblocks, the last row partial. Index 13 is then row 1, column 3.
TEST(OG3PlaneStore, PartialTableWalksAlongARowFromItsLastPlace) {
  IoTempDir dir;
  PlaneSpec spec;
  spec.width = 160;
  spec.height = 40;
  spec.levels = 1;
  spec.blockSize = 8;
  spec.bands = 1;
  // High presence and no empty subblocks put chunk headers between columns 3 and 7, so the header
  // position has to grow along the walk.
  spec.presence = 0.8;
  spec.emptySubblock = 0;
  spec.seed = 3;
  PlaneBuilder built(spec);
  std::string path = writeFile(dir, "row.ovx", built.file());
  Opened o(path, spec.imageId, OG3_MEMORY_MODEL_PARTIAL);
  ASSERT_EQ(o.status, CV_OK);
  std::unique_ptr<OG3FilePlaneStoreClient> client(o.planes->createClient());
  // This is a reference into the reader, so it shows the state after each later fetch without
  // being asked for again.
  OG3WalkCache& cache = client->reader()->walkCache();
  const uint32_t s = 4;  // 10 columns of subblocks
  const uint32_t cols = built.info().subband(s).cols;
  ASSERT_GE(cols, 8u);
  std::unique_ptr<SubblockChunk[]> chunks(new SubblockChunk[built.info().slotsPerBand]);
  ASSERT_EQ(client->fetch(s, cols + 3, chunks.get()), CV_OK);  // row 1, column 3
  EXPECT_TRUE(cache.valid);
  EXPECT_EQ(cache.row, 1);
  EXPECT_EQ(cache.column, 3);
  // The position is copied because the next fetch overwrites the cache.
  const int64_t from3 = cache.headerPos;
  ASSERT_EQ(client->fetch(s, cols + 7, chunks.get()), CV_OK);  // column 7: the walk starts at column 3's place
  EXPECT_EQ(cache.column, 7);
  EXPECT_GT(cache.headerPos, from3);
  for (uint32_t j = 0; j < built.info().slotsPerBand; ++j)
    EXPECT_EQ(chunks[j].present(), built.chunks().at({s, cols + 7})[j].present);
  // A walk never leaves the start's row: a target in the next row is not found.
  OG3FilePlaneStore* store = o.planes->fileStore();
  // Preset to true so that the final check proves walk cleared it. A target that is not found is
  // reported through this flag, with CV_OK as the status.
  bool found = true;
  OG3ChunkLocation start, out;
  ASSERT_EQ(store->lookup(og3AnyChunk(s, cols), *client->reader(), found, start), CV_OK);
  ASSERT_TRUE(found);
  // The start is row 1, column 0 (index 10) and the target is row 2, column 1 (index 21), so the
  // walk would have to cross a row end.
  ASSERT_EQ(client->reader()->walk(start, 2 * cols + 1, found, out), CV_OK);
  EXPECT_FALSE(found);
}

TEST(OG3PlaneStore, ScanAndOpenFailures) {
  IoTempDir dir;
  PlaneSpec spec;
  spec.seed = 9;
  PlaneBuilder built(spec);
  std::vector<uint8_t> file = built.file();
  int64_t layoutAt = 0;
  // Memory model 1 is refused by the table.
  {
    std::string path = writeFile(dir, "ok.ovx", file);
    Opened o(path, spec.imageId, OG3_MEMORY_MODEL_FULL);
    ASSERT_EQ(o.status, CV_OK);
    // The planeset body begins with the ordering byte, the layout byte and an 8-byte chunk count,
    // then the plane data. Going back 8 + 1 bytes from the data reaches the layout byte, which the
    // next block confirms before changing it.
    layoutAt = o.planes->planeset()->planeDataPos - 9;
    OG3FilePlaneStore store(o.planes->planeInfo(), 1);
    // The extra reader works on its own copy of the stream, apart from the one the opened
    // container uses.
    CVIOStreamInf* copy = og3DuplicateStream(*o.stream);
    std::unique_ptr<OG3FilePlaneReader> reader(
        createPlaneReader(o.planes->planeInfo(), *o.planes->planeset(), copy, true, true, 0, false, false));
    ASSERT_NE(reader, nullptr);
    // The constructor accepts the model without complaint; it is buildTable that reports it as
    // invalid.
    EXPECT_EQ(store.buildTable(*reader), CV_OG3_STATUS_INVALID);
  }
  // An unknown layout byte is refused at open, so no client is left without
  // a reader.
  {
    std::vector<uint8_t> bad = file;
    ASSERT_EQ(bad[(size_t)layoutAt], OG3_LAYOUT_DATA_FIRST);
    bad[(size_t)layoutAt] = 1;
    std::string path = writeFile(dir, "layout.ovx", bad);
    Opened o(path, spec.imageId, OG3_MEMORY_MODEL_FULL);
    EXPECT_EQ(o.status, CV_OG3_BAD_CONTEXT);
  }
  // A data-first index that accounts for one chunk position fewer.
  {
    OG3ImageInfo info(0, 1, 8, 8, 8, 1, 2, 5, 0, 255, 1, 1, 1);  // 5 subblocks x 2 planes
    CVIODynamicMemStream m;
    m.initialize(256, 2.0f);
    m.open();
    CVIOBigEndianWriter w(&m);
    OG3FileVersion().write(m);
    OG3HeaderPacket h(new OG3PacketType(OG3_PACKET_HEADER, 0, 0, 1));
    h.setImageInfo(info);
    // Receives the place of the length field from writeHeader. The body length is known only after
    // the body is written, so patchLength goes back to fill it in; the planeset packet below
    // reuses the variable.
    int64_t lp;
    h.type()->writeHeader(w, lp);
    int64_t s0 = m.tell();
    h.writeBody(w);
    h.type()->patchLength(w, lp, (uint64_t)(m.tell() - s0));
    OG3PacketType pt(OG3_PACKET_PLANESET, 0, 0, 1);
    // Minor version 1 selects the current chunk header form. It must be set before the packet
    // header is written and agree with the true passed to writePlanesetBody.
    pt.minorVersion = 1;
    pt.writeHeader(w, lp);
    s0 = m.tell();
    std::vector<OG3PlaneEntry> entries = {OG3PlaneEntry::chunk({1, 2, 3}), OG3PlaneEntry::absent(8)};  // 9 of 10
    ASSERT_EQ(writePlanesetBody(w, OG3_ORDERING_PIPE, OG3_LAYOUT_DATA_FIRST, true, 0, entries), CV_OK);
    pt.patchLength(w, lp, (uint64_t)(m.tell() - s0));
    std::string path = writeFile(dir, "short.ovx", std::vector<uint8_t>(m.getBuffer(), m.getBuffer() + m.getLength()));
    Opened o(path, 1, OG3_MEMORY_MODEL_FULL);
    // The full model scans the index while opening, so the missing tenth position appears as a
    // read error there and not at a later fetch.
    EXPECT_EQ(o.status, CV_OG3_READ);
  }
  // A raster-block plane with no blocks scans and records nothing.
  {
    PlaneSpec empty = spec;
    empty.layout = OG3_LAYOUT_RASTER_BLOCKS;
    // With no blocks the builder writes a block count of 0 and never enters its block loop, which
    // also keeps it from dividing by the number of blocks.
    empty.blocks = 0;
    empty.presence = 0;
    PlaneBuilder eb(empty);
    std::string path = writeFile(dir, "noblocks.ovx", eb.file());
    Opened o(path, spec.imageId, OG3_MEMORY_MODEL_FULL);
    ASSERT_EQ(o.status, CV_OK);
    std::unique_ptr<OG3FilePlaneStoreClient> c(o.planes->createClient());
    EXPECT_FALSE(c->hasData(0, 0, 0));
    std::unique_ptr<SubblockChunk[]> chunks(new SubblockChunk[eb.info().bands * eb.info().slotsPerBand]);
    // Fetching a subblock that has no record is not an error: the call succeeds and leaves the
    // chunks absent.
    EXPECT_EQ(c->fetch(0, 0, chunks.get()), CV_OK);
    EXPECT_FALSE(chunks[0].present());
  }
}

// A data chunk stored with length 0 is present: the decoder takes it as an
// empty segment of its plane run instead of ending the run there.
TEST(OG3PlaneStore, StoredEmptyChunkIsPresent) {
  SubblockChunk c;
  // Null data and length 0 must still give a present chunk, so presence cannot be derived from the
  // pointer or the length.
  c.setFromPlane(nullptr, 0, true, 0x1234, false);
  EXPECT_TRUE(c.present());
  EXPECT_EQ(c.length(), 0u);
  EXPECT_EQ(c.word(), 0x1234);
  SubblockChunk raw;
  // Without a distortion word the header flag stays clear, while the f bit is kept independently
  // of it.
  raw.setFromPlane(nullptr, 0, false, 0, true);
  EXPECT_TRUE(raw.present());
  EXPECT_TRUE(raw.fBit());
  EXPECT_EQ(raw.flags() & SubblockChunk::FLAG_HEADER, 0);
}

}  // namespace
}  // namespace Corvane
