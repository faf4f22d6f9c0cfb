// The Transposer row's creator until that class is built.
#include "transformer/CVvPassThroughImp.h"
#include "transformer/CVvXformClasses.h"

namespace Corvane {

HRESULT createTransposerImp(IUnknown* outer, IUnknown** out) {
  return comCreateInstance<CVvPassThroughImp>(outer, out);
}

}  // namespace Corvane
