/*
 * Feeds known samples through CVIDynamicRangeFilter and checks the converted values, the cases
 * where the filter should step aside, and its refusal of unsupported types. runFilter() does the
 * common work: it fills a reader, reads in strips into an oversized buffer and reports row 0,
 * whether the other rows match it, and whether the reader wrote straight into the caller's buffer.
 * Later tests set the reader up by hand, because they need its dynamic range and describing pixels
 * in place before the filter is initialized.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "imagepipeline/filters/CVIDynamicRangeFilter.h"
#include "tests/imagepipeline/filter_fake_stage.h"

using namespace Corvane;
using cvtest::FakeStage;
using cvtest::Held;

namespace {

CVIPixel gray(CVIDataType t) { return CVIPixel(CVIColorSpace::Grayscale, 1, t); }

// T has to match the reader's sample type, because set() uses sizeof(T) to find the byte offset as
// well as to copy the value.
template <class T>
void putRow(FakeStage* s, const std::vector<double>& values) {
  for (uint32_t r = 0; r < s->getHeight(); ++r)
    for (uint32_t c = 0; c < values.size(); ++c) s->set<T>(0, c, r, (T)values[c]);
}

// Turns the runtime type into the template argument. Types not listed leave the reader's samples
// at zero.
void put(FakeStage* s, CVIDataType t, const std::vector<double>& values) {
  switch (t) {
    case CVIDataType::Uint8: putRow<uint8_t>(s, values); break;
    case CVIDataType::Sint8: putRow<int8_t>(s, values); break;
    case CVIDataType::Uint16: putRow<uint16_t>(s, values); break;
    case CVIDataType::Sint16: putRow<int16_t>(s, values); break;
    case CVIDataType::Float32: putRow<float>(s, values); break;
    default: break;
  }
}

// Counterpart of put(). A double holds each value of these five types exactly, so results can be
// compared without loss; other types give -999.
double get(const CVISceneBuffer& buf, CVIDataType t, uint32_t c, uint32_t r) {
  switch (t) {
    case CVIDataType::Uint8: return cvtest::sampleAt<uint8_t>(buf, 0, c, r);
    case CVIDataType::Sint8: return cvtest::sampleAt<int8_t>(buf, 0, c, r);
    case CVIDataType::Uint16: return cvtest::sampleAt<uint16_t>(buf, 0, c, r);
    case CVIDataType::Sint16: return cvtest::sampleAt<int16_t>(buf, 0, c, r);
    case CVIDataType::Float32: return cvtest::sampleAt<float>(buf, 0, c, r);
    default: return -999;
  }
}

struct RunResult {
  std::vector<double> out;  // row 0 of the result
  // True when the filter handed the caller's buffer down instead of converting.
  bool passedThrough = false;
  bool rowsAgree = true;  // every row of the 5-row scene equal to row 0
};

// Reads a 5-row image whose rows all hold the values through the filter in
// 2-row strips, into a buffer larger than the scene.
RunResult runFilter(CVIDataType in, const std::vector<double>& values, double srcMin, double srcMax, CVIDataType outType) {
  RunResult run;
  const uint32_t n = (uint32_t)values.size();
  FakeStage* reader = FakeStage::make(n, 5, gray(in));
  put(reader, in, values);
  // Five rows in strips of two make strips of 2, 2 and 1 rows, so the conversion also meets a
  // short last strip.
  reader->setStripHeight(2);
  CVIDynamicRangeFilter* f = CVIDynamicRangeFilter::create();
  EXPECT_EQ(f->initialize(reader, srcMin, srcMax, outType), CV_OK);
  reader->release();
  Held<CVIDynamicRangeFilter> head(f);
  EXPECT_EQ(f->getDataType(), outType);
  // Three extra columns and two extra rows make the buffer's row stride differ from the scene
  // width. A filter that stepped by n instead of n + 3 samples would misplace the rows after the
  // first, and rowsAgree would turn false.
  CVISceneBuffer buf(gray(outType), n + 3, 7);
  EXPECT_EQ(f->read(CVIScene(0, 0, n, 5, 1.0), buf), CV_OK);
  // Three strips are expected, and the first must have been decoded at the very start of the
  // caller's band. With an intermediate buffer the addresses would differ.
  run.passedThrough = reader->bandPlanes.size() == 3 && reader->bandPlanes[0][0] == buf.getWindowBandData(0);
  for (uint32_t c = 0; c < n; ++c) run.out.push_back(get(buf, outType, c, 0));
  for (uint32_t r = 1; r < 5; ++r)
    for (uint32_t c = 0; c < n; ++c)
      if (get(buf, outType, c, r) != run.out[c]) run.rowsAgree = false;
  return run;
}

}  // namespace

TEST(DynamicRangeFilter, MappingVectors) {
  const CVIDataType u8 = CVIDataType::Uint8, s8 = CVIDataType::Sint8, u16 = CVIDataType::Uint16,
                    s16 = CVIDataType::Sint16, f32 = CVIDataType::Float32;
  // For integer sources the scale is the number of output levels over the number of source levels,
  // counting both ends. For s16 -100..100 to u8 that is 256 / 201 = 1.2736, so 0 becomes 100 *
  // 1.2736 = 127.36 and is stored as 127. A float output uses the span -32768..32767 and is not
  // rounded: 20 in the range 10..20 gives 10 * 65536 / 11 - 32768 = 26810.18.
  struct Case {
    const char* what;
    CVIDataType in;
    double srcMin, srcMax;
    CVIDataType out;
    // Integer results go to the nearest value with halves upward: 8 * 0.0625 = 0.5 becomes 1,
    // while 7 * 0.0625 = 0.4375 becomes 0. A float source uses the plain span, so 0.25 of 0..1
    // gives 0.25 * 255 = 63.75, stored as 64.
    std::vector<double> values, want;
  } cases[] = {
      // scale 256 / 4096 = 0.0625: 4095 gives 256, clamped; beyond the range clamps too
      {"u16 0..4095 to u8", u16, 0, 4095, u8, {0, 7, 8, 2048, 4095, 65535}, {0, 0, 1, 128, 255, 255}},
      // scale 65536 / 256: the top is 65280, not 65535
      {"u8 to u16", u8, 0, 255, u16, {0, 1, 128, 255}, {0, 256, 32768, 65280}},
      // scale 256, offset -32768
      {"u8 to f32", u8, 0, 255, f32, {0, 1, 255}, {-32768.0, -32512.0, 32512.0}},
      {"s8 to s16", s8, -128, 127, s16, {-128, 0, 127}, {-32768, 0, 32512}},
      {"s16 -100..100 to u8", s16, -100, 100, u8, {-500, -100, 0, 100, 500}, {0, 0, 127, 255, 255}},
      {"u16 to s8", u16, 0, 65535, s8, {0, 32768, 65535}, {-128, 0, 127}},
      {"u16 10..20 to f32 clamps", u16, 10, 20, f32, {0, 10, 20, 1000}, {-32768.0, -32768.0, 26810.181818181816, 32767.0}},
      // Float sources map their continuous range end to end (no "+1"), NaN to the bottom.
      {"f32 0..1 to u8", f32, 0, 1, u8, {0, 0.25, 0.5, 1, 2, -1, std::nan("")}, {0, 64, 128, 255, 255, 0, 0}},
      {"f32 -1..1 to s16", f32, -1, 1, s16, {-1, 0, 1}, {-32768, 0, 32767}},
  };
  for (const Case& c : cases) {
    RunResult run = runFilter(c.in, c.values, c.srcMin, c.srcMax, c.out);
    EXPECT_FALSE(run.passedThrough) << c.what;
    EXPECT_TRUE(run.rowsAgree) << c.what;
    ASSERT_EQ(run.out.size(), c.want.size()) << c.what;
    // Compared as floats with gtest's small tolerance, since a value such as 26810.1818 has no
    // exact float form.
    for (size_t i = 0; i < c.want.size(); ++i)
      EXPECT_FLOAT_EQ((float)run.out[i], (float)c.want[i]) << c.what << " value " << c.values[i];
  }
}

TEST(DynamicRangeFilter, NothingToChangePassesTheCallersBuffer) {
  // uint8 of its full range to uint8
  RunResult same = runFilter(CVIDataType::Uint8, {0, 9, 255}, 0, 255, CVIDataType::Uint8);
  EXPECT_TRUE(same.passedThrough);
  EXPECT_EQ(same.out, (std::vector<double>{0, 9, 255}));
  // A range that differs from the type's is a conversion.
  RunResult stretch = runFilter(CVIDataType::Uint8, {10, 200}, 10, 200, CVIDataType::Uint8);
  EXPECT_FALSE(stretch.passedThrough);
  // The scale is 256 / 191 = 1.3403, so 200 gives 190 * 1.3403 = 254.66, stored as 255, and 10
  // gives 0.
  EXPECT_EQ(stretch.out, (std::vector<double>{0, 255}));
  // Float data asked for as float keep their values whatever their range:
  // no squeeze into -32768..32767, no "+1" scaling.
  const std::vector<double> floats = {-5.5, 0.125, 1e6, -3e7};
  // The range 0..1 lies far inside the data, so any clamping would show at 1e6 and -3e7. The four
  // sample values are exact in float, which allows the plain vector comparison.
  for (auto range : {std::pair<double, double>{0, 0}, {-3e7, 1e6}, {0, 1}}) {
    RunResult f = runFilter(CVIDataType::Float32, floats, range.first, range.second, CVIDataType::Float32);
    EXPECT_TRUE(f.passedThrough);
    EXPECT_EQ(f.out, floats);
  }
}

TEST(DynamicRangeFilter, OwnRangeAndDescribingPixelsAreMapped) {
  FakeStage* reader = FakeStage::make(3, 1, gray(CVIDataType::Uint16));
  // Columns 0 and 1 carry the same values as the no-data and background pixels set below, so strip
  // samples and describing pixels can be checked against each other. Column 2 stays 0.
  reader->set<uint16_t>(0, 0, 0, 4095);
  reader->set<uint16_t>(0, 1, 0, 2048);
  CVIPixel min = gray(CVIDataType::Uint16), max = gray(CVIDataType::Uint16), nodata = gray(CVIDataType::Uint16),
           bg = gray(CVIDataType::Uint16);
  min.setSampleValueUint16(0, 0);
  max.setSampleValueUint16(0, 4095);
  nodata.setSampleValueUint16(0, 4095);
  bg.setSampleValueUint16(0, 2048);
  ASSERT_EQ(reader->setDynamicRange(min, max), CV_OK);
  ASSERT_EQ(reader->setNoDataPixel(&nodata), CV_OK);
  ASSERT_EQ(reader->setBackgroundPixel(&bg), CV_OK);
  CVIDynamicRangeFilter* f = CVIDynamicRangeFilter::create();
  ASSERT_EQ(f->initialize(reader, 0, 0, CVIDataType::Uint8), CV_OK);  // 0 and 0: the reader's own range
  reader->release();
  Held<CVIDynamicRangeFilter> head(f);
  EXPECT_EQ(f->getSourceMin(), 0.0);
  EXPECT_EQ(f->getSourceMax(), 4095.0);
  EXPECT_EQ(f->getPixelProps().getColorSpace(), CVIColorSpace::Grayscale);
  EXPECT_EQ(f->getPixelProps().getSample(0).getBitsPerSample(), 8);
  // The filter reports the full range of its output type here, not the source's 0..4095.
  EXPECT_EQ(f->getMinDynamicRange().getSampleValueUint8(0), 0);
  EXPECT_EQ(f->getMaxDynamicRange().getSampleValueUint8(0), 255);
  ASSERT_NE(f->getNoDataPixel(), nullptr);
  ASSERT_NE(f->getBackgroundPixel(), nullptr);
  // The scale is 256 / 4096 = 0.0625: 4095 gives 255.94, which rounds to 256 and is clamped to
  // 255, and 2048 gives exactly 128.
  EXPECT_EQ(f->getNoDataPixel()->getSampleValueUint8(0), 255);
  EXPECT_EQ(f->getBackgroundPixel()->getSampleValueUint8(0), 128);
  // No-data samples of a strip and the filter's no-data pixel agree.
  CVISceneBuffer buf(gray(CVIDataType::Uint8), 3, 1);
  ASSERT_EQ(f->read(CVIScene(0, 0, 3, 1, 1.0), buf), CV_OK);
  // If the pixel and the strip were mapped by different rules, no-data samples would no longer be
  // recognizable after the conversion.
  EXPECT_EQ(cvtest::sampleAt<uint8_t>(buf, 0, 0, 0), f->getNoDataPixel()->getSampleValueUint8(0));
  EXPECT_EQ(cvtest::sampleAt<uint8_t>(buf, 0, 1, 0), 128);
  // Size, geo coordinates and strip height are the reader's.
  EXPECT_EQ(f->getWidth(), 3u);
  EXPECT_EQ(&f->getGeoCoord(), &reader->getGeoCoord());
  ASSERT_EQ(f->setStripHeight(7), CV_OK);
  EXPECT_EQ(reader->getStripHeight(), 7);
}

TEST(DynamicRangeFilter, UnsupportedTypesKeepThePreviousStageAttached) {
  for (CVIDataType out : {CVIDataType::Uint32, CVIDataType::Float64, CVIDataType::Opaque8}) {
    std::vector<std::string> log;
    FakeStage* reader = FakeStage::make(2, 2, gray(CVIDataType::Uint8), &log);
    CVIDynamicRangeFilter* f = CVIDynamicRangeFilter::create();
    // An unsupported output type gives 50204, while the unsupported source type further down gives
    // 50201. Ownership is the same as after success: the filter keeps its reference, and the
    // caller still releases both objects.
    EXPECT_EQ(f->initialize(reader, 0, 255, out), 50204u);
    EXPECT_EQ(f->getPreviousStage(), reader);
    reader->release();
    EXPECT_TRUE(log.empty());  // the failed filter still holds it
    f->release();
    // Releasing the filter lets go of the last reference, and the reader logs its end exactly
    // once.
    EXPECT_EQ(log.size(), 1u);
  }
  {
    FakeStage* reader = FakeStage::make(2, 2, gray(CVIDataType::Uint32));
    CVIDynamicRangeFilter* f = CVIDynamicRangeFilter::create();
    EXPECT_EQ(f->initialize(reader, 0, 255, CVIDataType::Uint8), 50201u);
    reader->release();
    f->release();
  }
  EXPECT_EQ(CVIDynamicRangeFilter::firstSampleValue(CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Float64)), 0.0);
}
