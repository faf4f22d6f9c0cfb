// The transposer: Transposer<T> of the transform library on small grids,
// and the transposing filter through the registry only (CoCreateInstance,
// PushContainedImp) over the synthetic content and over the decoder test
// module reading images that gdal_translate made; the turned decodes equal
// ImageMagick's `convert -rotate 90|180|270` of the same images (PPM and PGM
// written by gdal_translate, 8 and 16 bits) byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "XformComTestUtil.h"
#include "XformFilterTestUtil.h"
#include "XformTestUtil.h"
#include "transformer/transforms/Transposer.h"

using namespace Corvane;
using namespace Corvane::testing;
using xformtest::propsOf;
using xformtest::queried;
using xformtest::syntheticProbe;

namespace {

// ---------------------------------------------------------------------------
// Transposer<T>
// ---------------------------------------------------------------------------

// The 3 x 2 grid a b c / d e f (one sample per pixel) under each code, as
// rows of the output.
struct GridCase {
  int32_t code;
  int outW, outH;
  const char* rows;  // the output, row after row
};
const GridCase kGrids[] = {
    {CV_XFORM_TURN_90, 2, 3, "da" "eb" "fc"},
    {CV_XFORM_TURN_180, 3, 2, "fed" "cba"},
    {CV_XFORM_TURN_270, 2, 3, "cf" "be" "ad"},
    {CV_XFORM_MIRROR_LEFT_RIGHT, 3, 2, "cba" "fed"},
    {CV_XFORM_MIRROR_TOP_BOTTOM, 3, 2, "def" "abc"},
};

template <class T>
std::vector<T> turnGrid(const GridCase& c) {
  std::vector<T> in;
  for (const char* p = "abcdef"; *p; ++p) in.push_back((T)(*p * (sizeof(T) == 2 ? 257 : 1)));
  std::vector<T> out((size_t)c.outW * c.outH, 0);
  Transposer<T> t(c.code);
  const ImageBufferInfo gray = xformtest::info(XformColorSpace::Grayscale, xformtest::typeCode<T>(), 8 * sizeof(T));
  t.setInput(in.data(), 3, 2, 3 * sizeof(T), gray);
  t.setOutput(out.data(), c.outW, c.outH, c.outW * (int)sizeof(T), gray);
  t.transform();
  return out;
}

TEST(TransposerWalk, TurnsAndMirrorsTheThreeByTwoGrid) {
  for (const GridCase& c : kGrids) {
    const std::vector<uint8_t> got8 = turnGrid<uint8_t>(c);
    const std::vector<uint16_t> got16 = turnGrid<uint16_t>(c);
    for (size_t i = 0; i < got8.size(); ++i) {
      EXPECT_EQ(got8[i], (uint8_t)c.rows[i]) << "code " << c.code << " at " << i;
      EXPECT_EQ(got16[i], (uint16_t)(c.rows[i] * 257)) << "code " << c.code << " at " << i;
    }
  }
}

// A pattern that tells every sample apart, in a raster whose rows are
// padded: every block side (none, smaller than the image, not dividing it,
// larger than it) gives the same bytes as the plain formula, for 8-bit RGB
// and 16-bit gray, and the padding stays.
TEST(TransposerWalk, EveryBlockSideGivesTheSameBytes) {
  const int W = 131, H = 77;
  for (int code = 0; code <= 4; ++code) {
    const bool turns = code == 0 || code == 2;
    const int ow = turns ? H : W, oh = turns ? W : H;
    // 8-bit RGB, rows padded by 5 bytes.
    std::vector<uint8_t> in((size_t)(W * 3 + 5) * H);
    for (size_t i = 0; i < in.size(); ++i) in[i] = (uint8_t)(i * 7 + i / 251);
    std::vector<uint8_t> want((size_t)(ow * 3 + 5) * oh, 0xEE);
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        int c, r;
        switch (code) {
          case 0: c = y; r = H - 1 - x; break;
          case 1: c = W - 1 - x; r = H - 1 - y; break;
          case 2: c = W - 1 - y; r = x; break;
          case 3: c = W - 1 - x; r = y; break;
          default: c = x; r = H - 1 - y; break;
        }
        std::memcpy(&want[(size_t)y * (ow * 3 + 5) + x * 3], &in[(size_t)r * (W * 3 + 5) + c * 3], 3);
      }
    for (int side : {0, 1, 16, 50, 64, 1000}) {
      std::vector<uint8_t> out(want.size(), 0xEE);
      Transposer<uint8_t> t(code);
      t.setBlockSide(side);
      const ImageBufferInfo rgb = xformtest::info(XformColorSpace::RGB, XformSampleType::Uint8, 8);
      t.setInput(in.data(), W, H, W * 3 + 5, rgb);
      t.setOutput(out.data(), ow, oh, ow * 3 + 5, rgb);
      t.transform();
      EXPECT_EQ(out, want) << "code " << code << " block side " << side;
    }
    // 16-bit gray with the plain walk against blocks of 32.
    std::vector<uint16_t> in16((size_t)W * H);
    for (size_t i = 0; i < in16.size(); ++i) in16[i] = (uint16_t)(i * 40503u);
    std::vector<uint16_t> plain((size_t)ow * oh), blocked((size_t)ow * oh);
    const ImageBufferInfo gray = xformtest::info(XformColorSpace::Grayscale, XformSampleType::Uint16, 16);
    for (std::vector<uint16_t>* out : {&plain, &blocked}) {
      Transposer<uint16_t> t(code);
      t.setBlockSide(out == &plain ? 0 : 32);
      t.setInput(in16.data(), W, H, W * 2, gray);
      t.setOutput(out->data(), ow, oh, ow * 2, gray);
      t.transform();
    }
    EXPECT_EQ(plain, blocked) << "code " << code;
    const int probeX = 5, probeY = 3;
    int c = probeX, r = probeY;
    switch (code) {
      case 0: c = probeY; r = H - 1 - probeX; break;
      case 1: c = W - 1 - probeX; r = H - 1 - probeY; break;
      case 2: c = W - 1 - probeY; r = probeX; break;
      case 3: c = W - 1 - probeX; break;
      default: r = H - 1 - probeY; break;
    }
    EXPECT_EQ(plain[(size_t)probeY * ow + probeX], in16[(size_t)r * W + c]) << "code " << code;
  }
}

// The copier does the sample work: a BGR input into an RGB output keeps
// each colour, a spare slot of an RGBX output is never written, 12-bit
// samples are scaled onto 16 bits, and gray takes YIQ's luminance.
TEST(TransposerWalk, PixelsGoThroughTheCopier) {
  const uint8_t bgr[] = {3, 2, 1, 6, 5, 4};  // two pixels (1,2,3) and (4,5,6)
  uint8_t rgbx[8];
  std::memset(rgbx, 0xAA, sizeof rgbx);
  Transposer<uint8_t> t(CV_XFORM_TURN_90);
  t.setInput(const_cast<uint8_t*>(bgr), 2, 1, 6, xformtest::info(XformColorSpace::RGB, 0, 8, 3, {2, 1, 0}));
  t.setOutput(rgbx, 1, 2, 4, xformtest::info(XformColorSpace::RGB, 0, 8, 4));
  t.transform();
  const uint8_t want[] = {1, 2, 3, 0xAA, 4, 5, 6, 0xAA};
  EXPECT_EQ(std::memcmp(rgbx, want, 8), 0);

  uint16_t twelve[] = {4095, 0, 2048};
  uint16_t sixteen[3] = {};
  Transposer<uint16_t> s(CV_XFORM_TURN_180);
  s.setInput(twelve, 3, 1, 6, xformtest::info(XformColorSpace::Grayscale, 1, 12));
  s.setOutput(sixteen, 3, 1, 6, xformtest::info(XformColorSpace::Grayscale, 1, 16));
  s.transform();
  EXPECT_EQ(sixteen[0], 2048u * 16);
  EXPECT_EQ(sixteen[1], 0u);
  EXPECT_EQ(sixteen[2], 4095u * 16);

  uint8_t yiq[] = {100, 7, 8, 200, 9, 10};
  uint8_t gray[2] = {};
  Transposer<uint8_t> g(CV_XFORM_MIRROR_LEFT_RIGHT);
  g.setInput(yiq, 2, 1, 6, xformtest::info(XformColorSpace::YIQ, 0, 8));
  g.setOutput(gray, 2, 1, 2, xformtest::info(XformColorSpace::Grayscale, 0, 8));
  g.transform();
  EXPECT_EQ(gray[0], 200);
  EXPECT_EQ(gray[1], 100);
}

TEST(TransposerWalk, RefusalsAndTheOverlapOfOtherSizes) {
  uint8_t in[6] = {1, 2, 3, 4, 5, 6};
  uint8_t out[12];
  const ImageBufferInfo gray = xformtest::info(XformColorSpace::Grayscale, 0, 8);
  // Unknown code, after the copier's own checks.
  for (int32_t code : {-1, 5, 90}) {
    Transposer<uint8_t> t(code);
    t.setInput(in, 3, 2, 3, gray);
    t.setOutput(out, 2, 3, 2, gray);
    EXPECT_EQ(xformtest::statusOf([&] { t.transform(); }), CV_XFORM_ORIENTATION) << code;
  }
  {
    Transposer<uint8_t> t(0);
    t.setInput(in, 3, 2, 3, xformtest::info(XformColorSpace::RGB, 0, 8));
    t.setOutput(out, 2, 3, 2, gray);
    EXPECT_EQ(xformtest::statusOf([&] { t.transform(); }), CV_XFORM_COLOR_SPACE_COPY);
  }
  {
    Transposer<uint8_t> t(0);
    t.setInput(in, 3, 2, 3, gray);
    EXPECT_EQ(xformtest::statusOf([&] { t.transform(); }), CV_XFORM_NO_BUFFER);
  }
  // A 3 x 4 output of the 3 x 2 input turned by 90 (2 x 3): the overlap
  // (2 x 3) is written, the third column and the fourth row stay.
  std::memset(out, 0xEE, sizeof out);
  Transposer<uint8_t> t(CV_XFORM_TURN_90);
  t.setInput(in, 3, 2, 3, gray);
  t.setOutput(out, 3, 4, 3, gray);
  t.transform();
  const uint8_t want[12] = {4, 1, 0xEE, 5, 2, 0xEE, 6, 3, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(out, want, 12), 0);
}

// ---------------------------------------------------------------------------
// The filter
// ---------------------------------------------------------------------------

class TransposerFilter : public xformtest::XformComTest {
 protected:
  static CVComRef<ICVContentImp> turned(const CVComRef<ICVContentImp>& content, int32_t angle) {
    CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVTransposerContentImp, content);
    if (filter) {
      EXPECT_EQ(queried<ICVTransposerImp>(filter, IID_ICVTransposerImp)->SetAngle(angle), S_OK);
    }
    return filter;
  }
  // A 1-band grid whose pixel (x, y) holds x + 10 y.
  static CVTestSyntheticSpec grid(uint32_t w, uint32_t h) {
    CVTestSyntheticSpec s;
    s.width = w;
    s.height = h;
    s.bands = 1;
    s.xStep = 1;
    s.yStep = 10;
    return s;
  }
};

TEST_F(TransposerFilter, TurnsTheThreeByTwoGridByEachAngle) {
  struct Case {
    int32_t angle;
    uint32_t w, h;
    std::vector<int> rows;
  };
  // a b c / d e f = 0 1 2 / 10 11 12
  const Case cases[] = {
      {90, 2, 3, {10, 0, 11, 1, 12, 2}},
      {180, 3, 2, {12, 11, 10, 2, 1, 0}},
      {270, 2, 3, {2, 12, 1, 11, 0, 10}},
      {0, 3, 2, {0, 1, 2, 10, 11, 12}},
  };
  for (const Case& c : cases) {
    CVComRef<ICVContentImp> filter = turned(makeSynthetic(grid(3, 2)), c.angle);
    const CVvRasterProps props = propsOf(filter);
    EXPECT_EQ(props.width, c.w) << c.angle;
    EXPECT_EQ(props.height, c.h) << c.angle;
    CVvDecodeBufConfig r;
    r.init({0, 0, (double)c.w, (double)c.h, 1.0}, props, false);
    ASSERT_GT(r.alloc(), 0u);
    ASSERT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK) << c.angle;
    EXPECT_EQ(std::vector<int>(r.buffer, r.buffer + 6), c.rows) << c.angle;
    EXPECT_EQ(r.state, CVV_STATE_DECODED) << c.angle;
    EXPECT_EQ(r.decoded, 1) << c.angle;
  }
}

// 1000 x 400 turned by 90 is 400 x 1000; the scene (0, 0, 100, 50) is
// decoded from the source scene (0, 300, 50, 100), and every pixel is its
// turned source pixel. 180 and 270 map their scenes the same way.
TEST_F(TransposerFilter, MapsScenesOntoTheUnturnedImage) {
  CVTestSyntheticSpec s = grid(1000, 400);
  s.dataType = 2;
  s.yStep = 1000;  // x + 1000 y wrapped into 16 bits: every pixel of a row and column differs
  struct Case {
    int32_t angle;
    CVvSceneRecord request;
    CVvSceneRecord source;
  };
  const Case cases[] = {
      {90, {0, 0, 100, 50, 1}, {0, 300, 50, 100, 1}},
      {90, {17, 230, 30, 41, 1}, {230, 353, 41, 30, 1}},
      {180, {0, 0, 100, 50, 1}, {900, 350, 100, 50, 1}},
      {270, {0, 0, 100, 50, 1}, {950, 0, 50, 100, 1}},
  };
  for (const Case& c : cases) {
    CVComRef<ICVContentImp> content = makeSynthetic(s);
    CVComRef<ICVContentImp> filter = turned(content, c.angle);
    const CVvRasterProps props = propsOf(filter);
    const bool exchanged = c.angle != 180;
    EXPECT_EQ(props.width, exchanged ? 400u : 1000u);
    EXPECT_EQ(props.height, exchanged ? 1000u : 400u);
    CVvDecodeBufConfig r;
    r.init(c.request, props, false);
    ASSERT_GT(r.alloc(), 0u);
    ASSERT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK) << c.angle;
    CVvSceneRecord last = {};
    ASSERT_EQ(syntheticProbe(content)->GetLastScene(&last), S_OK);
    EXPECT_EQ(last.x, c.source.x) << c.angle;
    EXPECT_EQ(last.y, c.source.y) << c.angle;
    EXPECT_EQ(last.width, c.source.width) << c.angle;
    EXPECT_EQ(last.height, c.source.height) << c.angle;
    const int W = 1000, H = 400;
    for (int y = 0; y < (int)c.request.height; ++y)
      for (int x = 0; x < (int)c.request.width; ++x) {
        const int X = (int)c.request.x + x, Y = (int)c.request.y + y;
        int col, row;
        if (c.angle == 90) col = Y, row = H - 1 - X;
        else if (c.angle == 180) col = W - 1 - X, row = H - 1 - Y;
        else col = W - 1 - Y, row = X;
        ASSERT_EQ(*reinterpret_cast<uint16_t*>(r.computeSamplePtr(0, x, y)), syntheticValue(s, 0, col, row))
            << c.angle << " at " << x << "," << y;
      }
  }
}

// The image at a magnification has ceil(m x side) pixels: an odd-sized
// image turned at 0.5 shows all of them, none shifted, as the unturned
// decode turned by hand.
TEST_F(TransposerFilter, TurnsAtAnOctaveOfAnOddSize) {
  CVTestSyntheticSpec s = grid(5, 3);
  s.minMag = 0.125;
  for (int32_t angle : {90, 180, 270}) {
    CVComRef<ICVContentImp> content = makeSynthetic(s);
    CVComRef<ICVContentImp> filter = turned(content, angle);
    CVvRasterProps props = propsOf(filter);
    const int w = angle == 180 ? 3 : 2, h = angle == 180 ? 2 : 3;  // 5 x 3 at 0.5 is 3 x 2
    CVvDecodeBufConfig got, plain;
    got.init({0, 0, (double)w, (double)h, 0.5}, props, false);
    ASSERT_GT(got.alloc(), 0u);
    ASSERT_EQ(filter->Decode(&got, CVV_BEST_QUALITY, nullptr), S_OK) << angle;
    plain.init({0, 0, 3, 2, 0.5}, propsOf(content), false);
    ASSERT_GT(plain.alloc(), 0u);
    ASSERT_EQ(content->Decode(&plain, CVV_BEST_QUALITY, nullptr), S_OK);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int col, row;
        if (angle == 90) col = y, row = 1 - x;
        else if (angle == 180) col = 2 - x, row = 1 - y;
        else col = 2 - y, row = x;
        EXPECT_EQ(got.buffer[y * got.layout.rowBytes + x], plain.buffer[row * plain.layout.rowBytes + col])
            << angle << " at " << x << "," << y;
      }
  }
}

// A display record (8-bit BGR, rows aligned to 4) of a turned RGB content,
// a 16-bit RGB record, and a six-band multispectral record, which the
// transform library describes without samples of its own and which is
// turned band by band: every sample lands at its turned place.
TEST_F(TransposerFilter, TurnsDisplaySixteenBitAndMultispectralRecords) {
  struct Case {
    const char* name;
    int bands;
    int32_t dataType;
    bool display;
  };
  const Case cases[] = {{"display BGR", 3, 0, true}, {"16-bit RGB", 3, 2, false}, {"6 bands", 6, 0, false}};
  for (const Case& c : cases) {
    CVTestSyntheticSpec s;
    s.width = 37;
    s.height = 23;
    s.bands = c.bands;
    s.dataType = c.dataType;
    s.xStep = 3;
    s.yStep = 101;
    s.bandStep = 1000;
    CVComRef<ICVContentImp> filter = turned(makeSynthetic(s), 90);
    const CVvRasterProps props = propsOf(filter);
    ASSERT_EQ(props.width, 23u);
    CVvDecodeBufConfig r;
    r.init({0, 0, 23, 37, 1.0}, props, c.display);
    ASSERT_GT(r.alloc(), 0u);
    ASSERT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK) << c.name;
    for (int y = 0; y < 37; ++y)
      for (int x = 0; x < 23; ++x)
        for (int b = 0; b < c.bands; ++b) {
          const double want = syntheticValue(s, b, y, 23 - 1 - x);
          const uint8_t* p = r.computeSamplePtr(b, x, y);
          const double got = c.dataType == 2 ? *reinterpret_cast<const uint16_t*>(p) : *p;
          ASSERT_EQ(got, want) << c.name << " band " << b << " at " << x << "," << y;
        }
  }
}

TEST_F(TransposerFilter, AngleZeroPassesThroughAndFortyFiveFailsAfterTheDecode) {
  CVTestSyntheticSpec s = grid(30, 20);
  CVComRef<ICVContentImp> content = makeSynthetic(s);
  CVComRef<ICVContentImp> filter = turned(content, 0);
  CVvDecodeBufConfig got, want;
  got.init({3, 4, 12, 9, 1.0}, propsOf(filter), false);
  want.init({3, 4, 12, 9, 1.0}, propsOf(content), false);
  ASSERT_GT(got.alloc(), 0u);
  ASSERT_GT(want.alloc(), 0u);
  ASSERT_EQ(filter->Decode(&got, CVV_BEST_QUALITY, nullptr), S_OK);
  ASSERT_EQ(content->Decode(&want, CVV_BEST_QUALITY, nullptr), S_OK);
  EXPECT_EQ(std::memcmp(got.buffer, want.buffer, (size_t)want.getBufferSize()), 0);

  ASSERT_EQ(queried<ICVTransposerImp>(filter, IID_ICVTransposerImp)->SetAngle(45), S_OK);
  const CVvRasterProps props = propsOf(filter);
  EXPECT_EQ(props.width, 30u);
  EXPECT_EQ(props.height, 20u);
  const int32_t before = syntheticProbe(content)->GetDecodeCount();
  EXPECT_EQ(filter->Decode(&got, CVV_BEST_QUALITY, nullptr), E_FAIL);
  EXPECT_EQ(syntheticProbe(content)->GetDecodeCount(), before + 1);
}

// Quality 0 agrees the record with the content and copies its state words
// back; no pixel is written.
TEST_F(TransposerFilter, QualityZeroOnlyNegotiates) {
  CVComRef<ICVContentImp> content = makeSynthetic(grid(30, 20));
  CVComRef<ICVContentImp> filter = turned(content, 270);
  CVvDecodeBufConfig r;
  r.init({0, 0, 20, 30, 1.0}, propsOf(filter), false);
  ASSERT_GT(r.alloc(), 0u);
  std::memset(r.buffer, 0x5A, (size_t)r.getBufferSize());
  r.state = 7;
  ASSERT_EQ(filter->Decode(&r, 0, nullptr), S_OK);
  EXPECT_EQ(r.state, CVV_STATE_INITIALIZED);
  for (uint64_t i = 0; i < r.getBufferSize(); ++i) ASSERT_EQ(r.buffer[i], 0x5A) << i;
  EXPECT_EQ(syntheticProbe(content)->GetDecodeCount(), 0);
}

// Transpose as a tool: records that disagree, sizes that are not each
// other's turn (equal areas are not enough), and what it cannot turn.
TEST_F(TransposerFilter, TransposeRefusesRecordsThatDoNotFit) {
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVTransposerContentImp);
  CVComRef<ICVTransposer> tool = queried<ICVTransposer>(filter, IID_ICVTransposer);
  ASSERT_TRUE(tool);
  struct Side {
    int w, h;
    int32_t colorSpace, samples, dataType, bits;
  };
  struct Case {
    const char* name;
    Side src, dst;
    int32_t angle;
    HRESULT want;
  };
  const Case cases[] = {
      {"2x6 into 3x4", {2, 6, 3, 1, 0, 8}, {3, 4, 3, 1, 0, 8}, 90, E_INVALIDARG},
      {"2x6 into 6x2 at 180", {2, 6, 3, 1, 0, 8}, {6, 2, 3, 1, 0, 8}, 180, E_INVALIDARG},
      {"8 into 16 bits", {2, 6, 3, 1, 0, 8}, {6, 2, 3, 1, 2, 16}, 90, E_INVALIDARG},
      {"colour spaces", {2, 6, 3, 1, 0, 8}, {6, 2, 0, 3, 0, 8}, 90, E_INVALIDARG},
      {"bits", {2, 6, 3, 1, 2, 12}, {6, 2, 3, 1, 2, 16}, 90, E_INVALIDARG},
      {"float", {2, 6, 3, 1, 10, 32}, {6, 2, 3, 1, 10, 32}, 90, E_FAIL},
      {"signed", {2, 6, 3, 1, 1, 8}, {6, 2, 3, 1, 1, 8}, 90, E_FAIL},
      {"45 degrees", {2, 6, 3, 1, 0, 8}, {2, 6, 3, 1, 0, 8}, 45, E_FAIL},
      {"2x6 into 6x2", {2, 6, 3, 1, 0, 8}, {6, 2, 3, 1, 0, 8}, 270, S_OK},
  };
  for (const Case& c : cases) {
    CVvDecodeBufConfig src, dst;
    xformtest::initRecord(src, {0, 0, (double)c.src.w, (double)c.src.h, 1}, c.src.colorSpace, c.src.samples,
                          c.src.dataType, c.src.bits);
    xformtest::initRecord(dst, {0, 0, (double)c.dst.w, (double)c.dst.h, 1}, c.dst.colorSpace, c.dst.samples,
                          c.dst.dataType, c.dst.bits);
    ASSERT_GT(src.alloc(), 0u);
    ASSERT_GT(dst.alloc(), 0u);
    EXPECT_EQ(tool->Transpose(&src, &dst, c.angle), c.want) << c.name;
  }
  CVvDecodeBufConfig src, dst;
  xformtest::initRecord(src, {0, 0, 2, 6, 1}, 3, 1, 0, 8);
  xformtest::initRecord(dst, {0, 0, 6, 2, 1}, 3, 1, 0, 8);
  ASSERT_GT(dst.alloc(), 0u);
  EXPECT_EQ(tool->Transpose(&src, &dst, 90), E_INVALIDARG);  // no source pixels
  EXPECT_EQ(tool->Transpose(nullptr, &dst, 90), E_INVALIDARG);
  // Rows too short for their width.
  ASSERT_GT(src.alloc(), 0u);
  dst.layout.rowBytes = 5;
  EXPECT_EQ(tool->Transpose(&src, &dst, 90), E_INVALIDARG);
}

// A content pushed after SetAngle, without GetRasterProps or Init through
// the filter: the decode takes the turned properties itself. Once the
// content is popped the filter has nothing to decode from.
TEST_F(TransposerFilter, TakesThePropertiesOfTheContentItHolds) {
  CVComRef<ICVContentImp> filter = makeFilter(CLSID_CVTransposerContentImp);
  ASSERT_EQ(queried<ICVTransposerImp>(filter, IID_ICVTransposerImp)->SetAngle(90), S_OK);
  CVvRasterProps props = {};
  EXPECT_EQ(filter->GetRasterProps(&props), E_FAIL);
  EXPECT_EQ(filter->GetRasterProps(nullptr), E_INVALIDARG);
  ASSERT_EQ(filter->PushContainedImp(makeSynthetic(grid(3, 2)).get()), S_OK);
  CVvDecodeBufConfig r;
  CVvRasterProps turnedProps = {};
  turnedProps.size = sizeof turnedProps;
  turnedProps.caps = kSyntheticDefaultCaps;
  turnedProps.width = 2;
  turnedProps.height = 3;
  turnedProps.colorSpace = 3;
  turnedProps.samples = 1;
  turnedProps.bitsPerSample = 8;
  turnedProps.minMag = turnedProps.maxMag = 1.0;
  r.init({0, 0, 2, 3, 1.0}, turnedProps, false);
  ASSERT_GT(r.alloc(), 0u);
  ASSERT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK);
  EXPECT_EQ(std::vector<int>(r.buffer, r.buffer + 6), (std::vector<int>{10, 0, 11, 1, 12, 2}));
  EXPECT_EQ(propsOf(filter).height, 3u);
  // Popped, it holds nothing to decode from.
  CVComRef<ICVContentImp> popped;
  ASSERT_EQ(filter->PopContainedImp(popped.out()), S_OK);
  EXPECT_TRUE(popped);
  EXPECT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), E_FAIL);
  EXPECT_EQ(filter->GetRasterProps(&props), E_FAIL);
}

// ---------------------------------------------------------------------------
// Against ImageMagick
// ---------------------------------------------------------------------------

TEST_F(TransposerFilter, EqualsImageMagicksRotationByteForByte) {
  const std::string& dir = xformtest::rotationDir();
  ASSERT_FALSE(dir.empty()) << "gdal_translate or convert failed";
  struct Case {
    const char* name;
    const char* ext;
  };
  const Case images[] = {{"rgb8", "ppm"}, {"gray8", "pgm"}, {"rgb16", "ppm"}, {"gray16", "pgm"}};
  for (const Case& im : images) {
    const std::string base = dir + "/" + im.name;
    xformtest::Pnm source;
    ASSERT_TRUE(xformtest::readPnm(base + "." + im.ext, source)) << base;
    for (int32_t angle : {90, 180, 270}) {
      xformtest::Pnm want;
      ASSERT_TRUE(xformtest::readPnm(base + "_r" + std::to_string(angle) + "." + im.ext, want))
          << im.name << " " << angle;
      ASSERT_EQ(want.channels, source.channels);
      ASSERT_EQ(want.maxval, source.maxval) << "convert kept the depth";
      CVComRef<ICVContentImp> decoder = xformtest::openRawDecoder(base + ".raw");
      ASSERT_TRUE(decoder);
      CVComRef<ICVContentImp> filter = turned(decoder, angle);
      const CVvRasterProps props = propsOf(filter);
      ASSERT_EQ((int)props.width, want.width) << im.name << " " << angle;
      ASSERT_EQ((int)props.height, want.height) << im.name << " " << angle;
      CVvDecodeBufConfig r;
      r.initWholeImage(props, false);
      ASSERT_GT(r.alloc(), 0u);
      ASSERT_EQ(filter->Decode(&r, CVV_BEST_QUALITY, nullptr), S_OK) << im.name << " " << angle;
      // Our samples in the PNM's byte order.
      const bool sixteen = want.maxval > 255;
      std::vector<uint8_t> got;
      got.reserve(want.data.size());
      for (int y = 0; y < want.height; ++y) {
        const uint8_t* row = r.buffer + (size_t)y * r.layout.rowBytes;
        for (int i = 0; i < want.width * want.channels; ++i) {
          if (sixteen) {
            uint16_t v;
            std::memcpy(&v, row + 2 * i, 2);
            got.push_back((uint8_t)(v >> 8));
            got.push_back((uint8_t)v);
          } else {
            got.push_back(row[i]);
          }
        }
      }
      EXPECT_TRUE(got == want.data) << im.name << " turned by " << angle;
    }
  }
}

}  // namespace
