// SimpleTileIterator: the order of the blocks, their rectangles with and
// without full tiles, the counts per level, and sizes it must refuse.
#include <gtest/gtest.h>

#include <vector>

#include "georaster/blocks/TileIterator.h"

using namespace Corvane;

namespace {

// A copy of one block key by value, so that a whole walk can be kept and compared after the
// iterator has moved on. x1 and y1 are inclusive: a block 256 wide that starts at 0 ends at 255.
struct Visit {
  int64_t level, band, row, column;
  int32_t x0, y0, x1, y1;
  bool operator==(const Visit& o) const {
    return level == o.level && band == o.band && row == o.row && column == o.column && x0 == o.x0 && y0 == o.y0 &&
           x1 == o.x1 && y1 == o.y1;
  }
};

// gtest picks this operator up when a comparison fails and prints the fields by name instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Visit& v) {
  return os << "(level " << v.level << " band " << v.band << " row " << v.row << " column " << v.column << ": " << v.x0
            << "," << v.y0 << " - " << v.x1 << "," << v.y1 << ")";
}

// Starts with first(), so it works on a fresh iterator and also on one whose countTiles() has
// already been run.
std::vector<Visit> walk(TileIterator& it) {
  std::vector<Visit> out;
  EXPECT_EQ(it.first(), 0u);
  while (!it.isDone()) {
    const RasterBlockKey* k = it.getTileKey();
    out.push_back(
        {k->pyramidLevel, k->bandBlockNumber, k->rowBlockNumber, k->columnBlockNumber, k->x0, k->y0, k->x1, k->y1});
    EXPECT_EQ(it.next(), 0u);
    // Keeps an iterator that never reports done from looping forever; the largest walk expected
    // here has 85 blocks, so the caller's comparison then fails.
    if (out.size() > 1000) break;
  }
  return out;
}

}  // namespace

TEST(TileIterator, BlocksOf1000By600In256By256) {
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "full tiles" : "cut at the edge");
    SimpleTileIterator it(256, 256, 3, 1000, 600, 3, 0, full);
    const std::vector<Visit> v = walk(it);
    ASSERT_EQ(v.size(), 12u);
    // 1000 / 256 rounds up to 4 columns and 600 / 256 to 3 rows. Block 6, for example, is row 1,
    // column 2 and starts at (512, 256).
    for (size_t i = 0; i < v.size(); ++i) {  // column fastest, then row
      EXPECT_EQ(v[i].row, (int64_t)(i / 4));
      EXPECT_EQ(v[i].column, (int64_t)(i % 4));
      EXPECT_EQ(v[i].band, 0);
      EXPECT_EQ(v[i].level, 0);
      EXPECT_EQ(v[i].x0, (int32_t)(i % 4) * 256);
      EXPECT_EQ(v[i].y0, (int32_t)(i / 4) * 256);
    }
    EXPECT_EQ(v[0], (Visit{0, 0, 0, 0, 0, 0, 255, 255}));
    // The last block starts at (768, 512). A full tile runs on to 768 + 255 = 1023 and 512 + 255 =
    // 767, past the image; a cut one ends at the last pixel, (999, 599).
    const Visit last = full ? Visit{0, 0, 2, 3, 768, 512, 1023, 767} : Visit{0, 0, 2, 3, 768, 512, 999, 599};
    EXPECT_EQ(v[11], last);
    EXPECT_TRUE(it.isDone());
  }
}

TEST(TileIterator, OrderOverBandsAndLevels) {
  // 512 x 256 in 256 x 256 blocks, 4 bands in blocks of 2, levels 0 and 1
  SimpleTileIterator it(256, 256, 2, 512, 256, 4, 1, false);
  const std::vector<Visit> v = walk(it);
  // The band block changes only after the columns have run through, and the level only after both
  // band blocks.
  const std::vector<Visit> want = {
      {0, 0, 0, 0, 0, 0, 255, 255}, {0, 0, 0, 1, 256, 0, 511, 255},
      {0, 1, 0, 0, 0, 0, 255, 255}, {0, 1, 0, 1, 256, 0, 511, 255},
      {1, 0, 0, 0, 0, 0, 255, 255}, {1, 1, 0, 0, 0, 0, 255, 255},  // level 1: 256 x 128, one block
  };
  EXPECT_EQ(v, want);
}

TEST(TileIterator, CountsPerLevelAddUp) {
  struct Case {
    uint32_t width, height, tile;
    uint16_t bands, bandBlock;
    uint8_t maxLevel;
    // Sum over levels 0 to maxLevel of columns x rows x band blocks, each rounded up. The last
    // case halves 8 x 8 blocks to 4 x 4, 2 x 2 and 1; three single-band blocks turn 4 x 3 into 36.
    uint32_t count;
  } cases[] = {
      {1000, 600, 256, 3, 3, 0, 12},
      {1000, 600, 256, 3, 3, 1, 16},  // level 1: 500 x 300, 2 x 2 blocks
      {1024, 512, 256, 1, 1, 0, 8},   // exact multiples: width / tile columns
      {1025, 512, 256, 1, 1, 0, 10},
      {1000, 600, 256, 3, 1, 0, 36},  // one band per block
      {4096, 4096, 512, 1, 1, 3, 64 + 16 + 4 + 1},
  };
  for (const Case& c : cases) {
    SimpleTileIterator it(c.tile, c.tile, c.bandBlock, c.width, c.height, c.bands, c.maxLevel, true);
    EXPECT_EQ(it.countTiles(), 0u);
    EXPECT_EQ(it.getTileCount(), c.count) << c.width << "x" << c.height;
    EXPECT_EQ(it.countTiles(), 0u);  // the count is not reset
    EXPECT_EQ(it.getTileCount(), 2 * c.count);
    // Counting leaves an empty rectangle in the key, with the ends below the starts, and it
    // differs from the one a new iterator holds. walk() has to call first() before the key is
    // usable again.
    const RasterBlockKey* k = it.getTileKey();
    EXPECT_EQ(k->x0, 0);
    EXPECT_EQ(k->y0, 0);
    EXPECT_EQ(k->x1, -1);
    EXPECT_EQ(k->y1, -1);
    EXPECT_EQ(walk(it).size(), c.count);
  }
}

TEST(TileIterator, ANewIteratorHoldsThePlaceholderRectangle) {
  SimpleTileIterator it(256, 256, 1, 100, 100, 1, 0, true);
  const RasterBlockKey* k = it.getTileKey();
  EXPECT_EQ((std::vector<int32_t>{k->x0, k->y0, k->x1, k->y1}), (std::vector<int32_t>{0, 1, -1, 0}));
  EXPECT_EQ(it.getTileCount(), 0u);
  ASSERT_EQ(it.first(), 0u);
  EXPECT_FALSE(it.isDone());
  // A 100 x 100 image fits into one 256 x 256 block, so a single step already ends the walk.
  ASSERT_EQ(it.next(), 0u);
  EXPECT_TRUE(it.isDone());
}

TEST(TileIterator, ZeroBlockSizesAndEmptyLevelsAreRefusedBeforeAnyDivision) {
  struct Case {
    uint32_t tileWidth, tileHeight;
    uint16_t bandBlock;
    uint32_t width, height;
    uint16_t bands;
    uint8_t maxLevel;
  } cases[] = {
      {0, 256, 1, 1000, 600, 1, 0},
      {256, 0, 1, 1000, 600, 1, 0},
      {256, 256, 0, 1000, 600, 3, 0},
      {256, 256, 1, 0, 600, 1, 0},
      {256, 256, 1, 1000, 600, 0, 0},
      {256, 256, 1, 100, 60, 1, 7},  // level 7 of 100 x 60 has no pixel: 0xFFFFFFFF columns otherwise
  };
  for (const Case& c : cases) {
    SimpleTileIterator it(c.tileWidth, c.tileHeight, c.bandBlock, c.width, c.height, c.bands, c.maxLevel, false);
    EXPECT_EQ(it.countTiles(), 50003u);
    // Where maxLevel is 0 the bad size already affects level 0, so first() itself has to refuse
    // it.
    if (c.maxLevel == 0) {
      EXPECT_EQ(it.first(), 50003u);
      continue;
    }
    ASSERT_EQ(it.first(), 0u);  // level 0 is fine; the walk stops where the levels run out
    CV_STATUS st = 0;
    int steps = 0;
    // st keeps the status of the failing step, because a non-zero status ends the loop. If the
    // iterator reached its end without an error, st would still be 0 and the check below would
    // fail; the cap of 100 steps ends a walk that does neither.
    while (!it.isDone() && (st = it.next()) == 0 && ++steps < 100) {
    }
    EXPECT_EQ(st, 50003u);
  }
}
