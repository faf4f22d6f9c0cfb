// The memory object of the system (CLSID_CVMemoryObject): one byte buffer
// behind ICVMemoryObject. URLs, extensions, file names, credentials and MIME
// types travel in it between the engine, the data sources and the decoders
// of every component; texts are stored with their NUL, so the data pointer
// serves as a C string. It never throws: a copy that cannot be allocated
// leaves it empty and answers E_OUTOFMEMORY. Since credentials pass through
// it, the bytes are wiped before their block is freed.
#pragma once

#include <cstdint>

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"

namespace Corvane {

class CVvMemoryObject : public CVComUnknown, public ICVMemoryObject {
 public:
  CVvMemoryObject() {}
  ~CVvMemoryObject() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // Frees the held bytes; null bytes leave the object empty (S_OK whatever
  // the length), otherwise a copy of length bytes is kept.
  HRESULT STDMETHODCALLTYPE SetData(const void* bytes, uint32_t length) override;
  uint32_t STDMETHODCALLTYPE GetDataSize() override { return m_size; }
  void* STDMETHODCALLTYPE GetDataPtr() override { return m_data; }
  HRESULT STDMETHODCALLTYPE GetData(void** bytes, uint32_t* length) override;

  // A new object's ICVMemoryObject with one reference, holding a copy of the
  // bytes (or of text and its NUL).
  static HRESULT create(const void* bytes, uint32_t length, ICVMemoryObject** out);
  static HRESULT createText(const char* text, ICVMemoryObject** out);

 private:
  void clear();

  uint8_t* m_data = nullptr;
  uint32_t m_size = 0;
};

}  // namespace Corvane
