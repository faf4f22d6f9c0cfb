// The persistent pixel cache's settings, tile names, tile ranges and tile
// files: the settings through the registry-created class, the names and
// ranges on the class itself, and the files as a decode leaves them on
// disk (their paths, sizes and bytes), including a tile read by GDAL
// through a VRT raw band and compared with gdal_translate -srcwin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "PixelCacheTestUtil.h"
#include "transformer/CVvPersistantPixelCache.h"

using namespace Corvane;
using namespace Corvane::testing;
using xformtest::queried;

namespace {

// Exercises a tile cache at three depths: through its interfaces, through its own path and range
// routines, and through whole decodes. A decode test wraps a source in a cache with a root folder,
// changes any settings before the first Decode, and then checks two results: the caller's buffer
// against a decode made from the source's spec or by GDAL, and the files left under the root.
// PixelCache supplies the shared helpers and m_root, while the path test builds a LocalCache to
// reach the concrete class. Names, sizes and pixels must all agree on one grid, counted from the
// image origin at the requested magnification.
class PixelCache : public xformtest::PixelCacheTest {};

// The cache class in this process, for its routines.
struct LocalCache {
  LocalCache() {
    IUnknown* unknown = nullptr;
    EXPECT_EQ(comCreateInstance<CVvPersistantPixelCache>(nullptr, &unknown), S_OK);
    holder.reset(unknown);
    void* part = nullptr;
    EXPECT_EQ(unknown->QueryInterface(IID_ICVPersistantPixelCache2, &part), S_OK);
    // The void pointer holds the address of the ICVPersistantPixelCache2 part, so it is cast to
    // that type first; only then can the second cast adjust it to the whole object.
    cache = static_cast<CVvPersistantPixelCache*>(static_cast<ICVPersistantPixelCache2*>(part));
    // QueryInterface added a reference, which is given back here. From now on cache is a plain
    // pointer, valid only while holder keeps the object alive.
    cache->Release();
  }
  CVComRef<IUnknown> holder;
  CVvPersistantPixelCache* cache = nullptr;
};

// A stride of 0 means no spare slots, so the pixel step equals samples: (0, 3, 0, 8) steps 3
// samples per pixel, while (0, 3, 0, 8, 4) still has 3 samples but steps 4.
CVvPixelLayout layoutOf(int32_t colorSpace, int32_t samples, int32_t dataType, int32_t bits, int32_t stride = 0) {
  CVvPixelLayout l = {};
  l.colorSpace = colorSpace;
  l.samples = samples;
  l.stride = stride ? stride : samples;
  l.dataType = dataType;
  l.alignment = 1;
  l.bitsPerSample = bits;
  return l;
}

// A file that cannot be opened gives an empty vector and no error, so callers check the size or
// compare the whole content before indexing.
std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(PixelCache, SettingsKeepTheirValuesAndTheRootEndsInOneSeparator) {
  CVComRef<ICVContentImp> cache = makeFilter(CLSID_CVPersistantPixelCache);
  CVComRef<ICVPersistantPixelCache> s = settingsOf(cache);
  ASSERT_TRUE(s);
  // Both interface ids give one part.
  CVComRef<ICVPersistantPixelCache2> s2 = queried<ICVPersistantPixelCache2>(cache, IID_ICVPersistantPixelCache2);
  EXPECT_EQ(static_cast<void*>(s.get()), static_cast<void*>(s2.get()));

  // The defaults are read before any setter runs. A cache without a root answers null, not an
  // empty string.
  EXPECT_EQ(s->GetCacheRoot(), nullptr);
  int32_t w = 0, h = 0;
  EXPECT_EQ(s->GetTileSize(&w, &h), S_OK);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 512);
  // Both out pointers may be null, and the call still succeeds.
  EXPECT_EQ(s->GetTileSize(nullptr, nullptr), S_OK);
  EXPECT_EQ(s->GetMinTileRatio(), 0.0);
  EXPECT_EQ(s->GetMinUtility(), 0.0);
  EXPECT_EQ(s->GetMaxCuts(), 3);
  EXPECT_EQ(s->GetMaxMagnification(), 1.0);

  struct Case {
    const char* given;
    const char* root;  // null: none
  } cases[] = {
      {"/var/cache/tiles", "/var/cache/tiles/"},
      {"/var/cache/tiles/", "/var/cache/tiles/"},
      {"/var/cache/tiles//\\\\", "/var/cache/tiles/"},
      {"relative\\", "relative/"},
      {"/", "/"},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // A known root is set before each case, so the empty and null cases prove that they clear a
    // root rather than find none. Trailing slashes and backslashes become one slash: two of each
    // after tiles leave /var/cache/tiles/, and a lone / stays as it is.
    EXPECT_EQ(s->SetCacheRoot("/before/"), S_OK);
    EXPECT_EQ(s->SetCacheRoot(c.given), S_OK);
    const char* got = s->GetCacheRoot();
    if (c.root == nullptr) {
      EXPECT_EQ(got, nullptr) << (c.given ? c.given : "null");
    } else {
      ASSERT_NE(got, nullptr) << c.given;
      EXPECT_STREQ(got, c.root);
    }
  }

  EXPECT_EQ(s->SetTileSize(0, -3), S_OK);  // stored as given
  EXPECT_EQ(s->GetTileSize(&w, &h), S_OK);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, -3);
  EXPECT_EQ(s->SetMinTileRatio(0.25), S_OK);
  EXPECT_EQ(s->GetMinTileRatio(), 0.25);
  EXPECT_EQ(s->SetMinUtility(0.5), S_OK);
  EXPECT_EQ(s->GetMinUtility(), 0.5);
  EXPECT_EQ(s->SetMaxCuts(7), S_OK);
  EXPECT_EQ(s->GetMaxCuts(), 7);
  EXPECT_EQ(s->SetMaxMagnification(4.0), S_OK);
  EXPECT_EQ(s->GetMaxMagnification(), 4.0);

  // The resampling mode belongs to another interface of the same filter. It starts at 0 and
  // returns the 7 it is given.
  CVComRef<ICVResamplerConfig> mode = queried<ICVResamplerConfig>(cache, IID_ICVResamplerConfig);
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->GetResamplingMode(), 0);
  EXPECT_EQ(mode->SetResamplingMode(7), S_OK);
  EXPECT_EQ(mode->GetResamplingMode(), 7);
}

TEST_F(PixelCache, ReportsOctaveMagnificationsInPlaceOfAnyAndAddsItsFlag) {
  CVTestSyntheticSpec spec;
  spec.minMag = 0.125;
  spec.maxMag = 2.0;
  CVComRef<ICVContentImp> cache = makeFilter(CLSID_CVPersistantPixelCache, makeSynthetic(spec));
  CVvRasterProps props = {};
  ASSERT_EQ(cache->GetRasterProps(&props), S_OK);
  // The source's flags pass through, except that any-magnification is swapped for octave
  // magnifications and 0x10 is added. Width and smallest magnification stay the source's own.
  EXPECT_EQ(props.caps, (kSyntheticDefaultCaps & ~(uint32_t)CVV_CAP_ANY_MAG) | CVV_CAP_OCTAVE_MAG | 0x10u);
  EXPECT_EQ(props.width, spec.width);
  EXPECT_EQ(props.minMag, 0.125);

  // A source with just two flags shows that the cache doesn't bring in others: the result is
  // exactly subscene, octave and 0x10.
  spec.caps = CVV_CAP_SUBSCENE | CVV_CAP_ANY_MAG;
  cache = makeFilter(CLSID_CVPersistantPixelCache, makeSynthetic(spec));
  ASSERT_EQ(cache->GetRasterProps(&props), S_OK);
  EXPECT_EQ(props.caps, (uint32_t)(CVV_CAP_SUBSCENE | CVV_CAP_OCTAVE_MAG | 0x10));
}

TEST(PixelCacheNames, TilePathsCarryLevelRowPlaceSizeAndLayout) {
  LocalCache local;
  // The path is a level folder, a row folder and the file name. The level is minus the base-2
  // logarithm of the magnification: 0.5 gives 1.000000, 2 gives -1.000000, and 1 gives negative
  // zero, printed -0.000000. In the name, bps is bitsPerSample and smp is dataType, so 12 bits of
  // type 2 read bps12.smp2. Further parts appear when a case needs them: stride4 for a step of 4
  // with 3 samples, spp6 for six samples, grid512x512 for a tile smaller than its cell.
  struct Case {
    const char* what;
    double mag;
    int row, col, w, h, tw, th;
    CVvPixelLayout layout;
    int32_t order;     // of the request the tile comes from
    bool bgr;          // a display map 2, 1, 0
    const char* path;  // below the content folder
  } cases[] = {
      {"RGB at 0.5", 0.5, 3, 5, 512, 512, 512, 512, layoutOf(0, 3, 0, 8), 0, false,
       "1.000000/3/r3.c5.w512.h512.c0.bps8.smp0.bip.raw"},
      {"magnification 1 prints its minus sign", 1.0, 0, 1, 512, 512, 512, 512, layoutOf(0, 3, 0, 8), 0, false,
       "-0.000000/0/r0.c1.w512.h512.c0.bps8.smp0.bip.raw"},
      {"magnification 2", 2.0, 0, 0, 512, 512, 512, 512, layoutOf(0, 3, 0, 8), 0, false,
       "-1.000000/0/r0.c0.w512.h512.c0.bps8.smp0.bip.raw"},
      {"magnification 0.25", 0.25, 7, 2, 256, 256, 256, 256, layoutOf(3, 1, 0, 8), 0, false,
       "2.000000/7/r7.c2.w256.h256.c3.bps8.smp0.bip.raw"},
      {"right edge of a 1000-wide image", 1.0, 0, 1, 488, 512, 512, 512, layoutOf(0, 3, 0, 8), 0, false,
       "-0.000000/0/r0.c1.w488.h512.c0.bps8.smp0.bip.grid512x512.raw"},
      {"16 bits, 12 used", 1.0, 1, 1, 512, 512, 512, 512, layoutOf(0, 3, 2, 12), 0, false,
       "-0.000000/1/r1.c1.w512.h512.c0.bps12.smp2.bip.raw"},
      {"spare slot per pixel", 1.0, 0, 0, 512, 512, 512, 512, layoutOf(0, 3, 0, 8, 4), 0, false,
       "-0.000000/0/r0.c0.w512.h512.c0.bps8.smp0.bip.stride4.raw"},
      {"six bands", 1.0, 0, 0, 512, 512, 512, 512, layoutOf(3000, 6, 0, 8), 0, false,
       "-0.000000/0/r0.c0.w512.h512.c3000.bps8.smp0.bip.spp6.raw"},
      // The file holds the samples in band order whatever the request's
      // map or order, so these share the plain RGB name.
      {"display map", 1.0, 0, 0, 512, 512, 512, 512, layoutOf(0, 3, 0, 8), 0, true,
       "-0.000000/0/r0.c0.w512.h512.c0.bps8.smp0.bip.raw"},
      {"band-sequential request", 1.0, 0, 0, 512, 512, 512, 512, layoutOf(0, 3, 0, 8), 2, false,
       "-0.000000/0/r0.c0.w512.h512.c0.bps8.smp0.bip.raw"},
  };
  for (const Case& c : cases) {
    CVvDecodeBufConfig tile;
    // The origin uses the grid size tw and th, not the tile's own w and h, so a cut tile still
    // lies on the grid: column 1 with w 488 starts at 512 and ends at 1000.
    tile.initFromLayout({(double)c.col * c.tw, (double)c.row * c.th, (double)c.w, (double)c.h, c.mag}, c.layout);
    if (c.order) tile.setOrder(c.order);
    if (c.bgr) {
      const uint8_t bgr[3] = {2, 1, 0};
      tile.setSampleMap(bgr);
    }
    const CVFileSpec path = local.cache->getTilePath("/R/0123456789abcdef/", tile, c.row, c.col, c.tw, c.th);
    ASSERT_NE(path.getPath(), nullptr) << c.what;
    EXPECT_EQ(std::string(path.getPath()), std::string("/R/0123456789abcdef/") + c.path) << c.what;
  }
}

TEST(PixelCacheRanges, TileRangesFollowTheGridAndTheImageEdge) {
  struct Case {
    const char* what;
    int tw, th;
    CVvSceneRecord scene;
    // True keeps only tiles wholly inside the scene, false takes each tile it touches. A scene
    // from 100 to 1100 touches columns 0 to 2 (1099 / 512 is 2), but only 512 to 1024 fits inside
    // it, which leaves column 1. A tile cut by the image edge counts as whole once the scene
    // covers what is left of it: with W 1025, column 2 is one pixel wide, and a scene of width 1
    // at 1024 fills it.
    bool split;
    int W, H;
    // Both ends are inclusive, so an empty range is 0 to -1 and a loop from first to last does not
    // run.
    int firstRow, lastRow, firstCol, lastCol;
    // True when any part of the scene leaves the image, even if tiles remain: 900 + 300 passes
    // 1000, yet column 1 is still returned. A tile size of zero or less gives the empty range
    // without raising this.
    bool outside;
  } cases[] = {
      {"only the whole tile (1, 1) of a split",
       512,
       512,
       {100, 100, 1000, 1000, 1},
       true,
       2048,
       2048,
       1,
       1,
       1,
       1,
       false},
      {"every touched tile without split", 512, 512, {100, 100, 1000, 1000, 1}, false, 2048, 2048, 0, 2, 0, 2, false},
      {"tiles cut by the image edge are whole", 512, 512, {0, 0, 1000, 600, 1}, true, 1000, 600, 0, 1, 0, 1, false},
      {"a split of less than a tile", 512, 512, {100, 100, 300, 300, 1}, true, 2048, 2048, 0, -1, 0, -1, false},
      {"the last pixel column at the edge", 512, 512, {1024, 0, 1, 512, 1}, true, 1025, 1024, 0, 0, 2, 2, false},
      {"one-pixel tiles", 1, 1, {5, 5, 1, 1, 1}, true, 10, 10, 5, 5, 5, 5, false},
      {"partly above and left of the image", 512, 512, {-100, -10, 300, 300, 1}, false, 2048, 2048, 0, 0, 0, 0, true},
      {"beyond the right edge", 512, 512, {900, 0, 300, 100, 1}, false, 1000, 1000, 0, 0, 1, 1, true},
      {"wholly outside", 512, 512, {3000, 0, 10, 10, 1}, false, 2048, 2048, 0, -1, 0, -1, true},
      {"zero tile width", 0, 512, {0, 0, 100, 100, 1}, false, 2048, 2048, 0, -1, 0, -1, false},
      {"negative tile height", 512, -1, {0, 0, 100, 100, 1}, true, 2048, 2048, 0, -1, 0, -1, false},
  };
  for (const Case& c : cases) {
    // No case expects 99, so a result that the call leaves unwritten, for example on an empty
    // range, shows up as a mismatch.
    int fr = 99, lr = 99, fc = 99, lc = 99;
    const bool outside =
        CVvPersistantPixelCache::computeTileRange(c.tw, c.th, c.scene, c.split, c.W, c.H, fr, lr, fc, lc);
    EXPECT_EQ(outside, c.outside) << c.what;
    EXPECT_EQ(fr, c.firstRow) << c.what;
    EXPECT_EQ(lr, c.lastRow) << c.what;
    EXPECT_EQ(fc, c.firstCol) << c.what;
    EXPECT_EQ(lc, c.lastCol) << c.what;
  }
}

TEST_F(PixelCache, ATileAtRow3Column5OfMagnificationHalfIsItsFileOfExactly786432Bytes) {
  CVTestSyntheticSpec spec;
  spec.width = 6144;  // 3072 x 2048 at magnification 0.5
  spec.height = 4096;
  spec.minMag = 0.125;
  CVComRef<ICVContentImp> cache = cacheOver(namedSynthetic(spec, "synthetic://tile-3-5"), "R");
  CVvDecodeBufConfig req;
  // Scene coordinates are pixels at the requested magnification, not source pixels. From (2560,
  // 1536), 512 pixels each way reach (3072, 2048), so the request is exactly the last cell of the
  // grid.
  request(req, cache, {5 * 512, 3 * 512, 512, 512, 0.5});
  ASSERT_EQ(cache->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
  EXPECT_EQ(bytesOf(req), directDecode(spec, req));

  const std::map<std::string, uintmax_t> got = tiles("R");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.begin()->first, "1.000000/3/r3.c5.w512.h512.c0.bps8.smp0.bip.raw");
  // 512 x 512 pixels of 3 one-byte samples, which leaves no room for a header or row padding.
  EXPECT_EQ(got.begin()->second, 786432u);
  // The tile's own pixels, row after row, samples in band order.
  const std::vector<std::string> folders = contentFolders("R");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].size(), 16u);
  // The request covers this one tile and nothing else, so the file must equal the caller's buffer
  // byte for byte.
  EXPECT_EQ(readBytes(m_root.path() + "/R/" + folders[0] + "/" + got.begin()->first), bytesOf(req));
}

TEST_F(PixelCache, TilesAtTheImageEdgeAreCutToIt) {
  CVTestSyntheticSpec spec;
  spec.width = 1000;
  spec.height = 600;
  CVComRef<ICVContentImp> cache = cacheOver(namedSynthetic(spec, "synthetic://edge"));
  CVvDecodeBufConfig req;
  request(req, cache, {0, 0, 1000, 600, 1.0});
  ASSERT_EQ(cache->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
  EXPECT_EQ(bytesOf(req), directDecode(spec, req));
  // 1000 is 512 + 488 and 600 is 512 + 88, so three of the four tiles are cut. The grid size in
  // their names keeps them apart from full tiles of, say, a 488-wide grid, whose column 1 would
  // start at 488 instead of 512. Comparing the whole map also catches an extra file.
  const std::map<std::string, uintmax_t> want = {
      {"-0.000000/0/r0.c0.w512.h512.c0.bps8.smp0.bip.raw", 512u * 512 * 3},
      {"-0.000000/0/r0.c1.w488.h512.c0.bps8.smp0.bip.grid512x512.raw", 488u * 512 * 3},
      {"-0.000000/1/r1.c0.w512.h88.c0.bps8.smp0.bip.grid512x512.raw", 512u * 88 * 3},
      {"-0.000000/1/r1.c1.w488.h88.c0.bps8.smp0.bip.grid512x512.raw", 488u * 88 * 3},
  };
  EXPECT_EQ(tiles(), want);
}

// A request's layout decides what the cache decodes into, but every file
// holds pixels in one form: samples in band order, rows unpadded, the
// request's pixel step kept (and named when it has spare slots). Each
// request here is cached through the one-decode path (no cut allowed), so
// the file is cut straight out of the caller's record; a plain RGB request
// is then served from it where the pixel step agrees.
TEST_F(PixelCache, EveryRequestLayoutLeavesTilesInBandOrderThatPlainRequestsRead) {
  CVTestSyntheticSpec spec;
  spec.width = 512;
  spec.height = 512;
  struct Case {
    const char* what;
    bool display;    // BGR map, rows aligned to 4
    int32_t order;   // 0, 1 or 2
    int32_t stride;  // pixel order only
    // With rows aligned to 4, 302 pixels of 3 bytes make 906 bytes, padded to 908, while 300
    // pixels make 900 and need no padding.
    double width;    // of the scene; 300 pads display rows
    const char* file;
    bool sharedWithPlainRGB;
  } cases[] = {
      {"display record", true, 0, 3, 302, "-0.000000/0/r0.c0.w256.h256.c0.bps8.smp0.bip.raw", true},
      {"line order", false, 1, 1, 300, "-0.000000/0/r0.c0.w256.h256.c0.bps8.smp0.bip.raw", true},
      {"band order", false, 2, 1, 300, "-0.000000/0/r0.c0.w256.h256.c0.bps8.smp0.bip.raw", true},
      {"spare slot", false, 0, 4, 300, "-0.000000/0/r0.c0.w256.h256.c0.bps8.smp0.bip.stride4.raw", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Three cases expect the same file name for the same content, so each gets a root of its own;
    // in a shared one, a later case could be served by an earlier case's tile.
    const std::string root = "layout" + std::to_string(n++);
    CVComRef<ICVContentImp> content = namedSynthetic(spec, "synthetic://layouts");
    CVComRef<ICVContentImp> cache = cacheOver(content, root.c_str());
    // With 256-pixel tiles, a scene 300 wide and 260 high holds cell (0, 0) whole but only 44
    // columns of the next cell and 4 rows of the one below. That is why a single file is expected.
    settingsOf(cache)->SetTileSize(256, 256);
    settingsOf(cache)->SetMaxCuts(0);
    CVvRasterProps props = {};
    ASSERT_EQ(cache->GetRasterProps(&props), S_OK);
    CVvDecodeBufConfig req;
    req.init({0, 0, c.width, 260, 1.0}, props, c.display);
    // Order and stride are settled before alloc makes the buffer. The display case keeps the step
    // of 3 it got from init.
    if (c.order) req.setOrder(c.order);
    if (c.stride != 3) req.setStride(c.stride);
    ASSERT_GT(req.alloc(), 0u);
    ASSERT_EQ(cache->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK) << c.what;
    EXPECT_EQ(bytesOf(req), directDecode(spec, req)) << c.what;
    const std::map<std::string, uintmax_t> got = tiles(root);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got.begin()->first, c.file) << c.what;

    // The file: pixel (x, y) at x * stride + y * 256 * stride, band b at +b.
    const std::string folder = contentFolders(root).at(0);
    const std::vector<uint8_t> bytes = readBytes(m_root.path() + "/" + root + "/" + folder + "/" + c.file);
    // Line and band order requests step 1 in memory, yet their file interleaves 3 samples per
    // pixel. A pixel order request hands its own step to the file, spare slots included.
    const int step = c.order == 0 ? c.stride : 3;
    // 196608 bytes at step 3 and 262144 at step 4. This comes first because the loop indexes
    // without bounds checks.
    ASSERT_EQ(bytes.size(), (size_t)256 * 256 * step) << c.what;
    // Steps of 17 and 13 visit 16 rows and 20 columns, enough to reveal swapped bands or a wrong
    // row length. The spare fourth slot is not compared.
    for (int y = 0; y < 256; y += 17)
      for (int x = 0; x < 256; x += 13)
        for (int b = 0; b < 3; ++b)
          ASSERT_EQ(bytes[((size_t)y * 256 + x) * step + b], (uint8_t)syntheticValue(spec, b, x, y))
              << c.what << " x" << x << " y" << y << " b" << b;

    // A plain RGB request of the tile.
    const int before = probeOf(content)->GetDecodeCount();
    CVvDecodeBufConfig plain;
    plain.init({0, 0, 256, 256, 1.0}, props, false);
    ASSERT_GT(plain.alloc(), 0u);
    summaries();
    ASSERT_EQ(cache->Decode(&plain, CVV_BEST_QUALITY, nullptr), S_OK) << c.what;
    EXPECT_EQ(bytesOf(plain), directDecode(spec, plain)) << c.what;
    // A step-3 file serves the plain request without touching the source. The stride4 file has a
    // different name, so that request misses it and the source decodes once.
    EXPECT_EQ(probeOf(content)->GetDecodeCount() - before, c.sharedWithPlainRGB ? 0 : 1) << c.what;
  }
}

// A tile file read by GDAL through a VRT raw band equals gdal_translate
// -srcwin of the same window of the source image: the cache's files are
// plain pixel-interleaved rasters in the machine's byte order.
TEST_F(PixelCache, ATileFileReadThroughAVrtRawBandEqualsTheSourceWindow) {
  struct Case {
    const char* file;         // decoder test module image
    const char* gdalOptions;  // for the same pixels from the GeoTIFF
    int bytes;
    const char* gdalType;
    // At magnification 1, x and y are col and row times 128. The last column and row keep what the
    // 349 x 352 image leaves: 349 - 256 is 93 and 352 - 256 is 96.
    int row, col, x, y, w, h;
    const char* tile;  // below the content folder
  } cases[] = {
      {"l7_byte.raw", "-ot Byte", 1, "Byte", 1, 1, 128, 128, 128, 128,
       "-0.000000/1/r1.c1.w128.h128.c3000.bps8.smp0.bip.spp6.raw"},
      {"l7_byte.raw", "-ot Byte", 1, "Byte", 2, 2, 256, 256, 93, 96,
       "-0.000000/2/r2.c2.w93.h96.c3000.bps8.smp0.bip.spp6.grid128x128.raw"},
      {"l7_u16.raw", "-ot UInt16 -scale 0 255 0 65535", 2, "UInt16", 0, 2, 256, 0, 93, 128,
       "-0.000000/0/r0.c2.w93.h128.c3000.bps16.smp2.bip.spp6.grid128x128.raw"},
  };
  for (const Case& c : cases) {
    // Both l7_byte.raw cases use one root, so the count of nine below also shows that the second
    // decode adds no further tiles.
    const std::string root = std::string("vrt_") + c.file;
    CVComRef<ICVContentImp> cache = cacheOver(makeEnviDecoder(c.file), root.c_str());
    ASSERT_TRUE(cache);
    settingsOf(cache)->SetTileSize(128, 128);
    CVvDecodeBufConfig req;
    request(req, cache, {0, 0, 349, 352, 1.0});
    ASSERT_EQ(cache->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK) << c.file;
    const std::map<std::string, uintmax_t> got = tiles(root);
    // Three columns (128, 128, 93) times three rows (128, 128, 96).
    EXPECT_EQ(got.size(), 9u) << c.file;
    ASSERT_EQ(got.count(c.tile), 1u) << c.tile;
    const std::string tilePath = m_root.path() + "/" + root + "/" + contentFolders(root).at(0) + "/" + c.tile;

    std::string vrt =
        "<VRTDataset rasterXSize=\"" + std::to_string(c.w) + "\" rasterYSize=\"" + std::to_string(c.h) + "\">\n";
    // Each band is a view into the same interleaved file. For the 93-wide 16-bit tile, the third
    // band starts at byte 4, pixels lie 12 bytes apart and rows 1116. The line offset uses the cut
    // width c.w, so a file padded out to the grid would read back skewed.
    for (int b = 0; b < 6; ++b)
      vrt += "  <VRTRasterBand dataType=\"" + std::string(c.gdalType) + "\" band=\"" + std::to_string(b + 1) +
             "\" subClass=\"VRTRawRasterBand\">\n    <SourceFilename relativetoVRT=\"0\">" + tilePath +
             "</SourceFilename>\n    <ImageOffset>" + std::to_string(b * c.bytes) + "</ImageOffset>\n" +
             "    <PixelOffset>" + std::to_string(6 * c.bytes) + "</PixelOffset>\n    <LineOffset>" +
             std::to_string(6 * c.bytes * c.w) + "</LineOffset>\n    <ByteOrder>LSB</ByteOrder>\n" +
             "  </VRTRasterBand>\n";
    vrt += "</VRTDataset>\n";
    ASSERT_TRUE(m_root.write("tile.vrt", vrt));
    const std::string out = m_root.file("tile_from_vrt.raw");
    // The ENVI format keeps its header in a separate file, so the output itself is bare
    // interleaved pixels that readBytes can take whole.
    ASSERT_EQ(
        std::system(
            ("gdal_translate -q -of ENVI -co INTERLEAVE=BIP '" + m_root.file("tile.vrt") + "' '" + out + "'").c_str()),
        0);
    const std::vector<uint8_t> fromVrt = readBytes(out);
    // For the 16-bit case the scale multiplies by 257 (65535 / 255), so a source value of 200
    // becomes 51400.
    const std::vector<uint8_t> window = xformtest::gdalWindow(c.gdalOptions, c.x, c.y, c.w, c.h);
    // Without this check, two failed reads would give two empty vectors and compare equal.
    ASSERT_EQ(fromVrt.size(), (size_t)c.w * c.h * 6 * c.bytes) << c.tile;
    EXPECT_TRUE(fromVrt == window) << c.tile;
  }
}
