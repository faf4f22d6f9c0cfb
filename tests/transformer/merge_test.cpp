// The merge of two decoded buffers into a third: every mode on 8- and
// 16-bit, signed and unsigned records, one and three bands, with the
// primary in a display layout (B, G, R in memory) and the secondary in band
// planes, so that each case also shows that the merge reads and writes
// every record as it lies. Then the tolerance limits, the copies and the
// refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "XformComTestUtil.h"
#include "transformer/CVvBufferUtils.h"
#include "transformer/CVvMergeBuffers.h"

using namespace Corvane;
using xformtest::initRecord;

namespace {

constexpr int kW = 3, kH = 2;

std::unique_ptr<CVvDecodeBufConfig> makeRecord(int samples, int32_t type, int32_t order, bool reversed, double mag,
                                               int w = kW, int h = kH) {
  auto r = std::make_unique<CVvDecodeBufConfig>();
  initRecord(*r, {0, 0, (double)w, (double)h, mag}, samples == 1 ? 3 : 0, samples, type,
             type == 10 ? 32 : getSampleSize(type) * 8);
  if (order) r->setOrder(order);
  if (reversed) {
    uint8_t positions[CVV_MAX_SAMPLES];
    for (int i = 0; i < samples; ++i) positions[i] = (uint8_t)(samples - 1 - i);
    r->setSampleMap(positions);
  }
  EXPECT_GT(r->alloc(), 0u);
  return r;
}

void put(CVvDecodeBufConfig& r, int b, int x, int y, int v) {
  uint8_t* p = r.computeSamplePtr(b, x, y);
  switch (r.layout.dataType) {
    case 0: *p = (uint8_t)v; break;
    case 1: *reinterpret_cast<int8_t*>(p) = (int8_t)v; break;
    case 2: *reinterpret_cast<uint16_t*>(p) = (uint16_t)v; break;
    default: *reinterpret_cast<int16_t*>(p) = (int16_t)v; break;
  }
}
int get(const CVvDecodeBufConfig& r, int b, int x, int y) {
  const uint8_t* p = r.computeSamplePtr(b, x, y);
  switch (r.layout.dataType) {
    case 0: return *p;
    case 1: return *reinterpret_cast<const int8_t*>(p);
    case 2: return *reinterpret_cast<const uint16_t*>(p);
    default: return *reinterpret_cast<const int16_t*>(p);
  }
}
void fill(CVvDecodeBufConfig& r, const std::vector<int>& pixel) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (size_t b = 0; b < pixel.size(); ++b) put(r, (int)b, x, y, pixel[b]);
}

// The key as an array of the records' sample type.
std::vector<uint8_t> keyBytes(int32_t type, const std::vector<int>& key) {
  std::vector<uint8_t> bytes(key.size() * (size_t)getSampleSize(type));
  for (size_t i = 0; i < key.size(); ++i) {
    if (type == 0) bytes[i] = (uint8_t)key[i];
    else if (type == 1) bytes[i] = (uint8_t)(int8_t)key[i];
    else {
      const uint16_t v = (uint16_t)key[i];
      std::memcpy(&bytes[i * 2], &v, 2);
    }
  }
  return bytes;
}

struct MergeCase {
  const char* name;
  int32_t type;
  int32_t mode;
  std::vector<int> key, primary, secondary, want;
  double mag;  // of both records
};

class MergeModes : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeModes, EveryPixelGetsTheModesChoice) {
  const MergeCase& c = GetParam();
  const int n = (int)c.primary.size();
  auto primary = makeRecord(n, c.type, 0, true, c.mag);
  auto secondary = makeRecord(n, c.type, 2, false, c.mag);
  auto dst = makeRecord(n, c.type, 0, false, c.mag);
  fill(*primary, c.primary);
  fill(*secondary, c.secondary);
  const std::vector<uint8_t> key = keyBytes(c.type, c.key);
  ASSERT_EQ(mergeBuffers(dst.get(), primary.get(), secondary.get(), key.data(), c.mode, 4.0f), 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int b = 0; b < n; ++b)
        ASSERT_EQ(get(*dst, b, x, y), c.want[(size_t)b]) << "x" << x << " y" << y << " b" << b;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MergeModes,
    ::testing::Values(
        // Key tests, per pixel and per sample.
        MergeCase{"key_pixel_on_key", 0, 3, {0, 0, 0}, {0, 0, 0}, {9, 8, 7}, {9, 8, 7}, 1},
        MergeCase{"key_pixel_partly_key", 0, 3, {0, 0, 0}, {0, 5, 0}, {9, 8, 7}, {0, 5, 0}, 1},
        MergeCase{"key_sample", 0, 4, {0, 0, 0}, {0, 5, 0}, {9, 8, 7}, {9, 5, 7}, 1},
        // Sums: 30 against 40, and ties to the secondary.
        MergeCase{"darker", 0, 5, {}, {10, 10, 10}, {0, 0, 40}, {10, 10, 10}, 1},
        MergeCase{"darker_tie", 0, 5, {}, {10, 10, 10}, {30, 0, 0}, {30, 0, 0}, 1},
        MergeCase{"brighter", 0, 6, {}, {10, 10, 10}, {0, 0, 40}, {0, 0, 40}, 1},
        MergeCase{"brighter_tie", 0, 6, {}, {10, 10, 10}, {30, 0, 0}, {30, 0, 0}, 1},
        MergeCase{"min", 0, 7, {}, {10, 200, 30}, {20, 100, 40}, {10, 100, 30}, 1},
        MergeCase{"max", 0, 8, {}, {10, 200, 30}, {20, 100, 40}, {20, 200, 40}, 1},
        // Automatic: a white key takes the darker, a black key the
        // brighter, any other key the key test.
        MergeCase{"auto_pixel_white", 0, 1, {255, 255, 255}, {10, 10, 10}, {0, 0, 40}, {10, 10, 10}, 1},
        MergeCase{"auto_pixel_black", 0, 1, {0, 0, 0}, {10, 10, 10}, {0, 0, 40}, {0, 0, 40}, 1},
        MergeCase{"auto_pixel_other_key", 0, 1, {1, 2, 3}, {1, 2, 3}, {0, 0, 40}, {0, 0, 40}, 1},
        MergeCase{"auto_sample_white", 0, 2, {255, 255, 255}, {10, 200, 30}, {20, 100, 40}, {10, 100, 30}, 1},
        MergeCase{"auto_sample_black", 0, 2, {0, 0, 0}, {10, 200, 30}, {20, 100, 40}, {20, 200, 40}, 1},
        MergeCase{"auto_sample_other_key", 0, 2, {10, 0, 40}, {10, 200, 30}, {20, 100, 40}, {20, 200, 30}, 1},
        // Near the key, per pixel: at magnification 1, B = 4 and N = 13.
        MergeCase{"near_pixel_within", 0, 9, {100, 100, 100}, {104, 104, 104}, {0, 0, 0}, {0, 0, 0}, 1},
        MergeCase{"near_pixel_beyond", 0, 9, {100, 100, 100}, {105, 105, 105}, {0, 0, 0}, {105, 105, 105}, 1},
        MergeCase{"near_pixel_secondary_nearer", 0, 9, {100, 100, 100}, {104, 104, 104}, {101, 101, 101},
                  {104, 104, 104}, 1},
        // Near the key, per sample: B = 4, T = 5.
        MergeCase{"near_sample_beyond_T", 0, 10, {100}, {106}, {0}, {106}, 1},
        MergeCase{"near_sample_at_T", 0, 10, {100}, {105}, {0}, {0}, 1},
        MergeCase{"near_sample_secondary_near_key", 0, 10, {100}, {103}, {102}, {103}, 1},
        MergeCase{"near_sample_secondary_far", 0, 10, {100}, {103}, {110}, {110}, 1},
        // One band: the pixel modes become the sample modes.
        MergeCase{"one_band_darker_is_min", 0, 5, {}, {30}, {20}, {20}, 1},
        MergeCase{"one_band_auto_black_is_max", 0, 2, {0}, {30}, {20}, {30}, 1},
        // Signed and 16-bit types, their own white and black.
        MergeCase{"s8_auto_black", 1, 2, {-128, -128, -128}, {-5, 7, -100}, {3, -9, -90}, {3, 7, -90}, 1},
        MergeCase{"s8_auto_white", 1, 1, {127, 127, 127}, {-5, 7, -100}, {3, -9, -90}, {-5, 7, -100}, 1},
        MergeCase{"u16_auto_white", 2, 2, {65535, 65535, 65535}, {1000, 60000, 7}, {2000, 50000, 6},
                  {1000, 50000, 6}, 1},
        MergeCase{"s16_min", 3, 7, {}, {-300, 5, 32767}, {200, -5, -32768}, {-300, -5, -32768}, 1},
        MergeCase{"s16_key_sample", 3, 4, {-1, -1, -1}, {-1, 4, -1}, {7, 8, 9}, {7, 4, 9}, 1},
        // At magnification 1/4 the tolerance grows: B = 7.34, T = 8.
        MergeCase{"u16_near_sample_quarter_beyond", 2, 10, {1000}, {1009}, {0}, {1009}, 0.25},
        MergeCase{"u16_near_sample_quarter_within", 2, 10, {1000}, {1008}, {0}, {0}, 0.25}),
    [](const ::testing::TestParamInfo<MergeCase>& i) { return std::string(i.param.name); });

struct LimitCase {
  double primaryMag, secondaryMag;
  float scale;
  int samples;
  int32_t sample, pixel;
};

TEST(MergeLimits, ToleranceVectors) {
  const LimitCase cases[] = {
      {1, 1, 4, 1, 5, 5},         // B = 4: T = ceil(4.5)
      {1, 1, 4, 3, 5, 13},        // N = ceil(12.5)
      {0.25, 0.25, 4, 3, 8, 23},  // B = 7.3413
      {0.5, 0.125, 4, 4, 8, 30},  // the same w = 0.25
      {1, 1, 0, 3, 1, 1},         // OverlayPixels' scale 0: B = 0
  };
  for (const LimitCase& c : cases) {
    CVvMergeLimits limits;
    ASSERT_TRUE(mergeLimits(c.primaryMag, c.secondaryMag, c.scale, c.samples, limits));
    EXPECT_EQ(limits.sample, c.sample) << c.primaryMag << " " << c.secondaryMag << " " << c.samples;
    EXPECT_EQ(limits.pixel, c.pixel) << c.primaryMag << " " << c.secondaryMag << " " << c.samples;
  }
  CVvMergeLimits limits;
  EXPECT_FALSE(mergeLimits(-1.0, 1.0, 4.0f, 3, limits));
}

TEST(MergeBuffers, CopyModeAndMissingKeyCopyThePrimary) {
  for (int32_t mode : {11, 3, 10, 1}) {
    auto primary = makeRecord(3, 0, 2, false, 1), secondary = makeRecord(3, 0, 0, false, 1);
    auto dst = makeRecord(3, 0, 0, true, 1);
    fill(*primary, {1, 2, 3});
    fill(*secondary, {7, 8, 9});
    ASSERT_EQ(mergeBuffers(dst.get(), primary.get(), secondary.get(), nullptr, mode, 4.0f), 0) << mode;
    for (int b = 0; b < 3; ++b) EXPECT_EQ(get(*dst, b, 2, 1), b + 1) << mode;
  }
  // min and max need no key
  auto primary = makeRecord(3, 0, 0, false, 1), secondary = makeRecord(3, 0, 0, false, 1);
  auto dst = makeRecord(3, 0, 0, false, 1);
  fill(*primary, {1, 20, 3});
  fill(*secondary, {7, 8, 9});
  ASSERT_EQ(mergeBuffers(dst.get(), primary.get(), secondary.get(), nullptr, 8, 4.0f), 0);
  EXPECT_EQ(get(*dst, 1, 0, 0), 20);
  EXPECT_EQ(get(*dst, 2, 0, 0), 9);
}

// OverlayPixels' call: the secondary is the destination itself, which keeps
// its samples where the primary (the overlay) shows the key.
TEST(MergeBuffers, OverlayIntoTheSecondaryItself) {
  auto overlay = makeRecord(1, 0, 0, false, 1), dst = makeRecord(1, 0, 0, false, 1);
  const int over[kH][kW] = {{0, 50, 0}, {60, 0, 70}};
  const int under[kH][kW] = {{1, 2, 3}, {4, 5, 6}};
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      put(*overlay, 0, x, y, over[y][x]);
      put(*dst, 0, x, y, under[y][x]);
    }
  const uint8_t key = 0;
  ASSERT_EQ(mergeBuffers(dst.get(), overlay.get(), dst.get(), &key, CVV_MERGE_KEY_PIXEL, 0.0f), 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) EXPECT_EQ(get(*dst, 0, x, y), over[y][x] == 0 ? under[y][x] : over[y][x]);
}

TEST(MergeBuffers, RefusedRecordsAreLeftUntouched) {
  auto a = makeRecord(3, 0, 0, false, 1), b = makeRecord(3, 0, 0, false, 1), dst = makeRecord(3, 0, 0, false, 1);
  auto wide = makeRecord(3, 0, 0, false, 1, kW + 1), sixteen = makeRecord(3, 2, 0, false, 1);
  auto gray = makeRecord(1, 0, 0, false, 1);
  const uint8_t key[3] = {0, 0, 0};
  EXPECT_EQ(mergeBuffers(nullptr, a.get(), b.get(), key, 3, 4.0f), E_INVALIDARG);
  EXPECT_EQ(mergeBuffers(dst.get(), a.get(), nullptr, key, 11, 4.0f), E_INVALIDARG);
  for (int32_t mode : {0, 12, -1}) EXPECT_EQ(mergeBuffers(dst.get(), a.get(), b.get(), key, mode, 4.0f), E_INVALIDARG);
  EXPECT_EQ(mergeBuffers(dst.get(), a.get(), wide.get(), key, 7, 4.0f), E_INVALIDARG);
  EXPECT_EQ(mergeBuffers(dst.get(), sixteen.get(), b.get(), key, 7, 4.0f), E_INVALIDARG);
  EXPECT_EQ(mergeBuffers(dst.get(), a.get(), gray.get(), key, 7, 4.0f), E_INVALIDARG);
  // Float records are not merged: status 1 and every byte as it was.
  auto fa = makeRecord(3, 10, 0, false, 1), fb = makeRecord(3, 10, 0, false, 1), fd = makeRecord(3, 10, 0, false, 1);
  std::memset(fd->buffer, 0x5A, (size_t)fd->getBufferSize());
  for (int32_t mode : {3, 7, 10, 11}) {
    EXPECT_EQ(mergeBuffers(fd.get(), fa.get(), fb.get(), key, mode, 4.0f), CVV_BUFFER_UNHANDLED) << mode;
    for (uint64_t i = 0; i < fd->getBufferSize(); ++i) ASSERT_EQ(fd->buffer[i], 0x5A);
  }
}

}  // namespace
