// The .aux files of GeoRaster objects: objects stored by georaster-load from
// GeoTIFFs that GDAL made, read through the process's login, give the
// bytes gdal_create -of HFA -co AUX=YES -co FORCETOPESTRING=YES writes for
// the same size, bands, type, corners and coordinate system, and gdalinfo
// -json shows them. The database's own SRIDs keep their coordinate system,
// SRID 0 or one GDAL cannot read gives none, 64-bit raster ids name their
// own object, and failures keep an earlier .aux as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "BrowseTestUtil.h"
#include "GeoRasterTestUtil.h"
#include "browsecommand/files/CVGeoRasterAux.h"
#include "browsecommand/session/CVBrowseSession.h"
#include "foundation/io/CVFilePath.h"
#include "imagepipeline/core/CVIPixel.h"

using namespace Corvane;
using namespace cvtest;

namespace {

// GeoTIFFs made by gdal_create once per build. Their resolutions are ones
// whose inverse the stored polynomial model (15 significant digits) keeps
// exactly, so the objects read back the very same geotransform.
struct Source {
  const char* file;
  int width, height, bands;
  const char* type;  // GDAL's name
  double ulx, uly, lrx, lry;
  const char* srs;  // "" for none
};
const Source kSources[] = {
    {"wgs84.tif", 40, 30, 3, "Byte", 10.0, 50.0, 14.0, 47.0, "EPSG:4326"},
    {"utm16.tif", 30, 18, 2, "UInt16", 500000.0, 4200000.0, 500300.0, 4199820.0, "EPSG:32633"},
    {"utmfloat.tif", 25, 20, 1, "Float32", 600000.0, 4100000.0, 600500.0, 4099600.0, "EPSG:32633"},
    {"sirgas.tif", 33, 21, 1, "Int16", 288768.0, 9120768.0, 289824.0, 9120096.0, "EPSG:31985"},
    {"plain.tif", 16, 12, 1, "Byte", 0.0, 12.0, 16.0, 0.0, ""},
};

std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string createOptions(const Source& s) {
  return "-outsize " + std::to_string(s.width) + " " + std::to_string(s.height) + " -bands " +
         std::to_string(s.bands) + " -ot " + s.type + " -a_ullr " + number(s.ulx) + " " + number(s.uly) + " " +
         number(s.lrx) + " " + number(s.lry);
}

const std::string& sourceDir() {
  static const std::string dir = sharedFixtureDir("browse-aux", [](const std::string& d) {
    for (const Source& s : kSources)
      if (!run("gdal_create -q -of GTiff " + createOptions(s) +
               (*s.srs ? " -a_srs " + std::string(s.srs) : std::string()) + " -burn 7 '" + d + "/" + s.file + "'"))
        return false;
    return true;
  });
  return dir;
}

// What GDAL's own tool writes for the source with the coordinate system srs
// (an SRS text gdal_create takes; "" for none).
std::string referenceAux(const IoTempDir& dir, const Source& s, const std::string& srs) {
  const std::string path = dir.file("reference.aux");
  std::remove(path.c_str());
  const std::string cmd = "gdal_create -q -of HFA -co AUX=YES -co FORCETOPESTRING=YES " + createOptions(s) +
                          (srs.empty() ? std::string() : " -a_srs " + quoted(srs)) + " '" + path + "'";
  EXPECT_TRUE(run(cmd)) << cmd;
  return readWholeFile(path);
}

// What gdalinfo -json says of a file: "W x H, N bands of TYPE, gt a b c d e
// f, EPSG:n" (or "no coordinate system", or what its name says).
std::string gdalinfoSummary(const std::string& file) {
  const char script[] =
      "import json,re,sys\n"
      "d=json.load(sys.stdin)\n"
      "w=d.get('coordinateSystem',{}).get('wkt','')\n"
      "ids=re.findall(r'ID\\[\"EPSG\",(\\d+)\\]\\]$',w)\n"
      "crs='EPSG:'+ids[0] if ids else ('no coordinate system' if not w else 'named '+re.search(r'\"([^\"]*)\"',w).group(1))\n"
      "print('%dx%d, %d bands of %s, gt %s, %s'%(d['size'][0],d['size'][1],len(d['bands']),d['bands'][0]['type'],"
      "' '.join('%.10g'%v for v in d['geoTransform']),crs))\n";
  IoTempDir dir;
  dir.write("summary.py", script);
  std::string out = capture("gdalinfo -json '" + file + "' | /usr/bin/python3 '" + dir.file("summary.py") + "'");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class GeoRasterAux : public GeoRasterTest {
 protected:
  void SetUp() override {
    GeoRasterTest::SetUp();
    ASSERT_FALSE(sourceDir().empty());
    // raster ids beyond 32 bits in the key column too
    ASSERT_TRUE(db.exec("ALTER TABLE \"SCOTT\".\"IMAGES\" ALTER COLUMN \"ID\" TYPE bigint"));
    ASSERT_EQ(browseConnection().initialize("scott", pgPassword("scott").c_str(), db.instance().c_str()), 0u);
    ASSERT_EQ(browseConnection().connect(), 0u);
  }
  void TearDown() override { browseConnection().cleanup(); }

  void load(const Source& s, int64_t id) {
    const std::string command = "CV_GEORASTER_PASSWORD=" + quoted(pgPassword("scott")) + " '" + CV_GEORASTER_LOAD +
                                "' -q -d '" + db.hostPortInstance() + "' -i " + std::to_string(id) + " '" +
                                sourceDir() + "/" + s.file + "' 2>&1";
    const std::string out = capture(command);
    ASSERT_EQ(out, "") << command;
  }
  // Sets the SRID an object's document names.
  void setSrid(int64_t id, uint32_t from, uint32_t to) {
    ASSERT_TRUE(db.exec("UPDATE \"SCOTT\".\"IMAGES\" SET \"RASTER\".metadata = XMLPARSE(DOCUMENT replace("
                        "XMLSERIALIZE(DOCUMENT (\"RASTER\").metadata AS text), '<SRID>" +
                        std::to_string(from) + "</SRID>', '<SRID>" + std::to_string(to) +
                        "</SRID>')) WHERE (\"RASTER\").rasterid = " + std::to_string(id)));
    ASSERT_EQ(storedText(id, "//g:spatialReferenceInfo/g:SRID/text()"), std::to_string(to));
  }
  // A coordinate system row of the database's own.
  void addSrs(uint32_t srid, const std::string& wkt) {
    ASSERT_TRUE(db.exec("INSERT INTO mdsys.cs_srs (srid, wktext) VALUES (" + std::to_string(srid) + ", $w$" + wkt +
                        "$w$)"));
  }
  std::string zel(const std::string& name) const { return tmp.file(name + ".zel"); }
  std::string aux(const std::string& name) const { return tmp.read(name + ".aux"); }

  IoTempDir tmp;
};

TEST_F(GeoRasterAux, SameBytesAsGdalForStoredObjects) {
  const struct {
    const Source& source;
    int64_t id;
    const char* shown;  // gdalinfo -json of the .aux
  } cases[] = {
      {kSources[0], 101, "40x30, 3 bands of Byte, gt 10 0.1 0 50 0 -0.1, EPSG:4326"},
      // 64-bit raster ids: the object and the one its low 32 bits name
      {kSources[1], 5000000000, "30x18, 2 bands of UInt16, gt 500000 10 0 4200000 0 -10, EPSG:32633"},
      {kSources[2], 705032704, "25x20, 1 bands of Float32, gt 600000 20 0 4100000 0 -20, EPSG:32633"},
      {kSources[3], 104, "33x21, 1 bands of Int16, gt 288768 32 0 9120768 0 -32, named SIRGAS 2000 / UTM zone 25S"},
      {kSources[4], 105, "16x12, 1 bands of Byte, gt 0 1 0 12 0 -1, no coordinate system"},
  };
  for (const auto& c : cases) load(c.source, c.id);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.file);
    const std::string name = std::to_string(c.id);
    ASSERT_EQ(writeAuxForGeoRaster(c.id, "IMAGES_RDT", zel(name).c_str()), 0u);
    EXPECT_TRUE(aux(name) == referenceAux(tmp, c.source, c.source.srs)) << "differs from gdal_create";
    EXPECT_EQ(gdalinfoSummary(tmp.file(name + ".aux")), c.shown);
  }
  // the source GeoTIFF itself reads the same
  EXPECT_EQ(gdalinfoSummary(sourceDir() + "/wgs84.tif"), cases[0].shown);
}

TEST_F(GeoRasterAux, TheDatabasesCoordinateSystemIsWritten) {
  // Oracle's own WGS 84 (8307), which no EPSG table knows
  const std::string oracleWgs84 =
      "GEOGCS [ \"Longitude / Latitude (WGS 84)\", DATUM [\"WGS 84\", SPHEROID [\"WGS 84\", 6378137, "
      "298.257223563]], PRIMEM [ \"Greenwich\", 0.000000 ], UNIT [\"Decimal Degree\", 0.01745329251994330]]";
  addSrs(8307, oracleWgs84);
  // an SRID that is an EPSG code of another system in the EPSG tables
  addSrs(2193, db.scalar("SELECT wktext FROM mdsys.cs_srs WHERE srid = 31985"));
  // one whose text GDAL cannot read
  addSrs(990001, "PROJCS[\"broken\",GEOGCS[");
  load(kSources[0], 201);
  setSrid(201, 4326, 8307);
  load(kSources[3], 202);
  setSrid(202, 31985, 2193);
  load(kSources[0], 203);
  setSrid(203, 4326, 990001);

  const struct {
    int64_t id;
    const Source& source;
    std::string referenceSrs;
    const char* shown;
  } cases[] = {
      {201, kSources[0], oracleWgs84, "40x30, 3 bands of Byte, gt 10 0.1 0 50 0 -0.1, EPSG:4326"},
      {202, kSources[3], "EPSG:31985",
       "33x21, 1 bands of Int16, gt 288768 32 0 9120768 0 -32, named SIRGAS 2000 / UTM zone 25S"},
      {203, kSources[0], "", "40x30, 3 bands of Byte, gt 10 0.1 0 50 0 -0.1, no coordinate system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string name = std::to_string(c.id);
    ASSERT_EQ(writeAuxForGeoRaster(c.id, "IMAGES_RDT", zel(name).c_str()), 0u);
    EXPECT_TRUE(aux(name) == referenceAux(tmp, c.source, c.referenceSrs)) << "differs from gdal_create";
    EXPECT_EQ(gdalinfoSummary(tmp.file(name + ".aux")), c.shown);
  }
}

TEST_F(GeoRasterAux, FailuresKeepAnEarlierAux) {
  load(kSources[0], 301);
  load(kSources[0], 302);
  setSrid(302, 4326, 990002);  // no row names this SRID
  ASSERT_EQ(mkdir(tmp.file("folder.aux").c_str(), 0700), 0);
  const struct {
    const char* name;
    int64_t id;
    std::string zelPath;
    CV_STATUS expected;
  } cases[] = {
      {"no such object", 399, zel("a"), 53318},
      {"another raster data table", 301, zel("a"), 53318},
      {"an SRID without a coordinate system row", 302, zel("a"), 53318},
      {"the .aux is a folder", 301, zel("folder"), (CV_STATUS)EISDIR},
      {"a missing folder", 301, tmp.file("missing/x.zel"), (CV_STATUS)ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(tmp.write("a.aux", "an earlier aux"));
    const char* table = std::string(c.name) == "another raster data table" ? "OTHER_RDT" : "IMAGES_RDT";
    EXPECT_EQ(writeAuxForGeoRaster(c.id, table, c.zelPath.c_str()), c.expected);
    EXPECT_EQ(tmp.read("a.aux"), "an earlier aux");
  }
  EXPECT_EQ(treeOf(tmp.path()), (std::vector<std::string>{"a.aux", "folder.aux/"}));
  // a null text
  EXPECT_EQ(writeAuxForGeoRaster(301, nullptr, zel("a").c_str()), 3u);
  EXPECT_EQ(writeAuxForGeoRaster(301, "IMAGES_RDT", nullptr), 3u);
}

// 64-bit integer samples cannot be written: status 1, an earlier .aux kept,
// and no empty one left when there was none.
TEST(GeoRasterAuxImage, SixtyFourBitIntegersGiveStatusOne) {
  IoTempDir tmp;
  for (CVIDataType type : {CVIDataType::Sint64, CVIDataType::Uint64}) {
    ImageRef<GeoRasterImage> image(GeoRasterImage::create());
    ASSERT_TRUE(image);
    ASSERT_EQ(image->setProperties(CVIPixel(CVIColorSpace::Grayscale, 1, type), 10, 8, 0), 0u);
    EXPECT_EQ(writeAuxForImage(*image, CVFileSpec(tmp.file("new.zel").c_str())), 1u);
    ASSERT_TRUE(tmp.write("old.aux", "an earlier aux"));
    EXPECT_EQ(writeAuxForImage(*image, CVFileSpec(tmp.file("old.zel").c_str())), 1u);
    EXPECT_EQ(tmp.read("old.aux"), "an earlier aux");
  }
  EXPECT_EQ(treeOf(tmp.path()), (std::vector<std::string>{"old.aux"}));
  // the same image with 16-bit samples is written
  ImageRef<GeoRasterImage> image(GeoRasterImage::create());
  ASSERT_EQ(image->setProperties(CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Sint16), 10, 8, 0), 0u);
  EXPECT_EQ(writeAuxForImage(*image, CVFileSpec(tmp.file("old.zel").c_str())), 0u);
  EXPECT_EQ(gdalinfoSummary(tmp.file("old.aux")), "10x8, 1 bands of Int16, gt -0.5 1 0 7.5 0 -1, no coordinate system");
}

}  // namespace
