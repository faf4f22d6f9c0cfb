// Files written by OG3ImageWriter from GeoTIFFs that gdal_translate makes at
// test time, opened the way a decoder opens them (container, image source,
// plane source and plane store) and decoded whole: the pixels come back
// exactly, which holds only if every subblock's chunks sit where pipe order
// puts them. Also the file version by sample type, the header flags, the
// georeferencing record against gdalinfo, and the metadata block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "imagepipeline/GdalTestUtil.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/readers/TIFFXImageReader.h"
#include "og3_written_file.h"
#include "support/io_tempdir.h"
#include "support/shared_fixture_dir.h"
#include "waveletcodec/og3writer/OG3EncoderTool.h"
#include "waveletcodec/og3writer/OG3ImageWriter.h"

namespace Corvane {
namespace {

using testing_og3::OpenedFile;
using testing_og3::openWritten;

struct Case {
  const char* name;
  const char* gdalArgs;
  CVIColorSpace colorSpace;
  uint16_t bands;
  uint32_t sampleType;
  uint8_t revision;  // of the file version 3.0.26.x
};

const char kSample[] = CV_SOURCE_DIR "/samples/L7_ETMs.tif";

const Case kCases[] = {
    {"gray8", "-b 1", CVIColorSpace::Grayscale, 1, 5, 113},
    {"rgb8", "-b 3 -b 2 -b 1 -co PHOTOMETRIC=RGB", CVIColorSpace::RGB, 3, 5, 113},
    {"ms4", "-b 1 -b 2 -b 3 -b 4 -co PHOTOMETRIC=MINISBLACK", CVIColorSpace::Multispectral, 4, 5, 114},
    {"ms7_u16", "-b 1 -b 2 -b 3 -b 4 -b 5 -b 6 -b 1 -ot UInt16 -scale 0 255 0 65535", CVIColorSpace::Multispectral, 7,
     7, 114},
    {"gray_s16", "-b 2 -ot Int16 -scale 0 255 -32768 32767", CVIColorSpace::Grayscale, 1, 8, 115},
    {"rgb_u16_1001x601", "-b 3 -b 2 -b 1 -co PHOTOMETRIC=RGB -ot UInt16 -scale 0 255 0 4095 -outsize 1001 601 -r bilinear",
     CVIColorSpace::RGB, 3, 7, 113},
    {"gray8_utm33_61x47", "-b 4 -srcwin 7 9 61 47 -a_srs EPSG:32633 -a_ullr 500000 4100470 500610 4100000",
     CVIColorSpace::Grayscale, 1, 5, 113},
    {"ms3_s16_tiled", "-b 5 -b 6 -b 1 -ot Int16 -scale 0 255 -2000 9000 -co TILED=YES -co BLOCKXSIZE=64 -co BLOCKYSIZE=32",
     CVIColorSpace::Multispectral, 3, 8, 115},
};

class OG3WriterFiles : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    s_dir = cvtest::sharedFixtureDir("og3writer", [](const std::string& dir) {
      bool ok = true;
      cvtest::forEachInParallel(sizeof kCases / sizeof kCases[0], [&](size_t i) {
        const Case& c = kCases[i];
        const std::string cmd = std::string("gdal_translate -q ") + c.gdalArgs + " '" + kSample + "' '" + dir + "/" +
                                c.name + ".tif'";
        if (!cvtest::run(cmd)) ok = false;
      });
      return ok;
    });
    ASSERT_FALSE(s_dir.empty());
  }
  static std::string s_dir;
  IoTempDir m_tmp;
};
std::string OG3WriterFiles::s_dir;

// The source's samples, band-sequential, through the TIFF reader (whose
// pixels are GDAL's, tests/imagepipeline).
std::vector<int32_t> sourceSamples(CVIImageStage& stage) {
  std::vector<std::vector<uint8_t>> bands;
  EXPECT_EQ(cvtest::readWhole(stage, bands), CV_OK);
  const CVIDataType t = stage.getDataType();
  std::vector<int32_t> out;
  for (const std::vector<uint8_t>& b : bands) {
    if (t == CVIDataType::Uint8) {
      for (uint8_t v : b) out.push_back(v);
    } else {
      for (size_t i = 0; i + 1 < b.size(); i += 2) {
        uint16_t u;
        std::memcpy(&u, &b[i], 2);
        out.push_back(t == CVIDataType::Sint16 ? (int32_t)(int16_t)u : (int32_t)u);
      }
    }
  }
  return out;
}

TEST_P(OG3WriterFiles, LosslessFileOpensAndDecodesToTheSource) {
  const Case& c = GetParam();
  const std::string tif = s_dir + "/" + c.name + ".tif", ovx = m_tmp.file(std::string(c.name) + ".ovx");
  TIFFXImageReader* reader = TIFFXImageReader::create();
  ASSERT_EQ(reader->initialize(CVFileSpec(tif.c_str()), false), CV_OK);
  ASSERT_EQ(reader->getColorSpace(), c.colorSpace);
  const std::vector<int32_t> expected = sourceSamples(*reader);
  {
    OG3ImageWriter writer(reader);
    ASSERT_EQ(writer.initialize(), CV_OK);
    ASSERT_EQ(writer.setOutputFileSpec(ovx.c_str()), CV_OK);
    ASSERT_EQ(writer.write(CVIScene(0, 0, reader->getWidth(), reader->getHeight(), 1.0)), CV_OK);
    EXPECT_EQ(writer.warning(), CV_OK);
  }

  OpenedFile f;
  openWritten(ovx, f);
  ASSERT_EQ(f.status, CV_OK);
  ASSERT_EQ(f.decoded, CV_OK);
  const uint8_t version[4] = {3, 0, 26, c.revision};
  EXPECT_EQ(std::vector<uint8_t>(f.version.bytes, f.version.bytes + 4), std::vector<uint8_t>(version, version + 4));
  EXPECT_EQ(f.headerFlags, 0x6u) << "a new header: bits 1 and 2 (distortion words), nothing else";
  const OG3ImageInfo& info = *f.info;
  EXPECT_EQ(info.width, reader->getWidth());
  EXPECT_EQ(info.height, reader->getHeight());
  EXPECT_EQ(info.bands, c.bands);
  EXPECT_EQ(info.sampleType, c.sampleType);
  EXPECT_EQ(info.ordering, 1u) << "pipe order";
  EXPECT_EQ(info.layout, 2u) << "data-first";
  EXPECT_EQ(info.levels, og3DefaultLevelCount(info.width, info.height));
  EXPECT_GT(f.dataChunks, 0u);
  EXPECT_TRUE(f.pixels == expected) << "lossless round trip through the plane store";
  // The partial table walks the index stream from each row's first subblock.
  OpenedFile partial;
  openWritten(ovx, partial, nullptr, OG3_MEMORY_MODEL_PARTIAL);
  ASSERT_EQ(partial.decoded, CV_OK);
  EXPECT_EQ(partial.memoryModel, OG3_MEMORY_MODEL_PARTIAL);
  EXPECT_TRUE(partial.pixels == expected);

  // Georeferencing record: the centre of the upper-left pixel and the
  // resolution, as gdalinfo gives the corner.
  double gt[6];
  ASSERT_TRUE(cvtest::gdalGeoTransform(tif, gt));
  ASSERT_TRUE(f.hasGeo && f.geo && f.geo->geoPresent);
  EXPECT_NEAR(f.geo->geo[0], gt[0] + gt[1] / 2, 1e-6);
  EXPECT_NEAR(f.geo->geo[1], gt[3] + gt[5] / 2, 1e-6);
  EXPECT_NEAR(f.geo->geo[4], gt[1], 1e-9);
  EXPECT_NEAR(f.geo->geo[5], gt[5], 1e-9);
  EXPECT_NEAR(f.geo->geo[2], gt[0] + gt[1] * (info.width - 0.5), 1e-6) << "centre of the lower-right pixel";
  EXPECT_NEAR(f.geo->geo[3], gt[3] + gt[5] * (info.height - 0.5), 1e-6);
  // The metadata block carries the coordinate system.
  ASSERT_TRUE(f.hasMetadata);
  CVIGeoCoord geo;
  ASSERT_EQ(CVIMetadataReadAccessor(&f.metadata).getGeoCoord(geo), CV_OK);
  ASSERT_NE(geo.getWKT(), nullptr);
  EXPECT_TRUE(cvtest::sameCRS(geo.getWKT(), cvtest::capture("gdalsrsinfo -o wkt '" + tif + "'")));
  reader->release();
}

INSTANTIATE_TEST_SUITE_P(Gdal, OG3WriterFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace Corvane
