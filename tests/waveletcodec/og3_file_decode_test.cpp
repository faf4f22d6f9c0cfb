// From pixels to a file and back: an image coded by the planeset encoder,
// stored data-first in pipe order (locked or not), opened through the
// container, image and plane sources and decoded through the subband decode
// cache and the synthesis. The decoded samples must equal the source's
// exactly, in both memory models, and a locked file needs its password.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "imagepipeline/core/CVIRawImageReader.h"
#include "support/io_tempdir.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3/OG3DecodeBase.h"
#include "waveletcodec/og3/OG3WaveletDecoder.h"
#include "waveletcodec/og3writer/OG3PlanesetEncoder.h"

namespace Corvane {
namespace {

constexpr uint32_t W = 61, H = 47, BANDS = 3;

// The encoder's subblocks as plane entries, enciphered through the lock.
struct Collect : OG3SubblockSink {
  Collect(const OG3ImageInfo& i, CVLock* l) : info(i), lock(l) {}
  CV_STATUS addSubblock(const OG3ChunkPos& pos, std::unique_ptr<SubblockChunk[]> slots, float) override {
    for (uint32_t k = 0; k < (uint32_t)info.bands * info.slotsPerBand; ++k) {
      SubblockChunk& c = slots[k];
      if (!c.present()) {
        if (!entries.empty() && !entries.back().data)
          ++entries.back().skip;
        else
          entries.push_back(OG3PlaneEntry::absent(1));
        continue;
      }
      if (lock) {
        OG3ChunkPos p = pos;
        p.band = (uint16_t)(k / info.slotsPerBand);
        p.plane = (uint8_t)(k % info.slotsPerBand);
        EXPECT_EQ(lock->encryptChunk(p, c), CV_OK);
      }
      entries.push_back(OG3PlaneEntry::chunk(std::vector<uint8_t>(c.payload(), c.payload() + c.length()), c.word(),
                                             c.fBit()));
    }
    return CV_OK;
  }
  const OG3ImageInfo& info;
  CVLock* lock;
  std::vector<OG3PlaneEntry> entries;
};

std::vector<int32_t> sourceSamples() {
  std::vector<int32_t> img((size_t)BANDS * W * H);
  std::mt19937 rng(5);
  for (uint32_t b = 0; b < BANDS; ++b)
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x)
        img[((size_t)b * H + y) * W + x] =
            std::min(255, std::max(0, (int)(120 + 80 * std::sin(x * 0.2 + b) * std::cos(y * 0.15)) + (int)(rng() % 7)));
  return img;
}

OG3ImageInfo makeInfo(bool locked) {
  OG3ImageInfo info(0, 3, W, H, 16, BANDS, 32, 5, 0, 255, 10, 8, 1);
  info.distortionRecords = 1;
  info.locked = locked ? 1 : 0;
  return info;
}

std::vector<uint8_t> codeFile(const std::vector<int32_t>& img, CVLock* lock) {
  OG3ImageInfo info = makeInfo(lock != nullptr);
  std::vector<uint8_t> px((size_t)W * H * BANDS);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x)
      for (uint32_t b = 0; b < BANDS; ++b) px[((size_t)y * W + x) * BANDS + b] = (uint8_t)img[((size_t)b * H + y) * W + x];
  CVIOMemStream raw;
  raw.initialize(px.data(), (uint32_t)px.size());
  raw.open();
  CVIRawImageReader* reader = CVIRawImageReader::create();
  CVIPixel props(CVIColorSpace::RGB, BANDS, CVIDataType::Uint8);
  EXPECT_EQ(reader->initialize(&raw, props, W, H, false), CV_OK);
  Collect sink(info, lock);
  OG3PlanesetEncoder enc(16, info, reader, -(1 << 25), (1 << 25) - 1, 0, &sink);
  EXPECT_EQ(enc.runPass(), CV_OK);
  reader->release();
  CVIODynamicMemStream m;
  m.initialize(4096, 2.0f);
  m.open();
  CVIOBigEndianWriter w(&m);
  OG3FileVersion().write(m);
  auto packet = [&](OG3PacketType& t, const std::function<bool()>& body) {
    int64_t lp;
    EXPECT_EQ(t.writeHeader(w, lp), CV_OK);
    int64_t s0 = m.tell();
    EXPECT_TRUE(body());
    EXPECT_EQ(t.patchLength(w, lp, (uint64_t)(m.tell() - s0)), CV_OK);
  };
  OG3HeaderPacket h(new OG3PacketType(OG3_PACKET_HEADER, 0, 0, 1));
  h.setImageInfo(info);
  packet(*static_cast<OG3PacketType*>(h.type()), [&] { return h.writeBody(w) == CV_OK; });
  if (lock) {
    OG3SecurityPacket sec(new OG3PacketType(OG3_PACKET_SECURITY, 0, 0, 1));
    EXPECT_TRUE(sec.attachLock(lock, false));
    packet(*static_cast<OG3PacketType*>(sec.type()), [&] { return sec.writeBody(w) == CV_OK; });
  }
  OG3PacketType ps(OG3_PACKET_PLANESET, 0, 0, 1);
  ps.minorVersion = 1;
  packet(ps, [&] {
    return writePlanesetBody(w, OG3_ORDERING_PIPE, OG3_LAYOUT_DATA_FIRST, true, 0, sink.entries) == CV_OK;
  });
  return std::vector<uint8_t>(m.getBuffer(), m.getBuffer() + m.getLength());
}

// The whole image at full resolution, band-sequential.
CV_STATUS decodeFile(const std::string& path, int32_t model, const char* password, std::vector<int32_t>& out) {
  CVIOFileStream s;
  s.initialize(CVFileSpec(path.c_str()), "rb");
  OG3FileSimpleContainer c(&s, 0);
  if (password) c.setKeyProvider(CVSharedPtr<KeyProvider>(new KeyProviderPwdBuf(password)));
  CV_STATUS st = c.open();
  if (st) return st;
  OG3FileSimpleImageSource img(c, 1);
  if ((st = img.open())) return st;
  OG3FileSimplePlaneSource planes(img, model);
  if ((st = planes.open())) return st;
  EXPECT_EQ(planes.memoryModel(), model);
  std::unique_ptr<OG3FilePlaneStoreClient> client(planes.createClient());
  const OG3ImageInfo& info = planes.planeInfo();
  DecodeBase base(info, client.get(), nullptr);
  const OG3Rect r{0, 0, (int32_t)W - 1, (int32_t)H - 1};
  std::unique_ptr<Pipe> pipe(Pipe::createPipe(r, info.levels, (int32_t)H, (int32_t)W, info.bands, 0));
  if (!pipe) return CV_OG3_BAD_ARGUMENT;
  out.assign((size_t)W * H * BANDS, 0);
  std::vector<int32_t*> dst(BANDS);
  if ((st = client->beginAccess())) return st;
  for (int32_t y = 0; y < (int32_t)H; ++y) {
    for (uint32_t b = 0; b < BANDS; ++b) dst[b] = out.data() + ((size_t)b * H + y) * W;
    if ((st = pipe->run(y, y, 0, (int32_t)W - 1, dst.data(), 0, base))) return st;
  }
  client->endAccess();
  return base.release();
}

TEST(OG3FileDecode, CodedFileDecodesToTheSourceInBothModels) {
  IoTempDir dir;
  std::vector<int32_t> img = sourceSamples();
  std::vector<uint8_t> file = codeFile(img, nullptr);
  ASSERT_TRUE(dir.write("coded.ovx", std::string(file.begin(), file.end())));
  for (int32_t model : {OG3_MEMORY_MODEL_FULL, OG3_MEMORY_MODEL_PARTIAL}) {
    std::vector<int32_t> out;
    ASSERT_EQ(decodeFile(dir.file("coded.ovx"), model, nullptr, out), CV_OK) << model;
    EXPECT_EQ(out, img) << "model " << model;
  }
}

TEST(OG3FileDecode, LockedFileNeedsItsPassword) {
  IoTempDir dir;
  std::vector<int32_t> img = sourceSamples();
  CVLockScale lock(2, 3);  // the three finer levels' keys; the coarsest level stays open
  lock.setProviderType(CV_KEY_PROVIDER_PASSWORD);
  lock.setKeyProvider(CVSharedPtr<KeyProvider>(new KeyProviderPwdBuf("s3cret")));
  ASSERT_TRUE(lock.prepare(OG3_LOCK_MODE_LOCKING));
  std::vector<uint8_t> file = codeFile(img, &lock);
  ASSERT_TRUE(dir.write("locked.ovx", std::string(file.begin(), file.end())));
  std::vector<int32_t> out;
  ASSERT_EQ(decodeFile(dir.file("locked.ovx"), OG3_MEMORY_MODEL_FULL, "s3cret", out), CV_OK);
  EXPECT_EQ(out, img);
  EXPECT_EQ(decodeFile(dir.file("locked.ovx"), OG3_MEMORY_MODEL_FULL, "wrong", out), CV_OG3_SECURITY);
  EXPECT_EQ(decodeFile(dir.file("locked.ovx"), OG3_MEMORY_MODEL_PARTIAL, nullptr, out), CV_OG3_SECURITY);
}

}  // namespace
}  // namespace Corvane
