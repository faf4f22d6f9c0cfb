// Files written through the box writers: the JPX target's headers, the uuid
// boxes of a GeoTIFF's image and an opj_compress codestream, opened by
// gdalinfo, opj_dump and opj_decompress and read back by our reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/core/CVIScene.h"
#include "imagepipeline/readers/TIFFXImageReader.h"
#include "jpeg2000/Jp2TestUtil.h"
#include "jpeg2000/boxes/JP2UUIDBoxes.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "platform/jp2kit/JP2KitJPX.h"
#include "support/io_tempdir.h"

using namespace Corvane;
using namespace j2ktest;

namespace {

// Builds JPX files through JpxTarget and checks them with outside programs and with our own
// reader. Codestreams and layers are described first, writeHeaders then turns the descriptions
// into boxes, and the codestreams follow by index. The first test writes to disk and puts uuid
// boxes between the headers and the codestream, so that georeferencing, caller data and region of
// interest can be compared with the source image. The second works in memory with two codestreams
// whose headers differ.
const uint8_t kCallerId[16] = {0xC0, 0xFF, 0xEE, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Only describes: one codestream of three unsigned 8-bit components and one layer in the
// enumerated space 16, sRGB. Nothing reaches the target until writeHeaders, so call this before
// it.
void describeRGB(jp2kit::JpxTarget& jpx, uint32_t width, uint32_t height) {
  jp2kit::CodestreamSpec& cs = jpx.addCodestream();
  cs.header.width = width;
  cs.header.height = height;
  cs.header.setComponentDepths({8, 8, 8}, {false, false, false});
  jp2kit::LayerSpec& layer = jpx.addCompositingLayer();
  layer.colour.method = 1;
  layer.colour.enumeratedSpace = 16;
}

// Returns false as soon as one step fails. An index for which no codestream was described fails in
// openCodestream, before a byte of the codestream is written.
bool writeCodestream(jp2kit::JpxTarget& jpx, int32_t index, const std::vector<uint8_t>& bytes, bool extended) {
  jp2kit::OutputBox box;
  return jpx.openCodestream(index, box, extended) && box.write(bytes.data(), int64_t(bytes.size())) && box.close();
}

// Releases the reader in its destructor because a failing ASSERT returns from the test at once and
// would skip a release written at the end.
class ImageHolder {
 public:
  ImageHolder() : m_reader(TIFFXImageReader::create()) {}
  ~ImageHolder() {
    if (m_reader) m_reader->release();
  }
  TIFFXImageReader* get() const { return m_reader; }

 private:
  TIFFXImageReader* m_reader;
};

}  // namespace

TEST(Jpeg2000Writing, FileOfOurBoxesOpensInGdalAndOpenJpeg) {
  ASSERT_FALSE(fixtureDir().empty());
  ImageHolder image;
  ASSERT_NE(image.get(), nullptr);
  ASSERT_EQ(image.get()->initialize(CVFileSpec(kSample.c_str()), false), 0u);
  const std::vector<uint8_t> codestream = cvtest::readFile(fixture("rgb.j2k"));

  IoTempDir dir;
  const std::string path = dir.file("ours.jp2");
  {
    // This block ends the writers' lives before the second half of the test opens the finished
    // file by its path.
    CVIOFileStream* out = openFileStream(CVFileSpec(path.c_str()), "wb");
    ASSERT_NE(out, nullptr);
    J2KCompressedTarget target(out);
    jp2kit::FamilyTarget family;
    ASSERT_TRUE(family.open(&target));
    jp2kit::JpxTarget jpx;
    ASSERT_TRUE(jpx.open(&family));
    describeRGB(jpx, 40, 30);
    jpx.accessCompatibility().fullyUnderstandMask = 0xFF;
    jpx.accessCompatibility().displayMask = 0xFF;
    // The mask given here is compared after reading the file back, so the two values have to
    // change together.
    jpx.accessCompatibility().addStandardFeature(67, 0xFF);
    ASSERT_TRUE(jpx.writeHeaders());
    EXPECT_FALSE(jpx.writeHeaders());  // once

    UUIDBoxWriter writer(image.get());
    CVIODynamicMemStream* caller = new CVIODynamicMemStream();
    ASSERT_EQ(caller->initialize(4096, 2.0f), 0u);
    ASSERT_EQ(caller->open(), 0u);
    ASSERT_EQ(caller->write(reinterpret_cast<const uint8_t*>("caller data"), 11), 11u);
    // The write left the position at 11, behind the text. Rewinding makes a read from the current
    // position start at its first byte.
    ASSERT_EQ(caller->seek(0, CVIO_SEEK_SET), 0u);
    writer.addCallerBox(kCallerId, caller);
    UUIDBoxParams params;
    // The bits-per-sample tag read at the end must give 8. Precision and storage bits are equal
    // here, so that check does not tell which of the two was stored.
    params.precision = 8;
    params.storageBits = 8;
    // Column 4, row 5, 10 columns by 12 rows. The parameters hold only a pointer to this scene, so
    // it must live until writeAll has returned.
    const CVIScene roi(4, 5, 10, 12, 1.0);
    params.roiShape = UUIDBoxParams::ROI_RECTANGLE;
    params.roiMode = UUIDBoxParams::ROI_MAX_SHIFT;
    params.roiRectangle = &roi;
    ASSERT_EQ(writer.writeAll(nullptr, &family, params, 0, true), 0u);
    ASSERT_TRUE(writeCodestream(jpx, 0, codestream, false));
    EXPECT_FALSE(writeCodestream(jpx, 1, codestream, false));  // only one was described
    // The file has to be closed before the programs and the reader below open it.
    ASSERT_EQ(out->close(), 0u);
    delete out;
  }

  // GDAL takes the georeferencing from our GeoJP2 box.
  double expected[6], got[6];
  // The expected values come from the TIFF that the image was read from, so this compares source
  // and result and needs no constants.
  ASSERT_TRUE(cvtest::gdalGeoTransform(kSample, expected));
  ASSERT_TRUE(cvtest::gdalGeoTransform(path, got)) << cvtest::capture("gdalinfo '" + path + "'");
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], expected[i], 1e-6) << i;
  EXPECT_TRUE(cvtest::sameCRS(cvtest::capture("gdalsrsinfo -o wkt1 '" + path + "'"),
                              cvtest::capture("gdalsrsinfo -o wkt1 '" + kSample + "'")));
  // OpenJPEG decodes the codestream inside our boxes as it decodes the bare one.
  const std::string dump = cvtest::capture("opj_dump -i '" + path + "'");
  EXPECT_EQ(numberAfter(dump, "numcomps="), 3);
  EXPECT_EQ(numberAfter(dump, "x1="), 40);
  // The same program decodes both inputs, so equal output shows that the boxes changed nothing,
  // whatever loss the codestream itself carries.
  ASSERT_TRUE(cvtest::run("opj_decompress -i '" + path + "' -o '" + dir.file("ours.ppm") + "'"));
  ASSERT_TRUE(cvtest::run("opj_decompress -i '" + fixture("rgb.j2k") + "' -o '" + dir.file("bare.ppm") + "'"));
  EXPECT_EQ(cvtest::readFile(dir.file("ours.ppm")), cvtest::readFile(dir.file("bare.ppm")));

  // Our reader: the three system boxes, the caller box, the requirements.
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.initializeFromFile(CVFileSpec(path.c_str()), false), 0u);
  const jp2kit::ReaderRequirements* rreq = source.getJpxSource()->getReaderRequirements();
  ASSERT_NE(rreq, nullptr);
  ASSERT_NE(rreq->findStandardFeature(67), nullptr);
  EXPECT_EQ(rreq->findStandardFeature(67)->mask, 0xFFu);
  EXPECT_TRUE(source.getJpxSource()->getFileType().isCompatibleWith(jp2kit::fourCC("jpx ")));
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(source.readUUIDBox(kCallerId, bytes, length), 0u);
  // The box content is binary with a separate length, so the string is built from both and does
  // not rely on a terminator. The buffer belongs to the caller, who frees it.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), "caller data");
  std::free(bytes);
  ASSERT_EQ(source.readUUIDBox(kWorldFileBoxId, bytes, length), 0u);
  EXPECT_EQ(length, 76u);
  std::free(bytes);

  // Each reader fills a fresh database, so the coordinates can come only from the box it reads.
  // With a shared database, one good box could hide a failure in another.
  for (auto read : {readMetadataBox, readWorldFileBox, readGeoJP2Box}) {
    CVIMetadataDatabase db;
    ASSERT_EQ(read(source, db), 0u);
    CVIGeoCoord geo;
    ASSERT_EQ(CVIMetadataReadAccessor(&db).getGeoCoord(geo), 0u);
    const CVIGeoCoord& want = image.get()->getGeoCoord();
    EXPECT_NEAR(geo.getX(), want.getX(), 1e-6);
    EXPECT_NEAR(geo.getY(), want.getY(), 1e-6);
    EXPECT_NEAR(geo.getXResolution(), want.getXResolution(), 1e-9);
    EXPECT_NEAR(geo.getYResolution(), want.getYResolution(), 1e-9);
    EXPECT_LT(geo.getYResolution(), 0.0);  // north-up stays north-up
  }
  // Here the boxes are read together into one database, to check the bit depth and region of
  // interest, which the loop above does not look at.
  CVIMetadataDatabase db;
  readUUIDBoxes(source, db);
  uint16_t bits = 0;
  EXPECT_EQ(CVIMetadataReadAccessor(&db).getUint16(CVI_TAG_IMAGE_BITS_PER_SAMPLE, bits), 0u);
  EXPECT_EQ(bits, 8);
  CVIScene aoi;
  // A starting value that is no expected result, so a getter that succeeds without setting it
  // fails the check below.
  int32_t method = -9;
  double weight = 0;
  ASSERT_EQ(CVIMetadataReadAccessor(&db).getAOIScene(0, aoi, method, weight, nullptr, nullptr), 0u);
  EXPECT_EQ(method, 1);  // shift inner
  EXPECT_EQ(aoi.getCol(), 4);
  EXPECT_EQ(aoi.getNumRows(), 12u);
}

TEST(Jpeg2000Writing, SeveralCodestreamsGetTheirOwnHeaders) {
  ASSERT_FALSE(fixtureDir().empty());
  const std::vector<uint8_t> first = cvtest::readFile(fixture("rgb.j2k"));
  MemoryTarget t;
  jp2kit::JpxTarget jpx;
  ASSERT_TRUE(jpx.open(&t.family));
  // The refused call must leave the target usable, because the same object writes its headers
  // successfully further down.
  EXPECT_FALSE(jpx.writeHeaders());  // nothing described yet
  describeRGB(jpx, 40, 30);
  jp2kit::CodestreamSpec& grey = jpx.addCodestream();
  grey.header.width = 7;
  grey.header.height = 5;
  // Component 0 is 12-bit signed and component 1 is 10-bit unsigned. Both depth and sign differ,
  // so mixing up the components would show in the checks below.
  grey.header.setComponentDepths({12, 10}, {true, false});
  jp2kit::LayerSpec& layer = jpx.addCompositingLayer();
  layer.colour.enumeratedSpace = 17;
  layer.hasChannels = true;
  layer.channels.entries = {{0, 0, 1}, {1, 1, 0}};
  ASSERT_TRUE(jpx.writeHeaders());
  ASSERT_TRUE(writeCodestream(jpx, 0, first, false));
  // The bytes are again those of the 40-wide RGB codestream, although this one was described as 7
  // by 5. The width of 7 read back therefore comes from the description and not from the
  // codestream.
  ASSERT_TRUE(writeCodestream(jpx, 1, first, true));

  MemorySource m(t.bytes());
  ASSERT_EQ(m.status, 0u);
  const jp2kit::JpxSource* jpxIn = m.source.getJpxSource();
  EXPECT_EQ(jpxIn->getFileType().brand, jp2kit::fourCC("jpx "));
  ASSERT_EQ(m.source.getCodestreamCount(), 2);
  const jp2kit::ImageHeader* h1 = jpxIn->getImageHeader(1);
  ASSERT_NE(h1, nullptr);
  EXPECT_EQ(h1->width, 7u);
  EXPECT_EQ(h1->bitsPerComponent, 255);  // depths differ: a bpcc box
  EXPECT_EQ(h1->getBitDepth(0), 12);
  EXPECT_TRUE(h1->isSigned(0));
  EXPECT_EQ(h1->getBitDepth(1), 10);
  EXPECT_EQ(jpxIn->getImageHeader(0)->width, 40u);
  for (int32_t i = 0; i < 2; ++i) {
    ASSERT_EQ(m.source.openCodestream(i), 0u);
    jp2kit::CodestreamRange r;
    ASSERT_TRUE(m.source.getCodestreamRange(i, r));
    // The range must cover the codestream alone, without its box header. One was written with the
    // extended flag and one without, so both forms are checked for offset and length.
    ASSERT_EQ(r.length, (int64_t)first.size());
    EXPECT_EQ(std::memcmp(t.bytes().data() + r.offset, first.data(), first.size()), 0);
  }
  // The first layer is the sRGB one of jp2h and its jplh.
  EXPECT_EQ(jpxIn->getFirstLayer().colour.getSpace(), 16);

  // A JP2 reader reads the first codestream of the file we wrote.
  IoTempDir dir;
  cvtest::writeFile(dir.file("two.jp2"), t.bytes());
  const std::string dump = cvtest::capture("opj_dump -i '" + dir.file("two.jp2") + "'");
  EXPECT_EQ(numberAfter(dump, "x1="), 40);
}
