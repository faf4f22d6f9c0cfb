// libcvtest_component.so: two classes in the test category. The decoder-like
// class has two interface parts (the second reached through an adjusting
// entry point); the exporter-like one has a keychain part.
#include <cstring>
#include <string>

#include "CVTestComponent.h"
#include "foundation/com/CVComModule.h"
#include "foundation/com/CVInterfaces.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

// Builds a loadable COM module from two small classes and two tables. The class table pairs each
// class id with a creator function, and the category table holds what registration writes for each
// class. Both go into g_dllInfo, which the closing macro ties to the module's entry points. Each
// class answers for its own interfaces first and leaves other ids to CVComUnknown.
class TestDecoder : public CVComUnknown, public ICVTransportFormat, public ICVDataSourceInfo {
 public:
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    // The cast selects the base subobject whose vtable matches the requested id; a pointer to
    // another base would make the caller use the wrong vtable.
    if (IsEqualIID(iid, IID_ICVTransportFormat)) return answer(static_cast<ICVTransportFormat*>(this), out);
    if (IsEqualIID(iid, IID_ICVDataSourceInfo)) return answer(static_cast<ICVDataSourceInfo*>(this), out);
    return CVComUnknown::queryOwnInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE SetTransportFormat(const char* format) override {
    m_format = format ? format : "jpeg";
    return S_OK;
  }
  const char* STDMETHODCALLTYPE GetTransportFormat() override { return m_format.c_str(); }
  // Returns the transport format, so a test can set "png" through one interface and read it back
  // through the other, proving that both reach the same object.
  const char* STDMETHODCALLTYPE GetName() override { return m_format.c_str(); }
  HRESULT STDMETHODCALLTYPE GetSize(uint32_t* low, uint32_t* high) override {
    *low = 1;
    *high = 0;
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
  std::string m_format = "jpeg";
};

class TestExporter : public CVComUnknown, public ICVKeychain {
 public:
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (IsEqualIID(iid, IID_ICVKeychain)) return answer(static_cast<ICVKeychain*>(this), out);
    return CVComUnknown::queryOwnInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE GetCredentials(ICVMemoryObject** out) override {
    // A null out is tolerated here, and the result is E_NOTIMPL either way.
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
};

const CVComClassEntry kClasses[] = {
    {&CLSID_CVTestDecoder, &comCreateInstance<TestDecoder>, kTestDecoderName, 0, 0},
    {&CLSID_CVTestExporter, &comCreateInstance<TestExporter>, kTestExporterName, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

// Both rows name the same category, so its registered value lists both class ids. The all-null row
// ends the table.
const CVComCategoryEntry kCategories[] = {
    {&CLSID_CVTestDecoder, &CATID_CVTestComponents, kTestCategoryName, "tst;tsx", "image/x-cvtest", nullptr, nullptr,
     false},
    // No description on purpose: its "mime" must still be written.
    {&CLSID_CVTestExporter, &CATID_CVTestComponents, kTestCategoryName, "tsx", nullptr, nullptr, "image/x-cvtsx",
     true},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

CVComDllInfo g_dllInfo(kClasses, kCategories);

}  // namespace

CV_COM_MODULE(g_dllInfo)
