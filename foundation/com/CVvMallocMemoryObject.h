// The memory object that export plug-ins hand back: it takes over a block of
// encoded bytes and frees it with the allocator that made it.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"

namespace Corvane {

class CVvMallocMemoryObject : public CVComUnknown, public ICVMemoryObject {
 public:
  // useMalloc: the C run time's malloc and free; otherwise the library's
  // allocator (new[] and delete[]).
  explicit CVvMallocMemoryObject(bool useMalloc = true) : m_useMalloc(useMalloc) {}
  ~CVvMallocMemoryObject() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // Frees the held data and keeps a copy (null bytes just free);
  // E_OUTOFMEMORY when the copy cannot be allocated.
  HRESULT STDMETHODCALLTYPE SetData(const void* bytes, uint32_t length) override;
  uint32_t STDMETHODCALLTYPE GetDataSize() override { return m_length; }
  void* STDMETHODCALLTYPE GetDataPtr() override { return m_data; }
  HRESULT STDMETHODCALLTYPE GetData(void** bytes, uint32_t* length) override;

  // Frees the held data and takes data, which the chosen allocator made.
  void attach(uint8_t* data, uint32_t length);
  bool usesMalloc() const { return m_useMalloc; }
  // Bytes that may be credentials are overwritten before their block goes.
  void setWipeOnFree(bool wipe) { m_wipe = wipe; }

 private:
  void freeData();

  uint8_t* m_data = nullptr;
  uint32_t m_length = 0;
  bool m_useMalloc;
  bool m_wipe = false;
};

// The text a memory object holds: its bytes up to the first NUL or to the
// end of the object, whichever comes first; "" for null or an empty object.
// Throws std::bad_alloc when the copy cannot be made.
std::string memoryObjectText(ICVMemoryObject* object);

}  // namespace Corvane
