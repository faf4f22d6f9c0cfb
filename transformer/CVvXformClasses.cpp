/*
 * Ties a constant table of class ids and creators to the module's server object, whose attach hook
 * fills the transformer registry and whose detach hook empties it. The table function and the
 * base-class constructor are given the same static rows, so both views always agree.
 */
#include "transformer/CVvXformClasses.h"

#include <new>

#include "foundation/com/CVInterfaces.h"
#include "foundation/support/CVStatus.h"
#include "transformer/transforms/TransformerRegistry.h"

namespace Corvane {

namespace {

// xformClassTable returns a bare pointer without a count, so the null row is what marks the end;
// new rows go above it.
const CVComClassEntry kClasses[] = {
    {&CLSID_CVWatermarkerContentImp, &createWatermarkerImp, "Corvane Watermarker Content Imp", 0, 0},
    {&CLSID_CVMultibandSelectorContentImp, &createMultibandSelectorImp, "Corvane Multiband Selector Content Imp", 0,
     0},
    {&CLSID_CVResamplerContentImp, &createResamplerImp, "Corvane Resampler Content Imp", 0, 0},
    {&CLSID_CVPixelReplacerContentImp, &createPixelReplacerImp, "Corvane Pixel Replacer Content Imp", 0, 0},
    {&CLSID_CVPersistantPixelCache, &createPersistantPixelCache, "Persistant Pixel Cache", 0, 0},
    {&CLSID_CVTransposerContentImp, &createTransposerImp, "Corvane Transposer Content Imp", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

const CVComClassEntry* xformClassTable() { return kClasses; }

// A null fill is replaced here, so onProcessAttach can call m_fill without a check.
MyDllInfo::MyDllInfo(RegistryFiller fill)
    : CVComDllInfo(kClasses), m_fill(fill ? fill : &registerColorSpaceTransformerFactories) {}

HRESULT MyDllInfo::onProcessAttach() {
  // The filler throws CVUtilException(8) when a factory cannot be made; an
  // exception must not leave the module's load, and a half-filled registry
  // must not stay behind.
  try {
    m_fill();
    return S_OK;
  } catch (const CVUtilException& e) {
    clearColorSpaceTransformerFactories();
    // Only the out-of-memory status keeps its meaning; every other library status becomes E_FAIL.
    return e.getStatus() == CV_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
  } catch (const std::bad_alloc&) {
    clearColorSpaceTransformerFactories();
    return E_OUTOFMEMORY;
  } catch (...) {
    clearColorSpaceTransformerFactories();
    return E_FAIL;
  }
}

HRESULT MyDllInfo::onProcessDetach() {
  clearColorSpaceTransformerFactories();
  return S_OK;
}

}  // namespace Corvane
