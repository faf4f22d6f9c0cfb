// OG3ImageWriter and the encoder tool over the Landsat sample: the refusal
// table of the writer's parameters, scenes through the multi-resolution
// filter and the crop, lossy files within their target size and better with
// a larger one, areas of interest, encode offsets, locks, and the writer's
// mends (every band's dynamic range, rotation kept and warned about,
// impossible targets and tiny images refused).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "imagepipeline/GdalTestUtil.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/filters/CVIBandSelectFilter.h"
#include "imagepipeline/readers/TIFFXImageReader.h"
#include "og3_raw_source.h"
#include "og3_written_file.h"
#include "support/io_tempdir.h"
#include "waveletcodec/og3writer/OG3EncoderTool.h"
#include "waveletcodec/og3writer/OG3ImageWriter.h"

namespace Corvane {
namespace {

using testing_og3::OpenedFile;
using testing_og3::openWritten;

// Encodes band selections of one sample image, or small synthetic buffers, to temporary files,
// then reopens them with openWritten and checks pixels, sizes, header fields and metadata. Landsat
// supplies the source stage and the expected samples, and writeFile carries a test's settings into
// an OG3ImageWriter through its configure hook. RectMask stands in for area and offset masks,
// while psnr and fileSize measure lossy results. Tests that need the writer or an OG3EncoderTool
// after the call, for a warning or a second encode, build it themselves. Expected and decoded
// samples share one band-sequential layout, so whole images compare directly.
const char kSample[] = CV_SOURCE_DIR "/samples/L7_ETMs.tif";

// The sample's bands as a stage of the given colour space.
class Landsat {
 public:
  // Band numbers count from zero, so {2, 1, 0} selects the third, second and first bands of the
  // file as red, green and blue. The checks are EXPECT because the ASSERT macros return from their
  // function and cannot be used in a constructor.
  explicit Landsat(std::vector<uint16_t> bands, CVIColorSpace cs) {
    m_reader = TIFFXImageReader::create();
    EXPECT_EQ(m_reader->initialize(CVFileSpec(kSample), false), CV_OK);
    m_filter = CVIBandSelectFilter::create();
    EXPECT_EQ(m_filter->initialize(m_reader, bands.data(), (uint16_t)bands.size(), cs), CV_OK);
  }
  // The filter was initialised on the reader, so it is released first, in the reverse of the order
  // of creation.
  ~Landsat() {
    m_filter->release();
    m_reader->release();
  }
  CVIImageStage* stage() const { return m_filter; }
  // Joins the bands one after another, so sample (x, y) of band k lies at (k * height + y) * width
  // + x. Each byte becomes one value, which fits only 8-bit bands; 16-bit samples would come out
  // as two entries apiece.
  std::vector<int32_t> samples() const {
    std::vector<std::vector<uint8_t>> bands;
    EXPECT_EQ(cvtest::readWhole(*m_filter, bands), CV_OK);
    std::vector<int32_t> out;
    for (const std::vector<uint8_t>& b : bands) out.insert(out.end(), b.begin(), b.end());
    return out;
  }
  CVIScene whole() const { return CVIScene(0, 0, m_filter->getWidth(), m_filter->getHeight(), 1.0); }

 private:
  TIFFXImageReader* m_reader;
  CVIBandSelectFilter* m_filter;
};

// A file that cannot be examined gives -1. That would satisfy an upper limit on the size, so the
// tests pair such a limit with a lower one.
int64_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

// Returns the first status that is not CV_OK, so a refused setting may surface from
// setOutputFileSpec or from write. The hook runs after initialize and before the output is named.
// The writer is local and therefore gone before the caller reopens the file.
CV_STATUS writeFile(CVIImageStage* source, const std::string& path, const CVIScene& scene,
                    const std::function<void(OG3ImageWriter&)>& configure = nullptr) {
  OG3ImageWriter w(source);
  CV_STATUS st = w.initialize();
  if (st) return st;
  if (configure) configure(w);
  if ((st = w.setOutputFileSpec(path.c_str())) != CV_OK) return st;
  return w.write(scene);
}

// PSNR of the samples of one rectangle (all bands, 8-bit peak).
double psnr(const std::vector<int32_t>& a, const std::vector<int32_t>& b, uint32_t w, uint32_t h, uint16_t bands,
            const OG3Rect& r, bool inside) {
  // The squared error is pooled over all bands before the logarithm is taken, so the result is one
  // figure for the image and not a mean of per-band figures.
  double se = 0;
  int64_t n = 0;
  for (uint16_t k = 0; k < bands; ++k)
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // Both corners belong to the rectangle: x0 = 64 and x1 = 255 take in 192 columns.
        const bool in = (int32_t)x >= r.x0 && (int32_t)x <= r.x1 && (int32_t)y >= r.y0 && (int32_t)y <= r.y1;
        // With inside false the choice is inverted and only the pixels beyond the rectangle count.
        if (in != inside) continue;
        const size_t i = ((size_t)k * h + y) * w + x;
        const double d = (double)a[i] - b[i];
        se += d * d;
        ++n;
      }
  // Identical samples would divide by zero, so they score a fixed 99 dB, as does a selection
  // without pixels. A mean squared error of 1 gives 10 * log10(65025), about 48.1 dB.
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (se / n));
}

// Together with inside = true this selects the whole image whatever its size, as no coordinate can
// exceed the limits.
const OG3Rect kAll{0, 0, INT32_MAX, INT32_MAX};

// The pixels of a rectangle (in the scene's coordinates), or a failure.
class RectMask : public CVIMaskSource {
 public:
  // A fail status other than CV_OK makes getSceneMask return it before the output mask is touched,
  // which lets a test imitate a broken mask source.
  explicit RectMask(const OG3Rect& r, CV_STATUS fail = CV_OK) : m_rect(r), m_fail(fail) {}
  CV_STATUS getSceneMask(const CVIScene& scene, CVISpanMask& out) override {
    if (m_fail) return m_fail;
    // The rectangle is in the scene's coordinate system but mask rows and columns count from the
    // scene's corner, so the origin is taken off both.
    const int32_t h = (int32_t)scene.getHeight(), x0 = (int32_t)scene.getUpperLeftX(),
                  y0 = (int32_t)scene.getUpperLeftY();
    CV_STATUS st = out.setRowCount(h);
    for (int32_t r = 0; r < h && !st; ++r) {
      // Rows beyond the rectangle are never set. A rectangle at 900..901 over a 352-row scene
      // therefore sets no row at all, which is how the empty mask case is made.
      if (r + y0 < m_rect.y0 || r + y0 > m_rect.y1) continue;
      CVISpanListBuilder b;
      // The span is shifted but not clipped to the scene: a rectangle from column 0 under a scene
      // starting at column 10 yields a start of -10.
      b.append(m_rect.x0 - x0, m_rect.x1 - x0);
      st = out.setRow(r, b.createList());
    }
    return st;
  }

 private:
  OG3Rect m_rect;
  CV_STATUS m_fail;
};

// GoogleTest builds a new fixture object for each test, so the tests do not share a temporary
// directory; file names need to differ only within a test, and only while the earlier file is
// still wanted.
class OG3Writer : public ::testing::Test {
 protected:
  std::string file(const char* name) { return m_tmp.file(name); }
  IoTempDir m_tmp;
};

// Each row changes one setting or the scene and names the status expected for it. The first row
// must succeed: it shows that 255 is accepted as the upper end for 8-bit data, right beside the
// refused 256.
TEST_F(OG3Writer, RefusedParameters) {
  Landsat gray({0}, CVIColorSpace::Grayscale);
  struct Case {
    const char* name;
    std::function<void(OG3ImageWriter&)> set;
    CVIScene scene;
    CV_STATUS status;
  };
  const CVIScene all = gray.whole();
  // Ordered comparisons with NaN are false, so a plain range test could let it through; the rows
  // using it need a check that catches it.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"range 0..255 passes", [](OG3ImageWriter& w) { w.outputMin = 0, w.outputMax = 255; }, all, CV_OK},
      {"range 0..256 on uint8", [](OG3ImageWriter& w) { w.outputMin = 0, w.outputMax = 256; }, all, 50705},
      {"range below the type", [](OG3ImageWriter& w) { w.outputMin = -1, w.outputMax = 255; }, all, 50705},
      {"negative target", [](OG3ImageWriter& w) { w.targetFileSize = -5; }, all, 50704},
      {"target below the headers", [](OG3ImageWriter& w) { w.targetFileSize = 300; }, all, 50704},
      {"block size 4", [](OG3ImageWriter& w) { w.blockSize = 4; }, all, 50706},
      {"strip height 3", [](OG3ImageWriter& w) { w.setStripHeight(3); }, all, 50714},
      {"frequency balance 0", [](OG3ImageWriter& w) { w.frequencyBalance = 0; }, all, 50709},
      {"weight NaN", [&](OG3ImageWriter& w) { w.weight = nan; }, all, 50710},
      {"k-weight infinite", [](OG3ImageWriter& w) { w.kWeight = INFINITY; }, all, 50711},
      {"sharpness NaN", [&](OG3ImageWriter& w) { w.sharpness = nan; }, all, 50712},
      {"aoi outside", [](OG3ImageWriter& w) { w.aoiScene.reset(new CVIScene(300, 300, 100, 100, 1.0)); }, all, 50726},
      {"aoi mask that fails", [](OG3ImageWriter& w) { w.aoiMask.reset(new RectMask(OG3Rect{0, 0, 9, 9}, 50003)); },
       all, 50728},
      {"empty aoi mask", [](OG3ImageWriter& w) { w.aoiMask.reset(new RectMask(OG3Rect{900, 900, 901, 901})); }, all,
       50728},
      {"empty password", [](OG3ImageWriter& w) {
         CVSharedPtr<KeyProvider> p;
         p.reset(new KeyProviderPwdBuf(""));
         w.setKeyProvider(p);
       }, all, 50715},
      {"two columns", nullptr, CVIScene(0, 0, 2, 100, 1.0), 50702},
      {"two rows", nullptr, CVIScene(5, 5, 100, 2, 1.0), 50702},
  };
  // Every row gets a new writer inside writeFile, so no setting leaks from one row into the next,
  // and reusing the file name does no harm.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writeFile(gray.stage(), file("r.ovx"), c.scene, c.set), c.status);
  }
  OG3ImageWriter w(gray.stage());
  ASSERT_EQ(w.initialize(), CV_OK);
  CVISceneBuffer buffer(gray.stage()->getPixelProps(), 4, 4);
  // The writer has only been initialised here, with no output named and no scene begun, so a strip
  // handed to it is turned down.
  EXPECT_EQ(w.writeStrip(buffer, CVIScene(0, 0, 4, 4, 1.0)), 50729);
  // One 8-bit band of 349 x 352 is 122848 bytes, so the estimate is 61424.
  EXPECT_EQ(w.getRawSize(all), 349 * 352 / 2) << "half the raw size without a target";
  // Once a target is set it replaces the estimate, and the scene's size no longer matters.
  w.targetFileSize = 12345;
  EXPECT_EQ(w.getRawSize(all), 12345);
}

// The checks happen in initialize, before any output is named. Sample types and colour spaces are
// refused with different codes, 50701 and 50721, and the 16-bit CMYK row shows that four bands and
// two-byte samples are not themselves a reason.
TEST_F(OG3Writer, SourcesItCannotEncode) {
  struct Case {
    CVIDataType type;
    CVIColorSpace cs;
    uint16_t bands;
    CV_STATUS status;
  } cases[] = {{CVIDataType::Float32, CVIColorSpace::Grayscale, 1, 50701},
               {CVIDataType::Uint32, CVIColorSpace::Grayscale, 1, 50701},
               {CVIDataType::Uint8, CVIColorSpace::YIQ, 3, 50721},
               {CVIDataType::Uint16, CVIColorSpace::CMYK, 4, CV_OK}};
  for (const Case& c : cases) {
    testing_og3::Source src;
    std::vector<int32_t> img(32 * 32 * c.bands, 1);
    // The four-byte types get a reader built by hand over 32 * 32 * 4 zero bytes. The bytes are in
    // place and the stream is open before the reader is initialised on it, and src holds all three
    // while the writer uses them.
    if (c.type == CVIDataType::Float32 || c.type == CVIDataType::Uint32) {
      CVIRawImageReader* r = CVIRawImageReader::create();
      src.bytes.assign(32 * 32 * 4, 0);
      src.stream.reset(new CVIOMemStream());
      src.stream->initialize(src.bytes.data(), (uint32_t)src.bytes.size());
      src.stream->open();
      ASSERT_EQ(r->initialize(src.stream.get(), CVIPixel(c.cs, c.bands, c.type), 32, 32, false), CV_OK);
      src.reader = r;
    } else {
      testing_og3::makeSource(src, 32, 32, c.bands, c.type, c.cs, img);
    }
    OG3ImageWriter w(src.reader);
    EXPECT_EQ(w.initialize(), c.status);
  }
  // Default levels: none below 32 pixels on the smaller side.
  testing_og3::Source a, b;
  // The two images sit on either side of the limit: 31 on the smaller side gives no level by
  // default, 32 gives one. Their long sides are both 90, so only the short side can decide.
  testing_og3::makeSource(a, 31, 90, 1, CVIDataType::Uint8, CVIColorSpace::Grayscale, std::vector<int32_t>(31 * 90));
  testing_og3::makeSource(b, 90, 32, 1, CVIDataType::Uint8, CVIColorSpace::Grayscale, std::vector<int32_t>(90 * 32));
  OG3WriterParams pa(a.reader), pb(b.reader);
  EXPECT_EQ(pa.defaultLevels, 0);
  EXPECT_EQ(pb.defaultLevels, 1);
  // The default and the maximum are separate: with 32 rows the default is one level, yet up to
  // three may be asked for.
  EXPECT_EQ(pb.maxLevels, 3);
  EXPECT_EQ(pb.blockSize, 64) << "min(90, 128) clamped to 64";
  EXPECT_EQ(pb.blockSizeUnclamped, 90);
}

TEST_F(OG3Writer, ScenesThroughTheFilters) {
  Landsat gray({3}, CVIColorSpace::Grayscale);
  const std::vector<int32_t> src = gray.samples();
  // A crop of 50 x 50 at (10, 10): pixel (0, 0) is the source's (10, 10).
  ASSERT_EQ(writeFile(gray.stage(), file("crop.ovx"), CVIScene(10, 10, 50, 50, 1.0)), CV_OK);
  OpenedFile crop;
  openWritten(file("crop.ovx"), crop);
  ASSERT_EQ(crop.decoded, CV_OK);
  ASSERT_EQ(crop.info->width, 50u);
  ASSERT_EQ(crop.info->height, 50u);
  // The source row is 349 wide, so crop pixel (0, 0) must equal source entry 10 * 349 + 10 = 3500.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) ASSERT_EQ(crop.pixels[y * 50 + x], src[(y + 10) * 349 + x + 10]) << x << "," << y;
  ASSERT_TRUE(crop.geo);
  double gt[6];
  ASSERT_TRUE(cvtest::gdalGeoTransform(kSample, gt));
  // The record stores pixel centres while the GDAL transform gives the outer corner, hence 10
  // pixels for the crop plus half a pixel.
  EXPECT_NEAR(crop.geo->geo[0], gt[0] + gt[1] * 10.5, 1e-6) << "the crop's own origin";
  EXPECT_NEAR(crop.geo->geo[1], gt[3] + gt[5] * 10.5, 1e-6);
  // Magnification 0.5: half the size, twice the pixel size.
  ASSERT_EQ(writeFile(gray.stage(), file("half.ovx"), CVIScene(0, 0, 175, 176, 0.5)), CV_OK);
  OpenedFile half;
  openWritten(file("half.ovx"), half);
  ASSERT_EQ(half.decoded, CV_OK);
  // A scene's width and height are in output pixels: 349 halved is rounded up to 175, and 352
  // halved is 176.
  EXPECT_EQ(half.info->width, 175u);
  EXPECT_EQ(half.info->height, 176u);
  ASSERT_TRUE(half.geo);
  EXPECT_NEAR(half.geo->geo[4], 2 * gt[1], 1e-9);
}

TEST_F(OG3Writer, TargetSizesAreKeptAndBuyQuality) {
  Landsat rgb({2, 1, 0}, CVIColorSpace::RGB);
  const std::vector<int32_t> src = rgb.samples();
  ASSERT_EQ(writeFile(rgb.stage(), file("lossless.ovx"), rgb.whole()), CV_OK);
  // The lossless size bounds the targets. A target above it could not be filled, and the check
  // that the budget is used would then mean nothing.
  const int64_t lossless = fileSize(file("lossless.ovx"));
  struct Mode {
    const char* name;
    bool twoPass;
  } modes[] = {{"one-pass", false}, {"two-pass", true}};
  for (const Mode& m : modes) {
    // Starts again for each mode, so quality has to rise with size within one-pass and within
    // two-pass encoding; the modes are not compared with each other.
    double last = 0;
    for (int64_t target : {3000, 12000, 40000, 120000}) {
      SCOPED_TRACE(::testing::Message() << m.name << " " << target);
      ASSERT_LT(target, lossless);
      const std::string path = file("t.ovx");
      ASSERT_EQ(writeFile(rgb.stage(), path, rgb.whole(), [&](OG3ImageWriter& w) {
                  w.targetFileSize = target;
                  w.twoPass = m.twoPass;
                }),
                CV_OK);
      const int64_t size = fileSize(path);
      EXPECT_LE(size, target);
      // Integer arithmetic: for a target of 3000 the file must be larger than 2850 bytes.
      EXPECT_GT(size, target * 95 / 100) << "the budget is used";
      OpenedFile f;
      openWritten(path, f);
      ASSERT_EQ(f.decoded, CV_OK);
      const double q = psnr(f.pixels, src, 349, 352, 3, kAll, true);
      EXPECT_GT(q, last) << "a larger file is a better one";
      last = q;
    }
    // Here last belongs to the largest target, 120000 bytes, roughly a third of the 368544 raw
    // bytes.
    EXPECT_GT(last, 35.0);
  }
}

TEST_F(OG3Writer, AreaOfInterestKeepsMoreQuality) {
  Landsat rgb({2, 1, 0}, CVIColorSpace::RGB);
  const std::vector<int32_t> src = rgb.samples();
  const OG3Rect area{64, 64, 255, 255};
  // Measured away from the area's edge, where subblocks that straddle it
  // count for both sides.
  const OG3Rect inner{area.x0 + 16, area.y0 + 16, area.x1 - 16, area.y1 - 16};
  // Inner covers 80..239 and outer spans 32..287, so the ring between them is measured by neither
  // side.
  const OG3Rect outer{area.x0 - 32, area.y0 - 32, area.x1 + 32, area.y1 + 32};
  // Results leave through references because ASSERT needs a function that returns void.
  auto quality = [&](const std::function<void(OG3ImageWriter&)>& aoi, double& in, double& out) {
    const std::string path = file("aoi.ovx");
    ASSERT_EQ(writeFile(rgb.stage(), path, rgb.whole(), [&](OG3ImageWriter& w) {
                w.targetFileSize = 20000;
                if (aoi) aoi(w);
              }),
              CV_OK);
    EXPECT_LE(fileSize(path), 20000);
    EXPECT_GT(fileSize(path), 19000);
    OpenedFile f;
    openWritten(path, f);
    ASSERT_EQ(f.decoded, CV_OK);
    in = psnr(f.pixels, src, 349, 352, 3, inner, true);
    // The same decoded file is measured twice, this time over what lies beyond outer.
    out = psnr(f.pixels, src, 349, 352, 3, outer, false);
    if (aoi) {
      // The area is recorded in the metadata.
      CVIScene s;
      int32_t method;
      double weight;
      // Holds for the mask variant too: the recorded scene must start at the mask's left edge,
      // just as it does for a rectangle.
      ASSERT_EQ(CVIMetadataReadAccessor(&f.metadata).getAOIScene(0, s, method, weight), CV_OK);
      EXPECT_EQ(s.getUpperLeftX(), area.x0);
      EXPECT_EQ(weight, 4.0);
    }
  };
  double in0, out0;
  // The run without an area gives the baseline; the three variants have the same total budget of
  // 20000 bytes, so any difference comes from how it is shared out.
  quality(nullptr, in0, out0);
  for (int variant = 0; variant < 3; ++variant) {
    // A rectangle without and with a budget of its own, and a mask.
    SCOPED_TRACE(variant);
    double in, out;
    quality([&](OG3ImageWriter& w) {
      if (variant < 2)
        w.aoiScene.reset(new CVIScene(area.x0, area.y0, area.width(), area.height(), 1.0));
      else
        w.aoiMask.reset(new RectMask(area));
      w.aoiWeight = 4.0f;
      // Variant 1 reserves 9000 of the 20000 bytes for the area; zero leaves the split to the
      // weight.
      w.aoiTargetSize = variant == 1 ? 9000 : 0;
    }, in, out);
    EXPECT_GT(in, in0 + 1.0) << "inside " << in << " dB against " << in0 << " dB without the area";
    // The total is fixed, so what the area gains has to be paid for by the rest of the image.
    EXPECT_LT(out, out0) << "outside " << out << " dB against " << out0 << " dB without the area";
  }
}

TEST_F(OG3Writer, EncodeOffsetShiftsTheCoarsestBand) {
  Landsat gray({1}, CVIColorSpace::Grayscale);
  const std::vector<int32_t> src = gray.samples();
  // No target size is set, so coding is lossless and the shift can be checked exactly, sample by
  // sample.
  ASSERT_EQ(writeFile(gray.stage(), file("off.ovx"), gray.whole(), [](OG3ImageWriter& w) { w.encodeOffset = 8; }),
            CV_OK);
  OpenedFile f;
  openWritten(file("off.ovx"), f);
  ASSERT_EQ(f.decoded, CV_OK);
  // Lifted values stop at the top of the 8-bit range: 100 becomes 108, but 250 becomes 255.
  for (size_t i = 0; i < src.size(); ++i)
    ASSERT_EQ(f.pixels[i], std::min(src[i] + 8, 255)) << "every pixel lifted by the offset, " << i;
  // Under a mask of the left half only: the far left lifted, the far right
  // untouched.
  ASSERT_EQ(writeFile(gray.stage(), file("half.ovx"), gray.whole(), [](OG3ImageWriter& w) {
              w.encodeOffset = 8;
              w.encodeMask.reset(new RectMask(OG3Rect{0, 0, 174, 351}));
            }),
            CV_OK);
  OpenedFile h;
  openWritten(file("half.ovx"), h);
  ASSERT_EQ(h.decoded, CV_OK);
  for (uint32_t y = 0; y < 352; ++y) {
    // Columns 64 to 289 are not compared. The mask ends at column 174, and one coefficient of the
    // coarsest band influences a wide patch of pixels, so the lift fades out gradually across that
    // edge.
    for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(h.pixels[y * 349 + x], std::min(src[y * 349 + x] + 8, 255)) << x;
    for (uint32_t x = 290; x < 349; ++x) ASSERT_EQ(h.pixels[y * 349 + x], src[y * 349 + x]) << x;
  }
}

// Two bands whose declared ranges differ: the file's one range covers both.
TEST_F(OG3Writer, DynamicRangeCoversEveryBand) {
  const uint32_t w = 40, h = 36;
  std::vector<int32_t> img(w * h * 2);
  for (uint32_t i = 0; i < w * h; ++i) {
    img[i] = (int32_t)(i % 101);
    // Band 1 soon exceeds band 0's limit of 100; i = 108 gives 3996. None of the 1440 samples is
    // exactly 4000, so finding 4000 as the file's maximum shows that it came from the declared
    // range and not from the pixels.
    img[w * h + i] = (int32_t)(i * 37 % 4001);
  }
  testing_og3::Source src;
  testing_og3::makeSource(src, w, h, 2, CVIDataType::Uint16, CVIColorSpace::Multispectral, img);
  CVIPixel lo(CVIColorSpace::Multispectral, 2, CVIDataType::Uint16), hi(lo);
  lo.setSampleValueUint16(0, 0);
  lo.setSampleValueUint16(1, 0);
  hi.setSampleValueUint16(0, 100);
  hi.setSampleValueUint16(1, 4000);
  ASSERT_EQ(src.reader->setDynamicRange(lo, hi), CV_OK);
  // Starts as a copy to get the right pixel type; both samples are then overwritten. The two
  // values differ so that mixed-up bands would show.
  CVIPixel none(lo);
  none.setSampleValueUint16(0, 99);
  none.setSampleValueUint16(1, 3999);
  ASSERT_EQ(src.reader->setNoDataPixel(&none), CV_OK);
  ASSERT_EQ(writeFile(src.reader, file("range.ovx"), CVIScene(0, 0, w, h, 1.0)), CV_OK);
  OpenedFile f;
  openWritten(file("range.ovx"), f);
  ASSERT_EQ(f.decoded, CV_OK);
  EXPECT_EQ(f.info->rangeMin, 0);
  EXPECT_EQ(f.info->rangeMax, 4000);
  EXPECT_TRUE(f.pixels == img) << "band 1 is not clipped to band 0's range";
  // The source's no-data pixel travels in the georeferencing record.
  ASSERT_TRUE(f.geo && f.geo->noData);
  EXPECT_EQ(f.geo->noData->getSampleValueUint16(0), 99);
  EXPECT_EQ(f.geo->noData->getSampleValueUint16(1), 3999);
  EXPECT_FALSE(f.geo->geoPresent) << "a raw image has no georeferencing";
}

TEST_F(OG3Writer, RotationIsKeptInTheMetadataAndWarnedAbout) {
  Landsat gray({0}, CVIColorSpace::Grayscale);
  const CVIGeoCoord& g = gray.stage()->getGeoCoord();
  // Position, resolution and coordinate system are carried over, so rotation is the only change.
  // Both rotation values are exact in binary, which allows the equality checks after the round
  // trip.
  const CVIGeoCoord rotated(g.getX(), g.getY(), g.getXResolution(), g.getYResolution(), 3.5, -2.25, g.getWKT());
  ASSERT_EQ(gray.stage()->setGeoCoord(rotated), CV_OK);
  // Collects messages as the level number, a space and the text, which is why the expected line
  // begins with 4. It is declared before the writer and so outlives it.
  struct Log : CVIOLogWriterInf {
    void setLevel(uint32_t) override {}
    uint32_t getLevel() override { return CV_LOG_DEBUG; }
    void write(uint32_t level, const char* text) override { lines.push_back(std::to_string(level) + " " + text); }
    std::vector<std::string> lines;
  } log;
  // Built here and not through writeFile because the warning has to be read from the writer after
  // the write.
  OG3ImageWriter w(gray.stage());
  ASSERT_EQ(w.initialize(), CV_OK);
  w.setLogWriter(&log);
  ASSERT_EQ(w.setOutputFileSpec(file("rot.ovx").c_str()), CV_OK);
  ASSERT_EQ(w.write(gray.whole()), CV_OK);
  // The write itself succeeds; the lost rotation is reported only through this separate status and
  // one log line.
  EXPECT_EQ(w.warning(), 50716);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("4 OG3 writer: the georeferencing record holds no rotation"), std::string::npos)
      << log.lines[0];
  OpenedFile f;
  openWritten(file("rot.ovx"), f);
  ASSERT_EQ(f.decoded, CV_OK);
  CVIGeoCoord stored;
  ASSERT_EQ(CVIMetadataReadAccessor(&f.metadata).getGeoCoord(stored), CV_OK);
  EXPECT_EQ(stored.getXRotation(), 3.5);
  EXPECT_EQ(stored.getYRotation(), -2.25);
  ASSERT_NE(stored.getWKT(), nullptr);
  EXPECT_TRUE(cvtest::sameCRS(stored.getWKT(), rotated.getWKT())) << stored.getWKT() << "\n---\n" << rotated.getWKT();
}

TEST_F(OG3Writer, LockedFiles) {
  Landsat rgb({2, 1, 0}, CVIColorSpace::RGB);
  const std::vector<int32_t> src = rgb.samples();
  ASSERT_EQ(writeFile(rgb.stage(), file("locked.ovx"), rgb.whole(), [](OG3ImageWriter& w) { w.setPassword("s3cret"); }),
            CV_OK);
  OpenedFile right, wrong;
  openWritten(file("locked.ovx"), right, "s3cret");
  ASSERT_EQ(right.decoded, CV_OK);
  EXPECT_TRUE(right.locked);
  // The flags add up to 0xE. A single password lock needs no key index in the chunks, so the key
  // width stays 0.
  EXPECT_EQ(right.headerFlags, 0x6u | 0x8u) << "bit 3, no key-index width";
  EXPECT_EQ(right.info->keyWidth, 0);
  EXPECT_TRUE(right.pixels == src);
  // With another password the file has to fail with a security status, not decode to wrong pixels.
  openWritten(file("locked.ovx"), wrong, "guess");
  EXPECT_EQ(wrong.decoded, CV_OG3_SECURITY);

  // The tool's scene lock of three keys: every chunk carries a one-byte key
  // index, and the header says so (bit 5).
  OG3EncoderTool tool(rgb.stage(), nullptr, nullptr);
  // The description is built before the lock settings are made; the scale-lock tool further down
  // already reads its level count from it.
  ASSERT_EQ(tool.buildDescription(), CV_OK);
  CVSharedPtr<KeyProvider> pwd;
  pwd.reset(new KeyProviderPwdBuf("s3cret"));
  tool.setKeyProviderType(CV_KEY_PROVIDER_PASSWORD);
  tool.setKeyProvider(pwd);
  tool.setLockType(OG3_LOCK_TYPE_SCENE);
  tool.setLockLevels(3);
  tool.setLockScene(OG3Rect{40, 40, 199, 159});
  tool.requestGeoref();
  {
    // The stream lives in its own block so that it is gone before the file is opened again for
    // decoding.
    CVIOFileStream out;
    ASSERT_EQ(out.initialize(CVFileSpec(file("scene.ovx").c_str()), "wb"), CV_OK);
    ASSERT_EQ(out.open(), CV_OK);
    ASSERT_EQ(tool.encodeToStream(&out), CV_OK);
    EXPECT_EQ(tool.encodeToStream(&out), CV_OG3_INTERNAL) << "a tool encodes once";
  }
  OpenedFile scene;
  openWritten(file("scene.ovx"), scene, "s3cret");
  ASSERT_EQ(scene.decoded, CV_OK);
  // The flags add up to 0x2E: the distortion bits, the lock bit and the key-index bit.
  EXPECT_EQ(scene.headerFlags, 0x6u | 0x8u | 0x20u);
  EXPECT_EQ(scene.info->keyWidth, 1);
  EXPECT_TRUE(scene.pixels == src);

  OG3EncoderTool scale(rgb.stage(), nullptr, nullptr);
  ASSERT_EQ(scale.buildDescription(), CV_OK);
  scale.setKeyProviderType(CV_KEY_PROVIDER_PASSWORD);
  scale.setKeyProvider(pwd);
  scale.setLockType(OG3_LOCK_TYPE_SCALE);
  // One more than the image's own level count, taken from the record so that the case stays just
  // over the limit if the default changes.
  scale.setLockLevels((uint8_t)(scale.record().levels + 1));
  // The encode is expected to fail, so a memory stream takes the place of a file.
  CVIODynamicMemStream mem;
  mem.initialize(4096, 2.0f);
  mem.open();
  EXPECT_EQ(scale.encodeToStream(&mem), CV_OG3_SECURITY) << "more lock levels than the image has";
}

TEST_F(OG3Writer, ProgressAndInterrupt) {
  Landsat gray({0}, CVIColorSpace::Grayscale);
  // One object plays both roles, so a single instance can record progress and count the interrupt
  // checks of the same run.
  struct Delegates : CVIProgressDelegate, CVIInterruptDelegate {
    CV_STATUS report(float f) override {
      reports.push_back(f);
      return CV_OK;
    }
    // The count goes up before the comparison: with stopAfter = 20 the first twenty checks pass
    // and the twenty-first interrupts. The default of 1 << 30 is far beyond what these runs reach.
    CV_STATUS check() override { return ++checks > stopAfter ? CV_OG3_INTERRUPT : CV_OK; }
    std::vector<float> reports;
    int checks = 0, stopAfter = 1 << 30;
  };
  for (bool twoPass : {false, true}) {
    Delegates d;
    ASSERT_EQ(writeFile(gray.stage(), file("p.ovx"), gray.whole(), [&](OG3ImageWriter& w) {
                w.setProgressDelegate(&d);
                w.setInterruptDelegate(&d);
                // The comma puts both assignments under the if, so the one-pass run stays lossless
                // with no target.
                if (twoPass) w.targetFileSize = 9000, w.twoPass = true;
              }),
              CV_OK);
    ASSERT_GT(d.reports.size(), 10u);
    // Progress may stand still but must not fall back, not even when the second pass begins.
    for (size_t i = 1; i < d.reports.size(); ++i) ASSERT_GE(d.reports[i], d.reports[i - 1]);
    EXPECT_GT(d.reports.back(), 0.95f) << "every encoding pass counts toward 1";
    // The small excess over 1 leaves room for rounding when float fractions are summed.
    EXPECT_LE(d.reports.back(), 1.0001f);
  }
  Delegates stop;
  stop.stopAfter = 20;
  // The delegate's status has to come back unchanged through the writer.
  EXPECT_EQ(writeFile(gray.stage(), file("p.ovx"), gray.whole(), [&](OG3ImageWriter& w) {
              w.setInterruptDelegate(&stop);
            }),
            CV_OG3_INTERRUPT);
}

// The setters answer with a bool and not a status. Neighbouring values are tried on both sides of
// a limit: strip heights 3 and 4, block sizes 4 and 5.
TEST_F(OG3Writer, ToolSetters) {
  Landsat gray({0}, CVIColorSpace::Grayscale);
  OG3EncoderTool tool(gray.stage(), nullptr, nullptr);
  ASSERT_EQ(tool.buildDescription(), CV_OK);
  EXPECT_FALSE(tool.setStripHeight(3));
  EXPECT_TRUE(tool.setStripHeight(4));
  EXPECT_FALSE(tool.setBlockSize(4));
  EXPECT_TRUE(tool.setBlockSize(5));
  // An accepted value shows in the record at once, before anything is encoded.
  EXPECT_EQ(tool.record().blockSize, 5);
  // The level limit depends on the image's size, so it is computed from 349 x 352 and exceeded by
  // one.
  EXPECT_FALSE(tool.setLevels(OG3ImageInfo::maxLevelCount(349, 352) + 1));
  EXPECT_TRUE(tool.setLevels(2));
  EXPECT_FALSE(tool.setOptimizerType(3));
  EXPECT_FALSE(tool.setAreaTargetSize(100)) << "no area of interest yet";
  EXPECT_FALSE(tool.setTempStream(nullptr));
}

}  // namespace
}  // namespace Corvane
