// Huffman tables, the resumable tile decoder and the dequantiser with its
// dither pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "tests/og2/og2_test_util.h"
#include "waveletcodec/og2/OG2TileDecoder.h"

namespace {

using namespace Corvane;
using namespace og2t;

// Runs f and turns its outcome into a status that EXPECT_EQ can compare. A CVUtilException yields
// its own status and a normal return yields CV_OK; an exception of another type passes through and
// fails the test.
CV_STATUS statusOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
  return CV_OK;
}

TEST(OG2Huffman, TablesAndCodeSetsTheTreeCannotHold) {
  // One symbol: the one-bit code 0; a 1 bit hits no code.
  uint8_t counts[16] = {1};
  // The writer codes a small value v as symbol v + 180, so symbol 181 is the coefficient 1 and out
  // must become 1.0. In the tree the leaf shows up as symbol + 256.
  uint8_t symbols[256] = {181};
  OG2HuffmanTable t;
  t.build(counts, symbols);
  EXPECT_EQ(t.left[0], 181 + 256);
  EXPECT_EQ(t.right[0], OG2HuffmanTable::NO_CODE);
  float out = 0;
  // Both tiles are a FF A3 marker, one data byte and a closing FF D9. The data byte 0x00 starts
  // with the valid code 0, while 0x80 starts with the 1 bit that leads to NO_CODE.
  const uint8_t zero[] = {0xFF, 0xA3, 0x00, 0xFF, 0xD9}, one[] = {0xFF, 0xA3, 0x80, 0xFF, 0xD9};
  EXPECT_EQ(decodeTile(t, zero, sizeof zero, &out, OG2Rect(0, 0, 0, 0), OG2Rect(0, 0, 0, 0), nullptr), nullptr);
  EXPECT_EQ(out, 1.0f);
  EXPECT_EQ(statusOf([&] { decodeTile(t, one, sizeof one, &out, OG2Rect(0, 0, 0, 0), OG2Rect(0, 0, 0, 0), nullptr); }),
            CV_OG2D_DECODE);

  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> lengths;  // (length, count)
    CV_STATUS want;
  };
  // The second case is over-full because 100/128 + 200/256 is about 1.56. The third uses just 255
  // of 65536 code values, so it is the shape of the tree and not the code space that makes it
  // fail. The fourth splits 256 symbols over two lengths because a count is one byte and stops at
  // 255.
  const Case cases[] = {
      {"three one-bit codes", {{1, 3}}, CV_OG2D_DECODE},
      {"over-full at depth 8", {{8, 200}, {7, 100}}, CV_OG2D_DECODE},
      {"255 codes of 16 bits need 262 nodes", {{16, 255}}, CV_OG2D_DECODE},
      {"a full code of 256 symbols", {{8, 255}, {9, 1}}, CV_OK},
      {"no symbols", {}, CV_OK},
  };
  // The same table t is rebuilt for each case, so a build must not depend on what an earlier one,
  // even a failed one, left behind.
  for (const Case& c : cases) {
    uint8_t cnt[16] = {};
    for (auto [len, n] : c.lengths) cnt[len - 1] = (uint8_t)n;
    // Sixteen counts of at most 255 can ask for 4080 symbols, so a buffer of this size covers
    // whatever cnt holds.
    uint8_t sym[16 * 255];
    for (int i = 0; i < 16 * 255; ++i) sym[i] = (uint8_t)i;
    EXPECT_EQ(statusOf([&] { t.build(cnt, sym); }), c.want) << c.name;
  }
}

// One band of one block of one tile, coded by the writer.
struct OneTile {
  // Member order matters: members are destroyed in reverse, so keep releases its block bands while
  // file still exists. band points into those bands, or into bands that file's database holds when
  // they are not owned here.
  std::vector<int32_t> coefficients;
  OpenFile file;
  FileBand* band = nullptr;
  OG2HuffmanTable table;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  std::unique_ptr<OG2BlockBands> keep;

  // Builds the smallest useful image: one sub-band with one block and one band. The tile is given
  // the size of the block, so the writer produces exactly one tile, number 0, holding the
  // coefficients in row order.
  static std::vector<uint8_t> make(const std::vector<int32_t>& c, uint32_t w, uint32_t h, uint32_t nullEvery) {
    og2test::Image img;
    img.width = w;
    img.height = h;
    img.subbands.resize(1);
    img.nullSymbolEvery = nullEvery;
    og2test::Block b;
    b.rect = OG2Rect(0, 0, (int32_t)w - 1, (int32_t)h - 1);
    og2test::Band band;
    band.tileWidth = w;
    band.tileHeight = h;
    band.coefficients = c;
    b.bands.push_back(band);
    img.subbands[0].blocks.push_back(b);
    return og2test::write(img);
  }
  OneTile(const std::vector<int32_t>& c, uint32_t w, uint32_t h, uint32_t nullEvery = 0)
      : coefficients(c), file(make(c, w, h, nullEvery)) {
    // An early return leaves data null, which is why the tests assert on data before they use the
    // other members.
    if (file.status != CV_OK) return;
    OG2BlockBands* bands = nullptr;
    bool owned = false;
    if (file.db->subband(0)->getBlockBands(0, bands, owned) != CV_OK) return;
    // The bands are deleted here only if getBlockBands handed over ownership; otherwise keep stays
    // empty and band is a borrowed pointer.
    keep.reset(owned ? bands : nullptr);
    band = static_cast<FileBand*>(bands->bands[0].get());
    table.build(band->codeLengthCounts(), band->symbols());
    length = band->tileLength(0) + 2;
    band->readTile(0, data);
  }
};

// Values from every symbol class: small values, 8- and 16-bit magnitudes,
// short and long zero runs (one longer than a row), and the 16-bit clamp.
std::vector<int32_t> mixedCoefficients(uint32_t w, uint32_t h) {
  std::vector<int32_t> c((size_t)w * h, 0);
  uint32_t s = 7;
  for (size_t i = 0; i < c.size(); ++i) {
    // The generator steps before the zero-row check, so skipped cells use up a random number too
    // and the contents stay reproducible. Its top byte r picks the kind of value.
    s = s * 1664525u + 1013904223u;
    uint32_t r = s >> 24;
    if ((i / w) % 5 == 3) continue;  // whole rows of zeros
    if (r < 90) continue;
    // For r from 90 to 199 this gives 17 to 75 or -73 to -23, inside the range -73 to 75 that the
    // writer codes as a single symbol. For example, r = 100 gives 27 and r = 150 gives -72.
    if (r < 200) c[i] = (int32_t)(r % 149) - 73;
    else if (r < 230) c[i] = (r & 1) ? 200 + (int32_t)r : -(200 + (int32_t)r);
    else if (r < 250) c[i] = (r & 1) ? 40000 + (int32_t)r : -(3000 + (int32_t)r);
    else c[i] = 65535;
  }
  // Clears up to 150 cells from the middle on, since i / 2 visits each index twice. A 23 x 31 tile
  // gets cells 356 to 505, a run above the 100 zeros one plain run symbol holds. Small arrays stay
  // in bounds: with 81 cells the last index is 40 + 40 = 80.
  for (size_t i = 0; i < 300 && i < c.size(); ++i) c[c.size() / 2 + i / 2] = 0;
  return c;
}

TEST(OG2Tile, WindowsAndResumedStripsDecodeTheirCoefficients) {
  const uint32_t w = 23, h = 31;
  for (uint32_t nullEvery : {0u, 3u}) {  // symbol 0 changes nothing
    OneTile t(mixedCoefficients(w, h), w, h, nullEvery);
    ASSERT_NE(t.data, nullptr);
    const OG2Rect tile(0, 0, w - 1, h - 1);
    const OG2Rect needs[] = {tile, {0, 0, 0, 0}, {5, 3, 17, 3}, {22, 0, 22, 30}, {3, 9, 20, 29}, {0, 14, 22, 16}};
    for (const OG2Rect& n : needs) {
      // Starting from zeros, the comparison holds whether the decoder stores zero coefficients or
      // skips them.
      std::vector<float> out((size_t)n.width() * n.height(), 0.0f);
      std::unique_ptr<OG2TileState> st = decodeTile(t.table, t.data, t.length, out.data(), tile, n, nullptr);
      // No state comes back once the window includes the tile's last sample, as nothing is left to
      // resume. A window ending earlier in either direction must return one.
      EXPECT_EQ(st == nullptr, n.x1 == tile.x1 && n.y1 == tile.y1);
      for (int32_t y = n.y0; y <= n.y1; ++y)
        for (int32_t x = n.x0; x <= n.x1; ++x)
          ASSERT_EQ(out[(size_t)(y - n.y0) * n.width() + x - n.x0], (float)t.coefficients[(size_t)y * w + x])
              << x << "," << y << " need " << n.x0 << "," << n.y0;
    }
    // Strips: the tile continued from the saved state, row bands of several
    // heights, with and without the last column.
    for (int32_t x1 : {(int32_t)w - 1, 12})
      for (int32_t step : {1, 4, 7, 31}) {
        std::unique_ptr<OG2TileState> st;
        for (int32_t y0 = 0; y0 < (int32_t)h; y0 += step) {
          // The last strip is cut to the tile: with step 4 it starts at row 28 and ends at row 30,
          // not 31. Starting at column 2 makes each strip skip samples on the left as well.
          OG2Rect n(2, y0, x1, std::min<int32_t>(y0 + step - 1, h - 1));
          std::vector<float> out((size_t)n.width() * n.height(), 0.0f);
          // The first strip passes null and starts the tile afresh. Later ones pass the state of
          // the strip directly above, which stays alive during the call because st is replaced
          // only after decodeTile returns.
          st = decodeTile(t.table, t.data, t.length, out.data(), tile, n, st.get());
          // Ends on the last row but not the last column: still a state.
          EXPECT_EQ(st == nullptr, n.y1 == tile.y1 && x1 == tile.x1);
          for (int32_t y = n.y0; y <= n.y1; ++y)
            for (int32_t x = n.x0; x <= n.x1; ++x)
              ASSERT_EQ(out[(size_t)(y - n.y0) * n.width() + x - n.x0], (float)t.coefficients[(size_t)y * w + x])
                  << x << "," << y << " step " << step;
        }
      }
  }
}

TEST(OG2Tile, EmptyTruncatedAndUnmarkedTiles) {
  OneTile t(mixedCoefficients(9, 9), 9, 9);
  ASSERT_NE(t.data, nullptr);
  const OG2Rect tile(0, 0, 8, 8);
  // The fill value 5 makes an untouched buffer distinguishable from one filled with decoded zeros.
  std::vector<float> out(81, 5.0f);
  // FF A3 then the next item's marker: no data, out unchanged.
  const uint8_t empty[] = {0xFF, 0xA3, 0xFF, 0xAA};
  EXPECT_EQ(decodeTile(t.table, empty, 4, out.data(), tile, tile, nullptr), nullptr);
  EXPECT_EQ(out[40], 5.0f);
  std::vector<uint8_t> bytes(t.data, t.data + t.length);
  // The shortest cut keeps the marker and one data byte, so the failure comes from running out of
  // data and not from a missing marker.
  for (uint32_t cut : {3u, t.length / 2, t.length - 3}) {
    EXPECT_EQ(statusOf([&] { decodeTile(t.table, bytes.data(), cut, out.data(), tile, tile, nullptr); }),
              CV_OG2D_DECODE)
        << cut;
  }
  bytes[1] = 0xA2;
  EXPECT_EQ(statusOf([&] { decodeTile(t.table, bytes.data(), t.length, out.data(), tile, tile, nullptr); }),
            CV_OG2D_NO_TILE_MARKER);
  // One byte cannot hold the two-byte marker, and this must give the marker status instead of a
  // decode error.
  EXPECT_EQ(statusOf([&] { decodeTile(t.table, bytes.data(), 1, out.data(), tile, tile, nullptr); }),
            CV_OG2D_NO_TILE_MARKER);
}

TEST(OG2Dequantize, Vectors) {
  struct Case {
    float q, step, want;
  };
  // x/2 + x (q - 0.44) and its mirror; the table covers -45..45, the
  // formula the rest, and both agree at the seam.
  const Case cases[] = {{1, 8, 8.48f},       {-1, 8, -8.48f},        {0, 8, 0},           {45, 1, 45.06f},
                        {46, 1, 46.06f},     {-46, 1, -46.06f},      {2, 0, 0},           {-300, 0.5f, -150.03f},
                        {65535, 2, 131070.12f}};
  for (const Case& c : cases) {
    float out = -1;
    // A one-sample rectangle and null offsets give plain dequantisation without dither.
    OG2Dequantizer(OG2Rect(0, 0, 0, 0), nullptr).dequantize(&out, &c.q, c.step);
    EXPECT_NEAR(out, c.want, 1e-5 * std::max(1.0f, std::fabs(c.want))) << c.q << " " << c.step;
    float x = c.step, half = x * 0.5f;
    // The comparison is exact, so the operations must keep this order. For q = 1 and step 8 it is
    // 4 + 8 * 0.56 = 8.48; a zero coefficient or a zero step gives zero.
    float exact = c.q == 0 || x == 0 ? 0.0f : c.q > 0 ? half + x * (c.q - 0.44f) : x * (c.q + 0.44f) - half;
    EXPECT_EQ(out, exact);
  }
  // With these arguments the second divides the step, and the third divides it by 1.5133 for level
  // 1 and multiplies it by that for level -1.
  EXPECT_EQ(og2EffectiveStep(8, 1, 0), 8.0f);
  EXPECT_EQ(og2EffectiveStep(8, 2, 1), 8.0f / (2.0f * (float)1.5133281569763917));
  EXPECT_FLOAT_EQ(og2EffectiveStep(8, 1, -1), 8.0f * 1.5133281569763917f);
}

TEST(OG2Dequantize, DitherPatternAndItsWrap) {
  const float row0[8] = {-0.164586f, 0.124951f, -0.201814f, 0.185233f, 0.038652f, 0.1429f, 0.096097f, -0.065617f};
  const float row1[8] = {0.178876f, 0.144467f, 0.039238f, -0.200255f, 0.164084f, 0.123598f, 0.204186f, 0.006071f};
  EXPECT_EQ(std::memcmp(og2DitherRow(0), row0, sizeof row0), 0);
  EXPECT_EQ(std::memcmp(og2DitherRow(1), row1, sizeof row1), 0);
  double sum = 0;
  int below = 0;
  for (uint32_t r = 0; r < 128; ++r)
    for (int c = 0; c < 128; ++c) {
      float v = og2DitherRow(r)[c];
      ASSERT_GE(v, -0.25f);
      ASSERT_LE(v, 0.25f);
      sum += v;
      below += v < -0.125f;
    }
  EXPECT_NEAR(sum / 16384, 0.0, 0.01);
  EXPECT_NEAR(below / 16384.0, 0.25, 0.02);  // uniform: a quarter below -0.125

  // Row and column are the offset plus the rectangle's origin, modulo 128. In the last case 255 +
  // 129 = 384 gives column 0 and 255 + 130 = 385 gives row 1.
  struct Case {
    uint8_t dx, dy;
    OG2Rect rect;
    uint32_t row, col;  // of the pattern for the rectangle's first sample
  };
  // ditherX 200 with x0 100 starts at column 44; 56 wraps to column 0.
  for (Case c : {Case{200, 0, {100, 0, 103, 1}, 0, 44}, Case{200, 0, {56, 0, 59, 1}, 0, 0},
                 Case{0, 127, {0, 1, 3, 2}, 0, 0}, Case{255, 255, {129, 130, 132, 131}, 1, 0}}) {
    std::vector<float> in(8, 0.0f), out(8);
    // One non-zero sample among zeros shows that the dither, scaled by the step, is subtracted
    // from both kinds.
    in[1] = 3;
    const uint8_t offsets[2] = {c.dx, c.dy};
    OG2Dequantizer dq(c.rect, offsets);
    dq.dequantize(out.data(), in.data(), 2.0f);
    for (int r = 0; r < 2; ++r)
      for (int k = 0; k < 4; ++k) {
        float base = (r == 0 && k == 1) ? 1.0f + 2.0f * (3 - 0.44f) : 0.0f;
        float d = og2DitherRow(c.row + r)[(c.col + k) & 127];
        EXPECT_EQ(out[r * 4 + k], base - 2.0f * d) << (int)c.dx << " " << r << "," << k;
      }
  }
}

}  // namespace
