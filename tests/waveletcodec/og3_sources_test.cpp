// The container and its sources over files on disk: image lists, embedded
// generation-2 images, duplicate headers, the georeferencing record, the
// keep-open rule, metadata support and the memory-model decision.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "og3_plane_builder.h"
#include "support/io_tempdir.h"
#include "waveletcodec/og3/OG3Container.h"

namespace Corvane {
namespace {

using testing::PlaneBuilder;
using testing::PlaneSpec;

typedef std::vector<uint8_t> Bytes;

// Appends one packet (header and body) to a file's bytes.
void appendPacket(Bytes& file, OG3PacketType t, const Bytes& body) {
  // The packet is assembled in its own memory stream because the header carries the body length,
  // which is filled in only after the body has been written.
  CVIODynamicMemStream m;
  m.initialize(256, 2.0f);
  m.open();
  CVIOBigEndianWriter w(&m);
  int64_t lp;
  ASSERT_EQ(t.writeHeader(w, lp), CV_OK);
  // Taken after the header, so the length patched in below counts body bytes only; an empty body
  // is patched to 0.
  int64_t start = m.tell();
  if (!body.empty()) {
    ASSERT_TRUE(w.writeBytes(body.data(), (uint32_t)body.size()));
  }
  ASSERT_EQ(t.patchLength(w, lp, (uint64_t)(m.tell() - start)), CV_OK);
  file.insert(file.end(), m.getBuffer(), m.getBuffer() + m.getLength());
}

// Builds a metadata packet body: the block's size as four big-endian bytes, then the block. The
// block 1, 2, 3 becomes 0, 0, 0, 3, 1, 2, 3.
Bytes metadataBody(const Bytes& block) {
  Bytes b = {(uint8_t)(block.size() >> 24), (uint8_t)(block.size() >> 16), (uint8_t)(block.size() >> 8),
             (uint8_t)block.size()};
  b.insert(b.end(), block.begin(), block.end());
  return b;
}

// Holds the test's temporary directory; put writes the bytes unchanged and returns the full path
// for openStream.
struct Files {
  IoTempDir dir;
  std::string put(const std::string& name, const Bytes& b) {
    EXPECT_TRUE(dir.write(name, std::string(b.begin(), b.end())));
    return dir.file(name);
  }
};

// Initializes the stream but does not open it: opening is left to the container, which
// KeepOpenRule relies on when it checks isOpen. The container gets a raw pointer, so the tests
// declare the stream first and it is destroyed after the container.
std::unique_ptr<CVIOFileStream> openStream(const std::string& path) {
  std::unique_ptr<CVIOFileStream> s(new CVIOFileStream());
  EXPECT_EQ(s->initialize(CVFileSpec(path.c_str()), "rb"), CV_OK);
  return s;
}

// Puts three images in one file and follows each through the way it is read: container, image
// source, plane source and client for ids 7 and 9, and a byte window for the embedded id 12.
TEST(OG3Sources, TwoImagesAndAnEmbeddedOneAreListed) {
  Files f;
  PlaneSpec a, b;
  a.imageId = 7;
  a.seed = 1;
  b.imageId = 9;
  b.seed = 2;
  b.bands = 1;
  b.layout = OG3_LAYOUT_INTERLEAVED;
  PlaneBuilder pa(a), pb(b);
  Bytes file = pa.file(), second = pb.file();
  file.insert(file.end(), second.begin() + 8, second.end());  // packets only, no second signature
  const Bytes og2 = {'o', 'v', 'r', 'm', 1, 0, 0, 42};
  appendPacket(file, OG3PacketType(OG3_PACKET_OG2, 0, 0, 12), og2);
  auto s = openStream(f.put("two.ovx", file));
  OG3FileSimpleContainer c(s.get(), 0);
  ASSERT_EQ(c.open(), CV_OK);
  // Refused although the first open succeeded; the image list read by that first call stays usable
  // below.
  EXPECT_EQ(c.open(), CV_OG3_BAD_CONTEXT) << "opened once";
  std::vector<std::pair<int32_t, int32_t>> listed;
  for (const OG3ImageDesc& d : c.imageList()) listed.push_back({d.imageId, d.kind});
  // The expected order is that of the packets in the file, and the kind tells embedded images from
  // the others.
  EXPECT_EQ(listed, (std::vector<std::pair<int32_t, int32_t>>{{7, OG3_IMAGE_OG3}, {9, OG3_IMAGE_OG3}, {12, OG3_IMAGE_OG2}}));
  OG3ImageDesc d;
  EXPECT_EQ(c.findImage(5, d), CV_OG3_BAD_ARGUMENT);
  EXPECT_EQ(c.fileVersion().bytes[3], 116);
  for (const PlaneBuilder* pbld : {&pa, &pb}) {
    const int32_t id = pbld == &pa ? 7 : 9;
    OG3FileSimpleImageSource img(c, id);
    ASSERT_EQ(img.open(), CV_OK);
    EXPECT_EQ(img.bands(), pbld->info().bands);
    EXPECT_EQ(img.width(), 77);
    EXPECT_EQ(img.height(), 53);
    EXPECT_EQ(img.levels(), 2u);
    EXPECT_EQ(img.bytesPerSample(), 1u);
    EXPECT_FALSE(img.isExtract());
    OG3FileSimplePlaneSource planes(img, OG3_MEMORY_MODEL_FULL);
    ASSERT_EQ(planes.open(), CV_OK);
    EXPECT_EQ(planes.planeInfo().layout, pbld == &pa ? OG3_LAYOUT_DATA_FIRST : OG3_LAYOUT_INTERLEAVED);
    std::unique_ptr<OG3FilePlaneStoreClient> client(planes.createClient());
    ASSERT_NE(client, nullptr);
    const auto& k = pbld->order()[3];
    // The caller supplies one chunk per band and slot, so the array must hold bands times
    // slotsPerBand entries before fetch fills it.
    std::unique_ptr<SubblockChunk[]> chunks(new SubblockChunk[pbld->info().bands * pbld->info().slotsPerBand]);
    ASSERT_EQ(client->fetch(k.first, k.second, chunks.get()), CV_OK);
    for (size_t j = 0; j < pbld->chunks().at(k).size(); ++j) EXPECT_EQ(chunks[j].present(), pbld->chunks().at(k)[j].present);
  }
  // The embedded image is a window of its own onto the packet body.
  CVIOStreamInf* window = nullptr;
  ASSERT_EQ(c.openEmbeddedImage(12, window), CV_OK);
  // The window comes back through a raw pointer and belongs to the caller. Holding it here also
  // keeps it apart from the later call that reuses the variable.
  std::unique_ptr<CVIOStreamInf> own(window);
  ASSERT_EQ(window->open(), CV_OK);
  uint8_t got[16] = {};
  // Asks for 16 bytes and gets 8: the window ends with the packet body and does not run on into
  // the file.
  EXPECT_EQ(window->read(got, 16), 8u);
  EXPECT_EQ(Bytes(got, got + 8), og2);
  // Id 7 is listed, but not as an embedded image, so there is no packet body to open as a window.
  EXPECT_EQ(c.openEmbeddedImage(7, window), CV_OG3_BAD_CONTEXT);
}

// A repeated header does not stop the container from opening or listing the image; the refusal
// comes only when an image source is opened for that id.
TEST(OG3Sources, DuplicateHeadersListOnceAndDoNotOpen) {
  Files f;
  PlaneSpec a;
  PlaneBuilder pa(a);
  Bytes file = pa.file(), again = pa.file();
  file.insert(file.end(), again.begin() + 8, again.end());
  auto s = openStream(f.put("dup.ovx", file));
  OG3FileSimpleContainer c(s.get(), 0);
  ASSERT_EQ(c.open(), CV_OK);
  EXPECT_EQ(c.imageList().size(), 1u);
  OG3FileSimpleImageSource img(c, a.imageId);
  EXPECT_EQ(img.open(), CV_OG3_BAD_CONTEXT);
  EXPECT_EQ(img.open(), CV_OG3_BAD_CONTEXT) << "opened once";
}

TEST(OG3Sources, GeoPixelRecordAndMetadataBlocks) {
  Files f;
  PlaneSpec a;
  PlaneBuilder pa(a);
  Bytes file = pa.file();
  OG3GeoPixelRecord rec;
  // The corners fit pixel centres of a 77 by 53 image with steps 1 and -1: 500000.5 + 76 =
  // 500076.5 and 4200000.5 - 52 = 4199948.5.
  rec.setGeo(500000.5, 4200000.5, 500076.5, 4199948.5, 1.0, -1.0);
  CVIODynamicMemStream m;
  m.initialize(64, 2.0f);
  m.open();
  ASSERT_EQ(rec.write(m), CV_OK);
  Bytes block(m.getBuffer(), m.getBuffer() + m.getLength());
  appendPacket(file, OG3PacketType(OG3_PACKET_METADATA, OG3_METADATA_GEOPIXEL, 0, a.imageId), metadataBody(block));
  appendPacket(file, OG3PacketType(OG3_PACKET_METADATA, OG3_METADATA_CLASSICAL, 0, a.imageId), metadataBody({1, 2, 3}));
  auto s = openStream(f.put("geo.ovx", file));
  OG3FileSimpleContainer c(s.get(), 0);
  ASSERT_EQ(c.open(), CV_OK);
  OG3FileSimpleImageSource img(c, a.imageId);
  ASSERT_EQ(img.open(), CV_OK);
  // Opening the image source has already read the georeferencing packet; no separate call is
  // needed.
  ASSERT_TRUE(img.hasProperties());
  EXPECT_EQ(img.properties().geoPresent, 1);
  EXPECT_DOUBLE_EQ(img.properties().geo[0], 500000.5);
  EXPECT_DOUBLE_EQ(img.properties().geo[5], -1.0);
  OG3MetadataSupport& md = *c.metadata();
  OG3MetadataDesc classical;
  classical.kind = OG3_METADATA_CLASSICAL;
  classical.imageId = a.imageId;
  EXPECT_TRUE(md.contains(classical));
  CVIODynamicMemStream out;
  out.initialize(16, 2.0f);
  out.open();
  ASSERT_EQ(md.readBlock(classical, out), CV_OK);
  // The four length bytes put in front by metadataBody are not part of what readBlock returns.
  EXPECT_EQ(Bytes(out.getBuffer(), out.getBuffer() + out.getLength()), (Bytes{1, 2, 3}));
  // Differs from the block in the file by index alone, which is enough to make it a different
  // block.
  OG3MetadataDesc missing = classical;
  missing.index = 4;
  EXPECT_EQ(md.readBlock(missing, out), CV_OG3_BAD_ARGUMENT);
  // Blocks queued for writing: the same description twice is refused.
  struct Block : OG3MetadataAdderDelegate {
    CV_STATUS write(const OG3MetadataDesc&, CVIOStreamInf& s) override {
      return s.write((const uint8_t*)"meta", 4) == 4 ? CV_OK : CV_OG3_WRITE;
    }
  };
  // Collects the packets that applyActions hands out. The checks use EXPECT because an ASSERT
  // cannot return from a function with a result. Index 4 of the description arrives as key2 of the
  // packet.
  struct Sink : OG3MetadataPacketWriter {
    std::vector<Bytes> written;
    CV_STATUS writeMetadataPacket(OG3MetadataPacket& p) override {
      written.push_back(p.data);
      EXPECT_EQ(p.descriptor().kind, OG3_PACKET_METADATA);
      EXPECT_EQ(p.descriptor().key2, 4u);
      return CV_OK;
    }
  } sink;
  // Only queues the delegate; its write runs later, when applyActions passes the packet to the
  // sink.
  ASSERT_EQ(md.add(missing, std::make_shared<Block>()), CV_OK);
  EXPECT_TRUE(md.isAdded(missing));
  EXPECT_EQ(md.add(missing, std::make_shared<Block>()), CV_OG3_BAD_ARGUMENT);
  ASSERT_EQ(md.applyActions(sink), CV_OK);
  // One packet, as the refused second add left nothing in the queue, and its data has no length
  // prefix yet.
  EXPECT_EQ(sink.written, (std::vector<Bytes>{Bytes{'m', 'e', 't', 'a'}}));
  // Added to a database, the block gets its length prefix.
  OG3MetadataInternalAdderDelegate inner(missing, std::make_shared<Block>());
  CVIODynamicMemStream body;
  body.initialize(16, 2.0f);
  body.open();
  ASSERT_EQ(inner.writeBody(body), CV_OK);
  EXPECT_EQ(Bytes(body.getBuffer(), body.getBuffer() + body.getLength()), (Bytes{0, 0, 0, 4, 'm', 'e', 't', 'a'}));
}

// With keep 0 the shared stream must be closed again after each layer's open; with keep 1 it stays
// open throughout. It is checked after every step, so a layer that breaks the rule shows up by
// itself.
TEST(OG3Sources, KeepOpenRule) {
  Files f;
  PlaneSpec a;
  PlaneBuilder pa(a);
  std::string path = f.put("k.ovx", pa.file());
  for (int32_t keep : {0, 1}) {
    auto s = openStream(path);
    OG3FileSimpleContainer c(s.get(), keep);
    ASSERT_EQ(c.open(), CV_OK);
    EXPECT_EQ(s->isOpen(), keep == 1);
    OG3FileSimpleImageSource img(c, a.imageId);
    ASSERT_EQ(img.open(), CV_OK);
    EXPECT_EQ(s->isOpen(), keep == 1);
    OG3FileSimplePlaneSource planes(img, OG3_MEMORY_MODEL_FULL);
    ASSERT_EQ(planes.open(), CV_OK);
    EXPECT_EQ(s->isOpen(), keep == 1);
    std::unique_ptr<OG3FilePlaneStoreClient> client(planes.createClient());
    std::unique_ptr<SubblockChunk[]> chunks(new SubblockChunk[pa.info().bands * pa.info().slotsPerBand]);
    const auto& k = pa.order()[0];
    ASSERT_EQ(client->fetch(k.first, k.second, chunks.get()), CV_OK);
    // Asks the client's reader, since fetch reads through that and not directly through s.
    EXPECT_EQ(client->reader()->isStreamOpen(), keep == 1) << "closed again after every fetch unless kept open";
  }
}

TEST(OG3Sources, MemoryModelDecision) {
  const uint64_t big = 1ull << 28;
  // Model 2 is full, 3 is partial, and 4 leaves the choice to the estimate, as the text "default"
  // does even when 2 is given. Whatever asks for partial, the result is 2 unless ordering, layout
  // and major version allow it, as the last four rows show.
  struct Case {
    const char* env;
    int32_t given;
    uint64_t estimate;
    uint32_t ordering, layout;
    uint8_t major;
    int32_t model;
  } cases[] = {
      {nullptr, 2, 0, 1, 2, 0, 2},
      {nullptr, 3, 0, 1, 2, 0, 3},
      {"partiality", 2, 0, 1, 2, 0, 3},  // any text that starts with "partia"
      {"partial", 4, 0, 1, 2, 0, 3},
      {"Full", 3, 0, 1, 2, 0, 3},        // case matters: the given model stays
      {"full", 3, 0, 1, 2, 0, 2},
      {"fullest", 3, 0, 1, 2, 0, 2},
      {"default", 2, big, 1, 2, 0, 3},   // exactly 2^28: partial
      {"default", 2, big - 1, 1, 2, 0, 2},
      {nullptr, 4, big, 1, 2, 0, 3},
      {"other", 4, 10, 1, 2, 0, 2},
      {"partial", 2, 0, 5, 2, 0, 2},     // subband order cannot walk: full
      {"partial", 2, 0, 1, 0, 0, 2},     // interleaved
      {"partial", 2, 0, 1, 3, 0, 2},     // raster blocks
      {"partial", 2, 0, 1, 2, 1, 2},     // another major version
  };
  for (const Case& c : cases)
    EXPECT_EQ(og3DecideMemoryModel(c.env, c.given, c.estimate, c.ordering, c.layout, c.major), c.model)
        << (c.env ? c.env : "(none)") << " given " << c.given << " estimate " << c.estimate;
  OG3ImageInfo info(0, 2, 77, 53, 8, 3, 32, 5, 0, 255, 10, 8, 1);
  // The first term is 768 per subblock (32 x 3 x 8). The second is 1133.33, cut to 1133 by the
  // cast before 11814 is added, so the total is 768 x subblocks + 12947.
  EXPECT_EQ(og3EstimateMemory(info, 1000),
            (uint64_t)(32.0 * (double)info.totalSubblocks() * 3 * 8.0 + 1000 * 3.4 / 3) + 11814);
  // Through a plane source and the environment.
  Files f;
  PlaneSpec a;
  PlaneBuilder pa(a);
  std::string path = f.put("m.ovx", pa.file());
  for (const char* env : {"partiality", "Full"}) {
    // Set before the plane source exists. "partiality" overrides the full model passed to it,
    // while "Full" is not recognised and leaves that model in place.
    setenv("CV_OG3_MEMORY_MODEL", env, 1);
    auto s = openStream(path);
    OG3FileSimpleContainer c(s.get(), 0);
    ASSERT_EQ(c.open(), CV_OK);
    OG3FileSimpleImageSource img(c, a.imageId);
    ASSERT_EQ(img.open(), CV_OK);
    OG3FileSimplePlaneSource planes(img, OG3_MEMORY_MODEL_FULL);
    ASSERT_EQ(planes.open(), CV_OK);
    EXPECT_EQ(planes.memoryModel(), std::string(env) == "Full" ? OG3_MEMORY_MODEL_FULL : OG3_MEMORY_MODEL_PARTIAL);
    uint64_t est = 0;
    ASSERT_EQ(og3EstimateMemory(c, a.imageId, est), CV_OK);
    // The estimate made from the container alone must agree with the one from an opened plane
    // source.
    EXPECT_EQ(est, planes.estimateMemory());
    EXPECT_EQ(og3EstimateMemory(c, 99, est), CV_OG3_BAD_CONTEXT);
  }
  // The environment belongs to the whole process, so the variable would otherwise reach later
  // tests.
  unsetenv("CV_OG3_MEMORY_MODEL");
}

// Stream copies keep their own position, also over a window of a stream.
TEST(OG3Sources, StreamCopiesKeepTheirOwnPosition) {
  Bytes data(100);
  // Each byte equals its own offset, so a value read back tells the absolute position it came
  // from.
  for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)i;
  CVIOMemStream base;
  base.initialize(data.data(), 100);
  CVIOSubStream sub;
  ASSERT_EQ(sub.initialize(&base, 10, 90, false), CV_OK);
  ASSERT_EQ(sub.open(), CV_OK);
  ASSERT_EQ(sub.seek(5, CVIO_SEEK_SET), CV_OK);
  std::unique_ptr<CVIOStreamInf> copy(og3DuplicateStream(sub));
  ASSERT_NE(copy, nullptr);
  // The copy starts where the source stood, at 5, and not at the beginning.
  EXPECT_EQ(copy->tell(), 5);
  ASSERT_EQ(copy->seek(40, CVIO_SEEK_SET), CV_OK);
  uint8_t x = 0;
  ASSERT_EQ(sub.read(&x, 1), 1u);
  // Window start 10 plus position 5 gives 15; had the copy's seek moved the original, this would
  // be 50.
  EXPECT_EQ(x, 15) << "the original did not move";
  ASSERT_EQ(copy->read(&x, 1), 1u);
  // 10 + 40 = 50: the read on the original in between did not disturb the copy either.
  EXPECT_EQ(x, 50);
}

}  // namespace
}  // namespace Corvane
