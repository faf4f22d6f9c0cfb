// Files written by the JPX writer manager from TIFF stages, as other
// programs read them: opj_dump for the coding choices, opj_decompress and
// gdalinfo -checksum for the pixels, gdalinfo for the georeferencing.
#include <gtest/gtest.h>

#include "jpeg2000/Jp2WriteUtil.h"
#include "support/io_tempdir.h"

using namespace Corvane;
using namespace j2kwrite;

TEST(Jp2Export, Smoke) {
  IoTempDir dir;
  StageRef tiff(openTiff(source("rgb.tif")));
  ASSERT_NE(tiff.p, nullptr);
  const std::string out = dir.file("rgb.jp2");
  ASSERT_EQ(writeStage(tiff.p, out), CV_OK);
  std::printf("%s\n", cvtest::capture("opj_dump -i " + out).c_str());
  std::printf("%s\n", cvtest::capture("gdalinfo -checksum " + out).c_str());
  std::printf("%s\n", cvtest::capture("gdalinfo -checksum " + source("rgb.tif")).c_str());
}
