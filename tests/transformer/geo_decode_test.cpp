// Geographic decodes (ICVGeoRaster::DecodeGeoRect) through the pixel cache,
// the class that carries the geographic base: over the synthetic content
// (what reaches the content, the reference checks, the failures) and over a
// GeoTIFF made by gdal_translate -a_ullr -a_srs and read by the imaging
// library's TIFF reader, compared with gdal_translate -projwin -outsize of
// the same rectangle.
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "GeoTiffContent.h"
#include "PixelCacheTestUtil.h"
#include "foundation/com/CVvGeoSpatialRefInst.h"
#include "transformer/CVvBufferUtils.h"
#include "transformer/CVvGeoContentBase.h"

using namespace Corvane;
using namespace Corvane::testing;
using xformtest::queried;

namespace {

constexpr double kUlx = 500000.0, kUly = 4200000.0, kRes = 10.0;

CVComRef<ICVGeoSpatialReference> reference(const char* srs, const char* wkt) {
  CVComRef<ICVGeoSpatialReference> r;
  EXPECT_EQ(CVvGeoSpatialRefInst::create(srs, wkt, r.out()), S_OK);
  return r;
}

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first three Landsat bands as GeoTIFFs at 10 m in UTM 11N, upper-left
// corner (500000, 4200000), made once per build: "l7_utm.tif" with the
// sample's pixels, "l7_smooth.tif" the same image smoothed (averaged down
// to 1/8 and enlarged bilinearly back), where what a resampling kernel adds
// is small beside what a shift of the window changes.
const std::string& geoTiffDir() {
  static const std::string dir = cvtest::sharedFixtureDir("xform_geotiffs", [](const std::string& d) {
    const std::string src = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";
    const std::string georef = " -a_ullr 500000 4200000 503490 4196480 -a_srs EPSG:32611 ";
    return std::system(
               ("gdal_translate -q -b 1 -b 2 -b 3" + georef + "'" + src + "' '" + d + "/l7_utm.tif'").c_str()) == 0 &&
           std::system(("gdal_translate -q -b 1 -b 2 -b 3 -outsize 12.5% 12.5% -r average '" + src + "' '" + d +
                        "/l7_small.tif'")
                           .c_str()) == 0 &&
           std::system(("gdal_translate -q -outsize 349 352 -r bilinear" + georef + "'" + d + "/l7_small.tif' '" + d +
                        "/l7_smooth.tif'")
                           .c_str()) == 0;
  });
  return dir;
}
std::string geoTiff(const char* name = "l7_utm.tif") {
  return geoTiffDir().empty() ? std::string() : geoTiffDir() + "/" + name;
}

// gdal_translate -projwin of a rectangle (origin, width, height in metres)
// into w x h pixels, as pixel-interleaved bytes.
std::vector<uint8_t> gdalProjwin(const std::string& file, const double rect[4], int w, int h, const char* resampling) {
  char tmpl[] = "/tmp/cv_geo_XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  const std::string out = std::string(tmpl) + "/w.raw";
  char window[256];
  std::snprintf(window, sizeof window, "-projwin %.6f %.6f %.6f %.6f -outsize %d %d -r %s", rect[0], rect[1],
                rect[0] + rect[2], rect[1] - rect[3], w, h, resampling);
  const std::string cmd =
      std::string("gdal_translate -q -of ENVI -co INTERLEAVE=BIP ") + window + " '" + file + "' '" + out + "'";
  std::vector<uint8_t> bytes;
  if (std::system(cmd.c_str()) == 0) bytes = readBytes(out);
  std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
  return bytes;
}

double meanAbsDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::fabs((double)a[i] - (double)b[i]);
  return sum / (double)a.size();
}

class GeoDecode : public xformtest::PixelCacheTest {
 protected:
  static CVTestSyntheticSpec geoSpec() {
    CVTestSyntheticSpec s;
    s.width = 2048;
    s.height = 2048;
    s.minMag = 0.125;
    s.maxMag = 2.0;
    s.hasGeo = 1;
    s.domain = {kUlx, kUly, kRes, -kRes};
    std::strcpy(s.srs, "EPSG:32611");
    std::strcpy(s.wkt, "PROJCS[\"WGS 84 / UTM zone 11N\"]");
    return s;
  }
  static CVComRef<ICVGeoRaster> geoOf(const CVComRef<ICVContentImp>& imp) {
    return queried<ICVGeoRaster>(imp, IID_ICVGeoRaster);
  }
  static void output(CVvDecodeBufConfig& out, int w, int h, int32_t dataType = 0) {
    xformtest::initRecord(out, {0, 0, (double)w, (double)h, 1.0}, 0, 3, dataType, getSampleSize(dataType) * 8);
    ASSERT_GT(out.alloc(), 0u);
    std::memset(out.buffer, 0xAB, (size_t)out.getBufferSize());
  }
  static bool untouched(const CVvDecodeBufConfig& out) {
    for (uint64_t i = 0; i < out.getBufferSize(); ++i)
      if (out.buffer[i] != 0xAB) return false;
    return true;
  }
  // The GeoTIFF at path (any magnification) under a data source name.
  static CVComRef<ICVContentImp> tiffContent(const std::string& path, const char* name) {
    EXPECT_FALSE(path.empty()) << "gdal_translate could not make the GeoTIFF";
    CVComRef<ICVContentImp> content = path.empty() ? CVComRef<ICVContentImp>() : makeTiffContent(path, true);
    EXPECT_TRUE(content) << path;
    if (!content) return content;
    CVTestDataSource* source = new CVTestDataSource();
    source->Init(name, nullptr);
    content->SetDataSource(source);
    source->Release();
    return content;
  }
};

}  // namespace

TEST_F(GeoDecode, TheContentsGeoreferencingIsForwarded) {
  CVComRef<ICVContentImp> cache = makeFilter(CLSID_CVPersistantPixelCache, makeSynthetic(geoSpec()));
  CVComRef<ICVGeoSpatialInfo> info = queried<ICVGeoSpatialInfo>(cache, IID_ICVGeoSpatialInfo);
  ASSERT_TRUE(info);
  CVvSpatialDomain d = {};
  ASSERT_EQ(info->GetSpatialDomain(&d), S_OK);
  EXPECT_EQ(d.upperLeftX, kUlx);
  EXPECT_EQ(d.upperLeftY, kUly);
  EXPECT_EQ(d.resolutionX, kRes);
  EXPECT_EQ(d.resolutionY, -kRes);
  CVComRef<ICVGeoSpatialReference> r;
  ASSERT_EQ(info->GetSpatialReference(r.out()), S_OK);
  EXPECT_STREQ(r->GetSRS(), "EPSG:32611");

  CVComRef<ICVContentImp> alone = makeFilter(CLSID_CVPersistantPixelCache);
  info = queried<ICVGeoSpatialInfo>(alone, IID_ICVGeoSpatialInfo);
  EXPECT_EQ(info->GetSpatialDomain(&d), E_FAIL);
  EXPECT_EQ(info->GetSpatialReference(r.out()), E_FAIL);

  CVTestSyntheticSpec plain = geoSpec();
  plain.hasGeo = 0;
  info =
      queried<ICVGeoSpatialInfo>(makeFilter(CLSID_CVPersistantPixelCache, makeSynthetic(plain)), IID_ICVGeoSpatialInfo);
  EXPECT_EQ(info->GetSpatialDomain(&d), E_NOINTERFACE);
}

// Nothing is reprojected: a requested reference must be the content's by
// its system identifier or, failing that, by its WKT text.
TEST_F(GeoDecode, ADifferentSpatialReferenceIsRefusedUnreprojected) {
  const CVTestSyntheticSpec spec = geoSpec();
  CVComRef<ICVContentImp> cache = makeFilter(CLSID_CVPersistantPixelCache, makeSynthetic(spec));
  const double rect[4] = {kUlx + 1280, kUly - 640, 640, 640};
  struct Case {
    const char* what;
    bool given;
    const char* srs;
    const char* wkt;
    HRESULT result;
  } cases[] = {
      {"no reference", false, nullptr, nullptr, S_OK},
      {"the same identifier", true, "EPSG:32611", nullptr, S_OK},
      {"another identifier, the same WKT", true, "EPSG:6340", "PROJCS[\"WGS 84 / UTM zone 11N\"]", S_OK},
      {"both differ", true, "EPSG:4326", "GEOGCS[\"WGS 84\"]", (HRESULT)0x80041281},
      {"another WKT, no identifier", true, nullptr, "PROJCS[\"WGS 84 / UTM zone 11n\"]", (HRESULT)0x80041281},
      {"no texts", true, nullptr, nullptr, (HRESULT)0x80041281},
  };
  for (const Case& c : cases) {
    CVvDecodeBufConfig out;
    output(out, 64, 64);
    CVComRef<ICVGeoSpatialReference> srs;
    if (c.given) srs = reference(c.srs, c.wkt);
    EXPECT_EQ(geoOf(cache)->DecodeGeoRect(rect, srs.get(), &out, nullptr), c.result) << c.what;
    EXPECT_EQ(untouched(out), c.result != S_OK) << c.what;
  }
}

TEST_F(GeoDecode, RequestsThatCannotBeServedAreRefused) {
  const double rect[4] = {kUlx, kUly, 640, 640};
  CVComRef<ICVContentImp> cache = makeFilter(CLSID_CVPersistantPixelCache, makeSynthetic(geoSpec()));
  CVComRef<ICVGeoRaster> geo = geoOf(cache);
  CVvDecodeBufConfig out;
  output(out, 64, 64);
  EXPECT_EQ(geo->DecodeGeoRect(rect, nullptr, nullptr, nullptr), E_INVALIDARG);
  CVvDecodeBufConfig noBuffer(out);
  noBuffer.buffer = nullptr;
  EXPECT_EQ(geo->DecodeGeoRect(rect, nullptr, &noBuffer, nullptr), E_INVALIDARG);
  EXPECT_EQ(geoOf(makeFilter(CLSID_CVPersistantPixelCache))->DecodeGeoRect(rect, nullptr, &out, nullptr), E_FAIL);
  // Rectangles and outputs without size have no magnification to fit.
  const double flat[4] = {kUlx, kUly, 640, 0};
  EXPECT_EQ(geo->DecodeGeoRect(flat, nullptr, &out, nullptr), E_INVALIDARG);
  const double endless[4] = {kUlx, kUly, INFINITY, 640};
  EXPECT_EQ(geo->DecodeGeoRect(endless, nullptr, &out, nullptr), E_INVALIDARG);
  EXPECT_EQ(geo->DecodeGeoRect(nullptr, nullptr, &out, nullptr), E_INVALIDARG);
  CVvDecodeBufConfig empty(out);
  empty.width = 0.5;
  EXPECT_EQ(geo->DecodeGeoRect(rect, nullptr, &empty, nullptr), E_INVALIDARG);
  // A content without georeferencing.
  CVTestSyntheticSpec plain = geoSpec();
  plain.hasGeo = 0;
  EXPECT_EQ(geoOf(makeFilter(CLSID_CVPersistantPixelCache, makeSynthetic(plain)))
                ->DecodeGeoRect(rect, nullptr, &out, nullptr),
            E_NOINTERFACE);
  // ... or with a resolution of 0.
  CVTestSyntheticSpec flatDomain = geoSpec();
  flatDomain.domain.resolutionX = 0.0;
  EXPECT_EQ(geoOf(makeFilter(CLSID_CVPersistantPixelCache, makeSynthetic(flatDomain)))
                ->DecodeGeoRect(rect, nullptr, &out, nullptr),
            E_FAIL);
  EXPECT_TRUE(untouched(out));
}

// A rectangle whose scene at the chosen magnification has the output's size
// is decoded straight into the output; any other is decoded at that
// magnification and resampled in the stored mode. A resample that cannot
// be done (a mode or sample type the buffer functions do not handle) is the
// call's failure.
TEST_F(GeoDecode, ScenesOfTheOutputsSizeDecodeStraightAndOthersAreResampled) {
  const CVTestSyntheticSpec spec = geoSpec();
  struct Case {
    const char* what;
    double rect[4];
    int w, h;
    int32_t mode;
    int32_t dataType;
    CVvSceneRecord decoded;  // what reaches the content
    HRESULT result;
  } cases[] = {
      {"fits at magnification 1", {kUlx + 1280, kUly - 640, 640, 640}, 64, 64, 0, 0, {128, 64, 64, 64, 1.0}, S_OK},
      {"fits at magnification 1/4",
       {kUlx + 2560, kUly - 5120, 2560, 2560},
       64,
       64,
       0,
       0,
       {64, 128, 64, 64, 0.25},
       S_OK},
      {"between octaves, nearest",
       {kUlx + 1000, kUly - 2000, 1900, 1900},
       128,
       128,
       0,
       0,
       {50, 100, 95, 95, 0.5},
       S_OK},
      {"between octaves, bilinear",
       {kUlx + 1000, kUly - 2000, 1900, 1900},
       128,
       128,
       1,
       0,
       {50, 100, 95, 95, 0.5},
       S_OK},
      {"16 bits, bilinear", {kUlx + 1000, kUly - 2000, 1900, 1900}, 128, 128, 1, 2, {50, 100, 95, 95, 0.5}, S_OK},
      {"an unknown mode",
       {kUlx + 1000, kUly - 2000, 1900, 1900},
       128,
       128,
       7,
       0,
       {50, 100, 95, 95, 0.5},
       (HRESULT)0x80040001},
      {"float samples",
       {kUlx + 1000, kUly - 2000, 1900, 1900},
       128,
       128,
       0,
       10,
       {50, 100, 95, 95, 0.5},
       (HRESULT)0x80040001},
  };
  for (const Case& c : cases) {
    CVTestSyntheticSpec s = spec;
    s.dataType = c.dataType;
    s.caps |= CVV_CAP_DATA_TYPE;
    CVComRef<ICVContentImp> content = makeSynthetic(s);
    CVComRef<ICVContentImp> cache = makeFilter(CLSID_CVPersistantPixelCache, content);
    queried<ICVResamplerConfig>(cache, IID_ICVResamplerConfig)->SetResamplingMode(c.mode);
    CVvDecodeBufConfig out;
    output(out, c.w, c.h, c.dataType);
    EXPECT_EQ(geoOf(cache)->DecodeGeoRect(c.rect, nullptr, &out, nullptr), c.result) << c.what;
    CVvSceneRecord got = {};
    ASSERT_EQ(probeOf(content)->GetLastScene(&got), S_OK) << c.what;
    EXPECT_EQ(got.x, c.decoded.x) << c.what;
    EXPECT_EQ(got.y, c.decoded.y) << c.what;
    EXPECT_EQ(got.width, c.decoded.width) << c.what;
    EXPECT_EQ(got.height, c.decoded.height) << c.what;
    EXPECT_EQ(got.mag, c.decoded.mag) << c.what;
    if (c.result != S_OK) {
      EXPECT_TRUE(untouched(out)) << c.what;
      continue;
    }
    // The decode of that scene, resampled as the buffer functions do it.
    CVvDecodeBufConfig scene;
    scene.initFromLayout(c.decoded, out.layout);
    ASSERT_GT(scene.alloc(), 0u);
    ASSERT_EQ(makeSynthetic(s)->Decode(&scene, CVV_BEST_QUALITY, nullptr), S_OK);
    CVvDecodeBufConfig want(out);
    want.buffer = nullptr;
    ASSERT_GT(want.alloc(), 0u);
    if (c.decoded.width == c.w) {
      std::memcpy(want.buffer, scene.buffer, (size_t)scene.getBufferSize());
    } else {
      ASSERT_EQ(resampleBuffer(want, scene, c.mode), 0);
    }
    EXPECT_EQ(std::memcmp(out.buffer, want.buffer, (size_t)out.getBufferSize()), 0) << c.what;
  }
}

// The GeoTIFFs' rectangles against gdal_translate -projwin -outsize. At a
// magnification the content serves, the pixels are GDAL's exactly; between
// magnifications (our decode at the nearest octave, then resampled, where
// GDAL resamples from full resolution) they agree on the smooth image to
// well within what a shift of the output by one pixel changes (within
// three quarters of it for nearest neighbour, whose columns are those of
// the scale (Ws - 1) / W and so lie up to half a pixel from GDAL's).
TEST_F(GeoDecode, AGeoTiffsRectanglesMatchGdalTranslateProjwin) {
  struct Case {
    const char* what;
    const char* file;
    double rect[4];
    int size;
    int32_t mode;
    const char* gdalResampling;
    double tolerance;  // of the error of a window one output pixel off; 0: exact
  } cases[] = {
      {"1280 m into 128 pixels", "l7_utm.tif", {kUlx + 640, kUly - 640, 1280, 1280}, 128, 0, "near", 0.0},
      {"2560 m into 128 pixels", "l7_smooth.tif", {kUlx + 320, kUly - 320, 2560, 2560}, 128, 0, "average", 0.5},
      {"1900 m into 128 pixels, nearest",
       "l7_smooth.tif",
       {kUlx + 1000, kUly - 1000, 1900, 1900},
       128,
       0,
       "near",
       0.75},
      {"1900 m into 128 pixels, bilinear",
       "l7_smooth.tif",
       {kUlx + 1000, kUly - 1000, 1900, 1900},
       128,
       1,
       "bilinear",
       0.5},
      {"3000 m into 100 x 100 pixels, bilinear",
       "l7_smooth.tif",
       {kUlx + 200, kUly - 300, 3000, 3000},
       100,
       1,
       "bilinear",
       0.5},
  };
  for (const char* root : {(const char*)nullptr, "tiles"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (root ? " through tiles" : ""));
      const std::string file = geoTiff(c.file);
      CVComRef<ICVContentImp> cache = cacheOver(tiffContent(file, c.file), root);
      ASSERT_TRUE(cache);
      queried<ICVResamplerConfig>(cache, IID_ICVResamplerConfig)->SetResamplingMode(c.mode);
      CVvDecodeBufConfig out;
      output(out, c.size, c.size);
      ASSERT_EQ(geoOf(cache)->DecodeGeoRect(c.rect, nullptr, &out, nullptr), S_OK);
      const std::vector<uint8_t> ours(out.buffer, out.buffer + out.getBufferSize());
      const std::vector<uint8_t> gdal = gdalProjwin(file, c.rect, c.size, c.size, c.gdalResampling);
      ASSERT_EQ(gdal.size(), ours.size());
      if (c.tolerance == 0.0) {
        EXPECT_TRUE(ours == gdal);
        continue;
      }
      const double step = c.rect[2] / c.size;
      const double shiftedRect[4] = {c.rect[0] + step, c.rect[1] - step, c.rect[2], c.rect[3]};
      const double shiftError =
          meanAbsDifference(gdal, gdalProjwin(file, shiftedRect, c.size, c.size, c.gdalResampling));
      const double error = meanAbsDifference(ours, gdal);
      EXPECT_LT(error, c.tolerance * shiftError) << "ours " << error << ", one pixel off " << shiftError;
    }
  }
}

// The content's own reference by its WKT (the GeoTIFF's, as the reader
// gives it) decodes; another one, taken from the EPSG tables, does not.
TEST_F(GeoDecode, AGeoTiffDecodesOnlyInItsOwnSpatialReference) {
  CVComRef<ICVContentImp> cache = cacheOver(tiffContent(geoTiff(), "file:///l7_utm.tif"), nullptr);
  ASSERT_TRUE(cache);
  CVComRef<ICVGeoSpatialReference> own;
  ASSERT_EQ(queried<ICVGeoSpatialInfo>(cache, IID_ICVGeoSpatialInfo)->GetSpatialReference(own.out()), S_OK);
  ASSERT_NE(own->GetWKT(), nullptr);
  OGRSpatialReference geographic;
  ASSERT_EQ(geographic.importFromEPSG(4326), OGRERR_NONE);
  char* wkt = nullptr;
  ASSERT_EQ(geographic.exportToWkt(&wkt), OGRERR_NONE);
  const std::string otherWkt = wkt;
  CPLFree(wkt);

  const double rect[4] = {kUlx + 640, kUly - 640, 1280, 1280};
  CVvDecodeBufConfig out;
  output(out, 128, 128);
  EXPECT_EQ(geoOf(cache)->DecodeGeoRect(rect, reference(nullptr, own->GetWKT()).get(), &out, nullptr), S_OK);
  EXPECT_TRUE(std::vector<uint8_t>(out.buffer, out.buffer + out.getBufferSize()) ==
              gdalProjwin(geoTiff(), rect, 128, 128, "near"));
  output(out, 128, 128);
  EXPECT_EQ(geoOf(cache)->DecodeGeoRect(rect, reference(nullptr, otherWkt.c_str()).get(), &out, nullptr),
            (HRESULT)0x80041281);
  EXPECT_TRUE(untouched(out));
}
