/*
 * Builds memory objects already filled with a copy or text, either directly or through COM class
 * creation. On success the caller receives one reference to release; when filling fails, that
 * reference is dropped here and the output stays null.
 */
#include "renderengine/com/CVvMemoryObject.h"

#include <cstring>

#include "foundation/com/CVComUnknown.h"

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
  // The terminating zero is stored too, so "abc" takes 4 bytes; the length must then fit the
  // 32-bit count of SetData.
  size_t n = std::strlen(text) + 1;
  if (n > UINT32_MAX) return E_INVALIDARG;
  return create(text, (uint32_t)n, out);
}

HRESULT CVvMemoryObject::createTextByClassId(const char* text, ICVMemoryObject** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (text == nullptr) return E_INVALIDARG;
  const size_t n = std::strlen(text) + 1;
  if (n > UINT32_MAX) return E_INVALIDARG;
  ICVMemoryObject* object = nullptr;
  HRESULT hr = CVComAdaptor::CreateInstance(CLSID_CVMemoryObject, nullptr, IID_ICVMemoryObject,
                                            reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return hr;
  // Guards the SetData call against a creation that reports success without delivering an object.
  if (object == nullptr) return E_FAIL;
  hr = object->SetData(text, (uint32_t)n);
  if (FAILED(hr)) {
    object->Release();
    return hr;
  }
  *out = object;
  return S_OK;
}

}  // namespace Corvane
