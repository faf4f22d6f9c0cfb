// A memory object for tests, registered under CLSID_CVMemoryObject by the
// test module libcvtest_memobj.so until the rendering engine's class exists.
#pragma once

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"

namespace Corvane {
namespace testing {

class CVTestMemoryObject : public CVComUnknown, public ICVMemoryObject {
 public:
  CVTestMemoryObject() {}
  ~CVTestMemoryObject() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  HRESULT STDMETHODCALLTYPE SetData(const void* bytes, uint32_t length) override;
  uint32_t STDMETHODCALLTYPE GetDataSize() override { return m_size; }
  void* STDMETHODCALLTYPE GetDataPtr() override { return m_data; }
  HRESULT STDMETHODCALLTYPE GetData(void** bytes, uint32_t* length) override;

 private:
  void clear();
  uint8_t* m_data = nullptr;
  uint32_t m_size = 0;
};

// A new memory object holding a copy of bytes: by class id through COM when
// byClsid is set (as components do), else made directly.
HRESULT newMemoryObject(const void* bytes, uint32_t length, ICVMemoryObject** out, bool byClsid);
// The same for a text with its NUL.
HRESULT newTextObject(const char* text, ICVMemoryObject** out, bool byClsid);

}  // namespace testing
}  // namespace Corvane
