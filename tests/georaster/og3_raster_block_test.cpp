// The generation-3 raster-block stream over hand-made block containers: the
// rewritten head, the segment table, reads that stop at a block's end, seeks
// to and past the end, the refused block lengths and the calls in the wrong
// state; the block geometry of the wavelet sub-bands, the scene-to-level
// step and which pyramid levels a scene's blocks come from.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "georaster/recompose/OG3BlockGeometry.h"
#include "georaster/recompose/OG3Recomposer.h"
#include "georaster/recompose/OG3RasterBlockStream.h"

using namespace Corvane;

namespace {

void put64(std::vector<uint8_t>& b, uint64_t v) {
  for (int i = 7; i >= 0; --i) b.push_back((uint8_t)(v >> (8 * i)));
}
uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// A container of one planeset packet (8-byte length, version 0.1): its plane
// data is planeBytes bytes of fill. payload overrides the stored payload
// length when not 0.
std::vector<uint8_t> blockContainer(uint32_t planeBytes, uint8_t fill, uint64_t chunks, uint64_t payload = 0) {
  std::vector<uint8_t> b = {'o', 'v', 'r', 'm', 3, 0, 26, 116};
  b.push_back(0x44);  // kind 4, version bytes follow
  b.push_back(0x03);  // 8-byte length
  b.push_back(0);
  b.push_back(1);
  put64(b, payload ? payload : 10 + (uint64_t)planeBytes);
  b.push_back(5);  // subband order
  b.push_back(2);  // data-first
  put64(b, chunks);
  b.insert(b.end(), planeBytes, fill);
  return b;
}
constexpr int64_t kPlaneAt = 30;  // 8 + 4 + 8 + 10

std::unique_ptr<CVIODynamicMemStream> memStream(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<CVIODynamicMemStream> s(new CVIODynamicMemStream());
  EXPECT_EQ(s->initialize(4096, 1.6f), 0u);
  EXPECT_EQ(s->open(), 0u);
  EXPECT_EQ(s->write(bytes.data(), (uint32_t)bytes.size()), bytes.size());
  EXPECT_EQ(s->close(), 0u);
  return s;
}

struct Blocks {
  std::vector<std::unique_ptr<CVIODynamicMemStream>> owned;
  std::vector<CVIOStreamInf*> streams;
  void add(const std::vector<uint8_t>& bytes) {
    owned.push_back(memStream(bytes));
    streams.push_back(owned.back().get());
  }
};

std::vector<uint8_t> readAll(CVIOStreamInf& s) {
  std::vector<uint8_t> out;
  uint8_t buf[37];  // not a divisor of any segment
  for (uint32_t n; (n = s.read(buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  return out;
}

TEST(OG3RasterBlockStream, JoinsThreeBlocksBehindARewrittenHead) {
  Blocks b;
  b.add(blockContainer(100, 0xA1, 7));
  b.add(blockContainer(50, 0xB2, 5));
  b.add(blockContainer(70, 0xC3, 2));
  OG3RasterBlockStream joined;
  ASSERT_EQ(joined.initialize(b.streams.data(), 3, false), 0u);
  ASSERT_EQ(joined.getSegmentCount(), 4u);
  const int64_t e1 = kPlaneAt;
  struct {
    int64_t start, end;
  } want[] = {{0, e1 + 8}, {e1 + 8, e1 + 108}, {e1 + 108, e1 + 158}, {e1 + 158, e1 + 228}};
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(joined.getSegment(i).start, want[i].start);
    EXPECT_EQ(joined.getSegment(i).end, want[i].end);
  }
  for (CVIOStreamInf* s : b.streams) EXPECT_FALSE(s->isOpen());  // one block open at a time, none after

  ASSERT_EQ(joined.open(), 0u);
  const std::vector<uint8_t> all = readAll(joined);
  ASSERT_EQ(all.size(), (size_t)e1 + 228);
  EXPECT_EQ(get64(&all[e1 - 18]), 238u);  // 18 + 100 + 50 + 70
  EXPECT_EQ(all[e1 - 10], 5);             // the first preamble byte stays
  EXPECT_EQ(all[e1 - 9], 3);              // raster-block layout
  EXPECT_EQ(get64(&all[e1 - 8]), 14u);    // 7 + 5 + 2 chunks
  EXPECT_EQ(get64(&all[e1]), 3u);         // the block count
  EXPECT_EQ(all[e1 + 8], 0xA1);
  EXPECT_EQ(all[e1 + 107], 0xA1);
  EXPECT_EQ(all[e1 + 108], 0xB2);
  EXPECT_EQ(all[e1 + 158], 0xC3);
  EXPECT_EQ(all.back(), 0xC3);
  EXPECT_TRUE(joined.isEOF());

  // A read stops at a block's end; the next goes on in the next block.
  ASSERT_EQ(joined.seek(e1 + 98, CVIO_SEEK_SET), 0u);
  uint8_t buf[40];
  EXPECT_EQ(joined.read(buf, 40), 10u);
  EXPECT_EQ(buf[9], 0xA1);
  EXPECT_EQ(joined.tell(), e1 + 108);
  EXPECT_EQ(joined.read(buf, 40), 40u);
  EXPECT_EQ(buf[0], 0xB2);

  // Seeks from every origin, to the end and one past it.
  EXPECT_EQ(joined.seek(0, CVIO_SEEK_END), 0u);
  EXPECT_EQ(joined.tell(), e1 + 228);
  EXPECT_EQ(joined.read(buf, 1), 0u);
  EXPECT_EQ(joined.seek(1, CVIO_SEEK_END), 1u);
  EXPECT_EQ(joined.seek(e1 + 229, CVIO_SEEK_SET), 1u);
  EXPECT_EQ(joined.seek(-70, CVIO_SEEK_END), 0u);
  EXPECT_EQ(joined.read(buf, 1), 1u);
  EXPECT_EQ(buf[0], 0xC3);
  EXPECT_EQ(joined.seek(-60, CVIO_SEEK_CUR), 0u);
  EXPECT_EQ(joined.tell(), e1 + 99);
  EXPECT_EQ(joined.read(buf, 2), 2u);
  EXPECT_EQ(buf[0], 0xA1);
  EXPECT_EQ(joined.seek(0, (CVIOSeekDir)7), 145011u);

  // Read-only, no identifier.
  EXPECT_EQ(joined.write(buf, 5), 0u);
  EXPECT_EQ(joined.getLastError(), 145010u);
  EXPECT_EQ(joined.getID(), nullptr);

  // A copy reads the same bytes, closed at first.
  std::unique_ptr<CVIOStreamInf> copy(joined.duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->isOpen());
  ASSERT_EQ(copy->open(), 0u);
  EXPECT_EQ(readAll(*copy), all);
  EXPECT_EQ(copy->close(), 0u);

  EXPECT_EQ(joined.close(), 0u);
  EXPECT_EQ(joined.tell(), -1);
  EXPECT_EQ(joined.getLastError(), 145012u);
  EXPECT_EQ(joined.read(buf, 4), 0u);
  EXPECT_EQ(joined.seek(0, CVIO_SEEK_SET), 145012u);
  EXPECT_EQ(joined.close(), 145012u);
  EXPECT_EQ(joined.open(), 0u);
  EXPECT_EQ(joined.open(), 145012u);
}

TEST(OG3RasterBlockStream, RefusesBlocksWhoseLengthsDoNotFit) {
  const std::vector<uint8_t> good = blockContainer(40, 1, 1);
  std::vector<uint8_t> notContainer = good;
  notContainer[0] = 'x';
  struct Case {
    const char* what;
    std::vector<uint8_t> second;
    CV_STATUS status;
  } cases[] = {
      {"payload below the preamble and an index offset", blockContainer(40, 1, 1, 17), 2005},
      {"payload below the preamble", blockContainer(40, 1, 1, 3), 2005},
      {"payload beyond the block", blockContainer(40, 1, 1, 51), 2001},  // the packet index ends early
      {"payload of 2^64 - 1", blockContainer(40, 1, 1, ~0ull), 2005},
      {"chunk counts that overflow", blockContainer(40, 1, ~0ull), 2005},
      {"not a container", notContainer, 2006},
      {"a container without a planeset", {'o', 'v', 'r', 'm', 3, 0, 26, 116}, 2005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Blocks b;
    b.add(good);
    b.add(c.second);
    OG3RasterBlockStream joined;
    EXPECT_EQ(joined.initialize(b.streams.data(), 2, false), c.status);
    EXPECT_NE(joined.open(), 0u);
  }
  OG3RasterBlockStream none;
  EXPECT_EQ(none.initialize(nullptr, 0, false), 2009u);
  CVIOStreamInf* empty[1] = {nullptr};
  EXPECT_EQ(none.initialize(empty, 1, false), 2009u);
  EXPECT_EQ(none.open(), 145012u);
}

TEST(OG3RasterBlockStream, OwnedBlocksGoWithTheStream) {
  CVIOStreamInf** streams = new CVIOStreamInf*[2];
  streams[0] = memStream(blockContainer(20, 9, 1)).release();
  streams[1] = memStream(blockContainer(30, 8, 1)).release();
  OG3RasterBlockStream joined;
  ASSERT_EQ(joined.initialize(streams, 2, true), 0u);
  ASSERT_EQ(joined.open(), 0u);
  EXPECT_EQ(readAll(joined).size(), (size_t)kPlaneAt + 8 + 50);
  // (the blocks and the array are freed by the stream; the sanitizers tell)
  CVIOStreamInf** bad = new CVIOStreamInf*[1];
  bad[0] = memStream(blockContainer(20, 9, 1, 5)).release();
  OG3RasterBlockStream refused;
  EXPECT_EQ(refused.initialize(bad, 1, true), 2005u);
}

TEST(OG3BlockGeometry, SubbandRecordsOf1001By601WithTwoLevels) {
  const OG3BlockGeometry g(1001, 601, 2, 256, 256);
  ASSERT_EQ(g.getSubbandCount(), 9);
  struct {
    int32_t width, height, kind, level;
  } want[] = {{251, 151, 0, 2}, {251, 151, 4, 2}, {250, 151, 1, 1}, {251, 150, 2, 1}, {250, 150, 3, 1},
              {501, 301, 4, 1}, {500, 301, 1, 0}, {501, 300, 2, 0}, {500, 300, 3, 0}};
  for (int32_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const OG3BlockSubband& r = g.getSubband(i);
    EXPECT_EQ(r.index, i);
    EXPECT_EQ(r.width, want[i].width);
    EXPECT_EQ(r.height, want[i].height);
    EXPECT_EQ(r.kind, want[i].kind);
    EXPECT_EQ(r.level, want[i].level);
    EXPECT_EQ(r.geometry, &g);
  }
  // Subblocks go to the block of their level: high-pass bands by their own
  // coordinates, the low-pass bands at half theirs.
  struct {
    int32_t subband, x0, y0, level, row, column;
  } places[] = {{8, 256, 0, 0, 0, 1}, {6, 0, 288, 0, 1, 0}, {5, 256, 256, 1, 0, 0}, {5, 0, 512, 1, 1, 0},
                {0, 128, 64, 2, 0, 0}, {3, 128, 0, 1, 0, 0}};
  for (const auto& p : places) {
    SCOPED_TRACE(p.subband);
    int32_t level, row, column;
    g.blockOf(p.subband, p.x0, p.y0, level, row, column);
    EXPECT_EQ(level, p.level);
    EXPECT_EQ(row, p.row);
    EXPECT_EQ(column, p.column);
  }
}

TEST(OG3BlockGeometry, ScenesAreScaledToTheLevelsTheImageHas) {
  struct Case {
    CVIScene scene;
    int32_t level, x0, x1;
  } cases[] = {
      {CVIScene(100, 0, 200, 10, 2.0), 0, 50, 150},      // finer than level 0
      {CVIScene(100, 0, 200, 10, 1.0), 0, 100, 299},     // as it is
      {CVIScene(10, 0, 20, 10, 0.25), 2, 10, 29},        // the coarsest level
      {CVIScene(10, 0, 20, 10, 1.0 / 16), 2, 40, 116},   // coarser than the coarsest: scaled up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene.getMagnification());
    int32_t level, x0, y0, x1, y1;
    OG3Recomposer::sceneToLevel(c.scene, 2, level, x0, y0, x1, y1);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(x0, c.x0);
    EXPECT_EQ(x1, c.x1);
  }
  int32_t x0 = -5, y0 = -1, x1 = -3, y1 = 900;
  OG3Recomposer::clipToLevel(501, 301, x0, y0, x1, y1);
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(y0, 0);
  EXPECT_EQ(x1, 500);  // a negative last column is taken as unsigned
  EXPECT_EQ(y1, 300);
}

TEST(OG3BlockGeometry, ScenesNameTheBlocksOfTheirLevelAndEveryCoarserOne) {
  const OG3BlockGeometry g(1001, 601, 2, 128, 128);
  auto levels = [&](const CVIScene& s) {
    std::vector<RasterBlockKey> keys;
    EXPECT_EQ(g.listBlocks(s, keys), 0u);
    std::vector<int64_t> out;
    for (const RasterBlockKey& k : keys)
      if (out.empty() || out.back() != k.pyramidLevel) out.push_back(k.pyramidLevel);
    return out;
  };
  EXPECT_EQ(levels(CVIScene(0, 0, 1001, 601, 1.0)), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(levels(CVIScene(0, 0, 251, 151, 0.25)), (std::vector<int64_t>{2}));
  EXPECT_EQ(levels(CVIScene(0, 0, 501, 301, 0.5)), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(levels(CVIScene(0, 0, 10, 10, 0.125)).empty());

  // The whole image at level 0: every cell of the level-1 grid of 501 x 301
  // (4 x 3 of 128), row-major, then the 2 x 2 of level 1 and the one cell
  // of level 2.
  std::vector<RasterBlockKey> keys;
  ASSERT_EQ(g.listBlocks(CVIScene(0, 0, 1001, 601, 1.0), keys), 0u);
  ASSERT_EQ(keys.size(), 12u + 4u + 1u);
  EXPECT_EQ(keys[0].rowBlockNumber, 0);
  EXPECT_EQ(keys[1].columnBlockNumber, 1);
  EXPECT_EQ(keys[4].rowBlockNumber, 1);
  EXPECT_EQ(keys[11].columnBlockNumber, 3);
  EXPECT_EQ(keys[11].x0, 384);
  EXPECT_EQ(keys[11].y1, 383);
  EXPECT_EQ(keys[15].pyramidLevel, 1);
  EXPECT_EQ(keys[16].pyramidLevel, 2);

  // A small scene near a block edge takes the neighbouring cells the
  // synthesis filter reaches, and no more.
  ASSERT_EQ(g.listBlocks(CVIScene(250, 10, 8, 8, 1.0), keys), 0u);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys[0].pyramidLevel, 0);
  EXPECT_EQ(keys[0].columnBlockNumber, 0);
  EXPECT_EQ(keys[1].columnBlockNumber, 1);
  EXPECT_EQ(keys[2].pyramidLevel, 1);
}

}  // namespace
