/*
 * Implements a memory object that owns a malloc'ed copy of its bytes, and the helpers that create
 * and fill one. SetData and the destructor both go through clear, so a block is wiped before it is
 * replaced or dropped.
 */
#include "support/CVTestMemoryObject.h"

#include <cstdlib>
#include <cstring>

namespace Corvane {
namespace testing {

CVTestMemoryObject::~CVTestMemoryObject() { clear(); }

void CVTestMemoryObject::clear() {
  // The bytes may be a password: they are wiped before the block goes back.
  if (m_data != nullptr) explicit_bzero(m_data, m_size);
  std::free(m_data);
  m_data = nullptr;
  m_size = 0;
}

HRESULT CVTestMemoryObject::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVMemoryObject)) return answer(static_cast<ICVMemoryObject*>(this), out);
  return CVComUnknown::queryOwnInterface(iid, out);
}

// The old contents go first, so they are lost even when the allocation fails. Null bytes leave the
// object empty and count as success, whatever the length.
HRESULT CVTestMemoryObject::SetData(const void* bytes, uint32_t length) {
  clear();
  if (bytes == nullptr) return S_OK;
  // malloc(0) may return null, which would look like running out of memory, so an empty copy still
  // asks for one byte.
  m_data = static_cast<uint8_t*>(std::malloc(length ? length : 1));
  if (m_data == nullptr) return E_OUTOFMEMORY;
  std::memcpy(m_data, bytes, length);
  m_size = length;
  return S_OK;
}

// Hands out the object's own block, not a copy; the pointer holds until the next SetData or the
// object's destruction.
HRESULT CVTestMemoryObject::GetData(void** bytes, uint32_t* length) {
  if (bytes == nullptr || length == nullptr) return E_INVALIDARG;
  *bytes = m_data;
  *length = m_size;
  return S_OK;
}

HRESULT newMemoryObject(const void* bytes, uint32_t length, ICVMemoryObject** out, bool byClsid) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  ICVMemoryObject* object = nullptr;
  HRESULT hr;
  if (byClsid) {
    hr = CVComAdaptor::CreateInstance(CLSID_CVMemoryObject, nullptr, IID_ICVMemoryObject,
                                      reinterpret_cast<void**>(&object));
  } else {
    IUnknown* unknown = nullptr;
    hr = comCreateInstance<CVTestMemoryObject>(nullptr, &unknown);
    if (SUCCEEDED(hr)) {
      hr = unknown->QueryInterface(IID_ICVMemoryObject, reinterpret_cast<void**>(&object));
      // The creation reference is dropped whether or not the query succeeded; on success, object
      // keeps its own.
      unknown->Release();
    }
  }
  if (FAILED(hr)) return hr;
  hr = object->SetData(bytes, length);
  if (FAILED(hr)) {
    object->Release();
    return hr;
  }
  *out = object;
  return S_OK;
}

HRESULT newTextObject(const char* text, ICVMemoryObject** out, bool byClsid) {
  if (text == nullptr) return E_INVALIDARG;
  return newMemoryObject(text, (uint32_t)std::strlen(text) + 1, out, byClsid);
}

}  // namespace testing
}  // namespace Corvane
