// The engine component's registration as cvregsvr performs it: the class
// keys, the values the lookup reads, the category memberships and their
// order, and unregistration.
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "foundation/com/CVComRegistry.h"

using namespace Corvane;
using namespace Corvane::testing;
using namespace Corvane::testing::fakes;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string guidText(REFGUID g) {
  char t[CV_GUID_TEXT_SIZE];
  comGuidToText(g, t);
  return t;
}

// The members of a category, in stored order.
std::vector<std::string> members(REFGUID catid) {
  std::vector<std::string> out;
  // The unique_ptr owns the enumerator and frees it on both return paths. A null enumerator gives
  // an empty list, so callers can't tell it from a category without members.
  std::unique_ptr<CVComCatEnumeratorXP> e(comOpenCategoryEnumerator(catid));
  if (!e) return out;
  // Each id is turned into text before next() is called, so the result keeps no pointer into the
  // enumerator.
  for (const CLSID* c = e->first(); c != nullptr; c = e->next()) out.push_back(guidText(*c));
  return out;
}

struct Row {
  const CLSID* clsid;
  const char* name;
};
// Several names repeat, so the CLSID is what tells rows apart. Each row is looked up by itself, so
// the order here has no effect, unlike in kSources. The same rows serve to check presence after
// registration and absence after unregistration.
const Row kClasses[] = {
    {&CLSID_CVRenderingEngine, "Corvane Content Engine"},
    {&CLSID_CVMemoryObject, "Corvane Memory Object"},
    {&CLSID_CVFileDataSource, "Corvane File DataSource"},
    {&CLSID_CVFtpDataSource, "Corvane HTTP DataSource"},
    {&CLSID_CVHttpDataSource, "Corvane HTTP DataSource"},
    {&CLSID_CVHttpsDataSource, "Corvane HTTP DataSource"},
    {&CLSID_CVBrentaHttpDataSource, "Corvane Brenta DataSource"},
    {&CLSID_CVBrentaCvcsDataSource, "Corvane Brenta DataSource"},
    {&CLSID_CVBrentaCvcssDataSource, "Corvane Brenta DataSource"},
    {&CLSID_CVBrentaHttpsDataSource, "Corvane Brenta DataSource"},
    {&CLSID_CVDatabaseDataSource, "Corvane Database DataSource"},
    {&CLSID_CVFileStream, "CV File Stream"},
    {&CLSID_CVMemStream, "CV Memory Stream"},
    {&CLSID_CVZelContentImp, "ZEL Content Imp"},
    {&CLSID_CVZelContentProxy, "ZEL Content Proxy"},
};

// The data sources in the order they are registered, with their values.
struct SourceRow {
  const CLSID* clsid;
  const char* name;
  // The protocol alone does not identify a row: http and https each occur twice, once with the
  // dialect CVCS 3.0 and once without it.
  const char* protocol;
  const char* dialect;
};
// The row order is part of the expectation, since engineSourcesNewestFirst() derives the category
// order from it. Moving a row changes what both membership tests demand.
const SourceRow kSources[] = {
    {&CLSID_CVFileDataSource, "Corvane File DataSource", "file", ""},
    {&CLSID_CVFtpDataSource, "Corvane HTTP DataSource", "ftp", ""},
    {&CLSID_CVHttpDataSource, "Corvane HTTP DataSource", "http", ""},
    {&CLSID_CVHttpsDataSource, "Corvane HTTP DataSource", "https", ""},
    {&CLSID_CVBrentaHttpDataSource, "Corvane Brenta DataSource", "http", "CVCS 3.0"},
    {&CLSID_CVBrentaHttpsDataSource, "Corvane Brenta DataSource", "https", "CVCS 3.0"},
    {&CLSID_CVBrentaCvcsDataSource, "Corvane Brenta DataSource", "cvcs", "CVCS 3.0"},
    {&CLSID_CVBrentaCvcssDataSource, "Corvane Brenta DataSource", "cvcss", "CVCS 3.0"},
    {&CLSID_CVDatabaseDataSource, "Corvane Database DataSource", "oracle", ""},
};

// Newest first: the reverse of the registration order.
std::vector<std::string> engineSourcesNewestFirst() {
  std::vector<std::string> out;
  // Inserting at the front reverses the table: after the file and ftp rows the list reads ftp,
  // file, and at the end the database source is first and the file source last.
  for (const SourceRow& r : kSources) out.insert(out.begin(), guidText(*r.clsid));
  return out;
}

class Registration : public EngineTest {};

}  // namespace

TEST_F(Registration, ClassesValuesAndMemberships) {
  ASSERT_TRUE(registerEngine());
  const std::string text = reg.text();
  const std::string module = CV_MODULE_cv_lib_sp_reng;
  for (const Row& r : kClasses) {
    // The closing bracket is left off so that the same prefix can be completed either as the class
    // key itself or as its InprocServer32 subkey.
    const std::string key = "[HKEY_CLASSES_ROOT\\CLSID\\" + guidText(*r.clsid);
    // The match runs from the key's bracket to the line end, so the name must be the complete
    // default value and stand directly below the key.
    EXPECT_TRUE(contains(text, key + "]\n@=\"" + r.name + "\"\n")) << r.name;
    EXPECT_TRUE(contains(text, key + "\\InprocServer32]\n@=\"" + module + "\"\n\"ThreadingModel\"=\"Both\"\n"))
        << r.name;
    CVComRef<IUnknown> object;
    EXPECT_EQ(create(*r.clsid, IID_IUnknown, object.out()), S_OK) << r.name;
  }
  // One unbroken string is searched for, so protocol and dialect must follow the default value in
  // exactly this order with nothing in between.
  for (const SourceRow& r : kSources)
    EXPECT_TRUE(contains(text, "[HKEY_CLASSES_ROOT\\CLSID\\" + guidText(*r.clsid) + "]\n@=\"" + r.name +
                                   "\"\n\"protocol\"=\"" + r.protocol + "\"\n\"dialect\"=\"" + r.dialect +
                                   "\"\n"))
        << r.protocol << " " << r.dialect << "\n" << text;
  // These two ids are spelled out instead of going through guidText, so a changed CLSID constant
  // fails here rather than being followed silently.
  for (const char* id : {"{7A988675-C8EB-4A32-8F31-788938DE1584}]\n@=\"ZEL Content Imp\"\n",
                         "{37BF0F40-3B5C-4B42-A17A-6BA5D6D70382}]\n@=\"ZEL Content Proxy\"\n"})
    EXPECT_TRUE(contains(text, std::string("[HKEY_CLASSES_ROOT\\CLSID\\") + id +
                                   "\"ext\"=\"zel\"\n\"mimetype\"=\"image/x-zel-image\"\n"))
        << text;

  // Comparing whole vectors also catches surplus, duplicate or misplaced members, which a search
  // for single ids would miss.
  EXPECT_EQ(members(CATID_CVDataSourcePlugins), engineSourcesNewestFirst());
  EXPECT_EQ(members(CATID_CVContentImpPlugins), std::vector<std::string>{guidText(CLSID_CVZelContentImp)});
  EXPECT_EQ(members(CATID_CVContentProxyPlugins), std::vector<std::string>{guidText(CLSID_CVZelContentProxy)});
}

// Newest registration first; registering again adds nothing and keeps the
// order; unregistering removes only the engine's classes and may be done
// twice.
TEST_F(Registration, OrderAgainAndUnregistration) {
  ASSERT_TRUE(registerEngine());
  ASSERT_TRUE(registerFakes("S,T,A"));
  // T is registered after S and therefore stands before it, and both precede the engine's sources,
  // which were registered first.
  std::vector<std::string> sources = {guidText(CLSID_CVFakeSourceT), guidText(CLSID_CVFakeSourceS)};
  for (const std::string& id : engineSourcesNewestFirst()) sources.push_back(id);
  const std::vector<std::string> imps = {guidText(CLSID_CVFakeDecoderA), guidText(CLSID_CVZelContentImp)};
  EXPECT_EQ(members(CATID_CVDataSourcePlugins), sources);
  EXPECT_EQ(members(CATID_CVContentImpPlugins), imps);
  // The fakes now stand in front of the engine's classes. If registering again removed and
  // re-added the entries, the engine's would move to the front and the comparisons below would
  // fail.
  ASSERT_TRUE(registerEngine());
  EXPECT_EQ(members(CATID_CVDataSourcePlugins), sources);
  EXPECT_EQ(members(CATID_CVContentImpPlugins), imps);

  // The second round meets keys that are already gone and must still return 0 and leave the same
  // state.
  for (int round = 0; round < 2; ++round) {
    std::string errors;
    EXPECT_EQ(reg.regsvr({CV_MODULE_cv_lib_sp_reng}, true, &errors), 0) << errors;
    EXPECT_EQ(members(CATID_CVDataSourcePlugins),
              (std::vector<std::string>{guidText(CLSID_CVFakeSourceT), guidText(CLSID_CVFakeSourceS)}));
    EXPECT_EQ(members(CATID_CVContentImpPlugins), std::vector<std::string>{guidText(CLSID_CVFakeDecoderA)});
    EXPECT_TRUE(members(CATID_CVContentProxyPlugins).empty());
    const std::string text = reg.text();
    // The bare id is searched for rather than the class key, so a leftover anywhere in the
    // registry text counts, category entries included.
    for (const Row& r : kClasses) EXPECT_FALSE(contains(text, guidText(*r.clsid))) << r.name;
  }
  CVComRef<IUnknown> engine;
  EXPECT_EQ(create(CLSID_CVRenderingEngine, IID_IUnknown, engine.out()), REGDB_E_CLASSNOTREG);
}

// A host thread that never initialised COM cannot create the engine until
// CVComAdaptor::Initialize, which it calls once before trying again.
TEST_F(Registration, CreationAfterInitialisingComOnTheThread) {
  ASSERT_TRUE(registerEngine());
  // Each result starts with a value that its check rejects, so a call that was never made cannot
  // pass.
  HRESULT first = S_OK, init = E_FAIL, again = E_FAIL, second = E_FAIL;
  // COM initialisation belongs to a thread, so a new one is needed to start without it. The lambda
  // writes to the locals by reference, and they are read only after join().
  std::thread host([&] {
    void* engine = nullptr;
    first = CVComAdaptor::CreateInstance(CLSID_CVRenderingEngine, nullptr, IID_ICVRenderingEngine, &engine);
    init = CVComAdaptor::Initialize();
    again = CVComAdaptor::Initialize();
    second = CVComAdaptor::CreateInstance(CLSID_CVRenderingEngine, nullptr, IID_ICVRenderingEngine, &engine);
    // The engine has to be released before COM is shut down on this thread. The pointer stays null
    // if creation failed.
    if (engine) static_cast<IUnknown*>(engine)->Release();
    // S_FALSE from the second Initialize still counts as a success, so two calls are needed to
    // balance the two initialisations.
    CoUninitialize();
    CoUninitialize();
  });
  host.join();
  EXPECT_EQ(first, CO_E_NOTINITIALIZED);
  EXPECT_EQ(init, S_OK);
  EXPECT_EQ(again, S_FALSE);
  EXPECT_EQ(second, S_OK);
}

// The engine finds each URL's data source by protocol and dialect: an http
// URL with cat is an image-server URL, one without a plain resource.
TEST_F(Registration, RemoteUrlsFindTheirSources) {
  ASSERT_TRUE(registerEngine());
  CVComRef<ICVRenderingEngine> engine(newEngine());
  ASSERT_TRUE(engine);
  struct Case {
    const char* url;
    REFIID kind;  // what only that source answers
  };
  // CAT and CVCSS check that letter case does not matter. The CVCSS URL has no cat and still gets
  // the streaming source, so there the scheme alone decides.
  const Case cases[] = {
      {"http://h.example/img/a.jp2", IID_ICVDataAccessorByte},
      {"https://h.example/img/a.jp2", IID_ICVDataAccessorByte},
      {"ftp://h.example/img/a.jp2", IID_ICVDataAccessorByte},
      {"http://h.example/corvane/vexil/getimage?cat=c1&item=a.ovx", IID_ICVStreamingDataSource},
      {"https://h.example/corvane/vexil/getimage?CAT=c1&item=a.ovx", IID_ICVStreamingDataSource},
      {"cvcs://h.example/corvane/vexil/getimage?cat=c1&item=a.ovx", IID_ICVStreamingDataSource},
      {"CVCSS://h.example/corvane/vexil/getimage?item=a.ovx", IID_ICVStreamingDataSource},
      {"oracle://u1@db1:1521/RDT/7.georaster?v=1&i=orcl", IID_ICVDatabaseSpecifier},
  };
  for (const Case& c : cases) {
    CVComRef<ICVDataSourceBase> source;
    ASSERT_EQ(engine->GetDataSource(c.url, source.out()), S_OK) << c.url;
    CVComRef<IUnknown> part;
    EXPECT_EQ(source->QueryInterface(c.kind, part.outVoid()), S_OK) << c.url;
    // Each answers its own kind only.
    for (REFIID other : {IID_ICVDataAccessorByte, IID_ICVStreamingDataSource, IID_ICVDatabaseSpecifier}) {
      // For the ftp URL, for example, the byte accessor is skipped here, and the streaming and
      // database interfaces must both be refused.
      if (IsEqualIID(other, c.kind)) continue;
      CVComRef<IUnknown> none;
      EXPECT_EQ(source->QueryInterface(other, none.outVoid()), E_NOINTERFACE) << c.url;
    }
  }
}
