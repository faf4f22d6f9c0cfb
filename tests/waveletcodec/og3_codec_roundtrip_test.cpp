// The encoder and decoder kernels together: a raw image read through the
// image stage, coded by the planeset encoder, kept in memory as chunks and
// decoded through the subband decode cache and the synthesis.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIRawImageReader.h"
#include "waveletcodec/og3/OG3BandTransform.h"
#include "waveletcodec/og3/OG3DecodeBase.h"
#include "waveletcodec/og3/OG3Ordering.h"
#include "waveletcodec/og3/OG3WaveletDecoder.h"
#include "waveletcodec/og3writer/OG3PlanesetEncoder.h"
#include "og3_raw_source.h"

namespace Corvane {
namespace {

using testing_og3::Source;
using testing_og3::makeSource;

// Takes what the encoder hands out, checks the pipe order, and serves the
// chunks back as a plane store client.
class MemoryPlanes : public OG3SubblockSink, public OG3PlaneStoreClient {
 public:
  // The caller's info is held by reference here, so it must outlive this object. The pipe is built
  // from the same block size, levels and dimensions, with height passed before width.
  MemoryPlanes(const OG3ImageInfo& info) : m_info(info) {
    order.reset(OrderingPipe::create(info.blockSize, info.levels, info.height, info.width));
  }
  // Compares the position the pipe assigns to this subblock with the number of subblocks received
  // so far. A mismatch sets a flag that is never cleared and still returns CV_OK, so the pass runs
  // to its end and the test reports the order separately.
  CV_STATUS addSubblock(const OG3ChunkPos& pos, std::unique_ptr<SubblockChunk[]> slots, float) override {
    uint16_t row, col;
    m_info.subblockRowCol(pos.subband, pos.index, row, col);
    if (order->sequenceOf(pos.subband, row, col) != arrivals) outOfOrder = true;
    ++arrivals;
    // Keyed by subband and index, the same pair fetch looks up. A repeated position replaces the
    // earlier chunks but still counts as an arrival.
    planes[{pos.subband, pos.index}] = std::move(slots);
    return CV_OK;
  }
  bool hasData(uint32_t, uint32_t, uint32_t) override { return true; }
  // Hands out copies, so the stored chunks survive and the same subblock can be fetched again by a
  // later region or another decoder.
  CV_STATUS fetch(uint32_t s, uint32_t i, SubblockChunk* chunks) override {
    // Counted before the lookup, so a request for a subblock that was never stored counts too. The
    // cache test reads this counter to tell a cached row from a fetched one.
    ++fetches;
    // All slots are emptied first, because the caller may pass chunks still holding another
    // subblock. A missing subblock then comes back as empty slots with CV_OK rather than as an
    // error.
    for (size_t k = 0; k < (size_t)m_info.bands * m_info.slotsPerBand; ++k) chunks[k].release();
    auto it = planes.find({s, i});
    if (it == planes.end()) return CV_OK;
    for (size_t k = 0; k < (size_t)m_info.bands * m_info.slotsPerBand; ++k) {
      CV_STATUS st = chunks[k].copyFrom(it->second[k]);
      if (st) return st;
    }
    return CV_OK;
  }
  // The encoder's chunks are stored here without any lock applied, so the plain fetch serves this
  // path as well and the flag is ignored.
  CV_STATUS fetchDecrypted(uint32_t s, uint32_t i, SubblockChunk* chunks, bool) override {
    return fetch(s, i, chunks);
  }

  std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<SubblockChunk[]>> planes;
  std::unique_ptr<OrderingPipe> order;
  uint64_t arrivals = 0, fetches = 0;
  bool outOfOrder = false;

 private:
  const OG3ImageInfo& m_info;
};

// Decodes region r at e skipped levels through the cache; band-sequential.
CV_STATUS decodeThroughCache(const OG3ImageInfo& info, MemoryPlanes& planes, const OG3Rect& r, int e,
                             std::vector<int32_t>& out, uint64_t* decoded = nullptr) {
  // A new decode base for each call means nothing cached by one region helps the next, and the
  // count in decoded covers this call alone.
  DecodeBase base(info, &planes, nullptr);
  int32_t ow = 0, oh = 0;
  // The pipe takes r together with the reduced dimensions, so at e skipped levels r is given in
  // pixels of the smaller image.
  dimsAtLevel((int32_t)info.width, (int32_t)info.height, e, ow, oh);
  // Levels left to synthesize after skipping e. With none left there is nothing to combine and the
  // flat pipe is used, as for the image coded with 0 levels below.
  const int synth = info.levels - e;
  std::unique_ptr<Pipe> pipe(synth > 0 ? Pipe::createPipe(r, (uint8_t)synth, oh, ow, info.bands, (int8_t)e)
                                       : Pipe::createFlatPipe(r, oh, ow, info.bands, (int8_t)e));
  if (!pipe) return CV_OG3_BAD_ARGUMENT;
  // Sized for the region alone, one band after another. The rectangle's ends are inclusive:
  // columns 3 to 73 give a width of 71.
  out.assign((size_t)r.width() * r.height() * info.bands, 0);
  std::vector<int32_t*> dst(info.bands);
  // Rows are requested singly and from top to bottom, so the pipe has to carry its state from one
  // run call to the next.
  for (int32_t y = r.y0; y <= r.y1; ++y) {
    for (uint16_t b = 0; b < info.bands; ++b)
      dst[b] = out.data() + ((size_t)b * r.height() + (y - r.y0)) * r.width();
    CV_STATUS st = pipe->run(y, y, r.x0, r.x1, dst.data(), 0, base);
    if (st) return st;
  }
  // The count is read before release, whose status becomes the result, so a failure while
  // releasing also fails the caller.
  if (decoded) *decoded = base.subblocksDecoded();
  return base.release();
}

// One image to send through the codec. The range lo to hi limits the generated samples and is also
// declared in the image info, so both stay in step.
struct Case {
  uint32_t w, h;
  uint16_t bands;
  CVIDataType type;
  uint32_t sampleType;
  CVIColorSpace cs;
  uint32_t colorModel, transform;
  uint16_t block;
  int32_t lo, hi;
  // Strip height given to the encoder. It has to be even: the next test shows 3 being refused.
  int32_t strip;
};

// Each case is coded once, then decoded twice from the same stored planes: whole, and as an inner
// region. Every sample must match exactly, over one to three bands and both signed and unsigned
// types.
TEST(OG3CodecRoundTrip, EncoderThroughCacheIsLossless) {
  const Case cases[] = {
      {77, 45, 1, CVIDataType::Uint8, 5, CVIColorSpace::Grayscale, 1, 1, 16, 0, 255, 4},
      {64, 64, 3, CVIDataType::Uint8, 5, CVIColorSpace::RGB, 10, 10, 32, 0, 255, 16},
      {50, 3, 1, CVIDataType::Uint8, 5, CVIColorSpace::Grayscale, 1, 1, 8, 0, 255, 4},
      {41, 70, 3, CVIDataType::Uint16, 7, CVIColorSpace::RGB, 10, 10, 16, 0, 65535, 6},
      {33, 20, 2, CVIDataType::Sint16, 8, CVIColorSpace::Multispectral, 5, 1, 8, -30000, 30000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " bands " << c.bands << " type " << c.sampleType);
    const uint8_t L = (uint8_t)OG3ImageInfo::maxLevelCount(c.w, c.h);
    OG3ImageInfo info(0, L, c.w, c.h, c.block, c.bands, 32, c.sampleType, c.lo, c.hi, c.colorModel, 1, c.transform);
    // The seed comes from the dimensions, so a failing case repeats with the same samples. For 77
    // x 45 it is 584.
    std::mt19937 rng(c.w * 7 + c.h);
    std::vector<int32_t> img((size_t)c.w * c.h * c.bands);
    for (uint16_t b = 0; b < c.bands; ++b)
      for (uint32_t y = 0; y < c.h; ++y)
        for (uint32_t x = 0; x < c.w; ++x) {
          // The 64-bit type keeps the arithmetic signed. In 32 bits, multiplying by the unsigned x
          // and y would turn the whole expression unsigned and spoil a negative lo.
          const int64_t span = (int64_t)c.hi - c.lo;
          // A ramp starting at lo and staying below hi, since the divisor exceeds the largest sum
          // of x, 2y and 30b for up to three bands.
          const int64_t smooth = c.lo + span * (x + 2 * y + 30 * b) / (c.w + 2 * c.h + 90);
          const int64_t noise = (int64_t)(rng() % 64) - 32;
          // Noise runs from -32 to 31, so it can leave the range near the ends of the ramp. At the
          // first pixel of the signed case, -30000 - 32 is clamped back to -30000.
          img[((size_t)b * c.h + y) * c.w + x] = (int32_t)std::min<int64_t>(c.hi, std::max<int64_t>(c.lo, smooth + noise));
        }
    Source src;
    makeSource(src, c.w, c.h, c.bands, c.type, c.cs, img);
    MemoryPlanes planes(info);
    OG3PlanesetEncoder enc(c.strip, info, src.reader, -(1 << 25), (1 << 25) - 1, 0, &planes);
    ASSERT_EQ(enc.runPass(), CV_OK);
    EXPECT_FALSE(planes.outOfOrder) << "subblocks must arrive in pipe order";
    // The order check alone would pass if the encoder stopped early, so the total is compared as
    // well.
    EXPECT_EQ(planes.arrivals, info.totalSubblocks());
    if (c.w <= 2 || c.h <= 2) continue;
    std::vector<int32_t> out;
    ASSERT_EQ(decodeThroughCache(info, planes, OG3Rect{0, 0, (int32_t)c.w - 1, (int32_t)c.h - 1}, 0, out), CV_OK);
    ASSERT_EQ(out, img);
    // A region in the middle equals the crop.
    const OG3Rect r{3, 1, (int32_t)c.w - 4, (int32_t)c.h - 2};
    // The crop needs at least 3 rows and 7 columns. For the 50 x 3 case it is row 1 alone, columns
    // 3 to 46.
    ASSERT_EQ(decodeThroughCache(info, planes, r, 0, out), CV_OK);
    for (uint16_t b = 0; b < c.bands; ++b)
      for (int32_t y = r.y0; y <= r.y1; ++y)
        for (int32_t x = r.x0; x <= r.x1; ++x)
          ASSERT_EQ(out[((size_t)b * r.height() + y - r.y0) * r.width() + x - r.x0],
                    img[((size_t)b * c.h + y) * c.w + x]);
  }
}

// Covers the strip height rule and an image shorter than one strip, with 0 levels so that decoding
// goes through the flat pipe.
TEST(OG3CodecRoundTrip, OddStripHeightAndShortImages) {
  OG3ImageInfo info(0, 0, 10, 3, 8, 1, 32, 5, 0, 255, 1, 1, 1);
  std::vector<int32_t> img(30, 7);
  Source src;
  makeSource(src, 10, 3, 1, CVIDataType::Uint8, CVIColorSpace::Grayscale, img);
  MemoryPlanes planes(info);
  OG3PlanesetEncoder odd(3, info, src.reader, -(1 << 25), (1 << 25) - 1, 0, &planes);
  EXPECT_EQ(odd.runPass(), CV_OG3_BAD_ARGUMENT);
  // The refusal must come before anything reaches the sink, because the same planes and reader
  // serve the valid encoder that follows.
  EXPECT_EQ(planes.arrivals, 0u);
  // Height 3 with strip height 4: one feed of three rows, marked last.
  OG3PlanesetEncoder enc(4, info, src.reader, -(1 << 25), (1 << 25) - 1, 0, &planes);
  ASSERT_EQ(enc.runPass(), CV_OK);
  EXPECT_EQ(planes.arrivals, info.totalSubblocks());
  std::vector<int32_t> out;
  ASSERT_EQ(decodeThroughCache(info, planes, OG3Rect{0, 0, 9, 2}, 0, out), CV_OK);
  EXPECT_EQ(out, img);
}

// Follows the fetch counter through a series of getRows calls to pin down when the cache reuses a
// decoded strip of blocks and when it goes back to the store. Each step depends on the state left
// by the one before.
TEST(OG3DecodeCache, StripsAreDecodedOnceAndReplacedForOtherColumns) {
  const uint32_t w = 100, h = 40;
  OG3ImageInfo info(0, 1, w, h, 8, 1, 32, 5, 0, 255, 1, 1, 1);
  std::vector<int32_t> img((size_t)w * h);
  for (size_t i = 0; i < img.size(); ++i) img[i] = (int32_t)(i * 37 % 256);
  Source src;
  makeSource(src, w, h, 1, CVIDataType::Uint8, CVIColorSpace::Grayscale, img);
  MemoryPlanes planes(info);
  OG3PlanesetEncoder enc(4, info, src.reader, -(1 << 25), (1 << 25) - 1, 0, &planes);
  ASSERT_EQ(enc.runPass(), CV_OK);
  DecodeBase base(info, &planes, nullptr);
  int32_t* rows[1] = {nullptr};
  ASSERT_EQ(base.getRows(rows, 4, 3, 10, 30), CV_OK);  // subband 4: 50 x 20, block row 0
  const uint64_t once = planes.fetches;
  EXPECT_EQ(once, 3u);  // block columns 1 to 3
  // Row 7 is the last of block row 0 with blocks of 8, so it must come from the strip decoded for
  // row 3.
  ASSERT_EQ(base.getRows(rows, 4, 7, 10, 30), CV_OK);
  EXPECT_EQ(planes.fetches, once);
  ASSERT_EQ(base.getRows(rows, 4, 8, 10, 30), CV_OK);  // next block row
  EXPECT_EQ(planes.fetches, 2 * once);
  // Columns 0 to 30 touch block columns 0 to 3. All four are fetched although three were just
  // decoded, so a strip is replaced whole and not extended. The total is then 2 * 3 + 4 = 10.
  ASSERT_EQ(base.getRows(rows, 4, 8, 0, 30), CV_OK);  // other columns
  EXPECT_EQ(planes.fetches, 2 * once + 4);
  // Out of range and beyond the table.
  EXPECT_EQ(base.getRows(rows, 4, 20, 0, 30), CV_OG3_BAD_ARGUMENT);
  // Both column ends are inclusive and the subband has columns 0 to 49, so 50 is one too many.
  EXPECT_EQ(base.getRows(rows, 4, 0, 0, 50), CV_OG3_BAD_ARGUMENT);
  // A marker address that is only compared, never dereferenced. A subband beyond the table returns
  // CV_OK without setting the row pointer, so the status alone doesn't tell a caller that it has
  // rows.
  int32_t* untouched[1] = {(int32_t*)0x1234};
  EXPECT_EQ(base.getRows(untouched, 5, 0, 0, 1), CV_OK);
  EXPECT_EQ(untouched[0], (int32_t*)0x1234);
}

// Transforms and codes one subblock by hand instead of running the encoder, to show that getRows
// undoes the band transform named in the image info and returns the original samples.
TEST(OG3DecodeCache, BandTransformCodeFourDecodesBack) {
  // Three bands holding T4 of (u, v, w) in subband 0 of a level-less image.
  const uint32_t w = 12, h = 9;
  // The 16 x 16 block covers the whole 12 x 9 image, so subband 0 is a single subblock at index 0
  // and one encodeSubblock call is enough. The last argument, 4, is the transform code the decoder
  // must invert.
  OG3ImageInfo info(0, 0, w, h, 16, 3, 32, 8, -32768, 32767, 10, 8, 4);
  std::mt19937 rng(3);
  std::vector<int32_t> orig((size_t)w * h * 3), coded;
  for (auto& v : orig) v = (int32_t)(rng() % 60001) - 30000;
  coded = orig;
  const size_t n = (size_t)w * h;
  // The band pointers address coded, which the transform overwrites in place. The untouched orig
  // is what the decoded rows are compared with.
  int32_t* b[3] = {coded.data(), coded.data() + n, coded.data() + 2 * n};
  bandTransform(4, b, 1, (int32_t)n);
  MemoryPlanes planes(info);
  // Slots of all bands lie in one array, band after band. The fetch above reads bands *
  // slotsPerBand entries, so the array must hold at least that many.
  std::unique_ptr<SubblockChunk[]> slots(new SubblockChunk[3 * 32]);
  float dist[257];
  buildDistortionTables(dist);
  ASSERT_EQ(encodeSubblock(SubblockDesc::build(info, 0, 0), b, w, slots.get(), dist), CV_OK);
  // Placed straight into the map, past addSubblock, so the arrival count and the order check play
  // no part here.
  planes.planes[{0, 0}] = std::move(slots);
  DecodeBase base(info, &planes, nullptr);
  for (uint32_t y = 0; y < h; ++y) {
    int32_t* rows[3];
    ASSERT_EQ(base.getRows(rows, 0, y, 0, w - 1), CV_OK);
    for (int k = 0; k < 3; ++k)
      for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(rows[k][x], orig[k * n + y * w + x]);
  }
  // A transform code on fewer than three bands, and an unknown code, are refused.
  OG3ImageInfo two(0, 0, w, h, 16, 2, 32, 8, -32768, 32767, 5, 5, 10);
  // Construction reports nothing about a bad transform code. The refusal shows in the status of
  // the first getRows.
  DecodeBase b2(two, &planes, nullptr);
  int32_t* rows[3];
  EXPECT_EQ(b2.getRows(rows, 0, 0, 0, 3), CV_OG3_FORMAT);
  OG3ImageInfo unknown(0, 0, w, h, 16, 3, 32, 8, -32768, 32767, 10, 8, 6);
  DecodeBase b3(unknown, &planes, nullptr);
  EXPECT_EQ(b3.getRows(rows, 0, 0, 0, 3), CV_OG3_FORMAT);
  // Code 1 is accepted for a single band, while codes that mix bands need three.
  EXPECT_EQ(checkBandTransform(1, 1), CV_OK);
  EXPECT_EQ(checkBandTransform(13, 3), CV_OK);
  EXPECT_EQ(checkBandTransform(7, 2), CV_OG3_FORMAT);
}

// Checks that T4 exactly undoes T10 on random triples, then fixes the forward results with known
// vectors, since a pair that is wrong in matching ways would still round-trip.
TEST(OG3BandTransform, PairIsExactOverTheCoefficientRange) {
  std::mt19937 rng(11);
  // The same limits, -33554432 to 33554431, that the tests above pass to the encoder.
  std::uniform_int_distribution<int32_t> d(-(1 << 25), (1 << 25) - 1);
  for (int i = 0; i < 200000; ++i) {
    const int32_t u = d(rng), v = d(rng), w = d(rng);
    int32_t a = u, b = v, c = w;
    bandTransformT10(a, b, c);
    bandTransformT4(a, b, c);
    ASSERT_EQ(a, u);
    ASSERT_EQ(b, v);
    ASSERT_EQ(c, w);
  }
  // Vectors computed from the formulas with floor division.
  struct V { int32_t in[3], out[3]; };
  const V vs[] = {{{255, 0, 0}, {76, 301, 106}},     {{0, 255, 0}, {153, -141, -266}},
                  {{0, 0, 255}, {26, -160, 160}},    {{255, 255, 255}, {255, 0, 0}},
                  {{1, 2, 3}, {2, -1, 1}},           {{-7, 3, 100}, {10, -73, 57}}};
  for (const V& v : vs) {
    int32_t a = v.in[0], b = v.in[1], c = v.in[2];
    bandTransformT10(a, b, c);
    EXPECT_EQ(a, v.out[0]);
    EXPECT_EQ(b, v.out[1]);
    EXPECT_EQ(c, v.out[2]);
  }
  EXPECT_EQ(inverseBandCode(1), 1);
  // Codes 4 and 10 undo each other, as do 7 and 13, and 1 is its own inverse. An unknown code such
  // as 2 gives 254.
  EXPECT_EQ(inverseBandCode(4), 10);
  EXPECT_EQ(inverseBandCode(7), 13);
  EXPECT_EQ(inverseBandCode(10), 4);
  EXPECT_EQ(inverseBandCode(13), 7);
  EXPECT_EQ(inverseBandCode(2), 254);
  // Rows with a row step; code 1 changes nothing.
  std::vector<int32_t> buf(3 * 2 * 5);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = (int32_t)i * 3 - 20;
  std::vector<int32_t> copy = buf;
  // Each band holds 2 rows of 5 samples, so the bands start 10 entries apart.
  int32_t* p[3] = {buf.data(), buf.data() + 10, buf.data() + 20};
  EXPECT_EQ(bandTransformRows(1, p, 3, 5, 2, 1, 5), CV_OK);
  EXPECT_EQ(buf, copy);
  EXPECT_EQ(bandTransformRows(10, p, 3, 5, 2, 1, 5), CV_OK);
  // Makes sure the forward step really altered the buffer; otherwise the comparison after the
  // inverse would prove nothing.
  EXPECT_NE(buf, copy);
  EXPECT_EQ(bandTransformRows(4, p, 3, 5, 2, 1, 5), CV_OK);
  EXPECT_EQ(buf, copy);
  // Too few bands is a bad argument here, whereas checkBandTransform reports the same condition as
  // a format error.
  EXPECT_EQ(bandTransformRows(4, p, 2, 5, 2, 1, 5), CV_OG3_BAD_ARGUMENT);
}

}  // namespace
}  // namespace Corvane
