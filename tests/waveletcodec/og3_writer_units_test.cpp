// The pieces of the writer on their own: plane-writer bytes, the pipe-order
// check at the writer, slope bins and words of the optimiser, the
// distortion weighting, and the area and encode masks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIScene.h"
#include "waveletcodec/og3/OG3PlaneData.h"
#include "waveletcodec/og3writer/OG3AreaMasks.h"
#include "waveletcodec/og3writer/OG3EncoderTool.h"
#include "waveletcodec/og3writer/OG3PacketWriter.h"
#include "waveletcodec/og3writer/OG3RateOptimiser.h"

namespace Corvane {
namespace {

// Exercises the writer's parts one at a time on images small enough for expected bytes and
// positions to be worked out by hand. Plane writers write into a memory stream and are driven in a
// fixed order: begin, beginSubblock, skips and chunks until the 32 slots are used up, then end.
// The optimisers sit in front of such a writer and are handed whole subblocks in pipe order, once
// per pass. The mask tests instead feed pixel sets through a small mask source and look at which
// subblocks and coefficients they reach.
typedef std::vector<uint8_t> Bytes;

Bytes streamBytes(CVIODynamicMemStream& m) { return Bytes(m.getBuffer(), m.getBuffer() + m.getLength()); }

// The payload is one byte value repeated, so a test can recognise a chunk's bytes in the finished
// stream. The word is the upper half of a 32-bit float: 0x3F80 stands for 1.0.
void setChunk(SubblockChunk& c, uint32_t length, uint16_t word, bool f, uint8_t fill) {
  uint8_t* p = (uint8_t*)std::malloc(length);
  std::memset(p, fill, length);
  c.set(p, true, length, word, f);
}

// A 3 x 3 grey image without levels: one subblock of 32 slots.
OG3ImageInfo tinyRecord(uint16_t bands = 1) { return OG3ImageInfo(0, 0, 3, 3, 8, bands, 32, 5, 0, 255, 1, 1, 1); }

// One row per plane layout to write. An empty expected body does not mean the bytes go unchecked:
// chunk40 and dataFirst are compared by name at the end of the loop.
struct PlaneCase {
  const char* name;
  uint32_t layout;
  bool words;
  int32_t keyWidth;
  int32_t chunkPlane;       // -1: no data chunk
  uint32_t chunkLength;
  Bytes expected;           // the whole planeset body; empty: only the status counts
  // What writeChunk must return. It has no effect when chunkPlane is -1, since no chunk is written
  // then.
  CV_STATUS chunkStatus;
};

// The expected bytes fit a code with five low bits, a flag 0x20 and a further byte counting 32s. A
// skip of 32 becomes 20 01, and a chunk of 40 bytes (8 + 32) becomes A8 01, with 0x80 marking a
// chunk. Shorter values need one byte, such as 1C for a skip of 28.
TEST(OG3PlaneWriter, BodyBytes) {
  const PlaneCase cases[] = {
      // Only absent slots: ordering, layout, chunk count 0, one skip run of 32.
      {"absent", OG3_LAYOUT_INTERLEAVED, true, 0, -1, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x01}, CV_OK},
      // A 40-byte chunk without F at plane 3: skip 3, header A8 01, the word,
      // the payload, skip 28.
      {"chunk40", OG3_LAYOUT_INTERLEAVED, true, 0, 3, 40, {}, CV_OK},
      {"keyWidth3", OG3_LAYOUT_INTERLEAVED, true, 3, 3, 40, {}, CV_OG3_WRITE},
      {"dataFirst", OG3_LAYOUT_DATA_FIRST, false, 0, 0, 5, {}, CV_OK},
  };
  for (const PlaneCase& c : cases) {
    SCOPED_TRACE(c.name);
    OG3ImageInfo info = tinyRecord();
    CVIODynamicMemStream out;
    out.initialize(256, 2.0f);
    out.open();
    OG3FilePacketWriter pw(&out, OG3FileVersion::v113(), false);
    std::unique_ptr<OG3PlaneWriter> w(pw.makePlaneWriter(info, OG3_ORDERING_PIPE, (int32_t)c.layout, c.words,
                                                          c.keyWidth, nullptr));
    ASSERT_TRUE(w);
    ASSERT_EQ(w->begin(), CV_OK);
    OG3ChunkPos pos;
    // The image has no levels and fits one block, so the default position names its only subblock.
    ASSERT_EQ(w->beginSubblock(pos), CV_OK);
    SubblockChunk chunk;
    if (c.chunkPlane >= 0) {
      setChunk(chunk, c.chunkLength, 0x3F80, false, 0xAB);
      // For dataFirst this is a skip of 0, which must be accepted and leave no trace: the index
      // checked below starts directly with the chunk header 85.
      ASSERT_EQ(w->skip((uint64_t)c.chunkPlane), CV_OK);
      ASSERT_EQ(w->writeChunk(chunk), c.chunkStatus);
      // After a refused chunk the 32 slots can no longer be filled, so end() and the byte checks
      // would have nothing to say.
      if (c.chunkStatus != CV_OK) continue;
      // The chunk uses one slot itself: 3 skipped, 1 written and 28 skipped make 32.
      ASSERT_EQ(w->skip(31 - (uint64_t)c.chunkPlane), CV_OK);
    } else {
      ASSERT_EQ(w->skip(32), CV_OK);
    }
    ASSERT_EQ(w->end(), CV_OK);
    const Bytes body = streamBytes(out);
    if (!c.expected.empty()) {
      EXPECT_EQ(body, c.expected);
    }
    if (std::string(c.name) == "chunk40") {
      Bytes want = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x03, 0xA8, 0x01, 0x3F, 0x80};
      want.insert(want.end(), 40, 0xAB);
      want.push_back(0x1C);
      EXPECT_EQ(body, want);
    }
    if (std::string(c.name) == "dataFirst") {
      // Ordering, layout, count 1, index offset; payload; index: header 85,
      // skip run 31.
      ASSERT_EQ(body.size(), 2u + 16 + 5 + 2);
      uint64_t count = 0, offset = 0;
      // Both fields are 64-bit big-endian, the count at bytes 2 to 9 and the offset at 10 to 17.
      // The comma keeps the two updates in one loop statement. Here the offset comes to 23: 18
      // bytes of header plus 5 of payload, counted from the ordering byte.
      for (int i = 0; i < 8; ++i) count = count << 8 | body[2 + i], offset = offset << 8 | body[10 + i];
      EXPECT_EQ(count, 1u);
      // An assertion rather than an expectation, because a wrong offset would make the next line
      // read past the vector.
      ASSERT_LT(offset, body.size());
      EXPECT_EQ(body[offset], 0x85) << "the first chunk header at the ordering byte plus the offset";
      EXPECT_EQ(body[offset + 1], 0x1F);
    }
  }
}

// The writer compares each announced subblock with the next one it expects. A refusal must leave
// its state as it was, which is shown by the first subblock still being accepted after the second
// was turned down.
TEST(OG3PlaneWriter, RefusesSubblocksOutOfPipeOrderAndIncompletePlanes) {
  // 40 x 40, one level, block 16: 4 + 4 * 4 subblocks; pipe order starts
  // with the finest level's first block row.
  OG3ImageInfo info(0, 1, 40, 40, 16, 1, 32, 5, 0, 255, 1, 1, 1);
  std::unique_ptr<OrderingPipe> order(OrderingPipe::create(16, 1, 40, 40));
  CVIODynamicMemStream out;
  out.initialize(256, 2.0f);
  out.open();
  OG3InterleavedPlaneWriter w(&out, info, OG3_ORDERING_PIPE, true, 0, nullptr);
  ASSERT_EQ(w.begin(), CV_OK);
  uint32_t s, r, c;
  // positionOf turns a place in the pipe order into subband, row and column; subblockIndex then
  // flattens row and column into the index that a chunk position carries.
  ASSERT_TRUE(order->positionOf(0, s, r, c));
  OG3ChunkPos first;
  first.subband = (uint8_t)s;
  first.index = info.subblockIndex(s, r, c);
  ASSERT_TRUE(order->positionOf(1, s, r, c));
  OG3ChunkPos second;
  second.subband = (uint8_t)s;
  second.index = info.subblockIndex(s, r, c);
  EXPECT_EQ(w.beginSubblock(second), CV_OG3_INTERNAL) << "the second subblock of the order before the first";
  SubblockChunk chunk;
  setChunk(chunk, 4, 0, false, 1);
  // The refused announcement opened no subblock, so there is nowhere to put the chunk. The same
  // chunk object is written successfully two lines further on.
  EXPECT_EQ(w.writeChunk(chunk), CV_OG3_INTERNAL) << "no subblock announced";
  ASSERT_EQ(w.beginSubblock(first), CV_OK);
  EXPECT_EQ(w.writeChunk(chunk), CV_OK);
  // One slot of 20 x 32 = 640 has been filled by now.
  EXPECT_EQ(w.end(), CV_OG3_INTERNAL) << "a plane that does not cover every slot";
}

TEST(OG3Optimiser, WordsSlopesAndKinds) {
  EXPECT_EQ(og3ScaleWord(0x3F80, 2.0f), 0x4000) << "1.0 times an area weight of 2";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct {
    double slope;
    // The key is the upper half of the slope as a 32-bit float, so 1.0 (0x3F800000) gives 0x3F80.
    // Infinity is held at 0x7F7F, the highest finite key, while NaN, negative and zero slopes
    // share key 0 and so sort last.
    uint16_t key;
  } keys[] = {{nan, 0}, {-3.0, 0}, {0.0, 0}, {1.0, 0x3F80}, {std::numeric_limits<double>::infinity(), 0x7F7F}};
  for (auto& k : keys) EXPECT_EQ(og3SlopeKey(k.slope), k.key) << k.slope;

  OG3ImageInfo info = tinyRecord();
  OG3EncodeParams p(info, nullptr, nullptr);
  EXPECT_EQ(p.kind(), OG3_OPT_LOSSLESS) << "defaults: no target, lossless";
  p.targetSize = 1000;
  // kind() follows the fields as they stand at each call: the same object goes from lossless to
  // one-pass to two-pass as they are set.
  EXPECT_EQ(p.kind(), OG3_OPT_ONE_PASS);
  p.twoPass = true;
  EXPECT_EQ(p.kind(), OG3_OPT_TWO_PASS);
  EXPECT_EQ(p.setAreaWeight(-1), CV_OG3_BAD_ARGUMENT);
}

// With equal costs of 13, the reduction per byte runs 100/13 = 7.7, 220/26 = 8.5, 221/39 = 5.7, so
// the first run ends at pass 3. Starting again after 3 it is 1/13 = 0.08, then 81/26 = 3.1, so
// pass 4 is taken along for the sake of pass 5.
TEST(OG3Optimiser, CandidatesRunWhileTheSlopeHolds) {
  // Passes 2..5 set; pass 4 brings almost nothing, pass 5 a lot: the run
  // from nothing takes passes 2-3, stops before 4 (its slope falls) and a
  // negative reduction is taken to the band's end when that fits.
  SubblockChunk slots[32];
  const uint32_t len[] = {10, 10, 10, 10};
  for (int p = 2; p <= 5; ++p) setChunk(slots[p], len[p - 2], 0, false, 0);
  OG3OptBand band;
  // The band only points at this local array, so the slots must outlive it.
  band.slots = slots;
  const double red[] = {100, 120, 1, 80};
  // 13 is the 10 payload bytes plus a one-byte header and the two-byte word.
  for (int p = 2; p <= 5; ++p) band.reduction[p] = red[p - 2], band.cost[p] = 13;
  OG3OptCandidate c;
  // The second argument is the last pass already taken, -1 for none, and the third the bytes still
  // available. 1 << 20 is far more than the whole band needs, so only the slopes decide here.
  ASSERT_TRUE(og3NextCandidate(band, -1, 1 << 20, false, c));
  EXPECT_EQ(c.end, 3);
  EXPECT_EQ(c.bytes, 14 + 13) << "the first chunk pays one byte for the skip run before it";
  ASSERT_TRUE(og3NextCandidate(band, 3, 1 << 20, false, c));
  EXPECT_EQ(c.end, 5) << "4 then 5: the slope rises again";
  EXPECT_FALSE(og3NextCandidate(band, 5, 1 << 20, false, c));
  // The cheapest possible run costs 14 bytes, above the 10 on offer.
  EXPECT_FALSE(og3NextCandidate(band, -1, 10, false, c)) << "not even one chunk fits";
  // The four reductions now sum to 71, yet the slope must come out as 0: the losing start decides,
  // not the total.
  band.reduction[2] = -5;
  band.reduction[3] = -5;
  ASSERT_TRUE(og3NextCandidate(band, -1, 1 << 20, false, c));
  EXPECT_EQ(c.slope, 0.0);
  EXPECT_EQ(c.end, 5) << "nothing is gained by stopping inside";
}

// Subblocks whose chunk words are not numbers never buy bytes ahead of real
// reductions, in either optimiser, and the plane stays within its budget.
TEST(OG3Optimiser, WordsThatAreNotNumbersComeLast) {
  OG3ImageInfo info(0, 1, 64, 64, 32, 1, 32, 5, 0, 255, 1, 1, 1);  // 5 subblocks of one band
  info.distortionRecords = 1;
  std::unique_ptr<OrderingPipe> order(OrderingPipe::create(32, 1, 64, 64));
  // All three have the exponent bits set and a non-zero fraction within the upper half, so they
  // are NaN whatever the lower half holds. 0x7F80 would be infinity instead.
  const uint16_t nanWords[] = {0x7FC0, 0xFFC1, 0x7F81};
  for (bool twoPass : {false, true}) {
    SCOPED_TRACE(twoPass ? "two-pass" : "one-pass");
    CVIODynamicMemStream out;
    out.initialize(4096, 2.0f);
    out.open();
    OG3InterleavedPlaneWriter w(&out, info, OG3_ORDERING_PIPE, true, 0, nullptr);
    OG3EncodeParams p(info, nullptr, nullptr);
    // The target must be too small for the real chunks alone: 4 subblocks of 12 chunks at 13 bytes
    // are 624 bytes. With room to spare, the chunks without numbers could rightly be written too
    // and the test would prove nothing.
    p.targetSize = 400;
    p.twoPass = twoPass;
    std::unique_ptr<OG3OptAlg> opt(createOptimiser(p, &w));
    ASSERT_TRUE(opt);
    // The plane is begun and ended once, outside the pass loop, however many passes the optimiser
    // asks for.
    ASSERT_EQ(w.begin(), CV_OK);
    std::vector<OG3ChunkPos> seen;
    for (int32_t pass = 0; pass < opt->passes(); ++pass) {
      ASSERT_EQ(opt->beginPass(pass), CV_OK);
      for (uint64_t q = 0; q < info.totalSubblocks(); ++q) {
        uint32_t s, r, c;
        ASSERT_TRUE(order->positionOf(q, s, r, c));
        OG3ChunkPos pos;
        pos.subband = (uint8_t)s;
        pos.index = info.subblockIndex(s, r, c);
        // addSubblock takes the slots over, so each pass has to build them afresh. The values are
        // the same every time, which lets a threshold found in the first pass hold for the second.
        std::unique_ptr<SubblockChunk[]> slots(new SubblockChunk[32]);
        for (int pl = 20; pl < 32; ++pl) {
          // Subblock 2's words are not numbers; the others fall by plane.
          const float v = 1000.0f / (float)pl;
          uint32_t bits;
          std::memcpy(&bits, &v, 4);
          // The fill byte is the subblock's place in the order, which makes its payload traceable
          // in the output. Plane 20 gives 1000 / 20 = 50.0 and the word 0x4248; plane 31 gives
          // about 32.26 and 0x4201.
          setChunk(slots[pl], 10, q == 2 ? nanWords[pl % 3] : (uint16_t)(bits >> 16), false, (uint8_t)q);
        }
        ASSERT_EQ(opt->addSubblock(pos, std::move(slots), 1.0f), CV_OK);
      }
      ASSERT_EQ(opt->endPass(), CV_OK);
      if (twoPass && pass == 0) {
        // The cast relies on a target size together with twoPass selecting this class. The
        // threshold is examined after the first pass, before the second uses it.
        auto* tp = static_cast<OG3OptAlgTwoPass*>(opt.get());
        ASSERT_FALSE(tp->takesAll());
        EXPECT_LE(tp->thresholdKey(), 0x7F7F) << "the threshold is a finite bin";
        EXPECT_GT(tp->thresholdKey(), 0) << "real reductions lie above it";
      }
    }
    ASSERT_EQ(w.end(), CV_OK);
    EXPECT_LE(w.bytesWritten(), 400);
    EXPECT_EQ(opt->bytesAccounted(), w.bytesWritten()) << "the optimiser counts every byte of the plane";
    // Subblock 2's chunks carry payload bytes 0x02: none was written.
    const Bytes body = streamBytes(out);
    // A 2 can also turn up in headers or skip runs, so a few are tolerated. A single chunk of
    // subblock 2 would bring ten and fail the check.
    size_t twos = 0;
    for (uint8_t b : body) twos += b == 2;
    EXPECT_LT(twos, 10u) << "no chunk of the subblock without numbers";
    EXPECT_GT(w.dataChunks(), 10u);
  }
}

TEST(OG3Optimiser, DistortionWeighting) {
  struct Case {
    uint32_t model, code2, transform;
    // Two colour set-ups with three bands each; code2 decides below which chroma rule is expected.
    uint16_t bands;
  } cases[] = {{10, 8, 10, 3}, {5, 5, 1, 3}};
  for (const Case& c : cases) {
    OG3ImageInfo info(0, 3, 64, 64, 16, c.bands, 32, 5, 0, 255, c.model, c.code2, c.transform);
    OG3EncodeParams p(info, nullptr, nullptr);
    p.weight = 2.0f;
    p.kWeight = 2.0f;
    MSEAdjuster a;
    for (float fb : {1.0f, 2.0f}) {
      p.frequencyBalance = fb;
      // prepare must run again after each change of the parameters. With a balance of 2 the three
      // levels come out as l1, l1 / 2 and l1 / 4.
      ASSERT_EQ(a.prepare(p), CV_OK);
      // Subbands 1 (coarsest level), 5 and 9: each finer level divided by fb.
      const double l1 = a.adjust(1.0, 1, 1, 10, 1, 256), l2 = a.adjust(1.0, 5, 1, 10, 1, 256),
                   l3 = a.adjust(1.0, 9, 1, 10, 1, 256);
      EXPECT_DOUBLE_EQ(l1, a.adjust(1.0, 0, 1, 10, 1, 256));
      EXPECT_DOUBLE_EQ(l2, l1 / fb);
      EXPECT_DOUBLE_EQ(l3, l1 / fb / fb);
    }
    // Both values use subband 3, so the frequency balance left from the loop cancels out. The luma
    // weight of 2 is divided away before the RGB ratio is compared with 0.509117 squared, about
    // 0.2592.
    const double luma = a.adjust(1.0, 3, 0, 7, 1, 256), chroma = a.adjust(1.0, 3, 1, 7, 1, 256);
    if (c.code2 == 8)
      EXPECT_NEAR(chroma / (luma / 2.0), 0.509117 * 0.509117, 1e-6) << "RGB: chroma at 0.509117^2 before the weight";
    else
      EXPECT_DOUBLE_EQ(chroma, luma) << "multispectral bands count alike";
  }
}

// A mask source of a fixed set of pixels (in the scene's coordinates).
class PixelMask : public CVIMaskSource {
 public:
  struct Px {
    int32_t x, y;
  };
  explicit PixelMask(std::vector<Px> px, bool all = false) : m_px(std::move(px)), m_all(all) {}
  // Pixels are matched against row numbers counted from the scene's top, so they suit scenes
  // starting at the image origin. A row without pixels is never set, and masked() treats such a
  // row as empty.
  CV_STATUS getSceneMask(const CVIScene& scene, CVISpanMask& out) override {
    const int32_t w = (int32_t)scene.getWidth(), h = (int32_t)scene.getHeight();
    CV_STATUS st = out.setRowCount(h);
    if (st) return st;
    for (int32_t r = 0; r < h; ++r) {
      CVISpanListBuilder b;
      if (m_all) b.append(0, w - 1);
      for (const Px& p : m_px)
        if (p.y == r) b.append(p.x, p.x);
      if (b.getCount()) out.setRow(r, b.createList());
    }
    return CV_OK;
  }

 private:
  std::vector<Px> m_px;
  bool m_all;
};

// Both ends of a span belong to it, in line with the append(0, w - 1) used for a full row.
bool masked(const SubbandMask& m, int32_t x, int32_t y) {
  const CVISpanList* l = m.mask.getRow(y);
  if (!l) return false;
  for (const CVISpan& s : *l)
    if (s.start <= x && x <= s.end) return true;
  return false;
}

TEST(OG3AreaMasks, WholeMaskCoversEverySubblockFully) {
  // 70 x 45 halves to 35 x 23 and then 18 x 12, so blocks of 16 are cut off at the right and lower
  // edges. Those partial subblocks must still count as fully covered.
  OG3ImageInfo info(0, 2, 70, 45, 16, 1, 32, 5, 0, 255, 1, 1, 1);
  PixelMask all({}, true);
  OG3SubblockMaskLocator loc(info);
  ASSERT_EQ(loc.init(&all, 0, 2), CV_OK);
  EXPECT_DOUBLE_EQ(loc.coveredFraction(), 1.0);
  for (uint32_t s = 0; s < info.subbandCount(); ++s)
    for (uint32_t i = 0; i < info.subblocksInSubband(s); ++i) {
      OG3ChunkPos p;
      p.subband = (uint8_t)s;
      p.index = i;
      EXPECT_TRUE(loc.covers(p)) << s << "/" << i;
      EXPECT_FALSE(loc.straddles(p)) << s << "/" << i;
      EXPECT_FLOAT_EQ(loc.weight(p), 1.0f) << s << "/" << i;
    }
}

// Low-pass coefficient k sits at pixel 2k and high-pass k at 2k + 1. Pixel 21 therefore lies
// between low-pass 10 and 11, and pixel 20 between high-pass 9 and 10. The test asks for at least
// these coefficients; a wider marking also passes.
TEST(OG3AreaMasks, OnePixelMarksTheSynthesisNeighbourhood) {
  OG3ImageInfo info(0, 2, 64, 64, 16, 1, 32, 5, 0, 255, 1, 1, 1);
  struct Case {
    int32_t x, y;
    uint32_t subband;  // finest level: 5 LL, 6 HL, 7 LH, 8 HH
    int32_t cx, cy;    // the 2 x 2 block's upper-left coefficient
  } cases[] = {{21, 13, 5, 10, 6}, {20, 12, 8, 9, 5}, {21, 13, 6, 9, 6}, {21, 12, 7, 10, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " subband " << c.subband);
    PixelMask one({{c.x, c.y}});
    OG3SubblockMaskLocator loc(info);
    ASSERT_EQ(loc.init(&one, 0, 2), CV_OK);
    for (uint32_t s = 5; s <= 8; ++s) ASSERT_TRUE(loc.subbandMask(s) && !loc.subbandMask(s)->empty()) << s;
    const SubbandMask& m = *loc.subbandMask(c.subband);
    for (int32_t dy = 0; dy < 2; ++dy)
      for (int32_t dx = 0; dx < 2; ++dx)
        EXPECT_TRUE(masked(m, c.cx + dx, c.cy + dy)) << c.cx + dx << "," << c.cy + dy;
    // One pixel of 64 x 64 is about 0.00024 of the image.
    EXPECT_LT(loc.coveredFraction(), 0.001);
  }
}

TEST(OG3AreaMasks, RectangleOfTheWholeRegionKeepsNoLocator) {
  OG3ImageInfo info(0, 2, 64, 48, 16, 1, 32, 5, 0, 255, 1, 1, 1);
  OG3EncodeParams p(info, nullptr, nullptr);
  // Rectangles include their last column and row, so 63 and 47 name the whole 64 x 48 image, and
  // an area equal to everything is dropped. By the same count, 8 to 31 by 8 to 23 is 24 x 16
  // pixels, an eighth of the image.
  ASSERT_EQ(p.setAreaRect(OG3Rect{0, 0, 63, 47}, 0, 2, true), CV_OK);
  EXPECT_FALSE(p.hasArea());
  ASSERT_EQ(p.setAreaRect(OG3Rect{8, 8, 31, 23}, 0, 2, true), CV_OK);
  EXPECT_TRUE(p.hasArea());
  EXPECT_TRUE(p.extentDiffers);
  EXPECT_NEAR(p.areaFraction(), 24.0 * 16 / (64 * 48), 1e-12);
  EXPECT_EQ(p.setAreaRect(OG3Rect{8, 8, 64, 23}, 0, 2, true), CV_OG3_BAD_ARGUMENT) << "beyond the image";
}

TEST(OG3AreaMasks, EncodeMasksOfAnOddWidth) {
  // 33 columns split into 17 low-pass and 16 high-pass ones, so the inclusive right bounds are 16
  // and 15. The height of 20 is even and splits equally.
  OG3ImageInfo info(0, 1, 33, 20, 16, 1, 32, 5, 0, 255, 1, 1, 1);
  PixelMask all({}, true);
  std::vector<SubbandMask> masks;
  ASSERT_EQ(og3BuildEncodeMasks(info, all, masks), CV_OK);
  ASSERT_EQ(masks.size(), 5u);
  // Horizontally low-pass masks (LL 1, LH 3) one column wider than the
  // high-pass ones (HL 2, HH 4).
  EXPECT_EQ(masks[1].bounds.x1, 16);
  EXPECT_EQ(masks[3].bounds.x1, 16);
  EXPECT_EQ(masks[2].bounds.x1, 15);
  EXPECT_EQ(masks[4].bounds.x1, 15);
  EXPECT_EQ(masks[0].bounds, masks[1].bounds);
}

TEST(OG3EncoderTool, WindowAndExtraRange) {
  int32_t low, high;
  og3CoefficientWindow(0, 255, low, high);
  // The window is centred on the middle of the sample range, 128 for 0 to 255, and reaches 2^25 to
  // either side, less one at the top.
  EXPECT_EQ(low, 128 - (1 << 25));
  EXPECT_EQ(high, 128 + (1 << 25) - 1);
  EXPECT_EQ(og3ExtraRangeCount(7, 7, low, high), -50) << "a single value";
  // Has to be computed before the next call overwrites low and high with the 16-bit window.
  const int32_t n8 = og3ExtraRangeCount(0, 255, low, high);
  og3CoefficientWindow(-32768, 32767, low, high);
  const int32_t n16 = og3ExtraRangeCount(-32768, 32767, low, high);
  EXPECT_GT(n8, n16) << "wider ranges leave the window after fewer levels";
  EXPECT_GE(n16, 0);
  // The shorter side decides. The three results fit the whole part of its base-2 logarithm less 4:
  // 31 gives 4 - 4 = 0, 32 gives 5 - 4 = 1 and 1024 gives 10 - 4 = 6.
  EXPECT_EQ(og3DefaultLevelCount(31, 500), 0u);
  EXPECT_EQ(og3DefaultLevelCount(32, 500), 1u);
  EXPECT_EQ(og3DefaultLevelCount(1024, 2000), 6u);
}

}  // namespace
}  // namespace Corvane
