// Forward and inverse 5/3 wavelet of the generation-3 codec: roundings, edge
// handling, exact round trips, region decodes, coarser and finer resolutions,
// output conversion.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "og3_subband_store.h"
#include "waveletcodec/og3/OG3BandTransform.h"
#include "waveletcodec/og3/OG3Lifting.h"
#include "waveletcodec/og3/OG3WaveletDecoder.h"
#include "waveletcodec/og3writer/OG3ForwardPipe.h"

namespace Corvane {
namespace {

using testing_og3::forwardImage;
using testing_og3::SubbandStore;

// For lo = -300 and hi = 700 the noise spans -150 to 350 and the ramp adds 0 to 349, so samples
// stay below hi. The ramp multiplies before it divides; the other order would truncate it to zero.
std::vector<int32_t> randomImage(int32_t w, int32_t h, int bands, uint32_t seed, int32_t lo, int32_t hi) {
  std::mt19937 rng(seed);
  // The engine's sequence is fixed by the seed, but the distribution's mapping is up to the
  // standard library, so expected values must be derived from the image and not written down as
  // constants.
  std::uniform_int_distribution<int32_t> d(lo, hi);
  std::vector<int32_t> img((size_t)w * h * bands);
  // Smooth ramps plus noise, so that low-low values grow over the levels.
  for (int b = 0; b < bands; ++b)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) img[((size_t)b * h + y) * w + x] = d(rng) / 2 + (hi / 2) * (x + y) / (w + h);
  return img;
}

// Decodes rows y0..y1, columns x0..x1 through Pipe::run; band-sequential.
CV_STATUS decodeRegion(SubbandStore& store, int levels, int skipped, int32_t w, int32_t h, int bands,
                       const OG3Rect& r, std::vector<int32_t>& out, int32_t strip = 5) {
  // w and h are the size at the decoded resolution, not that of the stored image. A negative
  // skipped adds levels: 2 levels with skipped = -1 synthesize 3. With none left to synthesize,
  // the flat pipe takes over.
  const int synth = levels - skipped;
  std::unique_ptr<Pipe> pipe(synth > 0 ? Pipe::createPipe(r, (uint8_t)synth, h, w, (uint16_t)bands, (int8_t)skipped)
                                       : Pipe::createFlatPipe(r, h, w, (uint16_t)bands, (int8_t)skipped));
  if (!pipe) return CV_OG3_BAD_ARGUMENT;
  const int32_t rw = r.width(), rh = r.height();
  // The fill value lies far outside the test images' range, so a sample the pipe fails to write
  // shows up as a mismatch.
  out.assign((size_t)rw * rh * bands, 0x7EADBEEF);
  // Strips run from the top of the region downwards without gaps, because the pipe refuses rows
  // out of order. The last strip is cut at r.y1.
  for (int32_t y = r.y0; y <= r.y1; y += strip) {
    const int32_t y1 = std::min(y + strip - 1, r.y1);
    std::vector<int32_t*> dst(bands);
    for (int b = 0; b < bands; ++b) dst[b] = out.data() + ((size_t)b * rh + (y - r.y0)) * rw;
    CV_STATUS st = pipe->run(y, y1, r.x0, r.x1, dst.data(), rw, store);
    if (st) return st;
  }
  return CV_OK;
}

// Both helpers divide and round ties to the even integer: 3 / 2 = 1.5 and 5 / 2 = 2.5 both give 2,
// while 2 / 4 = 0.5 gives 0 and 6 / 4 = 1.5 gives 2.
TEST(OG3Lifting, RoundingsAndTables) {
  using og3lift::r2;
  using og3lift::r4;
  // Predict corrections for neighbour sums 1, 2, 3, 5, -1, -3; update 2, 6, -2, -6.
  EXPECT_EQ(r2(1), 0);
  EXPECT_EQ(r2(2), 1);
  EXPECT_EQ(r2(3), 2);
  EXPECT_EQ(r2(5), 2);
  EXPECT_EQ(r2(-1), 0);
  EXPECT_EQ(r2(-3), -2);
  EXPECT_EQ(r4(2), 0);
  EXPECT_EQ(r4(6), 2);
  EXPECT_EQ(r4(-2), 0);
  EXPECT_EQ(r4(-6), -2);
  RoundingTable t;
  EXPECT_EQ(t.type(), 1);
  for (int32_t s = -1000; s < 1000; ++s) {
    // Exact half-to-even rounding, computed the slow way.
    auto rhe = [](int32_t v, int32_t d) {
      int32_t q = v >= 0 ? v / d : -((-v + d - 1) / d);  // floor
      int32_t rem = v - q * d;
      // Flooring keeps rem in 0..d-1 for negative v as well, so one tie test serves both signs.
      // For v = -3 and d = 2, q is -2 and rem is 1: a tie, and q is already even, so -2 stays.
      if (2 * rem > d || (2 * rem == d && (q & 1))) ++q;
      return q;
    };
    ASSERT_EQ(r2(s), rhe(s, 2)) << s;
    ASSERT_EQ(r4(s), rhe(s, 4)) << s;
    // The predict table holds the negated correction, so that both lifting steps can add what they
    // look up.
    ASSERT_EQ(t.predict(s), -r2(s)) << s;
    ASSERT_EQ(t.update(s), r4(s)) << s;
  }
  EXPECT_EQ(t.init(2), 0);
  EXPECT_EQ(t.type(), 2);
  EXPECT_EQ(t.t2()[0], -1);
  EXPECT_EQ(t.t2()[2], -1);
  // An unknown type is refused and leaves the table at the type it had before, here 2.
  EXPECT_NE(t.init(3), 0);
  EXPECT_EQ(t.type(), 2);
  EXPECT_EQ(t.init(1), 0);
  const int32_t t4[15] = {-1, -2, 1, 0, -1, 2, 1, 0, -1, -2, 1, 0, -1, 2, 1};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(t.t4()[i], t4[i]);
}

TEST(OG3Lifting, TwoSampleRowAndMirroredEdges) {
  // Lifting works in place: odd positions become details, even ones low-pass values. Here the
  // detail is 17 - r2(20) = 7, and the low value is 10 + r4(14) = 14, since 3.5 rounds to the even
  // 4.
  int32_t x[2] = {10, 17};
  forwardLiftRow(x, 2);
  EXPECT_EQ(x[1], 7);               // x1 - x0: the mirrored neighbour is x0 on both sides
  EXPECT_EQ(x[0], 10 + og3lift::r4(14));
  // Odd length: the last sample is low-pass; mirrored d[n] = d[n - 2].
  int32_t y[5] = {4, 9, 1, 7, 3};
  forwardLiftRow(y, 5);
  // Predict reads the untouched even samples, so d1 = 9 - 2 = 7 and d3 = 7 - 2 = 5. Update then
  // reads the new details: y[0] = 4 + r4(14) = 8 and y[4] = 3 + r4(10) = 5.
  const int32_t d1 = 9 - og3lift::r2(4 + 1), d3 = 7 - og3lift::r2(1 + 3);
  EXPECT_EQ(y[1], d1);
  EXPECT_EQ(y[3], d3);
  EXPECT_EQ(y[0], 4 + og3lift::r4(2 * d1));
  EXPECT_EQ(y[4], 3 + og3lift::r4(2 * d3));
}

TEST(OG3Wavelet, ConstantImageHasZeroDetailAndCorrectionBands) {
  const int32_t w = 37, h = 29;
  std::vector<int32_t> img((size_t)w * h, 123);
  SubbandStore store(w, h, 3, 1);
  // The prediction from two equal neighbours is exact, so details and updates are zero. The wide
  // window clamps nothing, which keeps the correction bands empty too.
  ASSERT_EQ(forwardImage(img, w, h, 1, 3, -(1 << 25), (1 << 25) - 1, store), CV_OK);
  ASSERT_TRUE(store.complete());
  for (size_t s = 1; s < store.sizes.size(); ++s)
    for (int32_t v : store.data[s]) ASSERT_EQ(v, 0) << "subband " << s;
  for (int32_t v : store.data[0]) ASSERT_EQ(v, 123);
}

// The window is passed on as -window..window - 1, so 40 means coefficients from -40 to 39.
struct RoundTripCase {
  int32_t w, h;
  int bands;
  bool transform;
  int32_t window;  // half width of the coefficient window
};

TEST(OG3Wavelet, ForwardThenInverseIsExact) {
  const RoundTripCase cases[] = {
      {3, 3, 1, false, 1 << 25},    {4, 3, 1, false, 1 << 25},   {5, 5, 1, false, 1 << 25},
      {8, 8, 2, false, 1 << 25},    {17, 9, 3, true, 1 << 25},   {32, 32, 3, true, 1 << 25},
      {33, 64, 4, true, 1 << 25},   {64, 33, 4, false, 40},      {31, 47, 3, true, 40},
      {100, 7, 1, false, 1 << 25},  {7, 100, 2, false, 1 << 25}, {129, 65, 1, false, 100},
      {6, 1000, 1, false, 1 << 25}, {1000, 6, 1, false, 1 << 25},
  };
  for (const RoundTripCase& c : cases) {
    const int maxL = (int)OG3ImageInfo::maxLevelCount(c.w, c.h);
    std::vector<int32_t> img = randomImage(c.w, c.h, c.bands, c.w * 131 + c.h, -300, 700);
    // Level 0 is included: it has no detail or correction bands and goes through the flat pipe on
    // decode.
    for (int L = 0; L <= maxL; ++L) {
      SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " bands " << c.bands << " L " << L << " window "
                                        << c.window << (c.transform ? " T10" : ""));
      SubbandStore store(c.w, c.h, L, c.bands);
      ASSERT_EQ(forwardImage(img, c.w, c.h, c.bands, L, -c.window, c.window - 1, store), CV_OK);
      ASSERT_TRUE(store.complete());
      bool correction = false;
      // Subband 4g + 1 holds what clamping to the window took from a low-low band. The limit of
      // 1000 below separates the narrow windows (40 and 100) from 1 << 25; with L = 0 there is no
      // such band, so correction stays false.
      for (int g = 0; g < L; ++g)
        for (int32_t v : store.data[4 * g + 1]) correction |= v != 0;
      if (c.window < 1000 && L > 0) {
        EXPECT_TRUE(correction) << "a narrow window must leave something in the correction bands";
      } else {
        EXPECT_FALSE(correction);
      }
      if (c.transform) {
        // What the writer and the decode cache do across bands 0-2.
        for (size_t s = 0; s < store.sizes.size(); ++s) {
          // Bands lie n samples apart in the store. The transform and its inverse overwrite the
          // coefficients in place, so any loss between the two would break the final comparison.
          // In the four-band case the last band is left alone.
          const size_t n = (size_t)store.sizes[s].first * store.sizes[s].second;
          int32_t* b[3] = {store.data[s].data(), store.data[s].data() + n, store.data[s].data() + 2 * n};
          bandTransform(10, b, 1, (int32_t)n);
          bandTransform(inverseBandCode(10), b, 1, (int32_t)n);
        }
      }
      if (c.w <= 2 || c.h <= 2) continue;
      std::vector<int32_t> out;
      const OG3Rect full{0, 0, c.w - 1, c.h - 1};
      ASSERT_EQ(decodeRegion(store, L, 0, c.w, c.h, c.bands, full, out), CV_OK);
      ASSERT_EQ(out, img);
    }
  }
}

TEST(OG3Wavelet, RegionEqualsCropOfFullDecode) {
  std::mt19937 rng(7);
  const int32_t sizes[][2] = {{97, 61}, {64, 64}, {45, 130}, {9, 9}};
  for (auto& sz : sizes) {
    const int32_t w = sz[0], h = sz[1];
    const int L = (int)OG3ImageInfo::maxLevelCount(w, h);
    const int bands = 2;
    std::vector<int32_t> img = randomImage(w, h, bands, w + h, 0, 4000);
    SubbandStore store(w, h, L, bands);
    ASSERT_EQ(forwardImage(img, w, h, bands, L, -(1 << 25), (1 << 25) - 1, store), CV_OK);
    for (int e = 0; e <= L; ++e) {
      int32_t ow = w, oh = h;
      // Each skipped level halves the size rounding up, as subbandSizes does: 97 x 61 becomes 49 x
      // 31, then 25 x 16.
      for (int i = 0; i < e; ++i) ow = (ow + 1) / 2, oh = (oh + 1) / 2;
      if (ow <= 2 || oh <= 2) continue;
      std::vector<int32_t> full;
      // The reference is decoded with strips of 4 and the regions with other heights, so the
      // comparison also shows that the result does not depend on the strip height.
      ASSERT_EQ(decodeRegion(store, L, e, ow, oh, bands, OG3Rect{0, 0, ow - 1, oh - 1}, full, 4), CV_OK);
      for (int trial = 0; trial < 25; ++trial) {
        OG3Rect r;
        r.x0 = std::uniform_int_distribution<int32_t>(0, ow - 1)(rng);
        r.y0 = std::uniform_int_distribution<int32_t>(0, oh - 1)(rng);
        // Drawing the far corner from the near one upwards keeps the region valid; it may be as
        // small as one sample.
        r.x1 = std::uniform_int_distribution<int32_t>(r.x0, ow - 1)(rng);
        r.y1 = std::uniform_int_distribution<int32_t>(r.y0, oh - 1)(rng);
        // Heights are 1, 3, 5, 7 or 9. An odd height makes successive strips start on alternating
        // row parities, so both low-pass and high-pass rows come first in a strip.
        const int32_t strip = 1 + 2 * std::uniform_int_distribution<int32_t>(0, 4)(rng);  // odd heights
        std::vector<int32_t> part;
        ASSERT_EQ(decodeRegion(store, L, e, ow, oh, bands, r, part, strip), CV_OK);
        for (int b = 0; b < bands; ++b)
          for (int32_t y = r.y0; y <= r.y1; ++y)
            for (int32_t x = r.x0; x <= r.x1; ++x)
              ASSERT_EQ(part[((size_t)b * r.height() + y - r.y0) * r.width() + x - r.x0],
                        full[((size_t)b * oh + y) * ow + x])
                  << w << "x" << h << " e " << e << " region " << r.x0 << "," << r.y0 << "-" << r.x1 << ","
                  << r.y1 << " at " << x << "," << y;
      }
    }
  }
}

TEST(OG3Wavelet, SkippedLevelsGiveTheLowLowBandOfThatLevel) {
  const int32_t w = 75, h = 50;
  const int L = (int)OG3ImageInfo::maxLevelCount(w, h);  // 4
  std::vector<int32_t> img = randomImage(w, h, 1, 3, -100, 100);
  SubbandStore store(w, h, L, 1);
  // Samples reach from -50 to nearly 100, well outside -30..29, so a decode that ignored the
  // correction bands would fail.
  ASSERT_EQ(forwardImage(img, w, h, 1, L, -30, 29, store), CV_OK);  // narrow: corrections are needed
  for (int e = 1; e <= L; ++e) {
    // The low-low band after e levels: subband 0 + subband 1 of an e-level
    // transform with the same window (the clamped values feed coarser levels).
    SubbandStore ref(w, h, e, 1);
    ASSERT_EQ(forwardImage(img, w, h, 1, e, -30, 29, ref), CV_OK);
    const int32_t ow = ref.sizes[0].first, oh = ref.sizes[0].second;
    if (ow <= 2 || oh <= 2) continue;
    std::vector<int32_t> out;
    ASSERT_EQ(decodeRegion(store, L, e, ow, oh, 1, OG3Rect{0, 0, ow - 1, oh - 1}, out), CV_OK);
    std::vector<int32_t> expect(ref.data[0]);
    // Subbands 0 and 1 have the same size, so one index serves both. A low-low value of 50 would
    // be split into 29 in subband 0 and 21 in subband 1, and the sum restores it.
    for (size_t i = 0; i < expect.size(); ++i) expect[i] += ref.data[1][i];
    EXPECT_EQ(out, expect) << "skipped " << e;
  }
}

TEST(OG3Wavelet, MagnificationAboveOneUpsamplesWithZeroDetail) {
  const int32_t w = 20, h = 13;
  const int L = 2;
  std::vector<int32_t> img = randomImage(w, h, 1, 5, 0, 255);
  SubbandStore store(w, h, L, 1);
  ASSERT_EQ(forwardImage(img, w, h, 1, L, -(1 << 25), (1 << 25) - 1, store), CV_OK);
  for (int up = 1; up <= 2; ++up) {
    // The same plane set with `up` finer levels whose subbands are all zero.
    const int32_t ow = w << up, oh = h << up;
    // Halving w << up gives back w exactly, so subbands 0 to 4L of the larger store match the
    // small one's sizes. The finer ones keep the zeros from the constructor. The copy bypasses
    // putRow, so complete() means nothing for this store.
    SubbandStore big(ow, oh, L + up, 1);
    for (int s = 0; s <= 4 * L; ++s) {
      ASSERT_EQ(big.sizes[s], store.sizes[s]);
      big.data[s] = store.data[s];
    }
    std::vector<int32_t> expect, out;
    // The region starts at an odd column and row and stops short of the right and bottom edges, so
    // the upsampling is also checked away from the image border.
    const OG3Rect r{3, 1, ow - 5, oh - 2};
    ASSERT_EQ(decodeRegion(big, L + up, 0, ow, oh, 1, r, expect), CV_OK);
    // Here the two finest levels' subbands may lie beyond the store's table; getRows then succeeds
    // without setting a row, and the result must equal that of stored zeros.
    ASSERT_EQ(decodeRegion(store, L, -up, ow, oh, 1, r, out), CV_OK);
    EXPECT_EQ(out, expect) << "magnification " << (1 << up);
  }
}

TEST(OG3Wavelet, SmallOutputsAndRefusals) {
  // A 3 x 3 output decodes (flat, and one level above a 6 x 5 image).
  std::vector<int32_t> img = randomImage(6, 5, 1, 9, 0, 99);
  SubbandStore flat(6, 5, 0, 1);
  ASSERT_EQ(forwardImage(img, 6, 5, 1, 0, -(1 << 25), (1 << 25) - 1, flat), CV_OK);
  std::vector<int32_t> out;
  ASSERT_EQ(decodeRegion(flat, 0, 0, 6, 5, 1, OG3Rect{0, 0, 5, 4}, out), CV_OK);
  EXPECT_EQ(out, img);
  SubbandStore one(6, 5, 1, 1);
  ASSERT_EQ(forwardImage(img, 6, 5, 1, 1, -(1 << 25), (1 << 25) - 1, one), CV_OK);
  // One level stored and one skipped leaves nothing to synthesize, so this is a flat decode of the
  // 3 x 3 low-low band, with its correction band added.
  ASSERT_EQ(decodeRegion(one, 1, 1, 3, 3, 1, OG3Rect{0, 0, 2, 2}, out), CV_OK);
  std::vector<int32_t> ll(one.data[0]);
  for (size_t i = 0; i < ll.size(); ++i) ll[i] += one.data[1][i];
  EXPECT_EQ(out, ll);
  std::vector<int32_t> img3 = randomImage(3, 3, 1, 1, 0, 9);
  SubbandStore s3(3, 3, 0, 1);
  ASSERT_EQ(forwardImage(img3, 3, 3, 1, 0, -(1 << 25), (1 << 25) - 1, s3), CV_OK);
  ASSERT_EQ(decodeRegion(s3, 0, 0, 3, 3, 1, OG3Rect{0, 0, 2, 2}, out), CV_OK);
  EXPECT_EQ(out, img3);
  // 2 x n and empty or outside regions are refused.
  EXPECT_EQ(Pipe::createPipe(OG3Rect{0, 0, 1, 5}, 1, 6, 2, 1, 0), nullptr);
  // The pipe factories take height before width, so this is an image 6 wide and 2 high.
  EXPECT_EQ(Pipe::createFlatPipe(OG3Rect{0, 0, 5, 1}, 2, 6, 1, 0), nullptr);
  EXPECT_EQ(Pipe::createPipe(OG3Rect{0, 0, 9, 9}, 1, 9, 9, 0, 0), nullptr);
  // Region ends are inclusive: 9 is one past the last column and row of a 9 x 9 image. The next
  // two lines refuse an empty region (x0 > x1) and a level count of zero.
  EXPECT_EQ(Pipe::createPipe(OG3Rect{0, 0, 9, 9}, 1, 9, 9, 1, 0), nullptr);
  EXPECT_EQ(Pipe::createPipe(OG3Rect{3, 0, 2, 5}, 1, 9, 9, 1, 0), nullptr);
  EXPECT_EQ(Pipe::createPipe(OG3Rect{0, 0, 5, 5}, 0, 9, 9, 1, 0), nullptr);
  // Creating a flat pipe succeeds even with x0 = -1; the refusal is expected from run.
  std::unique_ptr<Pipe> fp(Pipe::createFlatPipe(OG3Rect{-1, 0, 2, 2}, 3, 3, 1, 0));
  ASSERT_TRUE(fp);
  int32_t row[8];
  int32_t* dst[1] = {row};
  EXPECT_EQ(fp->run(0, 0, -1, 2, dst, 8, s3), CV_OG3_BAD_ARGUMENT);
  // Rows out of order.
  std::unique_ptr<Pipe> p(Pipe::createPipe(OG3Rect{0, 0, 2, 2}, 1, 5, 6, 1, 0));
  ASSERT_TRUE(p);
  // The region starts at row 0, so a first call for row 1 skips a row and is refused.
  EXPECT_EQ(p->run(1, 1, 0, 2, dst, 8, one), CV_OG3_BAD_ARGUMENT);
}

TEST(OG3Wavelet, DecoderFrontClampsStripsInBothWidths) {
  const int32_t w = 40, h = 30;
  std::vector<int32_t> img = randomImage(w, h, 3, 11, -200, 1200);
  SubbandStore store(w, h, 2, 3);
  ASSERT_EQ(forwardImage(img, w, h, 3, 2, -(1 << 25), (1 << 25) - 1, store), CV_OK);
  for (uint32_t type : {5u, 7u}) {
    // Samples can run from about -100 to nearly 1200, so both limits can take effect for either
    // type. Type 5 gives one byte per sample, type 7 a 16-bit value in native byte order.
    const int32_t lo = 0, hi = type == 5 ? 255 : 1000;
    const OG3Rect r{5, 3, 34, 28};
    std::unique_ptr<PipelinedWaveletDecoder> d(createWaveletDecoder(r, 2, h, w, 3, 0, &store));
    ASSERT_TRUE(d);
    // Strip height and output format are set before allocateRows, and start comes before the first
    // strip. Rows 3 to 28 give eight strips of 3 rows and a last one of 2.
    d->setStripHeight(3);
    d->setOutput(lo, hi, type);
    ASSERT_EQ(d->allocateRows(), CV_OK);
    ASSERT_EQ(d->start(), CV_OK);
    for (int32_t y = r.y0; y <= r.y1; y += 3) {
      const int32_t y1 = std::min(y + 2, r.y1);
      const uint8_t* bytes = nullptr;
      ASSERT_EQ(d->nextStrip(y, y1, &bytes), CV_OK);
      for (int32_t yy = y; yy <= y1; ++yy)
        for (int32_t x = r.x0; x <= r.x1; ++x)
          for (int b = 0; b < 3; ++b) {
            const int32_t v = img[((size_t)b * h + yy) * w + x];
            const int32_t want = v < lo ? lo : (v > hi ? hi : v);
            // Output is interleaved by pixel, unlike the band-sequential image, and the row index
            // restarts at zero for each strip.
            const size_t i = ((size_t)(yy - y) * r.width() + (x - r.x0)) * 3 + b;
            int32_t got;
            if (type == 5) {
              got = bytes[i];
            } else {
              uint16_t u;
              memcpy(&u, bytes + 2 * i, 2);
              got = u;
            }
            ASSERT_EQ(got, want);
          }
    }
    const uint8_t* bytes;
    // Strips move forward only: asking for the first row again after the last strip is refused.
    EXPECT_EQ(d->nextStrip(r.y0, r.y0, &bytes), CV_OG3_BAD_ARGUMENT);
    EXPECT_EQ(d->release(), CV_OK);
  }
  std::unique_ptr<PipelinedWaveletDecoder> d(createWaveletDecoder(OG3Rect{0, 0, 9, 9}, 2, h, w, 3, 0, &store));
  // This decoder gets output type 9 and no allocateRows call; the refusal is expected from start.
  d->setOutput(0, 255, 9);
  EXPECT_EQ(d->start(), CV_OG3_INTERNAL);
}

}  // namespace
}  // namespace Corvane
