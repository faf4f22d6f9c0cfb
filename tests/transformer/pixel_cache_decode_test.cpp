// The persistent pixel cache's decode path, read off what a user sees: the
// pixels in the caller's buffer (always those of a decode straight from the
// content), the summary line the cache logs per decode, what reached the
// content below it (decodes and their scenes), and the tile files left on
// disk.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PixelCacheTestUtil.h"
#include "transformer/CVvPersistantPixelCache.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

class PixelCacheDecode : public xformtest::PixelCacheTest {
 protected:
  static CVTestSyntheticSpec big() {
    CVTestSyntheticSpec s;
    s.width = 4096;
    s.height = 4096;
    s.minMag = 0.125;
    s.maxMag = 2.0;
    return s;
  }
  // Decodes scene through cache into a new record in the content's layout;
  // the record's pixels must be those of a straight decode.
  std::vector<uint8_t> decode(const CVComRef<ICVContentImp>& cache, const CVTestSyntheticSpec& spec,
                              CVvSceneRecord scene, HRESULT want = S_OK) {
    CVvDecodeBufConfig req;
    request(req, cache, scene, spec.dataType);
    EXPECT_EQ(cache->Decode(&req, CVV_BEST_QUALITY, nullptr), want);
    std::vector<uint8_t> got = bytesOf(req);
    if (want == S_OK) {
      EXPECT_TRUE(got == directDecode(spec, req)) << "scene " << scene.x << "," << scene.y;
    }
    return got;
  }
  static CVvSceneRecord lastScene(const CVComRef<ICVContentImp>& content) {
    CVvSceneRecord s = {};
    EXPECT_EQ(probeOf(content)->GetLastScene(&s), S_OK);
    return s;
  }
  static int decodes(const CVComRef<ICVContentImp>& content) { return probeOf(content)->GetDecodeCount(); }
};

void expectScene(const CVvSceneRecord& got, const CVvSceneRecord& want) {
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.mag, want.mag);
}

}  // namespace

// Four missing tiles in two row runs merge into one decode; the same scene
// again comes from the four files.
TEST_F(PixelCacheDecode, AFirstDecodeWritesItsTilesAndTheSecondReadsThem) {
  const CVTestSyntheticSpec spec = big();
  CVComRef<ICVContentImp> content = namedSynthetic(spec, "synthetic://first-and-second");
  CVComRef<ICVContentImp> cache = cacheOver(content);

  const std::vector<uint8_t> first = decode(cache, spec, {0, 0, 1024, 1024, 1.0});
  EXPECT_EQ(summaries(), std::vector<std::string>{"totalTiles: 4, numCuts: 1/1, cacheReads: 0 cacheWrites: 4"});
  EXPECT_EQ(decodes(content), 1);
  expectScene(lastScene(content), {0, 0, 1024, 1024, 1.0});
  const std::map<std::string, uintmax_t> want = {
      {"-0.000000/0/r0.c0.w512.h512.c0.bps8.smp0.bip.raw", 786432u},
      {"-0.000000/0/r0.c1.w512.h512.c0.bps8.smp0.bip.raw", 786432u},
      {"-0.000000/1/r1.c0.w512.h512.c0.bps8.smp0.bip.raw", 786432u},
      {"-0.000000/1/r1.c1.w512.h512.c0.bps8.smp0.bip.raw", 786432u},
  };
  EXPECT_EQ(tiles(), want);

  const std::vector<uint8_t> second = decode(cache, spec, {0, 0, 1024, 1024, 1.0});
  EXPECT_EQ(summaries(), std::vector<std::string>{"totalTiles: 4, numCuts: 0/0, cacheReads: 4 cacheWrites: 0"});
  EXPECT_EQ(decodes(content), 1);  // no tile decoded again
  EXPECT_TRUE(first == second);

  // A scene inside the cached area, off the grid, comes from the files too.
  decode(cache, spec, {300, 200, 500, 700, 1.0});
  EXPECT_EQ(summaries(), std::vector<std::string>{"totalTiles: 4, numCuts: 0/0, cacheReads: 4 cacheWrites: 0"});
  EXPECT_EQ(decodes(content), 1);
}

// A scene inside one tile decodes the whole tile and writes it, unless the
// minimum utility is above the part of the tile that the scene needs
// (90000 / 262144, about 0.343): then only the scene is decoded, and no
// tile is written.
TEST_F(PixelCacheDecode, TheMinimumUtilityClipsADecodeToTheSceneAndWritesNoTile) {
  struct Case {
    double minUtility;
    CVvSceneRecord decoded;
    const char* summary;
    size_t files;
  } cases[] = {
      {0.0, {0, 0, 512, 512, 1.0}, "totalTiles: 1, numCuts: 1/1, cacheReads: 0 cacheWrites: 1", 1},
      {0.34, {0, 0, 512, 512, 1.0}, "totalTiles: 1, numCuts: 1/1, cacheReads: 0 cacheWrites: 1", 1},
      {0.35, {100, 100, 300, 300, 1.0}, "totalTiles: 1, numCuts: 1/1, cacheReads: 0 cacheWrites: 0", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string root = "u" + std::to_string(n++);
    const CVTestSyntheticSpec spec = big();
    CVComRef<ICVContentImp> content = namedSynthetic(spec, "synthetic://utility");
    CVComRef<ICVContentImp> cache = cacheOver(content, root.c_str());
    settingsOf(cache)->SetMinUtility(c.minUtility);
    decode(cache, spec, {100, 100, 300, 300, 1.0});
    EXPECT_EQ(summaries(), std::vector<std::string>{c.summary}) << c.minUtility;
    expectScene(lastScene(content), c.decoded);
    EXPECT_EQ(tiles(root).size(), c.files) << c.minUtility;
  }
}

// Four separate misses among cached tiles (a checkerboard of 3 x 3): more
// decodes than the maximum number of cuts makes the cache decode the scene
// once and write its whole tiles; allowing four cuts decodes each missing
// tile and reads the other five.
TEST_F(PixelCacheDecode, ACheckerboardOfMissesDecodesTheSceneOnceAboveTheMaximumCuts) {
  struct Case {
    int maxCuts;
    const char* summary;
    int contentDecodes;
    CVvSceneRecord last;
  } cases[] = {
      {3, "totalTiles: 9, numCuts: 0/4, cacheReads: 0 cacheWrites: 4", 1, {0, 0, 1536, 1536, 1.0}},
      {4, "totalTiles: 9, numCuts: 4/4, cacheReads: 5 cacheWrites: 4", 4, {512, 1024, 512, 512, 1.0}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string root = "board" + std::to_string(n++);
    const CVTestSyntheticSpec spec = big();
    CVComRef<ICVContentImp> content = namedSynthetic(spec, "synthetic://board");
    CVComRef<ICVContentImp> cache = cacheOver(content, root.c_str());
    settingsOf(cache)->SetMaxCuts(c.maxCuts);
    const int cached[5][2] = {{0, 0}, {0, 2}, {1, 1}, {2, 0}, {2, 2}};
    for (const auto& rc : cached) decode(cache, spec, {rc[1] * 512.0, rc[0] * 512.0, 512, 512, 1.0});
    ASSERT_EQ(tiles(root).size(), 5u);
    summaries();
    const int before = decodes(content);
    decode(cache, spec, {0, 0, 1536, 1536, 1.0});
    EXPECT_EQ(summaries(), std::vector<std::string>{c.summary}) << c.maxCuts;
    EXPECT_EQ(decodes(content) - before, c.contentDecodes) << c.maxCuts;
    expectScene(lastScene(content), c.last);
    EXPECT_EQ(tiles(root).size(), 9u) << c.maxCuts;
  }
}

// A tile file cut short (as a crash of another writer or a full disk could
// leave it) is a miss: it is decoded again and replaced, so the next decode
// reads it.
TEST_F(PixelCacheDecode, ATruncatedTileIsDecodedAgainAndReplaced) {
  const CVTestSyntheticSpec spec = big();
  CVComRef<ICVContentImp> content = namedSynthetic(spec, "synthetic://truncated");
  CVComRef<ICVContentImp> cache = cacheOver(content);
  const std::vector<uint8_t> first = decode(cache, spec, {0, 0, 1024, 1024, 1.0});
  summaries();
  const std::string tile =
      m_root.path() + "/" + contentFolders().at(0) + "/-0.000000/0/r0.c1.w512.h512.c0.bps8.smp0.bip.raw";
  xformtest::fs::resize_file(tile, 786432 / 2);

  EXPECT_TRUE(decode(cache, spec, {0, 0, 1024, 1024, 1.0}) == first);
  EXPECT_EQ(summaries(), std::vector<std::string>{"totalTiles: 4, numCuts: 1/1, cacheReads: 3 cacheWrites: 1"});
  expectScene(lastScene(content), {512, 0, 512, 512, 1.0});
  EXPECT_EQ(xformtest::fs::file_size(tile), 786432u);
  EXPECT_TRUE(logged("replacing"));

  EXPECT_TRUE(decode(cache, spec, {0, 0, 1024, 1024, 1.0}) == first);
  EXPECT_EQ(summaries(), std::vector<std::string>{"totalTiles: 4, numCuts: 0/0, cacheReads: 4 cacheWrites: 0"});
  // No temporary file is left beside the tiles.
  for (const auto& f : files()) EXPECT_EQ(f.first.find(".tmp"), std::string::npos) << f.first;
}

// Requests the cache does not act on go to the content unchanged, and no
// file is touched: no root, a magnification above the largest, a tile size
// without pixels (which must not divide by zero), a tile ratio below the
// threshold, float samples, a content without a name.
TEST_F(PixelCacheDecode, RequestsItDoesNotServeGoStraightToTheContent) {
  struct Case {
    const char* what;
    bool root;
    const char* name;
    int tw, th;
    double minTileRatio;
    double mag;
    int32_t dataType;
  } cases[] = {
      {"no root", false, "synthetic://a", 512, 512, 0.0, 1.0, 0},
      {"magnification 2 above the largest, 1", true, "synthetic://a", 512, 512, 0.0, 2.0, 0},
      {"tile width 0", true, "synthetic://a", 0, 512, 0.0, 1.0, 0},
      {"tile height -5", true, "synthetic://a", 512, -5, 0.0, 1.0, 0},
      {"tile ratio 512 / 4096 below 0.5", true, "synthetic://a", 512, 512, 0.5, 1.0, 0},
      {"float samples", true, "synthetic://a", 512, 512, 0.0, 1.0, 10},
      {"a content without a name", true, nullptr, 512, 512, 0.0, 1.0, 0},
  };
  for (const Case& c : cases) {
    CVTestSyntheticSpec spec = big();
    spec.dataType = c.dataType;
    spec.caps |= CVV_CAP_DATA_TYPE;  // its properties cannot tell float samples
    CVComRef<ICVContentImp> content = namedSynthetic(spec, c.name);
    CVComRef<ICVContentImp> cache = cacheOver(content, c.root ? "" : nullptr);
    settingsOf(cache)->SetTileSize(c.tw, c.th);
    settingsOf(cache)->SetMinTileRatio(c.minTileRatio);
    for (int k = 0; k < 2; ++k) decode(cache, spec, {100, 50, 600, 300, c.mag});
    EXPECT_EQ(decodes(content), 2) << c.what;
    expectScene(lastScene(content), {100, 50, 600, 300, c.mag});
    EXPECT_TRUE(summaries().empty()) << c.what;
    EXPECT_TRUE(files().empty()) << c.what;
  }
}

TEST_F(PixelCacheDecode, ALargerMagnificationLimitAndAFittingTileRatioLetTheCacheAct) {
  const CVTestSyntheticSpec spec = big();
  CVComRef<ICVContentImp> content = namedSynthetic(spec, "synthetic://limits");
  CVComRef<ICVContentImp> cache = cacheOver(content);
  settingsOf(cache)->SetMaxMagnification(2.0);
  decode(cache, spec, {0, 0, 512, 512, 2.0});
  // At magnification 1/8 the image is 512 x 512: one tile, ratio 1.
  settingsOf(cache)->SetMinTileRatio(0.5);
  decode(cache, spec, {0, 0, 512, 512, 0.125});
  EXPECT_EQ(summaries(), (std::vector<std::string>{"totalTiles: 1, numCuts: 1/1, cacheReads: 0 cacheWrites: 1",
                                                   "totalTiles: 1, numCuts: 1/1, cacheReads: 0 cacheWrites: 1"}));
  const std::map<std::string, uintmax_t> want = {
      {"-1.000000/0/r0.c0.w512.h512.c0.bps8.smp0.bip.raw", 786432u},
      {"3.000000/0/r0.c0.w512.h512.c0.bps8.smp0.bip.raw", 786432u},
  };
  EXPECT_EQ(tiles(), want);
}

// The background fills what lies outside the image, in the request's own
// layout; a scene wholly outside is all background and touches no file.
TEST_F(PixelCacheDecode, ScenesOutsideTheImageHoldTheBackgroundPixel) {
  CVTestSyntheticSpec spec;
  spec.width = 700;
  spec.height = 500;
  spec.hasBackground = 1;
  spec.background[0] = 7;
  spec.background[1] = 8;
  spec.background[2] = 9;
  CVComRef<ICVContentImp> content = namedSynthetic(spec, "synthetic://background");
  CVComRef<ICVContentImp> cache = cacheOver(content);

  CVvDecodeBufConfig req;
  request(req, cache, {-64, -32, 300, 200, 1.0});
  ASSERT_EQ(cache->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
  EXPECT_EQ(bytesOf(req), directDecode(spec, req));
  EXPECT_EQ(req.buffer[0], 7);
  EXPECT_EQ(req.buffer[1], 8);
  EXPECT_EQ(req.buffer[2], 9);
  EXPECT_EQ(summaries(), std::vector<std::string>{"totalTiles: 1, numCuts: 1/1, cacheReads: 0 cacheWrites: 1"});

  // A gray request: the background in its one sample.
  CVvDecodeBufConfig gray;
  gray.initFromLayout({640, 450, 100, 100, 1.0}, req.layout);
  gray.setColorSpace(3);
  ASSERT_GT(gray.alloc(), 0u);
  ASSERT_EQ(cache->Decode(&gray, CVV_BEST_QUALITY, nullptr), S_OK);
  EXPECT_EQ(bytesOf(gray), directDecode(spec, gray));
  EXPECT_EQ(gray.buffer[gray.getBufferSize() - 1], 7);

  const size_t before = files().size();
  CVvDecodeBufConfig away;
  request(away, cache, {2000, 2000, 50, 40, 1.0});
  std::memset(away.buffer, 0xEE, (size_t)away.getBufferSize());
  ASSERT_EQ(cache->Decode(&away, CVV_BEST_QUALITY, nullptr), S_OK);
  for (uint64_t i = 0; i < away.getBufferSize(); ++i) ASSERT_EQ(away.buffer[i], 7 + i % 3) << i;
  EXPECT_EQ(files().size(), before);
}

// Tiles are kept per content: two images under one root never share tiles,
// while the same image (same name, same pixels' shape) seen through
// another cache object is served from the first one's files.
TEST_F(PixelCacheDecode, TwoImagesOnOneRootKeepTheirOwnTiles) {
  CVTestSyntheticSpec a = big(), b = big();
  b.origin = 50;
  CVComRef<ICVContentImp> contentA = namedSynthetic(a, "file:///images/a.tif");
  CVComRef<ICVContentImp> contentB = namedSynthetic(b, "file:///images/b.tif");
  CVComRef<ICVContentImp> cacheA = cacheOver(contentA), cacheB = cacheOver(contentB);
  decode(cacheA, a, {0, 0, 1024, 1024, 1.0});
  decode(cacheB, b, {0, 0, 1024, 1024, 1.0});
  EXPECT_EQ(summaries(), (std::vector<std::string>{"totalTiles: 4, numCuts: 1/1, cacheReads: 0 cacheWrites: 4",
                                                   "totalTiles: 4, numCuts: 1/1, cacheReads: 0 cacheWrites: 4"}));
  EXPECT_EQ(contentFolders().size(), 2u);

  // The first image again, with a password in its name that the cache
  // never keeps: the same tiles.
  CVComRef<ICVContentImp> againA = namedSynthetic(a, "file://user:secret@/images/a.tif");
  CVComRef<ICVContentImp> sameName = namedSynthetic(a, "file://user@/images/a.tif");
  CVComRef<ICVContentImp> cacheSame = cacheOver(sameName);
  decode(cacheSame, a, {0, 0, 1024, 1024, 1.0});
  CVComRef<ICVContentImp> cacheAgain = cacheOver(againA);
  decode(cacheAgain, a, {0, 0, 1024, 1024, 1.0});
  EXPECT_EQ(summaries(), (std::vector<std::string>{"totalTiles: 4, numCuts: 1/1, cacheReads: 0 cacheWrites: 4",
                                                   "totalTiles: 4, numCuts: 0/0, cacheReads: 4 cacheWrites: 0"}));
  EXPECT_EQ(decodes(againA), 0);
  for (const auto& f : files()) EXPECT_EQ(f.first.find("secret"), std::string::npos);
}

// The cache's tile-file mutex that cannot be taken fails each file
// operation: no file is tested, read or written without it, and the
// request is still served from the content.
class LockFailingCache : public CVvPersistantPixelCache {
 protected:
  CV_STATUS lockTileFiles() override { return CV_UTIL_MUTEX_LOCK; }
};

TEST_F(PixelCacheDecode, AMutexThatCannotBeTakenFailsTheFileOperations) {
  IUnknown* unknown = nullptr;
  ASSERT_EQ(comCreateInstance<LockFailingCache>(nullptr, &unknown), S_OK);
  CVComRef<IUnknown> holder(unknown);
  CVComRef<ICVContentImp> cache;
  ASSERT_EQ(unknown->QueryInterface(IID_ICVContentImp, cache.outVoid()), S_OK);
  const CVTestSyntheticSpec spec = big();
  CVComRef<ICVContentImp> content = namedSynthetic(spec, "synthetic://no-mutex");
  ASSERT_EQ(cache->PushContainedImp(content.get()), S_OK);
  xformtest::queried<ICVLoggable>(cache, IID_ICVLoggable)->SetLogWriter(m_log->writer());
  const std::string root = m_root.path();
  settingsOf(cache)->SetCacheRoot(root.c_str());

  for (int k = 0; k < 2; ++k) decode(cache, spec, {0, 0, 1024, 1024, 1.0});
  EXPECT_EQ(summaries(), (std::vector<std::string>{"totalTiles: 4, numCuts: 1/1, cacheReads: 0 cacheWrites: 0",
                                                   "totalTiles: 4, numCuts: 1/1, cacheReads: 0 cacheWrites: 0"}));
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(logged("the tile-file mutex could not be taken (3021)"));
  EXPECT_TRUE(logged("CVvPersistantPixelCache::splitAndCache: error writing file"));
}

// Geographic decodes run through the cache's own decode: the same result
// whether the tiles come from the content or from files.
TEST_F(PixelCacheDecode, GeographicDecodesRunThroughTheCache) {
  CVTestSyntheticSpec spec = big();
  spec.hasGeo = 1;
  spec.domain = {500000.0, 4200000.0, 10.0, -10.0};
  CVComRef<ICVContentImp> content = namedSynthetic(spec, "synthetic://geo");
  CVComRef<ICVContentImp> cache = cacheOver(content);
  CVComRef<ICVGeoRaster> geo = xformtest::queried<ICVGeoRaster>(cache, IID_ICVGeoRaster);
  ASSERT_TRUE(geo);
  std::vector<uint8_t> results[2];
  for (int k = 0; k < 2; ++k) {
    CVvDecodeBufConfig out;
    request(out, cache, {0, 0, 256, 256, 1.0});
    // 10240 m at 10 m per pixel into 256 pixels: magnification 1/4.
    const double rect[4] = {500000.0 + 2560.0, 4200000.0 - 5120.0, 10240.0, 10240.0};
    ASSERT_EQ(geo->DecodeGeoRect(rect, nullptr, &out, nullptr), S_OK);
    results[k] = bytesOf(out);
  }
  EXPECT_EQ(summaries(), (std::vector<std::string>{"totalTiles: 1, numCuts: 1/1, cacheReads: 0 cacheWrites: 1",
                                                   "totalTiles: 1, numCuts: 0/0, cacheReads: 1 cacheWrites: 0"}));
  EXPECT_TRUE(results[0] == results[1]);
  expectScene(lastScene(content), {0, 0, 512, 512, 0.25});
  EXPECT_EQ(tiles().begin()->first, "2.000000/0/r0.c0.w512.h512.c0.bps8.smp0.bip.raw");
  CVvDecodeBufConfig want;
  request(want, cache, {64, 128, 256, 256, 0.25});
  EXPECT_TRUE(results[0] == directDecode(spec, want));
}

// Cache objects on one root, each decoding the same scenes on its own
// thread (as two processes sharing a root would): every decode gets its
// pixels, and the tiles left are whole, with no temporary file beside them.
TEST_F(PixelCacheDecode, CachesSharingARootAcrossThreadsLeaveWholeTiles) {
  const CVTestSyntheticSpec spec = big();
  constexpr int kThreads = 4;
  CVComRef<ICVContentImp> caches[kThreads];
  for (CVComRef<ICVContentImp>& cache : caches) {
    cache = makeFilter(CLSID_CVPersistantPixelCache, namedSynthetic(spec, "synthetic://shared"));
    const std::string root = m_root.path();
    settingsOf(cache)->SetCacheRoot(root.c_str());
  }
  const CVvSceneRecord scenes[3] = {{0, 0, 1024, 1024, 1.0}, {256, 256, 1024, 512, 1.0}, {0, 0, 1536, 512, 1.0}};
  std::vector<std::vector<uint8_t>> want;
  for (const CVvSceneRecord& s : scenes) {
    CVvDecodeBufConfig like;
    request(like, caches[0], s);
    want.push_back(directDecode(spec, like));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (int k = 0; k < 3; ++k) {
          const int i = (k + t) % 3;
          CVvDecodeBufConfig req;
          request(req, caches[t], scenes[i]);
          if (caches[t]->Decode(&req, CVV_BEST_QUALITY, nullptr) != S_OK || bytesOf(req) != want[(size_t)i]) ++wrong;
        }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  const std::map<std::string, uintmax_t> got = tiles();
  EXPECT_EQ(got.size(), 6u);  // rows 0 and 1, columns 0 to 2
  for (const auto& f : got) {
    EXPECT_EQ(f.second, 786432u) << f.first;
    EXPECT_EQ(f.first.find(".tmp"), std::string::npos) << f.first;
  }
}
