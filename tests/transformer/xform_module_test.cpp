// The transformer component as a client meets it: registered by cvregsvr
// (class keys only, no category), its class objects, the interfaces of its
// classes and their identity, aggregation, the unload check, and a module
// whose transformer registry cannot be filled, which fails its load
// cleanly. The server object's hooks are also run in process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "XformComTestUtil.h"
#include "transformer/CVvXformClasses.h"
#include "transformer/transforms/TransformerRegistry.h"

using namespace Corvane;
using namespace Corvane::testing;
using xformtest::queried;

namespace {

// The tests expect this path verbatim as each class's InprocServer32 value, and the failed-attach
// test finds it in the registry text to swap in kBadModule.
const std::string kModule = CV_MODULE_cv_lib_sp_xform;
const std::string kBadModule = CV_MODULE_cvtest_xform_badattach;

// The class id is held by address, so a loop can single out one class by comparing pointers, as
// the pass-through test does for the replacer.
struct Row {
  const CLSID* clsid;
  const char* text;
  const char* name;
};
// The registration test builds its exact set of wanted keys from these rows, so a class added to
// the component needs a row here or that test fails. The failed-attach test takes row 1, the
// multiband selector, as its sample.
const Row kRows[] = {
    {&CLSID_CVWatermarkerContentImp, "{4623B5AA-3AD9-455E-8928-84B9B4B582E2}", "Corvane Watermarker Content Imp"},
    {&CLSID_CVMultibandSelectorContentImp, "{DCA00775-E43B-4428-96DD-D4768E316BDE}",
     "Corvane Multiband Selector Content Imp"},
    {&CLSID_CVResamplerContentImp, "{D8B2567A-28A8-45B3-A46C-61C7A8F63CDB}", "Corvane Resampler Content Imp"},
    {&CLSID_CVPixelReplacerContentImp, "{8758FC15-78FE-4DF3-8813-8F57E61B9049}",
     "Corvane Pixel Replacer Content Imp"},
    {&CLSID_CVPersistantPixelCache, "{04466950-3DCF-412F-88B8-12214F0B5510}", "Persistant Pixel Cache"},
    {&CLSID_CVTransposerContentImp, "{B160D702-33A6-4779-9A56-0CC5EF03E67E}", "Corvane Transposer Content Imp"},
};

std::string guidText(REFGUID g) {
  // A braced GUID has 32 hex digits, 4 hyphens and 2 braces, 38 characters, and the terminating
  // null makes 39.
  char text[39];
  guidToString(g, text);
  return text;
}

// The "[key]" lines and the value lines of a registry text.
void parseRegistry(const std::string& text, std::set<std::string>& keys, std::set<std::string>& valueNames) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // A key line is kept whole. A value line is cut before its first '=', so
    // "ThreadingModel"="Both" is stored as "ThreadingModel" with its quotes and a default value as
    // @. The sets merge repeats, so values found under all six classes appear once.
    if (!line.empty() && line[0] == '[') keys.insert(line);
    else if (!line.empty() && (line[0] == '"' || line[0] == '@')) valueNames.insert(line.substr(0, line.find('=')));
  }
}

// A module loaded directly, as the COM runtime loads it (and never unloaded).
struct Module {
  // If the load fails, both entry points stay null, which is what the tests assert on before they
  // call through them. A path that is already loaded in the process yields the same image, so its
  // object counts are shared with the COM runtime's use of it.
  explicit Module(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle) {
      getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
      canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"));
    }
  }
  void* handle;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
};

// Each test that uses this declares it first, so it is destroyed last: references and registry go
// before CoUninitialize runs. The >= 0 check accepts S_FALSE, the answer when COM is already
// initialised on the thread.
struct ComScope {
  ComScope() { EXPECT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0); }
  ~ComScope() { CoUninitialize(); }
};

}  // namespace

TEST(XformModule, RegistersSixClassKeysBothThreadedAndNothingElse) {
  ComScope com;
  TempRegistry reg;
  ASSERT_EQ(reg.regsvr({kModule}), 0);
  const std::string text = reg.text();
  std::set<std::string> keys, values;
  parseRegistry(text, keys, values);
  // The wanted set grows to 13 keys: the CLSID root, then two for each of the six rows, the class
  // key and its InprocServer32 subkey.
  std::set<std::string> wantKeys = {"[HKEY_CLASSES_ROOT\\CLSID]"};
  for (const Row& row : kRows) {
    EXPECT_EQ(guidText(*row.clsid), row.text);
    const std::string key = std::string("[HKEY_CLASSES_ROOT\\CLSID\\") + row.text;
    // The empty line at the end of the pattern closes the class key's block, so a further value
    // after the name would break the match.
    EXPECT_NE(text.find(key + "]\n@=\"" + row.name + "\"\n\n"), std::string::npos) << row.name << "\n" << text;
    EXPECT_NE(text.find(key + "\\InprocServer32]\n@=\"" + kModule + "\"\n\"ThreadingModel\"=\"Both\"\n"),
              std::string::npos)
        << row.name << "\n" << text;
    wantKeys.insert(key + "]");
    wantKeys.insert(key + "\\InprocServer32]");
  }
  // No category key, no member list, no other value.
  EXPECT_EQ(keys, wantKeys) << text;
  EXPECT_EQ(values, (std::set<std::string>{"@", "\"ThreadingModel\""})) << text;

  // With true as the second argument the same call unregisters the module, after which none of the
  // six class ids may remain in the text.
  ASSERT_EQ(reg.regsvr({kModule}, true), 0);
  const std::string after = reg.text();
  for (const Row& row : kRows) EXPECT_EQ(after.find(row.text), std::string::npos) << after;
}

// The two refusals differ: a class the module knows answers E_NOINTERFACE when its class object is
// asked for a content interface, while a foreign class id gives CLASS_E_CLASSNOTAVAILABLE and a
// null pointer.
TEST(XformModule, ClassObjectsOfTheSixClassesOnly) {
  ComScope com;
  Module m(kModule);
  ASSERT_NE(m.getClassObject, nullptr);
  for (const Row& row : kRows) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(m.getClassObject(*row.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK) << row.name;
    factory->Release();
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(m.getClassObject(*row.clsid, IID_ICVContentImp, &out), E_NOINTERFACE) << row.name;
  }
  void* out = nullptr;
  EXPECT_EQ(m.getClassObject(CLSID_CVTestSyntheticContent, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
}

// Every class answers the content interfaces with one identity; the paired
// interfaces give the same part; an unknown interface nulls the out pointer.
TEST(XformModule, InterfacesAndIdentityOfEveryClass) {
  ComScope com;
  TempRegistry reg;
  ASSERT_EQ(reg.regsvr({kModule}), 0);
  for (const Row& row : kRows) {
    CVComRef<IUnknown> unknown;
    ASSERT_EQ(CoCreateInstance(*row.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, unknown.outVoid()), S_OK)
        << row.name;
    for (REFIID iid : {IID_ICVContentImp, IID_ICVLoggable, IID_ICVLoggable2, IID_ICVRenderingEngineUser}) {
      // The pointer returned is the one for iid, merely typed as IUnknown, and may differ in
      // address from the object's identity. COM guarantees a comparable pointer only for
      // IID_IUnknown, hence the second query before comparing.
      CVComRef<IUnknown> part = queried<IUnknown>(unknown, iid);
      ASSERT_TRUE(part) << row.name;
      EXPECT_EQ(queried<IUnknown>(part, IID_IUnknown).get(), unknown.get()) << row.name;
    }
    EXPECT_EQ(queried<IUnknown>(unknown, IID_ICVLoggable).get(), queried<IUnknown>(unknown, IID_ICVLoggable2).get());
    // The out pointer starts as a non-null dummy so that finding null afterwards proves the failed
    // call wrote it.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(unknown->QueryInterface(IID_ICVTestSyntheticContent, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(unknown->QueryInterface(IID_ICVContentImp, nullptr), E_INVALIDARG);
  }

  CVComRef<IUnknown> replacer;
  ASSERT_EQ(CoCreateInstance(CLSID_CVPixelReplacerContentImp, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             replacer.outVoid()),
            S_OK);
  CVComRef<IUnknown> first = queried<IUnknown>(replacer, IID_ICVPixelReplacer);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), queried<IUnknown>(replacer, IID_ICVPixelReplacer2).get());
  CVComRef<IUnknown> imp = queried<IUnknown>(replacer, IID_ICVPixelReplacerImp);
  ASSERT_TRUE(imp);
  // The setter interface lives at another address than the part shared by the two replacer
  // interfaces, yet both parts must lead back to the same identity.
  EXPECT_NE(imp.get(), first.get());
  EXPECT_EQ(queried<IUnknown>(imp, IID_IUnknown).get(), replacer.get());
  EXPECT_EQ(queried<IUnknown>(first, IID_IUnknown).get(), replacer.get());

  CVComRef<IUnknown> selector;
  ASSERT_EQ(CoCreateInstance(CLSID_CVMultibandSelectorContentImp, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             selector.outVoid()),
            S_OK);
  CVComRef<IUnknown> bands = queried<IUnknown>(selector, IID_ICVMultibandSelector);
  ASSERT_TRUE(bands);
  EXPECT_EQ(queried<IUnknown>(bands, IID_IUnknown).get(), selector.get());
  EXPECT_FALSE(queried<IUnknown>(selector, IID_ICVPixelReplacer));
}

namespace {

// An object that aggregates a transformer class: its unknown is the
// controlling one, the inner object's interfaces are reached through it.
struct Outer : IUnknown {
  // IID_IUnknown is answered here and never forwarded, which makes this object the identity of the
  // whole aggregate. Other ids go to the inner unknown, and before that is set the answer is
  // E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++refs; }
  // Reaching zero deletes nothing, because the test keeps this object on its stack. The count
  // starts at 1 for the test itself and exists to be inspected.
  ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--refs; }
  int refs = 1;
  IUnknown* inner = nullptr;
};

}  // namespace

TEST(XformModule, AggregationWithTheInnerUnknownOnly) {
  ComScope com;
  TempRegistry reg;
  ASSERT_EQ(reg.regsvr({kModule}), 0);
  Outer outer;
  void* out = reinterpret_cast<void*>(1);
  // An aggregated object must be created through IID_IUnknown, since that is how the outer object
  // receives the inner's own, non-delegating unknown. Any other interface is refused.
  EXPECT_EQ(CoCreateInstance(CLSID_CVMultibandSelectorContentImp, &outer, CLSCTX_INPROC_SERVER, IID_ICVContentImp,
                             &out),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(CoCreateInstance(CLSID_CVPixelReplacerContentImp, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  ICVPixelReplacer2* merge = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_ICVPixelReplacer2, reinterpret_cast<void**>(&merge)), S_OK);
  EXPECT_EQ(outer.refs, 2);  // the part's reference is the outer object's
  IUnknown* identity = nullptr;
  // Asking the inner part for its identity must reach the outer object. The outer count goes 1, 2
  // with merge, 3 with identity, and back to 1 after the two releases.
  ASSERT_EQ(merge->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  merge->Release();
  EXPECT_EQ(outer.refs, 1);
  // This drops the reference that creation returned. It comes after merge is released because
  // merge points into the inner object.
  outer.inner->Release();
}

TEST(XformModule, CanUnloadOnlyWithoutLiveObjects) {
  ComScope com;
  TempRegistry reg;
  ASSERT_EQ(reg.regsvr({kModule}), 0);
  Module m(kModule);
  ASSERT_NE(m.canUnloadNow, nullptr);
  ASSERT_EQ(m.canUnloadNow(), S_OK);
  {
    CVComRef<ICVContentImp> filter;
    ASSERT_EQ(CoCreateInstance(CLSID_CVTransposerContentImp, nullptr, CLSCTX_INPROC_SERVER, IID_ICVContentImp,
                               filter.outVoid()),
              S_OK);
    EXPECT_EQ(m.canUnloadNow(), S_FALSE);
  }
  EXPECT_EQ(m.canUnloadNow(), S_OK);
}

// A module whose transformer registry cannot be filled: its load fails
// without taking the process down, and it refuses to register or to serve.
TEST(XformModule, AFailedAttachFailsTheModuleCleanly) {
  ComScope com;
  TempRegistry reg;
  std::string errors;
  EXPECT_EQ(reg.regsvr({kBadModule}, false, &errors), 1);
  // 0x800401F9 is CO_E_ERRORINDLL, the same code that creating a class from this module gives
  // below.
  EXPECT_NE(errors.find("DllRegisterServer failed (0x800401F9)"), std::string::npos) << errors;
  EXPECT_EQ(reg.text().find(kRows[1].text), std::string::npos);

  // Registered by hand, its classes cannot be created.
  ASSERT_EQ(reg.regsvr({kModule}), 0);
  std::string text = reg.text();
  // Each pass searches again from the start of the text, so the loop relies on kBadModule not
  // containing kModule. Otherwise the replaced text would match for ever.
  for (size_t at; (at = text.find(kModule)) != std::string::npos;) text.replace(at, kModule.size(), kBadModule);
  reg.write(text);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_CVMultibandSelectorContentImp, nullptr, CLSCTX_INPROC_SERVER, IID_ICVContentImp,
                             &out),
            CO_E_ERRORINDLL);
  EXPECT_EQ(out, nullptr);
}

// ---------------------------------------------------------------------------
// The server object's hooks, in process
// ---------------------------------------------------------------------------

namespace {

ImageBufferInfo described(int32_t colorSpace) {
  ImageBufferInfo info;
  info.setColorSpace(colorSpace);
  return info;
}

// Tells a filled registry from an empty one by looking up a single pair of colour spaces. A null
// result means no transformer was found, and the unique_ptr frees one that was.
bool registryHasRgbToGray() {
  std::unique_ptr<ImageTransformer> t(findColorSpaceTransformer(described(257), described(769)));
  return t != nullptr;
}

// The real factories are registered before the throw, so the registry is already filled when the
// failure comes. Throwing first would leave nothing to clean up and the test would prove nothing.
void fillThenFail() {
  registerColorSpaceTransformerFactories();
  throw CVUtilException(CV_OUT_OF_MEMORY);
}

}  // namespace

TEST(XformServerObject, AttachFillsTheRegistryAndDetachEmptiesIt) {
  // The registry is shared by the whole process, so entries left by another test must go first or
  // the check before the attach would fail.
  clearColorSpaceTransformerFactories();
  MyDllInfo info;
  EXPECT_EQ(info.classTable(), xformClassTable());
  ASSERT_FALSE(registryHasRgbToGray());
  // The address of a function in this test binary supplies a real module handle, from which the
  // attach must end up with a module path.
  ASSERT_EQ(comDllMain(info, moduleHandleOf(reinterpret_cast<const void*>(&registryHasRgbToGray)),
                       DLL_PROCESS_ATTACH),
            TRUE);
  EXPECT_NE(info.modulePath(), nullptr);
  EXPECT_TRUE(registryHasRgbToGray());
  EXPECT_EQ(comDllMain(info, nullptr, DLL_PROCESS_DETACH), TRUE);
  EXPECT_FALSE(registryHasRgbToGray());
}

TEST(XformServerObject, AThrowingFillerFailsTheAttachAndLeavesNoHalfRegistry) {
  clearColorSpaceTransformerFactories();
  MyDllInfo info(&fillThenFail);
  // The hook called directly reports the filler's out-of-memory exception as E_OUTOFMEMORY.
  // Through comDllMain below, the same failure becomes FALSE, and after both the registry must be
  // empty.
  EXPECT_EQ(info.onProcessAttach(), E_OUTOFMEMORY);
  EXPECT_FALSE(registryHasRgbToGray());
  EXPECT_EQ(comDllMain(info, moduleHandleOf(reinterpret_cast<const void*>(&fillThenFail)), DLL_PROCESS_ATTACH), FALSE);
  EXPECT_FALSE(registryHasRgbToGray());
}

// Each class in its first state passes a plain decode through unchanged:
// the classes not built yet by their creators' pass-through, the others by
// their own rules (no band list on an RGB content, no angle, no watermark,
// no cache root, a decode at a magnification the content serves).
class XformClasses : public xformtest::XformComTest {};

TEST_F(XformClasses, EveryClassButTheReplacerPassesAPlainDecodeThrough) {
  CVTestSyntheticSpec spec;
  spec.width = 40;
  spec.height = 30;
  CVComRef<ICVContentImp> direct = makeSynthetic(spec);
  for (const Row& row : kRows) {
    if (row.clsid == &CLSID_CVPixelReplacerContentImp) continue;  // it decodes, then wants a replacement
    // Each filter gets a content of its own with the same spec as direct, so the two decodes can
    // be compared although they come from different objects.
    CVComRef<ICVContentImp> filter = makeFilter(*row.clsid, makeSynthetic(spec));
    ASSERT_TRUE(filter) << row.name;
    ASSERT_EQ(filter->Init(), S_OK) << row.name;
    CVvRasterProps props;
    ASSERT_EQ(filter->GetRasterProps(&props), S_OK) << row.name;
    EXPECT_EQ(props.width, 40u);
    EXPECT_EQ(props.height, 30u);
    CVvDecodeBufConfig got, want;
    // Both records take the filter's properties and so share one layout, which lets memcmp compare
    // the whole buffers. The 20 x 10 scene starts at (5, 6), inside the 40 x 30 content, so a
    // filter that ignored the scene's origin would be noticed.
    got.init({5, 6, 20, 10, 1.0}, props, false);
    want.init({5, 6, 20, 10, 1.0}, props, false);
    ASSERT_GT(got.alloc(), 0u);
    ASSERT_GT(want.alloc(), 0u);
    ASSERT_EQ(filter->Decode(&got, CVV_BEST_QUALITY, nullptr), S_OK) << row.name;
    ASSERT_EQ(direct->Decode(&want, CVV_BEST_QUALITY, nullptr), S_OK);
    EXPECT_EQ(std::memcmp(got.buffer, want.buffer, (size_t)want.getBufferSize()), 0) << row.name;
  }
}
