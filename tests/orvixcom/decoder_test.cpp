// The wavelet decoder as a host sees it: made by class id from the registry,
// given a data source double (a byte stream, or a file by name), it decodes
// Orvix files of both generations. Generation-3 scenes are compared with
// tools/ovxdecode's decode of the same scene, generation-2 ones with the
// strip decoder run in this process and with the sample's own pixels;
// properties and georeferencing with what GDAL says of the source GeoTIFF.
#include <cmath>
#include <cstring>
#include <memory>

#include "orvix_com.h"
#include "tests/og2/og2_test_util.h"
#include "waveletcodec/og3/OG3Container.h"

using namespace Corvane;
using namespace orvixtest;

namespace {

// Checks the decoder through its COM interfaces only, each time against a reference obtained some
// other way. Most tests open a fixture twice, once as a byte stream and once as a named file,
// query the interfaces they need and compare decoded Pixels with the reference. The fixture class
// supplies the fixtures, the scratch directory dir and the helpers that create a decoder and
// attach a source. A decoder needs its options first, then its data source, then Init; the tests
// of refused input check the status that Init leaves behind.
class Decoder : public OrvixComTest {};

// Level count of a generation-3 file's first image, read by the library.
int og3Levels(const std::string& path) {
  // The container works on the stream and the image on the container, so they are declared in that
  // order and destroyed in reverse. Any failure gives -1, which a caller has to tell apart from a
  // real level count.
  CVIOFileStream stream;
  if (stream.initialize(CVFileSpec(path.c_str()), "rb") != CV_OK || stream.open() != CV_OK) return -1;
  OG3FileSimpleContainer container(&stream, 1);
  if (container.open() != CV_OK || container.imageList().empty()) return -1;
  OG3FileSimpleImageSource image(container, container.imageList().front().imageId);
  return image.open() == CV_OK ? (int)image.levels() : -1;
}

// A data source with no way to the content's bytes.
class BareSource : public CVComUnknown, public ICVDataSourceBase {
 public:
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override {
    // Beyond what the base class answers, only the plain data source interface is found, so a
    // query for a stream or a file name interface fails.
    if (IsEqualIID(iid, IID_ICVDataSourceBase)) return answer(static_cast<ICVDataSourceBase*>(this), out);
    return CVComUnknown::queryOwnInterface(iid, out);
  }
  // Init reports success without touching its out parameter, so a failure seen by the test comes
  // from the interface query and not from here.
  HRESULT STDMETHODCALLTYPE Init(const char*, ICVMemoryObject**) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetURL(ICVMemoryObject** url) override { return newTextObject("bare:", url, true); }
};

}  // namespace

TEST_F(Decoder, ScenesAtEveryMagnificationEqualOvxdecode) {
  struct Scene {
    double x, y, w, h, mag;  // w 0: the whole image at mag
  };
  const Scene scenes[] = {
      {0, 0, 0, 0, 1.0},       {37, 91, 123, 45, 1.0}, {10, 20, 80, 60, 0.5}, {0, 0, 0, 0, 0.25},
      {3, 9, 17, 11, 0.125},   {5, 7, 30, 20, 2.0},
  };
  // Numbers the reference files, so that each of the 18 scenes (three files, six scenes) gets a
  // name of its own in dir.
  int n = 0;
  for (const char* file : {"rgb.ovx", "ms6.ovx", "u16.ovx"}) {
    const std::string path = fixture(file);
    for (const Scene& s : scenes) {
      // A separate decoder answers the size question, so the ones compared below have served no
      // earlier call from this test.
      CVComRef<ICVContentImp> probe = open(path);
      ASSERT_TRUE(probe);
      CVComRef<ICVDimsAtMag> dims;
      ASSERT_EQ(probe->FindInterface(IID_ICVDimsAtMag, dims.outVoid()), S_OK);
      uint32_t w = 0, h = 0;
      ASSERT_EQ(dims->GetDimsAtMag(s.mag, &w, &h), S_OK);
      // The width alone decides whether a scene means the whole image. Sizes are in pixels at the
      // scene's magnification, hence the dimensions at s.mag and not those of the full image.
      const double sw = s.w > 0 ? s.w : w, sh = s.w > 0 ? s.h : h;
      const Pixels want = ovxdecode(path, dir.file("want" + std::to_string(++n) + ".tif"), s.x, s.y, sw, sh, s.mag);
      // An empty reference would prove nothing: a decode that also came back empty could pass as
      // equal.
      ASSERT_GT(want.samples.size(), 0u) << file << " mag " << s.mag;
      for (bool byteStream : {true, false}) {
        SCOPED_TRACE(std::string(file) + (byteStream ? " byte stream" : " file") + " scene " +
                     std::to_string(s.x) + "," + std::to_string(s.y) + " mag " + std::to_string(s.mag));
        CVComRef<ICVContentImp> imp = open(path, byteStream);
        ASSERT_TRUE(imp);
        const Pixels got = decode(imp.get(), s.x, s.y, sw, sh, s.mag);
        EXPECT_TRUE(got == want) << firstDifference(got, want);
      }
    }
  }
}

TEST_F(Decoder, PropertiesAndGeoreferencingAreTheFilesOwn) {
  double gt[6];
  std::string wkt;
  ASSERT_GT(readWithGdal(fixture("rgb.tif"), gt, &wkt).width, 0);
  // The smallest magnification is expected to be one halving per wavelet level, so the level count
  // is read from the file instead of being written down here.
  const int levels = og3Levels(fixture("rgb.ovx"));
  ASSERT_GT(levels, 0);
  struct Case {
    const char* file;
    int32_t colorSpace, samples, bits;
    double minMag;
  };
  // minMag is 2 to the power of minus the level count: three levels give 0.125. A failed og3Levels
  // returns -1 and so expects 2.0.
  const Case cases[] = {
      {"rgb.ovx", 0, 3, 8, std::ldexp(1.0, -levels)},
      {"ms6.ovx", 3000, 6, 8, std::ldexp(1.0, -og3Levels(fixture("ms6.ovx")))},
      {"u16.ovx", 3, 1, 16, std::ldexp(1.0, -og3Levels(fixture("u16.ovx")))},
      {"gray2.ovx", 3, 1, 8, 0.125},  // three levels
  };
  for (const Case& c : cases)
    for (bool byteStream : {true, false}) {
      SCOPED_TRACE(std::string(c.file) + (byteStream ? " byte stream" : " file"));
      CVComRef<ICVContentImp> imp = open(fixture(c.file), byteStream);
      ASSERT_TRUE(imp);
      CVvRasterProps props;
      ASSERT_EQ(imp->GetRasterProps(&props), S_OK);
      EXPECT_EQ(props.caps, 0xCF2Bu);
      EXPECT_EQ(props.width, 349u);
      EXPECT_EQ(props.height, 352u);
      EXPECT_EQ(props.colorSpace, c.colorSpace);
      EXPECT_EQ(props.samples, c.samples);
      EXPECT_EQ(props.bitsPerSample, c.bits);
      EXPECT_DOUBLE_EQ(props.minMag, c.minMag);
      EXPECT_DOUBLE_EQ(props.maxMag, 64.0);

      CVComRef<ICVGeoSpatialInfo> geo;
      ASSERT_EQ(imp->FindInterface(IID_ICVGeoSpatialInfo, geo.outVoid()), S_OK);
      CVvSpatialDomain d;
      ASSERT_EQ(geo->GetSpatialDomain(&d), S_OK);
      // The centre of the upper-left pixel.
      EXPECT_NEAR(d.upperLeftX, gt[0] + gt[1] / 2, 1e-6);
      // GDAL's geotransform starts at the outer corner of the pixel, so half a pixel is added on
      // each axis. In a north-up image gt[5] is negative, and the centre lies below the corner: a
      // step of -30 moves it by -15.
      EXPECT_NEAR(d.upperLeftY, gt[3] + gt[5] / 2, 1e-6);
      EXPECT_NEAR(d.resolutionX, gt[1], 1e-9);
      // The vertical resolution keeps the sign of gt[5]; it is not an absolute size.
      EXPECT_NEAR(d.resolutionY, gt[5], 1e-9);
      CVComRef<ICVGeoSpatialReference> srs;
      ASSERT_EQ(geo->GetSpatialReference(srs.out()), S_OK);
      // Must hold before the comparison below, which hands the pointer on and prints it on
      // failure.
      ASSERT_NE(srs->GetWKT(), nullptr);
      EXPECT_TRUE(cvtest::sameCRS(srs->GetWKT(), wkt)) << srs->GetWKT();

      CVComRef<ICVDimsAtMag> dims;
      ASSERT_EQ(imp->FindInterface(IID_ICVDimsAtMag, dims.outVoid()), S_OK);
      uint32_t w = 0, h = 0;
      ASSERT_EQ(dims->GetDimsAtMag(0.5, &w, &h), S_OK);
      // Odd sizes round up: 349 / 2 = 174.5 becomes 175, while 352 / 2 is exactly 176.
      EXPECT_EQ(w, 175u);
      EXPECT_EQ(h, 176u);
      // A single image serves its compressed data.
      CVComRef<ICVWaveletSource> wavelet;
      EXPECT_EQ(imp->QueryInterface(IID_ICVWaveletSource, wavelet.outVoid()), S_OK);
    }
}

TEST_F(Decoder, FilesThatAreNotOrvixFilesAreRefusedWithTheFormatsStatus) {
  const std::vector<uint8_t> tiff = cvtest::readFile(fixture("rgb.tif"));
  std::vector<uint8_t> og3 = cvtest::readFile(fixture("rgb.ovx"));
  // Keeps the write to byte 4 and the seven-byte prefix below inside the buffer.
  ASSERT_GT(og3.size(), 8u);
  std::vector<uint8_t> version4 = og3;
  // Byte 4 holds the generation. Everything else stays a valid generation-3 file, so only this
  // value can cause the refusal.
  version4[4] = 4;
  std::vector<uint8_t> version0 = og3;
  version0[4] = 0;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"a GeoTIFF", tiff},
      {"seven bytes", std::vector<uint8_t>(og3.begin(), og3.begin() + 7)},
      {"empty", {}},
      {"version 4", version4},
      {"version 0", version0},
      {"OVRM", {'O', 'V', 'R', 'M', 3, 0, 26, 113, 0, 0}},
  };
  for (const Case& c : cases)
    for (bool byteStream : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (byteStream ? " byte stream" : " file"));
      const std::string path = dir.file("bad.ovx");
      cvtest::writeFile(path, c.bytes);
      // Starts as success, so the expected failure code can only have been put there by the
      // decoder call.
      HRESULT init = S_OK;
      CVComRef<ICVContentImp> imp = decoder(source(path, byteStream).get(), &init);
      ASSERT_TRUE(imp);
      EXPECT_EQ((uint32_t)init, 0x8004C5AFu);
      // Nothing stays open: the decoder is as it was before.
      CVvRasterProps props;
      EXPECT_EQ(imp->GetRasterProps(&props), E_FAIL);
    }
  // A source that offers no way to the bytes: the query's own failure.
  BareSource* bare = new BareSource();
  HRESULT init = S_OK;
  CVComRef<ICVContentImp> imp = decoder(bare, &init);
  // Gives up the test's own reference, and only after the decoder has been handed the source.
  bare->Release();
  EXPECT_EQ(init, E_NOINTERFACE);
  // A file that is not there.
  HRESULT missing = S_OK;
  decoder(source(dir.file("missing.ovx"), false).get(), &missing);
  // Only failure as such is required here, not a particular status.
  EXPECT_TRUE(FAILED(missing));
}

TEST_F(Decoder, InitTwiceAndOptionsBeforeInit) {
  CVComRef<ICVContentImp> imp;
  // Created bare instead of through open(), so that the options can be reached before any data
  // source is set.
  ASSERT_EQ(create(CLSID_CVDtOrvixReader, IID_ICVContentImp, imp), S_OK);
  CVComRef<ICVOrvixOptions> options;
  ASSERT_EQ(imp->QueryInterface(IID_ICVOrvixOptions, options.outVoid()), S_OK);
  EXPECT_EQ(options->GetMemoryModel(), 3);
  EXPECT_EQ(options->GetStreamFlag(), 0);
  // 3 is the highest model accepted, as the loop below shows, so 4 is the first value out of
  // range.
  EXPECT_EQ(options->SetMemoryModel(4), E_INVALIDARG);
  // No extent is given here; the size of this result sets the window for every decode below.
  const Pixels want = ovxdecode(fixture("rgb.ovx"), dir.file("want.tif"), 0, 0, 0, 0, 0.5);
  // Every memory model and stream flag decodes the same pixels.
  for (int32_t model = 0; model <= 3; ++model)
    for (uint8_t flag : {0, 1}) {
      SCOPED_TRACE("model " + std::to_string(model) + " flag " + std::to_string(flag));
      CVComRef<ICVContentImp> d;
      ASSERT_EQ(create(CLSID_CVDtOrvixReader, IID_ICVContentImp, d), S_OK);
      CVComRef<ICVOrvixOptions> o;
      ASSERT_EQ(d->QueryInterface(IID_ICVOrvixOptions, o.outVoid()), S_OK);
      ASSERT_EQ(o->SetMemoryModel(model), S_OK);
      ASSERT_EQ(o->SetStreamFlag(flag), S_OK);
      // The options are already set at this point, so Init opens the file under the chosen model
      // and flag.
      ASSERT_EQ(d->SetDataSource(source(fixture("rgb.ovx"), true).get()), S_OK);
      ASSERT_EQ(d->Init(), S_OK);
      EXPECT_EQ(d->Init(), S_OK);  // already open
      const Pixels got = decode(d.get(), 0, 0, want.width, want.height, 0.5);
      EXPECT_TRUE(got == want) << firstDifference(got, want);
    }
}

TEST_F(Decoder, GenerationTwoFilesDecodeAsTheirStripDecoderDoes) {
  struct Case {
    const char* file;
    std::vector<int> bands;  // of the sample
  };
  const Case cases[] = {{"gray2.ovx", {1}}, {"rgb2.ovx", {3, 2, 1}}};
  for (const Case& c : cases) {
    og2t::OpenFile file(cvtest::readFile(fixture(c.file)), nullptr, true);
    ASSERT_EQ(file.status, CV_OK) << c.file;
    for (int level : {0, 1, 2}) {
      // The rectangle's right and bottom are inclusive, hence the -1: a level 349 pixels wide runs
      // from column 0 to 348.
      const og2t::Decoded<uint8_t> want = og2t::decode<uint8_t>(
          file.db.get(), OG2Rect(0, 0, (int32_t)file.db->widthAtLevel(level) - 1,
                                 (int32_t)file.db->heightAtLevel(level) - 1),
          level, 64);
      ASSERT_EQ(want.status, CV_OK);
      for (bool byteStream : {true, false}) {
        SCOPED_TRACE(std::string(c.file) + " level " + std::to_string(level) + (byteStream ? " stream" : " file"));
        CVComRef<ICVContentImp> imp = open(fixture(c.file), byteStream);
        ASSERT_TRUE(imp);
        // Level n corresponds to magnification 2 to the power of -n, so level 2 is decoded at
        // 0.25.
        const Pixels got = decode(imp.get(), 0, 0, want.width, want.height, std::ldexp(1.0, -level));
        // Only the number of bands listed in the case matters here; the pixels are compared with
        // the strip decoder's planes.
        ASSERT_EQ(got.bands, (int)c.bands.size());
        ASSERT_EQ(got.width, want.width);
        // The break leaves only the band loop; this flag ends the other two, so a bad decode
        // reports one pixel instead of thousands.
        bool same = true;
        for (int r = 0; r < got.height && same; ++r)
          for (int x = 0; x < got.width && same; ++x)
            for (int b = 0; b < got.bands; ++b)
              if (got.at(x, r, b) != want.planes[b][(size_t)r * want.width + x]) {
                ADD_FAILURE() << "pixel (" << x << ", " << r << ") band " << b;
                same = false;
                break;
              }
      }
    }
  }
  // And what a user sees: band 1 of the sample, within the coder's loss.
  CVComRef<ICVContentImp> imp = open(fixture("gray2.ovx"));
  const Pixels got = decode(imp.get(), 0, 0, 349, 352, 1.0);
  uint32_t height = 0;
  const std::vector<std::vector<float>> src = sampleWindow({1}, 0, 349, height);
  // Equal counts make index i the same pixel in both arrays in the loop below.
  ASSERT_EQ(got.samples.size(), src[0].size());
  double sum = 0, worst = 0;
  for (size_t i = 0; i < src[0].size(); ++i) {
    const double e = std::fabs(got.samples[i] - src[0][i]);
    sum += e;
    worst = std::max(worst, e);
  }
  // Two bounds work together: the mean catches a slight error spread over the whole image, the
  // maximum a single bad spot that the mean would hide.
  EXPECT_LT(sum / src[0].size(), 0.6);
  EXPECT_LE(worst, 3.0);
}

TEST_F(Decoder, ContainersOfSeveralImagesDecodeAsOneMosaic) {
  // Two halves of the RGB image, each placed by its own georeferencing.
  CVComRef<ICVContentImp> imp = open(fixture("mosaic.ovx"));
  ASSERT_TRUE(imp);
  CVvRasterProps props;
  ASSERT_EQ(imp->GetRasterProps(&props), S_OK);
  EXPECT_EQ(props.width, 349u);
  EXPECT_EQ(props.height, 352u);
  CVComRef<ICVWaveletSource> wavelet;
  // Unlike a single image, a mosaic has no one compressed stream to hand out, so the interface is
  // refused.
  EXPECT_EQ(imp->QueryInterface(IID_ICVWaveletSource, wavelet.outVoid()), E_NOINTERFACE);
  const Pixels source = readWithGdal(fixture("rgb.tif"));
  EXPECT_TRUE(decode(imp.get(), 0, 0, 349, 352, 1.0) == source);
  // A scene across the seam.
  const Pixels got = decode(imp.get(), 150, 40, 60, 30, 1.0);
  // Pixel (0, 0) of the scene is (150, 40) of the whole image, so the scene covers columns 150 to
  // 209 and rows 40 to 69.
  ASSERT_EQ(got.width, 60);
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 60; ++c)
      for (int b = 0; b < 3; ++b) ASSERT_EQ(got.at(c, r, b), source.at(150 + c, 40 + r, b)) << c << "," << r;

  // A generation-3 image beside an embedded generation-2 file: the left
  // half exactly, the right within the generation-2 coder's loss.
  CVComRef<ICVContentImp> mixed = open(fixture("mixed.ovx"));
  ASSERT_TRUE(mixed);
  const Pixels whole = decode(mixed.get(), 0, 0, 349, 352, 1.0);
  const Pixels band1 = readWithGdal(kSample);
  ASSERT_EQ(whole.width, 349);
  double worst = 0;
  for (int r = 0; r < 352; ++r)
    for (int c = 0; c < 349; ++c) {
      const double e = std::fabs(whole.at(c, r, 0) - band1.at(c, r, 0));
      // Columns left of the split come from the generation-3 image and must match exactly, so only
      // the right half can raise the worst error.
      if (c < kSplitColumn) {
        ASSERT_EQ(e, 0) << c << "," << r;
      }
      worst = std::max(worst, e);
    }
  EXPECT_LE(worst, 3.0);
}
