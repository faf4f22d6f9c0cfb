#include "renderengine/com/CVvMemoryObject.h"

#include <cstring>

namespace Corvane {

HRESULT CVvMemoryObject::create(const void* bytes, uint32_t length, ICVMemoryObject** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  CVvMemoryObject* object = new (std::nothrow) CVvMemoryObject();
  if (object == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = object->SetData(bytes, length);
  if (FAILED(hr)) {
    object->Release();
    return hr;
  }
  *out = object;  // the creation's reference
  return S_OK;
}

HRESULT CVvMemoryObject::createText(const char* text, ICVMemoryObject** out) {
  if (text == nullptr) {
    if (out != nullptr) *out = nullptr;
    return E_INVALIDARG;
  }
  size_t n = std::strlen(text) + 1;
  if (n > UINT32_MAX) return E_INVALIDARG;
  return create(text, (uint32_t)n, out);
}

}  // namespace Corvane
