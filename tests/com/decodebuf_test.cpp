// The decode request and the scene navigator: record layouts that other
// components compile against, layout set-up, sizes, sample maps, the
// compatibility check, and the navigator's spaces and magnification rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "foundation/com/CVvDecodeBufConfig.h"
#include "foundation/com/CVvNavigator.h"
#include "foundation/support/CVLogger.h"
#include "support/CVTestDoubles.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

CVvRasterProps props(int32_t colorSpace, int32_t samples, int32_t bits, uint32_t caps = 0, uint32_t width = 1000,
                     uint32_t height = 800, double minMag = 1.0, double maxMag = 1.0) {
  CVvRasterProps p = {};
  p.size = sizeof(CVvRasterProps);
  p.caps = caps;
  p.width = width;
  p.height = height;
  p.colorSpace = colorSpace;
  p.samples = samples;
  p.bitsPerSample = bits;
  p.minMag = minMag;
  p.maxMag = maxMag;
  return p;
}

std::vector<int32_t> smap(const CVvDecodeBufConfig& c, int n) {
  return std::vector<int32_t>(c.layout.sampleMap, c.layout.sampleMap + n);
}

struct DecodeBufLog : ::testing::Test {
  CVTestLogWriter* writer = new CVTestLogWriter(CV_LOG_DEBUG);
  CVLogger logger{static_cast<ICVLogWriter*>(writer)};
  ~DecodeBufLog() override { writer->Release(); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Layouts
// ---------------------------------------------------------------------------

TEST(DecodeBufLayout, SizesAndOffsetsAreTheContract) {
  struct Field {
    const char* name;
    size_t actual, expected;
  };
  const Field fields[] = {
      {"props size", sizeof(CVvRasterProps), 48},
      {"props maxMag", offsetof(CVvRasterProps, maxMag), 32},
      {"props minMag", offsetof(CVvRasterProps, minMag), 40},
      {"layout size", sizeof(CVvPixelLayout), 1056},
      {"layout rowBytes", offsetof(CVvPixelLayout, rowBytes), 24},
      {"layout sampleMap", offsetof(CVvPixelLayout, sampleMap), 28},
      {"layout bits", offsetof(CVvPixelLayout, bitsPerSample), 1052},
      {"config size", sizeof(CVvDecodeBufConfig), 1120},
      {"config mag", offsetof(CVvDecodeBufConfig, mag), 32},
      {"config size field", offsetof(CVvDecodeBufConfig, size), 40},
      {"config reserved", offsetof(CVvDecodeBufConfig, reserved), 44},
      {"config buffer", offsetof(CVvDecodeBufConfig, buffer), 48},
      {"config layout", offsetof(CVvDecodeBufConfig, layout), 56},
      {"config state", offsetof(CVvDecodeBufConfig, state), 1112},
      {"config decoded", offsetof(CVvDecodeBufConfig, decoded), 1116},
  };
  for (const Field& f : fields) EXPECT_EQ(f.actual, f.expected) << f.name;
  CVvDecodeBufConfig fresh;
  EXPECT_EQ(fresh.size, 1120u);
  EXPECT_EQ(fresh.buffer, nullptr);
  EXPECT_EQ(fresh.state, 0);
}

TEST(DecodeBufLayout, ComputeRowBytes) {
  struct Case {
    int32_t order, dataType, samples, stride, alignment;
    double width;
    int32_t expected;
  } cases[] = {
      {0, 0, 3, 3, 4, 10, 32},  // RGB8, rows aligned to 4
      {0, 0, 3, 3, 1, 10, 30},
      {0, 0, 3, 4, 1, 10, 40},  // a fourth, unused slot per pixel
      {1, 0, 3, 1, 4, 10, 32},  // line order pads the whole row
      {2, 0, 3, 1, 4, 10, 10},  // band order never pads
      {0, 2, 3, 3, 1, 10, 60},
      {0, 10, 1, 1, 4, 3, 12},
      {0, 0, 1, 1, 1, 10.5, 11},  // W = floor(width + 0.5)
      {0, 0, 1, 1, 1, 10.49, 10},
      {7, 0, 3, 3, 1, 10, 0},   // unknown order
      {0, 5, 3, 3, 1, 10, 0},   // unknown data type
      {0, 0, 3, 3, 1, -5, 0},   // negative width
      {0, 0, 255, 255, 1, 1e9, 0},  // a row beyond 31 bits
  };
  for (const Case& c : cases) {
    CVvPixelLayout l = {};
    l.order = c.order;
    l.dataType = c.dataType;
    l.samples = c.samples;
    l.stride = c.stride;
    l.alignment = c.alignment;
    EXPECT_EQ(CVvDecodeBufConfig::computeRowBytes(l, c.width), c.expected)
        << "order " << c.order << " type " << c.dataType << " width " << c.width;
  }
}

// ---------------------------------------------------------------------------
// init
// ---------------------------------------------------------------------------

TEST(DecodeBufInit, LayoutFromProperties) {
  struct Case {
    const char* name;
    CVvRasterProps p;
    bool display;
    int32_t colorSpace, samples, stride, dataType, alignment, bits, rowBytes;
    std::vector<int32_t> map;
  } cases[] = {
      {"gray display", props(3, 1, 8), true, 3, 1, 1, 0, 4, 8, 1000, {0}},
      {"RGB display is BGR", props(0, 3, 8), true, 0, 3, 3, 0, 4, 8, 3000, {2, 1, 0}},
      {"one-band multispectral shows as gray", props(3000, 1, 16), true, 3, 1, 1, 0, 4, 8, 1000, {0}},
      {"CMYK displays as RGB", props(2, 4, 8), true, 0, 3, 3, 0, 4, 8, 3000, {2, 1, 0}},
      {"RGB16 native", props(0, 3, 16), false, 0, 3, 3, 2, 1, 16, 6000, {0, 2, 4}},
      {"YIQK native", props(11, 4, 8), false, 11, 4, 4, 0, 1, 8, 4000, {0, 1, 2, 3}},
      {"multispectral keeps its samples", props(3000, 5, 12), false, 3000, 5, 5, 2, 1, 12, 10000, {0, 2, 4, 6, 8}},
  };
  for (const Case& c : cases) {
    CVvDecodeBufConfig cfg;
    cfg.init({0, 0, 1000, 800, 1.0}, c.p, c.display);
    EXPECT_EQ(cfg.layout.colorSpace, c.colorSpace) << c.name;
    EXPECT_EQ(cfg.layout.samples, c.samples) << c.name;
    EXPECT_EQ(cfg.layout.stride, c.stride) << c.name;
    EXPECT_EQ(cfg.layout.dataType, c.dataType) << c.name;
    EXPECT_EQ(cfg.layout.alignment, c.alignment) << c.name;
    EXPECT_EQ(cfg.layout.bitsPerSample, c.bits) << c.name;
    EXPECT_EQ(cfg.layout.order, 0) << c.name;
    EXPECT_EQ(cfg.layout.rowBytes, c.rowBytes) << c.name;
    EXPECT_EQ(smap(cfg, (int)c.map.size()), c.map) << c.name;
    EXPECT_EQ(cfg.state, CVV_STATE_INITIALIZED) << c.name;
    EXPECT_EQ(cfg.size, 1120u) << c.name;
    EXPECT_EQ(cfg.buffer, nullptr) << c.name;
  }
}

TEST(DecodeBufInit, WholeImageAndFromLayoutKeepTheBandOrder) {
  CVvDecodeBufConfig display;
  display.init({0, 0, 10, 2, 1.0}, props(0, 3, 8), true);
  EXPECT_EQ(display.layout.rowBytes, 32);

  CVvDecodeBufConfig whole;
  whole.initWholeImage(props(0, 3, 8, 0, 640, 480), false);
  EXPECT_EQ(whole.getScene().width, 640);
  EXPECT_EQ(whole.getScene().height, 480);
  EXPECT_EQ(whole.getScene().mag, 1.0);

  // The BGR order of a display layout carries over to another width.
  CVvDecodeBufConfig tile;
  EXPECT_TRUE(tile.initFromLayout({5, 5, 7, 3, 0.5}, display.layout));
  EXPECT_EQ(tile.layout.rowBytes, 24);
  EXPECT_EQ(smap(tile, 3), (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(tile.state, CVV_STATE_INITIALIZED);
  EXPECT_EQ(tile.x, 5);
  EXPECT_EQ(tile.mag, 0.5);

  // Band order: the planes of a 7 x 3 tile, in BGR order.
  CVvPixelLayout bands = display.layout;
  bands.order = 2;
  bands.stride = 1;
  bands.alignment = 1;
  bands.sampleMap[0] = 200, bands.sampleMap[1] = 100, bands.sampleMap[2] = 0;
  EXPECT_TRUE(tile.initFromLayout({0, 0, 7, 3, 1.0}, bands));
  EXPECT_EQ(tile.layout.rowBytes, 7);
  EXPECT_EQ(smap(tile, 3), (std::vector<int32_t>{42, 21, 0}));

  // Two samples on one offset name no order: the identity order is used.
  bands.sampleMap[1] = 200;
  EXPECT_FALSE(tile.initFromLayout({0, 0, 7, 3, 1.0}, bands));
  EXPECT_EQ(smap(tile, 3), (std::vector<int32_t>{0, 21, 42}));
}

// ---------------------------------------------------------------------------
// Setters
// ---------------------------------------------------------------------------

TEST(DecodeBufSetters, IgnoreWhatTheLayoutCannotTake) {
  CVvDecodeBufConfig cfg;
  cfg.init({0, 0, 10, 4, 1.0}, props(0, 3, 8), false);
  cfg.setStride(2);  // below the samples
  EXPECT_EQ(cfg.layout.stride, 3);
  cfg.setStride(4);
  EXPECT_EQ(cfg.layout.stride, 4);
  EXPECT_EQ(cfg.layout.rowBytes, 40);

  cfg.setBitsPerSample(12);  // more than uint8 holds
  EXPECT_EQ(cfg.layout.bitsPerSample, 8);
  cfg.setDataType(2);
  cfg.setBitsPerSample(12);
  EXPECT_EQ(cfg.layout.bitsPerSample, 12);
  EXPECT_EQ(cfg.layout.rowBytes, 80);
  EXPECT_EQ(smap(cfg, 3), (std::vector<int32_t>{0, 2, 4}));
  cfg.setDataType(0);  // bits capped at the type's width
  EXPECT_EQ(cfg.layout.bitsPerSample, 8);

  cfg.setColorSpace(3);  // gray: one sample, stride follows
  EXPECT_EQ(cfg.layout.samples, 1);
  EXPECT_EQ(cfg.layout.stride, 1);
  cfg.setColorSpace(2);
  EXPECT_EQ(cfg.layout.samples, 4);
  EXPECT_EQ(cfg.layout.stride, 4);
  cfg.setColorSpace(3000);  // the count stays
  EXPECT_EQ(cfg.layout.samples, 4);
}

TEST(DecodeBufSetters, OrderStrideAndAlignment) {
  CVvDecodeBufConfig cfg;
  cfg.init({0, 0, 10, 4, 1.0}, props(0, 3, 8), true);  // aligned to 4
  cfg.setOrder(1);
  EXPECT_EQ(cfg.layout.stride, 1);
  EXPECT_EQ(cfg.layout.rowBytes, 32);
  EXPECT_EQ(smap(cfg, 3), (std::vector<int32_t>{0, 10, 20}));
  cfg.setStride(3);  // only for pixel order
  EXPECT_EQ(cfg.layout.stride, 1);
  cfg.setOrder(2);
  EXPECT_EQ(cfg.layout.alignment, 1);
  EXPECT_EQ(cfg.layout.rowBytes, 10);
  EXPECT_EQ(smap(cfg, 3), (std::vector<int32_t>{0, 40, 80}));
  EXPECT_EQ(cfg.getBufferSize(), 120u);
  cfg.setAlignment(4);  // band order has no row padding
  EXPECT_EQ(cfg.layout.alignment, 1);
  cfg.setOrder(0);
  EXPECT_EQ(cfg.layout.stride, 3);
  cfg.setAlignment(8);
  EXPECT_EQ(cfg.layout.rowBytes, 32);
  cfg.setAlignment(0);  // would divide by zero
  EXPECT_EQ(cfg.layout.alignment, 8);

  CVvDecodeBufConfig gray;
  gray.init({0, 0, 10, 4, 1.0}, props(3, 1, 8), false);
  gray.setOrder(2);  // one sample: nothing to re-lay
  EXPECT_EQ(gray.layout.order, 2);
  EXPECT_EQ(gray.layout.stride, 1);
}

// ---------------------------------------------------------------------------
// Buffers and sample addresses
// ---------------------------------------------------------------------------

TEST_F(DecodeBufLog, AllocRefusesEmptyBuffersAndBadSampleMaps) {
  CVvDecodeBufConfig empty;
  empty.init({0, 0, 10, 0.4, 1.0}, props(0, 3, 8), false);  // rounds to 0 rows
  EXPECT_EQ(empty.alloc(writer), 0u);
  EXPECT_EQ(empty.buffer, nullptr);
  ASSERT_EQ(writer->accepted().size(), 1u);
  EXPECT_EQ(writer->calls()[0].level, 4u);
  EXPECT_EQ(writer->accepted()[0], "attempt to allocate 0 bytes in CVvDecodeBufConfig::alloc()");

  // Offsets 0, 1, 1: two samples in one place; their order cannot be told
  // (the distance between them is 0) and the buffer is refused.
  CVvDecodeBufConfig dup;
  dup.init({0, 0, 10, 4, 1.0}, props(0, 3, 8), false);
  dup.layout.sampleMap[2] = 1;
  uint8_t positions[CVV_MAX_SAMPLES];
  EXPECT_FALSE(dup.getSampleOrder(positions));
  dup.layout.sampleMap[1] = 0, dup.layout.sampleMap[2] = 0;
  EXPECT_FALSE(dup.getSampleOrder(positions));
  EXPECT_EQ(dup.alloc(writer), 0u);
  EXPECT_EQ(dup.buffer, nullptr);

  CVvDecodeBufConfig huge;
  huge.init({0, 0, 60000, 60000, 1.0}, props(0, 3, 8), false);
  EXPECT_EQ(huge.alloc(writer), 0u);  // more than 2 GB
  EXPECT_EQ(huge.buffer, nullptr);
}

TEST(DecodeBufBuffer, SampleOrderFromOffsets) {
  struct Case {
    int order, dataType;
    std::vector<int32_t> map;
    bool ok;
    std::vector<uint8_t> positions;
  } cases[] = {
      {0, 0, {2, 1, 0}, true, {2, 1, 0}},
      {0, 2, {4, 2, 0}, true, {2, 1, 0}},
      {2, 0, {0, 100, 250}, true, {0, 1, 2}},
      {1, 0, {20, 0, 10}, true, {2, 0, 1}},
      {0, 0, {0, 0, 1}, false, {}},
      {0, 0, {0, -1, 1}, false, {}},
      {0, 0, {0, 1, 300}, false, {}},  // position beyond any pixel
  };
  for (const Case& c : cases) {
    CVvPixelLayout l = {};
    l.samples = (int32_t)c.map.size();
    l.order = c.order;
    l.dataType = c.dataType;
    for (size_t i = 0; i < c.map.size(); ++i) l.sampleMap[i] = c.map[i];
    uint8_t positions[CVV_MAX_SAMPLES] = {};
    ASSERT_EQ(l.getSampleOrder(positions), c.ok) << c.map[0] << "," << c.map[1] << "," << c.map[2];
    if (c.ok) {
      EXPECT_EQ(std::vector<uint8_t>(positions, positions + c.map.size()), c.positions);
    }
  }
}

TEST(DecodeBufBuffer, SamplePointersAndCopies) {
  CVvDecodeBufConfig cfg;
  cfg.init({0, 0, 10, 4, 1.0}, props(0, 3, 8), true);  // BGR, rows of 32 bytes
  ASSERT_EQ(cfg.alloc(), 128u);
  ASSERT_NE(cfg.buffer, nullptr);
  EXPECT_EQ(smap(cfg, 3), (std::vector<int32_t>{2, 1, 0}));  // kept across alloc
  EXPECT_EQ(cfg.getSamplePtr(0, 1, 2) - cfg.buffer, 2 + 3 + 64);
  EXPECT_EQ(cfg.getBandPtr(2) - cfg.buffer, 0);
  EXPECT_EQ(cfg.getPixelPtr(9, 3) - cfg.buffer, 2 + 27 + 96);
  EXPECT_EQ(cfg.getSamplePtr(3, 0, 0), nullptr);  // no fourth sample
  EXPECT_EQ(cfg.alloc(), 0u);  // has one already

  cfg.setDataType(2);
  EXPECT_EQ(cfg.computeSamplePtr(1, 2, 1) - cfg.buffer, 2 + 2 * 3 * 2 + 60);
  cfg.layout.dataType = 4;  // a type without a sample pointer
  EXPECT_EQ(cfg.getSamplePtr(0, 0, 0), nullptr);
  cfg.layout.dataType = 0;

  // A copy borrows the pixels; a copy that wants its own drops them first.
  {
    CVvDecodeBufConfig copy(cfg);
    EXPECT_EQ(copy.buffer, cfg.buffer);
    CVvDecodeBufConfig own(cfg);
    own.buffer = nullptr;
    EXPECT_GT(own.alloc(), 0u);
    EXPECT_NE(own.buffer, cfg.buffer);
  }
  cfg.buffer[0] = 7;  // still ours
  cfg.dealloc();
  EXPECT_EQ(cfg.buffer, nullptr);
}

TEST_F(DecodeBufLog, DumpText) {
  CVvDecodeBufConfig cfg;
  cfg.init({1.5, 2, 10, 4, 0.5}, props(0, 3, 8), true);
  cfg.dump("buf is", logger);
  cfg.dump(nullptr, logger);
  ASSERT_EQ(writer->accepted().size(), 2u);
  EXPECT_EQ(writer->calls()[0].level, 7u);
  EXPECT_EQ(writer->accepted()[0],
            "buf is ul:1.500000,2.000000 wh:10.000000,4.000000 mag:0.500000 spp:3 stride:3 type:0 order:0 align:4 "
            "rowbytes:32 smap:2,1,0 bps:8");
  EXPECT_EQ(writer->accepted()[1].substr(0, 4), " ul:");
}

// ---------------------------------------------------------------------------
// Compatibility check
// ---------------------------------------------------------------------------

TEST_F(DecodeBufLog, OctaveMagnifications) {
  struct Case {
    double mag;
    uint32_t caps, reasons;
  } cases[] = {
      {0.25000001, 0, CVV_CAP_OCTAVE_MAG},  // counts as the octave 0.25
      {0.25000001, CVV_CAP_OCTAVE_MAG, 0},
      {0.25, CVV_CAP_OCTAVE_MAG, 0},
      {0.3, CVV_CAP_OCTAVE_MAG, CVV_CAP_ANY_MAG},  // not an octave
      {0.3, CVV_CAP_ANY_MAG, 0},
      {1.0, 0, 0},
      {0.0, CVV_CAP_ANY_MAG | CVV_CAP_OCTAVE_MAG, CVV_CAP_ANY_MAG},  // nothing serves it
  };
  for (const Case& c : cases) {
    CVvRasterProps p = props(0, 3, 8, c.caps | CVV_CAP_SUBSCENE, 1000, 800, 1.0 / 16, 1.0);
    CVvDecodeBufConfig cfg;
    cfg.init({0, 0, 10, 10, c.mag}, p, false);
    EXPECT_EQ(cfg.checkScene(p, logger), c.reasons) << c.mag << " caps " << c.caps;
  }
  bool logged = false;
  for (const std::string& t : writer->accepted())
    if (t == "CVvDecodeBufConfig::checkScene - treating level/mag 2.000000/0.250000 as octave level") logged = true;
  EXPECT_TRUE(logged);
}

TEST_F(DecodeBufLog, SceneReasons) {
  struct Case {
    const char* name;
    uint32_t caps;
    CVvSceneRecord scene;
    uint32_t reasons;
  } cases[] = {
      {"whole image", 0, {0, 0, 1000, 800, 1.0}, 0},
      {"sub-scene refused", 0, {0, 0, 500, 800, 1.0}, CVV_CAP_SUBSCENE},
      {"sub-scene served", CVV_CAP_SUBSCENE, {10, 10, 500, 400, 1.0}, 0},
      {"beyond the image", CVV_CAP_SUBSCENE, {-10, 0, 500, 400, 1.0}, CVV_CAP_BEYOND_IMAGE},
      {"beyond served", CVV_CAP_SUBSCENE | CVV_CAP_BEYOND_IMAGE, {900, 700, 500, 400, 1.0}, 0},
      {"whole image at half size", CVV_CAP_OCTAVE_MAG, {0, 0, 500, 400, 0.5}, 0},
  };
  for (const Case& c : cases) {
    CVvRasterProps p = props(0, 3, 8, c.caps, 1000, 800, 1.0 / 16, 1.0);
    CVvDecodeBufConfig cfg;
    cfg.init(c.scene, p, false);
    EXPECT_EQ(cfg.checkScene(p, logger), c.reasons) << c.name;
  }
}

TEST_F(DecodeBufLog, CheckAdaptsAnUnallocatedRequest) {
  CVvRasterProps p = props(0, 3, 8, CVV_CAP_OCTAVE_MAG, 1000, 800, 1.0 / 16, 1.0);
  CVvDecodeBufConfig nativeCfg;
  nativeCfg.initWholeImage(p, false);
  const CVvPixelLayout native = nativeCfg.layout;

  CVvDecodeBufConfig req;
  req.init({100, 100, 100, 50, 0.3}, props(3, 1, 8), false);  // gray, sub-scene, odd magnification
  uint32_t reasons = req.check(native, p, logger);
  EXPECT_EQ(reasons, CVV_CAP_COLOR_SPACE | CVV_CAP_STRIDE | CVV_CAP_SUBSCENE | CVV_CAP_ANY_MAG |
                         CVV_CAP_SAMPLE_MAP);
  EXPECT_EQ(req.layout.colorSpace, 0);
  EXPECT_EQ(req.layout.samples, 3);
  EXPECT_EQ(req.layout.stride, 3);
  EXPECT_EQ(req.mag, 0.25);  // the octave the content serves
  EXPECT_EQ(req.x, 0);       // the whole image, at that magnification
  EXPECT_EQ(req.y, 0);
  EXPECT_EQ(req.width, 250);
  EXPECT_EQ(req.height, 200);
  EXPECT_EQ(req.check(native, p, logger), 0u);  // now it fits

  // An allocated request is reported, never changed.
  CVvDecodeBufConfig owned;
  owned.init({0, 0, 1000, 800, 1.0}, props(3, 1, 8), false);
  ASSERT_GT(owned.alloc(), 0u);
  EXPECT_NE(owned.check(native, p, logger), 0u);
  EXPECT_EQ(owned.layout.colorSpace, 3);
}

TEST_F(DecodeBufLog, CheckCarriesSamplePositionsNotOffsets) {
  // The native layout is 16-bit BGR: offsets 4, 2, 0, positions 2, 1, 0. A
  // request of 8-bit samples that takes the order must get offsets 2, 1, 0:
  // read as positions, the native offsets would put samples outside the
  // 3-byte pixel.
  CVvRasterProps p = props(0, 3, 16, CVV_CAP_DATA_TYPE | CVV_CAP_BITS);
  CVvDecodeBufConfig nativeCfg;
  nativeCfg.initWholeImage(p, false);
  const uint8_t bgr[3] = {2, 1, 0};
  nativeCfg.setSampleMap(bgr);
  ASSERT_EQ(smap(nativeCfg, 3), (std::vector<int32_t>{4, 2, 0}));

  CVvDecodeBufConfig req;
  req.init({0, 0, 1000, 800, 1.0}, props(0, 3, 8), false);
  EXPECT_EQ(req.check(nativeCfg.layout, p, logger), CVV_CAP_SAMPLE_MAP);
  EXPECT_EQ(smap(req, 3), (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(req.layout.dataType, 0);
}

TEST(DecodeBufInit, FromNavigatorTakesTheSnappedScene) {
  CVvNavigator nav;
  nav.init(props(0, 3, 8, CVV_CAP_SUBSCENE | CVV_CAP_OCTAVE_MAG, 1000, 800, 0.5, 1.0));
  nav.setRect({0.1, 0.1, 0.5, 0.5}, CVV_SPACE_NORMALIZED);
  CVvDecodeBufConfig cfg;
  cfg.initFromNavigator(nav, true);
  EXPECT_EQ(cfg.x, 50);
  EXPECT_EQ(cfg.y, 40);
  EXPECT_EQ(cfg.width, 250);
  EXPECT_EQ(cfg.height, 200);
  EXPECT_EQ(cfg.mag, 0.5);
  EXPECT_EQ(cfg.layout.rowBytes, 752);  // 750 rounded up to 4
}

// ---------------------------------------------------------------------------
// Navigator
// ---------------------------------------------------------------------------

TEST(Navigator, SetMagTable) {
  struct Case {
    const char* name;
    uint32_t caps;
    double minMag, maxMag, mag, expected;
  } cases[] = {
      {"octave 0.3 rounds up a level", CVV_CAP_OCTAVE_MAG, 1.0 / 16, 1.0, 0.3, 0.25},
      {"octave 0.4 rounds down a level", CVV_CAP_OCTAVE_MAG, 1.0 / 16, 1.0, 0.4, 0.5},
      {"octave above the largest", CVV_CAP_OCTAVE_MAG, 1.0 / 16, 1.0, 4, 1.0},
      {"octave below the smallest", CVV_CAP_OCTAVE_MAG, 1.0 / 16, 1.0, 0.001, 1.0 / 16},
      {"octave inside odd limits", CVV_CAP_OCTAVE_MAG, 0.01, 50, 100, 32},
      {"any above the largest", CVV_CAP_ANY_MAG, 0.01, 64, 100, 64},
      {"any below the smallest", CVV_CAP_ANY_MAG, 0.01, 64, 0.001, 0.01},
      {"any inside", CVV_CAP_ANY_MAG, 0.01, 64, 0.7, 0.7},
      {"any wins over octaves", CVV_CAP_ANY_MAG | CVV_CAP_OCTAVE_MAG, 0.01, 64, 0.7, 0.7},
      {"no magnification at all", CVV_CAP_ANY_MAG, 0.01, 64, std::nan(""), 0.01},
  };
  for (const Case& c : cases) {
    CVvNavigator nav;
    nav.init(props(0, 3, 8, c.caps | CVV_CAP_SUBSCENE, 1000, 800, c.minMag, c.maxMag));
    EXPECT_EQ(nav.setMag(c.mag, CVV_SPACE_NORMALIZED, 0.5), 0u) << c.name;
    EXPECT_DOUBLE_EQ(nav.getMag(), c.expected) << c.name;
  }
  CVvNavigator fixed;
  fixed.init(props(0, 3, 8, CVV_CAP_SUBSCENE, 1000, 800, 0.5, 1.0));
  EXPECT_EQ(fixed.setMag(0.5, CVV_SPACE_NORMALIZED, 0.5), CVV_CAP_SUBSCENE);  // cannot change
  EXPECT_EQ(fixed.getMag(), 1.0);
}

TEST(Navigator, InitShowsTheWholeImageAtTheSmallestMagnification) {
  CVvNavigator nav;
  nav.init(props(0, 3, 8, CVV_CAP_OCTAVE_MAG, 1000, 800, 1.0 / 16, 1.0));
  EXPECT_EQ(nav.getMag(), 1.0 / 16);
  CVvRect r = nav.getRect(CVV_SPACE_MAG, true);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.width, 63);  // 62.5 rounded
  EXPECT_EQ(r.height, 50);
}

TEST(Navigator, RectanglesInEverySpace) {
  CVvNavigator nav;
  nav.init(props(0, 3, 8, CVV_CAP_SUBSCENE | CVV_CAP_ANY_MAG, 1000, 800, 0.01, 4));
  nav.setMag(0.5, CVV_SPACE_NORMALIZED, 0.5);
  nav.setRect({0.1, 0.1, 0.5, 0.5}, CVV_SPACE_NORMALIZED);
  struct Case {
    int32_t space;
    bool snap;
    CVvRect expected;
  } cases[] = {
      {CVV_SPACE_MAG, true, {50, 40, 250, 200}},
      {CVV_SPACE_FULLRES, false, {100, 80, 500, 400}},
      {CVV_SPACE_SCENE, false, {0, 0, 250, 200}},
      {CVV_SPACE_NORMALIZED, true, {0.1, 0.1, 0.5, 0.5}},
  };
  for (const Case& c : cases) {
    CVvRect r = nav.getRect(c.space, c.snap);
    EXPECT_DOUBLE_EQ(r.x, c.expected.x) << c.space;
    EXPECT_DOUBLE_EQ(r.y, c.expected.y) << c.space;
    EXPECT_DOUBLE_EQ(r.width, c.expected.width) << c.space;
    EXPECT_DOUBLE_EQ(r.height, c.expected.height) << c.space;
  }
  CVvSceneRecord s;
  nav.getScene(s, CVV_SPACE_MAG, true);
  EXPECT_EQ(s.mag, 0.5);
  double cx, cy;
  nav.getCenter(cx, cy, CVV_SPACE_FULLRES);
  EXPECT_DOUBLE_EQ(cx, 350);
  EXPECT_DOUBLE_EQ(cy, 280);
  double w, h;
  nav.getSize(w, h, CVV_SPACE_MAG);
  EXPECT_DOUBLE_EQ(w, 250);

  // Round trips through every space.
  for (int32_t from = 0; from <= 4; ++from) {
    CVvPoint p = nav.convertPoint({0.3, 0.7}, CVV_SPACE_NORMALIZED, from);
    CVvPoint back = nav.convertPoint(p, from, CVV_SPACE_NORMALIZED);
    EXPECT_NEAR(back.x, 0.3, 1e-12) << from;
    EXPECT_NEAR(back.y, 0.7, 1e-12) << from;
  }
}

TEST(Navigator, SnapRules) {
  CVvRect a = CVvNavigator::snapRect({10.4, 10.6, 5.3, 5.3}, false);
  EXPECT_EQ(a.x, 10);
  EXPECT_EQ(a.y, 11);
  EXPECT_EQ(a.width, 6);  // the far edge 15.7 rounds to 16
  EXPECT_EQ(a.height, 5);
  CVvRect b = CVvNavigator::snapRect({10.4, 10.6, 5.3, 5.3}, true);
  EXPECT_EQ(b.width, 5);
  EXPECT_EQ(b.x, 11);  // 15.7 - 5, rounded
  EXPECT_EQ(b.y, 11);
}

TEST(Navigator, CapabilitiesGuardTheScene) {
  CVvNavigator fixed;
  fixed.init(props(0, 3, 8, 0));
  fixed.setRect({10, 10, 100, 100}, CVV_SPACE_FULLRES);
  fixed.setSize(10, 10, CVV_SPACE_FULLRES);
  fixed.moveScene(5, 5, CVV_SPACE_FULLRES);
  CVvRect r = fixed.getNormalizedScene();
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.width, 1);

  CVvNavigator nav;
  nav.init(props(0, 3, 8, CVV_CAP_SUBSCENE));
  nav.setRect({-100, 700, 300, 300}, CVV_SPACE_FULLRES);  // clipped to the image
  r = nav.getRect(CVV_SPACE_FULLRES, false);
  EXPECT_DOUBLE_EQ(r.x, 0);
  EXPECT_DOUBLE_EQ(r.y, 700);
  EXPECT_DOUBLE_EQ(r.width, 200);
  EXPECT_DOUBLE_EQ(r.height, 100);
  nav.moveScene(100, -100, CVV_SPACE_FULLRES);
  r = nav.getRect(CVV_SPACE_FULLRES, false);
  EXPECT_DOUBLE_EQ(r.x, 100);
  EXPECT_DOUBLE_EQ(r.y, 600);
  nav.clipScene({0.9, 0.9, 0.1, 0.1}, CVV_SPACE_NORMALIZED);  // does not meet the scene
  r = nav.getNormalizedScene();
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.width, 0);
  EXPECT_EQ(r.height, 0);

  CVvNavigator beyond;
  beyond.init(props(0, 3, 8, CVV_CAP_SUBSCENE | CVV_CAP_BEYOND_IMAGE));
  beyond.setRect({-100, 700, 300, 300}, CVV_SPACE_FULLRES);
  EXPECT_DOUBLE_EQ(beyond.getRect(CVV_SPACE_FULLRES, false).x, -100);
  beyond.centerOn(500, 400, CVV_SPACE_FULLRES);
  EXPECT_DOUBLE_EQ(beyond.getRect(CVV_SPACE_FULLRES, false).x, 350);
}

TEST(Navigator, SetMagAroundTheCentre) {
  CVvNavigator nav;
  nav.init(props(0, 3, 8, CVV_CAP_SUBSCENE | CVV_CAP_BEYOND_IMAGE | CVV_CAP_ANY_MAG, 1000, 800, 0.01, 4));
  nav.setMag(1, CVV_SPACE_NORMALIZED, 0.5);
  nav.setRect({400, 300, 200, 100}, CVV_SPACE_FULLRES);  // 200 x 100 pixels at 1
  nav.setMag(2, CVV_SPACE_SCENE, 0.5);
  CVvRect r = nav.getRect(CVV_SPACE_FULLRES, false);
  EXPECT_DOUBLE_EQ(r.x, 450);  // same centre, half the ground
  EXPECT_DOUBLE_EQ(r.width, 100);
  EXPECT_DOUBLE_EQ(nav.getRect(CVV_SPACE_MAG, false).width, 200);  // same pixel size

  // zoomToRect: the rectangle fills the scene at the largest limit.
  EXPECT_TRUE(nav.zoomToRect({490, 340, 1, 1}, CVV_SPACE_FULLRES, 0.5));
  EXPECT_EQ(nav.getMag(), 4);
  nav.getCenter(r.x, r.y, CVV_SPACE_FULLRES);
  EXPECT_DOUBLE_EQ(r.x, 490.5);
  EXPECT_FALSE(nav.zoomToRect(nav.getRect(CVV_SPACE_FULLRES, false), CVV_SPACE_FULLRES, 0.5));
}

TEST(Navigator, GeographicRectanglesKeepTheirUpperLeft) {
  CVvGeoNavigator nav;
  nav.init(props(0, 3, 8, CVV_CAP_SUBSCENE | CVV_CAP_OCTAVE_MAG, 100, 50, 0.25, 1.0));
  nav.setSpatialDomain(1000, 5000, 2, -2);
  nav.setMag(1.0, CVV_SPACE_NORMALIZED, 0.5);
  CVvRect g;
  nav.getGeoRect(g, false);
  EXPECT_DOUBLE_EQ(g.x, 1000);
  EXPECT_DOUBLE_EQ(g.y, 5000);
  EXPECT_DOUBLE_EQ(g.width, 200);
  EXPECT_DOUBLE_EQ(g.height, 100);
  CVvRect n = nav.rectToNormalized(g, CVV_SPACE_GEO);
  EXPECT_DOUBLE_EQ(n.x, 0);
  EXPECT_DOUBLE_EQ(n.y, 0);
  EXPECT_DOUBLE_EQ(n.width, 1);
  EXPECT_DOUBLE_EQ(n.height, 1);

  nav.setRect({1020, 4980, 40, 20}, CVV_SPACE_GEO);  // pixels 10..30, 10..20
  CVvRect px = nav.getRect(CVV_SPACE_FULLRES, false);
  EXPECT_DOUBLE_EQ(px.x, 10);
  EXPECT_DOUBLE_EQ(px.y, 10);
  EXPECT_DOUBLE_EQ(px.width, 20);
  EXPECT_DOUBLE_EQ(px.height, 10);
  nav.setMag(0.5, CVV_SPACE_GEO, 0.5);
  double rx, ry;
  nav.getGeoResolution(rx, ry);
  EXPECT_EQ(rx, 4);
  EXPECT_EQ(ry, -4);
  nav.getGeoRect(g, true);
  EXPECT_DOUBLE_EQ(g.x, 1020);
  EXPECT_DOUBLE_EQ(g.y, 4980);
  EXPECT_DOUBLE_EQ(g.width, 40);
}

TEST(Navigator, LevelHelpers) {
  EXPECT_EQ(magToLevelCeil(1), 0);
  EXPECT_EQ(magToLevelCeil(0.5), 1);
  EXPECT_EQ(magToLevelCeil(0.3), 2);
  EXPECT_EQ(magToLevelCeil(4), -2);
  EXPECT_DOUBLE_EQ(magToLevel(0.25), 2);
  EXPECT_EQ(levelToMag(3), 0.125);
  EXPECT_EQ(levelToMag(-2), 4);
  EXPECT_EQ(powInt(3, 4), 81);
  EXPECT_DOUBLE_EQ(powInt(3, -2), 1.0 / 9);
  EXPECT_EQ(powInt(5, 0), 1);
}
