// A decoder component on the decode-stage base, registered with cvregsvr
// and created by class id over a file data source, decodes the Landsat
// sample (as ENVI, made by gdal_translate) into callers' buffers; every
// buffer is compared with GDAL's own read of the same window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CVTestDtDecoder.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "platform/win32/combase.h"
#include "support/CVTestDoubles.h"
#include "support/io_tempdir.h"
#include "testkit/TempRegistry.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

// The decoder's input and the reference windows are both made from this one file, so their pixels
// can be compared exactly.
const std::string kSample = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";

// The command goes through the shell, which is why callers can use redirections and must quote
// paths. Any non-zero exit status counts as failure.
bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// A file that cannot be opened gives an empty vector, not an error; the tests compare the size
// first, before they index into the data.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The converted image and the registration are made once and shared by the tests of the suite
// through the static members; only the counter m_n belongs to a single test.
class DecoderModule : public ::testing::Test {
 protected:
  // Returning before s_dir is set is how SetUp() learns that the tool is missing. Later failures
  // are only recorded in s_ready and s_registered, and SetUp() reports them for each test.
  static void SetUpTestSuite() {
    if (!run("command -v gdal_translate >/dev/null 2>&1")) return;
    s_dir = new std::string(mkdtempOrEmpty());
    // The image as a 6-band ENVI file, with a background value for the
    // decoder to fill outside the image.
    const std::string raw = *s_dir + "/l7.raw";
    s_ready = run("gdal_translate -q -of ENVI -co INTERLEAVE=BIP '" + kSample + "' '" + raw + "'");
    if (s_ready) {
      // Opened for appending, so the header that gdal_translate wrote stays intact and gains one
      // more line. The tests expect this 9 in each band of a pixel outside the image.
      std::ofstream hdr(*s_dir + "/l7.hdr", std::ios::app);
      hdr << "cv background = 9\n";
    }
    // COM has to be initialised before open() calls CoCreateInstance.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The registry must exist before the modules are registered and must outlive the tests, since
    // open() looks the decoder up by class id.
    s_registry = new TempRegistry();
    s_registered = s_registry->regsvr({CV_MODULE_cvtest_dtdecoder, CV_MODULE_cv_lib_sp_reng}) == 0;
  }
  // Also runs when the suite was skipped, with both pointers still null: the guard avoids reading
  // the path, and deleting null does nothing. The directory goes first because its path is stored
  // in s_dir.
  static void TearDownTestSuite() {
    if (s_dir) run("rm -rf '" + *s_dir + "'");
    delete s_dir;
    delete s_registry;
    s_dir = nullptr;
    s_registry = nullptr;
  }
  // mkdtemp replaces the X characters in place, so the template must be a writable array and not a
  // string literal.
  static std::string mkdtempOrEmpty() {
    char tmpl[] = "/tmp/cvdtdecXXXXXX";
    return mkdtemp(tmpl) ? tmpl : "";
  }

  // A missing tool skips the test, while a conversion or registration that was tried and did not
  // work fails it.
  void SetUp() override {
    if (s_dir == nullptr) GTEST_SKIP() << "gdal_translate is not installed";
    ASSERT_TRUE(s_ready) << "gdal_translate failed";
    ASSERT_TRUE(s_registered) << "cvregsvr failed";
  }

  // The decoder of class clsid over the ENVI file, initialised.
  ICVContentImp* open(REFCLSID clsid) {
    // EXPECT is used because ASSERT cannot return from a function with a result. On failure the
    // caller gets null and must check for it; otherwise it owns one reference and releases it at
    // the end of the test.
    ICVContentImp* imp = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ICVContentImp,
                               reinterpret_cast<void**>(&imp)),
              S_OK);
    if (imp == nullptr) return nullptr;
    CVTestDataSource* source = new CVTestDataSource();
    source->Init(("file://" + *s_dir + "/l7.raw").c_str(), nullptr);
    // The source has to be set before Init(), which reads the image through it. The local
    // reference is dropped in between, so the decoder relies on the one it holds itself.
    imp->SetDataSource(source);
    source->Release();
    EXPECT_EQ(imp->Init(), S_OK);
    return imp;
  }

  // GDAL's read of a window of the sample, as raw bytes.
  std::vector<uint8_t> gdalWindow(const std::string& options, int x, int y, int w, int h) {
    // The counter keeps the windows of one test apart. gtest builds a new fixture object for each
    // test, so numbering starts again at 1 and files of earlier tests are overwritten.
    const std::string out = *s_dir + "/win" + std::to_string(++m_n) + ".raw";
    EXPECT_TRUE(run("gdal_translate -q -of ENVI " + options + " -srcwin " + std::to_string(x) + " " +
                    std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h) + " '" + kSample +
                    "' '" + out + "'"));
    return readFile(out);
  }

  static std::string* s_dir;
  static TempRegistry* s_registry;
  static bool s_ready, s_registered;
  int m_n = 0;
};

std::string* DecoderModule::s_dir = nullptr;
TempRegistry* DecoderModule::s_registry = nullptr;
bool DecoderModule::s_ready = false;
bool DecoderModule::s_registered = false;

}  // namespace

TEST_F(DecoderModule, PropertiesOfTheImage) {
  ICVContentImp* imp = open(CLSID_CVTestRawDecoder);
  ASSERT_TRUE(imp);
  CVvRasterProps props;
  ASSERT_EQ(imp->GetRasterProps(&props), S_OK);
  EXPECT_EQ(props.caps, 0xCF21u);
  EXPECT_EQ(props.width, 349u);
  EXPECT_EQ(props.height, 352u);
  EXPECT_EQ(props.colorSpace, 3000);
  EXPECT_EQ(props.samples, 6);
  EXPECT_EQ(props.bitsPerSample, 8);
  EXPECT_LE(props.maxMag, 64.0);
  ICVBackgroundColor* colors = nullptr;
  // The interface comes with its own reference, released separately from the decoder's below.
  ASSERT_EQ(imp->FindInterface(IID_ICVBackgroundColor, reinterpret_cast<void**>(&colors)), S_OK);
  CVvDecodeBufConfig pixel;
  // A scene of one pixel in the native layout, so the buffer has one byte for each of the 6 bands.
  // It must be allocated before the call, which writes the pixel into it.
  pixel.init({0, 0, 1, 1, 1}, props, false);
  ASSERT_GT(pixel.alloc(), 0u);
  int32_t present = 0;
  EXPECT_EQ(colors->GetBackgroundPixel(&present, &pixel), S_OK);
  EXPECT_EQ(present, 1);
  for (int b = 0; b < 6; ++b) EXPECT_EQ(pixel.buffer[b], 9);
  colors->Release();
  imp->Release();
}

TEST_F(DecoderModule, BgrDisplayBufferHoldsBandsThreeTwoOne) {
  ICVContentImp* imp = open(CLSID_CVTestRawDecoder);
  ASSERT_TRUE(imp);
  CVvRasterProps props;
  ASSERT_EQ(imp->GetRasterProps(&props), S_OK);
  const int x = 10, y = 20, w = 101, h = 37;
  CVvDecodeBufConfig req;
  req.init({(double)x, (double)y, (double)w, (double)h, 1.0}, props, true);
  ASSERT_EQ(req.layout.rowBytes, 304);  // 303 bytes padded to 4
  ASSERT_GT(req.alloc(), 0u);
  ASSERT_EQ(imp->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
  // Band b of GDAL's pixel is found at byte 2 - b of the display pixel. For the first pixel of row
  // 1, band 1 is byte 304 + 2 in the request and byte 303 in GDAL's window, which has no padding;
  // the padding byte itself is not compared.
  const std::vector<uint8_t> rgb = gdalWindow("-co INTERLEAVE=BIP -b 1 -b 2 -b 3", x, y, w, h);
  ASSERT_EQ(rgb.size(), (size_t)w * h * 3);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      for (int b = 0; b < 3; ++b)
        ASSERT_EQ(req.buffer[r * 304 + c * 3 + (2 - b)], rgb[((size_t)r * w + c) * 3 + b])
            << "c" << c << " r" << r << " band " << b;
  imp->Release();
}

TEST_F(DecoderModule, BandSequentialSixteenBitBuffer) {
  ICVContentImp* imp = open(CLSID_CVTestRawDecoder);
  ASSERT_TRUE(imp);
  CVvRasterProps props;
  ASSERT_EQ(imp->GetRasterProps(&props), S_OK);
  const int x = 200, y = 300, w = 77, h = 52;
  CVvDecodeBufConfig req;
  req.init({(double)x, (double)y, (double)w, (double)h, 1.0}, props, false);
  // Type and order have to be set before alloc(), which sizes the buffer from the layout.
  req.setDataType(engineDataTypeCode(CVvDataType::Uint16));
  req.setOrder(engineOrderCode(CVvOrder::Band));
  ASSERT_GT(req.alloc(), 0u);
  ASSERT_EQ(imp->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
  // 256 levels spread over 65536: what GDAL's linear scaling of [0, 256)
  // onto [0, 65536) gives.
  const std::vector<uint8_t> planes = gdalWindow("-co INTERLEAVE=BSQ -ot UInt16 -scale 0 256 0 65536", x, y, w, h);
  // 77 x 52 pixels x 6 bands x 2 bytes = 48048. Equal sizes mean that neither side pads its rows,
  // so the planes can be compared in one piece.
  ASSERT_EQ(planes.size(), (size_t)req.getBufferSize());
  EXPECT_EQ(std::memcmp(planes.data(), req.buffer, planes.size()), 0);
  imp->Release();
}

TEST_F(DecoderModule, SceneBeyondTheImageIsBackground) {
  ICVContentImp* imp = open(CLSID_CVTestRawDecoder);
  ASSERT_TRUE(imp);
  CVvRasterProps props;
  ASSERT_EQ(imp->GetRasterProps(&props), S_OK);
  // 20 columns left of and 10 rows above the image, and 5 columns past its
  // right edge.
  const int x = -20, y = -10, w = 374, h = 40;
  CVvDecodeBufConfig req;
  req.init({(double)x, (double)y, (double)w, (double)h, 1.0}, props, false);
  ASSERT_GT(req.alloc(), 0u);
  ASSERT_EQ(imp->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
  // Of the 40 rows requested, 10 lie above the image, which leaves image rows 0 to 29 over the
  // full width.
  const std::vector<uint8_t> inside = gdalWindow("-co INTERLEAVE=BIP", 0, 0, 349, 30);
  ASSERT_EQ(inside.size(), (size_t)349 * 30 * 6);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      // Buffer column 20 is image column 0, and column 369 is the first one past the right edge.
      // ir never exceeds 29, so the bottom edge needs no test.
      const int ic = c + x, ir = r + y;
      const bool on = ic >= 0 && ic < 349 && ir >= 0;
      for (int b = 0; b < 6; ++b)
        ASSERT_EQ(req.buffer[(size_t)r * req.layout.rowBytes + c * 6 + b],
                  on ? inside[((size_t)ir * 349 + ic) * 6 + b] : 9)
            << "c" << c << " r" << r << " b" << b;
    }
  imp->Release();
}

TEST_F(DecoderModule, QualityZeroAdaptsTheRequestToTheNativeColourSpace) {
  ICVContentImp* imp = open(CLSID_CVTestRawDecoderNativeColor);
  ASSERT_TRUE(imp);
  CVvRasterProps props;
  ASSERT_EQ(imp->GetRasterProps(&props), S_OK);
  CVvDecodeBufConfig req;
  req.init({0, 0, 50, 40, 1.0}, props, true);  // RGB for display
  // With quality 0 the call only settles the layout. It returns a failure code, yet the request
  // has been changed to the image's own colour space; nothing was allocated beforehand and nothing
  // is decoded.
  EXPECT_EQ(imp->Decode(&req, 0, nullptr), (HRESULT)0x80040401);
  EXPECT_EQ(req.layout.colorSpace, 3000);
  EXPECT_EQ(req.buffer, nullptr);
  EXPECT_EQ(req.decoded, 0);
  imp->Release();
}
