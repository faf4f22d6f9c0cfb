// What the raster-format exports compute without a content: the image's
// size and reduced-resolution levels from raster properties (the level
// loop that stops at full resolution for images under 32 pixels a side),
// the SRS identifier's EPSG code, the ESRI names of the fix-ups (tables
// searched by halving) and the projection and units names of the map
// information, on coordinate systems GDAL builds from EPSG codes and WKT.
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cstring>
#include <string>

#include "foundation/com/CVvDecodeBufConfig.h"
#include "foundation/com/CVvRasterProps.h"
#include "foundation/support/CVUtils.h"
#include "zelplugin/raster/CVZelEsriNames.h"
#include "zelplugin/raster/CVZelRaster.h"
#include "zelplugin/raster/CVZelSpatialReference.h"

using namespace Corvane;

namespace {

CVvRasterProps props(uint32_t width, uint32_t height, double minMag) {
  CVvRasterProps p = {};
  p.size = sizeof p;
  p.width = width;
  p.height = height;
  p.samples = 3;
  p.bitsPerSample = 8;
  p.minMag = minMag;
  p.maxMag = 1;
  p.caps = CVV_CAP_SUBSCENE | CVV_CAP_OCTAVE_MAG;
  return p;
}

TEST(ZelLevels, SizesAndReducedLevelCounts) {
  struct Case {
    uint32_t width, height;
    double minMag;
    int32_t levels, reduced;
  } cases[] = {
      {4096, 4096, 1.0 / 16, 5, 4},  // the first trial level (5) gives 128 a side
      {100, 100, 1.0 / 16, 5, 0},    // level 1 gives 50, level 2 25: no level reaches 32 below it
      {349, 352, 1.0 / 32, 6, 2},    // both sides reach 32 at level 3 (44), not at 4 (22)
      {5000, 20, 1.0 / 256, 9, 0},   // under 32 pixels on one side: no reduced levels, no negative count
      {20, 20, 1.0 / 2, 2, 0},
      {64, 64, 1.0, 1, 0},           // full resolution only
      {64, 64, 0.0, 1, 0},           // a minimum magnification that is no magnification
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " min " + std::to_string(c.minMag));
    const CVvRasterProps p = props(c.width, c.height, c.minMag);
    EXPECT_EQ(zelLevelCount(p), c.levels);
    EXPECT_EQ(zelReducedLevelCount(p), c.reduced);
  }
  int32_t w = 0, h = 0;
  zelSizeAtLevel(props(1000, 600, 1.0 / 8), 1, w, h);
  EXPECT_EQ(w, 500);
  EXPECT_EQ(h, 300);
  zelSizeAtLevel(props(1000, 600, 1.0 / 8), 2, w, h);
  EXPECT_EQ(w, 250);
  EXPECT_EQ(h, 150);
  zelSizeAtLevel(props(349, 352, 1.0 / 8), 2, w, h);  // 87.25 x 88
  EXPECT_EQ(w, 87);
  EXPECT_EQ(h, 88);
}

TEST(ZelSpatialReference, EpsgCodeOfTheSrsIdentifier) {
  struct Case {
    const char* srs;
    int code;
  } cases[] = {{"EPSG:4326", 4326}, {"32725", 32725}, {"31983 SIRGAS", 31983}, {"EPSG:", 0},
               {"EPSG:x", 0},       {"WGS84", 0},     {"", 0},                 {nullptr, 0},
               {"-5", 0},           {"99999999999999", 0}};
  for (const Case& c : cases) EXPECT_EQ(zelEpsgCodeOf(c.srs), c.code) << (c.srs ? c.srs : "null");
}

TEST(ZelSpatialReference, TablesAreSortedAndHoldTheNamedRows) {
  for (size_t i = 1; i < kZelOperationMethodCount; ++i)
    ASSERT_LT(kZelOperationMethods[i - 1].operation, kZelOperationMethods[i].operation);
  for (size_t i = 1; i < kZelMethodNameCount; ++i) ASSERT_LT(kZelMethodNames[i - 1].method, kZelMethodNames[i].method);
  for (size_t i = 1; i < kZelDatumNameCount; ++i) ASSERT_LT(kZelDatumNames[i - 1].datum, kZelDatumNames[i].datum);
  for (size_t i = 1; i < kZelSpheroidNameCount; ++i)
    ASSERT_LT(kZelSpheroidNames[i - 1].ellipsoid, kZelSpheroidNames[i].ellipsoid);

  EXPECT_EQ(zelMethodOfOperation(1), 9603);
  EXPECT_EQ(zelMethodOfOperation(16010), 9807);
  EXPECT_EQ(zelMethodOfOperation(0), 0);
  EXPECT_EQ(zelMethodOfOperation(20000), 0);
  int named = 0;
  for (size_t i = 0; i < kZelMethodNameCount; ++i) named += kZelMethodNames[i].esriName != nullptr;
  EXPECT_EQ(named, 18);
  struct Method {
    int32_t code;
    const char* name;
  } methods[] = {{9801, "Lambert_Conformal_Conic"}, {9805, "Mercator"}, {9806, "Cassini"},
                 {9807, "Transverse_Mercator"},     {9812, "Hotine_Oblique_Mercator_Azimuth_Natural_Origin"},
                 {9822, "Albers"},                  {9834, "Cylindrical_Equal_Area"},
                 {9603, nullptr},                   {9600, nullptr}};
  for (const Method& m : methods) {
    const char* got = zelEsriProjectionName(m.code);
    if (m.name == nullptr) EXPECT_EQ(got, nullptr) << m.code;
    else EXPECT_STREQ(got, m.name) << m.code;
  }
  EXPECT_STREQ(zelEsriDatumName(6001), "D_Airy_1830");
  EXPECT_STREQ(zelEsriDatumName(106015), "D_Everest_1830");
  EXPECT_EQ(zelEsriDatumName(5), nullptr);
  struct Spheroid {
    int32_t code;
    const char *name, *axis, *flattening;
  } spheroids[] = {{7001, "Airy_1830", "6377563.396", "299.3249646"},
                   {7019, "GRS_1980", "6378137", "298.257222101"},
                   {7030, "WGS_1984", "6378137", "298.257223563"},
                   {7035, "Sphere", "6371000", "0"},
                   {40008, "Sphere_ARC_INFO", "6370997", "0"},
                   {107036, "GRS_1967_Truncated", "6378160", "298.25"}};
  for (const Spheroid& s : spheroids) {
    const ZelSpheroidName* got = zelEsriSpheroid(s.code);
    ASSERT_NE(got, nullptr) << s.code;
    EXPECT_STREQ(got->esriName, s.name);
    EXPECT_STREQ(got->semiMajorAxis, s.axis);
    EXPECT_STREQ(got->inverseFlattening, s.flattening);
  }
  EXPECT_EQ(zelEsriSpheroid(7000), nullptr);
}

OGRSpatialReference fromEpsg(int code) {
  OGRSpatialReference r;
  EXPECT_EQ(r.importFromEPSG(code), OGRERR_NONE) << code;
  EXPECT_EQ(r.morphToESRI(), OGRERR_NONE);
  return r;
}

TEST(ZelSpatialReference, ProjectionAndUnitsNames) {
  struct Case {
    int epsg;
    const char *projection, *units;
  } cases[] = {
      {31985, "State Plane", "Meters"},    // SIRGAS 2000 / UTM zone 25S: Transverse Mercator
      {3395, "Mercator", "Meters"},        // World Mercator
      {4326, "None", "Degrees"},           // geographic
      {2227, "State Plane", "Feet"},       // California zone 3 (ftUS), Lambert Conformal Conic
      {3035, "Lambert Azimuthal Equal Area", "Meters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epsg);
    const OGRSpatialReference r = fromEpsg(c.epsg);
    EXPECT_EQ(zelProjectionName(&r), c.projection);
    EXPECT_EQ(zelUnitsName(&r), c.units);
  }
  EXPECT_EQ(zelProjectionName(nullptr), "Unknown");
  EXPECT_EQ(zelUnitsName(nullptr), "other");
}

TEST(ZelSpatialReference, FixUpsNameEpsgOnlyNodesTheEsriWay) {
  OGRSpatialReference r;
  ASSERT_EQ(r.importFromWkt("PROJCS[\"x\",GEOGCS[\"g\",DATUM[\"EPSG ID 6001\",SPHEROID[\"EPSG ID 7019\",1,2]],"
                            "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
                            "PROJECTION[\"Transverse_Mercator\"],UNIT[\"metre\",1]]"),
            OGRERR_NONE);
  // GDAL's import writes projection names with underscores; the older form
  // names the operation "EPSG OP <code>".
  r.GetAttrNode("PROJECTION")->GetChild(0)->SetValue("EPSG OP 16010");
  zelFixEsriNames(r);
  EXPECT_STREQ(r.GetAttrValue("PROJECTION"), "Transverse_Mercator");
  EXPECT_STREQ(r.GetAttrValue("DATUM"), "D_Airy_1830");
  const OGR_SRSNode* spheroid = r.GetAttrNode("SPHEROID");
  ASSERT_NE(spheroid, nullptr);
  ASSERT_EQ(spheroid->GetChildCount(), 3);
  EXPECT_STREQ(spheroid->GetChild(0)->GetValue(), "GRS_1980");
  EXPECT_STREQ(spheroid->GetChild(1)->GetValue(), "6378137");
  EXPECT_STREQ(spheroid->GetChild(2)->GetValue(), "298.257222101");

  // An unknown code keeps its text; a spheroid "WGS 84" becomes "WGS 1984".
  OGRSpatialReference w;
  ASSERT_EQ(w.importFromWkt("GEOGCS[\"g\",DATUM[\"EPSG ID 1\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                            "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]"),
            OGRERR_NONE);
  zelFixEsriNames(w);
  EXPECT_STREQ(w.GetAttrValue("DATUM"), "EPSG ID 1");
  EXPECT_STREQ(w.GetAttrValue("SPHEROID"), "WGS 1984");
}

}  // namespace
