// The format front and its readers in this process, for what the component
// cannot show from outside: a file of several images described and answered
// as one message stream (the decoder offers its wavelet source for single
// images only), the generation-2 key check against registered and own
// providers, a memory model refused at the first decode, the crop filter,
// and the coordinate system found from GeoTIFF key records.
#include <cstring>
#include <vector>

#include "imagecom/imagecom_helpers.h"
#include "imagepipeline/filters/CVICropFilter.h"
#include "imagepipeline/georef/CVIGeoRef.h"
#include "orvix_fixtures.h"
#include "support/io_tempdir.h"
#include "waveletcodec/component/OrvixFormat.h"
#include "waveletcodec/og3/OG3Message.h"
#include "waveletcodec/og3/OG3RequestReply.h"

using namespace Corvane;
using namespace orvixtest;

namespace {

class FormatFront : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cvtest::run("command -v gdal_translate")) GTEST_SKIP() << "gdal_translate is not installed";
    ASSERT_FALSE(fixtures().empty());
  }
};

struct Held {
  CVIImageStage* p = nullptr;
  ~Held() {
    if (p) p->release();
  }
};

std::unique_ptr<CVIODynamicMemStream> memStream() {
  std::unique_ptr<CVIODynamicMemStream> s(new CVIODynamicMemStream());
  s->initialize(4096, 2.0f);
  s->open();
  return s;
}

// Type, tag and (for foreign messages) the block of every message.
struct Seen {
  int32_t type;
  uint32_t tag;
  std::vector<uint8_t> block;
};
std::vector<Seen> messagesOf(CVIODynamicMemStream& s) {
  std::vector<Seen> out;
  s.seek(0, CVIO_SEEK_SET);
  OG3MessageReader reader(&s);
  if (reader.begin() != CV_OK) return out;
  while (reader.hasMessage()) {
    Seen m{reader.type, reader.tag, {}};
    if (reader.type == 11 || reader.type == 13) {
      CVIODynamicMemStream* block = nullptr;
      if (reader.readForeign(block) == CV_OK && block) m.block.assign(block->getBuffer(), block->getBuffer() + block->getLength());
      delete block;
    }
    out.push_back(m);
    if (reader.next() != CV_OK) break;
  }
  return out;
}

// A password provider that counts the failures it is told of.
class CountingProvider : public KeyProviderPwdBuf {
 public:
  explicit CountingProvider(const char* password) : KeyProviderPwdBuf(password) {}
  void fail() override {
    ++failures;
    KeyProviderPwdBuf::fail();
  }
  int failures = 0;
};

CV_STATUS readWhole(CVIImageStage& stage, double mag = 1.0) {
  uint32_t w = 0, h = 0;
  stage.getDimsAtMag(mag, w, h);
  CVISceneBuffer buffer(stage.getPixelProps(), w, h);
  return stage.read(CVIScene(0, 0, w, h, mag), buffer);
}

}  // namespace

TEST_F(FormatFront, SeveralImagesAreDescribedAndAnsweredAsOneMessageStream) {
  OrvixImageExtractor* made = OrvixImageExtractor::create();
  ASSERT_TRUE(made);
  Held extractor{made};
  ASSERT_EQ(made->initialize(CVFileSpec(fixture("mixed.ovx").c_str()), false, ORVIX_MEMORY_DEFAULT,
                             ORVIX_STREAM_REOPEN),
            CV_OK);
  EXPECT_TRUE(made->hasMosaic());
  ASSERT_EQ(made->manager()->records().size(), 2u);
  EXPECT_EQ(made->manager()->records()[0].kind, ORVIX_IMAGE_OG3);
  EXPECT_EQ(made->manager()->records()[1].kind, ORVIX_IMAGE_OG2);
  EXPECT_EQ(made->manager()->records()[1].levels, 3);

  auto description = memStream();
  ASSERT_EQ(made->writeDescription(*description), CV_OK);
  const std::vector<Seen> seen = messagesOf(*description);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].type, OG3_MSG_VERSION_REPLY);
  EXPECT_EQ(seen[0].tag, 4u);
  int versions = 0;
  for (const Seen& m : seen) versions += m.type == OG3_MSG_VERSION_REPLY;
  EXPECT_EQ(versions, 1);
  EXPECT_EQ(seen[1].type, OG3_MSG_PACKET_REPLY);
  EXPECT_EQ(seen[1].tag, 4u);
  // The generation-2 image's extract header, carried whole.
  EXPECT_EQ(seen.back().type, 11);
  EXPECT_EQ(seen.back().tag, 9u);
  ASSERT_GT(seen.back().block.size(), 13u);
  EXPECT_EQ(std::string(seen.back().block.begin() + 6, seen.back().block.begin() + 12), "pintle");

  // Requests for image 4, for an image the file does not hold, and a
  // generation-2 request (one it cannot read: an empty reply).
  auto requests = memStream();
  OG3MessageWriter writer(requests.get());
  ASSERT_EQ(writer.begin(), CV_OK);
  OG3PacketType query(OG3_PACKET_HEADER, (uint32_t)OG3PacketType::ANY, (uint32_t)OG3PacketType::ANY, 4);
  query.majorVersion = query.minorVersion = 255;
  for (uint32_t tag : {4u, 99u}) {
    OG3PacketRequestMessage ask(query);
    ask.tag = tag;
    ASSERT_EQ(writer.write(ask), CV_OK);
  }
  auto og2Request = memStream();
  og2Request->write(reinterpret_cast<const uint8_t*>("not a request"), 13);
  og2Request->seek(0, CVIO_SEEK_SET);
  ASSERT_EQ(writer.writeForeign(12, 9, *og2Request, false), CV_OK);
  ASSERT_EQ(writer.end(), CV_OK);
  requests->seek(0, CVIO_SEEK_SET);
  auto replies = memStream();
  ASSERT_EQ(made->handleRequests(*requests, *replies), CV_OK);
  const std::vector<Seen> answered = messagesOf(*replies);
  ASSERT_EQ(answered.size(), 2u);
  EXPECT_EQ(answered[0].type, OG3_MSG_PACKET_REPLY);
  EXPECT_EQ(answered[0].tag, 4u);
  EXPECT_EQ(answered[1].type, 13);
  EXPECT_EQ(answered[1].tag, 9u);

  // The text form: hexadecimal digit pairs only.
  for (const char* bad : {"0", "zz", "6F7Z"}) {
    CVIOMemStream text;
    std::vector<uint8_t> bytes(bad, bad + std::strlen(bad));
    text.initialize(bytes.data(), (uint32_t)bytes.size());
    text.open();
    auto out = memStream();
    EXPECT_EQ(made->handleRequestText(text, *out), CV_FAILURE) << bad;
  }
}

TEST_F(FormatFront, GenerationTwoKeyCheck) {
  CVIOFileStream* stream = new CVIOFileStream();
  ASSERT_EQ(stream->initialize(CVFileSpec(fixture("locked2g.ovx").c_str()), "rb"), CV_OK);
  OG2ImageReader* made = OG2ImageReader::create();
  Held reader{made};
  made->setOwnsStream(true);
  ASSERT_EQ(made->initialize(stream, nullptr, ORVIX_MEMORY_DEFAULT, ORVIX_STREAM_REOPEN), CV_OK);
  EXPECT_TRUE(made->isLocked());
  // No provider of the image's type anywhere.
  EXPECT_EQ(readWhole(*made), (CV_STATUS)CV_LOCK_NO_PROVIDER);
  // A registered one, and the check runs again at the next decode.
  CVSharedPtr<KeyProvider> registered(new KeyProviderPwdBuf(kPassword1));
  registerKeyProvider(registered);
  EXPECT_EQ(readWhole(*made), CV_OK);
  unregisterKeyProvider(registered);

  // A reader's own provider goes first; a wrong one is told it failed.
  CVIOFileStream* again = new CVIOFileStream();
  ASSERT_EQ(again->initialize(CVFileSpec(fixture("locked2g.ovx").c_str()), "rb"), CV_OK);
  OG2ImageReader* other = OG2ImageReader::create();
  Held second{other};
  other->setOwnsStream(true);
  CountingProvider* wrong = new CountingProvider("not it");
  other->setKeyProvider(CVSharedPtr<KeyProvider>(wrong));
  ASSERT_EQ(other->initialize(again, nullptr, ORVIX_MEMORY_DEFAULT, ORVIX_STREAM_REOPEN), CV_OK);
  registerKeyProvider(registered);
  EXPECT_EQ(readWhole(*other), (CV_STATUS)CV_LOCK_KEY_MISMATCH);
  EXPECT_EQ(wrong->failures, 1);
  unregisterKeyProvider(registered);
  other->setKeyProvider(CVSharedPtr<KeyProvider>(new KeyProviderPwdBuf(kPassword1)));
  EXPECT_EQ(readWhole(*other), CV_OK);
  // A provider with an empty key.
  CVIOFileStream* third = new CVIOFileStream();
  ASSERT_EQ(third->initialize(CVFileSpec(fixture("locked2g.ovx").c_str()), "rb"), CV_OK);
  OG2ImageReader* empty = OG2ImageReader::create();
  Held held3{empty};
  empty->setOwnsStream(true);
  empty->setKeyProvider(CVSharedPtr<KeyProvider>(new KeyProviderPwdBuf("")));
  ASSERT_EQ(empty->initialize(third, nullptr, ORVIX_MEMORY_DEFAULT, ORVIX_STREAM_REOPEN), CV_OK);
  EXPECT_EQ(readWhole(*empty), (CV_STATUS)CV_LOCK_NO_KEY);
}

TEST_F(FormatFront, AnUnknownMemoryModelIsRefusedAtTheFirstDecode) {
  CVIOFileStream stream;
  ASSERT_EQ(stream.initialize(CVFileSpec(fixture("rgb.ovx").c_str()), "rb"), CV_OK);
  ASSERT_EQ(stream.open(), CV_OK);
  OG3FileSimpleContainer container(&stream, 1);
  ASSERT_EQ(container.open(), CV_OK);
  OG3SingleImageReader* made = OG3SingleImageReader::create();
  Held reader{made};
  ASSERT_EQ(made->initialize(&container, container.imageList().front().imageId, nullptr, 5, ORVIX_STREAM_KEEP_OPEN),
            CV_OK);
  EXPECT_EQ(made->getWidth(), 349u);
  EXPECT_EQ(readWhole(*made, 0.25), (CV_STATUS)CV_WAV_INVALID_MEMORY_MODEL);
}

TEST_F(FormatFront, CropFilterPlacesTheWindowAtTheOrigin) {
  CVIRawImageReader* source = Corvane::testing::makeStage(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8, 100, 100);
  ASSERT_TRUE(source);
  Held src{source};
  CVICropFilter* crop = CVICropFilter::create();
  Held held{crop};
  ASSERT_EQ(crop->initialize(source, 10, 20, 50, 40), CV_OK);
  EXPECT_EQ(crop->getWidth(), 50u);
  EXPECT_EQ(crop->getHeight(), 40u);
  CVISceneBuffer buffer(crop->getPixelProps(), 50, 40);
  ASSERT_EQ(crop->read(CVIScene(0, 0, 50, 40, 1.0), buffer), CV_OK);
  const uint8_t* p = static_cast<const uint8_t*>(buffer.getTotalBandData(0));
  EXPECT_EQ(p[0], Corvane::testing::sampleU8(0, 10, 20));
  EXPECT_EQ(p[49 + 39 * 50], Corvane::testing::sampleU8(0, 59, 59));
}

TEST_F(FormatFront, CoordinateSystemsAreFoundFromGeoTiffKeyRecords) {
  TIFFXImageReader* tiff = TIFFXImageReader::create();
  Held held{tiff};
  ASSERT_EQ(tiff->initialize(CVFileSpec(fixture("rgb.tif").c_str()), false), CV_OK);
  CVIMetadataDatabase metadata(tiff->getMetadata());
  ASSERT_TRUE(hasGeoTiffKeyMetadata(metadata));
  // Geo coordinates without a WKT of their own.
  const CVIGeoCoord plain(tiff->getGeoCoord().getX(), tiff->getGeoCoord().getY(), 30, -30, 0, 0, nullptr);
  ASSERT_EQ(plain.writeToMetadata(metadata), CV_OK);
  metadata.remove(CVI_TAG_IMAGE_WKT);
  CVIGeoCoord geo;
  bool found = false;
  ASSERT_EQ(geoCoordFromMetadata(metadata, geo, found), CV_OK);
  ASSERT_TRUE(found);
  ASSERT_NE(geo.getWKT(), nullptr);
  std::string gdalWkt;
  GDALAllRegister();
  if (GDALDatasetH ds = GDALOpen(fixture("rgb.tif").c_str(), GA_ReadOnly)) {
    gdalWkt = GDALGetProjectionRef(ds);
    GDALClose(ds);
  }
  EXPECT_TRUE(cvtest::sameCRS(geo.getWKT(), gdalWkt)) << geo.getWKT();
  // Without any record to build one from, none is made up.
  CVIMetadataDatabase bare;
  ASSERT_EQ(plain.writeToMetadata(bare), CV_OK);
  bare.remove(CVI_TAG_IMAGE_WKT);
  ASSERT_EQ(geoCoordFromMetadata(bare, geo, found), CV_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(geo.getWKT(), nullptr);
}

TEST_F(FormatFront, ImagesNeedingLargeTablesSwitchTheDefaultModelToPartial) {
  // rgb.ovx with a header that claims 40000 x 40000 pixels: its full tables
  // would need more than 2^28 bytes. Nothing is decoded, so the planes need
  // not match.
  std::vector<Packet> packets;
  const std::vector<uint8_t> file = cvtest::readFile(fixture("rgb.ovx"));
  ASSERT_TRUE(readPackets(file, packets));
  for (Packet& p : packets)
    if (p.type.kind == OG3_PACKET_HEADER)
      for (int i = 0; i < 2; ++i) {
        const uint32_t v = 40000;
        for (int b = 0; b < 4; ++b) p.body[8 + 4 * i + b] = (uint8_t)(v >> (24 - 8 * b));
      }
  IoTempDir dir;
  const std::string large = dir.file("large.ovx");
  cvtest::writeFile(large, writeContainer(file.data(), packets));
  struct Case {
    const std::string* path;
    int32_t given, decided;
  };
  const std::string small = fixture("rgb.ovx");
  const Case cases[] = {{&large, ORVIX_MEMORY_DEFAULT, ORVIX_MEMORY_PARTIAL},
                        {&small, ORVIX_MEMORY_DEFAULT, ORVIX_MEMORY_DEFAULT},
                        {&large, ORVIX_MEMORY_FULL, ORVIX_MEMORY_FULL}};
  for (const Case& c : cases) {
    OrvixImageStageManager* manager = OrvixImageStageManager::create();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->openFile(CVFileSpec(c.path->c_str()), c.given, ORVIX_STREAM_REOPEN), CV_OK);
    EXPECT_EQ(manager->memoryModel(), c.decided) << *c.path << " " << c.given;
    manager->release();
  }
}
