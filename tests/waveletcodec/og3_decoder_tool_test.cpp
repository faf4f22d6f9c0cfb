// The decoder tool as an image stage over coded files on disk: whole images
// and regions at every level, strip heights, memory models, extracts,
// georeferencing and pixel properties, scenes partly outside the valid
// region and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imagepipeline/core/CVIGeoCoord.h"
#include "support/io_tempdir.h"
#include "waveletcodec/og3/OG3DecoderTool.h"
#include "waveletcodec/og3/OG3Lock.h"
#include "waveletcodec/og3_coded_file.h"
#include "waveletcodec/og3_decode_helpers.h"

namespace Corvane {
namespace {

using testing::CodedSpec;
using testing::OpenedOG3;

// Codes the image in memory and stores it under the test's temporary directory, returning the path
// that the tests open. A failed write is recorded with EXPECT rather than ASSERT, because gtest's
// ASSERT macros need a function that returns void.
std::string writeCoded(const IoTempDir& dir, const std::string& name, const CodedSpec& spec,
                       const std::vector<int32_t>& img) {
  std::vector<uint8_t> bytes = testing::codeFile(spec, img);
  EXPECT_TRUE(dir.write(name, std::string(bytes.begin(), bytes.end())));
  return dir.file(name);
}

// Computes the expected image of level k straight from the source samples, so nothing of the
// decoder enters the reference. The value range of the sample type goes in as lo and hi; the size
// of the level comes back in w and h.
std::vector<int32_t> lowLowAt(const CodedSpec& spec, const std::vector<int32_t>& img, uint8_t k, int32_t& w,
                              int32_t& h) {
  int32_t lo, hi;
  testing::sampleRange(spec.sampleType, lo, hi);
  return testing::forwardLowLow(img, spec.width, spec.height, spec.bands, k, lo, hi, w, h);
}

// One image shape for the exhaustive level test; specOf() copies each field except the name, which
// serves as the trace label and the file name.
struct LosslessCase {
  const char* name;
  uint32_t width, height;
  uint16_t bands;
  uint32_t sampleType;
  uint8_t levels;
  uint16_t blockSize;
  bool words;
};

// The sizes are mostly odd, so halving has to round up: a width of 61 goes 61, 31, 16, 8 over
// three levels. Band counts of 1, 3, 4 and 7, signed and unsigned types and one file with words
// off are mixed in.
const LosslessCase kLossless[] = {
    {"gray8", 61, 47, 1, 5, 3, 16, true},
    {"rgb16", 37, 29, 3, 7, 2, 8, true},
    {"four_int16", 45, 33, 4, 8, 2, 16, true},
    {"seven8", 23, 19, 7, 5, 1, 8, true},
    {"rgb8_no_words", 50, 31, 3, 5, 3, 8, false},
    {"int8_tall", 9, 70, 1, 6, 1, 4, true},
};

// Fields that LosslessCase doesn't have, such as lock, geo and extract, keep the defaults of
// CodedSpec.
CodedSpec specOf(const LosslessCase& c) {
  CodedSpec s;
  s.width = c.width, s.height = c.height, s.bands = c.bands, s.sampleType = c.sampleType;
  s.levels = c.levels, s.blockSize = c.blockSize, s.words = c.words;
  return s;
}

// Every level of every image, in both memory models and at several strip
// heights, equals the forward pipeline's low-low band (the source itself at
// full resolution); one level coarser is refused.
TEST(OG3DecoderTool, EveryLevelEqualsTheForwardLowLowBand) {
  IoTempDir dir;
  for (const LosslessCase& c : kLossless) {
    SCOPED_TRACE(c.name);
    const CodedSpec spec = specOf(c);
    const std::vector<int32_t> img = testing::codedPattern(spec, 11);
    const std::string path = writeCoded(dir, std::string(c.name) + ".ovx", spec, img);
    // Holds the full-resolution result of each memory model, indexed by mi, so that the two can be
    // compared with each other after the loop.
    std::vector<int32_t> byModel[2];
    int mi = 0;
    for (int32_t model : {OG3_MEMORY_MODEL_FULL, OG3_MEMORY_MODEL_PARTIAL}) {
      OpenedOG3 f(path, model);
      ASSERT_EQ(f.status, CV_OK);
      OG3DecoderTool& tool = *f.tool.get();
      EXPECT_EQ(tool.getWidth(), c.width);
      EXPECT_EQ(tool.getHeight(), c.height);
      EXPECT_EQ(tool.getNumBands(), c.bands);
      EXPECT_EQ(tool.getDataType(), dataTypeFromSampleType(c.sampleType));
      // The coarsest magnification is 2 to the minus levels: with three levels it is 0.125.
      EXPECT_EQ(tool.getMinMagnification(), std::ldexp(1.0, -c.levels));
      for (uint8_t k = 0; k <= c.levels; ++k) {
        SCOPED_TRACE(k);
        int32_t w, h;
        const std::vector<int32_t> expected = lowLowAt(spec, img, k, w, h);
        const double mag = std::ldexp(1.0, -k);
        uint32_t dw, dh;
        // The size reported by the tool must agree with the one the forward transform gave, since
        // w and h from lowLowAt() also set the scene read below.
        ASSERT_EQ(tool.getDimsAtMag(mag, dw, dh), CV_OK);
        EXPECT_EQ((int32_t)dw, w);
        EXPECT_EQ((int32_t)dh, h);
        // Strip height must not change a single sample. 16 is the tool's default, 5 leaves a
        // shorter last strip for most heights, and 1 makes every row its own strip.
        for (int32_t strip : {16, 5, 1}) {
          ASSERT_EQ(tool.setStripHeight(strip), CV_OK);
          std::vector<int32_t> got;
          ASSERT_EQ(testing::readScene(tool, CVIScene(0, 0, w, h, mag), got), CV_OK) << "strip " << strip;
          ASSERT_EQ(got, expected) << "model " << model << " strip " << strip;
          // One result per model is enough here, as the other strip heights have just been
          // compared with the same expected image.
          if (k == 0 && strip == 16) byModel[mi] = got;
        }
        ASSERT_EQ(tool.setStripHeight(16), CV_OK);
      }
      // One level coarser than the file has: the stage refuses the
      // magnification, the tool the scene.
      const double coarser = std::ldexp(1.0, -(c.levels + 1));
      std::vector<int32_t> got;
      // A one-pixel scene is used so that only the magnification can be the reason for the
      // refusal.
      EXPECT_EQ(testing::readScene(tool, CVIScene(0, 0, 1, 1, coarser), got), CV_IMG_MAG_OUT_OF_RANGE);
      EXPECT_EQ(tool.decodeBegin(CVIScene(0, 0, 1, 1, coarser)), CV_OG3_BAD_ARGUMENT);
      // Ending after a refused decodeBegin() must still succeed, so a caller may pair the two
      // calls without looking at the first status.
      EXPECT_EQ(tool.decodeEnd(), CV_OK);
      ++mi;
    }
    // The first line ties the full model to the source, the second ties the partial model to the
    // full one.
    EXPECT_EQ(byModel[0], img);
    EXPECT_EQ(byModel[0], byModel[1]);
  }
}

// Regions at every level equal the crop of the whole level, decode fewer
// subblocks than the whole image, and leave nothing of the fill pattern.
TEST(OG3DecoderTool, RegionsEqualCropsOfTheWholeLevel) {
  IoTempDir dir;
  CodedSpec spec;
  // Neither side is a multiple of the block size at full resolution, so regions can also touch
  // cut-off blocks at the right and bottom edges.
  spec.width = 83, spec.height = 71, spec.bands = 3, spec.levels = 3, spec.blockSize = 8;
  const std::vector<int32_t> img = testing::codedPattern(spec, 3);
  const std::string path = writeCoded(dir, "regions.ovx", spec, img);
  OpenedOG3 f(path, OG3_MEMORY_MODEL_PARTIAL);
  ASSERT_EQ(f.status, CV_OK);
  OG3DecoderTool& tool = *f.tool.get();
  // A fixed seed gives the same regions in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (uint8_t k = 0; k <= spec.levels; ++k) {
    const double mag = std::ldexp(1.0, -k);
    uint32_t w, h;
    ASSERT_EQ(tool.getDimsAtMag(mag, w, h), CV_OK);
    std::vector<int32_t> whole;
    // The counter runs on over the life of the tool, so the cost of one read is the difference
    // between its values before and after.
    const uint64_t before = tool.subblocksDecoded();
    ASSERT_EQ(testing::readScene(tool, CVIScene(0, 0, w, h, mag), whole), CV_OK);
    const uint64_t wholeCost = tool.subblocksDecoded() - before;
    for (int i = 0; i < 12; ++i) {
      // Sizes fall in 1..w and 1..h, and the origin is then drawn from what is left, which keeps
      // the region inside the level. With w = 83 and rw = 80, x can be 0 to 3.
      const uint32_t rw = 1 + rng() % w, rh = 1 + rng() % h;
      const uint32_t x = rng() % (w - rw + 1), y = rng() % (h - rh + 1);
      ASSERT_EQ(tool.setStripHeight(1 + rng() % 9), CV_OK);
      // Each region is read over two different fill patterns. A sample the decoder failed to write
      // would keep the fill, and it can't equal the expected value under both.
      for (uint8_t fill : {0x00, 0xFF}) {
        std::vector<int32_t> got;
        const uint64_t start = tool.subblocksDecoded();
        ASSERT_EQ(testing::readScene(tool, CVIScene(x, y, rw, rh, mag), got, fill), CV_OK);
        // The reference is the whole level as read by the same tool; that whole levels are right
        // is established by the test above.
        ASSERT_EQ(got, testing::cropSamples(whole, 3, w, h, x, y, rw, rh))
            << "level " << (int)k << " region " << x << "," << y << " " << rw << "x" << rh;
        // The saving is only demanded at full resolution and for less than a quarter of the area,
        // here at most 1473 of 5893 pixels. A larger region, or one on a small coarse level, may
        // need as many subblocks as the whole.
        if (k == 0 && rw * rh * 4 < w * h) {
          EXPECT_LT(tool.subblocksDecoded() - start, wholeCost);
        }
      }
    }
  }
}

// Magnification 2: the synthesis of one more level with no detail keeps
// the samples on even positions.
TEST(OG3DecoderTool, MagnificationTwoKeepsEvenSamples) {
  IoTempDir dir;
  CodedSpec spec;
  spec.width = 33, spec.height = 21, spec.bands = 1, spec.levels = 2, spec.blockSize = 8;
  const std::vector<int32_t> img = testing::codedPattern(spec, 4);
  OpenedOG3 f(writeCoded(dir, "mag2.ovx", spec, img));
  ASSERT_EQ(f.status, CV_OK);
  uint32_t w, h;
  // Above 1 the dimensions grow by the magnification: 33 x 21 becomes 66 x 42.
  ASSERT_EQ(f.tool->getDimsAtMag(2.0, w, h), CV_OK);
  EXPECT_EQ(w, 66u);
  EXPECT_EQ(h, 42u);
  std::vector<int32_t> got;
  ASSERT_EQ(testing::readScene(*f.tool.get(), CVIScene(0, 0, w, h, 2.0), got), CV_OK);
  // Only even positions have a source sample to compare with; those between come from the
  // synthesis. Source pixel (5, 3) is index 3 * 33 + 5 = 104 in img and 6 * 66 + 10 = 406 in got.
  for (uint32_t y = 0; y < spec.height; ++y)
    for (uint32_t x = 0; x < spec.width; ++x)
      ASSERT_EQ(got[(size_t)2 * y * w + 2 * x], img[(size_t)y * spec.width + x]) << x << "," << y;
}

// A scene reaching outside the valid region: only the part inside is
// decoded, the rest of the caller's buffer gets the background pixel.
TEST(OG3DecoderTool, OutsideTheValidRegionIsBackground) {
  IoTempDir dir;
  CodedSpec spec;
  spec.width = 40, spec.height = 36, spec.bands = 3, spec.levels = 2, spec.blockSize = 8;
  // The spec holds a pointer to this pixel, and the extract's spec copies that pointer, so the
  // pixel has to outlive both writeCoded() calls.
  CVIPixel background(CVIColorSpace::RGB, 3, CVIDataType::Uint8);
  const uint8_t bg[3] = {7, 77, 177};
  background.setSampleValuesUint8(bg);
  spec.background = &background;
  const std::vector<int32_t> img = testing::codedPattern(spec, 5);
  const std::string plain = writeCoded(dir, "plain.ovx", spec, img);
  // The same image as an extract of its valid region.
  CodedSpec ext = spec;
  ext.extract = true;
  // Corners are inclusive: columns 5 to 30 and rows 3 to 28 make an image of 26 x 26.
  ext.region = OG3Rect{5, 3, 30, 28};
  const std::string extract = writeCoded(dir, "extract.ovx", ext, img);

  // The plain file is decoded first, to show that the coded image itself is intact before the
  // extract is judged against img.
  OpenedOG3 full(plain);
  ASSERT_EQ(full.status, CV_OK);
  std::vector<int32_t> whole;
  ASSERT_EQ(testing::readScene(*full.tool.get(), CVIScene(0, 0, 40, 36, 1.0), whole), CV_OK);
  ASSERT_EQ(whole, img);

  OpenedOG3 f(extract);
  ASSERT_EQ(f.status, CV_OK);
  OG3DecoderTool& tool = *f.tool.get();
  EXPECT_EQ(tool.getWidth(), 26u);
  EXPECT_EQ(tool.getHeight(), 26u);
  std::vector<int32_t> got;
  ASSERT_EQ(testing::readScene(tool, CVIScene(0, 0, 26, 26, 1.0), got), CV_OK);
  // Scene coordinates of an extract start at its region, so its pixel (0, 0) is source pixel (5,
  // 3).
  EXPECT_EQ(got, testing::cropSamples(img, 3, 40, 36, 5, 3, 26, 26));

  // Scenes that reach past the region on each side, driven strip by strip
  // as a caller that sets its own strips would.
  struct Case {
    // In order: past the left, top and right edges (x runs from -4 to 29), past the right and
    // bottom, past the left only, and around the whole region.
    int32_t x, y, w, h;
  } cases[] = {{-4, -2, 34, 9}, {20, 15, 12, 20}, {-3, 10, 5, 4}, {-10, -10, 50, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    CVISceneBuffer buf(tool.getPixelProps(), c.w, c.h);
    // The samples are 8-bit, so c.w * c.h bytes cover one band. 0xA5 is 165, which differs from
    // the three background values 7, 77 and 177, so background that was never written shows up.
    for (uint16_t b = 0; b < 3; ++b) std::memset(buf.getTotalBandData(b), 0xA5, (size_t)c.w * c.h);
    const CVIScene scene(c.x, c.y, c.w, c.h, 1.0);
    // decodeBegin() gets the whole scene, the strips then follow from top to bottom, and
    // decodeEnd() closes the sequence.
    ASSERT_EQ(tool.decodeBegin(scene), CV_OK);
    // The last strip is cut to the rows that remain: 50 rows are read as 16, 16, 16 and 2.
    for (int32_t y0 = 0; y0 < c.h; y0 += 16) {
      const int32_t rows = std::min(16, c.h - y0);
      // The window refers to rows of buf rather than to storage of its own; the checks below read
      // the decoded samples from buf.
      CVISceneBuffer window(buf, 0, y0, c.w, rows);
      // Each strip is given in image coordinates, not relative to the scene. A strip may lie
      // wholly outside: in the last case the fourth covers rows 38 and 39, which must still
      // succeed and give background.
      ASSERT_EQ(tool.decodeStrip(window, CVIScene(c.x, c.y + y0, c.w, rows, 1.0)), CV_OK);
    }
    ASSERT_EQ(tool.decodeEnd(), CV_OK);
    for (uint16_t b = 0; b < 3; ++b)
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) {
          const int32_t ix = c.x + x, iy = c.y + y;
          const bool inside = ix >= 0 && iy >= 0 && ix < 26 && iy < 26;
          // img is band-sequential at 40 x 36, so the region's offset of 5 columns and 3 rows is
          // added back. For a scene starting at x = -4, buffer column 4 is extract column 0 and
          // source column 5.
          const int32_t want = inside ? img[((size_t)b * 36 + iy + 3) * 40 + ix + 5] : bg[b];
          ASSERT_EQ(testing::sampleAt(buf, b, x, y), want) << x << "," << y << " band " << b;
        }
  }
  // Nothing of it inside: refused.
  EXPECT_EQ(tool.decodeBegin(CVIScene(30, 0, 5, 5, 1.0)), CV_OG3_BAD_ARGUMENT);
}

// Checks how the stored record turns into the stage's properties. The file is also decoded, to
// show that the extra record leaves the samples untouched.
TEST(OG3DecoderTool, PropertiesFromTheRecordAndTheGeoPixelRecord) {
  IoTempDir dir;
  CodedSpec spec;
  spec.width = 20, spec.height = 12, spec.bands = 1, spec.sampleType = 8, spec.levels = 1, spec.blockSize = 8;
  spec.geo = true;
  // The first four values are the positions of the first and the last pixel. At 20 units per
  // pixel, 20 columns span 19 * 20 = 380 and 12 rows span 11 * 20 = 220.
  const double g[6] = {500010.0, 4200090.0, 500390.0, 4199870.0, 20.0, 20.0};
  std::copy(g, g + 6, spec.geoValues);
  const std::vector<int32_t> img = testing::codedPattern(spec, 9);
  OpenedOG3 f(writeCoded(dir, "geo.ovx", spec, img));
  ASSERT_EQ(f.status, CV_OK);
  OG3DecoderTool& tool = *f.tool.get();
  const CVIGeoCoord& geo = tool.getGeoCoord();
  EXPECT_EQ(geo.getX(), 500010.0);
  EXPECT_EQ(geo.getY(), 4200090.0);
  EXPECT_EQ(geo.getXResolution(), 20.0);
  // The record stores a positive step, while the tool reports it as negative because y falls from
  // row to row.
  EXPECT_EQ(geo.getYResolution(), -20.0);
  EXPECT_EQ(geo.getXRotation(), 0.0);
  EXPECT_FALSE(tool.isGeoCoordImplicit());
  EXPECT_EQ(tool.getColorSpace(), CVIColorSpace::Grayscale);
  EXPECT_EQ(tool.getDataType(), CVIDataType::Sint16);
  EXPECT_EQ(tool.getMinDynamicRange().getSampleValueSint16(0), -32768);
  EXPECT_EQ(tool.getMaxDynamicRange().getSampleValueSint16(0), 32767);
  EXPECT_EQ(tool.getMaxMagnification(), std::ldexp(1.0, 127));
  // This is the default, as nothing in this test has set a strip height.
  EXPECT_EQ(tool.getStripHeight(), 16);
  std::vector<int32_t> got;
  ASSERT_EQ(testing::readScene(tool, CVIScene(0, 0, 20, 12, 1.0), got), CV_OK);
  EXPECT_EQ(got, img);
}

// Records the decoder cannot serve: the tool refuses them at init or at the
// first scene.
TEST(OG3DecoderTool, RefusedRecords) {
  IoTempDir dir;
  struct Case {
    const char* name;
    std::function<void(OG3ImageInfo&)> patch;
    // atScene only counts when atInit is CV_OK; in the rows refused at init it is a filler.
    CV_STATUS atInit, atScene;
  } cases[] = {
      {"colour model without colour space", [](OG3ImageInfo& i) { i.colorModel = 2; }, 50019, CV_OK},
      {"32-bit samples", [](OG3ImageInfo& i) { i.sampleType = 9; }, CV_IMG_UNSUPPORTED_DATA_TYPE, CV_OK},
      {"reserved word set", [](OG3ImageInfo& i) { i.headerValues[OG3_HV_RESERVED_WORD] = 1; }, CV_OK,
       CV_OG3_BAD_ARGUMENT},
      {"reserved byte set", [](OG3ImageInfo& i) { i.headerValues[OG3_HV_RESERVED_BYTE] = 3; }, CV_OK,
       CV_OG3_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodedSpec spec;
    spec.width = 16, spec.height = 16, spec.bands = 1, spec.levels = 1, spec.blockSize = 8;
    // The patch changes the image record of an otherwise ordinary file, so each refusal comes from
    // that one field.
    spec.headerPatch = c.patch;
    OpenedOG3 f(writeCoded(dir, "refused.ovx", spec, testing::codedPattern(spec, 1)));
    EXPECT_EQ(f.status, c.atInit);
    // After a refused init there is no tool to read a scene from.
    if (f.status != CV_OK) continue;
    std::vector<int32_t> got;
    EXPECT_EQ(testing::readScene(*f.tool.get(), CVIScene(0, 0, 16, 16, 1.0), got), c.atScene);
  }
}

// A locked file decodes with its password through the file tool and gives
// 2011 with a wrong one or none.
TEST(OG3DecoderTool, LockedFileNeedsItsPassword) {
  IoTempDir dir;
  CodedSpec spec;
  spec.width = 45, spec.height = 38, spec.bands = 3, spec.levels = 3, spec.blockSize = 8;
  CVLockImage lock;
  lock.setProviderType(CV_KEY_PROVIDER_PASSWORD);
  lock.setKeyProvider(CVSharedPtr<KeyProvider>(new KeyProviderPwdBuf("open sesame")));
  // The key provider has to be in place before this call, and the lock is prepared before the file
  // is coded with it.
  ASSERT_TRUE(lock.prepare(OG3_LOCK_MODE_LOCKING));
  spec.lock = &lock;
  const std::vector<int32_t> img = testing::codedPattern(spec, 2);
  const std::string path = writeCoded(dir, "locked.ovx", spec, img);
  // The password has to work both when the file stays open and when it's reopened for the strips.
  for (int32_t keepOpen : {0, 1}) {
    OpenedOG3 f(path, OG3_MEMORY_MODEL_FULL, "open sesame", 1, keepOpen);
    ASSERT_EQ(f.status, CV_OK);
    std::vector<int32_t> got;
    ASSERT_EQ(testing::readScene(*f.tool.get(), CVIScene(0, 0, 45, 38, 1.0), got), CV_OK);
    EXPECT_EQ(got, img);
    // Between strips the file is closed unless the container keeps it open.
    EXPECT_EQ(f.stream.isOpen(), keepOpen == 1);
  }
  // One password is the right one plus a character, the other is none at all.
  for (const char* password : {"open sesame!", (const char*)nullptr}) {
    OpenedOG3 f(path, OG3_MEMORY_MODEL_FULL, password);
    // Opening succeeds without the right password; the refusal comes only when a scene is decoded.
    ASSERT_EQ(f.status, CV_OK);
    std::vector<int32_t> got;
    EXPECT_EQ(testing::readScene(*f.tool.get(), CVIScene(0, 0, 45, 38, 1.0), got), CV_OG3_SECURITY);
  }
}

}  // namespace
}  // namespace Corvane
