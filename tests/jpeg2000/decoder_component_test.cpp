// The JPEG 2000 component as a caller sees it: registered with cvregsvr,
// created by class id with CoCreateInstance and driven only through its COM
// interfaces. Decoded scenes of GDAL-made files are compared with
// gdal_translate's read of the same window at the same level, the
// georeferencing with gdalinfo's; last, the rendering engine finds the
// component for a file URL on its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/com/CVComRegistry.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "jpeg2000/Jp2DecodeUtil.h"
#include "jpeg2000/component/Jpeg2000ComponentIds.h"
#include "platform/win32/combase.h"
#include "support/CVTestDoubles.h"
#include "support/io_tempdir.h"
#include "testkit/TempRegistry.h"

using namespace Corvane;
using namespace Corvane::testing;
using namespace j2kdecode;

namespace {

const std::string& componentFixtureDir() {
  static const std::string dir = cvtest::sharedFixtureDir("jpeg2000_component", [](const std::string& d) {
    const char* const commands[] = {
        // 1396 x 1408 in GDAL's tiles of 1024: large enough for GDAL to read
        // its reduced resolutions as overviews.
        "gdal_translate -q -of JP2OpenJPEG -co GeoJP2=YES -co GMLJP2=NO -co QUALITY=100 -co REVERSIBLE=YES "
        "-outsize 1396 1408 -b 1 -b 2 -b 3 -colorinterp red,green,blue '%s' geo.jp2",
        "gdal_translate -q -of JPEG -b 1 -b 2 -b 3 -srcwin 0 0 160 120 '%s' scene.jpg",
    };
    bool ok = true;
    for (const char* c : commands) ok = j2ktest::runFixtureCommand(d, c) && ok;
    return ok;
  });
  return dir;
}

// An image server's source: it answers the raster properties and, per
// scene, a copy of a JPEG file, recording what it was asked.
class ServerSource : public CVComUnknown, public ICVStreamingDataSource {
 public:
  struct Call {
    double x, y, width, height;
    int32_t level;
    std::string path;
  };
  ServerSource(const std::string& jpeg, const std::string& dir) : m_jpeg(jpeg), m_dir(dir) {}
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (IsEqualIID(iid, IID_ICVStreamingDataSource) || IsEqualIID(iid, IID_ICVDataSourceBase))
      return answer(static_cast<ICVStreamingDataSource*>(this), out);
    return CVComUnknown::queryOwnInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE Init(const char*, ICVMemoryObject**) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetURL(ICVMemoryObject** url) override {
    return newTextObject("http://server/image.jp2", url, true);
  }
  HRESULT STDMETHODCALLTYPE GetInfo(CVvRasterProps* props, int32_t page) override {
    if (props == nullptr || page != 0) return E_INVALIDARG;
    std::memset(props, 0, sizeof *props);
    props->size = sizeof *props;
    props->width = 349;
    props->height = 352;
    props->colorSpace = 0;
    props->samples = 3;
    props->bitsPerSample = 8;
    props->maxMag = 1.0;
    props->minMag = 1.0 / 8;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInfo(CVvRasterProps* props) override { return GetInfo(props, 0); }
  HRESULT STDMETHODCALLTYPE DownloadContent(ICVMemoryObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DownloadScene(double x, double y, double width, double height, int32_t level,
                                          ICVMemoryObject** path) override {
    const std::string copy = m_dir + "/download" + std::to_string(m_calls.size()) + ".jpg";
    cvtest::writeFile(copy, cvtest::readFile(m_jpeg));
    m_calls.push_back(Call{x, y, width, height, level, copy});
    return newTextObject(copy.c_str(), path, true);
  }
  HRESULT STDMETHODCALLTYPE SendTransaction(const void*, int32_t, ICVMemoryObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDocument(int32_t, ICVMemoryObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReservedOperation(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPageCount(int32_t* count) override {
    if (count) *count = 1;
    return S_OK;
  }
  const std::vector<Call>& calls() const { return m_calls; }

 private:
  std::string m_jpeg, m_dir;
  std::vector<Call> m_calls;
};

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

class Jpeg2000Component : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    s_registry = new TempRegistry();
    s_registered = s_registry->regsvr({CV_MODULE_cv_lib_dt_jp2, CV_MODULE_cv_lib_sp_reng}) == 0;
  }
  static void TearDownTestSuite() {
    delete s_registry;
    s_registry = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_registered) << "cvregsvr failed";
    ASSERT_FALSE(componentFixtureDir().empty());
    ASSERT_FALSE(decodeFixtureDir().empty());
  }

  static ICVContentImp* createDecoder() {
    ICVContentImp* imp = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_CVJPEG2000Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_ICVContentImp,
                               reinterpret_cast<void**>(&imp)),
              S_OK);
    return imp;
  }
  // A decoder over source (its reference is taken), Init's result in hr.
  static ICVContentImp* open(ICVDataSourceBase* source, HRESULT& hr, ICVLogWriter* log = nullptr) {
    ICVContentImp* imp = createDecoder();
    if (imp == nullptr) return nullptr;
    if (log != nullptr) {
      ICVLoggable* loggable = nullptr;
      EXPECT_EQ(imp->QueryInterface(IID_ICVLoggable, reinterpret_cast<void**>(&loggable)), S_OK);
      loggable->SetLogWriter(log);
      loggable->Release();
    }
    EXPECT_EQ(imp->SetDataSource(source), S_OK);
    source->Release();
    hr = imp->Init();
    return imp;
  }
  static ICVContentImp* openFile(const std::string& path, HRESULT& hr, ICVLogWriter* log = nullptr) {
    CVTestDataSource* source = new CVTestDataSource();
    source->Init(("file://" + path).c_str(), nullptr);
    return open(source, hr, log);
  }

  // gdal_translate's read of a window at a level, pixel-interleaved.
  static std::vector<uint8_t> gdalWindow(const std::string& file, const IoTempDir& dir, int x, int y, int w, int h,
                                         int level) {
    static int n = 0;
    const std::string out = dir.file("gdal" + std::to_string(++n) + ".raw");
    EXPECT_TRUE(cvtest::run("gdal_translate -q -of ENVI -co INTERLEAVE=BIP -srcwin " + std::to_string(x << level) +
                            " " + std::to_string(y << level) + " " + std::to_string(w << level) + " " +
                            std::to_string(h << level) + " -outsize " + std::to_string(w) + " " + std::to_string(h) +
                            " '" + file + "' '" + out + "'"));
    return cvtest::readFile(out);
  }

  static TempRegistry* s_registry;
  static bool s_registered;
};

TempRegistry* Jpeg2000Component::s_registry = nullptr;
bool Jpeg2000Component::s_registered = false;

// The content's spatial domain and WKT are gdalinfo's for the file (the
// domain names the centre of the upper-left pixel, GDAL its corner).
void expectGdalPlacement(ICVContentImp* content, const std::string& file) {
  ICVGeoSpatialInfo* geo = nullptr;
  ASSERT_EQ(content->FindInterface(IID_ICVGeoSpatialInfo, reinterpret_cast<void**>(&geo)), S_OK);
  double gt[6];
  ASSERT_TRUE(cvtest::gdalGeoTransform(file, gt));
  CVvSpatialDomain domain;
  EXPECT_EQ(geo->GetSpatialDomain(&domain), S_OK);
  EXPECT_NEAR(domain.upperLeftX, gt[0] + gt[1] / 2, 1e-6);
  EXPECT_NEAR(domain.upperLeftY, gt[3] + gt[5] / 2, 1e-6);
  EXPECT_NEAR(domain.resolutionX, gt[1], 1e-9);
  EXPECT_NEAR(domain.resolutionY, gt[5], 1e-9);
  ICVGeoSpatialReference* ref = nullptr;
  EXPECT_EQ(geo->GetSpatialReference(&ref), S_OK);
  if (ref != nullptr) {
    ASSERT_NE(ref->GetWKT(), nullptr);
    EXPECT_TRUE(cvtest::sameCRS(ref->GetWKT(), cvtest::capture("gdalsrsinfo -o wkt1 '" + file + "'")));
    ref->Release();
  }
  geo->Release();
}

// The pixel-interleaved rows of a decoded request, without row padding.
std::vector<uint8_t> rowsOf(const CVvDecodeBufConfig& req, int w, int h, int samples) {
  std::vector<uint8_t> out;
  for (int r = 0; r < h; ++r)
    out.insert(out.end(), req.buffer + size_t(r) * req.layout.rowBytes,
               req.buffer + size_t(r) * req.layout.rowBytes + size_t(w) * samples);
  return out;
}

}  // namespace

TEST_F(Jpeg2000Component, RegistryHoldsTheClassesAndCategories) {
  const std::string text = s_registry->text();
  for (const char* value : {"Corvane JPEG2000 Decoder", "Corvane JPEG2000 Content Proxy", "jp2;jpx",
                            "image/jpeg2000;image/jpx", "{E452D1A9-0611-4FBA-A127-A27E9C528821}",
                            "{A7AD2C20-F812-43F4-AC20-A476891E24E4}", "libcv_lib_dt_jp2.so", "\"Both\""})
    EXPECT_NE(text.find(value), std::string::npos) << value;
  auto members = [](REFGUID catid) {
    std::vector<CLSID> out;
    CVComCatEnumeratorXP* e = comOpenCategoryEnumerator(catid);
    for (const CLSID* c = e->first(); c != nullptr; c = e->next()) out.push_back(*c);
    delete e;
    return out;
  };
  auto count = [](const std::vector<CLSID>& list, REFCLSID clsid) {
    int n = 0;
    for (const CLSID& c : list) n += c == clsid ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count(members(CATID_CVContentImpPlugins), CLSID_CVJPEG2000Decoder), 1);
  EXPECT_EQ(count(members(CATID_CVContentProxyPlugins), CLSID_CVJPEG2000ContentProxy), 1);
  for (REFCLSID clsid : {CLSID_CVJPEG2000Decoder, CLSID_CVJPEG2000ContentProxy}) {
    CVComRegEntryWin* entry = comOpenClassRegEntry(clsid, false);
    ASSERT_NE(entry, nullptr);
    char value[256];
    DWORD size = sizeof value;
    ASSERT_EQ(entry->getValue("ext", value, &size), S_OK);
    EXPECT_STREQ(value, "jp2;jpx");
    size = sizeof value;
    ASSERT_EQ(entry->getValue("mimetype", value, &size), S_OK);
    EXPECT_STREQ(value, "image/jpeg2000;image/jpx");
    delete entry;
  }

  // Unregistering in a registry of its own takes everything out again.
  TempRegistry other;
  ASSERT_EQ(other.regsvr({CV_MODULE_cv_lib_dt_jp2}), 0);
  ASSERT_EQ(other.regsvr({CV_MODULE_cv_lib_dt_jp2}, true), 0);
  EXPECT_EQ(count(members(CATID_CVContentImpPlugins), CLSID_CVJPEG2000Decoder), 0);
  EXPECT_EQ(other.text().find("E452D1A9"), std::string::npos);
}

// A GeoJP2 file written by GDAL, decoded through the component at
// magnifications 1, 1/2, 1/4 and 1/8: the pixels are gdal_translate's of
// the same window at the same level (GDAL reads the level as an overview),
// the georeferencing gdalinfo's.
TEST_F(Jpeg2000Component, DecodesScenesAsGdalReadsThem) {
  const std::string file = componentFixtureDir() + "/geo.jp2";
  HRESULT hr;
  ICVContentImp* imp = openFile(file, hr);
  ASSERT_NE(imp, nullptr);
  ASSERT_EQ(hr, S_OK);
  CVvRasterProps props;
  ASSERT_EQ(imp->GetRasterProps(&props), S_OK);
  EXPECT_EQ(props.caps, 0xCF23u);  // the decode-stage base's, and octave magnifications
  EXPECT_EQ(props.width, 1396u);
  EXPECT_EQ(props.height, 1408u);
  EXPECT_EQ(props.colorSpace, 0);  // RGB
  EXPECT_EQ(props.samples, 3);
  EXPECT_EQ(props.bitsPerSample, 8);
  EXPECT_DOUBLE_EQ(props.maxMag, 1.0);
  EXPECT_EQ(imp->Init(), S_OK);  // a second Init

  IoTempDir dir;
  struct Scene {
    int x, y, w, h, level;
  };
  for (const Scene& s : {Scene{300, 500, 200, 150, 0}, Scene{1000, 1300, 396, 108, 0}, Scene{100, 150, 128, 96, 1},
                         Scene{0, 0, 349, 352, 2}, Scene{40, 61, 90, 70, 2}, Scene{20, 30, 150, 140, 3}}) {
    SCOPED_TRACE(::testing::Message() << s.x << "," << s.y << " " << s.w << "x" << s.h << " level " << s.level);
    CVvDecodeBufConfig req;
    req.init({double(s.x), double(s.y), double(s.w), double(s.h), std::ldexp(1.0, -s.level)}, props, false);
    ASSERT_GT(req.alloc(), 0u);
    ASSERT_EQ(imp->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
    const std::vector<uint8_t> want = gdalWindow(file, dir, s.x, s.y, s.w, s.h, s.level);
    ASSERT_EQ(want.size(), size_t(s.w) * s.h * 3);
    EXPECT_TRUE(rowsOf(req, s.w, s.h, 3) == want);
  }

  ICVDimsAtMag* dims = nullptr;
  ASSERT_EQ(imp->FindInterface(IID_ICVDimsAtMag, reinterpret_cast<void**>(&dims)), S_OK);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(dims->GetDimsAtMag(0.125, &w, &h), S_OK);
  EXPECT_EQ(w, 175u);
  EXPECT_EQ(h, 176u);
  dims->Release();

  expectGdalPlacement(imp, file);
  imp->Release();
}

// GDAL's RGB with alpha: the component serves RGB, and the pixels whose
// alpha is below 127 are 0 (the file has no no-data value).
TEST_F(Jpeg2000Component, AlphaBecomesNoDataInTheDecodedScene) {
  HRESULT hr;
  ICVContentImp* imp = openFile(decodeFixture("rgba.jp2"), hr);
  ASSERT_EQ(hr, S_OK);
  CVvRasterProps props;
  ASSERT_EQ(imp->GetRasterProps(&props), S_OK);
  EXPECT_EQ(props.colorSpace, 0);
  EXPECT_EQ(props.samples, 3);
  CVvDecodeBufConfig req;
  req.init({0, 0, 349, 352, 1.0}, props, false);
  ASSERT_GT(req.alloc(), 0u);
  ASSERT_EQ(imp->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
  const std::vector<uint8_t> ref = cvtest::readFile(decodeFixture(referenceName({"rgba.jp2", 0})));
  const size_t n = 349 * 352;
  ASSERT_EQ(ref.size(), n * 4);
  size_t wrong = 0;
  for (size_t i = 0; i < n; ++i)
    for (size_t b = 0; b < 3; ++b) {
      const uint8_t want = ref[3 * n + i] < 127 ? 0 : ref[b * n + i];
      if (req.buffer[(i / 349) * size_t(req.layout.rowBytes) + (i % 349) * 3 + b] != want) ++wrong;
    }
  EXPECT_EQ(wrong, 0u);
  imp->Release();
}

// What Init does with inputs it cannot read: an error HRESULT, the decoder
// left uninitialised, and OpenJPEG's text in the log.
TEST_F(Jpeg2000Component, FailedInitIsAnErrorAndLeavesTheDecoderClosed) {
  IoTempDir dir;
  std::vector<uint8_t> bytes = cvtest::readFile(decodeFixture("gray8.j2k"));
  bytes.resize(60);
  cvtest::writeFile(dir.file("cut.j2k"), bytes);
  struct Case {
    std::string path;
    const char* logged;  // a piece of the logged text
  };
  const Case cases[] = {{kSample, "CVDtJPEG2000Reader::Init"},  // a TIFF
                        {dir.file("cut.j2k"), "Stream too short"},
                        {dir.file("missing.jp2"), "CVDtJPEG2000Reader::Init"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CVTestLogWriter* log = new CVTestLogWriter(CV_LOG_DEBUG);
    HRESULT hr;
    ICVContentImp* imp = openFile(c.path, hr, log);
    ASSERT_NE(imp, nullptr);
    EXPECT_EQ(hr, E_FAIL);
    CVvRasterProps props;
    EXPECT_EQ(imp->GetRasterProps(&props), E_FAIL);
    EXPECT_EQ(imp->Init(), E_FAIL);  // still not initialised: it tries again, and fails again
    bool found = false;
    for (const std::string& t : log->accepted()) found = found || t.find(c.logged) != std::string::npos;
    EXPECT_TRUE(found);
    imp->Release();
    log->Release();
  }
}

// A codestream damaged after its header: Init succeeds, the decode fails
// with an error and OpenJPEG's text in the log, never with stale pixels.
TEST_F(Jpeg2000Component, DamagedTileFailsTheDecodeWithOpenJpegsText) {
  IoTempDir dir;
  std::vector<uint8_t> bytes = cvtest::readFile(decodeFixture("gray8.j2k"));
  bytes.resize(bytes.size() / 2);
  cvtest::writeFile(dir.file("half.j2k"), bytes);
  CVTestLogWriter* log = new CVTestLogWriter(CV_LOG_DEBUG);
  HRESULT hr;
  ICVContentImp* imp = openFile(dir.file("half.j2k"), hr, log);
  ASSERT_EQ(hr, S_OK);
  CVvRasterProps props;
  ASSERT_EQ(imp->GetRasterProps(&props), S_OK);
  CVvDecodeBufConfig req;
  req.init({0, 0, 349, 352, 1.0}, props, false);
  ASSERT_GT(req.alloc(), 0u);
  EXPECT_EQ(imp->Decode(&req, CVV_BEST_QUALITY, nullptr), E_FAIL);
  EXPECT_EQ(req.decoded, 0);
  bool found = false;
  for (const std::string& t : log->accepted())
    found = found || (t.find("CVDtJPEG2000Reader::Decode") != std::string::npos &&
                      t.find("Tile part length") != std::string::npos);
  EXPECT_TRUE(found);
  imp->Release();
  log->Release();
}

// A world file next to the image wins when the decoder opens the file
// itself; a byte stream has no world file beside it.
TEST_F(Jpeg2000Component, WorldFileNextToTheImage) {
  IoTempDir dir;
  const std::string file = dir.file("geo.jp2");
  cvtest::writeFile(file, cvtest::readFile(componentFixtureDir() + "/geo.jp2"));
  ASSERT_TRUE(dir.write("geo.j2w", "2.5\n0\n0\n-4.0\n1000.0\n2000.0\n"));
  double gt[6];
  ASSERT_TRUE(cvtest::gdalGeoTransform(componentFixtureDir() + "/geo.jp2", gt));
  for (bool fileOnly : {true, false}) {
    SCOPED_TRACE(fileOnly ? "a local-file source" : "a source with a byte stream");
    HRESULT hr;
    ICVContentImp* imp = fileOnly ? open(new CVTestFileSource(file), hr) : openFile(file, hr);
    ASSERT_EQ(hr, S_OK);
    ICVGeoSpatialInfo* geo = nullptr;
    ASSERT_EQ(imp->FindInterface(IID_ICVGeoSpatialInfo, reinterpret_cast<void**>(&geo)), S_OK);
    CVvSpatialDomain domain;
    ASSERT_EQ(geo->GetSpatialDomain(&domain), S_OK);
    EXPECT_DOUBLE_EQ(domain.upperLeftX, fileOnly ? 1000.0 : gt[0] + gt[1] / 2);
    EXPECT_DOUBLE_EQ(domain.resolutionY, fileOnly ? -4.0 : gt[5]);
    geo->Release();
    imp->Release();
  }
}

// The content proxy: its type, its byte stream, and the "USER::" texts of
// the metadata box, asked with and without a group; the decoder it opened
// for them is the one CreateContentImp hands out next.
TEST_F(Jpeg2000Component, ProxyServesUserProperties) {
  IoTempDir dir;
  const std::string file = dir.file("meta.jp2");
  ASSERT_TRUE(writeWithMetadataBox(decodeFixture("rgb8.jp2"), file,
                                   {{"USER::owner", "survey office"}, {"USER::scan::date", "1999-07-04"},
                                    {"IMAGE::NOTE", "not a user property"}}));
  ICVRasterProxy* proxy = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_CVJPEG2000ContentProxy, nullptr, CLSCTX_INPROC_SERVER, IID_ICVRasterProxy,
                             reinterpret_cast<void**>(&proxy)),
            S_OK);
  EXPECT_EQ(proxy->Init(), E_FAIL);  // no data source yet
  CVTestDataSource* source = new CVTestDataSource();
  source->Init(("file://" + file).c_str(), nullptr);
  ASSERT_EQ(proxy->SetDataSource(source), S_OK);
  source->Release();
  ASSERT_EQ(proxy->Init(), S_OK);
  EXPECT_STREQ(proxy->GetExtension(), "jp2");
  EXPECT_STREQ(proxy->GetMimeType(), "image/jpeg2000");
  EXPECT_EQ(std::string(proxy->GetURL()), "file://" + file);

  ICVStream* stream = nullptr;
  EXPECT_EQ(proxy->GetByteStream(0, 0, &stream), E_INVALIDARG);
  EXPECT_EQ(proxy->GetByteStream(1, 1, &stream), E_INVALIDARG);
  ASSERT_EQ(proxy->GetByteStream(0, 1, &stream), S_OK);
  ASSERT_NE(stream, nullptr);
  stream->Release();

  ICVUserProps* props = nullptr;
  ASSERT_EQ(proxy->QueryInterface(IID_ICVUserProps, reinterpret_cast<void**>(&props)), S_OK);
  EXPECT_STREQ(props->GetUserProperty("owner"), "survey office");
  EXPECT_STREQ(props->GetUserProperty("owner", ""), "survey office");
  EXPECT_STREQ(props->GetUserProperty("date", "scan"), "1999-07-04");
  EXPECT_EQ(props->GetUserProperty("date"), nullptr);
  EXPECT_EQ(props->GetUserProperty("NOTE"), nullptr);
  props->Release();

  ICVContentImp* imp = nullptr;
  EXPECT_EQ(proxy->CreateContentImp(1, &imp), E_INVALIDARG);
  ASSERT_EQ(proxy->CreateContentImp(0, &imp), S_OK);
  CVvRasterProps raster;
  ASSERT_EQ(imp->GetRasterProps(&raster), S_OK);  // initialised already
  EXPECT_EQ(raster.width, 349u);
  ICVContentImp* second = nullptr;
  ASSERT_EQ(proxy->CreateContentImp(0, &second), S_OK);
  EXPECT_NE(second, imp);  // the kept one went to the first caller
  second->Release();
  imp->Release();
  proxy->Release();
}

// An image server's source: the properties are the server's, each scene
// is downloaded as a JPEG for its normalised rectangle and level, decoded
// into the caller's buffer and the download deleted; quality 0 downloads
// nothing.
TEST_F(Jpeg2000Component, StreamingSourceScenes) {
  IoTempDir dir;
  ServerSource* server = new ServerSource(componentFixtureDir() + "/scene.jpg", dir.path());
  server->AddRef();
  HRESULT hr;
  ICVContentImp* imp = open(server, hr);
  ASSERT_EQ(hr, S_OK);
  CVvRasterProps props;
  ASSERT_EQ(imp->GetRasterProps(&props), S_OK);
  EXPECT_EQ(props.caps, 0xCF23u);
  EXPECT_EQ(props.width, 349u);

  CVvDecodeBufConfig req;
  req.init({40, 20, 80, 60, 0.5}, props, false);
  ASSERT_GT(req.alloc(), 0u);
  EXPECT_EQ(imp->Decode(&req, 0, nullptr), S_OK);
  EXPECT_TRUE(server->calls().empty());
  ASSERT_EQ(imp->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
  ASSERT_EQ(server->calls().size(), 1u);
  const ServerSource::Call& call = server->calls()[0];
  EXPECT_NEAR(call.x, 40.0 / (349 * 0.5), 1e-12);
  EXPECT_NEAR(call.y, 20.0 / (352 * 0.5), 1e-12);
  EXPECT_NEAR(call.width, 80.0 / (349 * 0.5), 1e-12);
  EXPECT_NEAR(call.height, 60.0 / (352 * 0.5), 1e-12);
  EXPECT_EQ(call.level, 1);
  EXPECT_FALSE(exists(call.path));
  const std::string raw = dir.file("jpeg.raw");
  ASSERT_TRUE(cvtest::run("gdal_translate -q -of ENVI -co INTERLEAVE=BIP -srcwin 0 0 80 60 '" +
                          componentFixtureDir() + "/scene.jpg' '" + raw + "'"));
  EXPECT_TRUE(rowsOf(req, 80, 60, 3) == cvtest::readFile(raw));
  imp->Release();
  server->Release();
}

// The whole road: the rendering engine, given the file URL of a GDAL-made
// GeoJP2 file, finds this component through the categories and serves the
// file's pixels (GDAL's) and georeferencing (gdalinfo's).
TEST_F(Jpeg2000Component, TheEngineServesAJp2FileUrl) {
  const std::string file = componentFixtureDir() + "/geo.jp2";
  ICVRenderingEngine* engine = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_CVRenderingEngine, nullptr, CLSCTX_INPROC_SERVER, IID_ICVRenderingEngine,
                             reinterpret_cast<void**>(&engine)),
            S_OK);
  ICVContentImp* content = nullptr;
  ASSERT_EQ(engine->CreateContentSource(("file://" + file).c_str(), nullptr, &content), S_OK);
  CVvRasterProps props;
  props.size = sizeof props;
  ASSERT_EQ(content->GetRasterProps(&props), S_OK);
  EXPECT_EQ(props.width, 1396u);
  EXPECT_EQ(props.samples, 3);
  IoTempDir dir;
  const int x = 50, y = 70, w = 100, h = 80, level = 2;
  CVvDecodeBufConfig req;
  req.init({double(x), double(y), double(w), double(h), 0.25}, props, false);
  ASSERT_GT(req.alloc(), 0u);
  ASSERT_EQ(content->Decode(&req, CVV_BEST_QUALITY, nullptr), S_OK);
  EXPECT_TRUE(rowsOf(req, w, h, 3) == gdalWindow(file, dir, x, y, w, h, level));
  expectGdalPlacement(content, file);
  content->Release();
  engine->Release();
}
