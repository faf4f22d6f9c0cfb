// Subblock bit-plane coding: round trips over sizes, windows, raw planes and
// plane gaps; reconstruction offsets; distortion words; damaged chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "waveletcodec/og3/OG3Subblock.h"

namespace Corvane {
namespace {

struct Block {
  int w, h, bands;
  std::vector<int32_t> coef;  // bands x h x w
  std::vector<int32_t*> origins() {
    std::vector<int32_t*> o(bands);
    for (int b = 0; b < bands; ++b) o[b] = coef.data() + (size_t)b * w * h;
    return o;
  }
  int32_t& at(int b, int r, int c) { return coef[((size_t)b * h + r) * w + c]; }
};

Block randomBlock(int w, int h, int bands, int bits, uint32_t seed, double zeroShare = 0.3) {
  std::mt19937 rng(seed);
  Block k{w, h, bands, std::vector<int32_t>((size_t)w * h * bands)};
  std::uniform_int_distribution<int32_t> v(-(1 << bits) + 1, (1 << bits) - 1);
  std::uniform_real_distribution<double> z(0, 1);
  for (auto& c : k.coef) c = z(rng) < zeroShare ? 0 : v(rng);
  return k;
}

// What a decode of planes first..last gives for an original coefficient.
int32_t expectedCoefficient(int32_t v, int last, int r, int c, int width) {
  if (last >= 31) return v;
  uint32_t mag = v < 0 ? (uint32_t)(-(int64_t)v) : (uint32_t)v;
  mag &= ~((1u << (31 - last)) - 1);
  if (mag == 0) return 0;
  const uint32_t off = 1u << (30 - last);
  mag += ((r * width + c) & 1) ? off : off - 1;
  return v < 0 ? -(int32_t)mag : (int32_t)mag;
}

struct Coded {
  std::vector<SubblockChunk> slots;
  explicit Coded(int bands) : slots((size_t)bands * OG3_PLANES) {}
};

TEST(OG3Subblock, RoundTripsOverSizesWindowsRawAndGaps) {
  struct Case {
    int w, h, bands, bits;
    int c0, c1, r0, r1;  // window (-1: whole)
    bool forceRaw;
    int keep;  // planes kept after the first (99: all)
  };
  const Case cases[] = {
      {64, 64, 1, 8, -1, 0, 0, 0, false, 99},  {64, 64, 3, 16, -1, 0, 0, 0, false, 99},
      {64, 64, 1, 8, -1, 0, 0, 0, true, 99},   {1, 1, 1, 5, -1, 0, 0, 0, false, 99},
      {3, 5, 2, 12, -1, 0, 0, 0, false, 99},   {17, 64, 1, 10, -1, 0, 0, 0, false, 99},
      {64, 9, 4, 20, -1, 0, 0, 0, false, 99},  {32, 32, 1, 8, 5, 20, 3, 30, false, 99},
      {32, 32, 2, 14, 0, 0, 0, 31, true, 99},  {64, 64, 1, 16, -1, 0, 0, 0, false, 3},
      {64, 64, 2, 8, -1, 0, 0, 0, false, 0},   {40, 24, 1, 26, 1, 38, 2, 22, false, 6},
      {16, 16, 1, 30, -1, 0, 0, 0, false, 99}, {64, 64, 3, 8, -1, 0, 0, 0, true, 2},
  };
  float dist[257];
  buildDistortionTables(dist);
  SubblockEncode enc;
  SubblockDecode dec;  // reused across cases: nothing may leak from one subblock to the next
  int idx = 0;
  for (const Case& cs : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << idx++);
    Block orig = randomBlock(cs.w, cs.h, cs.bands, cs.bits, 100 + idx);
    SubblockDesc d = SubblockDesc::whole((uint16_t)cs.bands, 5, (uint16_t)cs.w, (uint16_t)cs.h);
    if (cs.c0 >= 0) {
      d.firstCol = cs.c0, d.lastCol = cs.c1, d.firstRow = cs.r0, d.lastRow = cs.r1;
    }
    Block work = orig;
    Coded coded(cs.bands);
    auto wo = work.origins();
    ASSERT_EQ(enc.encodeSubblock(d, wo.data(), cs.w, coded.slots.data(), dist, false, cs.forceRaw), CV_OK);
    std::vector<int> last(cs.bands, 31);
    for (int b = 0; b < cs.bands; ++b) {
      SubblockChunk* band = coded.slots.data() + (size_t)b * OG3_PLANES;
      // Raw planes form a suffix of the band's planes.
      bool rawSeen = false;
      for (int p = 0; p < OG3_PLANES; ++p) {
        if (!band[p].present()) continue;
        if (cs.forceRaw) {
          EXPECT_TRUE(band[p].fBit());
        }
        if (rawSeen) {
          EXPECT_TRUE(band[p].fBit()) << "plane " << p;
        }
        rawSeen |= band[p].fBit();
      }
      const int first = enc.firstPlane((uint16_t)b);
      if (cs.keep < 99 && first <= 31) {
        last[b] = std::min(31, first + cs.keep);
        for (int p = last[b] + 1; p < OG3_PLANES; ++p) band[p].release();
        // A later plane after the gap is ignored.
        if (last[b] + 2 < OG3_PLANES) {
          uint8_t* junk = (uint8_t*)malloc(4);
          memset(junk, 0xA5, 4);
          band[last[b] + 2].set(junk, true, 4, 0, false);
        }
      }
    }
    Block out{cs.w, cs.h, cs.bands, std::vector<int32_t>(orig.coef.size(), 0x5A5A5A5A)};
    auto oo = out.origins();
    ASSERT_EQ(dec.decodeSubblock(d, coded.slots.data(), OG3_PLANES, oo.data(), cs.w), CV_OK);
    for (int b = 0; b < cs.bands; ++b)
      for (int r = 0; r < cs.h; ++r)
        for (int c = 0; c < cs.w; ++c) {
          const bool inside = c >= d.firstCol && c <= d.lastCol && r >= d.firstRow && r <= d.lastRow;
          const int32_t want = inside ? expectedCoefficient(orig.at(b, r, c), last[b], r, c, cs.w) : 0;
          ASSERT_EQ(out.at(b, r, c), want) << "band " << b << " at " << r << "," << c;
        }
  }
}

TEST(OG3Subblock, NoiseSwitchesToRawAndStaysRaw) {
  // Mostly small values with a few large ones: sparse high planes (MQ wins),
  // noisy low planes (raw wins).
  Block k{64, 64, 1, std::vector<int32_t>(64 * 64)};
  std::mt19937 rng(77);
  for (auto& c : k.coef) c = (int32_t)((rng() & 0xFFFF) >> (rng() % 12)) * ((rng() & 1) ? 1 : -1);
  float dist[257];
  buildDistortionTables(dist);
  Coded coded(1);
  auto o = k.origins();
  ASSERT_EQ(encodeSubblock(SubblockDesc::whole(1, 4, 64, 64), o.data(), 64, coded.slots.data(), dist), CV_OK);
  int firstRaw = -1, mq = 0;
  for (int p = 1; p < 32; ++p) {
    const SubblockChunk& ch = coded.slots[p];
    if (!ch.present()) continue;
    if (ch.fBit()) {
      if (firstRaw < 0) firstRaw = p;
    } else {
      ++mq;
      EXPECT_LT(firstRaw, 0) << "an MQ plane after a raw one";
    }
  }
  EXPECT_GT(mq, 0);
  ASSERT_GT(firstRaw, 0);
  // A raw plane is one bit per decision.
  EXPECT_GE(coded.slots[31].length(), 64u * 64 / 8);
}

TEST(OG3Subblock, OffsetsAndEmptyBands) {
  // Band 0 lossless, band 1 stops at plane 30, band 2 empty.
  Block k{4, 2, 3, std::vector<int32_t>(24, 0)};
  for (int i = 0; i < 8; ++i) {
    k.coef[i] = (i % 2 ? -1 : 1) * (i + 2) * 4;
    k.coef[8 + i] = (i % 2 ? -1 : 1) * (i + 2) * 4;
  }
  Block orig = k;
  float dist[257];
  buildDistortionTables(dist);
  Coded coded(3);
  auto o = k.origins();
  SubblockDesc d = SubblockDesc::whole(3, 1, 4, 2);
  ASSERT_EQ(encodeSubblock(d, o.data(), 4, coded.slots.data(), dist), CV_OK);
  for (int p = 0; p < 32; ++p) EXPECT_FALSE(coded.slots[64 + p].present());
  coded.slots[32 + 31].release();
  Block out{4, 2, 3, std::vector<int32_t>(24, 99)};
  auto oo = out.origins();
  ASSERT_EQ(decodeSubblock(d, coded.slots.data(), 32, oo.data(), 4), CV_OK);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(out.coef[i], orig.coef[i]);
    // Plane 30 kept: bit 0 lost (the values are even), offset 0 at even
    // positions and 1 at odd ones, away from zero.
    const int32_t v = orig.coef[8 + i];
    const int32_t off = (i & 1) ? 1 : 0;
    EXPECT_EQ(out.coef[8 + i], v < 0 ? v - off : v + off) << i;
    EXPECT_EQ(out.coef[16 + i], 0);
  }
}

TEST(OG3Subblock, DistortionWords) {
  float dist[257];
  buildDistortionTables(dist);
  EXPECT_EQ(dist[0], 1.0f);
  EXPECT_FLOAT_EQ(dist[1 + 0], (128.0f * 128 - 64 * 64) / 16384);
  EXPECT_FLOAT_EQ(dist[129 + 100], ((36.0f * 36) - 4 * 4) / 4096);
  const float weights[] = {1, 1, 0.25f, 0.25f, 1.0f / 16, 0.25f, 1.0f / 16, 1.0f / 16, 1.0f / 64};
  for (int s = 0; s < 9; ++s) EXPECT_EQ(subbandWeight(s), weights[s]) << s;
  // A single coefficient of magnitude 1: plane 31, t = 1, W = 1.
  Block k{3, 3, 1, std::vector<int32_t>(9, 0)};
  k.coef[4] = 1;
  Coded coded(1);
  auto o = k.origins();
  ASSERT_EQ(encodeSubblock(SubblockDesc::whole(1, 0, 3, 3), o.data(), 3, coded.slots.data(), dist), CV_OK);
  for (int p = 0; p < 31; ++p) EXPECT_FALSE(coded.slots[p].present());
  ASSERT_TRUE(coded.slots[31].present());
  EXPECT_EQ(coded.slots[31].word(), 0x3F80);
  // Window of one coefficient in a 3 x 3 block: t scaled by 9.
  Block k2{3, 3, 1, std::vector<int32_t>(9, 0)};
  k2.coef[4] = 1;
  SubblockDesc d = SubblockDesc::whole(1, 0, 3, 3);
  d.firstCol = d.lastCol = d.firstRow = d.lastRow = 1;
  o = k2.origins();
  ASSERT_EQ(encodeSubblock(d, o.data(), 3, coded.slots.data(), dist), CV_OK);
  float nine = 9.0f;
  uint32_t bits;
  memcpy(&bits, &nine, 4);
  EXPECT_EQ(coded.slots[31].word(), bits >> 16);
  // Refinement planes carry distortion of their own.
  Block k3{2, 1, 1, {4, 0}};
  o = k3.origins();
  ASSERT_EQ(encodeSubblock(SubblockDesc::whole(1, 0, 2, 1), o.data(), 2, coded.slots.data(), dist), CV_OK);
  ASSERT_TRUE(coded.slots[29].present());
  EXPECT_NE(coded.slots[29].word(), 0);
  EXPECT_NE(coded.slots[30].word(), 0);  // the refinement of 4 at bit 1 still counts
}

TEST(OG3Subblock, DamagedChunksAreBoundedOrRefused) {
  Block k = randomBlock(64, 64, 1, 16, 5, 0.0);
  float dist[257];
  buildDistortionTables(dist);
  Coded coded(1);
  auto o = k.origins();
  SubblockDesc d = SubblockDesc::whole(1, 2, 64, 64);
  ASSERT_EQ(encodeSubblock(d, o.data(), 64, coded.slots.data(), dist, false, true), CV_OK);
  // Raw chunks cut to a few bytes (exact-size copies, so that ASan sees any
  // read past their end).
  for (int p = 1; p < 32; ++p) {
    SubblockChunk& ch = coded.slots[p];
    if (!ch.present()) continue;
    uint8_t* cut = (uint8_t*)malloc(3);
    memcpy(cut, ch.payload(), 3);
    ch.set(cut, true, 3, 0, true);
  }
  std::vector<int32_t> out(64 * 64);
  int32_t* oo[1] = {out.data()};
  EXPECT_EQ(decodeSubblock(d, coded.slots.data(), 32, oo, 64), CV_OK);
  // Data in plane 0 would decode into bit 31.
  uint8_t* p0 = (uint8_t*)malloc(2);
  p0[0] = p0[1] = 0xFF;
  coded.slots[0].set(p0, true, 2, 0, true);
  EXPECT_EQ(decodeSubblock(d, coded.slots.data(), 32, oo, 64), CV_OG3_FORMAT);
}

TEST(OG3Subblock, WindowFromTheImageRecord) {
  // Not an extract: every subblock's window is the whole subblock, narrower at
  // the right and bottom edges.
  OG3ImageInfo info(0, 2, 150, 70, 32, 1, 32, 5, 0, 255, 1, 1, 1);
  for (uint32_t s = 0; s < info.subbandCount(); ++s)
    for (uint32_t i = 0; i < info.subblocksInSubband(s); ++i) {
      SubblockDesc d = SubblockDesc::build(info, s, i);
      uint32_t w, h;
      info.subblockSize(s, i, w, h);
      ASSERT_EQ(d.width, w);
      ASSERT_EQ(d.height, h);
      ASSERT_EQ(d.firstCol, 0) << s << " " << i;
      ASSERT_EQ(d.lastCol, (int)w - 1) << s << " " << i;
      ASSERT_EQ(d.firstRow, 0);
      ASSERT_EQ(d.lastRow, (int)h - 1) << s << " " << i;
    }
  // An extract: windows shrink to the region and never reach past a subblock.
  info.region = OG3Rect{40, 10, 99, 49};
  info.extract = 1;
  for (uint32_t s = 0; s < info.subbandCount(); ++s)
    for (uint32_t i = 0; i < info.subblocksInSubband(s); ++i) {
      SubblockDesc d = SubblockDesc::build(info, s, i);
      if (d.windowEmpty()) continue;
      ASSERT_GE(d.firstCol, 0);
      ASSERT_LT(d.lastCol, d.width);
      ASSERT_LT(d.lastRow, d.height);
    }
  SubblockDesc d = SubblockDesc::build(info, 8, 0);  // finest HH, first subblock
  EXPECT_EQ(d.firstCol, 19);
  EXPECT_EQ(d.firstRow, 4);
}

}  // namespace
}  // namespace Corvane
