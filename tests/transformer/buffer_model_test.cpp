// Buffer descriptions, colour tables, lone pixels and rasters.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "XformTestUtil.h"
#include "transformer/transforms/Clut.h"
#include "transformer/transforms/ImageBufferInfo.h"
#include "transformer/transforms/Pixel.h"
#include "transformer/transforms/Raster.h"

using namespace Corvane;
using xformtest::info;

namespace {

// The entry count bounds the copy, so a description without a map (null pointer, zero entries)
// gives an empty vector.
std::vector<int32_t> mapOf(const ImageBufferInfo& d) {
  return std::vector<int32_t>(d.getSampleMap(), d.getSampleMap() + d.getNumMapEntries());
}

// In these cases the second-lowest byte of the code gives the count: 769 is 0x301 and yields 3,
// 0xFE01 yields 254. The exception is 65281 (0xFF01), which yields 0. Nonzero bits from 0x10000 up
// add one sample whatever their value, so 1026 with 0x30000 gives 5, not 7.
TEST(BufferModel, SamplesOfColorSpace) {
  const struct {
    int code;
    int samples;
  } cases[] = {
      {257, 1},     {769, 3},           {771, 3},           {1025, 4},         {1026, 4},
      {1027, 4},    {65281, 0},         {769 | 0x10000, 4}, {769 | 0x20000, 4}, {1026 | 0x30000, 5},
      {65281 | 0x10000, 1}, {0, 0},     {0xFE01, 254},
  };
  for (const auto& c : cases) EXPECT_EQ(samplesOfColorSpace(c.code), c.samples) << c.code;
}

TEST(BufferModel, DefaultDescription) {
  ImageBufferInfo d;
  EXPECT_EQ(d.getOrder(), 0);
  EXPECT_EQ(d.getColorSpace(), 769);
  EXPECT_EQ(d.getBitsPerSample(), 8);
  EXPECT_EQ(d.getSamplesPerPixel(), 3);
  EXPECT_EQ(d.getAlignment(), 1);
  EXPECT_EQ(d.getSampleType(), 0);
  EXPECT_EQ(mapOf(d), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(d.bytesPerSample(), 1);
}

TEST(BufferModel, SetColorSpaceAdjustsSamplesAndMap) {
  // The default step of three samples drops to one here, whereas the step of six set explicitly
  // further down outlasts the change.
  ImageBufferInfo gray;
  gray.setColorSpace(257);
  EXPECT_EQ(gray.getSamplesPerPixel(), 1);
  EXPECT_EQ(mapOf(gray), (std::vector<int32_t>{0}));

  ImageBufferInfo cmyk;
  // A colour space change discards a custom map and lays down the identity for the new count. A
  // caller that wants its own map must therefore set it after the colour space, as info() does.
  const int32_t bgr[3] = {2, 1, 0};
  cmyk.setSampleMap(bgr);
  cmyk.setColorSpace(1026);
  EXPECT_EQ(cmyk.getSamplesPerPixel(), 4);
  EXPECT_EQ(mapOf(cmyk), (std::vector<int32_t>{0, 1, 2, 3}));

  // A wider pixel step is kept: only a smaller one is raised.
  ImageBufferInfo padded;
  padded.setSamplesPerPixel(6);
  padded.setColorSpace(1026);
  EXPECT_EQ(padded.getSamplesPerPixel(), 6);

  // With no fixed sample count there is nothing to map, so readers of the map must accept a null
  // pointer.
  ImageBufferInfo multi;
  multi.setColorSpace(65281);
  EXPECT_EQ(multi.getNumMapEntries(), 0);
  EXPECT_EQ(multi.getSampleMap(), nullptr);
}

TEST(BufferModel, BytesPerSampleOfEveryTypeCode) {
  // The index is the type code and zero marks a code without a size. A negative code must also
  // give zero instead of reaching outside a table.
  const int expected[12] = {1, 2, 4, 0, 0, 0, 0, 0, 0, 0, 4, 8};
  for (int code = 0; code < 12; ++code) EXPECT_EQ(bytesPerSampleType(code), expected[code]) << code;
  EXPECT_EQ(bytesPerSampleType(-1), 0);
}

TEST(BufferModel, EqualityIgnoresOnlyTheSampleType) {
  const ImageBufferInfo a = info(769, 0, 8);
  // Two descriptions that differ in type alone compare equal, so code that relies on equality has
  // to compare the sample type separately.
  ImageBufferInfo b = info(769, 10, 8);
  EXPECT_TRUE(a == b);

  // Each change goes onto a fresh copy of a. Code 771 also has three samples, so that case differs
  // from a in the colour space only.
  struct Change {
    const char* what;
    void (*apply)(ImageBufferInfo&);
  } changes[] = {
      {"order", [](ImageBufferInfo& d) { d.setOrder(2); }},
      {"colour space", [](ImageBufferInfo& d) { d.setColorSpace(771); }},
      {"bits", [](ImageBufferInfo& d) { d.setBitsPerSample(12); }},
      {"samples per pixel", [](ImageBufferInfo& d) { d.setSamplesPerPixel(4); }},
      {"alignment", [](ImageBufferInfo& d) { d.setAlignment(4); }},
      {"map", [](ImageBufferInfo& d) { const int32_t m[3] = {2, 1, 0}; d.setSampleMap(m); }},
  };
  for (const auto& c : changes) {
    ImageBufferInfo d = a;
    c.apply(d);
    EXPECT_FALSE(a == d) << c.what;
  }
}

TEST(BufferModel, CopiesOwnTheirMap) {
  ImageBufferInfo a = info(1026, 1, 16, 5, {4, 3, 2, 1});
  ImageBufferInfo copy(a);
  ImageBufferInfo assigned;
  assigned = a;
  const int32_t other[4] = {0, 1, 2, 3};
  // Changing the source after both copies were made exposes a shared map: the copies must still
  // read 4, 3, 2, 1.
  a.setSampleMap(other);
  EXPECT_EQ(mapOf(copy), (std::vector<int32_t>{4, 3, 2, 1}));
  EXPECT_EQ(mapOf(assigned), (std::vector<int32_t>{4, 3, 2, 1}));
  EXPECT_EQ(assigned.getSamplesPerPixel(), 5);
  EXPECT_EQ(assigned.getSampleType(), 1);
  const ImageBufferInfo& self = assigned;
  // An assignment that released its own map before reading the other side's would lose the entries
  // here.
  assigned = self;
  EXPECT_EQ(mapOf(assigned), (std::vector<int32_t>{4, 3, 2, 1}));
}

TEST(BufferModel, TypedPixelGathersThroughTheMap) {
  const uint16_t bgrx[4] = {30, 20, 10, 99};
  // Sample i comes from slot map[i]: slots 2, 1, 0 give 10, 20, 30, and the 99 in slot 3 is
  // dropped because no entry names it.
  TypedPixel<uint16_t> p(info(769, 1, 16, 4, {2, 1, 0}), bgrx);
  ASSERT_EQ(p.getNumSamples(), 3);
  EXPECT_EQ(p.samples()[0], 10);
  EXPECT_EQ(p.samples()[1], 20);
  EXPECT_EQ(p.samples()[2], 30);
  // The gathered samples are packed, so the pixel's own description has step 3 and the identity
  // map. Keeping the source's map would reverse them a second time.
  EXPECT_EQ(p.getInfo().getSamplesPerPixel(), 3);
  EXPECT_EQ(mapOf(p.getInfo()), (std::vector<int32_t>{0, 1, 2}));

  TypedPixel<float> blank(info(1026, 10, 8));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(blank.samples()[i], 0.0f);
  Pixel copy = blank;
  EXPECT_EQ(copy.getNumSamples(), 4);
  EXPECT_NE(copy.getSamples(), blank.getSamples());
}

// A matcher that remembers the table that owns it.
class OwnerMatcher : public ClutMatcher {
 public:
  explicit OwnerMatcher(Clut* owner) : owner(owner) {}
  int findIndex(const Pixel&) override { return 0; }
  // The clone points at the table it is made for; copying the old pointer would tie it to the
  // source table.
  ClutMatcher* clone(Clut& newOwner) const override { return new OwnerMatcher(&newOwner); }
  Clut* owner;
};

TEST(BufferModel, ClutAssignmentClonesMatcherAndCopiesEntries) {
  Clut a;
  a.setInfo(info(769, 0, 8));
  const uint8_t entries[6] = {1, 2, 3, 4, 5, 6};
  a.setEntries(2, entries);
  a.setMatcher(new OwnerMatcher(&a));

  Clut b;
  b = a;
  ASSERT_NE(b.getMatcher(), nullptr);
  EXPECT_NE(b.getMatcher(), a.getMatcher());
  EXPECT_EQ(static_cast<OwnerMatcher*>(b.getMatcher())->owner, &b);
  EXPECT_EQ(b.getNumEntries(), 2);
  EXPECT_NE(b.entry<uint8_t>(0), a.entry<uint8_t>(0));
  // An entry is three bytes wide, so entry 1 starts at the fourth byte, whose value is 4.
  EXPECT_EQ(b.entry<uint8_t>(1)[0], 4);
  EXPECT_EQ(b.entry<uint8_t>(1)[2], 6);

  Clut c(a);
  EXPECT_EQ(static_cast<OwnerMatcher*>(c.getMatcher())->owner, &c);

  // Self-assignment must keep the very same matcher, not replace it with a clone.
  ClutMatcher* before = a.getMatcher();
  const Clut& self = a;
  a = self;
  EXPECT_EQ(a.getMatcher(), before);

  // Assigning an empty table also removes the entries and matcher that b held.
  Clut empty;
  b = empty;
  EXPECT_FALSE(b.hasEntries());
  EXPECT_EQ(b.getMatcher(), nullptr);
}

TEST(BufferModel, RasterIteratorsOfEachOrder) {
  // 5 x 3 pixels of 16-bit RGBX rows 43 bytes apart (not a whole number of
  // samples: the last row and the one before the first use 42).
  std::vector<uint16_t> buf(64);
  uint16_t* data = buf.data() + 24;
  // Addresses are compared as integers because a 43-byte row step puts some rows at odd addresses;
  // no sample is read through them.
  const uintptr_t base = reinterpret_cast<uintptr_t>(data);
  const Raster<uint16_t> pix(data, 5, 3, 43, info(769, 1, 16, 4));
  EXPECT_EQ(pix.getPixelStep(), 4);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pix.begin().get()), base);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pix.end().get()), base + 3 * 43);
  // The end lies at 3 x 43 = 129 bytes, and stepping back 42 gives 87, one byte past the third
  // row's start at 86. Backward steps are cut to whole 2-byte samples, while ++ below moves the
  // full 43.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pix.last().get()), base + 3 * 43 - 42);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pix.beforeBegin().get()), base - 42);
  const RowIterator<uint16_t>& row = pix.begin();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(row.begin().get()), base);
  // A pixel step is 4 samples of 2 bytes, so five pixels end at byte 40, short of the 43-byte row.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(row.end().get()), base + 5 * 4 * 2);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(row.last().get()), base + 4 * 4 * 2);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(row.beforeBegin().get()), base - 4 * 2);
  RowIterator<uint16_t> second = pix.begin();
  ++second;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(second.begin().get()), base + 43);
  PixelIterator<uint16_t> px = second.begin();
  ++px;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(px.get()), base + 43 + 8);

  ImageBufferInfo band = info(769, 1, 16);
  // In this order neighbouring samples belong to the same band, so the pixel step is 1 although
  // the colour space has three samples.
  band.setOrder(2);
  const Raster<uint16_t> seq(data, 5, 3, 10, band);
  EXPECT_EQ(seq.getPixelStep(), 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(seq.begin().end().get()), base + 5 * 2);

  const Raster<float> none;
  EXPECT_EQ(none.getData(), nullptr);
  EXPECT_EQ(none.getWidth(), 0);
  EXPECT_EQ(none.getHeight(), 0);
  EXPECT_EQ(none.getInfo(), ImageBufferInfo());
  // Begin and end are both null, so a loop over an empty raster runs zero times.
  EXPECT_EQ(none.begin().get(), nullptr);
  EXPECT_EQ(none.end().get(), nullptr);

  Raster<uint16_t> assigned;
  assigned = pix;
  EXPECT_EQ(assigned.getRowBytes(), 43);
  // Equal addresses show that assignment shares the pixels, so the buffer must outlive both
  // rasters.
  EXPECT_EQ(assigned.last().get(), pix.last().get());
  EXPECT_EQ(assigned.getInfo().getSamplesPerPixel(), 4);
}

}  // namespace
