// The decode-buffer cache over a content that counts its decodes and fills
// every pixel from its scene (so a buffer served for the wrong scene shows),
// and over the engine's content source of a reference list, as the plug-in
// places it. Collisions: pairs of scenes that a packing of x, y, width,
// height and level into 64 bits cannot tell apart.
#include <atomic>
#include <cmath>
#include <thread>

#include "foundation/com/CVvNavigator.h"
#include "zel_fixture.h"
#include "zelplugin/cache/CVvSimpleDecodeCacheImp.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

// A scene's pixels: each sample a function of its position in the image,
// its band and the resolution level.
uint16_t sceneSample(const CVvSceneRecord& s, int band, int64_t c, int64_t r) {
  // x and y are cut to whole pixels, so scenes differing only in fractions have equal samples. A
  // shift shows: the first sample of band 0 is 7 higher for x = 1 than for x = 0, and each further
  // level adds 31. The result wraps to 16 bits.
  return (uint16_t)(((int64_t)s.x + c) * 7 + ((int64_t)s.y + r) * 13 + band * 101 + magToLevelCeil(s.mag) * 31);
}

class SceneContent : public CVvContentBase {
 public:
  CV_COM_DELEGATING_UNKNOWN
  HRESULT STDMETHODCALLTYPE GetRasterProps(CVvRasterProps* props) override {
    if (props == nullptr) return E_INVALIDARG;
    *props = patternRasterProps(200000, 200000);
    props->caps |= CVV_CAP_ANY_MAG | CVV_CAP_BEYOND_IMAGE | CVV_CAP_DATA_TYPE | CVV_CAP_ORDER;
    props->minMag = 1.0 / 1024;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Decode(CVvDecodeBufConfig* config, int32_t, CVvDecodeProgress*) override {
    // Counted before the checks below, so failed decodes, decodes without a buffer and null
    // requests count as well.
    ++decodes;
    // exchange reads and clears the flag in one step, so setting it makes exactly one decode fail.
    if (failNext.exchange(false)) return E_FAIL;
    if (config == nullptr || config->buffer == nullptr) return S_OK;
    const CVvSceneRecord s = config->getScene();
    const bool wide = config->layout.dataType == 2;
    for (int64_t r = 0; r < (int64_t)s.height; ++r)
      for (int64_t c = 0; c < (int64_t)s.width; ++c)
        for (int b = 0; b < config->layout.samples; ++b) {
          // getSamplePtr finds the sample for the buffer's own order, so this loop fills
          // band-sequential and interleaved layouts alike.
          uint8_t* p = config->getSamplePtr(b, c, r);
          if (wide) *reinterpret_cast<uint16_t*>(p) = sceneSample(s, b, c, r);
          else *p = (uint8_t)sceneSample(s, b, c, r);
        }
    config->decoded = 1;
    config->state = CVV_STATE_DECODED;
    return S_OK;
  }
  // Atomic because the threaded test lets four readers reach Decode at the same time.
  std::atomic<int> decodes{0};
  std::atomic<bool> failNext{false};
};

// A request as the raster host makes it: band-sequential, 8-bit unless said.
struct Request {
  Request(const CVvSceneRecord& scene, int32_t order = 2, int32_t dataType = 0) {
    CVvRasterProps props = patternRasterProps(200000, 200000);
    buf.init(scene, props, false);
    buf.setDataType(dataType);
    buf.setOrder(order);
    // Allocation comes last, because the buffer's size depends on the data type set above.
    EXPECT_GT(buf.alloc(), 0u);
  }
  // Every sample is the scene's own.
  bool showsItsScene() const {
    const CVvSceneRecord s = buf.getScene();
    for (int64_t r = 0; r < (int64_t)s.height; ++r)
      for (int64_t c = 0; c < (int64_t)s.width; ++c)
        for (int b = 0; b < 3; ++b) {
          const uint8_t* p = buf.getSamplePtr(b, c, r);
          const uint16_t got = buf.layout.dataType == 2 ? *reinterpret_cast<const uint16_t*>(p) : *p;
          // The 8-bit want is cut to its low byte just as Decode stores it; without the cast,
          // every value above 255 would count as wrong.
          const uint16_t want = buf.layout.dataType == 2 ? sceneSample(s, b, c, r) : (uint8_t)sceneSample(s, b, c, r);
          if (got != want) return false;
        }
    return true;
  }
  CVvDecodeBufConfig buf;
};

class DecodeCache : public ::testing::Test {
 protected:
  void SetUp() override {
    content = new SceneContent();
    cache = CVvSimpleDecodeCacheImp::create();
    ASSERT_NE(cache, nullptr);
    // The content has to be in place before the first decode, as the cache passes its misses on to
    // it.
    ASSERT_EQ(cache->PushContainedImp(content), S_OK);
  }
  void TearDown() override {
    cache->Release();
    content->Release();
  }
  // Decodes the scene through the cache; the request's pixels are checked.
  HRESULT decode(const CVvSceneRecord& scene, int32_t quality = CVV_BEST_QUALITY, int32_t order = 2,
                 int32_t dataType = 0) {
    // Each call brings a new buffer, so a hit passes only if the cache really copies the entry's
    // pixels into it.
    Request r(scene, order, dataType);
    HRESULT hr = cache->Decode(&r.buf, quality, nullptr);
    // After a failure the buffer holds no decoded pixels, so only a successful request is
    // compared.
    if (SUCCEEDED(hr)) {
      EXPECT_TRUE(r.showsItsScene()) << "x " << scene.x << " y " << scene.y << " w " << scene.width << " h "
                                     << scene.height << " mag " << scene.mag;
      EXPECT_EQ(r.buf.state, CVV_STATE_DECODED);
    }
    return hr;
  }
  SceneContent* content = nullptr;
  CVvSimpleDecodeCacheImp* cache = nullptr;
};

TEST_F(DecodeCache, TheOtherBandsOfABlockComeFromTheCache) {
  const CVvSceneRecord block = {256, 512, 256, 256, 1.0};
  ASSERT_EQ(decode(block), S_OK);  // band 0's read
  ASSERT_EQ(decode(block), S_OK);  // band 1's
  ASSERT_EQ(decode(block), S_OK);  // band 2's
  EXPECT_EQ(content->decodes, 1);
  EXPECT_EQ(cache->GetNumEntries(), 1u);
}

TEST_F(DecodeCache, OnlyBestQualityDecodesIntoABufferAreCached) {
  const CVvSceneRecord block = {0, 0, 64, 64, 1.0};
  // 1 is not the best quality, so the second identical request reaches the content again.
  EXPECT_EQ(decode(block, 1), S_OK);
  EXPECT_EQ(decode(block, 1), S_OK);
  EXPECT_EQ(content->decodes, 2);
  EXPECT_EQ(cache->GetNumEntries(), 0u);
  CVvDecodeBufConfig noBuffer;
  // init without alloc leaves the request with no buffer: the content still sees the call, but
  // there are no pixels to keep.
  noBuffer.init(block, patternRasterProps(200000, 200000), false);
  EXPECT_EQ(cache->Decode(&noBuffer, CVV_BEST_QUALITY, nullptr), S_OK);
  EXPECT_EQ(content->decodes, 3);
  EXPECT_EQ(cache->GetNumEntries(), 0u);
  EXPECT_EQ(cache->Decode(nullptr, CVV_BEST_QUALITY, nullptr), S_OK);  // passed on as it is
  EXPECT_EQ(content->decodes, 4);
}

TEST_F(DecodeCache, TheEleventhBlockEvictsTheLeastRecentlyUsed) {
  // Blocks 0 to 9, at x = 0 to 576, fill the ten slots of the default capacity.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(decode({i * 64.0, 0, 64, 64, 1.0}), S_OK);
  EXPECT_EQ(cache->GetNumEntries(), 10u);
  ASSERT_EQ(decode({0, 0, 64, 64, 1.0}), S_OK);  // block 0 used again: block 1 is now the oldest
  EXPECT_EQ(content->decodes, 10);
  // The eleventh decode takes block 1's slot. Block 0 then still hits and leaves the count at 11,
  // while block 1 needs decode 12. Evicting by age of insertion would have dropped block 0
  // instead.
  ASSERT_EQ(decode({640, 0, 64, 64, 1.0}), S_OK);
  EXPECT_EQ(cache->GetNumEntries(), 10u);
  ASSERT_EQ(decode({0, 0, 64, 64, 1.0}), S_OK);
  EXPECT_EQ(content->decodes, 11);
  ASSERT_EQ(decode({64, 0, 64, 64, 1.0}), S_OK);  // evicted: decoded again
  EXPECT_EQ(content->decodes, 12);
}

struct ShareCase {
  const char* name;
  CVvSceneRecord a, b;
  bool share;
};
// GoogleTest finds this overload and prints the case's name in its messages instead of the
// struct's raw bytes.
void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

class SharedEntries : public DecodeCache, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(SharedEntries, ScenesThatAgreeShareAnEntry) {
  const ShareCase& c = GetParam();
  Request a(c.a), b(c.b);
  ASSERT_EQ(cache->Decode(&a.buf, CVV_BEST_QUALITY, nullptr), S_OK);
  ASSERT_EQ(cache->Decode(&b.buf, CVV_BEST_QUALITY, nullptr), S_OK);
  // One decode for two requests means that the second was answered from the first one's entry.
  EXPECT_EQ(content->decodes, c.share ? 1 : 2);
  EXPECT_EQ(cache->GetNumEntries(), c.share ? 1u : 2u);
  if (!c.share) {
    EXPECT_TRUE(b.showsItsScene());
  }
}

// Position and size count in whole pixels: 100.7 and 100.2 both become 100, 30.9 becomes 30 and
// 64.4 becomes 64. Magnifications count by level, rounded up: 0.3 and 0.26 lie between a quarter
// and a half and share one, while 0.4 no longer belongs to the level of 0.5, nor 0.75 to that of
// 1.0.
const ShareCase kShares[] = {
    {"FractionsOfAPixel", {100.7, 30, 64, 64, 1.0}, {100.2, 30.9, 64.4, 64, 1.0}, true},
    {"HalfAndLevelTwo", {0, 0, 64, 64, 0.5}, {0, 0, 64, 64, 0.4}, false},
    {"SameLevelTwo", {0, 0, 64, 64, 0.3}, {0, 0, 64, 64, 0.26}, true},
    {"FullAndThreeQuarters", {0, 0, 64, 64, 1.0}, {0, 0, 64, 64, 0.75}, false},
    {"OnePixelApart", {0, 0, 64, 64, 1.0}, {1, 0, 64, 64, 1.0}, false},
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, SharedEntries, ::testing::ValuesIn(kShares),
                         [](const ::testing::TestParamInfo<ShareCase>& i) { return std::string(i.param.name); });

TEST_F(DecodeCache, DifferentLayoutsNeverShare) {
  const CVvSceneRecord block = {0, 0, 32, 32, 1.0};
  ASSERT_EQ(decode(block, CVV_BEST_QUALITY, 2, 0), S_OK);
  ASSERT_EQ(decode(block, CVV_BEST_QUALITY, 0, 0), S_OK);  // pixel-interleaved
  ASSERT_EQ(decode(block, CVV_BEST_QUALITY, 1, 0), S_OK);  // line-interleaved
  ASSERT_EQ(decode(block, CVV_BEST_QUALITY, 2, 2), S_OK);  // 16-bit
  EXPECT_EQ(content->decodes, 4);
  EXPECT_EQ(cache->GetNumEntries(), 4u);
  // The second round asks in another order than the first filled the cache. The count stays at 4,
  // and decode() checks each buffer's samples, so an entry handed out for the wrong layout would
  // show.
  for (int32_t order : {2, 0, 1}) ASSERT_EQ(decode(block, CVV_BEST_QUALITY, order, 0), S_OK);
  ASSERT_EQ(decode(block, CVV_BEST_QUALITY, 2, 2), S_OK);
  EXPECT_EQ(content->decodes, 4);
}

// The 64-bit packing of x (16 bits), y (16), width (12), height (14) and
// level + 16 (6), where a value wider than its field runs into the next.
uint64_t packedKey(const CVvSceneRecord& s) {
  // After the shifts x fills bits 0 to 15, y 16 to 31, width 32 to 43, height 44 to 57 and the
  // level the rest. Fields are joined by OR, not added, so an overflowing bit vanishes where the
  // next field already has it set: x = 65537 with y = 1 packs like x = 1 with y = 1.
  uint64_t k = (uint64_t)(magToLevelCeil(s.mag) + 16);
  k = (k << 14) | (uint64_t)(int64_t)s.height;
  k = (k << 12) | (uint64_t)(int64_t)s.width;
  k = (k << 16) | (uint64_t)(int64_t)s.y;
  k = (k << 16) | (uint64_t)(int64_t)s.x;
  return k;
}

struct CollisionCase {
  const char* name;
  CVvSceneRecord a, b;
};
void PrintTo(const CollisionCase& c, std::ostream* os) { *os << c.name; }

class NoCollision : public DecodeCache, public ::testing::WithParamInterface<CollisionCase> {};

TEST_P(NoCollision, EachSceneGetsItsOwnPixels) {
  const CollisionCase& c = GetParam();
  // Guards the table: a pair whose packed keys differ would pass the checks below without testing
  // a collision.
  ASSERT_EQ(packedKey(c.a), packedKey(c.b)) << "not a colliding pair";
  ASSERT_EQ(decode(c.a), S_OK);
  ASSERT_EQ(decode(c.b), S_OK);
  EXPECT_EQ(content->decodes, 2);
  EXPECT_EQ(cache->GetNumEntries(), 2u);
  ASSERT_EQ(decode(c.a), S_OK);  // both are served from the cache, each its own
  ASSERT_EQ(decode(c.b), S_OK);
  EXPECT_EQ(content->decodes, 2);
}

// Each pair carries one field into the next. Width 4112 is 4096 + 16: 16 stays in the 12-bit field
// and 4096 lands on the lowest bit of the height, turning 16 into 17. Height 16400 is 16384 + 16
// and likewise raises the level by one, which is magnification 0.5. In the last pair x and y
// overflow together, giving y = 1 and width 17.
const CollisionCase kCollisions[] = {
    {"XOf65536AndYOf1", {65536, 0, 16, 16, 1.0}, {0, 1, 16, 16, 1.0}},
    {"YOf65536AndOneColumnWider", {0, 65536, 16, 16, 1.0}, {0, 0, 17, 16, 1.0}},
    {"Width4096AndOneRowTaller", {0, 0, 4096, 2, 1.0}, {0, 0, 4096, 3, 1.0}},
    {"Width4112AndHeight17", {0, 0, 4112, 16, 1.0}, {0, 0, 16, 17, 1.0}},
    {"Height16400AndTheNextLevel", {0, 0, 16, 16400, 1.0}, {0, 0, 16, 16, 0.5}},
    {"XOf65537OverlapsTheYField", {65537, 1, 16, 16, 1.0}, {1, 1, 16, 16, 1.0}},
    {"XAndYOf65536InAWideImage", {65536, 65536, 16, 16, 1.0}, {0, 1, 17, 16, 1.0}},
};

INSTANTIATE_TEST_SUITE_P(PackedKeys, NoCollision, ::testing::ValuesIn(kCollisions),
                         [](const ::testing::TestParamInfo<CollisionCase>& i) { return std::string(i.param.name); });

TEST_F(DecodeCache, AFailedDecodeIsNotCached) {
  const CVvSceneRecord block = {0, 0, 64, 64, 1.0};
  content->failNext = true;
  EXPECT_EQ(decode(block), E_FAIL);
  EXPECT_EQ(cache->GetNumEntries(), 0u);
  EXPECT_EQ(decode(block), S_OK);
  // The failed attempt counts as the first decode. The repeat must reach the content too, which
  // shows that the failure left nothing behind to be served.
  EXPECT_EQ(content->decodes, 2);
  EXPECT_EQ(cache->GetNumEntries(), 1u);
}

TEST_F(DecodeCache, ScenesWithoutALevelOrWholePixelsPassThrough) {
  // Zero, negative, NaN and infinite magnifications have no resolution level to build a key from,
  // yet each request must still reach the content.
  for (const CVvSceneRecord& s : {CVvSceneRecord{0, 0, 8, 8, 0.0}, CVvSceneRecord{0, 0, 8, 8, -1.0},
                                  CVvSceneRecord{0, 0, 8, 8, NAN}, CVvSceneRecord{0, 0, 8, 8, INFINITY}}) {
    Request r(s);
    EXPECT_EQ(cache->Decode(&r.buf, CVV_BEST_QUALITY, nullptr), S_OK);
  }
  Request far({0, 0, 8, 8, 1.0});
  // Set after the buffer is allocated. 1e300 is far outside the range of a 64-bit integer, so it
  // has no whole-pixel position; this is the fifth decode.
  far.buf.x = 1e300;
  EXPECT_EQ(cache->Decode(&far.buf, CVV_BEST_QUALITY, nullptr), S_OK);
  EXPECT_EQ(content->decodes, 5);
  EXPECT_EQ(cache->GetNumEntries(), 0u);
}

TEST_F(DecodeCache, HeapUsageAndCapacity) {
  // Taken while the cache is empty, so that what an entry adds can be measured as a difference.
  const uint32_t empty = cache->GetHeapUsage();
  EXPECT_GT(empty, 8u);  // the key cache's tables and 8
  ASSERT_EQ(decode({0, 0, 256, 256, 1.0}), S_OK);
  // An entry adds just its pixel bytes: 256 x 256 pixels of three 8-bit bands are 196608.
  EXPECT_EQ(cache->GetHeapUsage(), empty + 256u * 256u * 3u);
  EXPECT_EQ(cache->SetCapacity(10), S_OK);  // the capacity it has: nothing changes
  EXPECT_EQ(cache->GetNumEntries(), 1u);
  EXPECT_EQ(cache->SetCapacity(2), S_OK);  // emptied
  EXPECT_EQ(cache->GetNumEntries(), 0u);
  // Usage falls below the first figure although both caches are empty, because the tables shrink
  // with the capacity.
  EXPECT_LT(cache->GetHeapUsage(), empty);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(decode({i * 8.0, 0, 8, 8, 1.0}), S_OK);
  EXPECT_EQ(cache->GetNumEntries(), 2u);
  EXPECT_EQ(cache->SetCapacity(0), S_OK);  // nothing kept, decodes still served
  ASSERT_EQ(decode({0, 0, 8, 8, 1.0}), S_OK);
  ASSERT_EQ(decode({0, 0, 8, 8, 1.0}), S_OK);
  EXPECT_EQ(cache->GetNumEntries(), 0u);
  // One decode before the capacity changed, three with two slots, and two with none, where the
  // repeated block is decoded again.
  EXPECT_EQ(content->decodes, 6);
}

TEST_F(DecodeCache, InterfacesAndTheChainBelow) {
  void* out = nullptr;
  for (const IID* iid : {&IID_ICVDecodeCache, &IID_ICVContentImp, &IID_ICVLoggable2, &IID_ICVRenderingEngineUser}) {
    ASSERT_EQ(cache->QueryInterface(*iid, &out), S_OK);
    // A successful QueryInterface hands out a reference, which has to be given back for each
    // interface.
    static_cast<IUnknown*>(out)->Release();
  }
  CVvRasterProps props = {};
  EXPECT_EQ(cache->GetRasterProps(&props), S_OK);  // the contained content's
  EXPECT_EQ(props.width, 200000u);
  ICVContentImp* below = nullptr;
  ASSERT_EQ(cache->GetContainedImp(&below), S_OK);
  // The cast is needed to compare addresses of the same interface, as GetContainedImp returns that
  // part of the object and not the class pointer.
  EXPECT_EQ(below, static_cast<ICVContentImp*>(content));
  below->Release();
}

// Many readers of one file's cache, as host threads read bands of blocks:
// twelve blocks in ten slots, so entries are evicted while others are
// copied out. Every buffer must hold its own scene's pixels.
TEST_F(DecodeCache, ThreadsReadingWhileEntriesAreEvicted) {
  // The threads only count their failures; the total is judged after all of them have joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        // 7 and 12 have no common factor, so a thread meets all twelve blocks in twelve steps:
        // thread 0 reads 0, 7, 2, 9 and so on. The others run the same sequence shifted by t,
        // which keeps hits, misses and evictions overlapping.
        Request r({((i * 7 + t) % 12) * 32.0, 0, 32, 32, 1.0});
        if (cache->Decode(&r.buf, CVV_BEST_QUALITY, nullptr) != S_OK || !r.showsItsScene()) ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_LE(cache->GetNumEntries(), 10u);
}

TEST_F(DecodeCache, TheTraceShowsItsFigures) {
  IoTempDir logDir;
  zelSetLogFile(logDir.file("trace.log").c_str());
  zelTraceCache(static_cast<ICVContentImp*>(cache));
  ASSERT_EQ(decode({0, 0, 100, 10, 1.0}), S_OK);
  ASSERT_EQ(decode({0, 10, 100, 10, 1.0}), S_OK);
  // Read between the two decodes and the second trace, so it is the figure that trace must print.
  const uint32_t usage = cache->GetHeapUsage();
  zelTraceCache(static_cast<ICVContentImp*>(cache));
  zelTraceCache(static_cast<ICVContentImp*>(content));  // no cache: nothing
  zelTraceCache(nullptr);
  // Logging to the file ends here, before it is read back.
  zelSetLogFile(nullptr);
  std::vector<std::string> texts;
  std::ifstream in(logDir.file("trace.log"));
  // Drops the two bracketed prefixes of a log line by looking for "] " twice: "[a] [b] text"
  // leaves "text".
  for (std::string l; std::getline(in, l);) texts.push_back(l.substr(l.find("] ", l.find("] ") + 2) + 2));
  // Each scene holds 100 x 10 pixels of three bands, 3000 bytes. Taking both off gives the empty
  // cache's usage, which the first trace printed.
  const uint32_t empty = usage - 2 * 3000;
  // The quotient appears only in the second trace: with no entries there is nothing to divide by.
  // It is a whole-number division, as in usage / 2 here.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "pCache->GetHeapUsage()=" + std::to_string(empty),
                       "pCache->GetNumEntries()=0",
                       "pCache->GetHeapUsage()=" + std::to_string(usage),
                       "pCache->GetNumEntries()=2",
                       "pCache->GetHeapUsage()/pCache->GetNumEntries()=" + std::to_string(usage / 2),
                   }));
}

// The cache in front of a reference list's content source, as the plug-in
// places it: the fake decoder's journal counts the decodes.
class CacheOverTheEngine : public ZelTest {};

TEST_F(CacheOverTheEngine, BandReadsOfOneBlockDecodeOnce) {
  ASSERT_TRUE(registerModules("A,S"));
  attach();
  CVComRef<ICVContentImp> source;
  ASSERT_TRUE(openZelContentSource(referenceList("scene.zel", "fake://host/img.fka").c_str(), source.out()));
  CVComRef<CVvSimpleDecodeCacheImp> cache(CVvSimpleDecodeCacheImp::create());
  ASSERT_EQ(cache->PushContainedImp(source.get()), S_OK);
  CVvRasterProps props = {};
  props.size = sizeof props;
  ASSERT_EQ(cache->GetRasterProps(&props), S_OK);
  // Cleared after the properties were fetched, so the count below covers the block reads alone.
  journal.clear();
  for (int band = 0; band < 3; ++band) {
    // A new request for each band, as a host makes them: the first one is decoded by the engine,
    // the other two must be filled from the entry and still show the pattern.
    CVvDecodeBufConfig block;
    block.init({0, 0, 64, 48, 1.0}, props, false);  // the fakes decode their own layout
    ASSERT_GT(block.alloc(), 0u);
    ASSERT_EQ(cache->Decode(&block, CVV_BEST_QUALITY, nullptr), S_OK);
    EXPECT_TRUE(showsPattern(block));
  }
  // The journal is kept by the fake decoder itself, so one line proves that the later reads never
  // got through the content source to it.
  EXPECT_EQ(journal.count("A1 Decode 0x00000000"), 1);
  EXPECT_EQ(cache->GetNumEntries(), 1u);
}

}  // namespace
