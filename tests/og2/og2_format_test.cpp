// The file layout and the image database: versions, marker orders, absent
// sub-bands, where data ends, the block grid, region arithmetic, and files
// whose counts, sizes or offsets no encoder writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "tests/og2/og2_test_util.h"

namespace {

using namespace Corvane;
using namespace og2t;

// Reads a big-endian word without a bounds check, so at + 3 must lie inside the vector. The casts
// keep a first byte of 0x80 or more from being shifted into the sign bit of an int.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (24 - 8 * i));
}

// The default 2 levels give 3 * 2 + 1 = 7 sub-bands, a number the byte positions in the tests
// below rely on. Small blocks give the last sub-band more than one, which the overlapping-blocks
// case needs.
og2test::Image smallImage(uint32_t w = 40, uint32_t h = 30, uint32_t levels = 2) {
  og2test::EncodeOptions o;
  o.levels = levels;
  o.blockSize = 8;
  o.tileWidth = 4;
  o.tileHeight = 3;
  return og2test::encodeImage({pattern(w, h)}, w, h, o);
}

// Positions inside a written file, found by walking its records.
struct Layout {
  // A reference, not a copy: the bytes must outlive the Layout.
  const std::vector<uint8_t>& b;
  uint32_t bands, levels;
  explicit Layout(const std::vector<uint8_t>& bytes) : b(bytes), bands(be32(bytes, 7)), levels(be32(bytes, 11)) {}
  uint32_t subband(uint32_t i) const { return be32(b, 23 + 4 * i); }
  // Eight bytes, with the marker and the block count, precede the records. A record has one offset
  // per band and then four rectangle words, so with one band it is (1 + 4) * 4 = 20 bytes long and
  // its rectangle starts at + 4.
  uint32_t record(uint32_t i, uint32_t k) const { return subband(i) + 8 + k * (bands + 4) * 4; }
  uint32_t band(uint32_t i, uint32_t k, uint32_t j) const { return be32(b, record(i, k) + 4 * j); }
  uint32_t symbolCount(uint32_t at) const {
    uint32_t n = 0;
    for (int l = 0; l < 16; ++l) n += b[at + 2 + l];
    return n;
  }
  // Skips 2 marker bytes, 16 count bytes and the symbols they count. Measured from the step, the
  // tile width is at + 4 and the tile offsets start at + 12, which the patches below use.
  uint32_t stepAt(uint32_t i, uint32_t k, uint32_t j) const {
    uint32_t at = band(i, k, j);
    return at + 18 + symbolCount(at);
  }
};

Decoded<uint8_t> decodeAll(OG2DBInfo* db, int level = 0) {
  return decode<uint8_t>(db, OG2Rect(0, 0, (int32_t)db->widthAtLevel(level) - 1,
                                     (int32_t)db->heightAtLevel(level) - 1),
                         level, 64);
}

TEST(OG2Format, VersionTable) {
  struct Case {
    uint8_t v[3];
    CV_STATUS want;
  };
  // The third byte makes no difference: 1.1.255 opens as 1.0.3 does. A second byte of 5 is
  // accepted after 0, but after 1 a 2 is already refused.
  const Case cases[] = {{{0, 0, 0}, CV_OK},     {{0, 5, 9}, CV_OK},
                        {{1, 0, 3}, CV_OK},     {{1, 1, 255}, CV_OK},
                        {{1, 2, 0}, CV_OG2_BAD_VERSION}, {{2, 0, 0}, CV_OG2_BAD_VERSION},
                        {{255, 1, 0}, CV_OG2_BAD_VERSION}};
  for (const Case& c : cases) {
    og2test::Image img = smallImage();
    std::memcpy(img.version, c.v, 3);
    OpenFile f(og2test::write(img));
    EXPECT_EQ(f.status, c.want) << (int)c.v[0] << "." << (int)c.v[1] << "." << (int)c.v[2];
    if (c.want == CV_OK) {
      EXPECT_EQ(std::memcmp(f.db->version(), c.v, 3), 0);
    }
  }
}

TEST(OG2Format, MagicAndShortHeaders) {
  std::vector<uint8_t> good = og2test::write(smallImage());
  std::vector<uint8_t> bad = good;
  bad[3] = 'x';
  EXPECT_EQ(OpenFile(bad).status, CV_OG2_NOT_OG2);
  // Every cut inside the header and its records is a short read.
  size_t headerEnd = 23 + 4 * 7 + 2;
  // headerEnd is 23 fixed bytes, 7 offsets of 4 bytes and a 2-byte marker, 53 together. The loop
  // starts with an empty file, and cuts inside the magic must also report a short read, not
  // CV_OG2_NOT_OG2.
  for (size_t n = 0; n < headerEnd; ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + n);
    EXPECT_EQ(OpenFile(cut).status, CV_OG2_READ) << n;
  }
}

TEST(OG2Format, MarkerOrders) {
  CVIMetadataDatabase md;
  uint32_t v = 7;
  md.add(CVIMetadataRecord("A", CVIMetadataDataType::Uint32, &v));
  struct Case {
    const char* name;
    bool metadata, region, startOfData;
  };
  const Case cases[] = {{"D0 D2 D3", true, true, true},   {"D2 D3", false, true, true}, {"D3", false, false, true},
                        {"D0 then a record", true, false, false}, {"D2 then a record", false, true, false},
                        {"no records", false, false, false}};
  Decoded<uint8_t> reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    og2test::Image img = smallImage();
    if (c.metadata) img.metadata = &md;
    img.hasRegion = c.region;
    int32_t region[4] = {3, 2, 35, 27};
    std::memcpy(img.region, region, sizeof region);
    img.startOfData = c.startOfData;
    img.afterStartOfData = {1, 2, 3, 4};
    std::vector<uint8_t> bytes = og2test::write(img);
    CVIOMemStream s;
    s.initialize(bytes.data(), (uint32_t)bytes.size());
    s.open();
    OG2FileHeader h;
    ASSERT_EQ(h.read(s), CV_OK);
    EXPECT_EQ(h.metadataOffset != 0, c.metadata);
    if (c.metadata) {
      EXPECT_EQ(be32(bytes, h.metadataOffset) >> 16, 0xFFD1u);
    }
    EXPECT_EQ(h.hasRegion, c.region);
    EXPECT_EQ(h.region[0], c.region ? 3 : 0);
    EXPECT_EQ(h.region[2], c.region ? 35 : 39);
    EXPECT_EQ(h.startOfDataPosition >= 0, c.startOfData);
    if (c.startOfData) {
      EXPECT_EQ(bytes[h.startOfDataPosition + 3], 4);
    }
    // Preset to a non-zero value, so a call that leaves it untouched is caught in the cases where
    // 0 is expected.
    uint32_t offset = 99;
    EXPECT_EQ(readMetadataOffset(s, offset), CV_OK);
    EXPECT_EQ(offset, h.metadataOffset);
    OpenFile f(bytes);
    ASSERT_EQ(f.status, CV_OK);
    int32_t w, hh;
    f.db->dimsAtLevel(0, w, hh);
    // dimsAtLevel follows the region: 35 - 3 + 1 = 33 and 27 - 2 + 1 = 26. decodeAll goes by
    // widthAtLevel and heightAtLevel instead, and its planes must be the same with and without a
    // region.
    EXPECT_EQ(w, c.region ? 33 : 40);
    EXPECT_EQ(hh, c.region ? 26 : 30);
    Decoded<uint8_t> d = decodeAll(f.db.get());
    ASSERT_EQ(d.status, CV_OK);
    if (reference.planes.empty()) reference = d;
    EXPECT_EQ(d.planes, reference.planes);  // records never change the pixels
  }
}

TEST(OG2Format, AbsentSubbandsAndEmptyBlockCountsDecodeAsZero) {
  og2test::Image img = smallImage(64, 48, 3);
  // Copied before the removals below, so this image keeps sub-bands 4 and 6, whose coefficients
  // are then set to zero. It is the reference for the file that lacks them.
  og2test::Image zeroed = img;
  img.subbands[4].present = false;  // offset 0
  img.subbands[6].blocks.clear();   // a record with block count 0
  for (int s : {4, 6})
    for (og2test::Block& b : zeroed.subbands[s].blocks)
      for (og2test::Band& band : b.bands) std::fill(band.coefficients.begin(), band.coefficients.end(), 0);
  OpenFile f(og2test::write(img)), z(og2test::write(zeroed));
  ASSERT_EQ(f.status, CV_OK);
  ASSERT_EQ(z.status, CV_OK);
  EXPECT_EQ(f.db->subband(4), nullptr);
  EXPECT_EQ(f.db->subband(6), nullptr);
  // The gaps must not move their neighbours, and a sub-band full of zeros still counts as present;
  // offset 0 or a block count of 0 is what gives null.
  EXPECT_NE(f.db->subband(5), nullptr);
  EXPECT_NE(z.db->subband(6), nullptr);
  Decoded<uint8_t> a = decodeAll(f.db.get()), b = decodeAll(z.db.get());
  ASSERT_EQ(a.status, CV_OK);
  ASSERT_EQ(b.status, CV_OK);
  EXPECT_EQ(a.planes, b.planes);
}

TEST(OG2Format, LastTileEndsBeforeTheTrailerOrAtTheMetadata) {
  CVIMetadataDatabase md;
  uint16_t one = 1;
  md.add(CVIMetadataRecord("B", CVIMetadataDataType::Uint16, &one));
  for (bool withMetadata : {false, true}) {
    og2test::Image img = smallImage();
    if (withMetadata) img.metadata = &md;
    std::vector<uint8_t> bytes = og2test::write(img);
    OpenFile f(bytes);
    ASSERT_EQ(f.status, CV_OK);
    OG2SubbandInfo* last = f.db->subband(f.db->subbandCount() - 1);
    ASSERT_NE(last, nullptr);
    OG2BlockBands* bands = nullptr;
    bool owned = false;
    ASSERT_EQ(last->getBlockBands((int32_t)last->blockCount() - 1, bands, owned), CV_OK);
    // getBlockBands says through owned whether the caller must delete the result. keep does so at
    // the end of the loop body, after the last use of band, and holds null otherwise.
    std::unique_ptr<OG2BlockBands> keep(owned ? bands : nullptr);
    FileBand* band = static_cast<FileBand*>(bands->bands[0].get());
    uint32_t t = band->tileCount() - 1;
    // The last tile has no following offset to bound it, so its length has to come from where the
    // data ends: at the metadata if there is some, otherwise at the 2-byte trailer.
    uint32_t end = band->header().tileOffsets[t] + band->tileLength(t);
    EXPECT_EQ(end, withMetadata ? f.db->metadataOffset() : (uint32_t)bytes.size() - 2);
    const uint8_t* data = nullptr;
    ASSERT_EQ(band->readTile(t, data), CV_OK);
    EXPECT_EQ(data[band->tileLength(t)], 0xFF);  // the next item's marker comes along
    EXPECT_EQ(data[band->tileLength(t) + 1], withMetadata ? 0xD1 : 0xD9);
  }
}

// Three blocks of two sizes on one grid of 8-sample edges: A spans two
// cells of the top row.
og2test::Image irregularImage() {
  og2test::Image img;
  img.width = 16;
  img.height = 16;
  img.levelCount = 0;
  img.subbands.resize(1);
  const OG2Rect rects[] = {{0, 0, 15, 7}, {0, 8, 7, 15}, {8, 8, 15, 15}};
  // base keeps the blocks apart: the first holds 1 to 7, the second 11 to 17 and the third 21 to
  // 27, so a sample taken from the wrong block shows in its value.
  int32_t base = 1;
  for (const OG2Rect& r : rects) {
    og2test::Block b;
    b.rect = r;
    og2test::Band band;
    band.tileWidth = 5;
    band.tileHeight = 3;
    for (int32_t i = 0; i < r.width() * r.height(); ++i) band.coefficients.push_back(base + i % 7);
    base += 10;
    b.bands.push_back(band);
    img.subbands[0].blocks.push_back(b);
  }
  return img;
}

TEST(OG2Format, ABlockIsFoundThroughAnyCellItCovers) {
  OpenFile f(og2test::write(irregularImage()));
  ASSERT_EQ(f.status, CV_OK);
  OG2SubbandInfo& sb = *f.db->subband(0);
  EXPECT_EQ(sb.rowCount(), 2u);
  EXPECT_EQ(sb.colCount(), 2u);
  int32_t block = -1;
  EXPECT_TRUE(sb.blockAt(0, 1, block));
  EXPECT_EQ(block, 0);
  uint32_t row, col;
  EXPECT_TRUE(sb.findBlock(0, row, col));
  EXPECT_EQ(row * 10 + col, 0u);
  EXPECT_TRUE(sb.findBlock(2, row, col));
  EXPECT_EQ(row * 10 + col, 11u);
  struct Case {
    OG2Rect r;
    std::vector<int32_t> blocks;
  };
  // The second case touches the four cells of the grid but lists block 0 once, though two of those
  // cells belong to it. A rectangle outside the grid gives no block.
  const Case cases[] = {{{8, 0, 15, 7}, {0}}, {{4, 4, 11, 11}, {0, 1, 2}}, {{9, 9, 9, 9}, {2}},
                        {{12, 2, 13, 12}, {0, 2}}, {{20, 20, 30, 30}, {}}};
  for (const Case& c : cases) {
    OG2BlockIterator it(sb);
    it.start(c.r);
    std::vector<int32_t> seen;
    // The walk ends with CV_OK and a null pointer, so the loop tests both: the status for a
    // failure, the pointer for the end.
    OG2BlockBands* b = nullptr;
    while (it.next(b) == CV_OK && b) seen.push_back(b->block);
    EXPECT_EQ(seen, c.blocks) << c.r.x0 << "," << c.r.y0;
  }
  // A window on A's second cell decodes A's coefficients: one level, the
  // pixels are the dequantised values (step 1: q + 0.06, plus 0.5, cut).
  Decoded<uint8_t> part = decode<uint8_t>(f.db.get(), OG2Rect(8, 0, 15, 7), 0, 64);
  ASSERT_EQ(part.status, CV_OK);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      // Repeats the fill rule of irregularImage for the 16-wide block, moved 8 columns: at x = 0,
      // y = 0 it is 1 + 8 % 7 = 2, and 2.56 is cut to 2.
      int32_t q = 1 + (y * 16 + x + 8) % 7;
      EXPECT_EQ(part.planes[0][(size_t)y * 8 + x], (uint8_t)(q + 0.06f + 0.5f)) << x << "," << y;
    }
  Decoded<uint8_t> full = decodeAll(f.db.get());
  ASSERT_EQ(full.status, CV_OK);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x)
      EXPECT_EQ(part.planes[0][(size_t)y * 8 + x], full.planes[0][(size_t)y * 16 + x + 8]);
}

TEST(OG2Format, RegionArithmetic) {
  og2test::Image img = smallImage(400, 300, 2);
  img.hasRegion = true;
  int32_t region[4] = {10, 20, 109, 69};
  std::memcpy(img.region, region, sizeof region);
  img.levelOffset = 1;
  OpenFile f(og2test::write(img));
  ASSERT_EQ(f.status, CV_OK);
  const OG2DBInfo& db = *f.db;
  EXPECT_TRUE(db.hasRegion());
  EXPECT_EQ(db.levelOffset(), 1);
  struct Case {
    // Positive levels shift the corners: 109 >> 3 = 13. Level -1 doubles them and takes in the far
    // half of the last pixel, so 109 becomes 2 * 109 + 1 = 219.
    int32_t level;
    OG2Rect want;
  };
  // Level 0 of the file is level 1 of the image (200 x 150).
  for (Case c : {Case{0, {10, 20, 109, 69}}, Case{1, {5, 10, 54, 34}}, Case{3, {1, 2, 13, 8}},
                 Case{-1, {20, 40, 219, 139}}})
    EXPECT_EQ(db.regionAtLevel(c.level), c.want) << c.level;
  int32_t w, h;
  db.dimsAtLevel(1, w, h);
  EXPECT_EQ(w * 1000 + h, 50 * 1000 + 25);
  OG2Rect out;
  int32_t abs = 0;
  // The request is relative to the region, so (10, 20) is added to its corners. abs is the level
  // plus the file's level offset, 0 + 1.
  EXPECT_EQ(db.sceneRegion(OG2Rect(0, 0, 9, 9), 0, out, abs), CV_OK);
  EXPECT_EQ(out, OG2Rect(10, 20, 19, 29));
  EXPECT_EQ(abs, 1);
  // The region is 100 columns wide, so 99 is the last valid one. A request past either side is
  // refused, not clipped as the decoder does at the image edge.
  EXPECT_EQ(db.sceneRegion(OG2Rect(90, 0, 100, 9), 0, out, abs), CV_OG2_SUPPORT_TOO_LARGE);
  EXPECT_EQ(db.sceneRegion(OG2Rect(-1, 0, 5, 9), 0, out, abs), CV_OG2_SUPPORT_TOO_LARGE);
}

TEST(OG2Format, CountsSizesAndOffsetsNoEncoderWrites) {
  const std::vector<uint8_t> good = og2test::write(smallImage());
  const Layout lay(good);
  struct Case {
    const char* name;
    // Edits a fresh copy of the good file. Positions come from lay, which reads the unpatched
    // bytes, so the edit cannot disturb them.
    std::function<void(std::vector<uint8_t>&)> patch;
    // Band headers are read at decode time, so bad values in them pass the load and appear in the
    // second status.
    CV_STATUS load, decode;  // decode checked when the load succeeds
  };
  const uint32_t last = 3 * lay.levels;
  const Case cases[] = {
      {"band count 0", [](std::vector<uint8_t>& b) { put32(b, 7, 0); }, CV_OG2_READ, CV_OK},
      {"band count 300", [](std::vector<uint8_t>& b) { put32(b, 7, 300); }, CV_OG2_READ, CV_OK},
      {"40 levels", [](std::vector<uint8_t>& b) { put32(b, 11, 40); }, CV_OG2_READ, CV_OK},
      {"width 0", [](std::vector<uint8_t>& b) { put32(b, 15, 0); }, CV_OG2_READ, CV_OK},
      {"width 2 for 2 levels", [](std::vector<uint8_t>& b) { put32(b, 15, 2); }, CV_OG2_READ, CV_OK},
      {"huge metadata offset",
       [](std::vector<uint8_t>& b) {
         // Replace FF D3 by a metadata pointer far beyond the file.
         b.insert(b.begin() + 51, {0xFF, 0xD0, 0xF0, 0, 0, 0});
         // The six inserted bytes push the sub-bands back, so the 7 offsets in the table, which
         // ends at byte 51, are raised by the same amount.
         for (int i = 0; i < 7; ++i) put32(b, 23 + 4 * i, be32(b, 23 + 4 * i) + 6);
       },
       CV_OG2_READ, CV_OK},
      {"sub-band marker", [&](std::vector<uint8_t>& b) { b[lay.subband(2) + 1] = 0xAD; }, CV_OG2_BAD_MARKER, CV_OK},
      {"block count beyond the file", [&](std::vector<uint8_t>& b) { put32(b, lay.subband(1) + 4, 0x10000000); },
       CV_OG2_READ, CV_OK},
      {"band offset beyond the sub-band",
       [&](std::vector<uint8_t>& b) { put32(b, lay.record(1, 0), lay.subband(2) + 100); }, CV_OG2_READ, CV_OK},
      {"reversed block", [&](std::vector<uint8_t>& b) { put32(b, lay.record(1, 0) + 12, 0xFFFFFFFF); }, CV_OG2_READ,
       CV_OK},
      {"overlapping blocks",
       [&](std::vector<uint8_t>& b) {
         for (int i = 0; i < 4; ++i) put32(b, lay.record(last, 1) + 4 + 4 * i, be32(b, lay.record(last, 0) + 4 + 4 * i));
       },
       CV_OG2_READ, CV_OK},
      {"reversed region",
       [](std::vector<uint8_t>& b) {
         // x0 is 9 and x1 is 3. The record is 2 marker bytes and five words, 22 bytes, the amount
         // added to the offsets below.
         b.insert(b.begin() + 51, {0xFF, 0xD2, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 0});
         for (int i = 0; i < 7; ++i) put32(b, 23 + 4 * i, be32(b, 23 + 4 * i) + 22);
       },
       CV_OG2_READ, CV_OK},
      {"band marker", [&](std::vector<uint8_t>& b) { b[lay.band(0, 0, 0) + 1] = 0xAB; }, CV_OK, CV_OG2_BAD_MARKER},
      {"tile width 0", [&](std::vector<uint8_t>& b) { put32(b, lay.stepAt(0, 0, 0) + 4, 0); }, CV_OK, CV_OG2_READ},
      {"step not a number", [&](std::vector<uint8_t>& b) { put32(b, lay.stepAt(0, 0, 0), 0x7FC00000); }, CV_OK,
       CV_OG2_READ},
      {"tile offsets going backwards",
       [&](std::vector<uint8_t>& b) {
         // Points the second tile one byte before the first, so the first would have a length of
         // -1.
         uint32_t at = lay.stepAt(0, 0, 0) + 12;
         put32(b, at + 4, be32(b, at) - 1);
       },
       CV_OK, CV_OG2_READ},
      {"tile offset beyond the band",
       [&](std::vector<uint8_t>& b) { put32(b, lay.stepAt(0, 0, 0) + 12, 0xFFFFFF00); }, CV_OK, CV_OG2_READ},
      {"tile data cut short",
       [&](std::vector<uint8_t>& b) {
         uint32_t at = lay.stepAt(0, 0, 0) + 12;
         put32(b, at + 4, be32(b, at) + 3);  // first tile 3 bytes long
       },
       CV_OK, CV_OG2D_DECODE},
      {"tile marker", [&](std::vector<uint8_t>& b) { b[be32(b, lay.stepAt(0, 0, 0) + 12) + 1] = 0xA4; }, CV_OK,
       CV_OG2D_NO_TILE_MARKER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.patch(bytes);
    OpenFile f(bytes);
    EXPECT_EQ(f.status, c.load);
    if (f.status == CV_OK) {
      EXPECT_EQ(decodeAll(f.db.get()).status, c.decode);
    }
  }
}

}  // namespace
