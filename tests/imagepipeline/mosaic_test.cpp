#include <gtest/gtest.h>

#include <gdal.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVIRawImageReader.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/filters/CVIEmbeddedImage.h"
#include "imagepipeline/filters/CVIMosaicFilter.h"
#include "imagepipeline/filters/CVIMultiResFilter.h"
#include "imagepipeline/readers/CVIImageStageManager.h"
#include "support/shared_fixture_dir.h"
#include "tests/imagepipeline/filter_fake_stage.h"

using namespace Corvane;
using cvtest::FakeStage;
using cvtest::Held;

namespace {

// Makes each image's stage on request and counts how often.
class TestManager : public CVIImageStageManager {
 public:
  explicit TestManager(std::vector<std::function<CVIImageStage*()>> makers) : m_makers(std::move(makers)) {
    m_numberOfImages = (int32_t)m_makers.size();
  }
  CV_STATUS createImageStage(int32_t index, CVIImageStage*& stage) override {
    stage = nullptr;
    if (index < 0 || index >= m_numberOfImages) return 3;
    ++created;
    stage = m_makers[index]();
    return stage ? CV_OK : (CV_STATUS)50203;
  }
  int created = 0;

 private:
  std::vector<std::function<CVIImageStage*()>> m_makers;
};

CVIPixel gray8() { return CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8); }

// A w x h grey image whose upper-left pixel centre lies at (x, y), pixels
// res x res, every sample value v (or f(c, r)).
std::function<CVIImageStage*()> flat(uint32_t w, uint32_t h, double x, double y, double res, uint8_t v,
                                     std::vector<std::string>* log = nullptr, const std::string& name = "") {
  return [=]() {
    FakeStage* s = FakeStage::make(w, h, gray8(), log, name);
    s->fillBand<uint8_t>(0, [v](uint32_t, uint32_t) { return v; });
    s->setGeoCoord(CVIGeoCoord(x, y, res, -res, 0, 0, nullptr));
    if (!name.empty()) CVIMetadataWriteAccessor(s->metadataDatabase()).setInputName(name.c_str());
    return static_cast<CVIImageStage*>(s);
  };
}

uint8_t at(const CVISceneBuffer& b, uint32_t c, uint32_t r, uint16_t band = 0) {
  return cvtest::sampleAt<uint8_t>(b, band, c, r);
}

// ------------------------------------------------------------------ tiles
// The Landsat sample cut into tiles by gdal_translate -srcwin, written as
// ENVI raw files with world files made from GDAL's geotransforms.
class GdalTiles : public ::testing::Test {
 protected:
  struct Tile {
    std::string path;
    uint32_t w, h;
  };
  static constexpr uint32_t W = 349, H = 352;
  static constexpr uint16_t BANDS = 6;

  static bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

  // Writes the world file of a GDAL-readable file; fills w and h.
  static bool worldFileFor(const std::string& path, uint32_t& w, uint32_t& h) {
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (ds == nullptr) return false;
    double gt[6];
    bool ok = GDALGetGeoTransform(ds, gt) == CE_None;
    w = (uint32_t)GDALGetRasterXSize(ds);
    h = (uint32_t)GDALGetRasterYSize(ds);
    GDALClose(ds);
    CVIGeoCoord g;
    g.setFromGdalGeoTransform(gt);
    return ok && g.writeWorldFile(CVFileSpec(path.c_str()), true) == CV_OK;
  }

  // A tile's file name and the gdal_translate options that cut it.
  struct Cut {
    std::string name, options;
  };
  // The 2 x 2 tiles of the whole image.
  static std::vector<Cut> quarterCuts() {
    std::vector<Cut> cuts;
    const uint32_t xs[2] = {0, 175}, ys[2] = {0, 176};
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        const uint32_t w = i ? W - xs[1] : xs[1], h = j ? H - ys[1] : ys[1];
        cuts.push_back({"tile" + std::to_string(j * 2 + i), "-srcwin " + std::to_string(xs[i]) + " " +
                                                                std::to_string(ys[j]) + " " + std::to_string(w) + " " +
                                                                std::to_string(h)});
      }
    return cuts;
  }
  // 1 m, 2 m and 3 m images side by side on a local grid.
  static std::vector<Cut> mixedCuts() {
    return {{"fine", "-srcwin 0 0 100 80 -a_ullr 1000 2000 1100 1920"},
            {"coarse", "-srcwin 100 0 50 40 -a_ullr 1100 2000 1200 1920"},
            {"third", "-srcwin 0 100 30 30 -a_ullr 1200 2000 1290 1910"}};
  }

  static bool cut(const std::string& dir, const Cut& c) {
    const std::string path = dir + "/" + c.name + ".raw";
    const std::string sample = CV_SOURCE_DIR "/samples/L7_ETMs.tif";
    uint32_t w, h;
    return run("gdal_translate -q -of ENVI -co INTERLEAVE=BSQ " + c.options + " '" + sample + "' '" + path + "'") &&
           worldFileFor(path, w, h);
  }
  // Every tile with its world file, made once per build.
  static bool writeTiles(const std::string& dir) {
    std::vector<Cut> all = quarterCuts();
    for (const Cut& c : mixedCuts()) all.push_back(c);
    std::atomic<bool> ok{true};
    cvtest::forEachInParallel(all.size(), [&](size_t i) {
      if (!cut(dir, all[i])) ok = false;
    });
    return ok;
  }
  // The tiles of cuts in the shared folder, sized by GDAL.
  static bool tilesOf(const std::vector<Cut>& cuts, std::vector<Tile>& out) {
    for (const Cut& c : cuts) {
      Tile t;
      t.path = s_dir + "/" + c.name + ".raw";
      GDALDatasetH ds = GDALOpen(t.path.c_str(), GA_ReadOnly);
      if (ds == nullptr) return false;
      t.w = (uint32_t)GDALGetRasterXSize(ds);
      t.h = (uint32_t)GDALGetRasterYSize(ds);
      GDALClose(ds);
      out.push_back(t);
    }
    return true;
  }

  static void SetUpTestSuite() {
    if (!run("command -v gdal_translate >/dev/null 2>&1")) return;
    GDALAllRegister();
    s_haveGdal = true;
    s_dir = cvtest::sharedFixtureDir("mosaic", writeTiles);
    s_ready = !s_dir.empty() && tilesOf(quarterCuts(), s_tiles) && tilesOf(mixedCuts(), s_mixed);
  }
  static void TearDownTestSuite() {
    s_tiles.clear();
    s_mixed.clear();
  }
  void SetUp() override {
    if (!s_haveGdal) GTEST_SKIP() << "gdal_translate is not installed";
    ASSERT_TRUE(s_ready) << "gdal_translate failed";
  }

  static CVIPixel props() { return CVIPixel(CVIColorSpace::Multispectral, BANDS, CVIDataType::Uint8); }

  static std::function<CVIImageStage*()> rawStage(const Tile& t) {
    return [t]() -> CVIImageStage* {
      CVIRawImageReader* r = CVIRawImageReader::create();
      CVIOFileStream* f = new CVIOFileStream();
      r->setOwnsStream(true);
      r->setLayout(CVIRawImageReader::LAYOUT_BAND_SEQUENTIAL);
      bool found = false;
      if (f->initialize(CVFileSpec(t.path.c_str()), "rb") != CV_OK || r->initialize(f, props(), t.w, t.h, true) != CV_OK ||
          r->readWorldFileFor(CVFileSpec(t.path.c_str()), found, false) != CV_OK || !found) {
        r->release();
        return nullptr;
      }
      return r;
    };
  }

  // Band-sequential pixels and the geotransform of a file, through GDAL.
  static std::vector<uint8_t> gdalPixels(const std::string& path, uint32_t& w, uint32_t& h, double gt[6]) {
    std::vector<uint8_t> out;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (ds == nullptr) return out;
    w = (uint32_t)GDALGetRasterXSize(ds);
    h = (uint32_t)GDALGetRasterYSize(ds);
    GDALGetGeoTransform(ds, gt);
    const int bands = GDALGetRasterCount(ds);
    out.resize((size_t)w * h * bands);
    if (GDALDatasetRasterIO(ds, GF_Read, 0, 0, (int)w, (int)h, out.data(), (int)w, (int)h, GDT_Byte, bands, nullptr, 1,
                            (GSpacing)w, (GSpacing)w * h) != CE_None)
      out.clear();
    GDALClose(ds);
    return out;
  }

  // The generated files, shared: read only.
  static std::string s_dir;
  static bool s_haveGdal;
  static std::vector<Tile> s_tiles;
  static std::vector<Tile> s_mixed;
  static bool s_ready;
};

std::string GdalTiles::s_dir;
bool GdalTiles::s_haveGdal = false;
std::vector<GdalTiles::Tile> GdalTiles::s_tiles;
std::vector<GdalTiles::Tile> GdalTiles::s_mixed;
bool GdalTiles::s_ready = false;

}  // namespace

// Four tiles cut from one image read back through the mosaic as the image:
// same size, same geo coordinates, every pixel of every band.
TEST_F(GdalTiles, TwoByTwoTilesReproduceTheImage) {
  uint32_t w = 0, h = 0;
  double gt[6];
  const std::vector<uint8_t> original = gdalPixels(CV_SOURCE_DIR "/samples/L7_ETMs.tif", w, h, gt);
  ASSERT_EQ(original.size(), (size_t)W * H * BANDS);
  CVIGeoCoord want;
  want.setFromGdalGeoTransform(gt);

  for (int32_t stripHeight : {16, 64}) {
    for (int32_t merge : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "strip height " << stripHeight << " merge " << merge);
      std::vector<std::function<CVIImageStage*()>> makers;
      for (const Tile& t : s_tiles) makers.push_back(rawStage(t));
      Held<TestManager> manager(new TestManager(makers));
      Held<CVIMosaicFilter> mosaic(CVIMosaicFilter::create());
      ASSERT_EQ(mosaic->initialize(manager.get(), nullptr, true, true), CV_OK);
      mosaic->setMergeMethod(merge);
      ASSERT_EQ(mosaic->setStripHeight(stripHeight), CV_OK);
      ASSERT_EQ(mosaic->getWidth(), W);
      ASSERT_EQ(mosaic->getHeight(), H);
      const CVIGeoCoord& g = mosaic->getGeoCoord();
      EXPECT_NEAR(g.getX(), want.getX(), 1e-6);
      EXPECT_NEAR(g.getY(), want.getY(), 1e-6);
      EXPECT_NEAR(g.getXResolution(), want.getXResolution(), 1e-9);
      EXPECT_NEAR(g.getYResolution(), want.getYResolution(), 1e-9);
      EXPECT_EQ(g.getXRotation(), 0);
      EXPECT_EQ(g.getYRotation(), 0);

      CVISceneBuffer buf(props(), W, H);
      ASSERT_EQ(mosaic->read(CVIScene(0, 0, W, H, 1), buf), CV_OK);
      for (uint16_t b = 0; b < BANDS; ++b)
        for (uint32_t r = 0; r < H; ++r)
          for (uint32_t c = 0; c < W; ++c)
            ASSERT_EQ(at(buf, c, r, b), original[((size_t)b * H + r) * W + c]) << "band " << b << " at " << c << "," << r;
      // The upper tiles were closed once the read had passed them; the
      // lower ones go at the end of a strip after their last.
      EXPECT_EQ(mosaic->getNumOpenTiles(), 2);
      // Four stages for the set-up, four for the read.
      EXPECT_EQ(manager->created, 8);
    }
  }
}

// A scene inside one tile opens only that tile and matches the tile read
// on its own.
TEST_F(GdalTiles, SceneInsideOneTileOpensOnlyIt) {
  std::vector<std::function<CVIImageStage*()>> makers;
  for (const Tile& t : s_tiles) makers.push_back(rawStage(t));
  Held<TestManager> manager(new TestManager(makers));
  Held<CVIMosaicFilter> mosaic(CVIMosaicFilter::create());
  ASSERT_EQ(mosaic->initialize(manager.get(), nullptr, true, true), CV_OK);
  CVISceneBuffer part(props(), 100, 100);
  ASSERT_EQ(mosaic->read(CVIScene(200, 200, 100, 100, 1), part), CV_OK);
  EXPECT_EQ(manager->created, 5);  // only tile 3 opened
  Held<CVIImageStage> tile3(rawStage(s_tiles[3])());
  CVISceneBuffer direct(props(), 100, 100);
  ASSERT_EQ(tile3->read(CVIScene(25, 24, 100, 100, 1), direct), CV_OK);
  for (uint16_t b = 0; b < BANDS; ++b)
    for (uint32_t r = 0; r < 100; ++r)
      for (uint32_t c = 0; c < 100; ++c) ASSERT_EQ(at(part, c, r, b), at(direct, c, r, b));
}

// 1 m and 2 m images: the mosaic has 1 m pixels and the 2 m image comes
// through a multi-resolution filter with factors (2, 2), each of its
// pixels covering 2 x 2 mosaic pixels.
TEST_F(GdalTiles, OneAndTwoMetreTilesMix) {
  uint32_t fw, fh, cw, ch;
  double gt[6];
  const std::vector<uint8_t> fine = gdalPixels(s_mixed[0].path, fw, fh, gt);
  const std::vector<uint8_t> coarse = gdalPixels(s_mixed[1].path, cw, ch, gt);
  ASSERT_EQ(fw, 100u);
  ASSERT_EQ(cw, 50u);
  for (bool anyScale : {false, true}) {
    SCOPED_TRACE(anyScale);
    Held<TestManager> manager(new TestManager({rawStage(s_mixed[0]), rawStage(s_mixed[1])}));
    Held<CVIMosaicFilter> mosaic(CVIMosaicFilter::create());
    ASSERT_EQ(mosaic->initialize(manager.get(), nullptr, anyScale, true), CV_OK);
    ASSERT_EQ(mosaic->getWidth(), 200u);
    ASSERT_EQ(mosaic->getHeight(), 80u);
    EXPECT_EQ(mosaic->getGeoCoord().getX(), 1000.5);
    EXPECT_EQ(mosaic->getGeoCoord().getY(), 1999.5);
    EXPECT_EQ(mosaic->getGeoCoord().getXResolution(), 1.0);
    EXPECT_EQ(mosaic->getMaxMagnification(), 2.0);

    CVIEmbeddedImage* tile = nullptr;
    CVIImageStage* source = nullptr;
    ASSERT_EQ(mosaic->openTile(1, tile, source), CV_OK);
    auto* scaled = dynamic_cast<CVIMultiResFilter*>(tile->getPreviousStage());
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->getXScaleFactor(), 2.0);
    EXPECT_EQ(scaled->getYScaleFactor(), 2.0);
    EXPECT_EQ(tile->getXOffset(), 100.0);
    // Same grid, but the mosaic's magnification range is wider than the
    // image's: a filter of factor 1 serves the magnifications beyond it.
    ASSERT_EQ(mosaic->openTile(0, tile, source), CV_OK);
    scaled = dynamic_cast<CVIMultiResFilter*>(tile->getPreviousStage());
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->getXScaleFactor(), 1.0);
    ASSERT_EQ(mosaic->closeTileIfUnused(0), CV_OK);
    ASSERT_EQ(mosaic->closeTileIfUnused(1), CV_OK);

    CVISceneBuffer buf(props(), 200, 80);
    ASSERT_EQ(mosaic->read(CVIScene(0, 0, 200, 80, 1), buf), CV_OK);
    for (uint16_t b = 0; b < BANDS; ++b)
      for (uint32_t r = 0; r < 80; ++r)
        for (uint32_t c = 0; c < 200; ++c) {
          const uint8_t want = c < 100 ? fine[((size_t)b * 80 + r) * 100 + c]
                                       : coarse[((size_t)b * 40 + r / 2) * 50 + (c - 100) / 2];
          ASSERT_EQ(at(buf, c, r, b), want) << b << " " << c << "," << r;
        }
  }
}

TEST_F(GdalTiles, ResolutionRefusals) {
  // 1 m and 3 m with finestResolution only: not a power of two.
  Held<TestManager> m1(new TestManager({rawStage(s_mixed[0]), rawStage(s_mixed[2])}));
  Held<CVIMosaicFilter> a(CVIMosaicFilter::create());
  EXPECT_EQ(a->initialize(m1.get(), nullptr, false, true), 50212);
  // With anyScale too they mix.
  Held<CVIMosaicFilter> b(CVIMosaicFilter::create());
  EXPECT_EQ(b->initialize(m1.get(), nullptr, true, true), CV_OK);
  // Without either flag the resolutions must agree.
  Held<CVIMosaicFilter> c(CVIMosaicFilter::create());
  EXPECT_EQ(c->initialize(m1.get(), nullptr, false, false), 50206);
}

TEST(MosaicFilter, SetUpRefusals) {
  struct Case {
    const char* name;
    std::vector<std::function<CVIImageStage*()>> images;
    bool anyScale, finest;
    CV_STATUS want;
  };
  auto rect = [](double xres, double yres) {
    return [=]() {
      FakeStage* s = FakeStage::make(10, 10, gray8());
      s->setGeoCoord(CVIGeoCoord(100, 100, xres, yres, 0, 0, nullptr));
      return static_cast<CVIImageStage*>(s);
    };
  };
  auto rgb = []() {
    FakeStage* s = FakeStage::make(10, 10, CVIPixel(CVIColorSpace::RGB, 3, CVIDataType::Uint8));
    return static_cast<CVIImageStage*>(s);
  };
  auto u16 = []() {
    return static_cast<CVIImageStage*>(FakeStage::make(10, 10, CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint16)));
  };
  const Case cases[] = {
      {"no images", {}, true, true, 50203},
      {"no stage", {[]() -> CVIImageStage* { return nullptr; }}, true, true, 50203},
      {"y resolutions differ", {rect(1, -1), rect(1, -2)}, false, false, 50207},
      {"x resolutions differ", {rect(1, -1), rect(2, -1)}, false, false, 50206},
      {"y sign differs", {rect(1, -1), rect(1, 1)}, true, true, 50207},
      {"x sign differs", {rect(1, -1), rect(-1, -1)}, true, true, 50206},
      {"pixel shape changes", {rect(1, -1), rect(1, -2)}, true, false, 50206},
      {"uneven power of two", {rect(1, -1), rect(2, -4)}, false, true, 50206},
      {"y not scalable", {rect(1, -1), rect(1, -3)}, false, true, 50213},
      {"colour space", {rect(1, -1), rgb}, true, true, 50017},
      {"data type", {rect(1, -1), u16}, true, true, 50016},
      {"same grid", {rect(1, -1), rect(1, -1)}, false, false, CV_OK},
      {"square 2 m", {rect(1, -1), rect(2, -2)}, true, false, CV_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Held<TestManager> manager(new TestManager(c.images));
    Held<CVIMosaicFilter> mosaic(CVIMosaicFilter::create());
    EXPECT_EQ(mosaic->initialize(manager.get(), nullptr, c.anyScale, c.finest), c.want);
  }
}

// Overlapping images: where the later image has a pixel other than its
// no-data pixel it is seen, elsewhere the earlier one shows through.
TEST(MosaicFilter, LaterImagesMergeOverEarlierOnes) {
  auto withHole = []() {
    FakeStage* s = FakeStage::make(10, 10, gray8());
    s->fillBand<uint8_t>(0, [](uint32_t c, uint32_t r) { return (c == 2 && r == 3) ? 0 : 200; });
    s->setGeoCoord(CVIGeoCoord(5.5, 9.5, 1, -1, 0, 0, nullptr));
    return static_cast<CVIImageStage*>(s);
  };
  std::vector<std::string> log;
  Held<TestManager> manager(new TestManager({flat(10, 10, 0.5, 9.5, 1, 50, nullptr, "a.tif"), withHole}));
  Held<CVIMosaicFilter> mosaic(CVIMosaicFilter::create());
  const CVIPixel bg = [] {
    CVIPixel p = gray8();
    p.setSampleValueUint8(0, 7);
    return p;
  }();
  ASSERT_EQ(mosaic->initialize(manager.get(), &bg, true, true), CV_OK);
  EXPECT_EQ(mosaic->getWidth(), 15u);
  const char* names = nullptr;
  ASSERT_EQ(CVIMetadataReadAccessor(&mosaic->getMetadata()).getInputName(names), CV_OK);
  EXPECT_STREQ(names, "a.tif");  // no trailing separator for the unnamed image
  CVISceneBuffer buf(gray8(), 15, 10);
  ASSERT_EQ(mosaic->read(CVIScene(0, 0, 15, 10, 1), buf), CV_OK);
  for (uint32_t r = 0; r < 10; ++r)
    for (uint32_t c = 0; c < 15; ++c) {
      const uint8_t want = c < 5 ? 50 : (c == 7 && r == 3 ? 50 : 200);
      ASSERT_EQ(at(buf, c, r), want) << c << "," << r;
    }
}

// Strips that touch no image are background only and open nothing; with
// closing on, a tile goes at the end of the strip after its last one.
TEST(MosaicFilter, TilesOpenLateAndCloseEarly) {
  std::vector<std::string> log;
  // Image 0 on rows 0-15, image 1 on rows 48-63 of a 10 x 64 mosaic.
  Held<TestManager> manager(
      new TestManager({flat(10, 16, 0.5, 63.5, 1, 11, &log, "top"), flat(10, 16, 0.5, 15.5, 1, 22, &log, "bottom")}));
  Held<CVIMosaicFilter> mosaic(CVIMosaicFilter::create());
  ASSERT_EQ(mosaic->initialize(manager.get(), nullptr, false, false), CV_OK);
  ASSERT_EQ(mosaic->getHeight(), 64u);
  log.clear();
  manager->created = 0;
  CVISceneBuffer buf(gray8(), 10, 64);
  std::memset(buf.getTotalBandData(0), 0xEE, 640);
  ASSERT_EQ(mosaic->readBegin(CVIScene(0, 0, 10, 64, 1)), CV_OK);
  const int32_t openAfter[4] = {1, 0, 0, 1};
  const int createdAfter[4] = {1, 1, 1, 2};
  for (int32_t i = 0; i < 4; ++i) {
    CVISceneBuffer w(buf, 0, 16 * i, 10, 16);
    ASSERT_EQ(mosaic->readStrip(w, mosaic->getStripScene(i)), CV_OK);
    EXPECT_EQ(mosaic->getNumOpenTiles(), openAfter[i]) << "strip " << i;
    EXPECT_EQ(manager->created, createdAfter[i]) << "strip " << i;
    if (i == 1) {
      EXPECT_EQ(log, (std::vector<std::string>{"top"}));
    }
  }
  ASSERT_EQ(mosaic->readEnd(), CV_OK);
  for (uint32_t r = 0; r < 64; ++r) EXPECT_EQ(at(buf, 3, r), r < 16 ? 11 : (r >= 48 ? 22 : 0)) << r;

  // With closing off the tiles stay open.
  mosaic->setCloseUnusedTiles(false);
  ASSERT_EQ(mosaic->read(CVIScene(0, 0, 10, 64, 1), buf), CV_OK);
  EXPECT_EQ(mosaic->getNumOpenTiles(), 2);
}

TEST(MosaicFilter, SceneBoundsAndReadCost) {
  const CVIGeoCoord g(100.5, 199.5, 1, -1, 0, 0, nullptr);
  const CVIRTree::Rectangle b = CVIMosaicFilter::sceneBounds(CVIScene(0, 0, 10, 20, 1), g);
  EXPECT_EQ(b.x0, 100);
  EXPECT_EQ(b.x1, 110);
  EXPECT_EQ(b.y0, 180);
  EXPECT_EQ(b.y1, 200);
  // At half magnification pixel (1, 1) covers 2 x 2 ground units.
  const CVIRTree::Rectangle h = CVIMosaicFilter::sceneBounds(CVIScene(1, 1, 1, 1, 0.5), g);
  EXPECT_EQ(h.x0, 102);
  EXPECT_EQ(h.x1, 104);
  EXPECT_EQ(h.y0, 196);
  EXPECT_EQ(h.y1, 198);

  Held<TestManager> manager(new TestManager({flat(100, 100, 0.5, 99.5, 1, 1), flat(100, 100, 200.5, 99.5, 1, 2)}));
  Held<CVIMosaicFilter> mosaic(CVIMosaicFilter::create());
  ASSERT_EQ(mosaic->initialize(manager.get(), nullptr, false, false), CV_OK);
  // A scene over image 0 and the gap: the tile's cost (10 KB), not the
  // mosaic's own (20 KB); tiles are closed again afterwards.
  EXPECT_EQ(mosaic->getReadCost(CVIScene(0, 0, 200, 100, 1)), 100 * 100 / 1024);
  EXPECT_EQ(mosaic->getNumOpenTiles(), 0);
}
