#include "renderengine/com/CVvMemoryObject.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Corvane {

CVvMemoryObject::~CVvMemoryObject() { clear(); }

void CVvMemoryObject::clear() {
  if (m_data != nullptr) explicit_bzero(m_data, m_size);
  std::free(m_data);
  m_data = nullptr;
  m_size = 0;
}

HRESULT CVvMemoryObject::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVMemoryObject)) return answer(static_cast<ICVMemoryObject*>(this), out);
  return CVComUnknown::queryOwnInterface(iid, out);
}

HRESULT CVvMemoryObject::SetData(const void* bytes, uint32_t length) {
  clear();
  if (bytes == nullptr) return S_OK;
  // A block even for no bytes, so that the pointer tells "data" from "none".
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(length != 0 ? length : 1));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, bytes, length);
  m_data = copy;
  m_size = length;
  return S_OK;
}

HRESULT CVvMemoryObject::GetData(void** bytes, uint32_t* length) {
  if (bytes == nullptr || length == nullptr) return E_INVALIDARG;
  *bytes = m_data;
  *length = m_size;
  return S_OK;
}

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
