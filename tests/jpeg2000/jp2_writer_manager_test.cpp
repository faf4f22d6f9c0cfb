// The JPX writer manager and the codestream writer's choices: what each
// parameter does to the codestream as opj_dump and our marker walk see it,
// what is refused, the file's box order, two codestreams, and the manager's
// accessors and delegates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <string>
#include <vector>

#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/core/CVIRawImageReader.h"
#include "jpeg2000/Jp2DecodeUtil.h"
#include "jpeg2000/Jp2WriteUtil.h"
#include "jpeg2000/boxes/JP2UUIDBoxes.h"
#include "jpeg2000/boxes/JPXBox.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "jpeg2000/writer/JPCWriterBase.h"
#include "support/io_tempdir.h"

using namespace Corvane;
using namespace j2kwrite;

namespace {

// Writes JPEG 2000 files from TIFF stages and checks them with opj_dump, a marker walk, checksums
// and our own reader. A write follows a fixed order: create a manager for the output, add the
// stages, change the parameters of a stage through getStageParams, then call write. writeStage
// takes the parameter change as a callback, and the two case tables supply such callbacks for
// options that must work and for settings that must be refused. The remaining tests cover box
// layout, several codestreams, write errors and the progress and interrupt delegates.
bool hasMarker(const std::vector<uint16_t>& markers, uint16_t code) {
  return std::find(markers.begin(), markers.end(), code) != markers.end();
}

// A parameter change and what opj_dump then shows.
struct OptionCase {
  // Also becomes part of the gtest name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*adjust)(JPCWriterParams&);
  const char* key;
  const char* value;
  // The second pair is optional; a null key2 skips its check.
  const char* key2 = nullptr;
  const char* value2 = nullptr;
};

// Progression orders count from 1 here and from 0 in opj_dump, which prints them in hexadecimal: 1
// shows as 0 and 5 as 0x4. Two decomposition levels give three resolutions, because the lowest one
// counts as well. Code block sides appear as powers of two, so 32 is 2^5 and 128 is 2^7.
const OptionCase kOptions[] = {
    {"lrcp", [](JPCWriterParams& p) { p.progressionOrder = 1; }, "prg", "0"},
    {"rlcp", [](JPCWriterParams& p) { p.progressionOrder = 2; }, "prg", "0x1"},
    {"rpcl", [](JPCWriterParams& p) { p.progressionOrder = 3; }, "prg", "0x2"},
    {"pcrl", [](JPCWriterParams& p) { p.progressionOrder = 4; }, "prg", "0x3"},
    {"cprl", [](JPCWriterParams& p) { p.progressionOrder = 5; }, "prg", "0x4"},
    {"blocks32x128", [](JPCWriterParams& p) { ASSERT_EQ(p.setCodeBlockSize(32, 128), CV_OK); }, "cblkw", "2^5",
     "cblkh", "2^7"},
    {"layers5", [](JPCWriterParams& p) { p.qualityLayers = 5; }, "numlayers", "5"},
    {"levels2", [](JPCWriterParams& p) { p.setLevels(2); }, "numresolutions", "3"},
    {"noColourTransform", [](JPCWriterParams& p) { p.ycc = false; }, "mct", "0"},
    // The resolutions below the listed precincts get the last one halved
    // (opj_dump lists the exponents from the lowest resolution up).
    {"precincts",
     [](JPCWriterParams& p) {
       // The list starts at the highest resolution: 256, then 128, then halved to 64, 32 and 16.
       // Read from the lowest upwards, these are the exponents 4 to 8 expected below.
       p.precinctWidths = {256, 128};
       p.precinctHeights = {256, 128};
       p.precinctCount = 2;
     },
     "preccintsize (w,h)", "(4,4) (5,5) (6,6) (7,7) (8,8) "},
};

class Jp2WriterOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Jp2WriterOptions, ShowInTheCodestreamAndStayLossless) {
  const OptionCase& c = GetParam();
  IoTempDir dir;
  const std::string tif = source("rgb.tif"), out = dir.file("option.jp2");
  StageRef tiff(openTiff(tif));
  ASSERT_NE(tiff.p, nullptr);
  ASSERT_EQ(writeStage(tiff.p, out, c.adjust), CV_OK);
  const std::string dump = cvtest::capture("opj_dump -i '" + out + "'");
  // This value is a list with spaces in it, so the whole "key=value" text is searched for instead
  // of a single value being picked out.
  if (std::string(c.key) == "preccintsize (w,h)") {
    EXPECT_NE(dump.find(std::string(c.key) + "=" + c.value), std::string::npos) << dump;
  } else {
    EXPECT_EQ(dumpValue(dump, c.key), c.value);
  }
  if (c.key2 != nullptr) {
    EXPECT_EQ(dumpValue(dump, c.key2), c.value2);
  }
  EXPECT_TRUE(walkMarkers(codestreamBytes(out)).ok);
  // None of the options in the table may change a sample: they alter only how the coefficients are
  // ordered, grouped or transformed reversibly.
  EXPECT_EQ(checksums(out), checksums(tif));
}

// The generator replaces gtest's numeric suffixes with the case names, so a failure names its
// option.
INSTANTIATE_TEST_SUITE_P(Options, Jp2WriterOptions, ::testing::ValuesIn(kOptions),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

TEST(Jp2Writer, QualityLayersRefineTowardsLossless) {
  IoTempDir dir;
  const std::string tif = source("rgb.tif"), out = dir.file("layers.jp2"), bsq = dir.file("source.bsq");
  StageRef tiff(openTiff(tif));
  ASSERT_NE(tiff.p, nullptr);
  ASSERT_EQ(writeStage(tiff.p, out), CV_OK);
  // ENVI with BSQ interleave stores plain samples one band after another. That is the order in
  // which opj_decompress writes a .rawl file, so both can be compared byte by byte.
  ASSERT_TRUE(cvtest::run("gdal_translate -q -of ENVI -co INTERLEAVE=BSQ '" + tif + "' '" + bsq + "'"));
  const std::vector<uint8_t> want = cvtest::readFile(bsq);
  // The mean error of the first k layers as opj_decompress decodes them.
  auto error = [&](int k) {
    const std::string raw = dir.file("l" + std::to_string(k) + ".rawl");
    // A failed run or a size mismatch gives -1, which cannot pass: the expectations below chain up
    // from e19 > 0, and e20 must be exactly 0.
    if (!cvtest::run("opj_decompress -l " + std::to_string(k) + " -i '" + out + "' -o '" + raw + "'")) return -1.0;
    const std::vector<uint8_t> got = cvtest::readFile(raw);
    if (got.size() != want.size()) return -1.0;
    double sum = 0;
    // The bytes are widened to int before subtracting, so that the sign of the difference is
    // explicit.
    for (size_t i = 0; i < got.size(); ++i) sum += std::abs(int(got[i]) - int(want[i]));
    return sum / double(got.size());
  };
  // The default is 20 layers, so error(20) decodes everything and error(19) leaves out just the
  // last layer. Only the complete set may be lossless.
  const double e1 = error(1), e5 = error(5), e10 = error(10), e19 = error(19), e20 = error(20);
  EXPECT_GT(e1, e5);
  EXPECT_GT(e5, e10);
  EXPECT_GT(e10, e19);
  EXPECT_GT(e19, 0.0);
  EXPECT_EQ(e20, 0.0);
}

TEST(Jp2Writer, PacketAndTileLengthMarkersAndTilePartsByResolution) {
  IoTempDir dir;
  const std::string tif = source("tiled.tif"), out = dir.file("markers.jp2");
  StageRef tiff(openTiff(tif));
  ASSERT_NE(tiff.p, nullptr);
  ASSERT_EQ(writeStage(tiff.p, out,
                       [](JPCWriterParams& p) {
                         // PLT markers record packet lengths in the tile-part headers, while TLM
                         // records tile-part lengths in the main header. The checks therefore look
                         // in two different marker lists.
                         p.generatePLT = true;
                         p.tlmCount = 1;
                         p.tilePartDivision = 1;  // by resolution
                       }),
            CV_OK);
  const MarkerWalk walk = walkMarkers(codestreamBytes(out));
  ASSERT_TRUE(walk.ok);
  EXPECT_TRUE(hasMarker(walk.mainMarkers, 0xFF55));      // TLM, written over its place at the end
  EXPECT_TRUE(hasMarker(walk.tilePartMarkers, 0xFF58));  // PLT
  // A new tile-part wherever the resolution changes in the progression:
  // LRCP runs through 7 resolutions in each of 20 layers, in 2 x 2 tiles.
  EXPECT_EQ(walk.tileParts, 4 * 20 * 7);
  EXPECT_EQ(checksums(out), checksums(tif));
  EXPECT_NE(cvtest::capture("opj_dump -i '" + out + "'").find("type=0xff55"), std::string::npos);
}

TEST(Jp2Writer, FragmentsGiveTheSameFile) {
  IoTempDir dir;
  StageRef tiff(openTiff(source("tiled.tif")));
  ASSERT_NE(tiff.p, nullptr);
  const std::string whole = dir.file("whole.jp2");
  ASSERT_EQ(writeStage(tiff.p, whole), CV_OK);
  const std::vector<uint8_t> expected = cvtest::readFile(whole);
  // Without this check, two empty reads would count as equal files.
  ASSERT_FALSE(expected.empty());
  // One tile at a time; one column of tiles asked for two rows (held to one
  // so that the tiles stay in raster order).
  const int32_t fragments[][2] = {{1, 1}, {1, 2}};
  for (const auto& f : fragments) {
    const std::string out = dir.file("fragment.jp2");
    ASSERT_EQ(writeStage(tiff.p, out,
                         [&](JPCWriterParams& p) {
                           // Fragment sizes are given in tiles, not pixels. This lambda captures
                           // the loop variable, which the function pointers of the case tables
                           // could not do.
                           p.fragmentWidth = f[0];
                           p.fragmentHeight = f[1];
                         }),
              CV_OK);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole files.
    EXPECT_TRUE(cvtest::readFile(out) == expected) << f[0] << " x " << f[1];
  }
}

TEST(Jp2Writer, CompressionRatioSetsTheLastLayerTarget) {
  IoTempDir dir;
  const std::string tif = source("tiled.tif"), out = dir.file("ratio.jp2");
  StageRef tiff(openTiff(tif));
  ASSERT_NE(tiff.p, nullptr);
  std::unique_ptr<JPXWriterManager> manager = fileManager(out);
  ASSERT_EQ(manager->addImageStage(tiff.p), CV_OK);
  // The stage's parameters exist only once it has been added, and the change has to be made before
  // write.
  manager->getStageParams(0)->compressionRatio = 10.0f;
  const CVIScene scene(0, 0, 1500, 1100, 1.0);
  // Three 8-bit bands of 1500 x 1100 take 4,950,000 bytes, and a ratio of 10 gives 495,000. The
  // last layer's target must be the same number.
  EXPECT_EQ(manager->getEstimatedOutputSize(scene), 1500 * 1100 * 3 / 10);
  ASSERT_EQ(manager->write(), CV_OK);
  ASSERT_EQ(manager->getQualityLayerCount(0), 20);
  // Both start at values that the call must replace, so the expected 495,000 and 0 cannot be
  // leftovers.
  int64_t bytes = -1;
  uint16_t threshold = 1;
  ASSERT_EQ(manager->getQualityLayer(0, 19, bytes, threshold), CV_OK);
  EXPECT_EQ(bytes, 1500 * 1100 * 3 / 10);
  EXPECT_EQ(threshold, 0);
  ASSERT_EQ(manager->getQualityLayer(0, 0, bytes, threshold), CV_OK);
  EXPECT_EQ(bytes, 0);  // spaced by the codec
  // Layers are numbered 0 to 19, so 20 is the first index past the end. The next line asks for a
  // second stage that was never added.
  EXPECT_EQ(manager->getQualityLayer(0, 20, bytes, threshold), CV_FAILURE);
  EXPECT_EQ(manager->getQualityLayer(1, 0, bytes, threshold), CV_FAILURE);
  const double size = double(codestreamBytes(out).size());
  // The accepted range is 396,000 to 504,900 bytes around the target of 495,000. It is tighter
  // above, since the ratio acts as a limit on the size.
  EXPECT_GT(size, 0.8 * 1500 * 1100 * 3 / 10);
  EXPECT_LT(size, 1.02 * 1500 * 1100 * 3 / 10);
  EXPECT_EQ(dumpValue(cvtest::capture("opj_dump -i '" + out + "'"), "numlayers"), "20");
  // Cut at the rate, the image is close to the source but not equal.
  EXPECT_NE(checksums(out), checksums(tif));
  // One checksum for each band, which shows that the inequality above does not come from a file
  // that failed to open.
  EXPECT_EQ(checksums(out).size(), 3u);
}

TEST(Jp2Writer, LossyCodingUsesTheIrreversibleWavelet) {
  IoTempDir dir;
  const std::string tif = source("rgb.tif"), out = dir.file("lossy.jp2");
  StageRef tiff(openTiff(tif));
  ASSERT_NE(tiff.p, nullptr);
  ASSERT_EQ(writeStage(tiff.p, out, [](JPCWriterParams& p) { p.lossy = true; }), CV_OK);
  // OpenJPEG reports 0 for the irreversible 9/7 wavelet and 1 for the reversible 5/3.
  EXPECT_EQ(dumpValue(cvtest::capture("opj_dump -i '" + out + "'"), "qmfbid"), "0");
  j2kdecode::OpenedFile file(out, false);
  ASSERT_EQ(file.makeStage(), CV_OK);
  std::vector<std::vector<uint8_t>> ours, theirs;
  ASSERT_EQ(cvtest::readWhole(*file.stage, ours), CV_OK);
  ASSERT_EQ(cvtest::readWhole(*tiff.p, theirs), CV_OK);
  // The band counts must agree before the loop uses one index for both images.
  ASSERT_EQ(ours.size(), theirs.size());
  double error = 0.0;
  size_t count = 0;
  for (size_t b = 0; b < ours.size(); ++b)
    for (size_t i = 0; i < ours[b].size(); ++i, ++count) error += std::abs(int(ours[b][i]) - int(theirs[b][i]));
  // A mean below one grey level allows for quantisation and rounding, where the reversible tests
  // demand equality.
  EXPECT_LT(error / double(count), 1.0);  // all passes of the quantised 9/7 coefficients
}

// What a write refuses, and the status it answers; the file stays empty.
struct RefusalCase {
  const char* name;
  const char* source;
  void (*adjust)(JPCWriterParams&);
  CV_STATUS status;
};

// Progression orders 0 and 6 lie just outside the range 1 to 5 that kOptions writes successfully.
// Settings that the codec layer itself turns down share CV_J2K_KIT_ERROR.
const RefusalCase kRefusals[] = {
    {"progressionOrder0", "gray.tif", [](JPCWriterParams& p) { p.progressionOrder = 0; }, CV_J2K_BAD_PROGRESSION},
    {"progressionOrder6", "gray.tif", [](JPCWriterParams& p) { p.progressionOrder = 6; }, CV_J2K_BAD_PROGRESSION},
    {"roiRectangle", "gray.tif",
     [](JPCWriterParams& p) {
       const CVIScene roi(10, 10, 50, 50, 1.0);
       p.setROIRectangle(&roi);
       p.roiShape = UUIDBoxParams::ROI_RECTANGLE;
       p.roiMode = UUIDBoxParams::ROI_MAX_SHIFT;
     },
     CV_J2K_UNSUPPORTED_CODING},
    {"roiMaskWeighting", "gray.tif",
     [](JPCWriterParams& p) {
       p.roiShape = UUIDBoxParams::ROI_MASK;
       p.roiMode = UUIDBoxParams::ROI_WEIGHTING;
     },
     CV_J2K_UNSUPPORTED_CODING},
    {"tilePartsByResolutionAndLayer", "gray.tif", [](JPCWriterParams& p) { p.tilePartDivision = 3; },
     CV_J2K_UNSUPPORTED_CODING},
    {"precinctNotPowerOfTwo", "gray.tif",
     [](JPCWriterParams& p) {
       // Only the width is at fault: 100 is not a power of two, while the height of 128 is.
       p.precinctWidths = {100};
       p.precinctHeights = {128};
       p.precinctCount = 1;
     },
     CV_J2K_KIT_ERROR},
    {"layers101", "gray.tif", [](JPCWriterParams& p) { p.qualityLayers = 101; }, CV_J2K_KIT_ERROR},
    {"precision0", "gray.tif", [](JPCWriterParams& p) { p.precision = 0; }, CV_J2K_KIT_ERROR},
};

class Jp2WriterRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Jp2WriterRefusals, AnswerTheirStatusBeforeAnythingIsWritten) {
  const RefusalCase& c = GetParam();
  IoTempDir dir;
  const std::string out = dir.file("refused.jp2");
  StageRef tiff(openTiff(source(c.source)));
  ASSERT_NE(tiff.p, nullptr);
  std::unique_ptr<JPXWriterManager> manager = fileManager(out);
  ASSERT_EQ(manager->addImageStage(tiff.p), CV_OK);
  // The bad setting goes in after addImageStage has succeeded, so the refusal has to come from
  // write.
  c.adjust(*manager->getStageParams(0));
  EXPECT_EQ(manager->write(), c.status);
  if (c.status == CV_J2K_KIT_ERROR) {
    // This one status stands for several causes, so the message is what tells them apart.
    EXPECT_FALSE(manager->getLastKitMessage().empty());
  }
  // The manager is destroyed before the file is read, so anything it wrote as late as its
  // destruction would be noticed.
  manager.reset();
  EXPECT_TRUE(cvtest::readFile(out).empty());
}

INSTANTIATE_TEST_SUITE_P(Refusals, Jp2WriterRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(JpxWriterManager, StagesItCannotWriteAreNotAdded) {
  IoTempDir dir;
  ASSERT_TRUE(cvtest::run("gdal_translate -q -b 1 -b 2 -b 3 -b 4 -co PHOTOMETRIC=CMYK '" + j2kwrite::kSample + "' '" +
                          dir.file("cmyk.tif") + "'"));
  StageRef cmyk(openTiff(dir.file("cmyk.tif")));
  ASSERT_NE(cmyk.p, nullptr);
  // Makes sure the file really reads as CMYK; otherwise the refusal below would test something
  // else.
  ASSERT_EQ(cmyk->getColorSpace(), CVIColorSpace::CMYK);
  // 32-bit float samples (a raw reader over an empty stream: never read).
  CVIRawImageReader* raw = CVIRawImageReader::create();
  StageRef floats(raw);
  CVIOMemStream empty;
  uint8_t byte = 0;
  // A valid pointer with a length of 0 gives a stream that opens but holds no bytes. That is
  // enough here, because the stage is refused for its declared pixel type.
  ASSERT_EQ(empty.initialize(&byte, 0), CV_OK);
  ASSERT_EQ(empty.open(), CV_OK);
  ASSERT_EQ(raw->initialize(&empty, CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Float32), 8, 8, false), CV_OK);
  struct Case {
    CVIImageStage* stage;
    CV_STATUS status;
  } cases[] = {{floats.p, CV_J2K_BAD_DATA_TYPE}, {cmyk.p, CV_J2K_BAD_COLOR_SPACE}};
  for (const Case& c : cases) {
    std::unique_ptr<JPXWriterManager> manager = fileManager(dir.file("out.jp2"));
    EXPECT_EQ(manager->addImageStage(c.stage), c.status);
    // A refused stage must leave no trace: the count stays 0 and index 0 has no parameters.
    EXPECT_EQ(manager->getNumStages(), 0);
    EXPECT_EQ(manager->getStageParams(0), nullptr);
    // Writing with no stage added is refused.
    EXPECT_EQ(manager->write(), CV_J2K_NO_STAGES);
  }
}

TEST(JpxWriterManager, AFullDiskIsAnErrorForEveryWriter) {
  StageRef tiff(openTiff(source("rgb.tif")));
  ASSERT_NE(tiff.p, nullptr);
  // On Linux, /dev/full opens normally and fails writes with "no space left". The error therefore
  // appears during output, not when the file is opened.
  EXPECT_NE(writeStage(tiff.p, "/dev/full"), CV_OK);
  IoTempDir dir;
  const std::string jp2 = dir.file("source.jp2");
  ASSERT_EQ(writeStage(tiff.p, jp2), CV_OK);
  j2kdecode::OpenedFile file(jp2, false);
  ASSERT_EQ(file.makeStage(), CV_OK);
  std::unique_ptr<JPXWriterManager> manager = fileManager("/dev/full");
  // The second writer copies an existing JPEG 2000 file with edited metadata instead of encoding
  // pixels, so it needs the real file written above as its source.
  ASSERT_EQ(manager->addMetadataEditStage(file.stage), CV_OK);
  EXPECT_NE(manager->write(), CV_OK);
}

// The top-level boxes of a file, in order.
std::vector<std::string> topLevelBoxes(const std::string& path) {
  std::vector<std::string> out;
  Jpeg2000ReaderStreamSource source;
  // A file that cannot be opened gives an empty list, which then fails the caller's comparison.
  if (source.initializeFromFile(CVFileSpec(path.c_str()), false) != CV_OK) return out;
  // Stays alive until the function returns, so the whole box walk happens within one access to the
  // source.
  Jpeg2000SourceAccess access(source.getSourceControl());
  jp2kit::InputBox box;
  for (bool open = box.open(source.getFamilySource()); open; open = box.openNext()) {
    std::string name = jp2kit::boxTypeName(box.getBoxType());
    if (box.getBoxType() == jp2kit::BOX_UUID) {
      uint8_t id[16] = {};
      // A uuid box starts with a 16-byte identifier. It is read here so that boxes of the same
      // type can be told apart by a suffix such as "uuid:world".
      box.read(id, 16);
      name += std::memcmp(id, kMetadataBoxId, 16) == 0   ? ":metadata"
              : std::memcmp(id, kWorldFileBoxId, 16) == 0 ? ":world"
              : std::memcmp(id, kGeoJP2BoxId, 16) == 0    ? ":geojp2"
                                                          : ":other";
    }
    out.push_back(name);
  }
  return out;
}

TEST(JpxWriterManager, OneStageFileLayoutAndRequirements) {
  IoTempDir dir;
  const std::string out = dir.file("layout.jp2");
  StageRef tiff(openTiff(source("gray.tif")));
  ASSERT_NE(tiff.p, nullptr);
  std::unique_ptr<JPXWriterManager> manager = fileManager(out);
  ASSERT_EQ(manager->addImageStage(tiff.p), CV_OK);
  JPXBoxXML* xml = new JPXBoxXML();
  xml->setText("<note>extra</note>");
  ASSERT_EQ(manager->addBox(xml), CV_OK);
  // Strip heights go to the stage; an index past the stages answers 1.
  EXPECT_EQ(manager->setStripHeight(16, 0), CV_OK);
  EXPECT_EQ(manager->getStripHeight(0), 16);
  EXPECT_EQ(manager->setStripHeight(16, 1), CV_FAILURE);
  EXPECT_EQ(manager->getStripHeight(1), 1);
  // With no compression ratio set, the estimate is half the raw size: 349 x 352 is 122,848 bytes,
  // which gives 61,424.
  EXPECT_EQ(manager->getEstimatedOutputSize(CVIScene(0, 0, 349, 352, 1.0)), 349 * 352 / 2);
  ASSERT_EQ(manager->write(), CV_OK);

  // The stage's own uuid boxes come after the header, then the boxes passed to addBox, and the
  // codestream comes last.
  const std::vector<std::string> expected = {"jP  ",          "ftyp",        "rreq",         "jp2h",
                                             "uuid:metadata", "uuid:world", "uuid:geojp2", "xml ",
                                             "jp2c"};
  EXPECT_EQ(topLevelBoxes(out), expected);
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.initializeFromFile(CVFileSpec(out.c_str()), false), CV_OK);
  const jp2kit::ReaderRequirements* rreq = source.getJpxSource()->getReaderRequirements();
  ASSERT_NE(rreq, nullptr);
  const jp2kit::ReaderRequirements::Feature* gml = rreq->findStandardFeature(67);
  ASSERT_NE(gml, nullptr);
  // The feature's mask equals both file-wide masks, so this requirement counts for understanding
  // the file fully as well as for displaying it.
  EXPECT_EQ(gml->mask, 0xFFu);
  EXPECT_EQ(rreq->fullyUnderstandMask, 0xFFu);
  EXPECT_EQ(rreq->displayMask, 0xFFu);
  EXPECT_EQ(source.getJpxSource()->getFileType().brand, jp2kit::fourCC("jp2 "));
  EXPECT_NE(cvtest::capture("opj_dump -i '" + out + "'").find("numcomps=1"), std::string::npos);
}

TEST(JpxWriterManager, TwoStagesTwoCodestreamsAfterTheBoxList) {
  IoTempDir dir;
  const std::string out = dir.file("two.jp2");
  StageRef rgb(openTiff(source("rgb.tif")));
  StageRef gray(openTiff(source("small.tif")));
  ASSERT_NE(rgb.p, nullptr);
  ASSERT_NE(gray.p, nullptr);
  std::unique_ptr<JPXWriterManager> manager = fileManager(out);
  // The order of adding sets the codestream index: rgb becomes 0 and gray becomes 1, and the
  // read-back loop relies on it.
  ASSERT_EQ(manager->addImageStage(rgb.p), CV_OK);
  ASSERT_EQ(manager->addImageStage(gray.p), CV_OK);
  JPXBoxXML* xml = new JPXBoxXML();
  xml->setText("<a/>");
  ASSERT_EQ(manager->addBox(xml), CV_OK);
  ASSERT_EQ(manager->write(), CV_OK);

  // No stage's own uuid boxes: they belong to no single codestream.
  const std::vector<std::string> boxes = topLevelBoxes(out);
  // Keeps boxes.size() - 3 below from wrapping around, as the size is unsigned.
  ASSERT_GE(boxes.size(), 3u);
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "jp2c"), 2);
  // rfind with position 0 tests for a prefix, so it catches uuid boxes whatever suffix
  // topLevelBoxes gave them.
  EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(), [](const std::string& b) { return b.rfind("uuid", 0) == 0; }),
            0);
  // Third from the end, which leaves room for exactly the two codestreams after the added box.
  EXPECT_EQ(boxes[boxes.size() - 3], "xml ");

  // Both codestreams read back to their sources' pixels.
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.initializeFromFile(CVFileSpec(out.c_str()), false), CV_OK);
  Jpeg2000ReaderManager* readers = Jpeg2000ReaderManager::create();
  ASSERT_EQ(readers->initialize(&source, false), CV_OK);
  CVIImageStage* stages[2] = {rgb.p, gray.p};
  for (int32_t i = 0; i < 2; ++i) {
    CVIImageStage* stage = nullptr;
    ASSERT_EQ(readers->createImageStage(i, stage), CV_OK);
    std::vector<std::vector<uint8_t>> ours, theirs;
    EXPECT_EQ(cvtest::readWhole(*stage, ours), CV_OK);
    // The source stages are read a second time here, after the writer has already consumed them.
    EXPECT_EQ(cvtest::readWhole(*stages[i], theirs), CV_OK);
    EXPECT_TRUE(ours == theirs) << "codestream " << i;
    // Each stage is released in its own round, before the reader manager that created it.
    stage->release();
  }
  readers->release();
  EXPECT_TRUE(walkMarkers(codestreamBytes(out, 1)).ok);
}

// Records what it is told; the interrupt answers a status after a number of
// checks.
struct Recorder : CVIProgressDelegate, CVIInterruptDelegate {
  std::vector<float> fractions;
  int checks = 0;
  // The count in check starts at 1, so the default of -1 never matches and the recorder never
  // interrupts.
  int stopAfter = -1;
  CV_STATUS report(float f) override {
    fractions.push_back(f);
    return CV_OK;
  }
  // Only the check numbered stopAfter answers 777; later ones would answer CV_OK again. The writer
  // must therefore stop at the first failing status and keep it.
  CV_STATUS check() override { return ++checks == stopAfter ? CV_STATUS(777) : CV_OK; }
};

TEST(JpxWriterManager, ProgressCoversTheSceneAndAnInterruptStopsTheWrite) {
  IoTempDir dir;
  StageRef tiff(openTiff(source("tiled.tif")));
  ASSERT_NE(tiff.p, nullptr);
  Recorder recorder;
  {
    // The inner scope destroys the manager before the recorder and the stage's delegates are
    // examined.
    std::unique_ptr<JPXWriterManager> manager = fileManager(dir.file("progress.jp2"));
    manager->setProgressDelegate(&recorder);
    manager->setInterruptDelegate(&recorder);
    EXPECT_EQ(manager->getProgressDelegate(), &recorder);
    ASSERT_EQ(manager->addImageStage(tiff.p), CV_OK);
    ASSERT_EQ(manager->write(), CV_OK);
  }
  ASSERT_FALSE(recorder.fractions.empty());
  // Repeated values are allowed, but progress must never go backwards.
  EXPECT_TRUE(std::is_sorted(recorder.fractions.begin(), recorder.fractions.end()));
  EXPECT_GE(recorder.fractions.front(), 0.0f);
  EXPECT_NEAR(recorder.fractions.back(), 1.0f, 1e-4);
  // The stage's own delegates are put back.
  EXPECT_EQ(tiff->getProgressDelegate(), nullptr);
  EXPECT_EQ(tiff->getInterruptDelegate(), nullptr);

  Recorder stopper;
  // Checks 1 and 2 pass and the third interrupts, so the write is already under way when it is
  // stopped.
  stopper.stopAfter = 3;
  std::unique_ptr<JPXWriterManager> manager = fileManager(dir.file("stopped.jp2"));
  manager->setInterruptDelegate(&stopper);
  ASSERT_EQ(manager->addImageStage(tiff.p), CV_OK);
  // The delegate's own status must come back unchanged, not turned into a general failure.
  EXPECT_EQ(manager->write(), CV_STATUS(777));
}

}  // namespace
