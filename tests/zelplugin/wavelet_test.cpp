// Wavelet images opened through the plug-in: the engine and the wavelet
// decoder component (cv_lib_dt_orvixReader) registered by cvregsvr, and
// reference lists naming OG3 files that tools/ovxencode wrote of the
// Landsat sample's bands 3, 2, 1; tools/ovxdecode's GeoTIFFs are the
// reference decodes.
//   - An open image behind the decode-buffer cache, read block by block and
//     band by band as the raster host reads it, at two magnifications: each
//     plane equals ovxdecode's band, and each block decodes once.
//   - A locked image (ovxencode --password-file): the password comes from
//     the login dialog, answered by the dialog layer's script, through the
//     plug-in's keychain that the engine hands to the decoder.
#include <algorithm>
#include <cstring>

#include "foundation/com/CVvNavigator.h"
#include "support/ovx_reference.h"
#include "support/shared_fixture_dir.h"
#include "zel_fixture.h"
#include "zelplugin/cache/CVvSimpleDecodeCacheImp.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

const std::string kSample = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";
constexpr const char* kPassword = "Wave 1et!";

// open.ovx and locked.ovx (locked with password.txt) of rgb.tif, and
// ovxdecode's whole image of each: open-1.tif, open-0.5.tif, locked-1.tif.
const std::string& waveletFiles() {
  static const std::string dir = cvtest::sharedFixtureDir("zel_wavelet", [](const std::string& d) {
    const std::string tif = d + "/rgb.tif";
    std::ofstream(d + "/password.txt") << kPassword << "\n";
    return cvtest::run("gdal_translate -q -b 3 -b 2 -b 1 -co PHOTOMETRIC=RGB '" + kSample + "' '" + tif + "'") &&
           cvtest::ovxEncode(tif, d + "/open.ovx") &&
           cvtest::ovxEncode(tif, d + "/locked.ovx", d + "/password.txt") &&
           cvtest::ovxDecode(d + "/open.ovx", d + "/open-1.tif").width == 349 &&
           cvtest::ovxDecode(d + "/open.ovx", d + "/open-0.5.tif", {0, 0, 0, 0, 0.5}).width == 175 &&
           cvtest::ovxDecode(d + "/locked.ovx", d + "/locked-1.tif", {}, d + "/password.txt").width == 349;
  });
  return dir;
}

class ZelWavelet : public ZelTest {
 protected:
  void SetUp() override {
    ZelTest::SetUp();
    if (!cvtest::run("command -v gdal_translate")) GTEST_SKIP() << "no GDAL tools";
    files = waveletFiles();
    ASSERT_FALSE(files.empty()) << "the wavelet files could not be made";
    ASSERT_TRUE(registerEngine());
    std::string errors;
    ASSERT_EQ(reg.regsvr({CV_MODULE_cv_lib_dt_orvixReader}, false, &errors), 0) << errors;
  }

  // A reference list of the test's own naming one of the wavelet files.
  std::string listOf(const char* ovx) { return referenceList("image.zel", "file://" + files + "/" + ovx + "\r\n"); }

  // Every band of every 256 x 256 block of the image at mag, read through
  // the cache band-sequential as the raster host reads it: the part of the
  // block inside the image equals the reference's band, and the block
  // decodes once for all its bands.
  static void expectBlocksEqual(CVvSimpleDecodeCacheImp* cache, double mag, const cvtest::BytePixels& want) {
    CVvRasterProps props = {};
    props.size = sizeof props;
    ASSERT_EQ(cache->GetRasterProps(&props), S_OK);
    ASSERT_EQ(props.samples, want.bands);
    for (int row = 0; row * 256 < want.height; ++row)
      for (int col = 0; col * 256 < want.width; ++col) {
        const uint32_t entriesBefore = cache->GetNumEntries();
        for (int band = 0; band < props.samples; ++band) {
          SCOPED_TRACE("mag " + std::to_string(mag) + " block " + std::to_string(row) + "," + std::to_string(col) +
                       " band " + std::to_string(band));
          CVvNavigator nav;
          nav.init(props);
          nav.setMag(mag, CVV_SPACE_NORMALIZED, 0.5);
          nav.setRect({col * 256.0, row * 256.0, 256, 256}, CVV_SPACE_MAG);
          CVvSceneRecord scene;
          nav.getScene(scene, CVV_SPACE_MAG, true);
          ASSERT_EQ(scene.x, col * 256.0);
          ASSERT_EQ(scene.y, row * 256.0);
          CVvDecodeBufConfig buf;
          buf.init(scene, props, false);
          buf.setDataType(0);
          buf.setOrder(2);
          ASSERT_GT(buf.alloc(), 0u);
          ASSERT_EQ(cache->Decode(&buf, CVV_BEST_QUALITY, nullptr), S_OK);
          const int inW = std::min((int)scene.width, want.width - (int)scene.x);
          const int inH = std::min((int)scene.height, want.height - (int)scene.y);
          for (int y = 0; y < inH; ++y)
            for (int x = 0; x < inW; ++x)
              ASSERT_EQ(*buf.getSamplePtr(band, x, y), want.at((int)scene.x + x, (int)scene.y + y, band))
                  << "at " << x << "," << y;
        }
        EXPECT_EQ(cache->GetNumEntries(), entriesBefore + 1);
      }
  }

  std::string files;
};

TEST_F(ZelWavelet, BlocksThroughTheCacheEqualOvxdecodesBands) {
  attach();
  CVComRef<ICVContentImp> source;
  ASSERT_TRUE(openZelContentSource(listOf("open.ovx").c_str(), source.out()));
  CVComRef<CVvSimpleDecodeCacheImp> cache(CVvSimpleDecodeCacheImp::create());
  ASSERT_EQ(cache->PushContainedImp(source.get()), S_OK);
  CVvRasterProps props = {};
  props.size = sizeof props;
  ASSERT_EQ(cache->GetRasterProps(&props), S_OK);
  EXPECT_EQ(props.width, 349u);
  EXPECT_EQ(props.height, 352u);
  struct Case {
    double mag;
    const char* reference;
  };
  for (const Case& c : {Case{1.0, "open-1.tif"}, Case{0.5, "open-0.5.tif"}}) {
    const cvtest::BytePixels want = cvtest::gdalBytes(files + "/" + c.reference);
    ASSERT_EQ(want.bands, 3) << c.reference;
    expectBlocksEqual(cache.get(), c.mag, want);
  }
  // The open was traced, and no dialog asked for anything.
  EXPECT_TRUE(traceHas("OK[0] - cvs_reng->CreateContentSource( url, NULL, pSrc )")) << ::testing::PrintToString(trace());
}

// ---------------------------------------------------------------------------
// Locked images
// ---------------------------------------------------------------------------

std::string shown(const std::string& caption, bool typed, const std::string& answer) {
  return "=== " + caption + " ===\nUser Name: <none>\nPassword: " + (typed ? "********" : "") +
         "\nDatabase: <none>\n(OK/Cancel) -> " + answer + "\n";
}
const std::string kEnter = "Enter Password";
const std::string kFailed = "Authentication Failed. Re-Enter Password";

const std::string kAborted = "ERROR[-2147467260] - cvs_reng->CreateContentSource( url, NULL, pSrc )";
const std::string kWrongKey = "ERROR[-2147219493] - cvs_reng->CreateContentSource( url, NULL, pSrc )";

struct UnlockCase {
  const char* name;
  std::vector<std::string> answers;
  std::string failure;  // the trace line of a refused open; "" opens
  std::string transcript;
};
void PrintTo(const UnlockCase& c, std::ostream* os) { *os << c.name; }

class ZelWaveletUnlock : public ZelWavelet, public ::testing::WithParamInterface<UnlockCase> {};

// The decoder asks the keychain at its Init; a password that does not
// unlock the image makes the engine ask once more, and that dialog says
// the authentication failed. A cancel ends the open with E_ABORT. Either
// way the image decodes only with the right password, and then exactly as
// ovxdecode --password-file decodes it.
TEST_P(ZelWaveletUnlock, TheDialogsPasswordDecodesAsOvxdecodeDoes) {
  const UnlockCase& c = GetParam();
  DialogScript script(c.answers);
  attach();
  CVComRef<ICVContentImp> content;
  const bool opened = openZelContentSource(listOf("locked.ovx").c_str(), content.out());
  EXPECT_EQ(opened, c.failure.empty());
  EXPECT_EQ(script.transcript(), c.transcript);
  if (opened) {
    CVComRef<CVvSimpleDecodeCacheImp> cache(CVvSimpleDecodeCacheImp::create());
    ASSERT_EQ(cache->PushContainedImp(content.get()), S_OK);
    expectBlocksEqual(cache.get(), 1.0, cvtest::gdalBytes(files + "/locked-1.tif"));
    EXPECT_EQ(script.transcript(), c.transcript) << "asked again after the open";
  } else {
    EXPECT_FALSE(content);
    EXPECT_TRUE(traceHas(c.failure)) << ::testing::PrintToString(trace());
  }
  // The password never reaches the trace log.
  EXPECT_EQ(readWholeFile(logPath()).find(kPassword), std::string::npos);
}

const std::string kRight = std::string("OK ") + kPassword;
const UnlockCase kUnlocks[] = {
    {"RightPassword", {kRight}, "", shown(kEnter, true, "OK")},
    {"WrongThenRight", {"OK wrong", kRight}, "", shown(kEnter, true, "OK") + shown(kFailed, true, "OK")},
    {"Cancelled", {"Cancel"}, kAborted, shown(kEnter, false, "Cancel")},
    {"WrongThenCancelled", {"OK wrong", "Cancel"}, kAborted, shown(kEnter, true, "OK") + shown(kFailed, false, "Cancel")},
    // The engine asks once more, not again: the second wrong key is the
    // lock's own refusal.
    {"WrongTwice", {"OK wrong", "OK wrong again", kRight}, kWrongKey,
     shown(kEnter, true, "OK") + shown(kFailed, true, "OK")},
};

INSTANTIATE_TEST_SUITE_P(Dialog, ZelWaveletUnlock, ::testing::ValuesIn(kUnlocks),
                         [](const ::testing::TestParamInfo<UnlockCase>& i) { return std::string(i.param.name); });

}  // namespace
