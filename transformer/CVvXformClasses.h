// The transformer component's class table and server object.
//
// The six classes are created by class id only (their CLSIDs are in
// foundation/com/CVInterfaces.h) and registered in no component category,
// so the engine never selects them; a client puts one in front of a content
// with PushContainedImp. Each row's creator lives with its class, so a class
// replaces its row's creator without touching the table; until a class is
// built its creator makes a CVvPassThroughImp.
#pragma once

#include "foundation/com/CVComModule.h"

namespace Corvane {

// Row creators, in table order. Each: E_INVALIDARG for a null out pointer
// (nulled first otherwise), E_OUTOFMEMORY, the outer unknown kept as the
// controlling unknown, the construction hook run (a failure deletes the
// object: E_FAIL), the non-delegating unknown handed out with one reference.
HRESULT createWatermarkerImp(IUnknown* outer, IUnknown** out);
HRESULT createMultibandSelectorImp(IUnknown* outer, IUnknown** out);
HRESULT createResamplerImp(IUnknown* outer, IUnknown** out);
HRESULT createPixelReplacerImp(IUnknown* outer, IUnknown** out);
HRESULT createPersistantPixelCache(IUnknown* outer, IUnknown** out);
HRESULT createTransposerImp(IUnknown* outer, IUnknown** out);

// The six rows, then the all-zero row.
const CVComClassEntry* xformClassTable();

// The server object: the class table, the module path, and the attach and
// detach hooks that fill and empty the transform library's registry of
// colour-space transformers. A registry that cannot be filled (the filler
// throws) fails the attach: the registry is emptied again and the module
// refuses its entry points.
class MyDllInfo : public CVComDllInfo {
 public:
  typedef void (*RegistryFiller)();
  // The filler is the library's registerColorSpaceTransformerFactories
  // unless a test gives another.
  explicit MyDllInfo(RegistryFiller fill = nullptr);
  HRESULT onProcessAttach() override;
  HRESULT onProcessDetach() override;

 private:
  RegistryFiller m_fill;
};

}  // namespace Corvane
