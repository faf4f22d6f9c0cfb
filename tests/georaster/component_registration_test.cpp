// The GeoRaster component as cvregsvr registers it (class keys, values,
// category memberships, and unregistration), and its content proxy as the
// engine finds and uses it for oracle URLs.
#include <gtest/gtest.h>

#include <memory>

#include "ComponentTestUtil.h"
#include "foundation/com/CVComRegistry.h"

using namespace Corvane;
using namespace cvtest;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string guidText(REFGUID g) {
  char t[CV_GUID_TEXT_SIZE];
  comGuidToText(g, t);
  return t;
}

// A category whose enumerator cannot be opened gives an empty list, so callers cannot tell it from
// a category without members. The unique_ptr owns the enumerator, and each id is turned into text
// before the enumerator goes.
std::vector<std::string> members(REFGUID catid) {
  std::vector<std::string> out;
  std::unique_ptr<CVComCatEnumeratorXP> e(comOpenCategoryEnumerator(catid));
  if (!e) return out;
  for (const CLSID* c = e->first(); c != nullptr; c = e->next()) out.push_back(guidText(*c));
  return out;
}

bool listed(REFGUID catid, REFCLSID clsid) {
  const std::vector<std::string> m = members(catid);
  return std::find(m.begin(), m.end(), guidText(clsid)) != m.end();
}

class ComponentRegistration : public ComponentTest {};

}  // namespace

TEST_F(ComponentRegistration, KeysValuesCategoriesAndUnregistration) {
  // The ids are pinned as literal text because the later checks build their keys and lookups from
  // the same constants and so could follow a changed id without failing.
  EXPECT_EQ(guidText(CLSID_CVDbOrvixDecoder), "{AAA1EC1B-F0D0-42FA-BA64-54A007A50383}");
  EXPECT_EQ(guidText(CLSID_CVDbOrvixContentProxy), "{55A5BEA5-5BD3-4668-9837-0EEF7C70CF47}");
  EXPECT_EQ(guidText(CATID_CVContentImpPlugins), "{06C4B31C-0A0D-4C31-A9C4-50918152F4B8}");
  EXPECT_EQ(guidText(CATID_CVContentProxyPlugins), "{7E42B87C-73D1-47D1-ADA0-726FCD19F8A0}");
  struct Row {
    const CLSID* clsid;
    const char* name;
    const GUID* category;
  } rows[] = {{&CLSID_CVDbOrvixDecoder, "Corvane DbOrvix Decoder", &CATID_CVContentImpPlugins},
              {&CLSID_CVDbOrvixContentProxy, "Corvane DbOrvix Content Proxy", &CATID_CVContentProxyPlugins}};
  const std::string module = CV_MODULE_cv_lib_dt_dborvix;
  // Round 0 checks the registration already in place when the test starts; the regsvr call at the
  // end of the body registers again, and round 1 checks that result.
  for (int round = 0; round < 2; ++round) {  // registering again changes nothing
    SCOPED_TRACE(round);
    const std::string text = reg.text();
    for (const Row& r : rows) {
      const std::string key = "[HKEY_CLASSES_ROOT\\CLSID\\" + guidText(*r.clsid);
      // The match is one unbroken piece of text, so the default value, ext and mimetype must
      // follow the key in just this order with nothing between them.
      EXPECT_TRUE(contains(text, key + "]\n@=\"" + r.name + "\"\n\"ext\"=\"georaster\"\n"
                                     "\"mimetype\"=\"image/x-georaster\"\n"))
          << text;
      EXPECT_TRUE(contains(text, key + "\\InprocServer32]\n@=\"" + module + "\"\n\"ThreadingModel\"=\"Both\"\n"));
      EXPECT_TRUE(listed(*r.category, *r.clsid)) << r.name;
      CVComRef<IUnknown> object;
      EXPECT_EQ(CoCreateInstance(*r.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.outVoid()), S_OK);
    }
    // the decoder is no proxy and the proxy no decoder
    EXPECT_FALSE(listed(CATID_CVContentProxyPlugins, CLSID_CVDbOrvixDecoder));
    EXPECT_FALSE(listed(CATID_CVContentImpPlugins, CLSID_CVDbOrvixContentProxy));
    std::string errors;
    ASSERT_EQ(reg.regsvr({CV_MODULE_cv_lib_dt_dborvix}, false, &errors), 0) << errors;
  }

  std::string errors;
  ASSERT_EQ(reg.regsvr({CV_MODULE_cv_lib_dt_dborvix}, true, &errors), 0) << errors;
  const std::string text = reg.text();
  for (const Row& r : rows) {
    EXPECT_FALSE(listed(CATID_CVContentImpPlugins, *r.clsid)) << r.name;
    EXPECT_FALSE(listed(CATID_CVContentProxyPlugins, *r.clsid)) << r.name;
    // Looks for the bare id rather than the key, so a leftover in a subkey or elsewhere in the
    // registry text fails too.
    EXPECT_FALSE(contains(text, guidText(*r.clsid))) << r.name;
    CVComRef<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(*r.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.outVoid()),
              REGDB_E_CLASSNOTREG);
  }
  // the engine's own classes stay
  EXPECT_TRUE(listed(CATID_CVContentImpPlugins, CLSID_CVZelContentImp));
}

// The engine finds the proxy for an oracle URL; it names the content's type
// only once initialised, makes an initialised decoder for flag 0 alone, and
// has no bytes to give (the database source has none).
TEST_F(ComponentRegistration, ContentProxyOfAnOracleUrl) {
  ASSERT_TRUE(load("-i 1"));
  CVComRef<ICVContentProxy> proxy;
  ASSERT_EQ(engine->CreateContentProxyFromURL(url("1").c_str(), nullptr, proxy.out()), S_OK);
  EXPECT_STREQ(proxy->GetExtension(), "georaster");
  EXPECT_STREQ(proxy->GetMimeType(), "image/x-georaster");
  CVComRef<ICVRasterProxy> raster;
  ASSERT_EQ(proxy->QueryInterface(IID_ICVRasterProxy, raster.outVoid()), S_OK);

  CVComRef<ICVContentImp> imp;
  // A refused flag must leave imp null; the next call puts its result in the same reference.
  EXPECT_EQ(raster->CreateContentImp(1, imp.out()), E_INVALIDARG);
  EXPECT_FALSE(imp);
  ASSERT_EQ(raster->CreateContentImp(0, imp.out()), S_OK);
  HRESULT hr = E_FAIL;
  EXPECT_TRUE(decode(imp.get(), 100, 100, 50, 40, 1.0, &hr) == reference(100, 100, 50, 40));
  EXPECT_EQ(hr, S_OK);
  // it keeps no decoder: each one is new
  CVComRef<ICVContentImp> second;
  ASSERT_EQ(raster->CreateContentImp(0, second.out()), S_OK);
  // The first decoder is still held by imp, so its address cannot be reused and unequal pointers
  // mean two objects.
  EXPECT_NE(second.get(), imp.get());

  CVComRef<ICVStream> stream;
  EXPECT_EQ(raster->GetByteStream(stream.out()), E_NOINTERFACE);
  // Arguments 0 and 1 are accepted and get the same answer as the call without them; a 2 in second
  // place or a 1 in first is refused with E_INVALIDARG, which keeps a bad argument distinct from a
  // source without bytes.
  EXPECT_EQ(raster->GetByteStream(0, 1, stream.out()), E_NOINTERFACE);
  EXPECT_EQ(raster->GetByteStream(0, 2, stream.out()), E_INVALIDARG);
  EXPECT_EQ(raster->GetByteStream(1, 1, stream.out()), E_INVALIDARG);
  EXPECT_FALSE(stream);

  // Without a password in the URL the decoder has no keychain to ask.
  CVComRef<ICVContentProxy> locked;
  // The proxy itself is made without a password; the failure shows only when a decoder is asked
  // for.
  ASSERT_EQ(engine->CreateContentProxyFromURL(url("1", Password::None).c_str(), nullptr, locked.out()), S_OK);
  CVComRef<ICVRasterProxy> lockedRaster;
  ASSERT_EQ(locked->QueryInterface(IID_ICVRasterProxy, lockedRaster.outVoid()), S_OK);
  CVComRef<ICVContentImp> none;
  EXPECT_EQ(lockedRaster->CreateContentImp(0, none.out()), E_FAIL);
  EXPECT_FALSE(none);
}

TEST_F(ComponentRegistration, ProxyBeforeInit) {
  CVComRef<ICVContentProxy> proxy;
  // Made by class id instead of through the engine, so that no data source is set and Init has not
  // run.
  ASSERT_EQ(CoCreateInstance(CLSID_CVDbOrvixContentProxy, nullptr, CLSCTX_INPROC_SERVER, IID_ICVContentProxy,
                             proxy.outVoid()),
            S_OK);
  EXPECT_EQ(proxy->GetExtension(), nullptr);
  EXPECT_EQ(proxy->GetMimeType(), nullptr);
  EXPECT_EQ(proxy->Init(), E_FAIL);  // no data source
  EXPECT_EQ(proxy->GetExtension(), nullptr);
  // The same proxy goes on after its failed Init: giving it a source and calling Init again is
  // enough for the extension to appear.
  ASSERT_EQ(proxy->SetDataSource(dataSource(url("1")).get()), S_OK);
  ASSERT_EQ(proxy->Init(), S_OK);
  EXPECT_STREQ(proxy->GetExtension(), "georaster");
}
