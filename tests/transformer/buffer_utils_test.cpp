// The buffer operations that the transformer's filters share, on decode
// records in the layouts callers hand in (pixel order with a display map,
// band and line order, spare slots, 8- and 16-bit samples, signed and
// float): the resample vectors, fill and copy, and the description of a
// record to the transform library, whose sample map counts samples where
// the record counts bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "XformComTestUtil.h"
#include "transformer/CVvBufferUtils.h"
#include "transformer/transforms/TransformerRegistry.h"

using namespace Corvane;
using xformtest::initRecord;

namespace {

template <class T>
T sampleOf(const CVvDecodeBufConfig& r, int band, int64_t col, int64_t row) {
  T v;
  std::memcpy(&v, r.computeSamplePtr(band, col, row), sizeof v);
  return v;
}
template <class T>
void setSample(CVvDecodeBufConfig& r, int band, int64_t col, int64_t row, T v) {
  std::memcpy(r.computeSamplePtr(band, col, row), &v, sizeof v);
}

// An allocated record of w x h pixels; order 0 pixel, 1 line, 2 band; bgr
// puts the samples in reverse order in memory; stride > samples leaves
// spare slots.
std::unique_ptr<CVvDecodeBufConfig> makeRecord(int w, int h, int samples, int32_t type, int32_t order = 0,
                                               bool bgr = false, int stride = 0, double mag = 1.0) {
  auto r = std::make_unique<CVvDecodeBufConfig>();
  const int32_t bits = type == 10 ? 32 : getSampleSize(type) * 8;
  initRecord(*r, {0, 0, (double)w, (double)h, mag}, samples == 3 ? 0 : (samples == 1 ? 3 : 3000), samples, type,
             bits);
  if (order) r->setOrder(order);
  if (stride) r->setStride(stride);
  if (bgr) {
    uint8_t positions[CVV_MAX_SAMPLES];
    for (int i = 0; i < samples; ++i) positions[i] = (uint8_t)(samples - 1 - i);
    r->setSampleMap(positions);
  }
  EXPECT_GT(r->alloc(), 0u);
  return r;
}

// ---------------------------------------------------------------------------
// resampleBuffer
// ---------------------------------------------------------------------------

struct NearestCase {
  const char* name;
  int32_t type;
  int srcW, srcH, dstW, dstH;
  int32_t srcOrder;
  bool dstBgr;
  std::vector<int> cols, rows;  // the source column and row each output pixel takes
};

class ResampleNearest : public ::testing::TestWithParam<NearestCase> {};

TEST_P(ResampleNearest, TakesTheExpectedColumnsAndRows) {
  const NearestCase& c = GetParam();
  auto src = makeRecord(c.srcW, c.srcH, 3, c.type, c.srcOrder);
  auto dst = makeRecord(c.dstW, c.dstH, 3, c.type, 0, c.dstBgr);
  auto value = [](int b, int col, int row) { return 100 * b + 10 * row + col; };
  for (int b = 0; b < 3; ++b)
    for (int r = 0; r < c.srcH; ++r)
      for (int x = 0; x < c.srcW; ++x) {
        if (c.type == 2) setSample<uint16_t>(*src, b, x, r, (uint16_t)(value(b, x, r) * 200));
        else setSample<uint8_t>(*src, b, x, r, (uint8_t)value(b, x, r));
      }
  ASSERT_EQ(resampleBuffer(*dst, *src, CVV_RESAMPLE_NEAREST), 0);
  for (int b = 0; b < 3; ++b)
    for (int j = 0; j < c.dstH; ++j)
      for (int i = 0; i < c.dstW; ++i) {
        const int want = value(b, c.cols[i], c.rows[j]);
        if (c.type == 2) EXPECT_EQ(sampleOf<uint16_t>(*dst, b, i, j), want * 200) << "i" << i << " j" << j;
        else EXPECT_EQ(sampleOf<uint8_t>(*dst, b, i, j), want) << "i" << i << " j" << j;
      }
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, ResampleNearest,
    ::testing::Values(
        // sx = 3 / 2 = 1.5: truncate(0.75) = 0, truncate(2.25) = 2
        NearestCase{"u8_4x4_to_2x2", 0, 4, 4, 2, 2, 0, false, {0, 2}, {0, 2}},
        NearestCase{"s8_band_sequential_into_bgr", 1, 4, 4, 2, 2, 2, true, {0, 2}, {0, 2}},
        // 16-bit rounds sx / 2 + i x sx: 0.75 gives 1, 2.25 gives 2
        NearestCase{"u16_4x4_to_2x2", 2, 4, 4, 2, 2, 0, false, {1, 2}, {1, 2}},
        // sx = 3 / 8: the positions 0.1875 ... 2.8125
        NearestCase{"u8_4_to_8_wide", 0, 4, 2, 8, 1, 1, false, {0, 0, 0, 1, 1, 2, 2, 2}, {0}}),
    [](const ::testing::TestParamInfo<NearestCase>& i) { return std::string(i.param.name); });

struct BilinearCase {
  const char* name;
  int32_t type;
  int srcW, srcH, dstW, dstH;
  std::vector<double> src;   // one band, rows top to bottom
  std::vector<double> want;  // dst, rows top to bottom
};

class ResampleBilinear : public ::testing::TestWithParam<BilinearCase> {};

TEST_P(ResampleBilinear, InterpolatesInTheSamplesOwnType) {
  const BilinearCase& c = GetParam();
  auto src = makeRecord(c.srcW, c.srcH, 1, c.type);
  auto dst = makeRecord(c.dstW, c.dstH, 1, c.type);
  for (int r = 0; r < c.srcH; ++r)
    for (int x = 0; x < c.srcW; ++x) {
      const double v = c.src[(size_t)(r * c.srcW + x)];
      switch (c.type) {
        case 0: setSample<uint8_t>(*src, 0, x, r, (uint8_t)v); break;
        case 1: setSample<int8_t>(*src, 0, x, r, (int8_t)v); break;
        case 2: setSample<uint16_t>(*src, 0, x, r, (uint16_t)v); break;
        default: setSample<int16_t>(*src, 0, x, r, (int16_t)v); break;
      }
    }
  ASSERT_EQ(resampleBuffer(*dst, *src, CVV_RESAMPLE_BILINEAR), 0);
  for (int j = 0; j < c.dstH; ++j)
    for (int i = 0; i < c.dstW; ++i) {
      double got;
      switch (c.type) {
        case 0: got = sampleOf<uint8_t>(*dst, 0, i, j); break;
        case 1: got = sampleOf<int8_t>(*dst, 0, i, j); break;
        case 2: got = sampleOf<uint16_t>(*dst, 0, i, j); break;
        default: got = sampleOf<int16_t>(*dst, 0, i, j); break;
      }
      EXPECT_EQ(got, c.want[(size_t)(j * c.dstW + i)]) << "i" << i << " j" << j;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, ResampleBilinear,
    ::testing::Values(
        // sx = 4 / 4: halfway between neighbours, rounded to nearest
        BilinearCase{"u8_ramp", 0, 5, 2, 4, 1, {0, 10, 20, 30, 40, 0, 10, 20, 30, 40}, {5, 15, 25, 35}},
        BilinearCase{"u8_both_axes", 0, 2, 2, 1, 1, {0, 40, 80, 120}, {60}},
        // Halfway between -1 and 1 is 0 (read as unsigned bytes it would
        // be 128, that is -128).
        BilinearCase{"s8_across_zero", 1, 3, 2, 2, 1, {-1, 1, 1, -1, 1, 1}, {0, 1}},
        // 16-bit: the weighted sum rounded down, no rounding term
        BilinearCase{"u16_ramp", 2, 5, 2, 4, 1, {0, 1000, 2000, 3000, 4000, 0, 1000, 2000, 3000, 4000},
                     {500, 1500, 2500, 3500}},
        BilinearCase{"s16_across_zero", 3, 3, 2, 2, 1, {-1000, 1000, 1000, -1000, 1000, 1000}, {0, 1000}},
        // A source one pixel wide or high is resampled by nearest
        // neighbour: rows 0 and 2 (sy = 1.5), column 0.
        BilinearCase{"u8_one_wide_falls_back", 0, 1, 4, 1, 2, {10, 20, 30, 40}, {10, 30}},
        BilinearCase{"u16_one_high_falls_back", 2, 4, 1, 2, 1, {100, 200, 300, 400}, {200, 300}}),
    [](const ::testing::TestParamInfo<BilinearCase>& i) { return std::string(i.param.name); });

// A 16-bit enlargement of an 8000-pixel ramp: every output sample stays on
// the ramp at its exact position (an accumulated position drifts by half a
// pixel there) and no read leaves the exactly sized source (AddressSanitizer
// build).
TEST(ResampleBuffer, LongSixteenBitRowsStayOnTheRampAndInsideTheSource) {
  const int Ws = 8000, W = 16000;
  auto src = makeRecord(Ws, 2, 1, 2);
  auto dst = makeRecord(W, 2, 1, 2);
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < Ws; ++x) setSample<uint16_t>(*src, 0, x, r, (uint16_t)(8 * x));
  for (int mode : {CVV_RESAMPLE_NEAREST, CVV_RESAMPLE_BILINEAR}) {
    ASSERT_EQ(resampleBuffer(*dst, *src, mode), 0);
    for (int i = 0; i < W; ++i) {
      const double exact = (double)(Ws - 1) / W * (i + 0.5);
      const double got = sampleOf<uint16_t>(*dst, 0, i, 1);
      if (mode == CVV_RESAMPLE_BILINEAR) {
        ASSERT_NEAR(got, 8.0 * exact, 1.0) << "i " << i;
      } else {  // the nearest column of the position
        ASSERT_NEAR(got / 8.0, exact, 0.501) << "i " << i;
      }
    }
  }
}

TEST(ResampleBuffer, RefusesWhatItCannotResample) {
  auto u8 = makeRecord(4, 4, 3, 0), u8dst = makeRecord(2, 2, 3, 0);
  auto u16 = makeRecord(4, 4, 3, 2), gray = makeRecord(2, 2, 1, 0);
  auto f32 = makeRecord(4, 4, 3, 10), f32dst = makeRecord(2, 2, 3, 10);
  EXPECT_EQ(resampleBuffer(*f32dst, *f32, CVV_RESAMPLE_NEAREST), CVV_BUFFER_UNHANDLED);
  EXPECT_EQ(resampleBuffer(*u8dst, *u8, 2), CVV_BUFFER_UNHANDLED);  // no third mode
  EXPECT_EQ(resampleBuffer(*gray, *u8, CVV_RESAMPLE_NEAREST), CVV_BUFFER_MISMATCH);
  EXPECT_EQ(resampleBuffer(*u8dst, *u16, CVV_RESAMPLE_NEAREST), CVV_BUFFER_MISMATCH);
  CVvDecodeBufConfig noPixels(*u8dst);
  noPixels.buffer = nullptr;
  EXPECT_EQ(resampleBuffer(noPixels, *u8, CVV_RESAMPLE_BILINEAR), CVV_BUFFER_MISMATCH);
  // A record whose rows cannot hold its width is not walked.
  CVvDecodeBufConfig shortRows(*u8);
  shortRows.layout.rowBytes = 5;
  EXPECT_EQ(resampleBuffer(*u8dst, shortRows, CVV_RESAMPLE_NEAREST), CVV_BUFFER_MISMATCH);
  EXPECT_EQ(resampleBufferNearest(*u8dst, *u8), 0);
  EXPECT_EQ(resampleBufferBilinear(*u8dst, *u8), 0);
}

// ---------------------------------------------------------------------------
// fillWithPixel
// ---------------------------------------------------------------------------

struct FillCase {
  const char* name;
  int32_t type;
  int32_t order;
  bool bgr;
  double values[3];
};

class FillWithPixel : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillWithPixel, FillsEverySampleOfEveryRow) {
  const FillCase& c = GetParam();
  auto dst = makeRecord(7, 5, 3, c.type, c.order, c.bgr);
  auto pixel = makeRecord(1, 1, 3, c.type);
  auto put = [&](CVvDecodeBufConfig& r, int b, int x, int y, double v) {
    switch (c.type) {
      case 0: setSample<uint8_t>(r, b, x, y, (uint8_t)v); break;
      case 1: setSample<int8_t>(r, b, x, y, (int8_t)v); break;
      case 2: setSample<uint16_t>(r, b, x, y, (uint16_t)v); break;
      case 3: setSample<int16_t>(r, b, x, y, (int16_t)v); break;
      default: setSample<float>(r, b, x, y, (float)v); break;
    }
  };
  auto get = [&](const CVvDecodeBufConfig& r, int b, int x, int y) -> double {
    switch (c.type) {
      case 0: return sampleOf<uint8_t>(r, b, x, y);
      case 1: return sampleOf<int8_t>(r, b, x, y);
      case 2: return sampleOf<uint16_t>(r, b, x, y);
      case 3: return sampleOf<int16_t>(r, b, x, y);
      default: return sampleOf<float>(r, b, x, y);
    }
  };
  for (int b = 0; b < 3; ++b) put(*pixel, b, 0, 0, c.values[b]);
  ASSERT_EQ(fillWithPixel(*dst, *pixel), 0);
  for (int b = 0; b < 3; ++b)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) ASSERT_EQ(get(*dst, b, x, y), c.values[b]) << b << " " << x << " " << y;
}

INSTANTIATE_TEST_SUITE_P(
    EveryType, FillWithPixel,
    ::testing::Values(FillCase{"u8_bgr", 0, 0, true, {200, 7, 0}}, FillCase{"s8_lines", 1, 1, false, {-7, 127, -128}},
                      FillCase{"u16_bands", 2, 2, false, {54321, 1, 65535}},
                      FillCase{"s16_bgr", 3, 0, true, {-1234, 32767, 0}},
                      FillCase{"f32_bands", 10, 2, false, {2.5, -1e6, 0.125}}),
    [](const ::testing::TestParamInfo<FillCase>& i) { return std::string(i.param.name); });

TEST(FillWithPixelStatus, MismatchAndUnknownType) {
  auto rgb = makeRecord(4, 4, 3, 0), gray = makeRecord(1, 1, 1, 0), rgb16 = makeRecord(1, 1, 3, 2);
  EXPECT_EQ(fillWithPixel(*rgb, *gray), CVV_BUFFER_MISMATCH);
  EXPECT_EQ(fillWithPixel(*rgb, *rgb16), CVV_BUFFER_MISMATCH);
  auto pixel = makeRecord(1, 1, 3, 0);
  CVvDecodeBufConfig odd(*rgb), oddPixel(*pixel);
  odd.layout.dataType = oddPixel.layout.dataType = 5;  // no such type
  EXPECT_EQ(fillWithPixel(odd, oddPixel), CVV_BUFFER_UNHANDLED);
}

// ---------------------------------------------------------------------------
// copyBuffer
// ---------------------------------------------------------------------------

struct CopyCase {
  const char* name;
  int32_t type;
  int32_t srcOrder, dstOrder;
  bool srcBgr, dstBgr;
  int dstStride;
};

class CopyBuffer : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyBuffer, EverySampleLandsAtItsPlaceInTheOtherLayout) {
  const CopyCase& c = GetParam();
  const int W = 9, H = 4;
  auto src = makeRecord(W, H, 3, c.type, c.srcOrder, c.srcBgr);
  auto dst = makeRecord(W, H, 3, c.type, c.dstOrder, c.dstBgr, c.dstStride);
  std::memset(dst->buffer, 0xEE, (size_t)dst->getBufferSize());
  auto value = [](int b, int x, int y) { return 1000 * b + 37 * y + x; };
  for (int b = 0; b < 3; ++b)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (c.type == 2) setSample<uint16_t>(*src, b, x, y, (uint16_t)value(b, x, y));
        else setSample<uint8_t>(*src, b, x, y, (uint8_t)value(b, x, y));
      }
  ASSERT_EQ(copyBuffer(*dst, *src), 0);
  for (int b = 0; b < 3; ++b)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (c.type == 2) ASSERT_EQ(sampleOf<uint16_t>(*dst, b, x, y), (uint16_t)value(b, x, y));
        else ASSERT_EQ(sampleOf<uint8_t>(*dst, b, x, y), (uint8_t)value(b, x, y));
      }
  if (c.dstStride == 4) {  // the spare slot of each pixel is left alone
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ASSERT_EQ(dst->buffer[y * dst->layout.rowBytes + x * 4 + 3], 0xEE);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CopyBuffer,
    ::testing::Values(CopyCase{"u8_pixels_to_bands", 0, 0, 2, false, false, 0},
                      CopyCase{"u8_bands_to_bgr", 0, 2, 0, false, true, 0},
                      CopyCase{"u8_same_packed_rows", 0, 0, 0, true, true, 0},
                      CopyCase{"u8_into_spare_slots", 0, 0, 0, false, false, 4},
                      CopyCase{"u16_lines_to_bgr", 2, 1, 0, false, true, 0},
                      CopyCase{"u16_pixels_to_bands", 2, 0, 2, true, false, 0}),
    [](const ::testing::TestParamInfo<CopyCase>& i) { return std::string(i.param.name); });

TEST(CopyBufferStatus, DifferentRecordsAndFloatAreRefused) {
  auto a = makeRecord(4, 4, 3, 0), wider = makeRecord(5, 4, 3, 0), gray = makeRecord(4, 4, 1, 0);
  auto sixteen = makeRecord(4, 4, 3, 2), f1 = makeRecord(4, 4, 3, 10), f2 = makeRecord(4, 4, 3, 10);
  EXPECT_EQ(copyBuffer(*a, *wider), CVV_BUFFER_UNHANDLED);
  EXPECT_EQ(copyBuffer(*a, *gray), CVV_BUFFER_UNHANDLED);
  EXPECT_EQ(copyBuffer(*a, *sixteen), CVV_BUFFER_UNHANDLED);
  EXPECT_EQ(copyBuffer(*f1, *f2), CVV_BUFFER_UNHANDLED);
}

// ---------------------------------------------------------------------------
// bufferInfoFromConfig
// ---------------------------------------------------------------------------

struct InfoCase {
  const char* name;
  int32_t colorSpace, samples, dataType, order, alignment, bits, stride;
  std::vector<uint8_t> positions;  // empty: identity
  int32_t wantColorSpace, wantSampleType, wantOrder, wantAlignment, wantSamplesPerPixel;
  std::vector<int32_t> wantMap;  // in samples
};

class BufferInfoFromConfig : public ::testing::TestWithParam<InfoCase> {};

TEST_P(BufferInfoFromConfig, DescribesTheRecordInSamples) {
  const InfoCase& c = GetParam();
  CVvDecodeBufConfig r;
  const bool knownType = getSampleSize(c.dataType) > 0;
  initRecord(r, {0, 0, 5, 3, 1}, c.colorSpace, c.samples, knownType ? c.dataType : 0, c.bits);
  if (c.order >= 0 && c.order <= 2) r.setOrder(c.order);
  r.setAlignment(c.alignment);
  if (c.stride) r.setStride(c.stride);
  if (!c.positions.empty()) r.setSampleMap(c.positions.data());
  // Codes outside the schemes, set after the offsets were laid out.
  if (c.order < 0 || c.order > 2) r.layout.order = c.order;
  if (!knownType) r.layout.dataType = c.dataType;
  ImageBufferInfo info;
  ASSERT_EQ(bufferInfoFromConfig(r, info), 0);
  EXPECT_EQ(info.getColorSpace(), c.wantColorSpace);
  EXPECT_EQ(info.getSampleType(), c.wantSampleType);
  EXPECT_EQ(info.getOrder(), c.wantOrder);
  EXPECT_EQ(info.getAlignment(), c.wantAlignment);
  EXPECT_EQ(info.getSamplesPerPixel(), c.wantSamplesPerPixel);
  EXPECT_EQ(info.getBitsPerSample(), c.bits);
  ASSERT_EQ(info.getNumMapEntries(), (int)c.wantMap.size());
  for (size_t i = 0; i < c.wantMap.size(); ++i) EXPECT_EQ(info.getSampleMap()[i], c.wantMap[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Records, BufferInfoFromConfig,
    ::testing::Values(
        InfoCase{"rgb8", 0, 3, 0, 0, 1, 8, 0, {}, 769, 0, 0, 1, 3, {0, 1, 2}},
        InfoCase{"cmyk8_aligned", 2, 4, 0, 0, 4, 8, 0, {}, 1026, 0, 0, 4, 4, {0, 1, 2, 3}},
        InfoCase{"gray_s8", 3, 1, 1, 0, 2, 7, 0, {}, 257, 0, 0, 2, 1, {0}},
        InfoCase{"rgbk16", 4, 4, 2, 0, 8, 12, 0, {}, 1025, 1, 0, 8, 4, {0, 1, 2, 3}},
        InfoCase{"yiq_s16", 10, 3, 3, 0, 1, 16, 0, {}, 771, 1, 0, 1, 3, {0, 1, 2}},
        InfoCase{"yiqk_float", 11, 4, 10, 0, 1, 32, 0, {}, 1027, 10, 0, 1, 4, {0, 1, 2, 3}},
        InfoCase{"multispectral", 3000, 5, 0, 0, 1, 8, 0, {}, 65281, 0, 0, 1, 5, {}},
        InfoCase{"unknown_space", 77, 3, 0, 0, 1, 8, 0, {}, 0, 0, 0, 1, 3, {}},
        // Byte offsets (4, 2, 0) of a 16-bit display record are samples 2, 1, 0.
        InfoCase{"bgr16", 0, 3, 2, 0, 1, 16, 0, {2, 1, 0}, 769, 1, 0, 1, 3, {2, 1, 0}},
        // RGBX floats: offsets 0, 4, 8 bytes in a 4-slot pixel.
        InfoCase{"rgbx_float", 0, 3, 10, 0, 1, 32, 4, {}, 769, 10, 0, 1, 4, {0, 1, 2}},
        // Planes of 5 x 3 16-bit samples: 30 bytes apart, 15 samples apart.
        InfoCase{"planes16", 0, 3, 2, 2, 1, 16, 0, {}, 769, 1, 2, 1, 1, {0, 15, 30}},
        // Line order: each band's run of 5 samples.
        InfoCase{"lines8", 0, 3, 0, 1, 1, 8, 0, {}, 769, 0, 1, 1, 1, {0, 5, 10}},
        // Codes outside the schemes keep the defaults: order 0, alignment 1.
        InfoCase{"odd_order_and_alignment", 0, 3, 0, 7, 3, 8, 0, {}, 769, 0, 0, 1, 3, {0, 1, 2}},
        InfoCase{"odd_type", 0, 3, 11, 0, 1, 8, 0, {}, 769, 0, 0, 1, 3, {0, 1, 2}}),
    [](const ::testing::TestParamInfo<InfoCase>& i) { return std::string(i.param.name); });

TEST(BufferInfoFromConfigMap, AnOffsetThatIsNotAWholeSampleIsRefused) {
  CVvDecodeBufConfig r;
  initRecord(r, {0, 0, 5, 3, 1}, 0, 3, 2, 16);
  r.layout.sampleMap[1] = 3;  // half way into a 16-bit sample
  ImageBufferInfo info;
  EXPECT_EQ(bufferInfoFromConfig(r, info), CVV_BUFFER_MISMATCH);
  EXPECT_EQ(info.getColorSpace(), 769);
  EXPECT_EQ(info.getSampleMap()[1], 1);  // the identity stays
}

// The description drives the library's transformers: a 16-bit display
// record (samples stored B, G, R) copied by the identity transformer into a
// band-sequential RGB record puts every sample in its plane. With byte
// offsets taken for sample offsets the walk would read twice as far (past
// the buffer on the last pixels) and land the wrong samples.
TEST(BufferInfoFromConfigMap, TransformersWalkTheRecordsAsTheyLie) {
  registerColorSpaceTransformerFactories();
  const int W = 6, H = 4;
  auto bgr = makeRecord(W, H, 3, 2, 0, true);
  auto planes = makeRecord(W, H, 3, 2, 2);
  for (int b = 0; b < 3; ++b)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) setSample<uint16_t>(*bgr, b, x, y, (uint16_t)(20000 * b + 100 * y + x));
  ASSERT_EQ(bgr->buffer[4 + 1], 0);        // red's high byte lies last in the pixel
  ASSERT_EQ(bgr->buffer[0 + 1], 40000 >> 8);  // blue's first
  ImageBufferInfo in, out;
  ASSERT_EQ(bufferInfoFromConfig(*bgr, in), 0);
  ASSERT_EQ(bufferInfoFromConfig(*planes, out), 0);
  std::unique_ptr<ImageTransformer> t(findColorSpaceTransformer(out, in));
  ASSERT_NE(t, nullptr);
  t->setInput(bgr->buffer, W, H, bgr->layout.rowBytes, in);
  t->setOutput(planes->buffer, W, H, planes->layout.rowBytes, out);
  t->transform();
  for (int b = 0; b < 3; ++b)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        ASSERT_EQ(reinterpret_cast<const uint16_t*>(planes->buffer)[(b * H + y) * W + x], 20000 * b + 100 * y + x);
  clearColorSpaceTransformerFactories();
}

}  // namespace
