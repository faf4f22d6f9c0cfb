#include "foundation/com/CVComUnknown.h"
#include "platform/win32/combase.h"

namespace Corvane {

HRESULT CVComAdaptor::CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out) {
  return CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, iid, out);
}

}  // namespace Corvane
