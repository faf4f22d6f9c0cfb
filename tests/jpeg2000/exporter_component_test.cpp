// The JPEG 2000 exporter as a caller sees it: cv_lib_dt_jp2 and a TIFF
// content module registered with cvregsvr, the content and the exporter
// created by class id, and every step taken through their COM interfaces.
// The files it writes are read back by opj_decompress and gdalinfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "CVTestTiffDecoder.h"
#include "foundation/com/CVComRegistry.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "jpeg2000/Gmljp2TestUtil.h"
#include "jpeg2000/Jp2WriteUtil.h"
#include "jpeg2000/component/Jpeg2000ComponentIds.h"
#include "platform/win32/combase.h"
#include "platform/win32/winreg.h"
#include "support/CVTestDoubles.h"
#include "support/io_tempdir.h"
#include "testkit/TempRegistry.h"

using namespace Corvane;
using namespace Corvane::testing;
using namespace j2kwrite;

namespace {

// Reads one string value under HKEY_CLASSES_ROOT; a null name asks for the key's default value. A
// failure comes back as a marker string, so a failed EXPECT_EQ shows whether the key or the value
// was missing.
std::string registryValue(const char* key, const char* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
  // Zeroed, so a value shorter than the buffer is terminated even if it was stored without its
  // null. A value longer than the buffer fails the query and reads as "<no value>".
  char buf[256] = {};
  DWORD type = 0, size = sizeof buf;
  const LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? std::string(buf) : "<no value>";
}

// The modules are registered once for the whole suite, because CoCreateInstance in the helpers
// finds the classes through the registry. Both helpers hand the caller a reference to release.
// They check with EXPECT, so they can return null and the tests assert on the pointer before using
// it.
class Jpeg2000Exporter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    s_registry = new TempRegistry();
    // The outcome is kept in a static so that SetUp can fail each test with a message, instead of
    // letting it run on to confusing class creation errors.
    s_registered =
        s_registry->regsvr({CV_MODULE_cv_lib_dt_jp2, CV_MODULE_cvtest_tiffcontent, CV_MODULE_cv_lib_sp_reng}) == 0;
  }
  static void TearDownTestSuite() {
    delete s_registry;
    s_registry = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_registered) << "cvregsvr failed";
    ASSERT_FALSE(sourceDir().empty());
  }

  // The TIFF content over a file, initialised; null on failure.
  static ICVContentImp* openContent(const std::string& path) {
    ICVContentImp* imp = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_CVTestTiffDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_ICVContentImp,
                               reinterpret_cast<void**>(&imp)),
              S_OK);
    // EXPECT_EQ does not leave the function, so a failed creation has to be stopped here before
    // imp is used.
    if (imp == nullptr) return nullptr;
    CVTestFileSource* source = new CVTestFileSource(path);
    EXPECT_EQ(imp->SetDataSource(source), S_OK);
    source->Release();  // the content holds it
    // Init comes after SetDataSource because it works on the source given there. On failure the
    // content is released here, so a caller that gets null has nothing to clean up.
    if (imp->Init() != S_OK) {
      ADD_FAILURE() << "Init of " << path;
      imp->Release();
      return nullptr;
    }
    return imp;
  }
  static ICVExportPlugin2* createExporter() {
    ICVExportPlugin2* exporter = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_CVGMLJP2Exporter, nullptr, CLSCTX_INPROC_SERVER, IID_ICVExportPlugin2,
                               reinterpret_cast<void**>(&exporter)),
              S_OK);
    return exporter;
  }

  static TempRegistry* s_registry;
  static bool s_registered;
};

TempRegistry* Jpeg2000Exporter::s_registry = nullptr;
bool Jpeg2000Exporter::s_registered = false;

TEST_F(Jpeg2000Exporter, RegisteredOnceWithTheValuesOfItsFirstListing) {
  // Written out as text and not formatted from the CLSID constant, so the test also pins the id
  // that ends up in the registry.
  const char* key = "CLSID\\{369314C9-EACD-459E-B2AE-C02501E37772}";
  EXPECT_EQ(registryValue(key, nullptr), "Corvane GMLJP2 Exporter");
  EXPECT_EQ(registryValue(key, "ext"), "jp2");
  // The GMLJP2 listing of the same class does not overwrite these.
  EXPECT_EQ(registryValue(key, "desc"), "JP2 Exporter");
  EXPECT_EQ(registryValue(key, "mime"), "image/jpeg2000");
  CVComCatEnumeratorXP* members = comOpenCategoryEnumerator(CATID_CVExportPlugins);
  ASSERT_NE(members, nullptr);
  int listed = 0;
  // Adds 1 for each match and goes on to the end of the category: a class listed twice would give
  // 2, which stopping at the first match would hide.
  for (const CLSID* m = members->first(); m != nullptr; m = members->next()) listed += *m == CLSID_CVGMLJP2Exporter;
  delete members;
  EXPECT_EQ(listed, 1);
}

TEST_F(Jpeg2000Exporter, ATiffContentExportedToJp2DecodesToTheSamePixels) {
  struct Case {
    const char* source;
    int bands;
  } cases[] = {{"rgb.tif", 3}, {"gray.tif", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // One folder per case, so the second export.jp2 cannot be mistaken for the first.
    IoTempDir dir;
    const std::string tif = source(c.source), out = dir.file("export.jp2");
    ICVContentImp* content = openContent(tif);
    ASSERT_NE(content, nullptr);
    ICVExportPlugin2* exporter = createExporter();
    ASSERT_NE(exporter, nullptr);
    // The null third argument means no decoded buffer is supplied, so the pixels have to come from
    // the content itself.
    EXPECT_EQ(exporter->Export(0, out.c_str(), nullptr, content), S_OK);
    exporter->Release();
    content->Release();

    // The expected size is one byte per sample: 349 * 352 * 3 = 368544 for rgb.tif and 122848 for
    // gray.tif. The exporter and content are already released, so the file must be complete
    // without them.
    expectLosslessJp2Of(out, tif, size_t(349) * 352 * c.bands, dir.path());
  }
}

TEST_F(Jpeg2000Exporter, ADecodedBufferExportedToMemory) {
  IoTempDir dir;
  const std::string tif = source("rgb.tif");
  ICVContentImp* content = openContent(tif);
  ASSERT_NE(content, nullptr);
  CVvRasterProps props;
  ASSERT_EQ(content->GetRasterProps(&props), S_OK);
  CVvDecodeBufConfig request;
  // The order matters: the raster properties shape the request, alloc gives it memory, and then
  // Decode can fill it.
  request.initWholeImage(props, false);
  ASSERT_GT(request.alloc(), 0u);
  ASSERT_EQ(content->Decode(&request, CVV_BEST_QUALITY, nullptr), S_OK);

  ICVExportPlugin2* exporter = createExporter();
  ASSERT_NE(exporter, nullptr);
  ICVMemoryObject* memory = nullptr;
  ASSERT_EQ(exporter->ExportToMemoryObject(0, &memory, &request, content), S_OK);
  ASSERT_NE(memory, nullptr);
  // The bytes belong to the memory object, so they are copied out to a file before its Release.
  const uint8_t* bytes = static_cast<const uint8_t*>(memory->GetDataPtr());
  const std::string out = dir.file("memory.jp2");
  cvtest::writeFile(out, std::vector<uint8_t>(bytes, bytes + memory->GetDataSize()));
  memory->Release();
  // The request's pixels with the content's georeferencing.
  EXPECT_EQ(checksums(out), checksums(tif));
  double expected[6], got[6];
  ASSERT_TRUE(cvtest::gdalGeoTransform(tif, expected));
  ASSERT_TRUE(cvtest::gdalGeoTransform(out, got));
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], expected[i], 1e-6) << i;

  // The same request exported to a file.
  const std::string file = dir.file("request.jp2");
  // Reusing the request after the memory export also shows that the first export left its pixels
  // unchanged.
  ASSERT_EQ(exporter->Export(0, file.c_str(), &request, content), S_OK);
  EXPECT_EQ(checksums(file), checksums(tif));

  EXPECT_EQ(exporter->ExportToMemoryObject(0, nullptr, &request, content), E_INVALIDARG);
  exporter->Release();
  content->Release();
}

TEST_F(Jpeg2000Exporter, FailuresAreErrorsAndLoggedWithTheirStep) {
  IoTempDir dir;
  ICVContentImp* content = openContent(source("gray.tif"));
  ASSERT_NE(content, nullptr);
  ICVExportPlugin2* exporter = createExporter();
  ASSERT_NE(exporter, nullptr);
  ICVLoggable2* loggable = nullptr;
  // This is a further reference to the exporter, released separately at the end.
  ASSERT_EQ(exporter->QueryInterface(IID_ICVLoggable2, reinterpret_cast<void**>(&loggable)), S_OK);
  CVTestLogWriter* log = new CVTestLogWriter();
  ASSERT_EQ(loggable->SetLogWriter(log), S_OK);
  EXPECT_EQ(loggable->GetLogWriter(), log->writer());
  log->Release();  // the exporter holds it

  // A folder that does not exist: the file cannot be opened.
  const HRESULT hr = exporter->Export(0, dir.file("missing/out.jp2").c_str(), nullptr, content);
  EXPECT_TRUE(FAILED(hr));
  // The mask keeps the failure bit and facility of the HRESULT and drops the low 16 bits, so
  // 0x80040005 would pass as well as 0x80040001. The exact code is left open.
  EXPECT_EQ(uint32_t(hr) & 0xFFFF0000u, 0x80040000u);
  const std::vector<std::string> lines = log->accepted();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    // The searched text stops before the line number, so edits that move the exporter's code do
    // not break the test.
    return l.find("stream.open() (file: cv_jp2Exporter line: ") != std::string::npos;
  })) << (lines.empty() ? "<nothing logged>" : lines.back());
  // Without a content nothing can be read.
  EXPECT_TRUE(FAILED(exporter->Export(0, dir.file("none.jp2").c_str(), nullptr, nullptr)));

  ICVExportPlugin* first = nullptr;
  EXPECT_EQ(exporter->QueryInterface(IID_ICVExportPlugin, reinterpret_cast<void**>(&first)), S_OK);
  if (first != nullptr) first->Release();
  // Stays without a reference because the query must be refused, so there is nothing to release.
  IUnknown* other = nullptr;
  EXPECT_EQ(exporter->QueryInterface(IID_ICVContentImp, reinterpret_cast<void**>(&other)), E_NOINTERFACE);
  loggable->Release();
  exporter->Release();
  content->Release();
}

// The exported file is a GMLJP2 file: GDAL reads its GML
// (GDAL_GEOREF_SOURCES=GMLJP2) to the source's origin and CRS,
// opj_decompress decodes it, and our reader gets the source's geo
// coordinates back from the root instance, whose CRS is a dictionary.
TEST_F(Jpeg2000Exporter, ExportedGeoTiffCarriesItsGeoreferencingAsGMLJP2) {
  IoTempDir dir;
  const std::string tif = source("rgb.tif"), out = dir.file("gml.jp2");
  ICVContentImp* content = openContent(tif);
  ASSERT_NE(content, nullptr);
  ICVExportPlugin2* exporter = createExporter();
  ASSERT_NE(exporter, nullptr);
  ASSERT_EQ(exporter->Export(0, out.c_str(), nullptr, content), S_OK);
  exporter->Release();
  content->Release();

  double expected[6], got[6];
  ASSERT_TRUE(cvtest::gdalGeoTransform(tif, expected));
  // The option limits GDAL to the GML. Without it GDAL could take the position from another
  // georeferencing source in the file, and the test would pass with broken GML.
  ASSERT_TRUE(cvtest::gdalGeoTransform(out, got, "GDAL_GEOREF_SOURCES=GMLJP2"));
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], expected[i], 1e-6) << i;
  EXPECT_TRUE(cvtest::sameCRS(gmltest::gdalGMLWkt(out), cvtest::capture("gdalsrsinfo -o wkt1 '" + tif + "'")));
  const std::string raw = dir.file("decoded.rawl");
  ASSERT_TRUE(cvtest::run("opj_decompress -i '" + out + "' -o '" + raw + "'"));
  EXPECT_EQ(cvtest::readFile(raw).size(), size_t(349) * 352 * 3);

  cvtest::XmlUp xml;
  const std::map<std::string, std::string> docs = cvtest::gmlDataDocuments(out);
  ASSERT_EQ(docs.count("gml.root-instance"), 1u);
  ASSERT_EQ(docs.count("crsdictionary.gml"), 1u);
  // The reference is relative, and the counts above show that the dictionary it names is in the
  // same file.
  EXPECT_NE(docs.at("gml.root-instance").find("srsName=\"crsdictionary.gml#crs1\""), std::string::npos);
  gmltest::GmlFile back(out);
  CVIRefHolder<CVIImageStage> stage;
  ASSERT_EQ(back.stage(0, stage), CV_OK);
  EXPECT_TRUE(back.manager->hasGML());
  CVIGeoCoord source;
  // Converts GDAL's six coefficients to the reader's own convention, so both sides of expectGeo
  // describe the same point. From here on the name hides the source() helper.
  source.setFromGdalGeoTransform(expected);
  gmltest::expectGeo(stage->getGeoCoord(), source.getX(), source.getY(), source.getXResolution(),
                     source.getYResolution(), source.getXRotation(), source.getYRotation(), "our reader");
}

}  // namespace
