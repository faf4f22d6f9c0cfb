// The base object, aggregation and the class factory, in process.
#include <gtest/gtest.h>

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"

using namespace Corvane;

namespace {

// An inner object with two interface parts; the second one is reached through
// an adjusting entry point.
class Inner : public CVComUnknown, public ICVTransportFormat, public ICVKeychain {
 public:
  // The counters are static because the tests read them after the object itself is gone; SetUp()
  // resets them.
  static int destroyed;
  static int finalReleases;
  static bool failInit;
  ~Inner() override { ++destroyed; }
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override {
    // A null result pointer is refused before it is written to. Otherwise the result is cleared
    // first, so a query that finds nothing leaves null rather than the caller's old value.
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    // The cast picks the right base part before the pointer becomes void. The two interfaces lie
    // at different addresses in the object, and a void pointer can't be adjusted later.
    if (IsEqualIID(iid, IID_ICVTransportFormat)) return answer(static_cast<ICVTransportFormat*>(this), out);
    if (IsEqualIID(iid, IID_ICVKeychain)) return answer(static_cast<ICVKeychain*>(this), out);
    return CVComUnknown::queryOwnInterface(iid, out);
  }
  // The code is deliberately other than E_FAIL: the tests expect E_FAIL from the creator, which
  // shows that the hook's own code is not passed on.
  HRESULT initHook() override { return failInit ? E_UNEXPECTED : S_OK; }
  // Counted apart from the destructor, because an object whose initHook() failed is destroyed
  // without this hook being run.
  void finalReleaseHook() override { ++finalReleases; }
  HRESULT STDMETHODCALLTYPE SetTransportFormat(const char*) override { return S_OK; }
  const char* STDMETHODCALLTYPE GetTransportFormat() override { return "jpeg"; }
  HRESULT STDMETHODCALLTYPE GetCredentials(ICVMemoryObject**) override { return E_NOTIMPL; }
};
int Inner::destroyed = 0;
int Inner::finalReleases = 0;
bool Inner::failInit = false;

// {7C690E64-B302-4F7A-B3C1-20A320CBEEBB}
constexpr CLSID CLSID_Inner = {0x7C690E64, 0xB302, 0x4F7A, {0xB3, 0xC1, 0x20, 0xA3, 0x20, 0xCB, 0xEE, 0xBB}};
// {7F94569B-ACB9-48DF-93E0-307413193FCA} (in no table)
constexpr CLSID CLSID_Unknown = {0x7F94569B, 0xACB9, 0x48DF, {0x93, 0xE0, 0x30, 0x74, 0x13, 0x19, 0x3F, 0xCA}};

// The lookup table for comGetClassObject(), closed by a null entry. CLSID_Unknown is left out so
// that the tests have an id that misses.
const CVComClassEntry kTable[] = {
    {&CLSID_Inner, &comCreateInstance<Inner>, "inner", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

// An outer object that aggregates Inner and answers its keychain part as its
// own; it counts its references to show where the inner parts delegate.
class Outer : public CVComUnknown, public ICVDataSourceInfo {
 public:
  CV_COM_DELEGATING_UNKNOWN
  HRESULT initHook() override {
    IClassFactory* factory = nullptr;
    HRESULT hr = comGetClassObject(kTable, CLSID_Inner, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    // Passing the controlling unknown makes this an aggregation, for which only IID_IUnknown may
    // be asked. What comes back is the inner object's own unknown, the one pointer whose
    // references don't count on the outer object.
    hr = factory->CreateInstance(controllingUnknown(), IID_IUnknown, reinterpret_cast<void**>(&m_inner));
    factory->Release();
    return hr;
  }
  ~Outer() override {
    // The pointer is still null when initHook() failed before an inner object was made.
    if (m_inner) m_inner->Release();
  }
  HRESULT queryOwnInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (IsEqualIID(iid, IID_ICVDataSourceInfo)) return answer(static_cast<ICVDataSourceInfo*>(this), out);
    // The inner unknown finds the part, but the reference it adds lands on the outer object,
    // because the part delegates its counting.
    if (IsEqualIID(iid, IID_ICVKeychain)) return m_inner->QueryInterface(iid, out);
    return CVComUnknown::queryOwnInterface(iid, out);
  }
  const char* STDMETHODCALLTYPE GetName() override { return "outer"; }
  HRESULT STDMETHODCALLTYPE GetSize(uint32_t*, uint32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCreationTime(uint32_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetModificationTime(uint32_t*) override { return S_OK; }
  IUnknown* m_inner = nullptr;
};

// Each test starts with fresh counters and must end with as many live objects as it began with, so
// a missed Release() fails the test that caused it.
class ComUnknown : public ::testing::Test {
 protected:
  void SetUp() override {
    Inner::destroyed = 0;
    Inner::finalReleases = 0;
    Inner::failInit = false;
    m_liveBefore = comLiveObjectCount();
  }
  void TearDown() override { EXPECT_EQ(comLiveObjectCount(), m_liveBefore) << "an object leaked"; }
  int32_t m_liveBefore = 0;
};

}  // namespace

TEST_F(ComUnknown, ReferenceCountAndIdentity) {
  IUnknown* unknown = nullptr;
  // Creation hands over one reference. The query below makes it two, which is why the next
  // AddRef() answers 3.
  ASSERT_EQ(comCreateInstance<Inner>(nullptr, &unknown), S_OK);
  EXPECT_EQ(comLiveObjectCount(), m_liveBefore + 1);

  ICVKeychain* keychain = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_ICVKeychain, reinterpret_cast<void**>(&keychain)), S_OK);
  EXPECT_EQ(keychain->AddRef(), 3u);  // the adjusting entry point reaches the same count
  EXPECT_EQ(keychain->Release(), 2u);

  // Every part answers the same IUnknown.
  IUnknown* viaPart = nullptr;
  ASSERT_EQ(keychain->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaPart)), S_OK);
  EXPECT_EQ(viaPart, unknown);
  viaPart->Release();

  // A non-null start value, so that finding null afterwards proves the failed query cleared it.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(unknown->QueryInterface(IID_ICVMemoryObject, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(unknown->QueryInterface(IID_ICVKeychain, nullptr), E_INVALIDARG);

  keychain->Release();
  EXPECT_EQ(Inner::destroyed, 0);
  // The keychain reference went just before, so this is the last one: the final hook and the
  // destructor each run once.
  EXPECT_EQ(unknown->Release(), 0u);
  EXPECT_EQ(Inner::finalReleases, 1);
  EXPECT_EQ(Inner::destroyed, 1);
}

TEST_F(ComUnknown, CreatorRejectsAndCleansUp) {
  EXPECT_EQ(comCreateInstance<Inner>(nullptr, nullptr), E_INVALIDARG);
  Inner::failInit = true;
  // Again a non-null marker: the creator must overwrite it even though it fails.
  IUnknown* unknown = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(comCreateInstance<Inner>(nullptr, &unknown), E_FAIL);
  EXPECT_EQ(unknown, nullptr);
  // The half-made object is destroyed, but the final-release hook is skipped because
  // initialization did not succeed.
  EXPECT_EQ(Inner::destroyed, 1);
  EXPECT_EQ(Inner::finalReleases, 0);
}

TEST_F(ComUnknown, ClassObjectAnswers) {
  void* out = nullptr;
  // An interface other than IUnknown/IClassFactory fails before the CLSID is looked at.
  EXPECT_EQ(comGetClassObject(kTable, CLSID_Inner, IID_ICVKeychain, &out), E_NOINTERFACE);
  // The id is unknown here as well, yet the answer is about the interface, which shows the order
  // of the two checks.
  EXPECT_EQ(comGetClassObject(kTable, CLSID_Unknown, IID_ICVKeychain, &out), E_NOINTERFACE);
  EXPECT_EQ(comGetClassObject(kTable, CLSID_Unknown, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(comGetClassObject(kTable, CLSID_Unknown, IID_IUnknown, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);

  for (const IID* iid : {&IID_IUnknown, &IID_IClassFactory}) {
    IUnknown* factory = nullptr;
    ASSERT_EQ(comGetClassObject(kTable, CLSID_Inner, *iid, reinterpret_cast<void**>(&factory)), S_OK);
    IClassFactory* cf = nullptr;
    ASSERT_EQ(factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&cf)), S_OK);
    // The lookup left one reference and the query added a second, so one remains for cf. A higher
    // number would mean that comGetClassObject() kept a reference.
    EXPECT_EQ(factory->Release(), 1u);  // the creation reference is gone
    cf->Release();
  }
}

TEST_F(ComUnknown, FactoryCreatesAndAFailedQueryDestroys) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(comGetClassObject(kTable, CLSID_Inner, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);

  ICVTransportFormat* format = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICVTransportFormat, reinterpret_cast<void**>(&format)), S_OK);
  // A count of zero shows that the factory dropped its own reference after the query and left the
  // caller the only one.
  EXPECT_EQ(format->Release(), 0u);
  EXPECT_EQ(Inner::destroyed, 1);

  void* out = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ICVMemoryObject, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // The object is made before the interface is asked for, so the failed query has to destroy it
  // again; the count goes from 1 to 2.
  EXPECT_EQ(Inner::destroyed, 2);

  Inner::failInit = true;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &out), E_FAIL);
  factory->Release();
}

TEST_F(ComUnknown, ServerLocksAndLiveObjectsHoldTheModule) {
  // This test needs a true zero, not just an unchanged count, because comCanUnloadNow() looks at
  // the live objects of the whole process.
  ASSERT_EQ(comLiveObjectCount(), 0) << "a test before this one left an object alive";
  EXPECT_EQ(comCanUnloadNow(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(comGetClassObject(kTable, CLSID_Inner, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(comCanUnloadNow(), S_FALSE);  // the factory itself is a live object
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  // The lock outlives the factory that set it: with no factory left, the lock count alone keeps
  // the module from unloading.
  factory->Release();
  EXPECT_EQ(comServerLockCount(), 1);
  EXPECT_EQ(comCanUnloadNow(), S_FALSE);
  // Unlocking needs a factory; any factory of the module will do.
  ASSERT_EQ(comGetClassObject(kTable, CLSID_Inner, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(comServerLockCount(), 0);
  EXPECT_EQ(comCanUnloadNow(), S_OK);
}

TEST_F(ComUnknown, AggregationHandsOutTheInnerUnknownOnlyForIUnknown) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(comGetClassObject(kTable, CLSID_Inner, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);

  // An outer unknown with any other interface is refused.
  IUnknown* outerUnknown = nullptr;
  // Creating the outer object also creates its inner one through initHook(), so both exist from
  // here on.
  ASSERT_EQ(comCreateInstance<Outer>(nullptr, &outerUnknown), S_OK);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(outerUnknown, IID_ICVKeychain, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(outerUnknown, IID_IClassFactory, &out), CLASS_E_NOAGGREGATION);
  factory->Release();

  // The inner part answered through the outer object delegates to it.
  ICVKeychain* keychain = nullptr;
  ASSERT_EQ(outerUnknown->QueryInterface(IID_ICVKeychain, reinterpret_cast<void**>(&keychain)), S_OK);
  // Outer's count: 1 (creation) + 1 (keychain); the inner unknown is still at 1.
  EXPECT_EQ(keychain->AddRef(), 3u);
  EXPECT_EQ(keychain->Release(), 2u);
  IUnknown* identity = nullptr;
  ASSERT_EQ(keychain->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, outerUnknown);  // the outer identity, not the inner unknown
  identity->Release();
  ICVDataSourceInfo* info = nullptr;
  // The query starts at an inner part and asks for an interface that only the outer class answers,
  // so it must travel through the outer object.
  ASSERT_EQ(keychain->QueryInterface(IID_ICVDataSourceInfo, reinterpret_cast<void**>(&info)), S_OK);
  EXPECT_STREQ(info->GetName(), "outer");
  info->Release();
  keychain->Release();

  EXPECT_EQ(Inner::destroyed, 0);
  // Identity, info and keychain have each been released, which leaves the creation reference.
  // Dropping it runs the outer destructor, which releases the inner unknown.
  EXPECT_EQ(outerUnknown->Release(), 0u);
  EXPECT_EQ(Inner::destroyed, 1);  // the outer object owned the inner unknown
}
