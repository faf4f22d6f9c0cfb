/*
 * Forwards class creation to COM for in-process servers only, and joins the calling thread to the
 * multithreaded apartment.
 */
#include "foundation/com/CVComUnknown.h"
#include "platform/win32/combase.h"

namespace Corvane {

HRESULT CVComAdaptor::CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out) {
  return CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, iid, out);
}

HRESULT CVComAdaptor::Initialize() { return CoInitializeEx(nullptr, 0); }

}  // namespace Corvane
