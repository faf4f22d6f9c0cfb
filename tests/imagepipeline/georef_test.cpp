// Georeferencing: the metadata, WKT and GeoTIFF-key conversions, the
// in-memory tag directory and the checks on malformed key directories.
#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <gdal.h>
#include <geotiffio.h>
#include <xtiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "GdalTestUtil.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/georef/CVIGeoRef.h"
#include "imagepipeline/readers/TIFFXImageReader.h"

using namespace Corvane;

namespace {

// The expected side of the sameCRS checks below. exportToWkt allocates the text with GDAL's
// allocator, so it is copied out and then released with CPLFree; a null text becomes an empty
// string.
std::string epsgWkt(int code) {
  OGRSpatialReference srs;
  srs.importFromEPSG(code);
  char* text = nullptr;
  srs.exportToWkt(&text);
  std::string out = text ? text : "";
  CPLFree(text);
  return out;
}

// Owns the text that the conversions hand back through a reference parameter, so a failed ASSERT
// that leaves the test early still frees it. It starts null, and freeWKT also runs on null when a
// conversion sets nothing.
struct Wkt {
  char* text = nullptr;
  ~Wkt() { freeWKT(text); }
};

TEST(GeoRef, GdalDataIsFoundOrReported) {
  // Copied into a string because the pointer CPLGetConfigOption returns need not survive the
  // option being set again.
  const std::string saved = CPLGetConfigOption("GDAL_DATA", "");
  CPLSetConfigOption("GDAL_DATA", "/nonexistent/gdal-data");
  EXPECT_EQ(checkGdalData(), CV_GEO_NO_GDAL_DATA);
  Wkt w;
  EXPECT_EQ(wktFromEpsgProjectedCS(32617, w.text), CV_GEO_NO_GDAL_DATA);
  EXPECT_EQ(w.text, nullptr);
  // Null drops the override. After the check the option has to name an existing directory, whether
  // that comes from the environment or from the call itself.
  CPLSetConfigOption("GDAL_DATA", nullptr);
  EXPECT_EQ(checkGdalData(), CV_OK);
  EXPECT_TRUE(isDirectory(CVFileSpec(CPLGetConfigOption("GDAL_DATA", ""))));
  // If nothing was set at the start, the value in force now stays for the later tests of this
  // process.
  if (!saved.empty()) CPLSetConfigOption("GDAL_DATA", saved.c_str());
}

TEST(GeoRef, EpsgCodes) {
  Wkt w;
  ASSERT_EQ(wktFromEpsgProjectedCS(32617, w.text), CV_OK);
  EXPECT_TRUE(cvtest::sameCRS(w.text, epsgWkt(32617)));
  Wkt bad;
  // A code that EPSG does not define has its own status, distinct from the one for missing data
  // files.
  EXPECT_EQ(wktFromEpsgProjectedCS(99999, bad.text), CV_GEO_BAD_EPSG);

  CVIMetadataDatabase db;
  CVIMetadataWriteAccessor m(&db);
  EXPECT_FALSE(hasGeoKeyMetadata(db));
  // This one key is enough for hasGeoKeyMetadata to answer true, yet the conversion still fails
  // until datum and units are there too. The first function therefore tells only that a conversion
  // is worth trying.
  m.setUint16(CVI_TAG_GEO_ProjectedCSTypeGeoKey, 32633);
  EXPECT_TRUE(hasGeoKeyMetadata(db));
  Wkt none;
  EXPECT_EQ(wktFromGeoKeyMetadata(db, none.text), CV_FAILURE);  // datum and units missing
  // The EPSG codes of the WGS 84 datum and of the metre, which agree with UTM zone 33N on that
  // datum.
  m.setUint16(CVI_TAG_GEO_HORIZONTAL_DATUM, 6326);
  m.setUint16(CVI_TAG_IMAGE_HORIZONTAL_UNITS, 9001);
  Wkt got;
  ASSERT_EQ(wktFromGeoKeyMetadata(db, got.text), CV_OK);
  EXPECT_TRUE(cvtest::sameCRS(got.text, epsgWkt(32633)));
}

TEST(GeoRef, Tables) {
  EXPECT_EQ(statePlaneZone(3926), 1501);
  EXPECT_EQ(statePlaneZone(6051), 5201);
  // Zero is a valid input with an entry of its own, whereas a result of zero, as for 1234 below,
  // means that no zone was found.
  EXPECT_EQ(statePlaneZone(0), 2500);
  EXPECT_EQ(statePlaneZone(1234), 0);
  double f = 0;
  // The odd capitals show that the lookup ignores case. The factor is the US survey foot,
  // 1200/3937 m, not the international foot of 0.3048 m.
  EXPECT_TRUE(linearUnitFactor("FeEt", f));
  EXPECT_DOUBLE_EQ(f, 0.3048006096012192);
  EXPECT_FALSE(linearUnitFactor("furlong", f));
}

// IMG:: projection tags with parameters (angles in radians).
void setImgProjection(CVIMetadataDatabase& db, const char* type, uint16_t number, uint16_t zone,
                      std::vector<double> p, double a, double b, const char* units) {
  CVIMetadataWriteAccessor m(&db);
  // The parameter tag is always written with 15 values, so a shorter list is padded with zeros.
  // Without this, reading 15 doubles from p.data() would run past the vector's end.
  p.resize(15, 0.0);
  m.setString(CVI_TAG_IMG_PROJECTION_TYPE, type);
  m.setString(CVI_TAG_IMG_PROJECTION_NAME, "Test projection");
  m.setUint16(CVI_TAG_IMG_PROJECTION_NUMBER, number);
  m.setUint16(CVI_TAG_IMG_PROJECTION_ZONE, zone);
  m.setFloat64Vector(CVI_TAG_IMG_PROJECTION_PARAMETERS, p.data(), 15);
  m.setString(CVI_TAG_IMG_SPHEROID_NAME, "Test spheroid");
  m.setFloat64(CVI_TAG_IMG_SPHEROID_SEMI_MAJOR_AXIS, a);
  m.setFloat64(CVI_TAG_IMG_SPHEROID_SEMI_MINOR_AXIS, b);
  // Eccentricity and radius stay zero in every case, so the ellipsoid in the result cannot come
  // from them.
  m.setFloat64(CVI_TAG_IMG_SPHEROID_ECCENTRICITY_SQUARED, 0);
  m.setFloat64(CVI_TAG_IMG_SPHEROID_RADIUS, 0);
  // A null pointer leaves the units tag out altogether, which is not the same as storing an empty
  // name.
  if (units) m.setString(CVI_TAG_IMG_HORIZONTAL_UNITS, units);
}

TEST(GeoRef, ImgProjectionTags) {
  {
    CVIMetadataDatabase db;
    // The -1 in the fourth parameter selects the southern hemisphere. Both axes are 0, so the
    // ellipsoid checked below has to come from defaults in the conversion.
    setImgProjection(db, "External", 1, 17, {0, 0, 0, -1}, 0, 0, nullptr);
    ASSERT_TRUE(hasImgProjectionMetadata(db));
    Wkt w;
    ASSERT_EQ(wktFromImgProjectionMetadata(db, w.text), CV_OK);
    OGRSpatialReference srs;
    ASSERT_EQ(srs.importFromWkt(w.text), OGRERR_NONE);
    // Starts at 1 so that the 0 expected below must have been stored by GetUTMZone.
    int north = 1;
    EXPECT_EQ(srs.GetUTMZone(&north), 17);
    EXPECT_EQ(north, 0);
    EXPECT_DOUBLE_EQ(srs.GetSemiMajor(), 6378137.0);
    // WKT holds the semi-major axis and the inverse flattening, so the semi-minor axis is
    // recomputed on import and needs a tolerance.
    EXPECT_NEAR(srs.GetSemiMinor(), 6356752.3, 1e-6);
  }
  {
    // Feet keep their name and the survey-foot factor; an unknown unit its
    // own name and 1.0.
    for (const char* units : {"Feet", "furlong"}) {
      CVIMetadataDatabase db;
      // The fifth parameter is the central meridian in radians: -1.3962634015954636 * 180 / pi =
      // -80 degrees, the value checked below.
      setImgProjection(db, "External", 9, 0, {0, 0, 0.9996, 0, -1.3962634015954636, 0, 500000, 0}, 6378206.4,
                       6356583.8, units);
      Wkt w;
      ASSERT_EQ(wktFromImgProjectionMetadata(db, w.text), CV_OK) << units;
      OGRSpatialReference srs;
      ASSERT_EQ(srs.importFromWkt(w.text), OGRERR_NONE);
      const char* name = nullptr;
      const double factor = srs.GetLinearUnits(&name);
      EXPECT_STREQ(name, units);
      EXPECT_DOUBLE_EQ(factor, std::strcmp(units, "Feet") == 0 ? 0.3048006096012192 : 1.0);
      EXPECT_NEAR(srs.GetProjParm(SRS_PP_CENTRAL_MERIDIAN), -80.0, 1e-9);
    }
  }
  {
    // A sphere: a finite WKT with no flattening.
    CVIMetadataDatabase db;
    // With equal axes, a / (a - b) divides by zero, and a plain inverse flattening would be
    // printed as "inf". WKT writes 0 for a sphere instead.
    setImgProjection(db, "External", 5, 0, {}, 6371000, 6371000, "meters");
    Wkt w;
    ASSERT_EQ(wktFromImgProjectionMetadata(db, w.text), CV_OK);
    EXPECT_EQ(std::string(w.text).find("inf"), std::string::npos) << w.text;
    OGRSpatialReference srs;
    ASSERT_EQ(srs.importFromWkt(w.text), OGRERR_NONE);
    EXPECT_DOUBLE_EQ(srs.GetInvFlattening(), 0.0);
  }
  {
    CVIMetadataDatabase db;
    CVIMetadataWriteAccessor m(&db);
    // With only a name and units, and no projection type, the result is a local coordinate system
    // that still imports as valid WKT.
    m.setString(CVI_TAG_IMG_PROJECTION_NAME, "Plant grid");
    m.setString(CVI_TAG_IMG_HORIZONTAL_UNITS, "ft");
    Wkt w;
    ASSERT_EQ(wktFromImgProjectionMetadata(db, w.text), CV_OK);
    OGRSpatialReference srs;
    ASSERT_EQ(srs.importFromWkt(w.text), OGRERR_NONE);
    EXPECT_TRUE(srs.IsLocal());
  }
}

// Cells of 30 by 30 units, with raster point (0, 0) tied to model point (1000, 2000). In GeoTIFF
// the vertical scale is positive although rows run downwards.
const double kScale[3] = {30, 30, 0};
const double kTie[6] = {0, 0, 0, 1000, 2000, 0};

TEST(GeoRef, PositionFromTagsAndBack) {
  CVITiffTagDirectory dir;
  // Tag number, TIFF field type, value count, values. Type 12 is an 8-byte double, and the count
  // is in values, not bytes.
  dir.insert(CVITiffTag::create(33550, 12, 3, kScale));
  dir.insert(CVITiffTag::create(33922, 12, 6, kTie));
  ASSERT_TRUE(hasGeoTiffTags(dir));
  CVIMetadataDatabase db;
  ASSERT_EQ(metadataFromGeoTiffTags(dir, db), CV_OK);
  CVIGeoCoord geo;
  bool found = false;
  ASSERT_EQ(geo.readFromMetadata(db, found), CV_OK);
  ASSERT_TRUE(found);
  // The tie point is the outer corner of the first cell, while CVIGeoCoord holds its centre: 1000
  // + 30 / 2 = 1015 and 2000 - 30 / 2 = 1985. The y resolution turns negative because y falls as
  // rows go down.
  EXPECT_DOUBLE_EQ(geo.getX(), 1015);
  EXPECT_DOUBLE_EQ(geo.getY(), 1985);
  EXPECT_DOUBLE_EQ(geo.getXResolution(), 30);
  EXPECT_DOUBLE_EQ(geo.getYResolution(), -30);

  CVITiffTagDirectory back;
  ASSERT_EQ(geoTiffTagsFromMetadata(db, back), CV_OK);
  const CVITiffTag* scale = back.find(33550);
  const CVITiffTag* tie = back.find(33922);
  ASSERT_TRUE(scale && tie);
  // A comparison of bytes, so the half-cell shift has to be undone exactly, and even -0.0 in place
  // of 0.0 would fail.
  EXPECT_EQ(std::memcmp(scale->values, kScale, sizeof kScale), 0);
  EXPECT_EQ(std::memcmp(tie->values, kTie, sizeof kTie), 0);
}

TEST(GeoRef, AsciiKeysAreJoinedWithBars) {
  CVIMetadataDatabase db;
  // The number inside the tag name is the GeoTIFF key id under which the text is written.
  CVIMetadataWriteAccessor(&db).setString("GEOTIFF_NUM::2049::GeogCitationGeoKey", "WGS 84");
  CVITiffTagDirectory dir;
  ASSERT_EQ(geoTiffTagsFromMetadata(db, dir), CV_OK);
  const CVITiffTag* ascii = dir.find(34737);
  ASSERT_NE(ascii, nullptr);
  // Six characters, the closing bar and the terminating NUL make 8; the comparison below covers
  // the NUL as well.
  ASSERT_EQ(ascii->count, 8u);
  EXPECT_EQ(std::memcmp(ascii->values, "WGS 84|", 8), 0);
  // And back: the key's text without the separator.
  CVIGeoKeyList keys;
  ASSERT_EQ(keys.readFromTags(dir), CV_OK);
  ASSERT_EQ(keys.getCount(), 1);
  EXPECT_STREQ(static_cast<const char*>(keys.getEntry(0)->values), "WGS 84");
}

// Key directories that point outside their tags: status 1, nothing read.
TEST(GeoRef, MalformedKeyDirectories) {
  // Every case is read against these two doubles and the six bytes of "ab|cd" with its NUL. A
  // directory is a header of four shorts, the last being the key count, then four per key: id, tag
  // holding the value, count, offset. Offset 2 is thus already past the doubles, whose valid
  // offsets are 0 and 1.
  const double doubles[2] = {1.5, 2.5};
  struct Bad {
    const char* what;
    std::vector<uint16_t> dir;
  } cases[] = {
      {"header only in part", {1, 1, 0}},
      {"double offset past the end", {1, 1, 0, 1, 2057, 34736, 1, 2}},
      {"double count past the end", {1, 1, 0, 1, 2057, 34736, 3, 0}},
      {"ascii offset past the end", {1, 1, 0, 1, 1026, 34737, 2, 7}},
      {"ascii of no characters", {1, 1, 0, 1, 1026, 34737, 0, 0}},
      {"ascii count past the end", {1, 1, 0, 1, 1026, 34737, 60000, 0}},
      {"unknown location", {1, 1, 0, 1, 1026, 1234, 1, 0}},
  };
  for (const Bad& c : cases) {
    CVITiffTagDirectory dir;
    dir.insert(CVITiffTag::create(34735, 3, (uint32_t)c.dir.size(), c.dir.data()));
    dir.insert(CVITiffTag::create(34736, 12, 2, doubles));
    dir.insert(CVITiffTag::create(34737, 2, 6, "ab|cd"));
    CVIGeoKeyList keys;
    EXPECT_EQ(keys.readFromTags(dir), CV_FAILURE) << c.what;
    CVIMetadataDatabase db;
    // The metadata conversion must pass the key list's failure on rather than store part of the
    // keys as a success.
    EXPECT_EQ(metadataFromGeoTiffTags(dir, db), CV_FAILURE) << c.what;
  }
  // A header that claims more keys than the tag holds reads only those.
  const std::vector<uint16_t> more = {1, 1, 0, 50, 1024, 0, 1, 1};
  CVITiffTagDirectory dir;
  dir.insert(CVITiffTag::create(34735, 3, (uint32_t)more.size(), more.data()));
  CVIGeoKeyList keys;
  EXPECT_EQ(keys.readFromTags(dir), CV_OK);
  EXPECT_EQ(keys.getCount(), 1);
}

CV_STATUS readDirectory(const std::vector<uint8_t>& bytes, CVITiffTagDirectory& dir) {
  // Declared before the stream and so destroyed after it, which keeps the buffer alive for as long
  // as the stream might use it.
  std::vector<uint8_t> copy = bytes;
  CVIOMemStream stream;
  stream.initialize(copy.data(), (uint32_t)copy.size());
  stream.open();
  return dir.readFromStream(stream);
}

TEST(GeoRef, DirectoryHeaders) {
  CVITiffTagDirectory dir;
  // A mixed byte-order mark and a wrong magic number are plain failures; a header that ends before
  // its eight bytes are complete is reported as a short read.
  EXPECT_EQ(readDirectory({'I', 'M', 42, 0, 8, 0, 0, 0}, dir), CV_FAILURE);
  EXPECT_EQ(readDirectory({'I', 'I', 43, 0, 8, 0, 0, 0}, dir), CV_FAILURE);
  EXPECT_EQ(readDirectory({'I', 'I', 42}, dir), CV_GEO_TIFF_SHORT_READ);
  // One entry whose 4 billion doubles lie far beyond the stream.
  std::vector<uint8_t> huge = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x50, 0x83, 12, 0, 0xFF, 0xFF, 0xFF, 0x0F,
                               26, 0, 0, 0, 0, 0, 0, 0};
  // The count 0x0FFFFFFF times 8 bytes asks for 2147483640 bytes, and the value offset 26 equals
  // the stream's length, so not one value can be read.
  EXPECT_EQ(readDirectory(huge, dir), CV_GEO_TIFF_SHORT_READ);
  // Big-endian values come out in host order.
  std::vector<uint8_t> be = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x87, 0xAF, 0, 3, 0, 0, 0, 2, 0x12, 0x34, 0x56, 0x78};
  // Two shorts fill the entry's four-byte value field, so they are stored there and not at an
  // offset. The bytes stop right after the entry, with no next-directory offset, and the read must
  // still succeed.
  ASSERT_EQ(readDirectory(be, dir), CV_OK);
  const CVITiffTag* t = dir.find(34735);
  ASSERT_NE(t, nullptr);
  // Each short is swapped by itself; swapping the field as one 32-bit word would exchange the two
  // values on a little-endian host.
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(t->values)[0], 0x1234);
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(t->values)[1], 0x5678);
}

// A small TIFF written by libtiff that carries the directory's GeoTIFF tags.
void writeTiffWithGeoTags(const std::string& path, const CVITiffTagDirectory& dir, uint32_t width, uint32_t height) {
  // XTIFFOpen, unlike TIFFOpen, makes the GeoTIFF tags known to libtiff, without which the
  // TIFFSetField calls for them would fail.
  TIFF* tif = XTIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  // One strip holds the whole image, so the single write to strip 0 below completes it.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  // Tags missing from the directory are skipped. These take a count and a pointer, while the ASCII
  // tag below goes without a count and relies on its terminating NUL.
  for (uint16_t tag : {33550, 33922, 34264, 34736})
    if (const CVITiffTag* t = dir.find(tag)) TIFFSetField(tif, tag, (int)t->count, t->values);
  if (const CVITiffTag* k = dir.find(34735)) TIFFSetField(tif, TIFFTAG_GEOKEYDIRECTORY, (int)k->count, k->values);
  if (const CVITiffTag* a = dir.find(34737)) TIFFSetField(tif, TIFFTAG_GEOASCIIPARAMS, (const char*)a->values);
  std::vector<uint8_t> pixels((size_t)width * height, 0);
  TIFFWriteEncodedStrip(tif, 0, pixels.data(), (tmsize_t)pixels.size());
  XTIFFClose(tif);
}

// Keys written for a coordinate system, stored in a real TIFF and dumped by
// listgeo, name the same system; and read back they give the same WKT.
TEST(GeoRef, KeysFromWktAsListgeoSeesThem) {
  const std::string dirName = cvtest::makeTempDir("georef");
  struct Crs {
    int epsg;
    const char* listgeoText;
  } systems[] = {{32617, "WGS 84 / UTM zone 17N"}, {32733, "WGS 84 / UTM zone 33S"}, {4326, "WGS 84"},
                 {2227, "NAD83 / California zone 3 (ftUS)"}};
  for (const Crs& c : systems) {
    const std::string wkt = epsgWkt(c.epsg);
    CVITiffTagDirectory dir;
    ASSERT_EQ(geoTiffKeysFromWKT(wkt.c_str(), dir), CV_OK) << c.epsg;
    Wkt back;
    // First the round trip in memory, then the file as other programs read it, so that an error
    // shared by our writer and reader still shows.
    ASSERT_EQ(wktFromGeoTiffTags(dir, back.text), CV_OK);
    EXPECT_TRUE(cvtest::sameCRS(back.text, wkt)) << c.epsg << ": " << back.text;

    const std::string path = dirName + "/keys.tif";
    ASSERT_NE(dir.find(34735), nullptr);
    // Any position will do, even one that is no valid longitude and latitude for 4326, since only
    // the coordinate system is compared.
    const double scale[3] = {10, 10, 0}, tie[6] = {0, 0, 0, 500000, 4000000, 0};
    dir.insert(CVITiffTag::create(33550, 12, 3, scale));
    dir.insert(CVITiffTag::create(33922, 12, 6, tie));
    writeTiffWithGeoTags(path, dir, 4, 4);
    const std::string dump = cvtest::capture("listgeo -no_corners " + path);
    EXPECT_NE(dump.find(c.listgeoText), std::string::npos) << dump;
    // The stricter check: "WGS 84" would also be found in the listgeo text of a UTM system, but
    // here the whole system has to match.
    EXPECT_TRUE(cvtest::sameCRS(cvtest::capture("gdalsrsinfo -o wkt1 " + path), wkt)) << c.epsg;
  }
  // The error_code overload keeps a failed clean-up from throwing and failing the test.
  std::error_code ec;
  std::filesystem::remove_all(dirName, ec);
}

// A one-band GeoTIFF made by GDAL with the given geotransform and raster
// type (AREA_OR_POINT).
void writeGdalGeoTiff(const std::string& path, const double gt[6], const char* areaOrPoint) {
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 20, 15, 1, GDT_Byte, nullptr);
  ASSERT_NE(ds, nullptr);
  // GDALSetGeoTransform takes a pointer to non-const doubles, so the caller's array is copied.
  double copy[6];
  std::copy(gt, gt + 6, copy);
  EXPECT_EQ(GDALSetGeoTransform(ds, copy), CE_None);
  EXPECT_EQ(GDALSetProjection(ds, epsgWkt(32617).c_str()), CE_None);
  EXPECT_EQ(GDALSetMetadataItem(ds, "AREA_OR_POINT", areaOrPoint, nullptr), CE_None);
  // Closing flushes the dataset; the file is complete only after this.
  GDALClose(ds);
}

// Rotated and north-up grids of both raster types: the TIFF reader places
// them where gdalinfo does, and tags written from GDAL's geotransform with
// the file's key records give gdalinfo that geotransform and raster type.
TEST(GeoRef, RotatedGridsAsGdalSeesThem) {
  // gt is in GDAL's order: x = gt[0] + col * gt[1] + row * gt[2] and y = gt[3] + col * gt[4] + row
  // * gt[5]. In the rotated grids, column 1 and row 1 give 500000 + 30 + 5 = 500035 and 4000000 +
  // 4 - 30 = 3999974.
  struct Grid {
    const char* name;
    const char* areaOrPoint;
    double gt[6];
  } grids[] = {
      {"area_rotated", "Area", {500000, 30, 5, 4000000, 4, -30}},
      {"point_rotated", "Point", {500000, 30, 5, 4000000, 4, -30}},
      {"area_sheared", "Area", {271000.5, 0.75, -2.25, 3998000.25, 1.5, -0.5}},
      {"point_sheared", "Point", {271000.5, 0.75, -2.25, 3998000.25, 1.5, -0.5}},
      {"area_north_up", "Area", {500000, 30, 0, 4000000, 0, -30}},
      {"point_north_up", "Point", {500000, 30, 0, 4000000, 0, -30}},
  };
  const std::string dirName = cvtest::makeTempDir("georefrot");
  for (const Grid& g : grids) {
    const std::string made = dirName + "/" + g.name + ".tif";
    writeGdalGeoTiff(made, g.gt, g.areaOrPoint);
    double gdal[6], ours[6], back[6];
    // The reference is what GDAL reads back from the file, not the table's numbers, so both
    // readers are judged on the same bytes.
    ASSERT_TRUE(cvtest::gdalGeoTransform(made, gdal)) << g.name;
    TIFFXImageReader* reader = TIFFXImageReader::create();
    ASSERT_EQ(reader->initialize(CVFileSpec(made.c_str()), false), CV_OK) << g.name;
    reader->getGeoCoord().toGdalGeoTransform(ours);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(ours[i], gdal[i], 1e-6) << g.name << " term " << i;

    // The reader's metadata holds the file's key records, raster type
    // included; the position is GDAL's, so the write is checked on its own.
    CVIMetadataDatabase db(reader->getMetadata());
    reader->release();
    CVIGeoCoord placed;
    placed.setFromGdalGeoTransform(gdal);
    ASSERT_EQ(placed.writeToMetadata(db), CV_OK);
    CVITiffTagDirectory tags;
    ASSERT_EQ(geoTiffTagsFromMetadata(db, tags), CV_OK) << g.name;
    const std::string written = dirName + "/" + g.name + "_back.tif";
    writeTiffWithGeoTags(written, tags, 20, 15);
    ASSERT_TRUE(cvtest::gdalGeoTransform(written, back)) << g.name;
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], gdal[i], 1e-6) << g.name << " written back, term " << i;
    const std::string info = cvtest::capture("gdalinfo -json '" + written + "'");
    // For the Point grids this shows that the raster type survived, while the loop above shows
    // that the half-cell shift was applied to match it.
    EXPECT_NE(info.find(std::string("\"AREA_OR_POINT\":\"") + g.areaOrPoint + "\""), std::string::npos) << info;
  }
  std::error_code ec;
  std::filesystem::remove_all(dirName, ec);
}

TEST(GeoRef, KeyRecordsGiveWkt) {
  // Keys of a real file into records, the records back into keys, and WKT.
  const std::string wkt = epsgWkt(32617);
  CVITiffTagDirectory dir;
  ASSERT_EQ(geoTiffKeysFromWKT(wkt.c_str(), dir), CV_OK);
  dir.insert(CVITiffTag::create(33550, 12, 3, kScale));
  dir.insert(CVITiffTag::create(33922, 12, 6, kTie));
  CVIMetadataDatabase db;
  ASSERT_EQ(metadataFromGeoTiffTags(dir, db), CV_OK);
  EXPECT_TRUE(hasGeoTiffKeyMetadata(db));
  const char* name = nullptr;
  // Beside the numeric records there are GEOTIFF_CHAR ones, which hold a key's value by its
  // symbolic name.
  EXPECT_EQ(CVIMetadataReadAccessor(&db).getString("GEOTIFF_CHAR::GTModelTypeGeoKey", name), CV_OK);
  EXPECT_STREQ(name, "ModelTypeProjected");
  Wkt back;
  ASSERT_EQ(wktFromGeoTiffKeyMetadata(db, back.text), CV_OK);
  EXPECT_TRUE(cvtest::sameCRS(back.text, wkt));
}

TEST(GeoRef, WktTextsAreParsedAsWktOnly) {
  // Neither a file name nor a URL is opened as a coordinate system.
  const std::string dirName = cvtest::makeTempDir("georefwkt");
  const std::string file = dirName + "/crs.wkt";
  const std::string wkt = epsgWkt(4326);
  // The file holds valid WKT, so opening it would make the conversion succeed; the failure
  // expected below proves that the name was not followed.
  cvtest::writeFile(file, std::vector<uint8_t>(wkt.begin(), wkt.end()));
  for (const std::string& text : {file, std::string("http://127.0.0.1:9/crs"), std::string("EPSG:4326")}) {
    CVITiffTagDirectory dir;
    EXPECT_EQ(geoTiffKeysFromWKT(text.c_str(), dir), CV_FAILURE) << text;
    // A refused text must not leave a key directory behind.
    EXPECT_EQ(dir.find(34735), nullptr);
  }
  std::error_code ec;
  std::filesystem::remove_all(dirName, ec);
}

}  // namespace
