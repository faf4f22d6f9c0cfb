// The automation types, bitmaps and cursors, and a program's own class
// objects: what a host program and a command module exchange.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "modules/testcom.h"
#include "platform/win32/combase.h"
#include "platform/win32/oleauto.h"
#include "platform/win32/wingdi.h"
#include "platform/win32/winsync.h"
#include "testkit/TempRegistry.h"

namespace {

// Copies the converted text into a string and frees the buffer that bstrToUtf8 handed over. A
// failed conversion gives "<failed>", which no expected text equals, so the comparison fails
// visibly.
std::string utf8Of(BSTR s) {
  char* text = nullptr;
  if (!bstrToUtf8(s, &text)) return "<failed>";
  std::string out = text;
  std::free(text);
  return out;
}

// Lives inside OwnFactory rather than on the heap, so Release only counts and never deletes.
struct OwnThing : ICVTestThing {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_ICVTestThing) {
      *out = this;
      ++refs;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Differs from the 42 of the module's class, so the value shows which class was created.
  int STDMETHODCALLTYPE Value() override { return 7; }
  ULONG refs = 1;
};

// Meant for the stack: reaching zero deletes nothing, and refs stays readable so that a test can
// see whether a reference is held.
struct OwnFactory : IClassFactory {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = this;
      ++refs;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID iid, void** out) override {
    // Every creation hands out the same member object with one more reference, so the factory must
    // outlive its clients.
    return thing.QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  OwnThing thing;
  ULONG refs = 1;
};

int createdValue() {
  ICVTestThing* t = nullptr;
  const HRESULT hr =
      CoCreateInstance(CLSID_CVTestThing, nullptr, CLSCTX_INPROC_SERVER, IID_ICVTestThing, reinterpret_cast<void**>(&t));
  // Returned as it is: being negative, it matches neither 42 nor 7.
  if (FAILED(hr)) return hr;
  const int v = t->Value();
  t->Release();
  return v;
}

}  // namespace

TEST(OleAutomation, BstrsCarryTheirLengthAndATerminator) {
  struct Case {
    const char* utf8;
    UINT length;  // UTF-16 units
  };
  // The last text has 6 letters, a space and one character outside the basic plane, which takes a
  // surrogate pair: 6 + 1 + 2 = 9 units.
  const Case cases[] = {{"", 0}, {"File", 4}, {"Add Spatial Tessel Data...", 26}, {"Zürich \xF0\x9F\x97\xBA", 9}};
  for (const Case& c : cases) {
    BSTR s = bstrFromUtf8(c.utf8);
    ASSERT_NE(s, nullptr) << c.utf8;
    EXPECT_EQ(SysStringLen(s), c.length) << c.utf8;
    EXPECT_EQ(SysStringByteLen(s), c.length * 2) << c.utf8;
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(s)[-1], c.length * 2) << c.utf8;  // the prefix
    EXPECT_EQ(s[c.length], 0) << c.utf8;
    EXPECT_EQ(utf8Of(s), c.utf8);
    BSTR copy = SysAllocString(s);
    EXPECT_EQ(SysStringLen(copy), c.length);
    SysFreeString(copy);
    SysFreeString(s);
  }
  // Embedded zeros count; null stays null; bytes that are not UTF-8 give none.
  const OLECHAR withZero[] = {u'a', 0, u'b'};
  // The length is passed because SysAllocString would stop at the first zero.
  BSTR z = SysAllocStringLen(withZero, 3);
  EXPECT_EQ(SysStringLen(z), 3u);
  SysFreeString(z);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(bstrFromUtf8(nullptr), nullptr);
  EXPECT_EQ(bstrFromUtf8("\xC3("), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(utf8Of(nullptr), "");
  SysFreeString(nullptr);
  EXPECT_EQ(VARIANT_TRUE, -1);
}

TEST(OleAutomation, BitmapsFromAModulesResourcesAndTheThreadsCursor) {
  // Only the address matters: it gives a non-null handle that no real module has.
  static int moduleToken;
  HINSTANCE module = reinterpret_cast<HINSTANCE>(&moduleToken);
  // Two pixels of 3 bytes make a row of 6, and 4 rows make 24 bytes; the last 12 are zero.
  static const BYTE bits[3 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 x 4 x 24, rows of 6 bytes
  EXPECT_FALSE(registerModuleBitmap(nullptr, 101, 2, 4, 24, bits));
  ASSERT_TRUE(registerModuleBitmap(module, 101, 2, 4, 24, bits));
  const DWORD live = gdiLiveBitmapCount();
  HBITMAP b = LoadBitmapA(module, MAKEINTRESOURCEA(101));
  ASSERT_NE(b, nullptr);
  BITMAP info = {};
  ASSERT_EQ(GetObjectA(b, sizeof info, &info), int(sizeof info));
  EXPECT_EQ(info.bmWidth, 2);
  EXPECT_EQ(info.bmHeight, 4);
  EXPECT_EQ(info.bmWidthBytes, 6);
  EXPECT_EQ(info.bmBitsPixel, 24);
  EXPECT_EQ(std::memcmp(info.bmBits, bits, sizeof bits), 0);
  EXPECT_EQ(gdiLiveBitmapCount(), live + 1);
  EXPECT_TRUE(DeleteObject(b));
  EXPECT_FALSE(DeleteObject(b));  // not a live bitmap any more
  EXPECT_EQ(GetObjectA(b, sizeof info, &info), 0);
  EXPECT_EQ(gdiLiveBitmapCount(), live);
  EXPECT_EQ(LoadBitmapA(module, MAKEINTRESOURCEA(102)), nullptr);
  // Read straight after the failed load, before another call can replace the error.
  EXPECT_EQ(GetLastError(), 1814u);
  unregisterModuleBitmaps(module);
  EXPECT_EQ(LoadBitmapA(module, MAKEINTRESOURCEA(101)), nullptr);

  HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT), arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_NE(wait, nullptr);
  EXPECT_NE(wait, arrow);
  // The predefined cursors belong to the null module; asking another one for them fails.
  EXPECT_EQ(LoadCursorA(module, IDC_WAIT), nullptr);
  SetCursor(wait);
  EXPECT_EQ(SetCursor(arrow), wait);
  EXPECT_EQ(GetCursor(), arrow);
  // The cursor is kept per thread, so a new thread starts without one, whatever this thread has
  // set.
  std::thread([&] { EXPECT_EQ(GetCursor(), nullptr); }).join();
}

TEST(OleAutomation, AProgramsOwnClassComesBeforeTheRegistryUntilRevoked) {
  TempRegistry reg;
  ASSERT_EQ(reg.regsvr({CV_MODULE_cvtest_com}), 0);
  ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
  EXPECT_EQ(createdValue(), 42);  // the module's class
  OwnFactory factory;
  DWORD cookie = 0;
  EXPECT_EQ(CoRegisterClassObject(CLSID_CVTestThing, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            E_INVALIDARG);
  ASSERT_EQ(CoRegisterClassObject(CLSID_CVTestThing, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(factory.refs, 2u);  // held while registered
  EXPECT_EQ(createdValue(), 7);
  // Other threads of the process find it too.
  std::thread([] {
    // This thread joins a different apartment type, which must not hide the registration.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(createdValue(), 7);
    CoUninitialize();
  }).join();
  void* none = nullptr;
  // The class object is found, but OwnFactory answers only for IUnknown and IClassFactory, so its
  // refusal comes back.
  EXPECT_EQ(CoGetClassObject(CLSID_CVTestThing, CLSCTX_INPROC_SERVER, nullptr, IID_ICVTestThing, &none),
            E_NOINTERFACE);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(factory.refs, 1u);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  // With the registration gone, the lookup falls back to the module in the registry.
  EXPECT_EQ(createdValue(), 42);
  CoUninitialize();
}
