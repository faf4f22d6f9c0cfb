// The component's registration as cvregsvr performs it, read back as the
// registry file's text: the four class keys with their names, in-process
// server and threading model, the values the engine and export dialogs
// find them by, each category's member bytes (GUIDs in memory order, newest
// first); then unregistration, which removes all of it.
#include <string>

#include "orvix_com.h"

using namespace Corvane;
using namespace orvixtest;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Registration : public ::testing::Test {
 protected:
  void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  void TearDown() override { CoUninitialize(); }
  TempRegistry reg;
};

}  // namespace

TEST_F(Registration, FourClassesTheirValuesAndTheirCategories) {
  std::string errors;
  ASSERT_EQ(reg.regsvr({CV_MODULE_cv_lib_dt_orvixReader}, false, &errors), 0) << errors;
  const std::string text = reg.text();
  const std::string server = std::string("\\InprocServer32]\n@=\"") + CV_MODULE_cv_lib_dt_orvixReader +
                             "\"\n\"ThreadingModel\"=\"Both\"\n";
  struct Row {
    const char* key;
    const char* values;
  };
  const Row rows[] = {
      {"{DBFC7A71-B233-4573-A5C3-F820A8F3B5C2}",
       "@=\"Corvane Orvix Decoder\"\n\"ext\"=\"ovx\"\n\"mimetype\"=\"image/x-orvix-image\"\n"},
      {"{D9CB892D-EF9B-4978-A03B-494BEDC0A6FB}",
       "@=\"Corvane Pintle Decoder\"\n\"ext\"=\"ptl\"\n\"mimetype\"=\"image/x.pintle\"\n"},
      {"{BF6F9BAA-83C7-4AF1-BC35-6BA64C66F75B}",
       "@=\"Orvix Content Proxy\"\n\"ext\"=\"ovx\"\n\"mimetype\"=\"image/x-orvix-image\"\n"},
      {"{0EE50301-1B15-4F81-A7FB-20A41C24AECC}",
       "@=\"OG3 Exporter\"\n\"ext\"=\"ovx\"\n\"desc\"=\"Orvix Exporter (OG3)\"\n\"mime\"=\"image/x-orvix-image\"\n"},
  };
  for (const Row& r : rows) {
    const std::string key = std::string("[HKEY_CLASSES_ROOT\\CLSID\\") + r.key;
    EXPECT_TRUE(contains(text, key + "]\n" + r.values)) << r.key << "\n" << text;
    EXPECT_TRUE(contains(text, key + server)) << r.key;
  }
  // Content imps: the Pintle decoder (registered last) before the wavelet
  // decoder; the proxy and the exporter alone in theirs.
  EXPECT_TRUE(contains(text, "[HKEY_CLASSES_ROOT\\CLSID\\{06C4B31C-0A0D-4C31-A9C4-50918152F4B8}]\n@=\"\"\n"
                             "\"value\"=hex:2d,89,cb,d9,9b,ef,78,49,a0,3b,49,4b,ed,c0,a6,fb,71,7a,fc,db,33,b2,\\\n"
                             "  73,45,a5,c3,f8,20,a8,f3,b5,c2\n"))
      << text;
  EXPECT_TRUE(contains(text, "[HKEY_CLASSES_ROOT\\CLSID\\{7E42B87C-73D1-47D1-ADA0-726FCD19F8A0}]\n@=\"\"\n"
                             "\"value\"=hex:aa,9b,6f,bf,c7,83,f1,4a,bc,35,6b,a6,4c,66,f7,5b\n"));
  EXPECT_TRUE(contains(text, "[HKEY_CLASSES_ROOT\\CLSID\\{ADC5D443-61CC-11D5-B0F7-00E0188E25B4}]\n@=\"\"\n"
                             "\"value\"=hex:01,03,e5,0e,15,1b,81,4f,a7,fb,20,a4,1c,24,ae,cc\n"));

  // Each class is made by its id, with the interfaces it is known by.
  struct Made {
    const CLSID* clsid;
    const IID* iid;
  };
  const Made made[] = {{&CLSID_CVDtOrvixReader, &IID_ICVContentImp},
                       {&CLSID_CVDtPintleReader, &IID_ICVTransportFormat},
                       {&CLSID_OVXContentProxy, &IID_ICVRasterProxy},
                       {&CLSID_OG3Exporter, &IID_ICVExportPlugin2}};
  for (const Made& m : made) {
    CVComRef<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(*m.clsid, nullptr, CLSCTX_INPROC_SERVER, *m.iid, object.outVoid()), S_OK);
  }

  // Unregistering removes the classes and the memberships; a second time
  // finds nothing left to remove.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(reg.regsvr({CV_MODULE_cv_lib_dt_orvixReader}, true, &errors), 0) << errors;
    const std::string after = reg.text();
    for (const Row& r : rows) EXPECT_FALSE(contains(after, r.key)) << r.key;
    EXPECT_FALSE(contains(after, "\"value\"=hex:")) << after;
  }
  CVComRef<IUnknown> gone;
  EXPECT_EQ(CoCreateInstance(CLSID_CVDtOrvixReader, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, gone.outVoid()),
            REGDB_E_CLASSNOTREG);
}
