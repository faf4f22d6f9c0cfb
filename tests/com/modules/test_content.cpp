// libcvtest_content.so: contents built on the content bases, served by class
// id, so that chains cross module boundaries as the engine's do.
#include <string>

#include "CVTestContent.h"
#include "foundation/com/CVComModule.h"
#include "foundation/com/CVvContentBase.h"
#include "testkit/PatternImage.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

// Supplies the links of a decode chain: a filter that adds nothing to the content base, a filter
// that counts decodes before forwarding them, and a decoder that generates its pixels from a
// pattern. The class table makes each one creatable by class id, so a test can join them across
// module boundaries.
class TestFilter : public CVvContentBase {};

class TestCountingFilter : public CVvContentBase, public ICVDataSourceInfo {
 public:
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (IsEqualIID(iid, IID_ICVDataSourceInfo)) return answer(static_cast<ICVDataSourceInfo*>(this), out);
    return CVvContentBase::queryOwnInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE Decode(CVvDecodeBufConfig* config, int32_t quality,
                                   CVvDecodeProgress* reserved) override {
    // Counted before forwarding, so a request that then fails is included.
    ++m_decodes;
    // The text is a member because GetName returns a raw pointer into it. A pointer fetched
    // earlier must not be used after another Decode; after two decodes the name is "decodes:2".
    m_name = "decodes:" + std::to_string(m_decodes);
    return CVvContentBase::Decode(config, quality, reserved);
  }
  const char* STDMETHODCALLTYPE GetName() override { return m_name.c_str(); }
  HRESULT STDMETHODCALLTYPE GetSize(uint32_t* low, uint32_t* high) override {
    *low = *high = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCreationTime(uint32_t* t) override {
    *t = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetModificationTime(uint32_t* t) override {
    *t = 0;
    return S_OK;
  }

 private:
  int m_decodes = 0;
  std::string m_name = "decodes:0";
};

class TestContentDecoder : public CVvDatatypeBase, public ICVTransportFormat {
 public:
  // m_native is taken from a whole-image request built on m_props, so the properties must be set
  // first. Decode later checks requests against both.
  TestContentDecoder() : m_props(patternRasterProps(1000, 800)) {
    CVvDecodeBufConfig native;
    native.initWholeImage(m_props, false);
    m_native = native.layout;
  }
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (IsEqualIID(iid, IID_ICVTransportFormat)) return answer(static_cast<ICVTransportFormat*>(this), out);
    return CVvDatatypeBase::queryOwnInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE SetTransportFormat(const char* format) override {
    m_format = format ? format : "jpeg";
    return S_OK;
  }
  const char* STDMETHODCALLTYPE GetTransportFormat() override { return m_format.c_str(); }
  HRESULT STDMETHODCALLTYPE GetRasterProps(CVvRasterProps* props) override {
    if (props == nullptr) return E_INVALIDARG;
    *props = m_props;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Init() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Decode(CVvDecodeBufConfig* config, int32_t quality, CVvDecodeProgress*) override {
    HRESULT hr = validate(config, m_native, m_props);
    // A quality below 1 stops after validation and returns its result, leaving the pixels
    // unwritten. A caller can thus ask whether a request would be accepted.
    if (FAILED(hr) || quality < 1) return hr;
    // By the pattern given with the class id, pixel (300, 2) becomes (44, 2, 46), since 300 and
    // 302 wrap at 256.
    fillPattern(*config);
    return S_OK;
  }

 private:
  CVvRasterProps m_props;
  CVvPixelLayout m_native;
  std::string m_format = "jpeg";
};

const CVComClassEntry kClasses[] = {
    {&CLSID_CVTestFilter, &comCreateInstance<TestFilter>, "Corvane test filter", 0, 0},
    {&CLSID_CVTestCountingFilter, &comCreateInstance<TestCountingFilter>, "Corvane test counting filter", 0, 0},
    {&CLSID_CVTestContentDecoder, &comCreateInstance<TestContentDecoder>, "Corvane test content decoder", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

// Only the class table is passed, so these classes join no category.
CVComDllInfo g_dllInfo(kClasses);

}  // namespace

CV_COM_MODULE(g_dllInfo)
