// The GeoRaster decoder through the engine, created by class id after
// cvregsvr: objects that tools/georaster-load stored from a GeoTIFF decode
// through oracle URLs to the pixels gdal_translate cuts out of that GeoTIFF,
// at several scenes and magnifications, with gdalinfo's georeferencing; a
// multiband decode logs on and prepares its scene as a decode does; raster
// ids above 2^31 open their own object; what the decoder answers before and
// after a failed Init.
#include <gtest/gtest.h>

#include <algorithm>

#include "ComponentTestUtil.h"
#include "support/CVTestDoubles.h"

using namespace Corvane;
using namespace cvtest;
using Corvane::testing::CVTestLogWriter;

namespace {

class ComponentDecode : public ComponentTest {
 protected:
  // Gives the stored document pyramid levels, as an object whose pyramid
  // was built elsewhere has them (the raw decoder reads level 0 for every
  // magnification).
  void declareLevels(int64_t id, int levels) {
    ASSERT_TRUE(db.exec("UPDATE \"SCOTT\".\"IMAGES\" SET \"RASTER\".metadata = mdsys.xmltype(replace("
                        "(\"RASTER\").metadata::text, '<type>NONE</type></pyramid>', '<type>DECREASE</type>"
                        "<maxLevel>" + std::to_string(levels) + "</maxLevel></pyramid>')) WHERE (\"RASTER\").rasterid = " +
                        std::to_string(id)));
  }
  // Replaces the compression named in the stored document.
  void storeCompression(int64_t id, const std::string& text) {
    ASSERT_TRUE(db.exec("UPDATE \"SCOTT\".\"IMAGES\" SET \"RASTER\".metadata = mdsys.xmltype(replace("
                        "(\"RASTER\").metadata::text, '<compression><type>NONE</type>', '<compression><type>" +
                        text + "</type>')) WHERE (\"RASTER\").rasterid = " + std::to_string(id)));
  }
  static CVvRasterProps props(ICVContentImp* content) {
    CVvRasterProps p = {};
    p.size = sizeof p;
    EXPECT_EQ(content->GetRasterProps(&p), S_OK);
    return p;
  }
};

}  // namespace

TEST_F(ComponentDecode, EveryInterleavingDecodesToGdalsPixels) {
  struct Scene {
    double x, y, w, h, mag;
  } scenes[] = {
      {0, 0, 1000, 600, 1.0},   {100, 50, 300, 260, 1.0}, {700, 500, 300, 100, 1.0}, {255, 255, 2, 2, 1.0},
      {0, 0, 500, 300, 0.5},    {50, 25, 150, 100, 0.5},  {0, 0, 250, 150, 0.25},   {10, 10, 200, 120, 0.25},
  };
  std::vector<Pixels> expected;
  for (const Scene& s : scenes) expected.push_back(reference(s.x, s.y, s.w, s.h, s.mag));
  int64_t id = 0;
  for (const char* layout : {"BIP", "BSQ", "BIL"}) {
    SCOPED_TRACE(layout);
    ASSERT_TRUE(load("-i " + std::to_string(++id) + " -b 256x256 -l " + layout));
    declareLevels(id, 2);
    CVComRef<ICVContentImp> content;
    ASSERT_EQ(open(url(std::to_string(id)), content), S_OK);
    const CVvRasterProps p = props(content.get());
    EXPECT_EQ(p.width, 1000u);
    EXPECT_EQ(p.height, 600u);
    EXPECT_EQ(p.samples, 3);
    EXPECT_EQ(p.bitsPerSample, 8);
    EXPECT_EQ(p.minMag, 0.25);
    EXPECT_EQ(p.maxMag, 1.0);
    EXPECT_EQ(p.caps, 0xCF21u | CVV_CAP_OCTAVE_MAG);
    for (size_t i = 0; i < sizeof scenes / sizeof scenes[0]; ++i) {
      const Scene& s = scenes[i];
      SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y) + " " + std::to_string(s.w) + "x" +
                   std::to_string(s.h) + " at " + std::to_string(s.mag));
      HRESULT hr = E_FAIL;
      const Pixels got = decode(content.get(), s.x, s.y, s.w, s.h, s.mag, &hr);
      ASSERT_EQ(hr, S_OK);
      EXPECT_TRUE(got == expected[i]);
    }
  }
}

TEST_F(ComponentDecode, GeoreferencingIsGdalinfos) {
  ASSERT_TRUE(load("-i 1"));
  CVComRef<ICVContentImp> content;
  ASSERT_EQ(open(url("1"), content), S_OK);
  double gt[6];
  ASSERT_TRUE(gdalGeoTransform(gradient(), gt));
  CVComRef<ICVGeoSpatialInfo> geo;
  ASSERT_EQ(content->FindInterface(IID_ICVGeoSpatialInfo, geo.outVoid()), S_OK);
  CVvSpatialDomain domain = {};
  ASSERT_EQ(geo->GetSpatialDomain(&domain), S_OK);
  // the domain names the centre of the upper-left pixel
  EXPECT_NEAR(domain.upperLeftX, gt[0] + gt[1] / 2, 1e-6);
  EXPECT_NEAR(domain.upperLeftY, gt[3] + gt[5] / 2, 1e-6);
  EXPECT_DOUBLE_EQ(domain.resolutionX, gt[1]);
  EXPECT_DOUBLE_EQ(domain.resolutionY, gt[5]);
  CVComRef<ICVGeoSpatialReference> reference;
  ASSERT_EQ(geo->GetSpatialReference(reference.out()), S_OK);
  ASSERT_NE(reference->GetWKT(), nullptr);
  EXPECT_TRUE(sameCRS(reference->GetWKT(), capture("gdalsrsinfo -o wkt1 '" + gradient() + "'")))
      << reference->GetWKT();
}

// DecodeBands logs on and prepares its scene as Decode does: the bands of
// the map come out of the object's blocks in the map's order, and a decode
// after it still works.
TEST_F(ComponentDecode, MultibandDecodeReadsTheScenesBlocks) {
  ASSERT_TRUE(load("-i 1 -l BSQ"));
  CVComRef<ICVContentImp> content;
  ASSERT_EQ(open(url("1"), content), S_OK);
  CVComRef<ICVMultibandDecoder> multi;
  ASSERT_EQ(content->FindInterface(IID_ICVMultibandDecoder, multi.outVoid()), S_OK);
  const Pixels expected = reference(300, 200, 400, 300);
  const CVvRasterProps p = props(content.get());
  struct Map {
    uint16_t bands[3];
  } maps[] = {{{0, 1, 2}}, {{2, 1, 0}}, {{1, 1, 0}}};
  for (const Map& m : maps) {
    CVvDecodeBufConfig config;
    config.init({300, 200, 400, 300, 1.0}, p, false);
    ASSERT_NE(config.alloc(), 0u);
    ASSERT_EQ(multi->DecodeBands(&config, 1, m.bands, nullptr), S_OK);
    const Pixels got = exportPixels(config);
    ASSERT_EQ(got.size(), expected.size());
    size_t wrong = 0;
    for (size_t i = 0; i < got.size(); ++i) wrong += got[i] != expected[i - i % 3 + m.bands[i % 3]];
    EXPECT_EQ(wrong, 0u) << m.bands[0] << m.bands[1] << m.bands[2];
  }
  HRESULT hr = E_FAIL;
  EXPECT_TRUE(decode(content.get(), 300, 200, 400, 300, 1.0, &hr) == expected);
  EXPECT_EQ(hr, S_OK);
}

// 5,000,000,000 is 705,032,704 in 32 bits: each URL opens its own object.
TEST_F(ComponentDecode, RasterIdsBeyond32BitsOpenTheirOwnObject) {
  const std::string other = georasterFixtureDir() + "/rgb.tif";  // 349 x 352
  ASSERT_TRUE(load("-i 705032704", other));
  ASSERT_TRUE(load("-i 5000000000"));
  for (const char* id : {"5000000000", "705032704"}) {
    SCOPED_TRACE(id);
    CVComRef<ICVContentImp> content;
    ASSERT_EQ(open(url(id), content), S_OK);
    const bool big = std::string(id) == "5000000000";
    const CVvRasterProps p = props(content.get());
    EXPECT_EQ(p.width, big ? 1000u : 349u);
    HRESULT hr = E_FAIL;
    EXPECT_TRUE(decode(content.get(), 10, 20, 100, 50, 1.0, &hr) ==
                reference(10, 20, 100, 50, 1.0, big ? "" : other));
    EXPECT_EQ(hr, S_OK);
  }
}

// Before a successful Init the decoder decodes nothing (E_INVALIDARG), has
// no properties and no extension; a failed Init leaves it so, and a later
// Init on a source that names an object works.
TEST_F(ComponentDecode, NothingBeforeASuccessfulInit) {
  ASSERT_TRUE(load("-i 1"));
  CVComRef<ICVContentImp> dt = decoder(url("2"));  // no such object
  ASSERT_TRUE(dt);
  CVComRef<ICVContentType> type;
  ASSERT_EQ(dt->QueryInterface(IID_ICVContentType, type.outVoid()), S_OK);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "before Init" : "after a failed Init");
    CVvRasterProps p = {};
    p.size = sizeof p;
    EXPECT_EQ(dt->GetRasterProps(&p), E_FAIL);
    CVvDecodeBufConfig config;
    p.width = 10;
    p.height = 10;
    p.samples = 3;
    p.colorSpace = 2;
    p.bitsPerSample = 8;
    config.init({0, 0, 10, 10, 1.0}, p, false);
    config.alloc();
    EXPECT_EQ(dt->Decode(&config, 1, nullptr), E_INVALIDARG);
    CVComRef<ICVMultibandDecoder> multi;
    ASSERT_EQ(dt->QueryInterface(IID_ICVMultibandDecoder, multi.outVoid()), S_OK);
    const uint16_t map[3] = {0, 1, 2};
    EXPECT_EQ(multi->DecodeBands(&config, 1, map, nullptr), E_INVALIDARG);
    EXPECT_EQ(type->GetExtension(), nullptr);
    EXPECT_EQ(type->GetMimeType(), nullptr);
    if (round == 0) { EXPECT_EQ(dt->Init(), E_FAIL); }
  }
  ASSERT_EQ(dt->SetDataSource(dataSource(url("1")).get()), S_OK);
  ASSERT_EQ(dt->Init(), S_OK);
  EXPECT_STREQ(type->GetExtension(), "NONE");
  EXPECT_EQ(type->GetMimeType(), nullptr);
  HRESULT hr = E_FAIL;
  EXPECT_TRUE(decode(dt.get(), 0, 0, 64, 64, 1.0, &hr) == reference(0, 0, 64, 64));
  EXPECT_EQ(hr, S_OK);
}

// The extension that a content chain's ICVContentType gives is the object's
// compression; objects of the wavelet compressions do not open yet, with
// the reason logged; a raw object labelled JPEG 2000 fails in the JPEG 2000
// recomposer, which finds no data-bin blocks (50963).
TEST_F(ComponentDecode, ExtensionIsTheCompression) {
  ASSERT_TRUE(load("-i 1"));
  CVComRef<ICVContentImp> content;
  ASSERT_EQ(open(url("1"), content), S_OK);
  CVComRef<ICVContentType> type;
  ASSERT_EQ(content->FindInterface(IID_ICVContentType, type.outVoid()), S_OK);
  EXPECT_STREQ(type->GetExtension(), "NONE");

  int64_t id = 1;
  for (const char* compression : {"CV-OG2", "CV-OG3"}) {
    SCOPED_TRACE(compression);
    ASSERT_TRUE(load("-i " + std::to_string(++id)));
    storeCompression(id, compression);
    CVComRef<CVTestLogWriter> log(new CVTestLogWriter(CV_LOG_ERROR));
    CVComRef<ICVContentImp> dt = decoder(url(std::to_string(id)));
    CVComRef<ICVLoggable> loggable;
    ASSERT_EQ(dt->QueryInterface(IID_ICVLoggable, loggable.outVoid()), S_OK);
    ASSERT_EQ(loggable->SetLogWriter(log->writer()), S_OK);
    EXPECT_EQ(dt->Init(), E_FAIL);
    const std::vector<std::string> lines = log->accepted();
    // Raw blocks under a wavelet compression: its recomposer refuses them.
    const std::string c = compression;
    const char* call = c == "CV-OG3" ? "og3r->initialize" : c == "CV-OG2" ? "og2r->initialize" : nullptr;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return call ? l.find(call) != std::string::npos : l == "no recomposer for compression " + c;
    }));
    CVComRef<ICVContentType> failed;
    ASSERT_EQ(dt->QueryInterface(IID_ICVContentType, failed.outVoid()), S_OK);
    EXPECT_EQ(failed->GetExtension(), nullptr);
  }
  ASSERT_TRUE(load("-i " + std::to_string(++id)));
  storeCompression(id, "CV-JP2");
  CVComRef<CVTestLogWriter> log(new CVTestLogWriter(CV_LOG_ERROR));
  CVComRef<ICVContentImp> dt = decoder(url(std::to_string(id)));
  CVComRef<ICVLoggable> loggable;
  ASSERT_EQ(dt->QueryInterface(IID_ICVLoggable, loggable.outVoid()), S_OK);
  ASSERT_EQ(loggable->SetLogWriter(log->writer()), S_OK);
  EXPECT_EQ(dt->Init(), E_FAIL);
  const std::vector<std::string> lines = log->accepted();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) {
                           return l.find("jr->initialize") != std::string::npos && l.find("50963") != std::string::npos;
                         }),
            lines.end())
      << (lines.empty() ? std::string() : lines.back());
}
