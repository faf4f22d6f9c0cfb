// The .aux writer against GDAL's own tool: for the same size, bands, sample
// type, corners and coordinate system, gdal_create -of HFA -co AUX=YES
// -co FORCETOPESTRING=YES writes the same bytes. Failures leave an earlier
// file as it was.
#include <gtest/gtest.h>

#include <ogr_spatialref.h>

#include <cstdio>
#include <string>

#include "browsecommand/auxfile/CVAuxFile.h"
#include "imagepipeline/GdalTestUtil.h"
#include "mirror/MirrorTestUtil.h"
#include "support/io_tempdir.h"

using namespace Corvane;

namespace {

// Seventeen significant digits are enough for a double to survive the trip through decimal text,
// so gdal_create parses the very values the writer under test gets. The longest result, with sign,
// point and exponent, fits the buffer easily.
std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// What GDAL's tool writes for the settings (srs empty: none).
std::string referenceAux(const IoTempDir& dir, const std::string& name, int w, int h, int bands, const char* type,
                         const double gt[6], const std::string& srs) {
  // The lower right corner is derived from origin, size and pixel step: with the first test's
  // values, x is 500000 + 100 * 30 = 503000 and y is 4200000 - 60 * 30 = 4198200. The rotation
  // terms gt[2] and gt[4] are not passed on, so callers must keep them zero. srs goes to the shell
  // unquoted and must be a single word.
  std::string cmd = "gdal_create -q -of HFA -co AUX=YES -co FORCETOPESTRING=YES -outsize " + std::to_string(w) +
                    " " + std::to_string(h) + " -bands " + std::to_string(bands) + " -ot " + type + " -a_ullr " +
                    number(gt[0]) + " " + number(gt[3]) + " " + number(gt[0] + w * gt[1]) + " " +
                    number(gt[3] + h * gt[5]) + (srs.empty() ? "" : " -a_srs " + srs) + " '" + dir.file(name) + "'";
  EXPECT_TRUE(cvtest::run(cmd)) << cmd;
  return dir.read(name);
}

// Sets no coordinate system; tests that want one fill in wkt or epsg afterwards. gt may be null,
// which the failure table uses.
AuxFileInfo request(const double* gt, int w, int h, int bands, int type, const std::string& path) {
  AuxFileInfo info;
  info.geoTransform = gt;
  info.width = w;
  info.height = h;
  info.bands = bands;
  info.dataType = type;
  info.file = CVFileSpec(path.c_str());
  return info;
}

// Codes 1 and 2 both have to match a Byte file. Codes 9 and 10 are missing here because the writer
// refuses them, as FailuresTable checks.
TEST(AuxFile, SameBytesAsGdalForEverySampleType) {
  struct Case {
    int code;
    const char* gdalType;
  } cases[] = {{1, "Byte"},     {2, "Byte"},    {3, "UInt16"},  {4, "Int16"},    {5, "UInt32"},
               {6, "Int32"},    {7, "Float32"}, {8, "Float64"}, {11, "CFloat32"}, {12, "CFloat64"}};
  IoTempDir dir;
  const double gt[6] = {500000.0, 30.0, 0.0, 4200000.0, 0.0, -30.0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gdalType);
    const std::string ours = dir.file("t" + std::to_string(c.code) + ".aux");
    AuxFileInfo info = request(gt, 100, 60, 3, c.code, ours);
    info.epsg = 32633;
    ASSERT_EQ(0u, writeAuxFile(info));
    const std::string ref = referenceAux(dir, "ref.aux", 100, 60, 3, c.gdalType, gt, "EPSG:32633");
    // Without a lower bound on the size, two empty reads would compare equal and pass.
    ASSERT_GT(ref.size(), 1000u);
    // Comparing inside EXPECT_TRUE keeps binary file contents out of the failure message.
    EXPECT_TRUE(dir.read("t" + std::to_string(c.code) + ".aux") == ref) << "differs from gdal_create";
  }
  // The order is by byte, where '.' sorts before '1', so t1.aux precedes t11.aux.
  EXPECT_EQ((std::vector<std::string>{"ref.aux", "t1.aux", "t11.aux", "t12.aux", "t2.aux", "t3.aux", "t4.aux",
                                      "t5.aux", "t6.aux", "t7.aux", "t8.aux"}),
            cvtest::treeOf(dir.path()));  // no temporary file left
}

// A given WKT wins over the code, and a malformed one does not fall back to it: with code 4326
// beside it, the file still has no coordinate system. An unknown code also succeeds without one.
TEST(AuxFile, CoordinateSystemsTable) {
  OGRSpatialReference utm;
  ASSERT_EQ(OGRERR_NONE, utm.importFromEPSG(31985));
  char* utmWkt = nullptr;
  utm.exportToWkt(&utmWkt);
  // The copy lets GDAL's buffer be freed at once; it must outlive the table, whose rows point into
  // it.
  const std::string wkt = utmWkt;
  CPLFree(utmWkt);
  struct Case {
    const char* name;
    const char* wkt;
    int epsg;
    const char* referenceSrs;  // "" for a file without a coordinate system
  } cases[] = {
      {"geographic code", nullptr, 4326, "EPSG:4326"},
      {"projected code", nullptr, 31985, "EPSG:31985"},
      {"WKT", wkt.c_str(), 0, "EPSG:31985"},
      {"WKT before a code", wkt.c_str(), 4326, "EPSG:31985"},
      {"none", nullptr, 0, ""},
      {"unknown code", nullptr, 999999, ""},
      {"malformed WKT", "PROJCS[\"x\",GEOGCS[", 4326, ""},
  };
  IoTempDir dir;
  const double gt[6] = {288776.25, 28.5, 0.0, 9120760.75, 0.0, -28.5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuxFileInfo info = request(gt, 349, 352, 3, 1, dir.file("ours.aux"));
    info.wkt = c.wkt;
    info.epsg = c.epsg;
    ASSERT_EQ(0u, writeAuxFile(info));
    const std::string ref = referenceAux(dir, "ref.aux", 349, 352, 3, "Byte", gt, c.referenceSrs);
    EXPECT_TRUE(dir.read("ours.aux") == ref) << "differs from gdal_create";
    double read[6];
    ASSERT_TRUE(cvtest::gdalGeoTransform(dir.file("ours.aux"), read));
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(gt[i], read[i]);
  }
}

TEST(AuxFile, FailuresTable) {
  IoTempDir dir;
  const double gt[6] = {0.0, 1.0, 0.0, 10.0, 0.0, -1.0};
  struct Case {
    const char* name;
    AuxFileInfo info;
    CV_STATUS expected;
  } cases[] = {
      {"no geotransform", request(nullptr, 10, 10, 1, 1, dir.file("a.aux")), 7},
      {"64-bit unsigned samples", request(gt, 10, 10, 1, 9, dir.file("a.aux")), 1},
      {"64-bit signed samples", request(gt, 10, 10, 1, 10, dir.file("a.aux")), 1},
      {"invalid type", request(gt, 10, 10, 1, 0, dir.file("a.aux")), 1},
      {"unknown type", request(gt, 10, 10, 1, 13, dir.file("a.aux")), 1},
      {"no width", request(gt, 0, 10, 1, 1, dir.file("a.aux")), 1},
      {"no bands", request(gt, 10, 10, 0, 1, dir.file("a.aux")), 1},
      {"more blocks than the format holds", request(gt, 2147483647, 2147483647, 1, 1, dir.file("a.aux")), 1},
      {"missing folder", request(gt, 10, 10, 1, 1, dir.file("none/a.aux")), 1},
      {"no path", request(gt, 10, 10, 1, 1, ""), 1},
  };
  for (Case& c : cases) {
    // An earlier file stays as it was whatever fails.
    ASSERT_TRUE(dir.write("a.aux", "earlier contents"));
    // Only a missing geotransform gives 7; the other rows expect 1.
    EXPECT_EQ(c.expected, writeAuxFile(c.info)) << c.name;
    EXPECT_EQ("earlier contents", dir.read("a.aux")) << c.name;
    // The listing would also reveal a leftover temporary file or a "none" folder created for the
    // missing folder row.
    EXPECT_EQ((std::vector<std::string>{"a.aux"}), cvtest::treeOf(dir.path())) << c.name;
  }
  // A success replaces it whole.
  ASSERT_EQ(0u, writeAuxFile(request(gt, 10, 10, 1, 1, dir.file("a.aux"))));
  EXPECT_TRUE(dir.read("a.aux") == referenceAux(dir, "ref.aux", 10, 10, 1, "Byte", gt, ""));
}

}  // namespace
