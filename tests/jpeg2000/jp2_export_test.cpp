// Files written by the JPX writer manager from TIFF stages, as other
// programs read them: opj_dump for the coding choices, opj_decompress and
// gdalinfo -checksum for the pixels, gdalinfo for the georeferencing; and as
// our own reader reads them back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "jpeg2000/Jp2DecodeUtil.h"
#include "jpeg2000/Jp2WriteUtil.h"
#include "jpeg2000/boxes/JP2UUIDBoxes.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "support/io_tempdir.h"

using namespace Corvane;
using namespace j2kwrite;

namespace {

// The samples of a file as planar bands: ours through opj_decompress, the
// source through GDAL's ENVI writer (both little-endian).
std::vector<uint8_t> decodedPlanes(const IoTempDir& dir, const std::string& jp2) {
  // opj_decompress picks its output format from the extension: .rawl is headerless little-endian
  // samples, one component after another. A failed run gives an empty vector, which the caller has
  // to rule out before it compares.
  const std::string raw = dir.file("decoded.rawl");
  if (!cvtest::run("opj_decompress -i '" + jp2 + "' -o '" + raw + "'")) return {};
  return cvtest::readFile(raw);
}

// BSQ interleave stores whole bands one after another, the same order as the .rawl output, so the
// two buffers can be compared byte for byte, 16-bit samples included. Empty when gdal_translate
// fails.
std::vector<uint8_t> sourcePlanes(const IoTempDir& dir, const std::string& tif) {
  const std::string raw = dir.file("source.bsq");
  if (!cvtest::run("gdal_translate -q -of ENVI -co INTERLEAVE=BSQ '" + tif + "' '" + raw + "'")) return {};
  return cvtest::readFile(raw);
}

// What the written file's boxes say of its first compositing layer.
struct LayerInfo {
  // Stays -1 both when the file can't be opened and when its first layer has no colour
  // specification.
  int32_t space = -1;
  int32_t colours = 0;
  int32_t opacity = -1;  // the opacity component of the first colour
};

// A file the reader can't open yields the defaults instead of an error. The default opacity of -1
// equals what a source without alpha expects, so it is the check on space, 16 or 17 in each row,
// that exposes a failed open.
LayerInfo layerOf(const std::string& path) {
  LayerInfo info;
  Jpeg2000ReaderStreamSource source;
  if (source.initializeFromFile(CVFileSpec(path.c_str()), false) != CV_OK || source.getJpxSource() == nullptr)
    return info;
  const jp2kit::LayerDescription& layer = source.getJpxSource()->getFirstLayer();
  info.space = layer.hasColour ? layer.colour.getSpace() : -1;
  info.colours = int32_t(layer.colours.size());
  if (!layer.colours.empty()) info.opacity = layer.colours[0].opacityComponent;
  return info;
}

struct SourceCase {
  const char* source;
  int comps;
  // Halvings go on while the shorter side is at least 32. For rgba.tif, 349 x 352, the side goes
  // 349, 175, 88, 44, 22: four levels.
  int levels;  // numresolutions - 1
  // The multiple component transform works on the first three components, so it is 1 for the
  // three- and four-component rows. The one-component rows and the six-band ms6.tif have 0.
  int mct;
  int prec;
  int sgnd;
  // 16 is sRGB and 17 is greyscale in the JP2 numbering; the six-band source is expected as
  // greyscale too.
  int32_t colourSpace;  // the colr box's enumerated space
  bool alpha;
  // Image width over tile width, rounded up: 1500 / 1024 gives 2.
  int tilesAcross;
};

// The part of each file name before the dot becomes the test's name, so it must be unique here and
// hold nothing but letters, digits and underscores.
const SourceCase kSources[] = {
    {"rgb.tif", 3, 4, 1, 8, 0, 16, false, 1},   {"gray.tif", 1, 4, 0, 8, 0, 17, false, 1},
    {"rgba.tif", 4, 4, 1, 8, 0, 16, true, 1},   {"u16.tif", 3, 4, 1, 16, 0, 16, false, 1},
    {"i16.tif", 1, 4, 0, 16, 1, 17, false, 1},  {"ms6.tif", 6, 4, 0, 8, 0, 17, false, 1},
    // 20 x 20: no level can be halved from a side below 32.
    {"small.tif", 3, 0, 1, 8, 0, 16, false, 1},
    // 1500 x 1100: tiles of 1024, the last ones partial; 1100 halves six times.
    {"tiled.tif", 3, 6, 1, 8, 0, 16, false, 2},
};

class Jp2ExportFiles : public ::testing::TestWithParam<SourceCase> {};

TEST_P(Jp2ExportFiles, OtherProgramsReadTheCodingChoicesAndTheSourcePixels) {
  const SourceCase& c = GetParam();
  IoTempDir dir;
  const std::string tif = source(c.source), out = dir.file("out.jp2");
  StageRef tiff(openTiff(tif));
  ASSERT_NE(tiff.p, nullptr) << c.source;
  ASSERT_EQ(writeStage(tiff.p, out), CV_OK) << c.source;

  const std::string dump = cvtest::capture("opj_dump -i '" + out + "'");
  EXPECT_EQ(dumpValue(dump, "numcomps"), std::to_string(c.comps));
  EXPECT_EQ(dumpValue(dump, "prec"), std::to_string(c.prec));
  EXPECT_EQ(dumpValue(dump, "sgnd"), std::to_string(c.sgnd));
  // The count includes the smallest image left after the last halving, hence one more than the
  // levels: small.tif with 0 levels reports 1.
  EXPECT_EQ(dumpValue(dump, "numresolutions"), std::to_string(c.levels + 1));
  // The exponent form means code blocks of 64 x 64 samples.
  EXPECT_EQ(dumpValue(dump, "cblkw"), "2^6");
  EXPECT_EQ(dumpValue(dump, "cblkh"), "2^6");
  EXPECT_EQ(dumpValue(dump, "prg"), "0");  // LRCP
  EXPECT_EQ(dumpValue(dump, "numlayers"), "20");
  EXPECT_EQ(dumpValue(dump, "mct"), std::to_string(c.mct));
  EXPECT_EQ(dumpValue(dump, "qmfbid"), "1");  // the reversible 5/3 wavelet
  EXPECT_EQ(dumpValue(dump, "tw"), std::to_string(c.tilesAcross));

  // Lossless: the same samples through OpenJPEG and through GDAL.
  const std::vector<uint8_t> decoded = decodedPlanes(dir, out);
  // Needed before the comparison: if both tools failed, two empty vectors would compare equal and
  // the test would pass.
  ASSERT_FALSE(decoded.empty());
  EXPECT_TRUE(decoded == sourcePlanes(dir, tif));
  EXPECT_EQ(checksums(out), checksums(tif));

  const LayerInfo layer = layerOf(out);
  EXPECT_EQ(layer.space, c.colourSpace);
  if (c.alpha) {
    // Components count from 0, so the alpha of a four-component file is component 3.
    EXPECT_EQ(layer.opacity, c.comps - 1);
    // GDAL counts bands from 1, which makes component 3 its band 4. The block size is that of
    // rgba.tif written as a single tile, so another alpha row in the table would need its own text
    // here.
    EXPECT_NE(cvtest::capture("gdalinfo '" + out + "'").find("Band 4 Block=349x352 Type=Byte, ColorInterp=Alpha"),
              std::string::npos);
  } else {
    EXPECT_EQ(layer.opacity, -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, Jp2ExportFiles, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<SourceCase>& info) {
                           // "rgb.tif" becomes "rgb"; googletest doesn't accept a dot in a
                           // parameter name.
                           std::string n = info.param.source;
                           return n.substr(0, n.find('.'));
                         });

TEST(Jp2Export, GdalReadsTheGeoJP2Georeferencing) {
  IoTempDir dir;
  const std::string tif = source("rgb.tif"), out = dir.file("geo.jp2");
  StageRef tiff(openTiff(tif));
  ASSERT_NE(tiff.p, nullptr);
  // Without the world file box, GDAL can't take the position from there, and the GeoJP2 box has to
  // supply it.
  ASSERT_EQ(writeStage(tiff.p, out, [](JPCWriterParams& p) { p.worldFileBox = false; }), CV_OK);
  double expected[6], got[6];
  ASSERT_TRUE(cvtest::gdalGeoTransform(tif, expected));
  ASSERT_TRUE(cvtest::gdalGeoTransform(out, got));
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], expected[i], 1e-6) << i;
  EXPECT_TRUE(cvtest::sameCRS(cvtest::capture("gdalsrsinfo -o wkt1 '" + out + "'"),
                              cvtest::capture("gdalsrsinfo -o wkt1 '" + tif + "'")));
}

// Which uuid boxes a file carries, and what our reader makes of them.
struct BoxCase {
  const char* name;
  bool metadata, world, geojp2;
  // True as soon as one of the three boxes is written, since each can bring the coordinates back.
  bool geoExplicit;  // the stage read back has geo coordinates of its own
  // A world file holds just six numbers and no coordinate system, so the worldFileOnly row has
  // coordinates but no WKT.
  bool hasWKT;
};

const BoxCase kBoxCases[] = {
    {"all", true, true, true, true, true},
    {"worldFileOnly", false, true, false, true, false},
    {"geoJP2Only", false, false, true, true, true},
    {"metadataOnly", true, false, false, true, true},
    {"none", false, false, false, false, false},
};

class Jp2ExportBoxes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(Jp2ExportBoxes, OurReaderGetsTheSourceGeoCoordinatesAndPixelsBack) {
  const BoxCase& c = GetParam();
  IoTempDir dir;
  const std::string out = dir.file("boxes.jp2");
  StageRef tiff(openTiff(source("rgb.tif")));
  ASSERT_NE(tiff.p, nullptr);
  // A record of the caller's, which only the metadata box carries.
  CVIMetadataDatabase metadata(tiff->getMetadata());
  ASSERT_EQ(CVIMetadataWriteAccessor(&metadata).setString("USER::Title", "Recife"), CV_OK);
  // The edited database has to be on the stage before writeStage runs, or the title would not
  // reach the file.
  ASSERT_EQ(tiff->setMetadata(&metadata), CV_OK);
  ASSERT_EQ(writeStage(tiff.p, out,
                       [&](JPCWriterParams& p) {
                         p.metadataBox = c.metadata;
                         p.worldFileBox = c.world;
                         p.geoJP2Box = c.geojp2;
                       }),
            CV_OK);

  Jpeg2000ReaderStreamSource boxes;
  ASSERT_EQ(boxes.initializeFromFile(CVFileSpec(out.c_str()), false), CV_OK);
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  // The caller owns the buffer that readUUIDBox hands out. Resetting the pointer after the free
  // keeps a later call that finds no box from freeing the same buffer twice; freeing null does
  // nothing.
  auto present = [&](const uint8_t id[16]) {
    const CV_STATUS s = boxes.readUUIDBox(id, bytes, length);
    std::free(bytes);
    bytes = nullptr;
    return s == CV_OK;
  };
  EXPECT_EQ(present(kMetadataBoxId), c.metadata);
  EXPECT_EQ(present(kWorldFileBoxId), c.world);
  EXPECT_EQ(present(kGeoJP2BoxId), c.geojp2);

  j2kdecode::OpenedFile file(out, false);
  ASSERT_EQ(file.makeStage(), CV_OK);
  const CVIGeoCoord& want = tiff->getGeoCoord();
  const CVIGeoCoord& got = file.stage->getGeoCoord();
  EXPECT_EQ(!file.stage->isGeoCoordImplicit(), c.geoExplicit);
  if (c.geoExplicit) {
    EXPECT_NEAR(got.getX(), want.getX(), 1e-6);
    EXPECT_NEAR(got.getY(), want.getY(), 1e-6);
    // The resolution gets a tighter tolerance than the origin because its error grows with
    // distance: 1e-9 per pixel adds up to 1e-6 over 1000 pixels.
    EXPECT_NEAR(got.getXResolution(), want.getXResolution(), 1e-9);
    EXPECT_NEAR(got.getYResolution(), want.getYResolution(), 1e-9);  // north-up stays north-up
  }
  const char* title = nullptr;
  const bool hasTitle =
      CVIMetadataReadAccessor(&file.stage->getMetadata()).getString("USER::Title", title) == CV_OK;
  EXPECT_EQ(hasTitle, c.metadata);
  if (hasTitle) {
    EXPECT_STREQ(title, "Recife");
  }
  const char* wkt = got.getWKT();
  // A null pointer and an empty string both count as having no WKT.
  EXPECT_EQ(wkt != nullptr && *wkt != '\0', c.hasWKT);
  // The null check is repeated because a failed EXPECT above doesn't end the test.
  if (c.hasWKT && wkt != nullptr) {
    EXPECT_TRUE(cvtest::sameCRS(wkt, want.getWKT()));
  }

  std::vector<std::vector<uint8_t>> ours, theirs;
  // The pixels must match in every row, whichever boxes were written. ASSERT stops the test on a
  // failed read, so two unfilled results are never compared.
  ASSERT_EQ(cvtest::readWhole(*file.stage, ours), CV_OK);
  ASSERT_EQ(cvtest::readWhole(*tiff.p, theirs), CV_OK);
  EXPECT_TRUE(ours == theirs);
}

INSTANTIATE_TEST_SUITE_P(Boxes, Jp2ExportBoxes, ::testing::ValuesIn(kBoxCases),
                         [](const ::testing::TestParamInfo<BoxCase>& info) { return info.param.name; });

}  // namespace
