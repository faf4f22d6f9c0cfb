// The copying writers through the JPX writer manager: the metadata editor
// keeps the source codestream byte for byte and writes new boxes around it;
// the multi-component writer merges a codestream with a grey alpha
// codestream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpeg2000/Jp2DecodeUtil.h"
#include "jpeg2000/Jp2TestUtil.h"
#include "jpeg2000/Jp2WriteUtil.h"
#include "jpeg2000/boxes/JP2UUIDBoxes.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "support/io_tempdir.h"

using namespace Corvane;
using namespace j2kwrite;

namespace {

// A false result also covers a file that could not be opened, so an expectation of false proves a
// missing box only when the file is known to open. The reader hands back an allocated buffer that
// the caller must free; it starts as null, so freeing it after a failed read is harmless.
bool hasUUIDBox(const std::string& file, const uint8_t id[16]) {
  Jpeg2000ReaderStreamSource source;
  if (source.initializeFromFile(CVFileSpec(file.c_str()), false) != CV_OK) return false;
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  const bool found = source.readUUIDBox(id, bytes, length) == CV_OK;
  std::free(bytes);
  return found;
}

// A TIFF of the write fixtures written by our codestream writer.
std::string written(const IoTempDir& dir, const std::string& tif) {
  // The name is cut at the first dot, so "tiled.tif" becomes "tiled.jp2" in the directory; writing
  // the same fixture twice into one directory would hit the same path.
  const std::string out = dir.file(tif.substr(0, tif.find('.')) + ".jp2");
  // Failure comes back as an empty path, because a gtest ASSERT cannot be used in a function that
  // returns a value. Callers have to check for empty before they use the path.
  StageRef stage(openTiff(source(tif)));
  if (stage.p == nullptr || writeStage(stage.p, out) != CV_OK) return "";
  return out;
}

// The source is a function rather than a path, so that a file which must first be written is made
// inside the running test, in that test's own temporary directory.
struct EditorCase {
  const char* name;
  std::string (*file)(const IoTempDir&);
  bool geo;  // the source is georeferenced
};

const EditorCase kEditorCases[] = {
    // Ours: tiles of 1024, the partial ones included.
    {"ours", [](const IoTempDir& d) { return written(d, "tiled.tif"); }, true},
    // opj_compress: tiles of 256, its own levels and layers.
    {"opjTiled", [](const IoTempDir&) { return j2kdecode::decodeFixture("tiled.jp2"); }, false},
    // GDAL: six bands with a GeoJP2 box of its own.
    {"gdalGeoJP2", [](const IoTempDir&) { return j2ktest::fixture("geojp2.jp2"); }, true},
};

class Jp2MetadataEditor : public ::testing::TestWithParam<EditorCase> {};

TEST_P(Jp2MetadataEditor, CopiesTheCodestreamByteForByteUnderNewBoxes) {
  const EditorCase& c = GetParam();
  IoTempDir dir;
  const std::string src = c.file(dir), out = dir.file("edited.jp2");
  ASSERT_FALSE(src.empty());
  const std::vector<uint8_t> original = codestreamBytes(src);
  ASSERT_FALSE(original.empty());
  {
    // False leaves out any world file beside the source, so the georeferencing comes from the file
    // itself. The scope ends the manager and the source before the output is read back.
    j2kdecode::OpenedFile file(src, false);
    ASSERT_EQ(file.makeStage(), CV_OK);
    std::unique_ptr<JPXWriterManager> manager = fileManager(out);
    ASSERT_EQ(manager->addMetadataEditStage(file.stage), CV_OK);
    ASSERT_EQ(manager->write(), CV_OK);
  }
  EXPECT_TRUE(codestreamBytes(out) == original);
  // Equal bytes show the copy is exact; equal checksums also show that a decoder can still read it
  // through the new boxes.
  EXPECT_EQ(checksums(out), checksums(src));
  EXPECT_TRUE(hasUUIDBox(out, kMetadataBoxId));
  // The metadata and world file boxes are expected even for the source without georeferencing;
  // only the GeoJP2 box depends on it.
  EXPECT_TRUE(hasUUIDBox(out, kWorldFileBoxId));
  EXPECT_EQ(hasUUIDBox(out, kGeoJP2BoxId), c.geo);
  if (c.geo) {
    double expected[6], got[6];
    ASSERT_TRUE(cvtest::gdalGeoTransform(src, expected));
    ASSERT_TRUE(cvtest::gdalGeoTransform(out, got));
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], expected[i], 1e-6) << i;
  }
}

// gtest accepts only letters, digits and underscores in these names, so each case's name must keep
// to them and be unique.
INSTANTIATE_TEST_SUITE_P(Sources, Jp2MetadataEditor, ::testing::ValuesIn(kEditorCases),
                         [](const ::testing::TestParamInfo<EditorCase>& info) { return info.param.name; });

TEST(Jp2MetadataEditorFailures, ASourceCutShortIsAReadFailureNotACutCodestream) {
  IoTempDir dir;
  const std::string src = written(dir, "rgb.tif"), out = dir.file("edited.jp2");
  ASSERT_FALSE(src.empty());
  j2kdecode::OpenedFile file(src, false);
  ASSERT_EQ(file.makeStage(), CV_OK);
  // The source closes its file between reads: cut it before the copy.
  std::vector<uint8_t> bytes = cvtest::readFile(src);
  // The stage was made from the whole file, so only the copy meets the missing end. The file must
  // be longer than 1000 bytes, or the unsigned subtraction would wrap.
  bytes.resize(bytes.size() - 1000);
  cvtest::writeFile(src, bytes);
  std::unique_ptr<JPXWriterManager> manager = fileManager(out);
  // Adding the stage still succeeds; the shortened source shows up only in write().
  ASSERT_EQ(manager->addMetadataEditStage(file.stage), CV_OK);
  EXPECT_EQ(manager->write(), CV_IMG_FILE_READ);
}

TEST(Jp2MetadataEditorFailures, OnlyJpeg2000StagesCanBeCopied) {
  IoTempDir dir;
  StageRef tiff(openTiff(source("rgb.tif")));
  ASSERT_NE(tiff.p, nullptr);
  std::unique_ptr<JPXWriterManager> manager = fileManager(dir.file("out.jp2"));
  EXPECT_EQ(manager->addMetadataEditStage(tiff.p), CV_J2K_NOT_JPEG2000);
  EXPECT_EQ(manager->addMultiCompStage(tiff.p, tiff.p), CV_J2K_NOT_JPEG2000);
  // A refused stage must leave the manager's list untouched.
  EXPECT_EQ(manager->getNumStages(), 0);
}

TEST(Jp2MultiComponentWriter, MergesAGreyAlphaCodestreamLosslessly) {
  IoTempDir dir;
  const std::string rgb = written(dir, "rgb.tif"), gray = written(dir, "gray.tif"), out = dir.file("merged.jp2");
  ASSERT_FALSE(rgb.empty());
  ASSERT_FALSE(gray.empty());
  {
    j2kdecode::OpenedFile main(rgb, false), alpha(gray, false);
    ASSERT_EQ(main.makeStage(), CV_OK);
    ASSERT_EQ(alpha.makeStage(), CV_OK);
    std::unique_ptr<JPXWriterManager> manager = fileManager(out);
    ASSERT_EQ(manager->addMultiCompStage(main.stage, alpha.stage), CV_OK);
    ASSERT_EQ(manager->write(), CV_OK);
  }
  const std::string dump = cvtest::capture("opj_dump -i '" + out + "'");
  // Three colour components plus one alpha make 4; qmfbid 1 is the reversible wavelet, which
  // lossless coding needs.
  EXPECT_EQ(dumpValue(dump, "numcomps"), "4");
  EXPECT_EQ(dumpValue(dump, "qmfbid"), "1");
  EXPECT_EQ(dumpValue(dump, "mct"), "1");
  EXPECT_NE(cvtest::capture("gdalinfo '" + out + "'").find("ColorInterp=Alpha"), std::string::npos);
  std::vector<std::string> expected = checksums(source("rgb.tif"));
  // The expected list is the three RGB checksums followed by the grey band's, taken from the
  // TIFFs, so loss in either the first writing or the merge would show.
  expected.push_back(checksums(source("gray.tif")).at(0));
  EXPECT_EQ(checksums(out), expected);
  // Our reader sees RGB with alpha.
  j2kdecode::OpenedFile merged(out, false);
  ASSERT_EQ(merged.makeStage(), CV_OK);
  EXPECT_EQ(merged.stage->getColorSpace(), colorSpaceWithAlpha(CVIColorSpace::RGB));
}

TEST(Jp2MultiComponentWriter, RefusesAlphaStagesThatDoNotFit) {
  IoTempDir dir;
  const std::string rgb = written(dir, "rgb.tif"), i16 = written(dir, "i16.tif");
  const std::string small = dir.file("g20.jp2");
  ASSERT_TRUE(cvtest::run("gdal_translate -q -outsize 20 20 '" + source("gray.tif") + "' '" + dir.file("g20.tif") +
                          "'"));
  {
    StageRef g20(openTiff(dir.file("g20.tif")));
    ASSERT_NE(g20.p, nullptr);
    ASSERT_EQ(writeStage(g20.p, small), CV_OK);
  }
  // The first case is the grey fixture scaled to 20 x 20, so its size is what differs. The second
  // offers the RGB file as its own alpha: size and type agree, and only the band count is wrong.
  const struct {
    const char* name;
    std::string alpha;
  } cases[] = {{"another size", small}, {"not grey", rgb}, {"another data type", i16}};
  for (const auto& c : cases) {
    j2kdecode::OpenedFile main(rgb, false), alpha(c.alpha, false);
    ASSERT_EQ(main.makeStage(), CV_OK) << c.name;
    ASSERT_EQ(alpha.makeStage(), CV_OK) << c.name;
    // A new manager for each case keeps the stage count below from depending on earlier cases.
    std::unique_ptr<JPXWriterManager> manager = fileManager(dir.file("out.jp2"));
    EXPECT_EQ(manager->addMultiCompStage(main.stage, alpha.stage), CV_J2K_MERGE_MISMATCH) << c.name;
    EXPECT_EQ(manager->getNumStages(), 0) << c.name;
  }
}

}  // namespace
