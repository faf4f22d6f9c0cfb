// Subband and pipe orders, the subblock and chunk iterators, the rectangle
// locator.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "waveletcodec/og3/OG3Ordering.h"

using namespace Corvane;

namespace {

// Fixes the constructor arguments that these tests do not vary, so a test states only its size,
// level count, subblock size, bands and planes.
OG3ImageInfo makeInfo(uint32_t w, uint32_t h, uint8_t L, uint16_t S, uint16_t bands = 1, uint8_t planes = 32) {
  return OG3ImageInfo(2, L, w, h, S, bands, planes, 5, 0, 255, 1, 1, 1);
}

typedef std::tuple<uint32_t, uint32_t, uint32_t> SRC;  // subband, block row, block column

}  // namespace

// At 16 x 32 with two levels, subbands 5 to 8 are 8 x 16 coefficients, which gives two rows of one
// 8 x 8 subblock each. A row in the coarser subbands spans twice the image height, so both fine
// rows come before it.
TEST(OG3PipeOrder, ExampleOrder) {
  OG3ImageInfo info = makeInfo(16, 32, 2, 8);
  // The caller owns the raw pointer that makeSubblockIter returns. An unknown ordering gives null,
  // hence the check before init.
  std::unique_ptr<OG3SubblockIter> it(makeSubblockIter(OG3_ORDERING_PIPE));
  ASSERT_TRUE(it && it->init(info));
  it->reset();
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  while (!it->pos.isInvalid()) {
    seen.push_back({it->pos.subband, it->pos.index});  // one column: the index is the row
    it->advance(1);
  }
  // Four subbands times two rows give the first eight entries, and subbands 0 to 4 with one
  // subblock each give the last five, 13 in all.
  std::vector<std::pair<uint32_t, uint32_t>> expected = {{5, 0}, {6, 0}, {7, 0}, {8, 0}, {5, 1}, {6, 1}, {7, 1},
                                                         {8, 1}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
  EXPECT_EQ(seen, expected);
}

// Over a table of shapes, sequenceOf must number every subblock exactly once
// from 0 to count - 1 and positionOf must give back the same subblock.
TEST(OG3PipeOrder, BijectionOverShapes) {
  // The shapes include single pixels, images one or two pixels thin, more levels than the image
  // can be halved (3 x 3 with five), and a subblock larger than a subband (512 against 500
  // coefficients).
  struct Shape {
    uint32_t w, h;
    uint8_t L;
    uint16_t B;
  } shapes[] = {
      {16, 32, 2, 8},   {1000, 600, 3, 64}, {17, 33, 2, 8},   {5, 3, 1, 4},    {1, 1, 0, 64},   {100, 37, 0, 16},
      {333, 517, 4, 16}, {64, 64, 3, 8},    {2, 300, 3, 4},   {300, 2, 3, 4},  {129, 129, 5, 4}, {8, 8, 3, 8},
      {1, 40, 2, 4},    {41, 1, 3, 4},      {255, 1023, 6, 8}, {7, 9, 1, 1},   {3, 3, 5, 2},    {1000, 1000, 1, 512},
  };
  for (const Shape& sh : shapes) {
    SCOPED_TRACE(testing::Message() << sh.w << "x" << sh.h << " L=" << (int)sh.L << " B=" << sh.B);
    OG3ImageInfo info = makeInfo(sh.w, sh.h, sh.L, sh.B);
    // create takes block size, levels, height and then width, while makeInfo takes width before
    // height; swapping them would go unnoticed only on the square shapes.
    std::unique_ptr<OrderingPipe> pipe(OrderingPipe::create(sh.B, sh.L, sh.h, sh.w));
    ASSERT_TRUE(pipe);
    ASSERT_EQ(pipe->totalSubblocks(), info.totalSubblocks());
    // The triple of ~0u marks a sequence number nobody has claimed yet. A number left unclaimed by
    // the loop below keeps it, and then fails the comparison with positionOf.
    std::vector<SRC> bySeq(info.totalSubblocks(), SRC(~0u, ~0u, ~0u));
    for (uint32_t s = 0; s < info.subbandCount(); ++s)
      for (uint32_t r = 0; r < info.subband(s).rows; ++r)
        for (uint32_t c = 0; c < info.subband(s).cols; ++c) {
          uint64_t q = pipe->sequenceOf(s, r, c);
          ASSERT_LT(q, bySeq.size()) << s << "," << r << "," << c;
          ASSERT_EQ(std::get<0>(bySeq[q]), ~0u) << "sequence " << q << " used twice";
          bySeq[q] = SRC(s, r, c);
        }
    for (uint64_t q = 0; q < bySeq.size(); ++q) {
      uint32_t s, r, c;
      ASSERT_TRUE(pipe->positionOf(q, s, r, c)) << q;
      EXPECT_EQ(SRC(s, r, c), bySeq[q]) << q;
    }
    uint32_t s, r, c;
    // The count itself is one past the last valid sequence number, so positionOf must refuse it
    // rather than return a position.
    EXPECT_FALSE(pipe->positionOf(bySeq.size(), s, r, c));
    // Random access after a walk still inverts (the cache is only a cache).
    for (uint64_t q = bySeq.size(); q-- > 0;) {
      ASSERT_TRUE(pipe->positionOf(q, s, r, c));
      EXPECT_EQ(SRC(s, r, c), bySeq[q]);
    }
  }
}

// With no levels, 20 x 20 pixels in subblocks of 8 make a 3 x 3 grid: row 1 starts at number 3 and
// the last subblock is 8.
TEST(OG3PipeOrder, LevelZeroIsRowMajorAndPartialRowsGoLast) {
  std::unique_ptr<OrderingPipe> flat(OrderingPipe::create(8, 0, 20, 20));
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->sequenceOf(0, 0, 0), 0u);
  EXPECT_EQ(flat->sequenceOf(0, 1, 0), 3u);
  EXPECT_EQ(flat->sequenceOf(0, 2, 2), 8u);
  // 16 x 36, B = 8, L = 1: subband 1/2 have 18 rows (a partial third row).
  OG3ImageInfo info = makeInfo(16, 36, 1, 8);
  std::unique_ptr<OrderingPipe> pipe(OrderingPipe::create(8, 1, 36, 16));
  // The integer division by 8 counts full rows only: 18 coefficient rows give 2. Column 0 is
  // enough, since a 16-pixel width leaves 8 coefficients and so one column per subband.
  uint64_t lastFull = 0;
  for (uint32_t s = 0; s < info.subbandCount(); ++s)
    for (uint32_t r = 0; r < info.subband(s).height / 8; ++r) lastFull = std::max(lastFull, pipe->sequenceOf(s, r, 0));
  for (uint32_t s = 0; s < info.subbandCount(); ++s)
    if (info.subband(s).height % 8) {
      // For a height of 18 this is row 2, which holds just 2 coefficient rows. It must be numbered
      // after the full rows of all subbands, not merely after those of its own.
      EXPECT_GT(pipe->sequenceOf(s, info.subband(s).rows - 1, 0), lastFull) << s;
    }
}

TEST(OG3SubbandOrder, WalksSubbandsInTurnAndPassesEmptyOnes) {
  OG3ImageInfo one = makeInfo(8, 8, 1, 64);
  std::unique_ptr<OG3SubblockIter> it(makeSubblockIter(OG3_ORDERING_SUBBAND));
  ASSERT_TRUE(it->init(one));
  it->reset();
  std::vector<uint32_t> subbands;
  // A subblock size of 64 exceeds each subband of the 8 x 8 image, so every subband contributes
  // one subblock and the list shows the bare subband order.
  for (; !it->pos.isInvalid(); it->advance(1)) subbands.push_back(it->pos.subband);
  EXPECT_EQ(subbands, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  // A 1-pixel-high image has no high-pass rows: subbands 3 and 4 are empty.
  OG3ImageInfo thin = makeInfo(8, 1, 1, 4);
  // The same iterator is set up again for another image, so init must replace all that it kept
  // from the first one.
  ASSERT_TRUE(it->init(thin));
  it->reset();
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  for (; !it->pos.isInvalid(); it->advance(1)) seen.push_back({it->pos.subband, it->pos.index});
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 0}, {2, 0}}));
  it->reset();
  // advance returns 0 while it lands on a subblock. Only three exist here, so two steps from the
  // first reach subband 2, and a longer jump returns -1 and leaves the position invalid.
  EXPECT_EQ(it->advance(2), 0);
  EXPECT_EQ(it->pos.subband, 2);
  EXPECT_EQ(it->advance(100), -1);
  EXPECT_TRUE(it->pos.isInvalid());
  EXPECT_EQ(makeSubblockIter(2), nullptr);
}

TEST(OG3PlaneDescIter, NextAndSkip) {
  OG3ImageInfo info = makeInfo(40, 24, 1, 8, 3, 4);
  for (uint32_t ordering : {OG3_ORDERING_PIPE, OG3_ORDERING_SUBBAND}) {
    OG3PlaneDescIter a, b;
    ASSERT_TRUE(a.init(info, ordering));
    ASSERT_TRUE(b.init(info, ordering));
    a.reset();
    uint64_t count = 0;
    std::vector<OG3ChunkPos> walk;
    for (; !a.atEnd(); a.next()) {
      walk.push_back(a.pos());
      ++count;
    }
    EXPECT_EQ(count, info.totalSubblocks() * 3 * 4);
    // Planes run fastest, then bands, then subblocks. With 4 planes per band, step 5 is 1 * 4 + 1,
    // which is band 1, plane 1.
    EXPECT_EQ(walk[5].band, 1);
    EXPECT_EQ(walk[5].plane, 1);
    // skip(n) lands where n steps of next land.
    for (uint64_t n : {1ull, 3ull, 4ull, 12ull, 13ull, 37ull}) {
      b.reset();
      // At the top of each round b stands at walk[pos]. The bound keeps the target inside the
      // plane, so reaching the end is left to the checks further down.
      for (uint64_t pos = 0; pos + n < count; pos += n) {
        b.skip(n);
        ASSERT_EQ(b.pos(), walk[pos + n]) << "n=" << n << " pos=" << pos;
      }
    }
    // bands x planes moves exactly one subblock.
    b.reset();
    b.skip(12);
    EXPECT_EQ(b.pos().band, 0);
    EXPECT_EQ(b.pos().plane, 0);
    EXPECT_EQ(b.pos(), walk[12]);
    b.reset();
    b.skip(count);
    EXPECT_TRUE(b.atEnd());
    b.reset();
    // A distance of 2^56 - 1 lies far beyond the plane; the iterator must stop at its end and not
    // wrap round to a valid place.
    b.skip(~0ull >> 8);
    EXPECT_TRUE(b.atEnd());
  }
  OG3ImageInfo noBands = makeInfo(8, 8, 1, 8, 0, 4);
  OG3PlaneDescIter it;
  EXPECT_FALSE(it.init(noBands, OG3_ORDERING_PIPE));
  // This info was accepted above with both known orderings, so the refusal can only come from the
  // ordering value 3.
  EXPECT_FALSE(it.init(info, 3));
}

TEST(OG3SubblockRectLocator, CoversStraddlesAndWeights) {
  OG3ImageInfo info = makeInfo(256, 256, 2, 16);
  OG3SubblockRectLocator loc(info);
  EXPECT_EQ(loc.setup(OG3Rect{-1, 0, 10, 10}, 0, 2), CV_OG3_BAD_ARGUMENT);
  // Rectangles are left, top, right, bottom with both ends included, so the largest right edge in
  // a 256-pixel image is 255.
  EXPECT_EQ(loc.setup(OG3Rect{0, 0, 256, 10}, 0, 2), CV_OG3_BAD_ARGUMENT);
  EXPECT_EQ(loc.setup(OG3Rect{0, 0, 10, 10}, 0, 3), CV_OG3_BAD_ARGUMENT);
  ASSERT_EQ(loc.setup(OG3Rect{0, 0, 127, 127}, 0, 2), CV_OK);
  // Finest level HH (subband 8): 128 x 128 coefficients, 8 x 8 subblocks.
  const OG3SubbandInfo& hh = info.subband(8);
  ASSERT_EQ(hh.cols, 8);
  OG3ChunkPos inside{info.subblockIndex(8, 0, 0), 0, 8, 0};
  OG3ChunkPos edge{info.subblockIndex(8, 4, 4), 0, 8, 0};  // coefficients 64-79: the region's last is 64
  OG3ChunkPos outside{info.subblockIndex(8, 7, 7), 0, 8, 0};
  EXPECT_TRUE(loc.covers(inside));
  EXPECT_FALSE(loc.straddles(inside));
  // This subblock meets the region in row and column 64 alone. It is therefore covered and
  // straddling at once, while a subblock wholly outside is neither, and its weight lies strictly
  // between 0 and 1.
  EXPECT_TRUE(loc.covers(edge));
  EXPECT_TRUE(loc.straddles(edge));
  EXPECT_FALSE(loc.covers(outside));
  EXPECT_FALSE(loc.straddles(outside));
  EXPECT_EQ(loc.weight(inside), 1.0f);
  EXPECT_EQ(loc.weight(outside), 0.0f);
  float w = loc.weight(edge);
  EXPECT_GT(w, 0.0f);
  EXPECT_LT(w, 1.0f);

  // copyRegion moves only the rectangle, for every band.
  std::vector<int32_t> s0(256, 7), s1(256, 9), d0(256, 0), d1(256, 0);
  int32_t* src[2] = {s0.data(), s1.data()};
  int32_t* dst[2] = {d0.data(), d1.data()};
  ASSERT_EQ(loc.copyRegion(inside, dst, src, 2, OG3Rect{2, 3, 4, 5}), CV_OK);
  // Columns 2 to 4 and rows 3 to 5, ends included, make 3 x 3 = 9 samples. The bands hold
  // different values, 7 and 9, so a mix-up between them would show.
  int copied = 0;
  for (int i = 0; i < 256; ++i) copied += d0[i] == 7;
  EXPECT_EQ(copied, 9);
  EXPECT_EQ(d1[3 * 16 + 2], 9);
  EXPECT_EQ(d1[2 * 16 + 2], 0);
  // Columns of a 16-wide subblock run from 0 to 15, so a right edge of 16 is refused.
  EXPECT_EQ(loc.copyRegion(inside, dst, src, 2, OG3Rect{0, 0, 16, 0}), CV_OG3_BAD_ARGUMENT);
}

TEST(OG3SubblockRectLocator, DistanceRange) {
  OG3ImageInfo info = makeInfo(256, 256, 2, 16);
  EXPECT_EQ(resolutionDistance(2, 8), 0u);
  EXPECT_EQ(resolutionDistance(2, 5), 0u);
  EXPECT_EQ(resolutionDistance(2, 4), 1u);
  EXPECT_EQ(resolutionDistance(2, 1), 2u);
  EXPECT_EQ(resolutionDistance(2, 0), 2u);
  OG3SubblockRectLocator loc(info);
  // The distance range 1 to 2 leaves out the finest level. The first subblock of subband 8 is then
  // not covered although it lies inside the rectangle.
  ASSERT_EQ(loc.setup(OG3Rect{0, 0, 63, 63}, 1, 2), CV_OK);
  OG3ChunkPos fine{0, 0, 8, 0}, mid{0, 0, 4, 0};
  EXPECT_FALSE(loc.covers(fine));
  EXPECT_TRUE(loc.covers(mid));
}
