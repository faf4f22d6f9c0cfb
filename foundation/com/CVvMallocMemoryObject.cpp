/*
 * Holds one block of bytes for COM callers and frees it with the allocator chosen at construction.
 * SetData stores a copy and attach takes over a block; both replace old data through freeData,
 * which the destructor also uses.
 */
#include "foundation/com/CVvMallocMemoryObject.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace Corvane {

CVvMallocMemoryObject::~CVvMallocMemoryObject() { freeData(); }

HRESULT CVvMallocMemoryObject::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVMemoryObject)) return answer(static_cast<ICVMemoryObject*>(this), out);
  return CVComUnknown::queryOwnInterface(iid, out);
}

void CVvMallocMemoryObject::freeData() {
  if (m_data != nullptr) {
    // The wipe has to precede the free, and explicit_bzero is used because a plain memset here
    // could be optimised away.
    if (m_wipe) explicit_bzero(m_data, m_length);
    if (m_useMalloc)
      std::free(m_data);
    else
      delete[] m_data;
  }
  m_data = nullptr;
  m_length = 0;
}

HRESULT CVvMallocMemoryObject::SetData(const void* bytes, uint32_t length) {
  // The old block goes first, so after E_OUTOFMEMORY the object is empty.
  freeData();
  if (bytes == nullptr) return S_OK;
  const size_t n = length ? length : 1;  // a block even for no bytes, so that the pointer says "data"
  uint8_t* copy = m_useMalloc ? static_cast<uint8_t*>(std::malloc(n)) : new (std::nothrow) uint8_t[n];
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, bytes, length);
  m_data = copy;
  m_length = length;
  return S_OK;
}

// Hands out the held pointer itself, which lasts only until the data is replaced or the object
// destroyed.
HRESULT CVvMallocMemoryObject::GetData(void** bytes, uint32_t* length) {
  if (bytes == nullptr || length == nullptr) return E_INVALIDARG;
  *bytes = m_data;
  *length = m_length;
  return S_OK;
}

void CVvMallocMemoryObject::attach(uint8_t* data, uint32_t length) {
  // Freeing here would leave m_data dangling, so only the length changes.
  if (data == m_data) {
    m_length = length;
    return;
  }
  freeData();
  m_data = data;
  m_length = data ? length : 0;
}

std::string memoryObjectText(ICVMemoryObject* object) {
  if (object == nullptr) return std::string();
  const char* bytes = static_cast<const char*>(object->GetDataPtr());
  if (bytes == nullptr) return std::string();
  // The size bounds the search, so a text without a NUL is not read past its end.
  return std::string(bytes, strnlen(bytes, object->GetDataSize()));
}

}  // namespace Corvane
