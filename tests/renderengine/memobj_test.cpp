// Memory objects and COM streams as other components meet them: created by
// class id from a registered module, used through their interfaces only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"
#include "foundation/io/CVIOStream.h"
#include "platform/win32/combase.h"
#include "renderengine/com/CVvMemoryObject.h"
#include "renderengine/com/CVvStreamWrapper.h"
#include "support/io_tempdir.h"
#include "testkit/TempRegistry.h"

using namespace Corvane;

namespace {

// The destructor pairs the initialisation with CoUninitialize even when a failed ASSERT returns
// early from a test. The check is for a non-negative value because S_FALSE (1), COM already
// initialised on this thread, is a success as well as S_OK (0).
struct ComScope {
  ComScope() { EXPECT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0); }
  ~ComScope() { CoUninitialize(); }
};

// A registry of the test's own with the module that serves the classes.
struct Registered {
  // Members are built in declaration order before this body runs, so the module registers itself
  // with COM already initialised. They go in reverse order, so COM is uninitialised before the
  // registry is destroyed. Tests assert ok first, because without the registration no class id
  // could be found.
  Registered() { ok = reg.regsvr({CV_MODULE_cv_lib_sp_reng}) == 0; }
  TempRegistry reg;
  ComScope com;
  bool ok = false;
};

template <class I>
I* create(const CLSID& clsid, const IID& iid) {
  I* out = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&out));
  EXPECT_EQ(hr, S_OK);
  return out;
}

// A refusal comes back as null without failing the test, which lets the same helper check that an
// interface is missing. A non-null result carries a reference of its own and needs its own
// Release.
template <class I>
I* query(IUnknown* unknown, const IID& iid) {
  I* out = nullptr;
  return SUCCEEDED(unknown->QueryInterface(iid, reinterpret_cast<void**>(&out))) ? out : nullptr;
}

// Reads from the current position, so a stream just written must be rewound first. The loop stops
// at the first read of 0 bytes, which does not tell the end from an error; tests look at
// getLastError or isEOF for that.
std::string readAll(CVIOStreamInf* s) {
  std::string out;
  uint8_t buf[256];
  for (uint32_t n; (n = s->read(buf, sizeof buf)) > 0;) out.append(reinterpret_cast<char*>(buf), n);
  return out;
}

}  // namespace

TEST(MemoryObject, ByClassId) {
  Registered r;
  ASSERT_TRUE(r.ok);
  ICVMemoryObject* m = create<ICVMemoryObject>(CLSID_CVMemoryObject, IID_ICVMemoryObject);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetDataPtr(), nullptr);
  EXPECT_EQ(m->GetDataSize(), 0u);
  const char url[] = "file:///data/x.ovx";
  EXPECT_EQ(m->SetData(url, sizeof url), S_OK);
  // sizeof counts the terminating NUL: 18 characters and 1 make 19 bytes. The string comparison
  // below relies on that stored terminator.
  EXPECT_EQ(m->GetDataSize(), (uint32_t)sizeof url);
  EXPECT_STREQ(static_cast<const char*>(m->GetDataPtr()), url);
  EXPECT_NE(m->GetDataPtr(), static_cast<const void*>(url));  // a copy
  void* bytes = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(m->GetData(&bytes, &length), S_OK);
  // GetData hands out the object's own buffer and no second copy, so the caller must not free it.
  EXPECT_EQ(bytes, m->GetDataPtr());
  EXPECT_EQ(length, (uint32_t)sizeof url);
  EXPECT_EQ(m->GetData(nullptr, &length), E_INVALIDARG);
  EXPECT_EQ(m->GetData(&bytes, nullptr), E_INVALIDARG);
  // Null bytes empty the object whatever the length.
  EXPECT_EQ(m->SetData(nullptr, 42), S_OK);
  EXPECT_EQ(m->GetDataPtr(), nullptr);
  EXPECT_EQ(m->GetDataSize(), 0u);
  // A pointer to no bytes is not the same as null: the size is 0 in both cases, but here
  // GetDataPtr is not null, so the pointer tells empty data from no data.
  EXPECT_EQ(m->SetData("", 0), S_OK);
  EXPECT_NE(m->GetDataPtr(), nullptr);
  EXPECT_EQ(m->GetDataSize(), 0u);

  IUnknown* unknown = query<IUnknown>(m, IID_IUnknown);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(query<ICVStream>(m, IID_ICVStream), nullptr);
  // Starts as a non-null value so that the check below proves a refused query writes null to the
  // out pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(m->QueryInterface(IID_ICVStream, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(m->QueryInterface(IID_ICVMemoryObject, nullptr), E_INVALIDARG);
  unknown->Release();
  // Release answers the references left. Zero shows that the refused queries above took none and
  // that the one held through unknown was given back.
  EXPECT_EQ(m->Release(), 0u);
}

// The static factories need neither a registered class nor COM, hence no Registered here.
TEST(MemoryObject, DirectCreation) {
  ICVMemoryObject* m = nullptr;
  ASSERT_EQ(CVvMemoryObject::createText("secret", &m), S_OK);
  // Six letters and the terminator, which createText stores too.
  EXPECT_EQ(m->GetDataSize(), 7u);
  EXPECT_STREQ(static_cast<const char*>(m->GetDataPtr()), "secret");
  EXPECT_EQ(m->Release(), 0u);
  // m still holds the address of the object just released, so the null expected below shows that a
  // failed creation clears the out pointer.
  EXPECT_EQ(CVvMemoryObject::createText(nullptr, &m), E_INVALIDARG);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(CVvMemoryObject::create("ab", 2, nullptr), E_INVALIDARG);
}

TEST(ComStreams, AFileStreamThatWasNeverInitialisedRefusesPolitely) {
  Registered r;
  ASSERT_TRUE(r.ok);
  ICVStream* s = create<ICVStream>(CLSID_CVFileStream, IID_ICVStream);
  ASSERT_NE(s, nullptr);
  CVIOStreamInf* io = streamOf(s);
  uint8_t b = 0;
  EXPECT_EQ(io->open(), CV_IO_NOT_INITIALIZED);
  EXPECT_EQ(io->tell(), -1);
  EXPECT_TRUE(io->isEOF());
  EXPECT_FALSE(io->isOpen());
  // Closing succeeds without an open or an initialisation, so cleanup code need not ask for the
  // state first. It does not clear the error: getLastError still reports the missing
  // initialisation below.
  EXPECT_EQ(io->close(), CV_OK);
  EXPECT_EQ(io->read(&b, 1), 0u);
  EXPECT_EQ(io->write(&b, 1), 0u);
  EXPECT_EQ(io->seek(0, CVIO_SEEK_SET), CV_IO_NOT_INITIALIZED);
  EXPECT_EQ(io->duplicate(), nullptr);
  EXPECT_EQ(io->getLastError(), CV_IO_NOT_INITIALIZED);
  EXPECT_EQ(io->getID(), nullptr);
  // One object answers for both the stream and its initialiser, and it offers only the initialiser
  // of its own kind.
  ICVFileStreamInitializer* init = query<ICVFileStreamInitializer>(s, IID_ICVFileStreamInitializer);
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(query<ICVMemStreamInitializer>(s, IID_ICVMemStreamInitializer), nullptr);
  EXPECT_EQ(query<ICVMemoryObject>(s, IID_ICVMemoryObject), nullptr);
  init->Release();
  EXPECT_EQ(s->Release(), 0u);
}

TEST(ComStreams, FileStreamInitialisersInThreeEncodings) {
  Registered r;
  ASSERT_TRUE(r.ok);
  IoTempDir tmp;
  ASSERT_TRUE(tmp.write("first.bin", "first file"));
  ASSERT_TRUE(tmp.write("second.bin", "second file"));
  // The name is spelled as UTF-8 bytes, two for each accented letter. A hex escape runs on over
  // hex digits, so it ends here only because t and the dot are none.
  ASSERT_TRUE(tmp.write("\xc3\xa9t\xc3\xa9.bin", "summer"));

  // System code page; a second initialisation is refused and the first stays.
  ICVFileStreamInitializer* a = create<ICVFileStreamInitializer>(CLSID_CVFileStream, IID_ICVFileStreamInitializer);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->InitializeA(tmp.file("first.bin").c_str(), "rb"), S_OK);
  EXPECT_EQ(a->InitializeA(tmp.file("second.bin").c_str(), "rb"), E_FAIL);
  ICVStream* sa = query<ICVStream>(a, IID_ICVStream);
  ASSERT_NE(sa, nullptr);
  CVIOStreamInf* io = streamOf(sa);
  EXPECT_FALSE(io->isOpen());  // initialising does not open
  ASSERT_EQ(io->open(), CV_OK);
  EXPECT_EQ(readAll(io), "first file");
  // Reading up to the end is not an error: the final read of 0 bytes leaves the code at CV_OK.
  EXPECT_EQ(io->getLastError(), CV_OK);
  sa->Release();
  a->Release();

  // UTF-8 and UTF-16 forms.
  ICVFileStreamInitializer* u = create<ICVFileStreamInitializer>(CLSID_CVFileStream, IID_ICVFileStreamInitializer);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->InitializeUtf8(tmp.file("\xc3\xa9t\xc3\xa9.bin").c_str(), "rb"), S_OK);
  ICVStream* su = query<ICVStream>(u, IID_ICVStream);
  ASSERT_EQ(streamOf(su)->open(), CV_OK);
  EXPECT_EQ(readAll(streamOf(su)), "summer");
  su->Release();
  u->Release();

  ICVFileStreamInitializer* w = create<ICVFileStreamInitializer>(CLSID_CVFileStream, IID_ICVFileStreamInitializer);
  ASSERT_NE(w, nullptr);
  std::u16string widePath;
  // Each byte becomes one UTF-16 unit, which is right for an ASCII folder path. The step through
  // unsigned char stops sign extension: where char is signed, 0xC3 would become 0xFFC3 instead of
  // 0x00C3.
  for (char c : tmp.path()) widePath += (char16_t)(unsigned char)c;
  widePath += u"/\u00e9t\u00e9.bin";
  EXPECT_EQ(w->InitializeW(nullptr, u"rb"), E_FAIL);
  EXPECT_EQ(w->InitializeW(widePath.c_str(), nullptr), E_FAIL);
  // Refused calls do not use up the single initialisation, so this one still succeeds after two
  // failures.
  EXPECT_EQ(w->InitializeW(widePath.c_str(), u"rb"), S_OK);
  ICVStream* sw = query<ICVStream>(w, IID_ICVStream);
  ASSERT_EQ(streamOf(sw)->open(), CV_OK);
  EXPECT_EQ(readAll(streamOf(sw)), "summer");
  sw->Release();
  w->Release();

  // An empty path or a missing mode is refused; a missing file fails at open.
  ICVFileStreamInitializer* e = create<ICVFileStreamInitializer>(CLSID_CVFileStream, IID_ICVFileStreamInitializer);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->InitializeA("", "rb"), E_FAIL);
  EXPECT_EQ(e->InitializeA(tmp.file("x").c_str(), nullptr), E_FAIL);
  EXPECT_EQ(e->InitializeUtf8(nullptr, "rb"), E_FAIL);
  EXPECT_EQ(e->InitializeA(tmp.file("missing.bin").c_str(), "rb"), S_OK);
  ICVStream* se = query<ICVStream>(e, IID_ICVStream);
  // CV_FAILURE and not CV_IO_NOT_INITIALIZED: the stream was initialised, and the file is looked
  // for only now.
  EXPECT_EQ(streamOf(se)->open(), CV_FAILURE);
  se->Release();
  e->Release();
}

TEST(ComStreams, MemoryStreamGrowsFromZero) {
  Registered r;
  ASSERT_TRUE(r.ok);
  ICVMemStreamInitializer* init = create<ICVMemStreamInitializer>(CLSID_CVMemStream, IID_ICVMemStreamInitializer);
  ASSERT_NE(init, nullptr);
  ICVStream* s = query<ICVStream>(init, IID_ICVStream);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(streamOf(s)->open(), CV_IO_NOT_INITIALIZED);
  // Zero is a valid size and counts as the one initialisation allowed, so the call with 64 is
  // refused.
  EXPECT_EQ(init->Initialize(0), S_OK);
  EXPECT_EQ(init->Initialize(64), E_FAIL);
  CVIOStreamInf* io = streamOf(s);
  ASSERT_EQ(io->open(), CV_OK);
  std::string text(10000, 'x');
  // 26 does not divide the usual buffer sizes (256 leaves 22), so a block lost or misplaced while
  // the stream grows would change the letters.
  for (size_t i = 0; i < text.size(); ++i) text[i] = (char)('a' + i % 26);
  EXPECT_EQ(io->write(reinterpret_cast<const uint8_t*>(text.data()), (uint32_t)text.size()), text.size());
  EXPECT_EQ(io->tell(), 10000);
  ASSERT_EQ(io->seek(0, CVIO_SEEK_SET), CV_OK);
  EXPECT_EQ(readAll(io), text);
  EXPECT_TRUE(io->isEOF());
  EXPECT_EQ(query<ICVFileStreamInitializer>(s, IID_ICVFileStreamInitializer), nullptr);
  s->Release();
  EXPECT_EQ(init->Release(), 0u);
}

TEST(ComStreams, WrapperSitsBehindItsInterfaceAndOwnsItsStream) {
  CVIODynamicMemStream* mem = openDynamicMemStream();
  mem->write(reinterpret_cast<const uint8_t*>("abc"), 3);
  // The wrapper reads from wherever the stream stands, so it is put back to the start before it is
  // handed over.
  mem->seek(0, CVIO_SEEK_SET);
  ICVStream* s = nullptr;
  // From here the wrapper owns mem, and the test must not delete it.
  ASSERT_EQ(CVvStreamWrapper::create(mem, &s), S_OK);
  CVvStreamWrapper* w = static_cast<CVvStreamWrapper*>(s);
  EXPECT_EQ(streamOf(s), static_cast<CVIOStreamInf*>(w));
  EXPECT_EQ(streamOf(s)->getLastError(), mem->getLastError());
  EXPECT_STREQ(streamOf(s)->getID(), "cv_dynamicmemstream:");
  CVIOStreamInf* other = openDynamicMemStream();
  EXPECT_EQ(w->setStream(other), CV_FAILURE);  // one is held already
  // A refused setStream does not take ownership, so other is still the test's to delete.
  delete other;
  uint8_t buf[4] = {};
  EXPECT_EQ(streamOf(s)->read(buf, 4), 3u);
  EXPECT_TRUE(streamOf(s)->isEOF());
  // The duplicate is a separate object that belongs to the caller and is deleted apart from the
  // wrapper.
  CVIOStreamInf* d = streamOf(s)->duplicate();
  ASSERT_NE(d, nullptr);
  delete d;
  EXPECT_EQ(s->Release(), 0u);  // deletes the memory stream (the leak checker watches)

  CVvStreamWrapper* empty = new CVvStreamWrapper();
  EXPECT_EQ(empty->getLastError(), CV_IO_NOT_INITIALIZED);
  EXPECT_EQ(empty->checkStream(), CV_IO_NOT_INITIALIZED);
  // Taking a stream does not change the reported error by itself. getLastError passes on the
  // stream's own code only after checkStream has succeeded.
  EXPECT_EQ(empty->setStream(openDynamicMemStream()), CV_OK);
  EXPECT_EQ(empty->getLastError(), CV_IO_NOT_INITIALIZED);  // until checked
  EXPECT_EQ(empty->checkStream(), CV_OK);
  EXPECT_EQ(empty->getLastError(), CV_FAILURE);  // now the memory stream's own
  static_cast<ICVStream*>(empty)->Release();
}
