// Whole decodes of files made by the test writer from the real sample scene:
// pixels against the source, strips against one-shot decodes, regions
// against crops, the levels, the conversions users get.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tests/og2/og2_test_util.h"
#include "waveletcodec/keys/CVEncryption.h"

namespace {

using namespace Corvane;
using namespace og2t;

struct Sample {
  uint32_t width = 0, height = 0;
  std::vector<std::vector<float>> rgb;  // bands 3, 2, 1 of the scene
  std::vector<uint8_t> gray;            // file of band 1
  std::vector<uint8_t> color;           // file of bands 3, 2, 1 as YIQ
};

// Builds the scene on the first call and hands the same object to later callers, so the encodes
// run once per process. It is shared and const: a test that wants to alter a file must copy its
// bytes.
const Sample& sample() {
  static const Sample s = [] {
    Sample out;
    out.rgb = sampleBands({3, 2, 1}, out.width, out.height);
    // A scene that fails to load returns here with both files empty, before rgb[2] is indexed. The
    // first test asserts the band count for this reason.
    if (out.rgb.size() != 3 || out.rgb[0].empty()) return out;
    og2test::EncodeOptions o;
    o.levels = 4;
    o.step = 1.0f;
    // A 48-sample block splits evenly into 3 by 4 tiles of 16 x 12. 64 is not a multiple of 48, so
    // strip edges need not fall on block edges.
    o.blockSize = 48;
    o.tileWidth = 16;
    o.tileHeight = 12;
    out.gray = og2test::write(og2test::encodeImage({out.rgb[2]}, out.width, out.height, o));
    std::vector<std::vector<float>> yiq(3, std::vector<float>(out.rgb[0].size()));
    for (size_t i = 0; i < yiq[0].size(); ++i) {
      double y, ii, q;
      og2test::rgbToYiq(out.rgb[0][i], out.rgb[1][i], out.rgb[2][i], y, ii, q);
      yiq[0][i] = (float)y;
      yiq[1][i] = (float)ii;
      yiq[2][i] = (float)q;
    }
    // Set after the gray file is written, so it applies to the colour file alone. Tests that open
    // color pass true for the matching OpenFile flag.
    o.dither = true;
    out.color = og2test::write(og2test::encodeImage(yiq, out.width, out.height, o));
    return out;
  }();
  return s;
}

// OG2Rect corners are inclusive, hence the - 1: the 352 rows of level 0 give y1 = 351. The result
// is in the level's own pixels.
OG2Rect whole(const OG2DBInfo& db, int level) {
  return OG2Rect(0, 0, (int32_t)db.widthAtLevel(level) - 1, (int32_t)db.heightAtLevel(level) - 1);
}

TEST(OG2Decode, SampleSceneDecodesToItsPixels) {
  const Sample& s = sample();
  ASSERT_EQ(s.rgb.size(), 3u);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* file;
    bool dither;
    // Entry b is the index in Sample::rgb that output plane b is compared with: the gray plane
    // goes with rgb[2], the colour planes with 0, 1 and 2.
    std::vector<int> sourceBands;
  };
  for (const Case& c : {Case{"gray", &s.gray, false, {2}}, Case{"rgb", &s.color, true, {0, 1, 2}}}) {
    SCOPED_TRACE(c.name);
    OpenFile f(*c.file, nullptr, c.dither);
    ASSERT_EQ(f.status, CV_OK);
    EXPECT_EQ(f.db->width(), s.width);
    EXPECT_EQ(f.db->height(), s.height);
    Decoded<uint8_t> d = decode<uint8_t>(f.db.get(), whole(*f.db, 0), 0, 64);
    ASSERT_EQ(d.status, CV_OK);
    ASSERT_EQ(d.width, (int32_t)s.width);
    ASSERT_EQ(d.height, (int32_t)s.height);
    ASSERT_EQ(d.planes.size(), c.sourceBands.size());
    // Step 1 quantisation: a pixel lands within a few levels of the source.
    double sum = 0;
    int worst = 0;
    for (size_t b = 0; b < c.sourceBands.size(); ++b)
      for (size_t i = 0; i < d.planes[b].size(); ++i) {
        // The source is rounded first so that both sides are whole levels: a source of 99.6 counts
        // as 100, and a decoded 98 gives e = 2.
        int e = std::abs((int)d.planes[b][i] - (int)std::lround(s.rgb[c.sourceBands[b]][i]));
        worst = std::max(worst, e);
        sum += e;
      }
    // The two limits catch different errors. One bad pixel breaks the maximum of 3, while a shift
    // of one level over the whole image could pass that but not the mean of 0.6.
    EXPECT_LE(worst, 3);
    EXPECT_LT(sum / (d.planes.size() * d.planes[0].size()), 0.6);
  }
}

TEST(OG2Decode, StripsEqualOneShotDecodes) {
  const Sample& s = sample();
  for (int level : {0, 1, 2, 4}) {
    for (const std::vector<uint8_t>* file : {&s.gray, &s.color}) {
      SCOPED_TRACE(level);
      OpenFile f(*file, nullptr, file == &s.color);
      ASSERT_EQ(f.status, CV_OK);
      OG2Rect all = whole(*f.db, level);
      Decoded<uint8_t> strips = decode<uint8_t>(f.db.get(), all, level, 64);
      Decoded<uint8_t> one = decode<uint8_t>(f.db.get(), all, level, all.height());
      ASSERT_EQ(strips.status, CV_OK);
      ASSERT_EQ(one.status, CV_OK);
      EXPECT_EQ(one.strips, 1);
      // Rounds up: 352 rows give (352 + 63) / 64 = 6 strips, the last one 32 rows high. At level 4
      // just 22 rows remain, which is one strip, so there the 7-row pass below does the real
      // comparison.
      EXPECT_EQ(strips.strips, (all.height() + 63) / 64);
      EXPECT_EQ(strips.planes, one.planes);
      // Seven-row strips begin on odd as well as even rows (7, 14, 21). Float planes are compared
      // because rounding to uint8 could hide a small difference between the two decodes.
      Decoded<float> fs = decode<float>(f.db.get(), all, level, 7);
      Decoded<float> fo = decode<float>(f.db.get(), all, level, all.height());
      ASSERT_EQ(fs.status, CV_OK);
      EXPECT_EQ(fs.planes, fo.planes);  // bit for bit, through odd strip heights too
    }
  }
}

TEST(OG2Decode, RegionEqualsCropOfFullDecode) {
  const Sample& s = sample();
  OpenFile f(s.color, nullptr, true);
  ASSERT_EQ(f.status, CV_OK);
  const OG2Rect regions[] = {{0, 0, 63, 63}, {1, 1, 1, 1}, {100, 37, 250, 199}, {300, 300, 348, 351},
                             {0, 200, 348, 201}, {47, 0, 49, 351}, {333, 3, 400, 40}};
  for (int level : {0, 1, 3}) {
    Decoded<uint8_t> full = decode<uint8_t>(f.db.get(), whole(*f.db, level), level, 64);
    ASSERT_EQ(full.status, CV_OK);
    for (const OG2Rect& r0 : regions) {
      // Shifting both corners keeps x0 <= x1, so no region becomes empty: at level 3 {100, 37,
      // 250, 199} turns into {12, 4, 31, 24}, and the single pixel into {0, 0, 0, 0}.
      OG2Rect r(r0.x0 >> level, r0.y0 >> level, r0.x1 >> level, r0.y1 >> level);
      SCOPED_TRACE(testing::Message() << "level " << level << " region " << r.x0 << "," << r.y0 << " " << r.x1
                                      << "," << r.y1);
      Decoded<uint8_t> part = decode<uint8_t>(f.db.get(), r, level, 64);
      ASSERT_EQ(part.status, CV_OK);
      // The clip gives the size the part must have, and its x0, y0 are the offset of the part
      // inside the full decode, used in the index below.
      OG2Rect clipped = r.intersect(OG2Rect(0, 0, full.width - 1, full.height - 1));
      ASSERT_EQ(part.width, clipped.width());
      ASSERT_EQ(part.height, clipped.height());
      for (size_t b = 0; b < 3; ++b)
        for (int32_t y = 0; y < part.height; ++y)
          for (int32_t x = 0; x < part.width; ++x)
            ASSERT_EQ(part.planes[b][(size_t)y * part.width + x],
                      full.planes[b][(size_t)(y + clipped.y0) * full.width + x + clipped.x0])
                << "band " << b << " at " << x << "," << y;
    }
  }
}

TEST(OG2Decode, LowerLevelsShowTheSceneAtLowerResolution) {
  const Sample& s = sample();
  OpenFile f(s.gray);
  ASSERT_EQ(f.status, CV_OK);
  const std::vector<float>& src = s.rgb[2];
  for (int level : {1, 2}) {
    Decoded<uint8_t> d = decode<uint8_t>(f.db.get(), whole(*f.db, level), level, 64);
    ASSERT_EQ(d.status, CV_OK);
    EXPECT_EQ(d.width, (int32_t)(((s.width - 1) >> level) + 1));
    EXPECT_EQ(d.height, (int32_t)(((s.height - 1) >> level) + 1));
    // Against a box average of the source over each output pixel's cell.
    int n = 1 << level;
    double sum = 0;
    // The last row and column are left out, as their cells may reach past the source. With 352
    // rows at level 2 the plane has 88, y ends at 86, and the last source row read is 86 * 4 + 3 =
    // 347.
    for (int32_t y = 0; y + 1 < d.height; ++y)
      for (int32_t x = 0; x + 1 < d.width; ++x) {
        double avg = 0;
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i) avg += src[(size_t)(y * n + j) * s.width + x * n + i];
        avg /= n * n;
        sum += std::fabs(d.planes[0][(size_t)y * d.width + x] - avg);
      }
    // The divisor is the number of cells visited, one row and one column short of the plane. The
    // mean is limited, not single pixels, since low-pass samples need not equal a box average.
    EXPECT_LT(sum / ((d.width - 1) * (d.height - 1)), 6.0) << level;
  }
}

TEST(OG2Decode, RequestsOutsideOrAcrossTheImageEdge) {
  const Sample& s = sample();
  OpenFile f(s.gray);
  ASSERT_EQ(f.status, CV_OK);
  OG2DBInfo* ref = f.db.get();
  // The decoder is driven by hand here: begin fixes region, level and strip height, the strip
  // calls follow, and end closes the pass. The same object then starts another pass with a new
  // begin.
  OG2Decoder dec(ref, nullptr);
  // Entirely outside: no strips, and a strip call writes nothing.
  ASSERT_EQ(dec.begin(OG2Rect(400, 0, 450, 10), 0, 64), CV_OK);
  EXPECT_EQ(dec.stripCount(), 0);
  CVIPixel gray(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8);
  CVISceneBuffer buf(gray, 8, 8);
  std::memset(buf.getTotalBandData(0), 0x5A, 64);
  EXPECT_EQ(dec.decodeStrip(buf), CV_OK);
  EXPECT_EQ(static_cast<uint8_t*>(buf.getTotalBandData(0))[0], 0x5A);
  EXPECT_EQ(dec.end(), CV_OK);
  // The last strip is shorter; the region is clipped to the image.
  ASSERT_EQ(dec.begin(OG2Rect(10, 300, 20, 400), 0, 20), CV_OK);
  EXPECT_EQ(dec.region(), OG2Rect(10, 300, 20, 351));
  // Rows 300 to 351 are 52 rows, cut into strips of 20, 20 and 12. Strip 2 therefore starts at 300
  // + 2 * 20 = 340.
  EXPECT_EQ(dec.stripCount(), 3);
  EXPECT_EQ(dec.stripRect(2), OG2Rect(10, 340, 20, 351));
  EXPECT_TRUE(dec.stripRect(3).isEmpty());
  EXPECT_EQ(dec.end(), CV_OK);
  EXPECT_EQ(dec.begin(OG2Rect(0, 0, 1, 1), 0, 0), CV_WAV_INVALID_STRIP_HEIGHT);
}

TEST(OG2Decode, MemoryModelsAndLocksGiveTheSamePixels) {
  const Sample& s = sample();
  OpenFile plain(s.gray);
  ASSERT_EQ(plain.status, CV_OK);
  Decoded<uint8_t> want = decode<uint8_t>(plain.db.get(), whole(*plain.db, 0), 0, 64);
  ASSERT_EQ(want.status, CV_OK);
  for (bool keepOpen : {false, true})
    for (bool cache : {false, true}) {
      OpenFile f(s.gray, nullptr, false, keepOpen, cache);
      ASSERT_EQ(f.status, CV_OK);
      Decoded<uint8_t> got = decode<uint8_t>(f.db.get(), whole(*f.db, 0), 0, 64);
      EXPECT_EQ(got.planes, want.planes) << keepOpen << cache;
      // With keepOpen false the stream must be closed again by the time the decode returns; with
      // true it must still be open.
      EXPECT_EQ(f.stream.isOpen(), keepOpen);
    }
  std::unique_ptr<OG2DBInfo> dup(plain.db->duplicate());
  ASSERT_TRUE(dup);
  EXPECT_EQ(decode<uint8_t>(dup.get(), whole(*dup, 0), 0, 64).planes, want.planes);

  // A locked file: the same coefficients behind enciphered band headers.
  uint32_t w, h;
  std::vector<std::vector<float>> band = sampleBands({1}, w, h);
  og2test::EncodeOptions o;
  o.levels = 2;
  og2test::Image img = og2test::encodeImage(band, w, h, o);
  Encryption key;
  key.setKey("0123456789ABCDEF0123456789ABCDEF01234567");
  // Both files are written from the same Image, first without a cipher and then with one, so the
  // encryption is the one thing that differs between them.
  std::vector<uint8_t> open = og2test::write(img);
  img.cipher = &key;
  std::vector<uint8_t> locked = og2test::write(img);
  // Guards the comparison below: if the writer ignored the cipher, the files would be equal and
  // matching pixels would prove nothing.
  EXPECT_NE(open, locked);
  OpenFile a(open), b(locked, &key);
  ASSERT_EQ(a.status, CV_OK);
  ASSERT_EQ(b.status, CV_OK);
  Decoded<uint8_t> da = decode<uint8_t>(a.db.get(), whole(*a.db, 0), 0, 64);
  ASSERT_EQ(da.status, CV_OK);
  EXPECT_EQ(decode<uint8_t>(b.db.get(), whole(*b.db, 0), 0, 64).planes, da.planes);
  // Without the key the tables are noise: a failure or other pixels, never a
  // crash.
  Encryption none;
  // This open may succeed, because band headers are read during the decode and not at load. The
  // decode must then fail or give other pixels; a failed open is accepted as it is.
  OpenFile c(locked, &none);
  if (c.status == CV_OK) {
    Decoded<uint8_t> dc = decode<uint8_t>(c.db.get(), whole(*c.db, 0), 0, 64);
    EXPECT_TRUE(dc.status != CV_OK || dc.planes != da.planes);
  }
}

// Interrupt source with a countdown: check returns 0 for the first n calls and 1 from then on.
// With n = 2 the counter goes 1, 0, -1, so the third call is the first to ask for a stop.
struct StopAfter : CVIInterruptDelegate {
  int left;
  explicit StopAfter(int n) : left(n) {}
  CV_STATUS check() override { return --left < 0 ? 1 : 0; }
};

TEST(OG2Decode, InterruptStopsTheStrip) {
  const Sample& s = sample();
  OpenFile f(s.gray);
  ASSERT_EQ(f.status, CV_OK);
  // The 21st check asks for the stop, so the test needs a decode that polls more than 20 times
  // before it is done.
  StopAfter stop(20);
  Decoded<uint8_t> d = decode<uint8_t>(f.db.get(), whole(*f.db, 0), 0, 64, &stop);
  EXPECT_EQ(d.status, CV_OG2D_INTERRUPT);
}

TEST(OG2Decode, FourBandFloatAndOtherUnsupportedOutputsFail) {
  // A 4-band (YIQK) image asked for in float32 fails with 8118 before
  // anything is written; so does any data type the conversion has no kernel
  // for.
  std::vector<std::vector<float>> planes(4, pattern(40, 30));
  og2test::EncodeOptions o;
  o.levels = 2;
  OpenFile f(og2test::write(og2test::encodeImage(planes, 40, 30, o)));
  ASSERT_EQ(f.status, CV_OK);
  OG2DBInfo* ref = f.db.get();
  struct Case {
    CVIDataType type;
    CV_STATUS want;
  };
  for (Case c : {Case{CVIDataType::Float32, CV_OG2_BAD_CONVERSION}, Case{CVIDataType::Sint16, CV_OG2_BAD_CONVERSION},
                 Case{CVIDataType::Float64, CV_OG2_BAD_CONVERSION}, Case{CVIDataType::Uint8, CV_OK},
                 Case{CVIDataType::Uint16, CV_OK}}) {
    OG2Decoder dec(ref, nullptr);
    // begin succeeds for the unsupported types too, since the output type is first seen when
    // decodeStrip gets the buffer. One 64-row strip covers the 30 rows.
    ASSERT_EQ(dec.begin(OG2Rect(0, 0, 39, 29), 0, 64), CV_OK);
    CVIPixel px(CVIColorSpace::CMYK, 4, c.type);
    CVISceneBuffer buf(px, 40, 30);
    for (uint16_t b = 0; b < 4; ++b) std::memset(buf.getTotalBandData(b), 0x77, 40 * 30 * buf.getBandBytes(b));
    EXPECT_EQ(dec.decodeStrip(buf), c.want) << (int)c.type;
    if (c.want != CV_OK) {
      EXPECT_EQ(static_cast<uint8_t*>(buf.getTotalBandData(3))[5], 0x77);
    }
    EXPECT_EQ(dec.end(), CV_OK);
  }
}

}  // namespace

namespace {

using namespace Corvane;

// A database with a geometry and nothing else, for the conversion alone.
struct GeometryDB : OG2DBInfo {
  explicit GeometryDB(uint32_t bands) : OG2DBInfo(nullptr, false, false) {
    const uint8_t v[3] = {1, 1, 0};
    setGeometry(8, 8, 0, bands, v);
  }
  OG2DBInfo* duplicate() override { return nullptr; }
};

TEST(OG2Convert, ColourSpacesAndDataTypes) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    uint32_t bands;
    CVIDataType type;
    std::vector<std::vector<float>> in;    // per band, one row
    std::vector<std::vector<double>> want;  // per output band, as stored
  };
  const Case cases[] = {
      // Integer output rounds (value + 0.5, cut) and clamps; NaN gives 0.
      {"gray uint8", 1, CVIDataType::Uint8, {{10.0f, 10.49f, 10.5f, -3, 300, nan}}, {{10, 10, 11, 0, 255, 0}}},
      {"gray uint16", 1, CVIDataType::Uint16, {{10.0f, 70000, -1, 65534.6f}}, {{10, 65535, 0, 65535}}},
      // Float output is clamped, not offset: a reconstructed 10.0 is 10.0.
      {"gray float", 1, CVIDataType::Float32, {{10.0f, 0.25f, -1, std::numeric_limits<float>::infinity()}}, {{10.0, 0.25, 0, 3.4028234663852886e38}}},
      {"yiq uint8", 3, CVIDataType::Uint8, {{128, 300, 100}, {0, 0, 20}, {0, 0, -10}},
       {{128, 255, 113}, {128, 255, 100}, {128, 255, 61}}},
      {"yiq float", 3, CVIDataType::Float32, {{128}, {0}, {0}}, {{128}, {128}, {128}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeometryDB db(c.bands);
    OG2DBInfo* ref = &db;
    OG2Decoder dec(ref, nullptr);
    int32_t n = (int32_t)c.in[0].size();
    // The input goes straight into the planes, one row of n samples, so no file or wavelet step
    // takes part. The planes must be allocated before plane(b) is filled.
    OG2Subband planes(8, 8, (int32_t)c.bands, 0, 0, OG2Rect(0, 0, n - 1, 0), nullptr, 0, 0);
    planes.allocatePlanes();
    for (uint32_t b = 0; b < c.bands; ++b) std::copy(c.in[b].begin(), c.in[b].end(), planes.plane(b));
    CVIPixel px(og2t::colorSpaceFor(c.bands), (uint16_t)c.bands, c.type);
    CVISceneBuffer buf(px, (uint32_t)n, 1);
    ASSERT_EQ(dec.convertOutput(buf, n, 1, planes), CV_OK);
    for (uint32_t b = 0; b < c.want.size(); ++b)
      for (int32_t i = 0; i < n; ++i) {
        double got = c.type == CVIDataType::Uint8    ? static_cast<uint8_t*>(buf.getTotalBandData(b))[i]
                     : c.type == CVIDataType::Uint16 ? static_cast<uint16_t*>(buf.getTotalBandData(b))[i]
                                                     : static_cast<float*>(buf.getTotalBandData(b))[i];
        if (c.type == CVIDataType::Float32)
          EXPECT_FLOAT_EQ((float)got, (float)c.want[b][i]) << b << " " << i;
        else
          EXPECT_EQ(got, c.want[b][i]) << b << " " << i;
      }
  }
}

TEST(OG2Convert, YiqkToCmykMovesTheSharedGreyIntoBlack) {
  GeometryDB db(4);
  OG2DBInfo* ref = &db;
  OG2Decoder dec(ref, nullptr);
  // Y 200, no chroma: R = G = B = 200, so C' = M' = Y' = 2 (255 - 200) = 110.
  struct Case {
    float k;
    int cyan, black;
  };
  // K = 0 moves all of the shared 110 into black; K >= 110 leaves C', M',
  // Y' unchanged and black 0; between, the part above K moves.
  for (Case c : {Case{0, 0, 110}, Case{110, 110, 0}, Case{500, 110, 0}, Case{40, 40, 70}, Case{-5, 0, 110}}) {
    OG2Subband planes(8, 8, 4, 0, 0, OG2Rect(0, 0, 0, 0), nullptr, 0, 0);
    planes.allocatePlanes();
    planes.plane(0)[0] = 200;
    // For K = 40 the shared 110 is above it by 70, so 70 goes to black and C', M', Y' keep 40. K =
    // -5 acts as 0 and K = 500 as 110. Planes 1 and 2 are not filled here, and the expected values
    // need them to be 0.
    planes.plane(3)[0] = c.k;
    CVIPixel px(CVIColorSpace::CMYK, 4, CVIDataType::Uint8);
    CVISceneBuffer buf(px, 1, 1);
    ASSERT_EQ(dec.convertOutput(buf, 1, 1, planes), CV_OK);
    for (uint16_t b = 0; b < 3; ++b) EXPECT_EQ(static_cast<uint8_t*>(buf.getTotalBandData(b))[0], c.cyan) << c.k;
    EXPECT_EQ(static_cast<uint8_t*>(buf.getTotalBandData(3))[0], c.black) << c.k;
  }
  // Float CMYK has no kernel, nor has a 2-band image: 8118, buffer untouched.
  for (uint32_t bands : {4u, 2u}) {
    GeometryDB other(bands);
    OG2DBInfo* r2 = &other;
    OG2Decoder d2(r2, nullptr);
    OG2Subband planes(8, 8, (int32_t)bands, 0, 0, OG2Rect(0, 0, 0, 0), nullptr, 0, 0);
    planes.allocatePlanes();
    // The two buffers fail for different reasons: 4 bands can be converted but not to Float32,
    // while Uint8 is a supported type but not with 2 bands.
    CVIPixel px(CVIColorSpace::Multispectral, (uint16_t)bands, bands == 4 ? CVIDataType::Float32 : CVIDataType::Uint8);
    CVISceneBuffer buf(px, 1, 1);
    std::memset(buf.getTotalBandData(0), 0x33, buf.getBandBytes(0));
    EXPECT_EQ(d2.convertOutput(buf, 1, 1, planes), CV_OG2_BAD_CONVERSION) << bands;
    EXPECT_EQ(static_cast<uint8_t*>(buf.getTotalBandData(0))[0], 0x33);
  }
}

}  // namespace
