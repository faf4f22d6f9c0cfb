// What the tests of the GeoRaster component share: a registry of the test's
// own with the engine and the GeoRaster component registered by cvregsvr,
// the engine made by class id, oracle URLs of the test database (the
// password enciphered into p as the browse command writes it, or in the
// URL, or none), objects loaded by tools/georaster-load, decodes through
// the component and the reference pixels gdal_translate cuts out of the
// same GeoTIFF.
//
// The GeoTIFF (made once per build, shared by the test processes):
//   gradient.tif  1000 x 600, 3 bands of bytes, EPSG:32633, upper-left
//                 corner (500000, 4600000), 10 m pixels. Band 0 is the
//                 column, band 1 the row (both modulo 256), band 2 mixes
//                 the 256-pixel block position with the diagonal, so a
//                 block out of place or a shifted row shows.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "GeoRasterTestUtil.h"
#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVInterfaces.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "georaster/component/DbOrvixComponentIds.h"
#include "platform/win32/combase.h"
#include "renderengine/db/CVvPasswordCipher.h"
#include "support/io_tempdir.h"
#include "testkit/TempRegistry.h"

namespace cvtest {

constexpr uint32_t kGradientWidth = 1000, kGradientHeight = 600;

inline uint8_t gradientSample(uint32_t c, uint32_t r, int band) {
  switch (band) {
    case 0: return (uint8_t)c;
    case 1: return (uint8_t)r;
    default: return (uint8_t)((c >> 8) * 64 + (r >> 8) * 16 + c + r);
  }
}

inline const std::string& gradientFixtureDir() {
  static const std::string dir = sharedFixtureDir("georaster-component", [](const std::string& d) {
    std::vector<uint8_t> raw((size_t)kGradientWidth * kGradientHeight * 3);
    for (uint32_t r = 0; r < kGradientHeight; ++r)
      for (uint32_t c = 0; c < kGradientWidth; ++c)
        for (int b = 0; b < 3; ++b) raw[((size_t)r * kGradientWidth + c) * 3 + b] = gradientSample(c, r, b);
    writeFile(d + "/gradient.raw", raw);
    std::ofstream(d + "/gradient.hdr") << "ENVI\nsamples = " << kGradientWidth << "\nlines = " << kGradientHeight
                                       << "\nbands = 3\nheader offset = 0\ndata type = 1\ninterleave = bip\n"
                                          "byte order = 0\n";
    return run("gdal_translate -q -of GTiff -a_srs EPSG:32633 -a_ullr 500000 4600000 510000 4594000 '" + d +
               "/gradient.raw' '" + d + "/gradient.tif'");
  });
  return dir;
}

// The password cipher's p for the URL fields, as the browse command makes it.
inline std::string encipheredPassword(const std::string& host, uint32_t port, const std::string& instance,
                                      const std::string& user, const std::string& table, const std::string& id,
                                      const std::string& password) {
  Corvane::CVvPasswordCipher cipher;
  if (cipher.setKey(host.c_str(), port, instance.c_str(), user.c_str(), table.c_str(), id.c_str()) != 0) return "";
  char* out = nullptr;
  if (cipher.encrypt(password.c_str(), &out) != 0) return "";
  std::string p = out;
  Corvane::CVvPasswordCipher::freeText(out);
  return p;
}

// Pixels in the layout a decode of a three-band byte raster gives, pixel
// after pixel, bands together.
using Pixels = std::vector<uint8_t>;

class ComponentTest : public DbTest {
 protected:
  enum class Password { Enciphered, InUrl, None };

  void SetUp() override {
    DbTest::SetUp();
    fixture = gradientFixtureDir();
    ASSERT_FALSE(fixture.empty());
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
    std::string errors;
    ASSERT_EQ(reg.regsvr({CV_MODULE_cv_lib_sp_reng, CV_MODULE_cv_lib_dt_dborvix}, false, &errors), 0) << errors;
    ASSERT_EQ(CoCreateInstance(Corvane::CLSID_CVRenderingEngine, nullptr, CLSCTX_INPROC_SERVER,
                               Corvane::IID_ICVRenderingEngine, engine.outVoid()),
              S_OK);
  }
  void TearDown() override {
    engine.reset();
    CoUninitialize();
  }

  std::string gradient() const { return fixture + "/gradient.tif"; }
  // Loads the image with the loader's options; false (and a failure) when
  // the loader fails.
  bool load(const std::string& options, const std::string& image = "") {
    std::string out;
    const int status = runGeoRasterLoad(db, "-q " + options + " '" + (image.empty() ? gradient() : image) + "'", &out);
    EXPECT_EQ(status, 0) << out;
    return status == 0;
  }

  // The oracle URL of raster id in IMAGES_RDT of the test database (or of
  // another instance), for user (scott) with a password (scott's by
  // default).
  std::string url(const std::string& id, Password form = Password::Enciphered, const std::string& password = "",
                  const std::string& user = "scott", const std::string& instance = "") const {
    const std::string secret = password.empty() ? pgPassword("scott") : password;
    const std::string port = testPgCluster().port, database = instance.empty() ? db.name() : instance;
    std::string u = "oracle://" + user;
    if (form == Password::InUrl) u += ":" + secret;
    u += "@127.0.0.1:" + port + "/IMAGES_RDT/" + id + ".georaster?v=1&i=" + database;
    if (form == Password::Enciphered)
      u += "&p=" + encipheredPassword("127.0.0.1", (uint32_t)std::stoul(port), database, user, "IMAGES_RDT", id,
                                      secret);
    return u;
  }
  // The user@database key the decoder uses for url's logon.
  std::string keychainKey(const std::string& instance = "", const std::string& user = "scott") const {
    return user + "@127.0.0.1:" + testPgCluster().port + "/" + (instance.empty() ? db.name() : instance);
  }

  // A content for the URL through the engine, as a host opens it.
  HRESULT open(const std::string& u, Corvane::CVComRef<Corvane::ICVContentImp>& content) {
    return engine->CreateContentSource(u.c_str(), nullptr, content.out());
  }
  // The engine's data source of the URL (initialised).
  Corvane::CVComRef<Corvane::ICVDataSourceBase> dataSource(const std::string& u,
                                                           Corvane::ICVKeychain* keychain = nullptr) {
    Corvane::CVComRef<Corvane::ICVDataSourceBase> s;
    EXPECT_EQ(engine->CreateDataSource(u.c_str(), keychain, s.out()), S_OK) << u;
    return s;
  }
  // A decoder made by class id on the URL's data source (not initialised).
  Corvane::CVComRef<Corvane::ICVContentImp> decoder(const std::string& u) {
    Corvane::CVComRef<Corvane::ICVContentImp> d;
    EXPECT_EQ(CoCreateInstance(Corvane::CLSID_CVDbOrvixDecoder, nullptr, CLSCTX_INPROC_SERVER,
                               Corvane::IID_ICVContentImp, d.outVoid()),
              S_OK);
    if (d) {
      Corvane::CVComRef<Corvane::ICVDataSourceBase> s = dataSource(u);
      EXPECT_EQ(d->SetDataSource(s.get()), S_OK);
    }
    return d;
  }

  // Decodes the scene (columns and rows at magnification mag) in the
  // content's own layout; the pixels, or empty with *result the failure.
  static Pixels decode(Corvane::ICVContentImp* content, double x, double y, double w, double h, double mag = 1.0,
                       HRESULT* result = nullptr, bool bands = false) {
    Corvane::CVvRasterProps props;
    props.size = sizeof props;
    HRESULT hr = content->GetRasterProps(&props);
    Pixels out;
    if (SUCCEEDED(hr)) {
      Corvane::CVvDecodeBufConfig config;
      config.init({x, y, w, h, mag}, props, false);
      if (config.alloc() == 0) {
        hr = E_OUTOFMEMORY;
      } else {
        hr = bands ? decodeBands(content, config) : content->Decode(&config, 1, nullptr);
        if (SUCCEEDED(hr)) out = exportPixels(config);
      }
    }
    if (result) *result = hr;
    return out;
  }
  // The same through ICVMultibandDecoder::DecodeBands with the bands in order.
  static HRESULT decodeBands(Corvane::ICVContentImp* content, Corvane::CVvDecodeBufConfig& config) {
    Corvane::CVComRef<Corvane::ICVMultibandDecoder> multi;
    HRESULT hr = content->QueryInterface(Corvane::IID_ICVMultibandDecoder, multi.outVoid());
    if (FAILED(hr)) return hr;
    const uint16_t map[3] = {0, 1, 2};
    return multi->DecodeBands(&config, 1, map, nullptr);
  }
  // The decoded buffer as pixel-interleaved samples.
  static Pixels exportPixels(const Corvane::CVvDecodeBufConfig& config) {
    const int cols = (int)std::floor(config.width + 0.5), rows = (int)std::floor(config.height + 0.5);
    const int samples = config.layout.sampleCount();
    Pixels out((size_t)cols * rows * samples);
    const uint8_t* base = static_cast<const uint8_t*>(config.buffer);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        for (int s = 0; s < samples; ++s) {
          size_t at = (size_t)r * config.layout.rowBytes + config.layout.sampleMap[s];
          if (config.layout.order == 0) at += (size_t)c * config.layout.stride;
          else at += (size_t)c;
          out[((size_t)r * cols + c) * samples + s] = base[at];
        }
    return out;
  }

  // What gdal_translate -srcwin cuts out of the image (pixel-interleaved)
  // for a scene of columns and rows at magnification mag. Below 1 the window
  // is scaled by nearest neighbour, moved so that each output pixel takes
  // the upper-left pixel of its cell, as the decoders' rescaling does.
  Pixels reference(double x, double y, double w, double h, double mag = 1.0, const std::string& image = "") {
    const double cell = 1.0 / mag, shift = mag == 1.0 ? 0.0 : cell / 2 - 0.5;
    const std::string out = tmp.path() + "/ref.raw";
    auto number = [](double v) {
      char t[32];
      std::snprintf(t, sizeof t, "%.6f", v);
      return std::string(t);
    };
    std::string command = "gdal_translate -q -of ENVI -co INTERLEAVE=BIP -srcwin " + number(x * cell - shift) + " " +
                          number(y * cell - shift) + " " + number(w * cell) + " " + number(h * cell);
    if (mag != 1.0) command += " -r nearest -outsize " + number(w) + " " + number(h);
    command += " '" + (image.empty() ? gradient() : image) + "' '" + out + "'";
    EXPECT_TRUE(run(command)) << command;
    return readFile(out);
  }

  std::string fixture;
  TempRegistry reg;
  IoTempDir tmp;
  Corvane::CVComRef<Corvane::ICVRenderingEngine> engine;
};

}  // namespace cvtest
