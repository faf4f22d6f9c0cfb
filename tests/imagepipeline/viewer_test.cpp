/*
 * Checks how the viewer filter turns readers of different colour spaces and sample types into
 * 8-bit gray or RGB, with or without alpha, by stacking range, band and colour filters between
 * itself and the reader. image() makes a reader with known band values, view() builds a viewer
 * over it, reads the whole image and returns a Seen record, and the tests compare that record with
 * literal values. view() uses up the reader it is given, so each reader serves one call. The last
 * test covers inputs the viewer refuses.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/filters/CVIBandSelectFilter.h"
#include "imagepipeline/filters/CVIColorTransformer.h"
#include "imagepipeline/filters/CVIDynamicRangeFilter.h"
#include "imagepipeline/filters/CVIViewerImageFilter.h"
#include "tests/imagepipeline/filter_fake_stage.h"

using namespace Corvane;
using cvtest::FakeStage;
using cvtest::sampleAt;

namespace {

const CVIColorSpace kGrayA = colorSpaceWithAlpha(CVIColorSpace::Grayscale);
const CVIColorSpace kRGBA = colorSpaceWithAlpha(CVIColorSpace::RGB);
const CVIColorSpace kCMYKA = colorSpaceWithAlpha(CVIColorSpace::CMYK);

// 37 rows make four full strips and a short one of 5 rows, so pixel (kW - 1, kH - 1) lies in the
// short strip and a whole-image read has to cross strip borders.
const uint32_t kW = 5, kH = 37;  // several strips of 8 rows

// The filters between the viewer and the reader, head first.
std::vector<std::string> chainOf(const CVIViewerImageFilter* v, const CVIImageStage* reader) {
  std::vector<std::string> out;
  // The header has no step because each branch moves s itself. The walk runs against the data flow
  // and stops at the reader by pointer comparison, so a reader wired straight to the viewer gives
  // an empty list.
  for (CVIImageStage* s = v->getPreviousStage(); s != nullptr && s != reader;) {
    if (auto* f = dynamic_cast<CVIDynamicRangeFilter*>(s)) {
      out.push_back("range");
      s = f->getPreviousStage();
    } else if (auto* c = dynamic_cast<CVIColorTransformer*>(s)) {
      out.push_back("colour");
      s = c->getPreviousStage();
    } else if (auto* b = dynamic_cast<CVIBandSelectFilter*>(s)) {
      out.push_back("bands");
      s = b->getPreviousStage();
    } else {
      // No expected chain contains this mark, so an unknown stage makes the comparison fail.
      out.push_back("?");
      break;
    }
  }
  return out;
}

// A reader whose band b holds the value vals[b] everywhere, except the last
// row, which holds alt[b].
template <class T>
FakeStage* image(CVIColorSpace cs, CVIDataType type, std::vector<double> vals, std::vector<double> alt = {}) {
  const uint16_t n = (uint16_t)vals.size();
  FakeStage* r = FakeStage::make(kW, kH, CVIPixel(cs, n, type));
  for (uint16_t b = 0; b < n; ++b) {
    // Without alt the band is constant; otherwise alt needs an entry for each band, as it is
    // indexed by b.
    const double v = vals[b], a = alt.empty() ? v : alt[b];
    r->fillBand<T>(b, [=](uint32_t, uint32_t row) { return row == kH - 1 ? a : v; });
  }
  r->setStripHeight(8);
  return r;
}

// Gives all bands the same range. The limits are cast to T and handed over as raw bytes, so T has
// to match the reader's sample type, such as uint16_t for Uint16.
template <class T>
void setRange(FakeStage* r, double lo, double hi) {
  CVIPixel min(r->getPixelProps()), max(r->getPixelProps());
  for (uint16_t b = 0; b < min.getNumBands(); ++b) {
    const T l = (T)lo, h = (T)hi;
    min.getSample(b).setValueBytes(&l);
    max.getSample(b).setValueBytes(&h);
  }
  r->setDynamicRange(min, max);
}

// After a failed initialize() only status is set and the vectors stay empty. first and last hold
// one entry per output band in output order, so RGB {10, 20, 30} read as BGR shows up as {30, 20,
// 10}.
struct Seen {
  CV_STATUS status = CV_OK;
  CVIColorSpace colorSpace = CVIColorSpace::Invalid;
  std::vector<std::string> chain;
  std::vector<int> first, last;  // pixel (0, 0) and pixel (kW - 1, kH - 1)
};

// Builds a viewer over the reader (taking the caller's reference) and reads
// the whole image as the display would.
Seen view(FakeStage* reader, bool stretch, bool bgr) {
  Seen seen;
  CVIViewerImageFilter* v = CVIViewerImageFilter::create();
  seen.status = v->initialize(reader, stretch, bgr);
  if (seen.status == CV_OK) {
    seen.colorSpace = v->getColorSpace();
    seen.chain = chainOf(v, reader);
    EXPECT_EQ(CVIDataType::Uint8, v->getDataType());
    // Band count and type come from the viewer, not the reader: four CMYK bands end up in a
    // three-band buffer.
    CVISceneBuffer buf(v->getPixelProps(), kW, kH);
    EXPECT_EQ(CV_OK, v->read(CVIScene(0, 0, kW, kH, 1.0), buf));
    for (uint16_t b = 0; b < buf.getNumBands(); ++b) {
      seen.first.push_back(sampleAt<uint8_t>(buf, b, 0, 0));
      seen.last.push_back(sampleAt<uint8_t>(buf, b, kW - 1, kH - 1));
    }
  } else {
    EXPECT_EQ(nullptr, v->getPreviousStage());
  }
  // The viewer goes first, while the caller's reference still keeps the reader alive. The second
  // call gives up that reference, so the caller must not use the reader afterwards.
  v->release();
  reader->release();
  return seen;
}

typedef std::vector<std::string> Chain;
typedef std::vector<int> Px;

}  // namespace

TEST(ViewerFilter, EightBitGrayAndRgbNeedNoFilter) {
  FakeStage* r = image<uint8_t>(CVIColorSpace::RGB, CVIDataType::Uint8, {10, 20, 30});
  // With this the test holds two references, matched by the two releases below.
  r->retain();
  CVIViewerImageFilter* v = CVIViewerImageFilter::create();
  ASSERT_EQ(CV_OK, v->initialize(r, false, false));
  EXPECT_EQ(r, v->getPreviousStage());
  v->release();
  r->release();
  r->release();

  Seen gray = view(image<uint8_t>(CVIColorSpace::Grayscale, CVIDataType::Uint8, {77}, {200}), false, true);
  EXPECT_EQ(CVIColorSpace::Grayscale, gray.colorSpace);  // grayscale stays grayscale, BGR or not
  EXPECT_EQ(Chain{}, gray.chain);
  EXPECT_EQ((Px{77}), gray.first);
  EXPECT_EQ((Px{200}), gray.last);
}

// What a user sees for each kind of input: colour space, the filters
// built and the pixels read through them.
TEST(ViewerFilter, EveryKindOfImageBecomesEightBitGrayOrRgb) {
  // chain is listed head first, so the data passes through it from right to left.
  struct Case {
    const char* name;
    FakeStage* reader;
    bool stretch, bgr;
    CVIColorSpace colorSpace;
    Chain chain;
    Px first, last;
  };
  // With the range 0..4095, 2048 * 255 / 4095 is about 127.5 and rounds to 128. Scaling by the
  // full 16-bit range would give 8 instead.
  FakeStage* gray16 = image<uint16_t>(CVIColorSpace::Grayscale, CVIDataType::Uint16, {2048}, {4095});
  setRange<uint16_t>(gray16, 0, 4095);
  // Already 8 bits wide, but its row sets stretch, so 10..200 is spread over 0..255.
  FakeStage* stretched = image<uint8_t>(CVIColorSpace::Grayscale, CVIDataType::Uint8, {10}, {200});
  setRange<uint8_t>(stretched, 10, 200);
  // No range is set here and the full 16-bit scale applies: 32768 * 255 / 65535 is just over 127.5
  // and gives 128. Alpha is scaled like the colours.
  FakeStage* rgba16 = image<uint16_t>(kRGBA, CVIDataType::Uint16, {65535, 0, 32768, 65535}, {0, 65535, 0, 0});
  // The same inks as the cmyk8 row, so the result is that row reversed: {64, 255, 255} becomes
  // {255, 255, 64}. The swap comes last because it reorders the RGB that the colour step produces.
  FakeStage* cmyk16 = image<uint16_t>(CVIColorSpace::CMYK, CVIDataType::Uint16, {65535, 0, 0, 0}, {0, 0, 0, 65535});
  // 65535 / 255 = 257, so 257 gives exactly 1. The fourth band would give 2 and must not appear in
  // the result.
  FakeStage* ms16 = image<uint16_t>(CVIColorSpace::Multispectral, CVIDataType::Uint16, {0, 65535, 257, 514});

  // For CMYK with alpha, the band filter sits next to the reader, so alpha is gone before the
  // colour step. Multispectral images with fewer than three bands repeat them: {5, 6} gives {5, 6,
  // 5}.
  const Case cases[] = {
      {"gray16: range 0..4095 to 8 bits", gray16, false, false, CVIColorSpace::Grayscale, {"range"}, {128}, {255}},
      {"gray8 10..200 stretched", stretched, true, false, CVIColorSpace::Grayscale, {"range"}, {0}, {255}},
      {"gray+alpha passes with its alpha",
       image<uint8_t>(kGrayA, CVIDataType::Uint8, {90, 255}, {90, 0}), false, true, kGrayA, {}, {90, 255}, {90, 0}},
      {"rgb in BGR order", image<uint8_t>(CVIColorSpace::RGB, CVIDataType::Uint8, {10, 20, 30}), false, true,
       CVIColorSpace::RGB, {"bands"}, {30, 20, 10}, {30, 20, 10}},
      {"rgba keeps alpha last", image<uint8_t>(kRGBA, CVIDataType::Uint8, {10, 20, 30, 128}, {1, 2, 3, 0}), false,
       false, kRGBA, {}, {10, 20, 30, 128}, {1, 2, 3, 0}},
      {"rgba in BGR order", image<uint8_t>(kRGBA, CVIDataType::Uint8, {10, 20, 30, 128}), false, true, kRGBA,
       {"bands"}, {30, 20, 10, 128}, {30, 20, 10, 128}},
      {"rgba16 to 8 bits", rgba16, false, false, kRGBA, {"range"}, {255, 0, 128, 255}, {0, 255, 0, 0}},
      {"cmyk8 to rgb", image<uint8_t>(CVIColorSpace::CMYK, CVIDataType::Uint8, {255, 0, 0, 0}, {0, 0, 0, 255}),
       false, false, CVIColorSpace::RGB, {"colour"}, {64, 255, 255}, {64, 64, 64}},
      {"cmyk16 in BGR order", cmyk16, false, true, CVIColorSpace::RGB, {"bands", "colour", "range"},
       {255, 255, 64}, {64, 64, 64}},
      {"cmyk+alpha drops alpha", image<uint8_t>(kCMYKA, CVIDataType::Uint8, {255, 0, 0, 0, 7}), false, false,
       CVIColorSpace::RGB, {"colour", "bands"}, {64, 255, 255}, {64, 255, 255}},
      {"yiq to rgb", image<uint8_t>(CVIColorSpace::YIQ, CVIDataType::Uint8, {125, 76, 5}), false, false,
       CVIColorSpace::RGB, {"colour"}, {200, 100, 50}, {200, 100, 50}},
      {"one-band multispectral as gray rgb",
       image<uint8_t>(CVIColorSpace::Multispectral, CVIDataType::Uint8, {33}, {44}), false, false,
       CVIColorSpace::RGB, {"bands"}, {33, 33, 33}, {44, 44, 44}},
      {"two-band multispectral", image<uint8_t>(CVIColorSpace::Multispectral, CVIDataType::Uint8, {5, 6}), false,
       false, CVIColorSpace::RGB, {"bands"}, {5, 6, 5}, {5, 6, 5}},
      {"four-band multispectral16, first three bands", ms16, false, false, CVIColorSpace::RGB,
       {"bands", "range"}, {0, 255, 1}, {0, 255, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen = view(c.reader, c.stretch, c.bgr);
    ASSERT_EQ(CV_OK, seen.status);
    EXPECT_EQ((unsigned)c.colorSpace, (unsigned)seen.colorSpace);
    EXPECT_EQ(c.chain, seen.chain);
    EXPECT_EQ(c.first, seen.first);
    EXPECT_EQ(c.last, seen.last);
  }
}

// RGBK and YIQK have no way to RGB: 50202, with the half-built chain (here
// a dynamic-range filter) released and no previous stage kept.
TEST(ViewerFilter, UnconvertibleImagesFailAndReleaseTheChain) {
  for (CVIColorSpace cs : {CVIColorSpace::RGBK, CVIColorSpace::YIQK}) {
    std::vector<std::string> log;
    FakeStage* r = FakeStage::make(4, 4, CVIPixel(cs, 4, CVIDataType::Uint16), &log);
    CVIViewerImageFilter* v = CVIViewerImageFilter::create();
    EXPECT_EQ(50202, v->initialize(r, false, false));
    EXPECT_EQ(nullptr, v->getPreviousStage());
    // The viewer is still alive here. If it or a leftover filter held a reference, this release
    // would not be the last one and the log would stay empty.
    r->release();
    EXPECT_EQ(std::vector<std::string>{"reader"}, log);  // nothing holds the reader any more
    v->release();
  }
  // A sample type the range filter cannot read: its error comes back.
  FakeStage* r64 = FakeStage::make(4, 4, CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Float64));
  CVIViewerImageFilter* v = CVIViewerImageFilter::create();
  EXPECT_EQ(50201, v->initialize(r64, false, false));
  EXPECT_EQ(nullptr, v->getPreviousStage());
  v->release();
  r64->release();
}
