// GMLJP2 reading as a user sees it: files that gdal_create and
// gdal_translate made read to the geo coordinates and CRS GDAL itself reads
// from their GML (GDAL_GEOREF_SOURCES=GMLJP2); GMLJP2 v2 opens without GML
// georeferencing; a world file next to the image wins; root instances of our
// own, put into files around a GDAL codestream, show each rule of the
// reading (origin forms, offset vectors, srsName forms, dictionary
// references, axis order, refusals) through the manager's stages and the
// messages of the reading functions; and the decoder component opens such
// files, or refuses them, through COM.
#include <gtest/gtest.h>

#include <ogr_spatialref.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/com/CVComRegistry.h"
#include "jpeg2000/Gmljp2TestUtil.h"
#include "jpeg2000/component/Jpeg2000ComponentIds.h"
#include "jpeg2000/gmljp2/GMLInputSources.h"
#include "jpeg2000/gmljp2/GMLJP2Constants.h"
#include "jpeg2000/gmljp2/GMLJP2Utils.h"
#include "platform/win32/combase.h"
#include "support/CVTestDoubles.h"
#include "support/io_tempdir.h"
#include "testkit/TempRegistry.h"

using namespace Corvane;
using namespace Corvane::gmlkit;
using namespace gmltest;

namespace {

// The tests share one route: a fixture file, or a root instance wrapped around the bare
// codestream, is opened as a GmlFile, a stage is asked for by codestream index, and the stage's
// geo coordinates are compared. The message tests skip the file and call the reading functions
// directly with a log.
class GMLJP2Read : public ::testing::Test {
 protected:
  // Without the fixture files no test here can say anything, so each stops at once with a plain
  // failure.
  void SetUp() override { ASSERT_FALSE(gmlFixtureDir().empty()); }
  cvtest::XmlUp xml;
};

// Compares the reference systems and not their text, so a different spelling of the same CRS
// passes. A null WKT matches no code.
bool isEPSG(const char* wkt, int code) { return wkt != nullptr && cvtest::sameCRS(wkt, epsgWkt(code)); }

// ---------------------------------------------------------------- GDAL's files

TEST_F(GMLJP2Read, GdalCreatedUTMFileGivesItsGrid) {
  GmlFile file(gmlFixture("utm.jp2"));
  ASSERT_EQ(file.status, CV_OK);
  EXPECT_TRUE(file.manager->hasGML());
  CVIRefHolder<CVIImageStage> stage;
  ASSERT_EQ(file.stage(0, stage), CV_OK);
  EXPECT_EQ(stage->getWidth(), 100u);
  EXPECT_EQ(stage->getHeight(), 80u);
  EXPECT_FALSE(stage->isGeoCoordImplicit());
  // Positions are pixel centres: with 30 unit pixels, a corner at 500000, 4100000 gives x = 500000
  // + 15 and y = 4100000 - 15.
  expectGeo(stage->getGeoCoord(), 500015, 4099985, 30, -30, 0, 0, "utm.jp2");
  ASSERT_NE(stage->getGeoCoord().getWKT(), nullptr);
  // Compared as text, unlike the sameCRS checks further down, so a change in how the WKT is
  // written shows up here.
  EXPECT_EQ(std::string(stage->getGeoCoord().getWKT()), epsgWkt(32611));
  // Without its GML the same codestream has no georeferencing at all.
  GmlFile bare(gmlFixture("bare.jp2"));
  CVIRefHolder<CVIImageStage> plain;
  ASSERT_EQ(bare.stage(0, plain), CV_OK);
  EXPECT_FALSE(bare.manager->hasGML());
  EXPECT_TRUE(plain->isGeoCoordImplicit());
}

// Each file reads to what GDAL reads from its GML: EPSG 32611, GDAL's CRS
// dictionary of a US-foot transverse Mercator, and the two northing-first
// systems whose positions GDAL writes latitude (northing) first.
TEST_F(GMLJP2Read, GdalFilesReadAsGdalReadsTheirGML) {
  for (const char* name : {"utm.jp2", "ft.jp2", "geo4326.jp2", "laea3035.jp2"}) {
    SCOPED_TRACE(name);
    const std::string path = gmlFixture(name);
    CVIGeoCoord gdal;
    // GDAL's own reading of the GML is the expected value, so no numbers are repeated here for the
    // four files.
    ASSERT_TRUE(gdalGMLGeoCoord(path, gdal));
    GmlFile file(path);
    ASSERT_EQ(file.status, CV_OK);
    CVIRefHolder<CVIImageStage> stage;
    ASSERT_EQ(file.stage(0, stage), CV_OK);
    const CVIGeoCoord& ours = stage->getGeoCoord();
    expectGeo(ours, gdal.getX(), gdal.getY(), gdal.getXResolution(), gdal.getYResolution(), gdal.getXRotation(),
              gdal.getYRotation(), name);
    // Checked first because the next line passes the pointer on and streams it into the failure
    // message.
    ASSERT_NE(ours.getWKT(), nullptr);
    EXPECT_TRUE(cvtest::sameCRS(ours.getWKT(), gdalGMLWkt(path))) << ours.getWKT();
  }
  // The geographic file: x is the longitude.
  GmlFile geo(gmlFixture("geo4326.jp2"));
  CVIRefHolder<CVIImageStage> stage;
  ASSERT_EQ(geo.stage(0, stage), CV_OK);
  // Fixed numbers in addition to GDAL's, to pin the axis order: half a pixel of 0.01 in from 10
  // east gives x = 10.005, and half a pixel down from 50 north gives y = 49.995. Swapped axes
  // would exchange them.
  expectGeo(stage->getGeoCoord(), 10.005, 49.995, 0.01, -0.01, 0, 0, "geo4326.jp2");
}

TEST_F(GMLJP2Read, GmlV2FileOpensWithoutGMLGeoreferencing) {
  GmlFile file(gmlFixture("v2.jp2"));
  // Version 2 GML is no error: the file opens and its stage is created, but the geo coordinates
  // stay implicit and there is no WKT.
  ASSERT_EQ(file.status, CV_OK);
  CVIRefHolder<CVIImageStage> stage;
  ASSERT_EQ(file.stage(0, stage), CV_OK);
  EXPECT_EQ(stage->getWidth(), 100u);
  EXPECT_TRUE(stage->isGeoCoordImplicit());
  EXPECT_EQ(stage->getGeoCoord().getWKT(), nullptr);
}

TEST_F(GMLJP2Read, WorldFileBesideTheImageWins) {
  IoTempDir dir;
  const std::string image = dir.file("utm.jp2");
  // The image is copied because a world file is found by its place and base name; writing one into
  // the fixture folder would change what the other tests read from utm.jp2.
  cvtest::writeFile(image, cvtest::readFile(gmlFixture("utm.jp2")));
  // World file order is x scale, two rotation terms, y scale, then x and y of the first pixel's
  // centre. Hence 1005, 2995 come last here but first in expectGeo, and need no half pixel shift.
  cvtest::writeFile(dir.file("utm.j2w"), j2ktest::text("10\n0\n0\n-10\n1005\n2995\n"));
  {
    GmlFile file(image);
    CVIRefHolder<CVIImageStage> stage;
    ASSERT_EQ(file.stage(0, stage), CV_OK);
    expectGeo(stage->getGeoCoord(), 1005, 2995, 10, -10, 0, 0, "with world file");
  }
  // With false the world file beside the image is ignored, and the same image falls back to the
  // grid of its GML. This shows that the first result came from the world file.
  GmlFile file(image, false);
  CVIRefHolder<CVIImageStage> stage;
  ASSERT_EQ(file.stage(0, stage), CV_OK);
  expectGeo(stage->getGeoCoord(), 500015, 4099985, 30, -30, 0, 0, "world file not used");
}

// ---------------------------------------------------------------- our own root instances

// A dictionary document for "crsdictionary.gml#crs1": WGS 84 / UTM 33N.
std::string dictionary() { return cvtest::readText(std::string(CV_SOURCE_DIR) + "/tests/jpeg2000/data/utm33n_dictionary.gml"); }

// The CRS a row expects. None means a null WKT on a stage that may still be georeferenced; Local
// means a LOCAL_CS without an EPSG code.
enum class Crs { None, Epsg32611, Epsg32633, Epsg4326, Local };

// One row of the table. The fields are checked in order and a row can end early: when status is
// not CV_OK nothing after it is looked at, and when georeferenced is false geo and crs are
// ignored.
struct ReadCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> documents;  // root instance first
  // Opening the file has to succeed for each row, refused grids included; the refusal shows when
  // the stage is created.
  CV_STATUS status;  // of the stage of codestream 0
  bool georeferenced;
  double geo[6];  // x, y, xRes, yRes, xRot, yRot
  Crs crs;
};

// Wraps a single coverage as the sole document, for the rows that need no dictionary.
std::vector<std::pair<std::string, std::string>> rootOf(const Coverage& c) {
  return {{"gml.root-instance", rootInstance(c)}};
}

TEST_F(GMLJP2Read, RootInstancesReadByTheirRules) {
  // The offset vectors map to the geo fields crosswise: the first gives xRes and yRot, the second
  // xRot and yRes. In the rotated row "20 10" and "-10 20" therefore become xRes 20, yRes 20, xRot
  // -10, yRot 10. Two kinds of trouble are kept apart: a CRS that cannot be resolved costs just
  // the WKT, while a broken grid refuses the stage.
  const ReadCase cases[] = {
      {"pos and EPSG URN", rootOf(Coverage()), CV_OK, true, {500000, 4100000, 30, -30, 0, 0}, Crs::Epsg32611},
      {"coordinates with a comma",
       rootOf(with([](Coverage& c) { c.origin = "<gml:coordinates>500000.0,4100000.0</gml:coordinates>"; })), CV_OK,
       true, {500000, 4100000, 30, -30, 0, 0}, Crs::Epsg32611},
      {"pos over lines and runs of blanks",
       rootOf(with([](Coverage& c) { c.origin = "<gml:pos>\n   500000.0 \t  4100000.0\n  </gml:pos>"; })), CV_OK,
       true, {500000, 4100000, 30, -30, 0, 0}, Crs::Epsg32611},
      {"rotated grid",
       rootOf(with([](Coverage& c) { c.offsetVectors = {"20 10", "-10 20"}; })), CV_OK, true,
       {500000, 4100000, 20, 20, -10, 10}, Crs::Epsg32611},
      {"image URN: a local system",
       rootOf(with([](Coverage& c) { c.srsName = "urn:ogc:def:derivedCRSType:OGC:1.0:image"; })), CV_OK, true,
       {500000, 4100000, 30, -30, 0, 0}, Crs::Local},
      {"crs.unknown: no WKT", rootOf(with([](Coverage& c) { c.srsName = "crs.unknown"; })), CV_OK, true,
       {500000, 4100000, 30, -30, 0, 0}, Crs::None},
      {"empty srsName: no WKT", rootOf(with([](Coverage& c) { c.srsName = ""; })), CV_OK, true,
       {500000, 4100000, 30, -30, 0, 0}, Crs::None},
      {"dictionary reference",
       {{"gml.root-instance", rootInstance(with([](Coverage& c) { c.srsName = "crsdictionary.gml#crs1"; }))},
        {"crsdictionary.gml", dictionary()}},
       CV_OK, true, {500000, 4100000, 30, -30, 0, 0}, Crs::Epsg32633},
      {"absolute dictionary reference",
       {{"gml.root-instance",
         rootInstance(with([](Coverage& c) { c.srsName = "gmljp2://xml/crsdictionary.gml#crs1"; }))},
        {"crsdictionary.gml", dictionary()}},
       CV_OK, true, {500000, 4100000, 30, -30, 0, 0}, Crs::Epsg32633},
      {"dictionary reference to a missing id",
       {{"gml.root-instance", rootInstance(with([](Coverage& c) { c.srsName = "crsdictionary.gml#crs9"; }))},
        {"crsdictionary.gml", dictionary()}},
       CV_OK, true, {500000, 4100000, 30, -30, 0, 0}, Crs::None},
      {"EPSG 4326 URN: latitude first",
       rootOf(with([](Coverage& c) {
         // The URN form follows the authority's axis order, so positions and vectors are swapped
         // on reading: "49.995 10.005" gives x 10.005 and y 49.995, "0 0.01" gives xRes 0.01, and
         // "-0.01 0" gives yRes -0.01.
         c.srsName = "urn:ogc:def:crs:EPSG::4326";
         c.origin = "<gml:pos>49.995 10.005</gml:pos>";
         c.offsetVectors = {"0 0.01", "-0.01 0"};
       })),
       CV_OK, true, {10.005, 49.995, 0.01, -0.01, 0, 0}, Crs::Epsg4326},
      {"EPSG:4326 (not a URN): x first",
       rootOf(with([](Coverage& c) {
         // The short form is taken as x first, so nothing is swapped. The GML numbers differ from
         // the row above, yet both rows must give the same placement.
         c.srsName = "EPSG:4326";
         c.origin = "<gml:pos>10.005 49.995</gml:pos>";
         c.offsetVectors = {"0.01 0", "0 -0.01"};
       })),
       CV_OK, true, {10.005, 49.995, 0.01, -0.01, 0, 0}, Crs::Epsg4326},
      {"a later coverage names codestream 0",
       {{"gml.root-instance",
         rootInstance({{with([](Coverage& c) {
                          // A different origin makes a wrong choice visible: taking the first
                          // coverage would give 1, 2 and not 500000, 4100000.
                          c.fileName = "gmljp2://codestream/1";
                          c.origin = "<gml:pos>1 2</gml:pos>";
                        }),
                        Coverage()}})}},
       CV_OK, true, {500000, 4100000, 30, -30, 0, 0}, Crs::Epsg32611},
      {"an invalid codestream number is skipped",
       {{"gml.root-instance",
         rootInstance({{with([](Coverage& c) { c.fileName = "gmljp2://codestream/x"; }), Coverage()}})}},
       CV_OK, true, {500000, 4100000, 30, -30, 0, 0}, Crs::Epsg32611},
      {"only codestream 1 has a coverage",
       rootOf(with([](Coverage& c) { c.fileName = "gmljp2://codestream/1"; })), CV_OK, false, {}, Crs::None},
      {"a file name of the file scheme ends the search",
       {{"gml.root-instance",
         rootInstance({{with([](Coverage& c) { c.fileName = "file:///data/image.jp2"; }), Coverage()}})}},
       CV_OK, false, {}, Crs::None},
      {"a root instance that does not parse", {{"gml.root-instance", "<gml:FeatureCollection"}}, CV_OK, false, {},
       Crs::None},
      {"a root instance without members",
       {{"gml.root-instance", "<gml:FeatureCollection xmlns:gml=\"http://www.opengis.net/gml\"/>"}}, CV_OK, false,
       {}, Crs::None},
      {"no root instance", {{"other.gml", rootInstance(Coverage())}}, CV_OK, false, {}, Crs::None},
      // Refused: the image does not open with garbage georeferencing.
      {"high x below low x", rootOf(with([](Coverage& c) { c.high = "-5 79"; })), CV_FAILURE, false, {}, Crs::None},
      {"limits of one number", rootOf(with([](Coverage& c) { c.low = "0"; })), CV_FAILURE, false, {}, Crs::None},
      {"limits that are no integers", rootOf(with([](Coverage& c) { c.high = "99.5 79"; })), CV_FAILURE, false, {},
       Crs::None},
      {"an offset vector of one number", rootOf(with([](Coverage& c) { c.offsetVectors = {"30", "0 -30"}; })),
       CV_FAILURE, false, {}, Crs::None},
      {"an offset vector of three numbers",
       rootOf(with([](Coverage& c) { c.offsetVectors = {"30 0 0", "0 -30"}; })), CV_FAILURE, false, {}, Crs::None},
      {"an offset vector with a comma", rootOf(with([](Coverage& c) { c.offsetVectors = {"30,0", "0 -30"}; })),
       CV_FAILURE, false, {}, Crs::None},
      {"an offset vector that is not a number",
       rootOf(with([](Coverage& c) { c.offsetVectors = {"nan 0", "0 -30"}; })), CV_FAILURE, false, {}, Crs::None},
      {"one offset vector", rootOf(with([](Coverage& c) { c.offsetVectors = {"30 0"}; })), CV_FAILURE, false, {},
       Crs::None},
      {"three offset vectors", rootOf(with([](Coverage& c) { c.offsetVectors = {"30 0", "0 -30", "0 0"}; })),
       CV_FAILURE, false, {}, Crs::None},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The bare file has no georeferencing of its own, so whatever a stage reports here comes from
    // the row's documents.
    GmlFile file(assembleJP2(gmlFixture("bare.jp2"), gmlData(c.documents)));
    ASSERT_EQ(file.status, CV_OK);
    CVIRefHolder<CVIImageStage> stage;
    // Fatal on a mismatch, because the lines after the status check use the stage.
    ASSERT_EQ(file.stage(0, stage), c.status);
    if (c.status != CV_OK) {
      // A refused stage must leave the holder empty, not half built.
      EXPECT_FALSE(stage);
      continue;
    }
    EXPECT_EQ(!stage->isGeoCoordImplicit(), c.georeferenced);
    // Implicit geo coordinates are defaults, so there is nothing in them to compare.
    if (!c.georeferenced) continue;
    const CVIGeoCoord& g = stage->getGeoCoord();
    expectGeo(g, c.geo[0], c.geo[1], c.geo[2], c.geo[3], c.geo[4], c.geo[5], c.what);
    switch (c.crs) {
      case Crs::None:
        // The placement above has already been checked; a missing or unresolved CRS leaves it in
        // force and just yields no WKT.
        EXPECT_EQ(g.getWKT(), nullptr);
        break;
      case Crs::Epsg32611:
        EXPECT_TRUE(isEPSG(g.getWKT(), 32611));
        break;
      case Crs::Epsg32633:
        EXPECT_TRUE(isEPSG(g.getWKT(), 32633));
        break;
      case Crs::Epsg4326:
        EXPECT_TRUE(isEPSG(g.getWKT(), 4326));
        break;
      case Crs::Local: {
        ASSERT_NE(g.getWKT(), nullptr);
        // The WKT is parsed again, so the check rests on the kind and name of the system and not
        // on its exact text.
        OGRSpatialReference srs;
        ASSERT_EQ(srs.importFromWkt(g.getWKT()), OGRERR_NONE);
        EXPECT_TRUE(srs.IsLocal());
        EXPECT_STREQ(srs.GetAttrValue("LOCAL_CS"), "UNKNOWN");
        break;
      }
    }
  }
}

// A codestream without a coverage keeps its boxes' georeferencing and
// leaves the other codestreams theirs, in whatever order they are asked.
TEST_F(GMLJP2Read, CodestreamWithoutCoverageLeavesTheOthersTheirs) {
  // Just codestream 1 gets a coverage, while the file is assembled below with two codestreams.
  const std::vector<uint8_t> data = gmlData(
      {{"gml.root-instance", rootInstance(with([](Coverage& c) { c.fileName = "gmljp2://codestream/1"; }))}});
  for (const std::vector<int32_t>& order : {std::vector<int32_t>{0, 1}, std::vector<int32_t>{1, 0}}) {
    SCOPED_TRACE(order[0]);
    // A new file for each order, so that what was read for the first order cannot influence the
    // second.
    GmlFile file(assembleJP2(gmlFixture("bare.jp2"), data, 2));
    ASSERT_EQ(file.status, CV_OK);
    ASSERT_EQ(file.manager->getNumberOfImages(), 2);
    for (int32_t index : order) {
      CVIRefHolder<CVIImageStage> stage;
      ASSERT_EQ(file.stage(index, stage), CV_OK);
      EXPECT_EQ(stage->isGeoCoordImplicit(), index == 0);
      if (index == 1) expectGeo(stage->getGeoCoord(), 500000, 4100000, 30, -30, 0, 0, "codestream 1");
    }
    // This holds whichever codestream was asked last: finding no coverage for codestream 0 does
    // not make the manager forget the GML.
    EXPECT_TRUE(file.manager->hasGML());
  }
  // Two coverages: each codestream its own.
  GmlFile both(assembleJP2(
      gmlFixture("bare.jp2"),
      gmlData({{"gml.root-instance",
                rootInstance({{with([](Coverage& c) {
                   // The coverage for codestream 1 is listed first, so a reader that matched by
                   // position and not by file name would swap the two placements.
                   c.fileName = "gmljp2://codestream/1";
                   c.origin = "<gml:pos>7 8</gml:pos>";
                 })},
                              {Coverage()}})}}),
      2));
  CVIRefHolder<CVIImageStage> s0, s1;
  ASSERT_EQ(both.stage(0, s0), CV_OK);
  ASSERT_EQ(both.stage(1, s1), CV_OK);
  expectGeo(s0->getGeoCoord(), 500000, 4100000, 30, -30, 0, 0, "codestream 0");
  expectGeo(s1->getGeoCoord(), 7, 8, 30, -30, 0, 0, "codestream 1");
}

TEST_F(GMLJP2Read, ManagerBeforeInitialisation) {
  // Created but not initialised. createStage has to answer with its own status and leave the
  // pointer null, and release is still the way to dispose of the manager.
  GMLJP2ReaderManager* manager = GMLJP2ReaderManager::create();
  CVIImageStage* stage = nullptr;
  EXPECT_EQ(manager->createStage(0, stage), CV_GMLJP2_NOT_INITIALIZED);
  EXPECT_EQ(stage, nullptr);
  manager->release();
}

// tools/j2kgeo prints what the reader makes of each codestream.
TEST_F(GMLJP2Read, J2kgeoPrintsEachCodestream) {
  // Runs the program from the build tree, so the tool has to be built before this test.
  const std::string tool = std::string(CV_BINARY_DIR) + "/bin/j2kgeo";
  const std::string out = cvtest::capture("'" + tool + "' '" + gmlFixture("utm.jp2") + "'");
  // The whole output is compared, so a change to a label, the number format or the line breaks in
  // the tool has to be made here too.
  EXPECT_EQ(out, "codestream 0: 100 x 80\n  geo: x 500015 y 4099985 xres 30 yres -30 xrot 0 yrot 0\n  wkt: " +
                     epsgWkt(32611) + "\n");
  IoTempDir dir;
  const std::string two = dir.file("two.jp2");
  // Two codestreams with a coverage for the second alone, so that one output shows both the "none"
  // lines and a full placement.
  cvtest::writeFile(two, assembleJP2(gmlFixture("bare.jp2"),
                                     gmlData(rootOf(with([](Coverage& c) { c.fileName = "gmljp2://codestream/1"; }))),
                                     2));
  EXPECT_EQ(cvtest::capture("'" + tool + "' '" + two + "'"),
            "codestream 0: 100 x 80\n  geo: none\n  wkt: none\n"
            "codestream 1: 100 x 80\n  geo: x 500000 y 4100000 xres 30 yres -30 xrot 0 yrot 0\n  wkt: " +
                epsgWkt(32611) + "\n");
  // Exit statuses: 1 for a file that is no JPEG 2000, 2 for bad usage.
  EXPECT_EQ(std::system(("'" + tool + "' '" + gmlFixture("created.tif") + "' 2>/dev/null").c_str()), 1 << 8);
  // On POSIX, system() returns a wait status with the exit code in bits 8 to 15, so exit code 2
  // arrives as 2 << 8 = 512 and exit code 1 as 256.
  EXPECT_EQ(std::system(("'" + tool + "' 2>/dev/null").c_str()), 2 << 8);
}

// ---------------------------------------------------------------- messages

TEST_F(GMLJP2Read, CoverageSearchTellsWhyItFoundNone) {
  GMLDocumentBuilder builder;
  // Each way of finding nothing has its own message and level. The found row carries an empty
  // message and level -1, which are not looked at.
  const struct {
    const char* what;
    std::string text;  // empty: no document
    int32_t index;
    bool found;
    const char* message;
    int level;
  } cases[] = {
      {"no document", "", 0, false, "no root found (root)", CV_LOG_ERROR},
      {"no members", "<gml:FeatureCollection xmlns:gml=\"http://www.opengis.net/gml\"/>", 0, false,
       "could not get second feature collection (childFeatures)", CV_LOG_ERROR},
      {"a member without members",
       "<gml:FeatureCollection xmlns:gml=\"http://www.opengis.net/gml\"><gml:featureMember><gml:FeatureCollection/>"
       "</gml:featureMember></gml:FeatureCollection>",
       0, false, "Error parsing the gml.  Ignoring...", CV_LOG_WARNING},
      {"a file name of another scheme",
       rootInstance(with([](Coverage& c) { c.fileName = "http://host/x.jp2"; })), 0, false,
       "Malformed gml:fileName element [http://host/x.jp2] Ignoring gml.root-instance", CV_LOG_WARNING},
      {"an invalid codestream number", rootInstance(with([](Coverage& c) { c.fileName = "gmljp2://codestream/a7"; })),
       0, false, "invalid codestream uri gmljp2://codestream/a7", CV_LOG_ERROR},
      {"codestream 3", rootInstance(with([](Coverage& c) { c.fileName = "gmljp2://codestream/3"; })), 3, true, "",
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty text stands for a null document, which the search must report and not dereference.
    GMLDocument* document = c.text.empty() ? nullptr : cvtest::parseText(builder, c.text);
    cvtest::TestLog log;
    // The third argument chooses the accessor: with false just gml:featureMember elements are
    // followed, with true gml:featureMembers as well, as the pair of checks at the end shows.
    const GMLRectifiedGridCoverage coverage = GMLJP2Utils::findCoverage(document, c.index, false, log.writer());
    EXPECT_EQ(bool(coverage), c.found);
    if (!c.found) {
      EXPECT_TRUE(log.has(c.message, c.level)) << log.all();
    }
  }
  // The feature accessor finds featureMembers too.
  GMLDocument* members = cvtest::parseText(
      builder, "<gml:FeatureCollection xmlns:gml=\"http://www.opengis.net/gml\"><gml:featureMembers>"
               "<gml:FeatureCollection><gml:featureMember>" +
                   coverageText(Coverage()) +
                   "</gml:featureMember></gml:FeatureCollection></gml:featureMembers></gml:FeatureCollection>");
  // The outer collection uses featureMembers, so the same document is found with true and not with
  // false. Both calls also pass a null log writer, which the search accepts.
  EXPECT_TRUE(GMLJP2Utils::findCoverage(members, 0, true, nullptr));
  EXPECT_FALSE(GMLJP2Utils::findCoverage(members, 0, false, nullptr));
}

TEST_F(GMLJP2Read, CoverageToGeoCoordTellsWhatItRefuses) {
  GMLDocumentBuilder builder;
  cvtest::TestLog log;
  CVIGeoCoord geo;
  // A default constructed coverage wraps no element. It is refused with CV_FAILURE and logged at
  // the critical level, above the errors used for malformed input.
  EXPECT_EQ(GMLJP2Utils::coverageToGeoCoord(GMLRectifiedGridCoverage(), geo, nullptr, log.writer()), CV_FAILURE);
  EXPECT_TRUE(log.has("null pointer rgCoverage in file GMLJP2Utils", CV_LOG_CRITICAL)) << log.all();

  // Goes through the same search as the reader, for codestream 0, so the cases start from a
  // coverage that was found and fail just in the conversion.
  auto coverageOf = [&](const Coverage& c) {
    GMLDocument* d = cvtest::parseText(builder, rootInstance(c));
    return GMLJP2Utils::findCoverage(d, 0, false, nullptr);
  };
  // Sizes are high - low + 1. With a low limit of 0, a high of -1 gives height 0, which is
  // refused. The 64-bit extremes give a width of 2^64 - 1, which does not fit a signed 64-bit
  // number and must be refused, not wrapped. An unrecognised SRS is just a warning and the status
  // stays CV_OK.
  const struct {
    Coverage coverage;
    CV_STATUS status;
    const char* message;
    int level;
  } cases[] = {
      {with([](Coverage& c) { c.high = "99 -1"; }), CV_FAILURE, "invalid dimensions ((gWidth>0&&gHeight>0))",
       CV_LOG_ERROR},
      {with([](Coverage& c) { c.high = "99 79 5"; }), CV_FAILURE, "malformed grid envelope", CV_LOG_ERROR},
      {with([](Coverage& c) { c.high = "9223372036854775807 79"; c.low = "-9223372036854775807 0"; }), CV_FAILURE,
       "invalid dimensions", CV_LOG_ERROR},
      {with([](Coverage& c) { c.offsetVectors = {"30 0", "0"}; }), CV_FAILURE, "malformed offset vectors",
       CV_LOG_ERROR},
      {with([](Coverage& c) { c.srsName = "no such reference system"; }), CV_OK, "unrecognised SRS \"no such reference system\"",
       CV_LOG_WARNING},
      {Coverage(), CV_OK, "WKT: PROJCS[\"WGS 84 / UTM zone 11N\"", CV_LOG_DEBUG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The log is shared by the cases, so without this a message from an earlier case could satisfy
    // the check.
    log.clear();
    EXPECT_EQ(GMLJP2Utils::coverageToGeoCoord(coverageOf(c.coverage), geo, nullptr, log.writer()), c.status);
    EXPECT_TRUE(log.has(c.message, c.level)) << log.all();
  }
  // A grid without limits.
  GMLDocument* noLimits = cvtest::parseText(
      builder, "<gml:RectifiedGridCoverage xmlns:gml=\"http://www.opengis.net/gml\"><gml:rectifiedGridDomain>"
               "<gml:RectifiedGrid/></gml:rectifiedGridDomain></gml:RectifiedGridCoverage>");
  log.clear();
  // The coverage element is the document's root here, so it is wrapped directly without a search
  // through collections.
  EXPECT_EQ(GMLJP2Utils::coverageToGeoCoord(GMLRectifiedGridCoverage(noLimits->root()), geo, nullptr, log.writer()),
            CV_FAILURE);
  EXPECT_TRUE(log.has("grid envelope not found (ge!=NULL)", CV_LOG_ERROR)) << log.all();
}

TEST_F(GMLJP2Read, SrsNamesToOGR) {
  // Builds the box structure of a GMLJP2 file in memory: a "gml.data" association holding labelled
  // XML boxes, with the root instance before the dictionary. The dictionary references in the
  // table are resolved against this list.
  JPXBoxList boxes;
  {
    const std::string d = dictionary();
    JPXBoxAssoc* data = makeLabelledAssoc("gml.data");
    // The root instance is a placeholder, since srsNameToOGR is given the name directly; 4 is the
    // length of "<a/>" without its terminator.
    data->addChild(makeLabelledXMLBox("gml.root-instance", "<a/>", 4));
    data->addChild(makeLabelledXMLBox("crsdictionary.gml", d.data(), d.size()));
    boxes.append(data);
  }
  // Three outcomes are told apart: a name that says nothing gives CV_GMLJP2_NO_SRS_NAME, a name
  // that cannot be resolved gives CV_FAILURE with a message, and a URN for something other than a
  // CRS gives CV_OK but sets nothing. The version in a URN, as in EPSG:6.6:4326, does not change
  // the result.
  const struct {
    const char16_t* name;
    CV_STATUS status;
    int epsg;             // 0: no check of the CRS; -1: left empty
    const char* message;  // level 3, or null
  } cases[] = {
      {nullptr, CV_GMLJP2_NO_SRS_NAME, -1, nullptr},
      {u"", CV_GMLJP2_NO_SRS_NAME, -1, nullptr},
      {u"crs.unknown", CV_GMLJP2_NO_SRS_NAME, -1, nullptr},
      {u"urn:ogc:def:crs:EPSG::32611", CV_OK, 32611, nullptr},
      {u"urn:ogc:def:crs:EPSG:6.6:4326", CV_OK, 4326, nullptr},
      {u"urn:ogc:def:uom:EPSG::9001", CV_OK, -1, nullptr},
      {u"urn:ogc:def:crs:EPSG::999999", CV_FAILURE, -1, "failed setting SRS authority EPSG, code 999999"},
      {u"EPSG:32611", CV_OK, 32611, nullptr},
      {u"crsdictionary.gml#crs1", CV_OK, 32633, nullptr},
      {u"crsdictionary.gml", CV_FAILURE, -1, "srsName needs an id (crsdictionary.gml)"},
      {u"missing.gml#crs1", CV_FAILURE, -1, "unable to load GML doc for SRS definition (missing.gml#crs1)"},
      {u"crsdictionary.gml#nothere", CV_FAILURE, -1, "unable to get SRS node with id nothere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? toUtf8(c.name) : "null");
    cvtest::TestLog log;
    GMLJPXInputSourceFactory factory(&boxes, nullptr);
    OGRSpatialReference srs;
    EXPECT_EQ(GMLJP2Utils::srsNameToOGR(c.name, nullptr, srs, &factory, log.writer()), c.status);
    if (c.epsg > 0) {
      // exportToWkt allocates the string and the caller frees it with CPLFree. It starts null so
      // that a failed export is caught by isEPSG.
      char* wkt = nullptr;
      srs.exportToWkt(&wkt);
      EXPECT_TRUE(isEPSG(wkt, c.epsg)) << (wkt ? wkt : "");
      CPLFree(wkt);
    }
    if (c.epsg < 0) {
      // Holds for the failures too: an unresolved name must not leave a partly set CRS behind.
      EXPECT_TRUE(srs.IsEmpty());
    }
    if (c.message != nullptr) {
      EXPECT_TRUE(log.has(c.message, CV_LOG_ERROR)) << log.all();
    }
  }
  // The image URN: a local system named "UNKNOWN".
  OGRSpatialReference local;
  // Passing no factory works because this URN is answered without loading a document.
  EXPECT_EQ(GMLJP2Utils::srsNameToOGR(u"urn:ogc:def:derivedCRSType:OGC:1.0:image", nullptr, local, nullptr, nullptr),
            CV_OK);
  EXPECT_TRUE(local.IsLocal());
  EXPECT_STREQ(local.GetAttrValue("LOCAL_CS"), "UNKNOWN");
}

// ---------------------------------------------------------------- through COM

class GMLJP2Component : public ::testing::Test {
 protected:
  // Just the decoder's module is registered, since these tests create no other component. As in
  // the manager tests, GMLJP2 files are the input, but the result is read through COM interfaces.
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    s_registry = new TempRegistry();
    s_registered = s_registry->regsvr({CV_MODULE_cv_lib_dt_jp2}) == 0;
  }
  static void TearDownTestSuite() {
    delete s_registry;
    s_registry = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_registered);
    ASSERT_FALSE(gmlFixtureDir().empty());
  }
  // The result of Init goes to hr unchecked, because one test expects it to fail. The content is
  // returned even then, so the caller releases it in both cases. If creation fails, hr is left as
  // it was.
  static ICVContentImp* openFile(const std::string& path, HRESULT& hr) {
    ICVContentImp* imp = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_CVJPEG2000Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_ICVContentImp,
                               reinterpret_cast<void**>(&imp)),
              S_OK);
    if (imp == nullptr) return nullptr;
    Corvane::testing::CVTestDataSource* source = new Corvane::testing::CVTestDataSource();
    source->Init(("file://" + path).c_str(), nullptr);
    EXPECT_EQ(imp->SetDataSource(source), S_OK);
    source->Release();
    hr = imp->Init();
    return imp;
  }
  static TempRegistry* s_registry;
  static bool s_registered;
};

TempRegistry* GMLJP2Component::s_registry = nullptr;
bool GMLJP2Component::s_registered = false;

TEST_F(GMLJP2Component, DecoderGivesTheGMLPlacement) {
  const std::string path = gmlFixture("utm.jp2");
  // Starts as a failure, so the S_OK expected below can only have come from Init.
  HRESULT hr = E_FAIL;
  ICVContentImp* content = openFile(path, hr);
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(hr, S_OK);
  ICVGeoSpatialInfo* geo = nullptr;
  ASSERT_EQ(content->FindInterface(IID_ICVGeoSpatialInfo, reinterpret_cast<void**>(&geo)), S_OK);
  CVvSpatialDomain domain;
  EXPECT_EQ(geo->GetSpatialDomain(&domain), S_OK);
  // Despite the field's name this is the centre of the upper left pixel, the same 500015, 4099985
  // that the manager's stage gives for this file.
  EXPECT_NEAR(domain.upperLeftX, 500015, 1e-6);
  EXPECT_NEAR(domain.upperLeftY, 4099985, 1e-6);
  EXPECT_NEAR(domain.resolutionX, 30, 1e-9);
  EXPECT_NEAR(domain.resolutionY, -30, 1e-9);
  ICVGeoSpatialReference* ref = nullptr;
  EXPECT_EQ(geo->GetSpatialReference(&ref), S_OK);
  ASSERT_NE(ref, nullptr);
  // Asserted before the comparison, which needs a string to read.
  ASSERT_NE(ref->GetWKT(), nullptr);
  EXPECT_TRUE(cvtest::sameCRS(ref->GetWKT(), gdalGMLWkt(path)));
  ref->Release();
  geo->Release();
  content->Release();
}

TEST_F(GMLJP2Component, DecoderRefusesAMalformedGrid) {
  IoTempDir dir;
  const std::string path = dir.file("bad.jp2");
  cvtest::writeFile(path, assembleJP2(gmlFixture("bare.jp2"),
                                      gmlData(rootOf(with([](Coverage& c) { c.high = "-5 79"; })))));
  // Starts as S_OK, the opposite of the expected result, so E_FAIL must have been set by Init.
  HRESULT hr = S_OK;
  ICVContentImp* content = openFile(path, hr);
  ASSERT_NE(content, nullptr);
  // The manager opens such a file and refuses the stage; through the component the refusal already
  // shows in Init, as a plain E_FAIL. The content object still exists and has to be released.
  EXPECT_EQ(hr, E_FAIL);
  content->Release();
}

}  // namespace
