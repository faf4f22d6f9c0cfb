// The codestream reader over lossless files made by opj_compress and GDAL:
// every scene at every level equals opj_decompress's pixels (-r for levels,
// -d for regions), sizes follow the reduced-resolution grid, colour spaces
// and sample types come from the codestream and its colour description,
// and every refusal and failure of OpenJPEG reaches the caller as its
// status.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

#include "foundation/support/CVStatusData.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "jpeg2000/Jp2DecodeUtil.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "jpeg2000/codestream/CVIAlphaMaskFilter.h"
#include "jpeg2000/codestream/JPCReader.h"
#include "support/io_tempdir.h"

using namespace Corvane;
using namespace j2kdecode;

namespace {

// x0, y0, x1, y1 and the component count from opj_dump.
struct Grid {
  long long x0 = -1, y0 = -1, x1 = -1, y1 = -1, comps = -1;
};

long long after(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
}

Grid gridOf(const std::string& file) {
  const std::string dump = cvtest::capture("opj_dump -i '" + file + "'");
  Grid g;
  g.x0 = after(dump, "x0=");
  g.y0 = after(dump, "y0=");
  g.x1 = after(dump, "x1=");
  g.y1 = after(dump, "y1=");
  g.comps = after(dump, "numcomps=");
  return g;
}

long long ceilPow2(long long v, int l) { return (v + (1LL << l) - 1) >> l; }

class Decode : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(decodeFixtureDir().empty()); }
};

}  // namespace

// Every reference level of every file: the whole image and windows of it
// (inside, at the far corner, one pixel) are opj_decompress's pixels, and
// the reader's size at that level is the reduced grid's.
TEST_F(Decode, ScenesAtEveryLevelEqualOpjDecompress) {
  for (const Reference& ref : references()) {
    SCOPED_TRACE(referenceName(ref));
    OpenedFile f(decodeFixture(ref.file));
    ASSERT_EQ(f.status, 0u);
    ASSERT_EQ(f.makeStage(), 0u);
    CVIImageStage& stage = *f.stage;
    const Grid g = gridOf(decodeFixture(ref.file));
    const int l = ref.level;
    const uint32_t w = uint32_t(ceilPow2(g.x1, l) - ceilPow2(g.x0, l));
    const uint32_t h = uint32_t(ceilPow2(g.y1, l) - ceilPow2(g.y0, l));
    const double mag = std::ldexp(1.0, -l);
    uint32_t dw = 0, dh = 0;
    ASSERT_EQ(stage.getDimsAtMag(mag, dw, dh), 0u);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_EQ(stage.getWidth(), uint32_t(g.x1 - g.x0));
    const uint16_t bands = uint16_t(g.comps);
    const uint32_t bytes = stage.getPixelProps().getSample(0).getBytesPerSample();
    const std::vector<uint8_t> reference = cvtest::readFile(decodeFixture(referenceName(ref)));
    ASSERT_EQ(reference.size(), size_t(w) * h * bands * bytes) << "opj_decompress's size differs from the grid";

    const uint32_t scenes[][4] = {
        {0, 0, w, h}, {w / 4, h / 3, w / 2, h / 3}, {w - 17, h - 11, 17, 11}, {1, 2, 1, 1}, {0, h - 1, w, 1}};
    for (const auto& sc : scenes) {
      SCOPED_TRACE(testing::Message() << "scene " << sc[0] << "," << sc[1] << " " << sc[2] << "x" << sc[3]);
      std::vector<uint8_t> ours;
      ASSERT_EQ(readPlanes(stage, CVIScene(sc[0], sc[1], sc[2], sc[3], mag), ours), 0u);
      const std::vector<uint8_t> want = crop(reference, w, h, bands, bytes, sc[0], sc[1], sc[2], sc[3]);
      ASSERT_EQ(ours.size(), want.size());
      EXPECT_TRUE(ours == want);
    }
  }
}

// Regions as opj_decompress -d takes them (reference-grid coordinates at
// full resolution) together with -r: the scene (x, y, w, h) at level l
// covers [(x + ceil(x0 / 2^l)) 2^l, (x + w + ceil(x0 / 2^l)) 2^l) of the grid.
TEST_F(Decode, RegionsEqualOpjDecompressWithAnArea) {
  struct Case {
    const char* file;
    int level;
    uint32_t x, y, w, h;
  };
  const Case cases[] = {
      {"offset.j2k", 0, 5, 9, 100, 60},   {"offset.j2k", 2, 3, 4, 40, 33},  {"offset.j2k", 4, 0, 0, 22, 22},
      {"tiled.jp2", 0, 250, 240, 20, 40}, {"tiled.jp2", 1, 100, 120, 90, 50}, {"tiled.jp2", 3, 30, 40, 57, 48},
      {"u16.jp2", 1, 10, 20, 77, 31},     {"i16.jp2", 0, 300, 300, 49, 52},
  };
  IoTempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " level " << c.level << " at " << c.x << "," << c.y);
    const Grid g = gridOf(decodeFixture(c.file));
    const long long ox = ceilPow2(g.x0, c.level), oy = ceilPow2(g.y0, c.level);
    const long long x0 = (c.x + ox) << c.level, y0 = (c.y + oy) << c.level;
    const long long x1 = std::min<long long>((c.x + c.w + ox) << c.level, g.x1);
    const long long y1 = std::min<long long>((c.y + c.h + oy) << c.level, g.y1);
    const std::string out = dir.file("area" + std::to_string(++n) + ".rawl");
    ASSERT_TRUE(cvtest::run("opj_decompress -i '" + decodeFixture(c.file) + "' -r " + std::to_string(c.level) +
                            " -d " + std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(x1) + "," +
                            std::to_string(y1) + " -o '" + out + "'"));
    OpenedFile f(decodeFixture(c.file));
    ASSERT_EQ(f.makeStage(), 0u);
    std::vector<uint8_t> ours;
    ASSERT_EQ(readPlanes(*f.stage, CVIScene(c.x, c.y, c.w, c.h, std::ldexp(1.0, -c.level)), ours), 0u);
    EXPECT_TRUE(ours == cvtest::readFile(out));
  }
}

// What a stage is made of: colour space (with the alpha flags), bands,
// sample type and depth, magnification range.
TEST_F(Decode, ColourSpaceAndSampleTypeOfEachFile) {
  struct Case {
    const char* file;
    uint32_t colourSpace;
    uint16_t bands;
    CVIDataType type;
    int bits;
    double minMag;
  };
  const Case cases[] = {
      {"gray8.j2k", 257, 1, CVIDataType::Uint8, 8, 1.0 / 32},  // raw codestream, one component
      {"offset.j2k", 769, 3, CVIDataType::Uint8, 8, 1.0 / 16},  // raw, three components
      {"rgb8.jp2", 769, 3, CVIDataType::Uint8, 8, 1.0 / 32},    // sRGB
      {"u16.jp2", 769, 3, CVIDataType::Uint16, 16, 1.0 / 32},
      // GDAL's files have three resolutions (opj_dump: numresolutions=3).
      {"i16.jp2", 257, 1, CVIDataType::Sint16, 16, 1.0 / 4},  // GDAL's greyscale
      {"rgba.jp2", 769 | 0x10000, 4, CVIDataType::Uint8, 8, 1.0 / 4},
      // GDAL's four bands that are not RGB: one grey colour, two other
      // channels and an opacity make four bands with alpha, no grey pixel.
      {"fourbands.jp2", 65281 | 0x10000, 4, CVIDataType::Uint8, 8, 1.0 / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    OpenedFile f(decodeFixture(c.file));
    ASSERT_EQ(f.makeStage(), 0u);
    const CVIPixel& props = f.stage->getPixelProps();
    EXPECT_EQ(colorSpaceCode(props.getColorSpace()), c.colourSpace);
    EXPECT_EQ(props.getNumBands(), c.bands);
    EXPECT_EQ(props.getDataType(), c.type);
    EXPECT_EQ(props.getSample(0).getBitsPerSample(), c.bits);
    EXPECT_DOUBLE_EQ(f.stage->getMinMagnification(), c.minMag);
    EXPECT_DOUBLE_EQ(f.stage->getMaxMagnification(), 1.0);
    const Jpeg2000ReaderManager::CodestreamInfo* info = f.manager->getCodestreamInfo(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->width, f.stage->getWidth());
    EXPECT_EQ(info->bands, c.bands);
    EXPECT_EQ(colorSpaceCode(info->colorSpace), c.colourSpace);
  }
}

// The coding parameters the reader records, against opj_dump's.
TEST_F(Decode, CodestreamParametersAreTheMarkers) {
  OpenedFile f(decodeFixture("tiled.jp2"));
  ASSERT_EQ(f.makeStage(), 0u);
  const JPCReader* reader = dynamic_cast<JPCReader*>(f.stage);
  ASSERT_NE(reader, nullptr);
  const JPCReader::CodestreamParams& p = reader->getCodestreamParams();
  EXPECT_EQ(p.tileWidth, 256);
  EXPECT_EQ(p.tileHeight, 256);
  EXPECT_EQ(p.layers, 1);
  EXPECT_TRUE(p.reversible);
  EXPECT_EQ(p.blockWidth, 64);
  EXPECT_EQ(p.blockHeight, 64);
  EXPECT_EQ(p.order, 1);  // LRCP
  EXPECT_TRUE(p.ycc);
  EXPECT_EQ(p.levels, 5);
  EXPECT_FALSE(p.usePrecincts);
  EXPECT_EQ(p.precincts.size(), 6u);
  OpenedFile off(decodeFixture("offset.j2k"));
  ASSERT_EQ(off.makeStage(), 0u);
  const JPCReader* o = dynamic_cast<JPCReader*>(off.stage);
  EXPECT_EQ(o->getOriginX(), 13);
  EXPECT_EQ(o->getOriginY(), 7);
  EXPECT_EQ(o->getCodestreamParams().levels, 4);
}

namespace {

// A stage of given planes, for the filter's own cases.
class PlaneStage : public CVIImageReader {
 public:
  PlaneStage(const CVIPixel& props, uint32_t w, uint32_t h, std::vector<std::vector<uint8_t>> planes)
      : m_planes(std::move(planes)) {
    initFromImage(nullptr);
    setDimensions(w, h);
    setPixelProps(props);
    setDefaultGeoCoord();
  }
  CV_STATUS decodeBegin(const CVIScene&) override { return CV_OK; }
  CV_STATUS decodeStrip(CVISceneBuffer& buffer, const CVIScene& strip) override {
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
      const size_t bytes = size_t(buffer.getBandBytes(b));
      for (int32_t r = 0; r < strip.getNumRows(); ++r)
        std::memcpy(static_cast<uint8_t*>(buffer.getWindowBandData(b)) + r * buffer.getTotalNumCols() * bytes,
                    m_planes[b].data() + (size_t(strip.getRow() + r) * getWidth() + strip.getCol()) * bytes,
                    size_t(strip.getNumCols()) * bytes);
    }
    return CV_OK;
  }
  CV_STATUS decodeEnd() override { return CV_OK; }

 private:
  std::vector<std::vector<uint8_t>> m_planes;
};

template <class T>
std::vector<uint8_t> bytesOf(std::initializer_list<T> values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

}  // namespace

// RGB with an opacity in the fourth component (GDAL's ALPHA=YES): the
// filter serves RGB, and every pixel whose alpha is below 127 is the
// no-data value (0 without a no-data pixel).
TEST_F(Decode, AlphaBelowTheThresholdBecomesNoData) {
  const std::vector<uint8_t> reference = cvtest::readFile(decodeFixture(referenceName({"rgba.jp2", 0})));
  for (bool withNoData : {false, true}) {
    SCOPED_TRACE(withNoData ? "with a no-data pixel" : "without a no-data pixel");
    OpenedFile f(decodeFixture("rgba.jp2"));
    ASSERT_EQ(f.makeStage(), 0u);
    const uint32_t w = f.stage->getWidth(), h = f.stage->getHeight();
    const size_t n = size_t(w) * h;
    ASSERT_EQ(reference.size(), n * 4);
    const uint8_t fill[4] = {9, 8, 7, 6};
    if (withNoData) {
      CVIPixel noData(f.stage->getPixelProps());
      noData.setSampleValuesUint8(fill);
      ASSERT_EQ(f.stage->setNoDataPixel(&noData), 0u);
    }
    CVIAlphaMaskFilter* filter = CVIAlphaMaskFilter::create();
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(filter->initialize(f.stage, 127), 0u);
    EXPECT_TRUE(filter->hasAlpha());
    EXPECT_EQ(filter->getColorSpace(), CVIColorSpace::RGB);
    EXPECT_EQ(filter->getNumBands(), 3);
    ASSERT_EQ(filter->getNoDataPixel() != nullptr, withNoData);
    std::vector<uint8_t> ours;
    ASSERT_EQ(readPlanes(*filter, CVIScene(0, 0, w, h, 1.0), ours), 0u);
    filter->release();
    ASSERT_EQ(ours.size(), n * 3);
    size_t masked = 0, kept = 0, wrong = 0;
    for (size_t i = 0; i < n; ++i) {
      const bool transparent = reference[3 * n + i] < 127;
      (transparent ? masked : kept)++;
      for (size_t b = 0; b < 3; ++b) {
        const uint8_t want = transparent ? (withNoData ? fill[b] : 0) : reference[b * n + i];
        if (ours[b * n + i] != want) ++wrong;
      }
    }
    EXPECT_GT(masked, 1000u);
    EXPECT_GT(kept, 1000u);
    EXPECT_EQ(wrong, 0u);
  }
}

// The comparison in every band type: below the threshold (127) is masked,
// the threshold itself is not; a type the filter cannot compare is 50201.
TEST(AlphaMaskFilter, ComparesInTheBandsType) {
  struct Case {
    CVIDataType type;
    std::vector<uint8_t> colour, alpha, noData, want;
  };
  const Case cases[] = {
      {CVIDataType::Uint8, bytesOf<uint8_t>({10, 20, 30, 40}), bytesOf<uint8_t>({0, 126, 127, 255}),
       bytesOf<uint8_t>({5, 0}), bytesOf<uint8_t>({5, 5, 30, 40})},
      {CVIDataType::Sint8, bytesOf<int8_t>({-10, 20, 30, 40}), bytesOf<int8_t>({-128, 126, 127, 100}),
       bytesOf<int8_t>({-1, 0}), bytesOf<int8_t>({-1, -1, 30, -1})},
      {CVIDataType::Uint16, bytesOf<uint16_t>({1000, 2000, 3000, 4000}), bytesOf<uint16_t>({0, 126, 127, 65535}),
       bytesOf<uint16_t>({7, 0}), bytesOf<uint16_t>({7, 7, 3000, 4000})},
      {CVIDataType::Sint16, bytesOf<int16_t>({-1000, 2000, 3000, 4000}), bytesOf<int16_t>({-300, 126, 127, 3000}),
       bytesOf<int16_t>({-7, 0}), bytesOf<int16_t>({-7, -7, 3000, 4000})},
      {CVIDataType::Float32, bytesOf<float>({1.5f, 2.5f, 3.5f, 4.5f}), bytesOf<float>({126.5f, -1.0f, 127.0f, 200.0f}),
       bytesOf<float>({0.25f, 0}), bytesOf<float>({0.25f, 0.25f, 3.5f, 4.5f})},
      {CVIDataType::Float64, bytesOf<double>({1.5, 2.5, 3.5, 4.5}), bytesOf<double>({126.99, 0.0, 127.0, 1e9}),
       bytesOf<double>({-2.0, 0}), bytesOf<double>({-2.0, -2.0, 3.5, 4.5})},
  };
  const CVIColorSpace greyAlpha = colorSpaceWithAlpha(CVIColorSpace::Grayscale);
  for (const Case& c : cases) {
    SCOPED_TRACE(dataTypeCode(c.type));
    CVIPixel props(greyAlpha, 2, c.type);
    PlaneStage* stage = new PlaneStage(props, 4, 1, {c.colour, c.alpha});
    CVIPixel noData(props);
    noData.getSample(0).setValueBytes(c.noData.data());
    ASSERT_EQ(stage->setNoDataPixel(&noData), 0u);
    CVIAlphaMaskFilter* filter = CVIAlphaMaskFilter::create();
    ASSERT_EQ(filter->initialize(stage, 127), 0u);
    stage->release();
    std::vector<uint8_t> ours;
    ASSERT_EQ(readPlanes(*filter, CVIScene(0, 0, 4, 1, 1.0), ours), 0u);
    EXPECT_TRUE(ours == c.want);
    filter->release();
  }
  // Samples known by their size only (8 bytes): nothing to compare.
  PlaneStage* opaque = new PlaneStage(CVIPixel(greyAlpha, 2, CVIDataType::Opaque8), 2, 1,
                                      {std::vector<uint8_t>(16, 1), std::vector<uint8_t>(16, 2)});
  CVIAlphaMaskFilter* filter = CVIAlphaMaskFilter::create();
  ASSERT_EQ(filter->initialize(opaque, 127), 0u);
  opaque->release();
  std::vector<uint8_t> ours;
  EXPECT_EQ(readPlanes(*filter, CVIScene(0, 0, 2, 1, 1.0), ours), 50201u);
  filter->release();
  // Without alpha the filter reads straight through.
  PlaneStage* grey = new PlaneStage(CVIPixel(CVIColorSpace::Grayscale, 1, CVIDataType::Uint8), 2, 1, {{1, 200}});
  filter = CVIAlphaMaskFilter::create();
  ASSERT_EQ(filter->initialize(grey, 127), 0u);
  grey->release();
  EXPECT_FALSE(filter->hasAlpha());
  ASSERT_EQ(readPlanes(*filter, CVIScene(0, 0, 2, 1, 1.0), ours), 0u);
  EXPECT_TRUE(ours == std::vector<uint8_t>({1, 200}));
  filter->release();
}

// The refusals of the reader and its manager.
TEST_F(Decode, Refusals) {
  {
    SCOPED_TRACE("a scene wholly outside the codestream at its level");
    OpenedFile f(decodeFixture("rgb8.jp2"));
    ASSERT_EQ(f.makeStage(), 0u);
    EXPECT_EQ(f.stage->decodeBegin(CVIScene(400, 0, 10, 10, 0.5)), 50906u);
    EXPECT_EQ(f.stage->decodeBegin(CVIScene(0, 176, 5, 5, 0.5)), 50906u);  // 176 rows at level 1
    EXPECT_EQ(f.stage->decodeBegin(CVIScene(0, 175, 5, 5, 0.5)), 0u);
    EXPECT_EQ(f.stage->decodeEnd(), 0u);
  }
  {
    SCOPED_TRACE("a second read of a codestream opened for one");
    OpenedFile f(decodeFixture("rgb8.jp2"));
    ASSERT_EQ(f.manager->setReaderParams(0, false, -1.0f, -1), 0u);
    ASSERT_EQ(f.makeStage(), 0u);
    std::vector<uint8_t> planes;
    EXPECT_EQ(readPlanes(*f.stage, CVIScene(0, 0, 10, 10, 1.0), planes), 0u);
    EXPECT_EQ(readPlanes(*f.stage, CVIScene(0, 0, 10, 10, 1.0), planes), 50953u);
  }
  for (int32_t component : {3, 7, -2}) {
    SCOPED_TRACE(testing::Message() << "component " << component << " of three");
    OpenedFile f(decodeFixture("rgb8.jp2"));
    ASSERT_EQ(f.manager->setReaderParams(0, true, -1.0f, component), 0u);
    EXPECT_EQ(f.makeStage(), 50925u);
    EXPECT_EQ(f.stage, nullptr);
  }
  {
    SCOPED_TRACE("components of different sizes");
    OpenedFile f(decodeFixture("sub.j2k"));
    EXPECT_EQ(f.status, 50926u);
  }
  {
    SCOPED_TRACE("a TIFF");
    OpenedFile f(kSample);
    EXPECT_EQ(f.status, 50952u);
  }
  Jpeg2000ReaderManager* manager = Jpeg2000ReaderManager::create();
  EXPECT_EQ(manager->initialize(nullptr, false), CV_UTIL_NULL_POINTER);
  manager->release();
}

// One component of an RGB codestream is that codestream component as
// coded (no colour transform), as opj_decompress -c gives it.
TEST_F(Decode, OneComponentIsTheCodestreamComponent) {
  IoTempDir dir;
  const std::string out = dir.file("c1.rawl");
  ASSERT_TRUE(cvtest::run("opj_decompress -i '" + decodeFixture("rgb8.jp2") + "' -c 1 -o '" + out + "'"));
  OpenedFile f(decodeFixture("rgb8.jp2"));
  ASSERT_EQ(f.manager->setReaderParams(0, true, -1.0f, 1), 0u);
  ASSERT_EQ(f.makeStage(), 0u);
  EXPECT_EQ(f.stage->getColorSpace(), CVIColorSpace::Multispectral);
  EXPECT_EQ(f.stage->getNumBands(), 1);
  std::vector<uint8_t> ours;
  ASSERT_EQ(readPlanes(*f.stage, CVIScene(0, 0, f.stage->getWidth(), f.stage->getHeight(), 1.0), ours), 0u);
  EXPECT_TRUE(ours == cvtest::readFile(out));
}

// A bit rate limits the bytes decoded to (largest component area) x rate /
// 8: the pixels are those of the codestream cut there, decoded as far as it
// goes (opj_decompress -allow-partial).
TEST_F(Decode, BitRateCutsTheCodestream) {
  IoTempDir dir;
  const std::vector<uint8_t> whole = cvtest::readFile(decodeFixture("gray8.j2k"));
  const size_t limit = size_t(349.0 * 352.0 * 1.0 / 8.0);
  ASSERT_LT(limit, whole.size());
  cvtest::writeFile(dir.file("cut.j2k"), std::vector<uint8_t>(whole.begin(), whole.begin() + long(limit)));
  ASSERT_TRUE(cvtest::run("opj_decompress -allow-partial -i '" + dir.file("cut.j2k") + "' -o '" +
                          dir.file("cut.rawl") + "'"));
  OpenedFile f(decodeFixture("gray8.j2k"));
  ASSERT_EQ(f.manager->setReaderParams(0, true, 1.0f, -1), 0u);
  ASSERT_EQ(f.makeStage(), 0u);
  std::vector<uint8_t> ours;
  ASSERT_EQ(readPlanes(*f.stage, CVIScene(0, 0, 349, 352, 1.0), ours), 0u);
  EXPECT_TRUE(ours == cvtest::readFile(dir.file("cut.rawl")));
  EXPECT_FALSE(ours == cvtest::readFile(decodeFixture(referenceName({"gray8.j2k", 0}))));
}

// Damaged files: every failure of OpenJPEG is 50905 with OpenJPEG's text as
// the reader's (or, when no stage could be made, the manager's) last
// message and in the status data; never a crash, never a success.
TEST_F(Decode, OpenJpegFailuresAreStatusesWithTheirText) {
  struct Case {
    const char* name;
    const char* from;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool failsAtOpen;
    const char* text;  // a piece of OpenJPEG's message
  };
  auto at = [](const std::vector<uint8_t>& b, uint8_t m1, uint8_t m2, int nth) {
    size_t pos = 0;
    for (int k = 0; k < nth; ++k) {
      for (++pos; pos + 1 < b.size() && !(b[pos] == m1 && b[pos + 1] == m2); ++pos) {
      }
    }
    return pos;
  };
  const Case cases[] = {
      {"cut at 60 %", "gray8.j2k", [](std::vector<uint8_t>& b) { b.resize(b.size() * 6 / 10); }, false,
       "Tile part length"},
      {"cut in the main header", "gray8.j2k", [](std::vector<uint8_t>& b) { b.resize(60); }, true, "too short"},
      {"no component in SIZ", "gray8.j2k",
       [&](std::vector<uint8_t>& b) {
         const size_t siz = at(b, 0xFF, 0x51, 1);
         b[siz + 38] = 0;
         b[siz + 39] = 0;
       },
       true, "SIZ"},
      {"the second tile's SOT broken", "tiled.jp2",
       [&](std::vector<uint8_t>& b) { b[at(b, 0xFF, 0x90, 2) + 1] = 0x91; }, false, "SOT"},
  };
  StatusData statusData;
  setStatusDataInstance(&statusData);
  IoTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = cvtest::readFile(decodeFixture(c.from));
    c.damage(bytes);
    const std::string path = dir.file(std::string("damaged.") + (c.from[std::strlen(c.from) - 1] == 'k' ? "j2k" : "jp2"));
    cvtest::writeFile(path, bytes);
    OpenedFile f(path);
    std::string text;
    if (c.failsAtOpen) {
      EXPECT_EQ(f.status, 50905u);
      text = f.manager != nullptr ? f.manager->getLastKitMessage() : "";
    } else {
      ASSERT_EQ(f.status, 0u);
      ASSERT_EQ(f.makeStage(), 0u);
      std::vector<uint8_t> planes;
      EXPECT_EQ(readPlanes(*f.stage, CVIScene(0, 0, f.stage->getWidth(), f.stage->getHeight(), 1.0), planes),
                50905u);
      text = dynamic_cast<JPCReader*>(f.stage)->getLastKitMessage();
    }
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    const StatusData::List* last = statusData.lastCompleted();
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->size(), 2u);
    EXPECT_EQ(static_cast<const StatusData::RecordStatus*>((*last)[0])->status(), 50905u);
    EXPECT_EQ(static_cast<const StatusData::RecordString*>((*last)[1])->text(), text);
  }
  setStatusDataInstance(nullptr);

  // A level the codestream does not have fails in OpenJPEG; the same reader
  // then decodes a level it has.
  OpenedFile f(decodeFixture("gray8.j2k"));
  ASSERT_EQ(f.makeStage(), 0u);
  EXPECT_EQ(f.stage->decodeBegin(CVIScene(0, 0, 5, 5, 1.0 / 64)), 50905u);
  const std::string first = dynamic_cast<JPCReader*>(f.stage)->getLastKitMessage();
  EXPECT_FALSE(first.empty());
  // Each message stands alone: the second failure's text is not the first
  // one's with more appended.
  EXPECT_EQ(f.stage->decodeBegin(CVIScene(0, 0, 5, 5, 1.0 / 64)), 50905u);
  EXPECT_EQ(dynamic_cast<JPCReader*>(f.stage)->getLastKitMessage(), first);
  std::vector<uint8_t> planes;
  EXPECT_EQ(readPlanes(*f.stage, CVIScene(0, 0, 11, 11, 1.0 / 32), planes), 0u);
}

// The georeferencing of a GeoJP2 file made by GDAL is gdalinfo's; a world
// file next to the image replaces its six numbers and keeps the box's
// coordinate system; the metadata box's records reach the stage.
TEST_F(Decode, GeoreferencingAndMetadataFromTheFile) {
  IoTempDir dir;
  const std::string geo = dir.file("geo.jp2");
  ASSERT_TRUE(cvtest::run("gdal_translate -q -of JP2OpenJPEG -co GeoJP2=YES -co GMLJP2=NO -b 1 -b 2 -b 3 -srcwin 0 0 128 96 '" +
                          kSample + "' '" + geo + "'"));
  double gt[6];
  ASSERT_TRUE(cvtest::gdalGeoTransform(geo, gt));
  const std::string wkt = cvtest::capture("gdalsrsinfo -o wkt1 '" + geo + "'");
  {
    OpenedFile f(geo);
    ASSERT_EQ(f.makeStage(), 0u);
    ASSERT_FALSE(f.stage->isGeoCoordImplicit());
    double ours[6];
    f.stage->getGeoCoord().toGdalGeoTransform(ours);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(ours[i], gt[i], 1e-6) << i;
    ASSERT_NE(f.stage->getGeoCoord().getWKT(), nullptr);
    EXPECT_TRUE(cvtest::sameCRS(f.stage->getGeoCoord().getWKT(), wkt));
  }
  ASSERT_TRUE(dir.write("geo.j2w", "2.5\n0\n0\n-4.0\n1000.0\n2000.0\n"));
  {
    OpenedFile f(geo);
    ASSERT_EQ(f.makeStage(), 0u);
    const CVIGeoCoord& g = f.stage->getGeoCoord();
    EXPECT_DOUBLE_EQ(g.getXResolution(), 2.5);
    EXPECT_DOUBLE_EQ(g.getYResolution(), -4.0);
    EXPECT_DOUBLE_EQ(g.getX(), 1000.0);
    EXPECT_DOUBLE_EQ(g.getY(), 2000.0);
    ASSERT_NE(g.getWKT(), nullptr);
    EXPECT_TRUE(cvtest::sameCRS(g.getWKT(), wkt));
  }
  {
    OpenedFile f(geo, false);  // without the world file
    ASSERT_EQ(f.makeStage(), 0u);
    EXPECT_NEAR(f.stage->getGeoCoord().getXResolution(), gt[1], 1e-9);
  }
  const std::string withBox = dir.file("meta.jp2");
  ASSERT_TRUE(writeWithMetadataBox(decodeFixture("rgb8.jp2"), withBox,
                                   {{"USER::owner", "survey office"}, {"USER::scan::date", "1999-07-04"}}));
  OpenedFile f(withBox);
  ASSERT_EQ(f.makeStage(), 0u);
  const CVIMetadataRecord* record = nullptr;
  ASSERT_EQ(f.stage->getMetadata().get("USER::owner", record), 0u);
  EXPECT_STREQ(static_cast<const char* const*>(record->getScalarData())[0], "survey office");
  EXPECT_TRUE(f.stage->getMetadata().has("USER::scan::date"));
  std::vector<uint8_t> ours;
  ASSERT_EQ(readPlanes(*f.stage, CVIScene(0, 0, 349, 352, 1.0), ours), 0u);
  EXPECT_TRUE(ours == cvtest::readFile(decodeFixture(referenceName({"rgb8.jp2", 0}))));
}

// Two stages of one codestream share its kit object: a read of one between
// the strips of the other changes neither's pixels.
TEST_F(Decode, TwoStagesOfOneCodestreamReadInTurn) {
  OpenedFile f(decodeFixture("offset.j2k"));
  ASSERT_EQ(f.makeStage(), 0u);
  CVIImageStage* other = nullptr;
  ASSERT_EQ(f.manager->createImageStage(0, other), 0u);
  const Reference ref{"offset.j2k", 1};
  const std::vector<uint8_t> reference = cvtest::readFile(decodeFixture(referenceName(ref)));
  uint32_t w = 0, h = 0;
  ASSERT_EQ(f.stage->getDimsAtMag(0.5, w, h), 0u);
  const CVIScene scene(3, 5, 60, 50, 0.5);
  CVISceneBuffer buffer(f.stage->getPixelProps(), 60, 50);
  ASSERT_EQ(f.stage->setStripHeight(16), 0u);
  ASSERT_EQ(f.stage->readBegin(scene), 0u);
  for (int32_t i = 0; i < f.stage->getNumStrips(); ++i) {
    std::vector<uint8_t> full;
    ASSERT_EQ(readPlanes(*other, CVIScene(0, 0, 40, 40, 1.0), full), 0u);  // the other stage, at level 0
    const CVIScene strip = f.stage->getStripScene(i);
    CVISceneBuffer window(buffer, 0, uint32_t(strip.getRow() - scene.getRow()), 60, uint32_t(strip.getNumRows()));
    ASSERT_EQ(f.stage->readStrip(window, strip), 0u);
  }
  ASSERT_EQ(f.stage->readEnd(), 0u);
  std::vector<uint8_t> ours;
  for (uint16_t b = 0; b < 3; ++b) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer.getWindowBandData(b));
    ours.insert(ours.end(), p, p + 60 * 50);
  }
  EXPECT_TRUE(ours == crop(reference, w, h, 3, 1, 3, 5, 60, 50));
  other->release();
}
