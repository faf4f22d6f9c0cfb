// Content chains as the engine builds them: contents created by class id from
// a registered module, pushed into chains, searched with FindInterface and
// decoded through; request validation; the content proxy base; passwords
// kept out of log texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CVTestContent.h"
#include "foundation/com/CVvContentBase.h"
#include "foundation/com/CVvRasterProxyBase.h"
#include "foundation/support/CVUrlRedact.h"
#include "platform/win32/combase.h"
#include "support/CVTestDoubles.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

// COM is initialised by whoever creates objects by class id, as a host does.
struct ComScope {
  ComScope() { EXPECT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0); }
  ~ComScope() { CoUninitialize(); }
};

ICVContentImp* create(REFCLSID clsid) {
  void* out = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ICVContentImp, &out);
  EXPECT_EQ(hr, S_OK);
  return static_cast<ICVContentImp*>(out);
}

IUnknown* identity(IUnknown* p) {
  IUnknown* u = nullptr;
  if (FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u)))) return nullptr;
  u->Release();
  return u;
}

// The identities of the chain below top, top excluded.
std::vector<IUnknown*> chainBelow(ICVContentImp* top) {
  std::vector<IUnknown*> out;
  ICVContentImp* cur = nullptr;
  top->GetContainedImp(&cur);
  while (cur && out.size() < 16) {
    out.push_back(identity(cur));
    ICVContentImp* next = nullptr;
    cur->GetContainedImp(&next);
    cur->Release();
    cur = next;
  }
  if (cur) cur->Release();
  return out;
}

struct ContentChain : ::testing::Test {
  ComScope com;
};

}  // namespace

TEST_F(ContentChain, FindInterfaceAndDecodeThroughThreeContents) {
  ICVContentImp* top = create(CLSID_CVTestFilter);
  ICVContentImp* counter = create(CLSID_CVTestCountingFilter);
  ICVContentImp* decoder = create(CLSID_CVTestContentDecoder);
  ASSERT_TRUE(top && counter && decoder);
  ASSERT_EQ(counter->PushContainedImp(decoder), S_OK);
  ASSERT_EQ(top->PushContainedImp(counter), S_OK);

  // The decoder's interface, found from the top, two modules' objects down.
  void* found = nullptr;
  ASSERT_EQ(top->FindInterface(IID_ICVTransportFormat, &found), S_OK);
  void* direct = nullptr;
  ASSERT_EQ(decoder->QueryInterface(IID_ICVTransportFormat, &direct), S_OK);
  EXPECT_EQ(found, direct);
  static_cast<IUnknown*>(found)->Release();
  static_cast<IUnknown*>(direct)->Release();
  // The middle one's own interface is found before anything below it.
  ASSERT_EQ(top->FindInterface(IID_ICVDataSourceInfo, &found), S_OK);
  ICVDataSourceInfo* info = static_cast<ICVDataSourceInfo*>(found);
  EXPECT_STREQ(info->GetName(), "decodes:0");
  // The top answers its own content interface itself.
  ASSERT_EQ(top->FindInterface(IID_ICVContentImp, &found), S_OK);
  EXPECT_EQ(identity(static_cast<IUnknown*>(found)), identity(top));
  static_cast<IUnknown*>(found)->Release();
  found = reinterpret_cast<void*>(1);
  EXPECT_EQ(top->FindInterface(IID_ICVKeychain, &found), E_NOINTERFACE);
  EXPECT_EQ(found, nullptr);

  // Properties and pixels come up from the decoder.
  CVvRasterProps props = {};
  ASSERT_EQ(top->GetRasterProps(&props), S_OK);
  EXPECT_EQ(props.width, 1000u);
  EXPECT_EQ(props.height, 800u);
  EXPECT_EQ(top->Init(), S_OK);
  CVvDecodeBufConfig request;
  request.init({10, 20, 4, 2, 1.0}, props, true);  // BGR, rows of 12 bytes
  ASSERT_EQ(request.alloc(), 24u);
  ASSERT_EQ(top->Decode(&request, CVV_BEST_QUALITY, nullptr), S_OK);
  EXPECT_EQ(request.state, CVV_STATE_DECODED);
  const uint8_t* px = request.buffer + 12 + 3;  // column 1, row 1: image (11, 21)
  EXPECT_EQ(px[0], 32);  // blue first
  EXPECT_EQ(px[1], 21);
  EXPECT_EQ(px[2], 11);
  EXPECT_STREQ(info->GetName(), "decodes:1");
  info->Release();

  top->Release();
  counter->Release();
  decoder->Release();
}

TEST_F(ContentChain, PushPutsTheOldChainBelowTheNewImp) {
  ICVContentImp* x = create(CLSID_CVTestFilter);
  ICVContentImp* a = create(CLSID_CVTestFilter);
  ICVContentImp* b = create(CLSID_CVTestFilter);
  ICVContentImp* c = create(CLSID_CVTestContentDecoder);
  ASSERT_EQ(x->PushContainedImp(b), S_OK);
  ASSERT_EQ(a->PushContainedImp(c), S_OK);
  ASSERT_EQ(x->PushContainedImp(a), S_OK);
  EXPECT_EQ(chainBelow(x), (std::vector<IUnknown*>{identity(a), identity(c), identity(b)}));

  // Pop hands out the top contained imp; what it held takes its place and
  // it keeps its own link.
  ICVContentImp* popped = nullptr;
  ASSERT_EQ(x->PopContainedImp(&popped), S_OK);
  EXPECT_EQ(identity(popped), identity(a));
  EXPECT_EQ(chainBelow(x), (std::vector<IUnknown*>{identity(c), identity(b)}));
  EXPECT_EQ(chainBelow(a), (std::vector<IUnknown*>{identity(c), identity(b)}));
  popped->Release();

  // Every push that would make the chain loop is refused and changes nothing.
  EXPECT_EQ(x->PushContainedImp(a), E_INVALIDARG);  // a holds c, which x holds
  EXPECT_EQ(x->PushContainedImp(x), E_INVALIDARG);
  EXPECT_EQ(x->PushContainedImp(b), E_INVALIDARG);  // already below
  EXPECT_EQ(b->PushContainedImp(x), E_INVALIDARG);  // x is above b
  EXPECT_EQ(x->PushContainedImp(nullptr), E_INVALIDARG);
  EXPECT_EQ(chainBelow(x), (std::vector<IUnknown*>{identity(c), identity(b)}));
  void* none = nullptr;
  EXPECT_EQ(x->FindInterface(IID_ICVKeychain, &none), E_NOINTERFACE);  // ends

  // An imp without a contained imp pops nothing.
  ICVContentImp* fresh = create(CLSID_CVTestFilter);
  popped = reinterpret_cast<ICVContentImp*>(1);
  EXPECT_EQ(fresh->PopContainedImp(&popped), S_OK);
  EXPECT_EQ(popped, nullptr);
  EXPECT_EQ(fresh->PopContainedImp(nullptr), E_INVALIDARG);
  EXPECT_EQ(fresh->GetRasterProps(nullptr), E_FAIL);  // the chain ends here
  CVvDecodeBufConfig request;
  EXPECT_EQ(fresh->Decode(&request, CVV_BEST_QUALITY, nullptr), E_FAIL);
  EXPECT_EQ(fresh->Init(), E_FAIL);
  fresh->Release();

  for (ICVContentImp* p : {x, a, b, c}) p->Release();
}

// ---------------------------------------------------------------------------
// In-process: validation, logging and data sources
// ---------------------------------------------------------------------------

namespace {

struct Content : CVvDatatypeBase {};

CVvRasterProps rgbProps(uint32_t caps) {
  CVvRasterProps p = {};
  p.size = sizeof(p);
  p.caps = caps;
  p.width = 100;
  p.height = 80;
  p.colorSpace = 0;
  p.samples = 3;
  p.bitsPerSample = 8;
  p.minMag = p.maxMag = 1.0;
  return p;
}

}  // namespace

TEST(ContentValidate, Results) {
  CVTestLogWriter* writer = new CVTestLogWriter(CV_LOG_DEBUG);
  Content* content = new Content();
  content->SetLogWriter(writer);
  const CVvRasterProps props = rgbProps(CVV_CAP_SUBSCENE);
  CVvDecodeBufConfig nativeCfg;
  nativeCfg.initWholeImage(props, false);
  const CVvPixelLayout native = nativeCfg.layout;

  CVvDecodeBufConfig ok;
  ok.init({0, 0, 10, 10, 1.0}, props, false);
  EXPECT_EQ(content->validate(&ok, native, props), CVV_E_NO_PIXEL_BUFFER);  // only fault: no buffer
  EXPECT_EQ(CVV_E_NO_PIXEL_BUFFER, (HRESULT)0x80040402);
  ASSERT_GT(ok.alloc(), 0u);
  EXPECT_EQ(content->validate(&ok, native, props), S_OK);
  ok.width = 0;
  EXPECT_EQ(content->validate(&ok, native, props), E_FAIL);
  EXPECT_TRUE(writer->accepted().empty());

  CVvDecodeBufConfig gray;
  gray.init({0, 0, 10, 10, 1.0}, props, false);
  gray.layout.colorSpace = 3;  // the content cannot convert
  ASSERT_GT(gray.alloc(), 0u);
  EXPECT_EQ(content->validate(&gray, native, props), CVV_E_INCOMPATIBLE_REQUEST);
  EXPECT_EQ(CVV_E_INCOMPATIBLE_REQUEST, (HRESULT)0x80040401);
  ASSERT_EQ(writer->accepted().size(), 2u);
  EXPECT_EQ(writer->accepted()[0], "CVvContentBase::validate failed, reason=256");
  EXPECT_EQ(writer->accepted()[1],
            "buf is ul:0.000000,0.000000 wh:10.000000,10.000000 mag:1.000000 spp:3 stride:3 type:0 order:0 "
            "align:1 rowbytes:30 smap:0,1,2 bps:8");
  EXPECT_EQ(content->validate(nullptr, native, props), E_INVALIDARG);

  // Log writers are held with a reference and handed out without one.
  EXPECT_EQ(content->GetLogWriter(), static_cast<ICVLogWriter*>(writer));
  EXPECT_EQ(writer->refCount(), 2);
  content->SetLogWriter(nullptr);
  EXPECT_EQ(content->GetLogWriter(), nullptr);
  EXPECT_EQ(writer->refCount(), 1);

  // One interface part answers both logging IIDs.
  void* l1 = nullptr;
  void* l2 = nullptr;
  ASSERT_EQ(content->QueryInterface(IID_ICVLoggable, &l1), S_OK);
  ASSERT_EQ(content->QueryInterface(IID_ICVLoggable2, &l2), S_OK);
  EXPECT_EQ(l1, l2);
  static_cast<IUnknown*>(l1)->Release();
  static_cast<IUnknown*>(l2)->Release();

  IUnknown* engine = nullptr;
  EXPECT_EQ(content->SetRenderingEngine(writer), S_OK);
  EXPECT_EQ(content->GetRenderingEngine(&engine), S_OK);
  EXPECT_EQ(engine, static_cast<IUnknown*>(static_cast<ICVLogWriter*>(writer)));
  engine->Release();
  content->Release();
  EXPECT_EQ(writer->refCount(), 1);  // released with the content
  writer->Release();
}

TEST(ContentDatatype, DataSourceAndItsNameWithoutPassword) {
  Content* content = new Content();
  EXPECT_EQ(content->getURL(), "url:unknown");
  CVTestDataSource* source = new CVTestDataSource();
  source->setMemoryObjectsByClsid(false);
  source->Init("http://viewer:s3cret@images.example/tiles/a.ovx?layer=1&password=hunter2", nullptr);
  EXPECT_EQ(content->SetDataSource(source), S_OK);
  EXPECT_EQ(source->refCount(), 3);  // the source itself and its info interface
  EXPECT_EQ(content->getURL(), "http://viewer@images.example/tiles/a.ovx?layer=1&password=");
  ICVDataSourceBase* back = nullptr;
  EXPECT_EQ(content->GetDataSource(&back), S_OK);
  EXPECT_EQ(back, static_cast<ICVDataSourceBase*>(source));
  back->Release();
  EXPECT_EQ(content->GetDataSource(nullptr), E_INVALIDARG);
  EXPECT_EQ(content->SetDataSource(nullptr), S_OK);
  EXPECT_EQ(source->refCount(), 1);
  EXPECT_EQ(content->getURL(), "url:unknown");
  content->Release();
  source->Release();
}

TEST(UrlRedact, PasswordsLeaveLogTexts) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://u:p@host/x", "http://u@host/x"},
      {"oracle://scott:tiger@db/ORCL/table", "oracle://scott@db/ORCL/table"},
      {"https://u:p@ss@host:8080/x", "https://u@host:8080/x"},  // an unescaped '@' in the password
      {"http://user@host/x", "http://user@host/x"},
      {"http://host:8080/x:y@z", "http://host:8080/x:y@z"},  // '@' in the path, not in the authority
      {"cvcs://h/img?user=a&PWD=b&x=1", "cvcs://h/img?user=a&PWD=&x=1"},
      // a database URL's protected password, and names that only end in p
      {"oracle://u@db:1521/T/1.georaster?v=1&p=Zm9v+YQ==&pool=a", "oracle://u@db:1521/T/1.georaster?v=1&p=&pool=a"},
      {"http://h/x?P=s&cp=0.5,0.5&lev=2&bgp=1", "http://h/x?P=&cp=0.5,0.5&lev=2&bgp=1"},
      // free text: several URLs, values and authorities ended by blanks and quotes
      {"url http://a:b@h/x and 'https://c:d@k?pwd=z' (file: f.cpp line: 3)",
       "url http://a@h/x and 'https://c@k?pwd=' (file: f.cpp line: 3)"},
      {"get(cvcs://u:pw@h) failed; passwd=q1 password=q2", "get(cvcs://u@h) failed; passwd=q1 password=q2"},
      {"file:///data/x.ovx", "file:///data/x.ovx"},
      {"C:\\images\\x.ovx", "C:\\images\\x.ovx"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(redactUrlPassword(c.in), c.out) << c.in;
  EXPECT_EQ(redactUrlPassword(nullptr), "");
}

// ---------------------------------------------------------------------------
// Content proxy base
// ---------------------------------------------------------------------------

namespace {

struct PlainProxy : CVvRasterProxyBase {};

struct WaveletLikeProxy : CVvRasterProxyBase {
  HRESULT initProxy() override { return S_OK; }
  const char* mimeType() override { return "image/x-test"; }
  HRESULT createContentImp(int32_t, ICVContentImp** out) override {
    *out = new Content();
    return S_OK;
  }
};

}  // namespace

TEST(ContentProxy, BaseAnswersAndInit) {
  PlainProxy* proxy = new PlainProxy();
  ICVContentImp* imp = reinterpret_cast<ICVContentImp*>(1);
  EXPECT_EQ(proxy->Init(), E_FAIL);  // no data source yet
  EXPECT_EQ(proxy->CreateContentImp(0, &imp), E_FAIL);
  EXPECT_EQ(imp, nullptr);
  EXPECT_EQ(proxy->GetMimeType(), nullptr);
  EXPECT_EQ(proxy->GetExtension(), nullptr);
  EXPECT_EQ(proxy->GetProxyValue(), 0);
  EXPECT_EQ(proxy->GetContentKind(), 1);
  ICVStream* stream = nullptr;
  EXPECT_EQ(proxy->GetByteStream(&stream), E_FAIL);
  EXPECT_EQ(proxy->GetByteStream(0, 1, &stream), E_FAIL);
  EXPECT_STREQ(proxy->GetURL(), "");

  // One part answers the three proxy IIDs.
  void* parts[3] = {};
  const IID* iids[3] = {&IID_ICVContentType, &IID_ICVContentProxy, &IID_ICVRasterProxy};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(proxy->QueryInterface(*iids[i], &parts[i]), S_OK);
  EXPECT_EQ(parts[0], parts[1]);
  EXPECT_EQ(parts[1], parts[2]);
  for (void* p : parts) static_cast<IUnknown*>(p)->Release();

  CVTestDataSource* source = new CVTestDataSource();
  source->setMemoryObjectsByClsid(false);
  source->Init("file:///data/x.ovx", nullptr);
  EXPECT_EQ(proxy->SetDataSource(source), S_OK);
  EXPECT_EQ(proxy->Init(), E_FAIL);  // the URL is read, but nothing overrides the set-up
  EXPECT_STREQ(proxy->GetURL(), "file:///data/x.ovx");
  proxy->Release();

  WaveletLikeProxy* wavelet = new WaveletLikeProxy();
  wavelet->SetDataSource(source);
  EXPECT_EQ(wavelet->Init(), S_OK);
  EXPECT_STREQ(wavelet->GetMimeType(), "image/x-test");
  ASSERT_EQ(wavelet->CreateContentImp(0, &imp), S_OK);
  imp->Release();
  ICVDataSourceBase* back = nullptr;
  EXPECT_EQ(wavelet->GetDataSource(&back), S_OK);
  EXPECT_EQ(back, static_cast<ICVDataSourceBase*>(source));
  back->Release();
  wavelet->Release();
  EXPECT_EQ(source->refCount(), 1);
  source->Release();
}
