// saveProperties against GeoRaster objects in the test database, read back
// by PostgreSQL's own XPath (so the stored text is namespace-correct XML)
// and by loadProperties: round trips, the georeferencing and extent
// vectors, the blocking and pyramid rules, no-data values, SRIDs from WKT
// authorities, and the failures.
#include <gtest/gtest.h>

#include <cmath>

#include "GeoRasterTestUtil.h"
#include "georaster/model/GeoRasterStatus.h"

using namespace Corvane;
using namespace cvtest;

namespace {

// Checks what saveProperties stores for a GeoRaster object by saving an image, committing, and
// then reading the stored XML and extent with SQL or loading them into a second image. The fixture
// gives each test a fresh object with plain settings, and a test overrides what it needs before it
// saves. Most tests run a table of cases, with one new object id per case, so an expected value
// can later be looked up by its id. The last test skips the database and compares the serialized
// text itself. Expected texts are exact, so number formatting and element order count as part of
// the result.
class MetadataWrite : public GeoRasterTest {
 protected:
  // A new object id (no metadata yet) and an image of it with the given
  // properties: no geo coordinates set, blocks of 256 x 256 x bands.
  ImageRef<GeoRasterImage> newImage(int64_t id, uint16_t bands = 3, CVIDataType type = CVIDataType::Uint8,
                                    uint32_t width = 30, uint32_t height = 20) {
    // The row has to exist before openImage can find it by id; passing nullptr leaves it without
    // metadata, so whatever a test reads back was written by its own save.
    insertObject(id, nullptr);
    auto image = openImage(id);
    // Three bands give RGB and one gives Grayscale; other counts, two included, become
    // Multispectral.
    const CVIColorSpace space = bands == 1   ? CVIColorSpace::Grayscale
                                : bands == 3 ? CVIColorSpace::RGB
                                             : CVIColorSpace::Multispectral;
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and so cannot
    // be used in a function that returns an image.
    EXPECT_EQ(image->setProperties(CVIPixel(space, bands, type), width, height, 0), 0u);
    // The band block equals the band count, so by default one block spans all bands. Callers
    // change this and the two settings below after newImage returns; setting them earlier is
    // impossible, as the image does not exist yet.
    image->setBlockSizes(256, 256, bands);
    image->setInterleaving(GeoRasterInterleaving::BIP);
    image->setCompression(GeoRasterCompression::None);
    return image;
  }
  // The stored extent: SRID (or NULL) and the four ordinates.
  std::string extent(int64_t id) {
    // Joins SRID, ordinates, element info, geometry type and raster type with blanks, as in "32633
    // {95,5,395,205} {1,1003,3} 2003 21001". The coalesce is needed because in SQL a NULL joined
    // to text makes the whole result NULL, which would hide the other four parts.
    return db.scalar(
        "SELECT coalesce(((\"RASTER\").spatialextent).sdo_srid::text, 'NULL') || ' ' || "
        "((\"RASTER\").spatialextent).sdo_ordinates::text || ' ' || "
        "((\"RASTER\").spatialextent).sdo_elem_info::text || ' ' || "
        "((\"RASTER\").spatialextent).sdo_gtype || ' ' || (\"RASTER\").rastertype "
        "FROM \"SCOTT\".\"IMAGES\" WHERE (\"RASTER\").rasterid = " +
        std::to_string(id));
  }
};

}  // namespace

TEST_F(MetadataWrite, SavedPropertiesReloadEqual) {
  const std::string utm = capture("gdalsrsinfo -o wkt1 EPSG:32633");
  struct Case {
    const char* what;
    uint16_t bands;
    CVIDataType type;
    GeoRasterCompression compression;
    GeoRasterInterleaving interleaving;
    uint16_t bandBlock;
    uint8_t levels;
    bool georeferenced;
  } cases[] = {
      {"raw RGB bytes, georeferenced", 3, CVIDataType::Uint8, GeoRasterCompression::None, GeoRasterInterleaving::BIP, 3,
       0, true},
      {"a wavelet grey image with levels", 1, CVIDataType::Uint16, GeoRasterCompression::OG3,
       GeoRasterInterleaving::BSQ, 1, 5, true},
      {"JPEG 2000, six bands in two blocks, no georeferencing", 6, CVIDataType::Sint16, GeoRasterCompression::JP2,
       GeoRasterInterleaving::BIL, 3, 2, false},
      {"floats of generation 2", 4, CVIDataType::Float32, GeoRasterCompression::OG2, GeoRasterInterleaving::BSQ, 4, 1,
       true},
  };
  // Ids are incremented before use, so the first case is object 11, the one whose ID text is read
  // after the loop.
  int64_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = newImage(++id, c.bands, c.type, 1000, 600);
    image->setMaxLevel(c.levels);
    // Column block first, then row block: 512 wide and 128 high. Unequal sizes make a swap of the
    // two show up when they are read back.
    image->setBlockSizes(512, 128, c.bandBlock);
    image->setCompression(c.compression);
    image->setInterleaving(c.interleaving);
    // Apostrophes would end an SQL literal, and the ampersand and angle brackets are XML markup,
    // so this ID only survives if both layers handle it.
    image->setID("it's \"ours\" & <new>");
    if (c.georeferenced) {
      ASSERT_EQ(image->setGeoCoord(CVIGeoCoord(500020, 4600010, 40, -40, 0, 0, utm.c_str())), 0u);
    }
    ASSERT_EQ(image->saveProperties(), 0u) << log.all();
    commit();

    // A second image object starts without the values set above, so what it reports after loading
    // comes from the stored metadata.
    auto back = openImage(id);
    ASSERT_EQ(back->loadProperties(), 0u) << log.all();
    EXPECT_EQ(back->getWidth(), 1000u);
    EXPECT_EQ(back->getHeight(), 600u);
    EXPECT_EQ(back->getNumBands(), c.bands);
    EXPECT_EQ(back->getDataType(), c.type);
    EXPECT_EQ(back->getColorSpace(), image->getColorSpace());
    EXPECT_EQ(back->getCompression(), c.compression);
    EXPECT_EQ(back->getInterleaving(), c.interleaving);
    EXPECT_EQ(back->getColumnBlockSize(), 512u);
    EXPECT_EQ(back->getRowBlockSize(), 128u);
    EXPECT_EQ(back->getBandBlockSize(), c.bandBlock);
    // levels are stored for the compressed forms only
    EXPECT_EQ(back->getMaxLevel(), c.compression == GeoRasterCompression::None ? 0 : c.levels);
    EXPECT_STREQ(back->getID(), "it's \"ours\" & <new>");
    EXPECT_EQ(back->isGeoCoordImplicit(), !c.georeferenced);
    // the position compares equal; the WKT is the coordinate system's row
    CVIGeoCoord position(back->getGeoCoord());
    position.setWKT(image->getGeoCoord().getWKT());
    EXPECT_TRUE(position.equals(image->getGeoCoord()));
    if (c.georeferenced) {
      ASSERT_NE(back->getGeoCoord().getWKT(), nullptr);
      EXPECT_TRUE(sameCRS(back->getGeoCoord().getWKT(), utm));
    }
    // No SRID was set by hand: 32633 was derived from the authority in the WKT when saving, and an
    // image without georeferencing loads as 0.
    EXPECT_EQ(back->getSRID(), c.georeferenced ? 32633u : 0u);
  }
  // the ID text is stored unchanged, apostrophes included
  EXPECT_EQ(storedText(11, "//g:objectInfo/g:ID/text()"), "it's \"ours\" &amp; &lt;new&gt;");
}

TEST_F(MetadataWrite, GeoreferencingExtentAndRectification) {
  struct Case {
    const char* what;
    CVIGeoCoord geo;
    // True only for the first row: unequal pixel sizes, a positive y resolution or a rotation each
    // make it false.
    const char* rectified;
    const char* xRes;
    const char* yRes;
    // Coefficients of the row as constant, x and y. For the first case row = 20 + 0x - 0.1y, so y
    // 200 gives row 0 and y 190 gives row 1. A y resolution of -20 halves them to 10 and -0.05.
    const char* p;
    // The same for the column: -10 + 0.1x gives column 0 at x 100. The text is compared exactly,
    // so the negative zeros of the south-up case are part of the expectation.
    const char* r;
    // The coordinates name the centre of the first pixel, so the extent starts half a pixel
    // further out. For 30 x 20 pixels of size 10, x runs from 100 - 5 = 95 to 95 + 300 = 395, and
    // y from 200 + 5 = 205 down to 205 - 200 = 5. South up, y runs from 195 up to 395, with the
    // lower value still first.
    const char* extent;
  } cases[] = {
      {"x 100, y 200, 10 and -10", CVIGeoCoord(100, 200, 10, -10, 0, 0, nullptr), "true", "10", "-10", "20 0 -0.1",
       "-10 0.1 0", "32633 {95,5,395,205} {1,1003,3} 2003 21001"},
      {"10 and -20 are not square", CVIGeoCoord(100, 200, 10, -20, 0, 0, nullptr), "false", "10", "-20", "10 0 -0.05",
       "-10 0.1 0", "32633 {95,-190,395,210} {1,1003,3} 2003 21001"},
      {"south up: the extent still covers the pixels", CVIGeoCoord(100, 200, 10, 10, 0, 0, nullptr), "false", "10",
       "10", "-20 -0 0.1", "-10 0.1 -0", "32633 {95,195,395,395} {1,1003,3} 2003 21001"},
      {"a rotation", CVIGeoCoord(100, 200, 10, -10, 0.5, 0, nullptr), "false", "10", "-10", nullptr, nullptr, nullptr},
  };
  int64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = newImage(++id);
    // The coordinates in this table carry no WKT, so the SRID has to be given directly; without
    // one the extent would not be in model coordinates.
    image->setSRID(32633);
    ASSERT_EQ(image->setGeoCoord(c.geo), 0u);
    ASSERT_EQ(image->saveProperties(), 0u) << log.all();
    commit();
    const std::string sri = "//g:spatialReferenceInfo/";
    EXPECT_EQ(storedText(id, sri + "g:isReferenced/text()"), "true");
    EXPECT_EQ(storedText(id, sri + "g:isRectified/text()"), c.rectified);
    EXPECT_EQ(storedText(id, sri + "g:SRID/text()"), "32633");
    EXPECT_EQ(storedText(id, sri + "g:spatialResolution[@dimensionType=\"X\"]/g:resolution/text()"), c.xRes);
    EXPECT_EQ(storedText(id, sri + "g:spatialResolution[@dimensionType=\"Y\"]/g:resolution/text()"), c.yRes);
    EXPECT_EQ(storedText(id, sri + "g:modelCoordinateLocation/text()"), "CENTER");
    EXPECT_EQ(storedText(id, sri + "g:modelType/text()"), "FunctionalFitting");
    EXPECT_EQ(storedText(id, sri + "g:polynomialModel/@xScale"), "1.0");
    EXPECT_EQ(storedText(id, sri + "g:polynomialModel/@zOff"), "0.0");
    // The denominator polynomials are the constant 1, which leaves the p and r polynomials as
    // plain linear functions of x and y.
    EXPECT_EQ(storedText(id, sri + "g:polynomialModel/g:qPolynomial/g:polynomialCoefficients/text()"), "1");
    EXPECT_EQ(storedText(id, sri + "g:polynomialModel/g:sPolynomial/@nVars"), "0");
    EXPECT_EQ(storedText(id, sri + "g:polynomialModel/g:pPolynomial/@nCoefficients"), "3");
    // The rotated case has null here: only its flags, resolutions and fixed model attributes are
    // checked, not its coefficients or extent.
    if (c.p != nullptr) {
      EXPECT_EQ(storedText(id, sri + "g:polynomialModel/g:pPolynomial/g:polynomialCoefficients/text()"), c.p);
      EXPECT_EQ(storedText(id, sri + "g:polynomialModel/g:rPolynomial/g:polynomialCoefficients/text()"), c.r);
      EXPECT_EQ(extent(id), c.extent);
    }
  }
  // x resolution 0 cannot be inverted
  auto flat = newImage(++id);
  ASSERT_EQ(flat->setGeoCoord(CVIGeoCoord(100, 200, 0, -10, 0, 0, nullptr)), 0u);
  EXPECT_EQ(flat->saveProperties(), CV_GEOR_AFFINE);
}

TEST_F(MetadataWrite, ImplicitGeoCoordinatesWriteNoSpatialReference) {
  auto image = newImage(1);
  ASSERT_EQ(image->saveProperties(), 0u) << log.all();
  // explicit ones equal to the implicit ones, within the tolerances
  auto same = newImage(2);
  // For 20 rows the implicit position is x 0, y 19 with resolutions 1 and -1, so that the last row
  // lies at y 0. These values are off by about 1e-7 and still count as implicit.
  ASSERT_EQ(same->setGeoCoord(CVIGeoCoord(1e-7, 19.0000001, 1.0000001, -1, 0, 0, nullptr)), 0u);
  ASSERT_EQ(same->saveProperties(), 0u) << log.all();
  commit();
  for (int64_t id : {1, 2}) {
    EXPECT_EQ(storedCount(id, "//g:spatialReferenceInfo"), 0);
    EXPECT_EQ(storedCount(id, "/g:georasterMetadata/g:layerInfo/g:layerDimension"), 1);
    EXPECT_EQ(extent(id), "NULL {0,0,30,20} {1,1003,3} 2003 21001");
  }
}

TEST_F(MetadataWrite, TheSridComesFromTheWktAuthority) {
  struct Case {
    // The text goes into a command line, so the PROJ string brings its own single quotes to stay
    // one argument despite its blanks. It names no authority, hence SRID 0.
    std::string srs;
    const char* srid;
  } cases[] = {
      {"EPSG:32633", "32633"}, {"EPSG:4326", "4326"}, {"'+proj=utm +zone=33 +ellps=intl +units=m +no_defs'", "0"}};
  int64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.srs);
    auto image = newImage(++id);
    const std::string wkt = capture("gdalsrsinfo -o wkt1 " + c.srs);
    ASSERT_EQ(image->setGeoCoord(CVIGeoCoord(500000, 4600000, 30, -30, 0, 0, wkt.c_str())), 0u);
    ASSERT_EQ(image->saveProperties(), 0u) << log.all();
    EXPECT_EQ(std::to_string(image->getSRID()), c.srid);
    commit();
    EXPECT_EQ(storedText(id, "//g:spatialReferenceInfo/g:SRID/text()"), c.srid);
    // without a coordinate system the extent is the pixel rectangle
    if (std::string(c.srid) == "0") {
      EXPECT_EQ(extent(id), "NULL {0,0,30,20} {1,1003,3} 2003 21001");
    }
  }
}

TEST_F(MetadataWrite, BlockingPyramidAndObjectInfo) {
  struct Case {
    const char* what;
    uint16_t bands, bandBlock;
    uint32_t width, height, columnBlock, rowBlock;
    GeoRasterCompression compression;
    // Left out only when a single band block has size three, even if the image has just two bands.
    // One block of one or four, or two blocks of three, is written. The value doubles as the
    // expected element count.
    int bandFields;  // totalBandBlocks and bandBlockSize written
    // Row blocks, column blocks, then band blocks if written, each rounded up: 600 rows / 256
    // gives 3 and 1000 columns / 256 gives 4. In the third case 512 / 100 gives 6, 512 / 512 gives
    // 1 and 6 bands / 3 gives 2.
    const char* totals;
    const char* pyramid;
    // Default colour bands are written from three bands upwards, whatever the band block size is.
    int colourBands;
  } cases[] = {
      {"one band in band blocks of one", 1, 1, 1000, 600, 256, 256, GeoRasterCompression::None, 1, "3 4 1", "NONE", 0},
      {"three bands in one block of three: the default, left out", 3, 3, 1000, 600, 256, 256,
       GeoRasterCompression::None, 0, "3 4", "NONE", 1},
      {"six bands in blocks of three", 6, 3, 512, 512, 512, 100, GeoRasterCompression::OG3, 1, "6 1 2", "DECREASE", 1},
      {"two bands in one block of three: left out as well", 2, 3, 10, 10, 3, 3, GeoRasterCompression::JP2, 0, "4 4",
       "DECREASE", 0},
      {"four bands in one block of four", 4, 4, 10, 10, 3, 3, GeoRasterCompression::JP2, 1, "4 4 1", "DECREASE", 1},
  };
  int64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = newImage(++id, c.bands, CVIDataType::Uint8, c.width, c.height);
    image->setBlockSizes(c.columnBlock, c.rowBlock, c.bandBlock);
    image->setCompression(c.compression);
    // Set for uncompressed images too, where the level must be dropped: their pyramid type is NONE
    // and no maxLevel element appears.
    image->setMaxLevel(4);
    ASSERT_EQ(image->saveProperties(), 0u) << log.all();
    commit();
    const std::string b = "//g:rasterInfo/g:blocking/";
    std::string totals =
        storedText(id, b + "g:totalRowBlocks/text()") + " " + storedText(id, b + "g:totalColumnBlocks/text()");
    if (c.bandFields) totals += " " + storedText(id, b + "g:totalBandBlocks/text()");
    EXPECT_EQ(totals, c.totals);
    EXPECT_EQ(storedCount(id, b + "g:totalBandBlocks"), c.bandFields);
    EXPECT_EQ(storedCount(id, b + "g:bandBlockSize"), c.bandFields);
    EXPECT_EQ(storedText(id, b + "g:type/text()"), "REGULAR");
    EXPECT_EQ(storedText(id, "//g:rasterInfo/g:pyramid/g:type/text()"), c.pyramid);
    EXPECT_EQ(storedCount(id, "//g:rasterInfo/g:pyramid/g:maxLevel"), std::string(c.pyramid) == "NONE" ? 0 : 1);
    EXPECT_EQ(storedCount(id, "//g:objectInfo/g:defaultRed"), c.colourBands);
    EXPECT_EQ(storedText(id, "//g:objectInfo/g:rasterType/text()"), "21001");
    EXPECT_EQ(storedText(id, "//g:objectInfo/g:isBlank/text()"), "false");
    EXPECT_EQ(storedText(id, "//g:rasterInfo/g:cellRepresentation/text()"), "UNDEFINED");
    EXPECT_EQ(storedText(id, "//g:rasterInfo/g:totalDimensions/text()"), "3");
    EXPECT_EQ(storedText(id, "//g:rasterInfo/g:dimensionSize[@type=\"BAND\"]/g:size/text()"), std::to_string(c.bands));
    EXPECT_EQ(storedText(id, "//g:rasterInfo/g:ULTCoordinate/g:band/text()"), "0");
    EXPECT_EQ(storedText(id, "//g:rasterInfo/g:compression/g:type/text()"), compressionToString(c.compression));
  }
  EXPECT_EQ(storedText(3, "//g:rasterInfo/g:pyramid/g:maxLevel/text()"), "4");
  // a block size of 0 would divide by zero
  auto zero = newImage(++id);
  zero->setBlockSizes(256, 0, 3);
  EXPECT_EQ(zero->saveProperties(), CV_IMG_INVALID_ARGUMENT);
}

TEST_F(MetadataWrite, NoDataValuesAndCellDepths) {
  EnvVars env;
  // Sends log messages to the dborvix_log table, where the query at the end of this test looks for
  // the one about differing samples.
  env.set("DBORVIX_LOGGING", "TABLE");
  env.set("DBORVIX_CHECK_DB_FOR_CONFIG", nullptr);
  struct Case {
    CVIDataType type;
    double value;      // every sample's
    bool differ;       // the last sample one more
    // The shortest text that identifies the value in its own type: a 32-bit 0.1 is stored as 0.1,
    // not with the extra digits it would show as a double.
    const char* text;  // "<none>": no NODATA
    const char* depth;
  } cases[] = {
      {CVIDataType::Float32, 0.1, false, "0.1", "32BIT_REAL"},
      {CVIDataType::Float32, 1e-7, false, "1e-07", "32BIT_REAL"},
      {CVIDataType::Float64, -9999.25, false, "-9999.25", "64BIT_REAL"},
      {CVIDataType::Sint16, -32768, false, "-32768", "16BIT_S"},
      {CVIDataType::Uint32, 4000000000.0, false, "4000000000", "32BIT_U"},
      {CVIDataType::Uint8, 255, true, "<none>", "8BIT_U"},
  };
  int64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto image = newImage(++id, 3, c.type);
    CVIPixel noData(CVIColorSpace::RGB, 3, c.type);
    for (uint16_t b = 0; b < 3; ++b) {
      const double v = c.value + (c.differ && b == 2 ? 1 : 0);
      CVISample& s = noData.getSample(b);
      switch (c.type) {
        case CVIDataType::Float32:
          s.setValueFloat32((float)v);
          break;
        case CVIDataType::Float64:
          std::memcpy(s.getValueAddr(), &v, 8);
          break;
        case CVIDataType::Sint16:
          // Goes through int16_t first because converting a negative floating-point value straight
          // to an unsigned type is undefined in C++. The bits are kept: -32768 becomes 0x8000,
          // which must be read as signed again to give "-32768".
          s.setValueUint16((uint16_t)(int16_t)v);
          break;
        case CVIDataType::Uint32:
          s.setValueUint32((uint32_t)v);
          break;
        default:
          s.setValueUint8((uint8_t)v);
          break;
      }
    }
    ASSERT_EQ(image->setNoDataPixel(&noData), 0u);
    // Samples that differ are no error: setting the pixel and saving both return 0, the NODATA
    // element is just missing, and a log message tells why.
    ASSERT_EQ(image->saveProperties(), 0u) << log.all();
    commit();
    EXPECT_EQ(storedText(id, "//g:rasterInfo/g:NODATA/text()"), c.text);
    EXPECT_EQ(storedText(id, "//g:rasterInfo/g:cellDepth/text()"), c.depth);
  }
  EXPECT_EQ(db.scalar("SELECT count(*) FROM \"SCOTT\".dborvix_log WHERE message = "
                      "'cannot set NODATA (samples differ)'"),
            "1");
}

TEST_F(MetadataWrite, TheDocumentTextDeclaresItsNamespaceOnceOnTheRoot) {
  auto image = newImage(1, 3, CVIDataType::Uint8, 1000, 600);
  image->setID("scene");
  std::string text;
  ASSERT_EQ(image->serializeMetadata(text), 0u);
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><georasterMetadata "
      "xmlns=\"http://xmlns.oracle.com/spatial/georaster\"><objectInfo><rasterType>21001</rasterType><ID>scene</ID>"
      "<isBlank>false</isBlank><defaultRed>1</defaultRed><defaultGreen>2</defaultGreen><defaultBlue>3</defaultBlue>"
      "</objectInfo><rasterInfo><cellRepresentation>UNDEFINED</cellRepresentation><cellDepth>8BIT_U</cellDepth>"
      "<totalDimensions>3</totalDimensions><dimensionSize type=\"ROW\"><size>600</size></dimensionSize>";
  EXPECT_EQ(text.substr(0, head.size()), head);
  size_t declarations = 0;
  // Searching on from at + 1 steps past the match just counted. The host name in the namespace URI
  // has a dot after xmlns, not an equals sign, so it is not counted.
  for (size_t at = text.find("xmlns="); at != std::string::npos; at = text.find("xmlns=", at + 1)) ++declarations;
  EXPECT_EQ(declarations, 1u) << text;
  // No geo coordinates were set, so the band layer entry is directly followed by the end of the
  // root element.
  EXPECT_NE(text.find("<layerInfo><layerDimension>BAND</layerDimension></layerInfo></georasterMetadata>"),
            std::string::npos)
      << text;
}
