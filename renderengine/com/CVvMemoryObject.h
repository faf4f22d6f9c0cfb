// The memory object of the system (CLSID_CVMemoryObject): one byte buffer
// behind ICVMemoryObject. URLs, extensions, file names, credentials and MIME
// types travel in it between the engine, the data sources and the decoders
// of every component; texts are stored with their NUL, so the data pointer
// serves as a C string. It never throws: a copy that cannot be allocated
// leaves it empty and answers E_OUTOFMEMORY; null bytes empty it (S_OK,
// whatever the length). Since credentials pass through it, the bytes are
// wiped before their block is freed.
#pragma once

#include <cstdint>

#include "foundation/com/CVvMallocMemoryObject.h"

namespace Corvane {

class CVvMemoryObject : public CVvMallocMemoryObject {
 public:
  CVvMemoryObject() : CVvMallocMemoryObject(true) { setWipeOnFree(true); }

  // A new object's ICVMemoryObject with one reference, holding a copy of the
  // bytes (or of text and its NUL).
  static HRESULT create(const void* bytes, uint32_t length, ICVMemoryObject** out);
  static HRESULT createText(const char* text, ICVMemoryObject** out);
  // The same made by class id through COM, as components make the objects
  // they hand to others (whichever module serves CLSID_CVMemoryObject): the
  // creation's failure as it is, E_OUTOFMEMORY when the copy fails.
  static HRESULT createTextByClassId(const char* text, ICVMemoryObject** out);
};

}  // namespace Corvane
