/*
 * Turns a list of file paths into raster layers on a map. The list owns its strings as BSTRs, the
 * form COM takes, and addLayersToMap only borrows them.
 */
#include "browsecommand/command/CVAddLayers.h"

#include <new>
#include <stdexcept>

#include "browsecommand/status/CVStatusCatalogue.h"
#include "foundation/com/CVComPtrUtil.h"
#include "platform/win32/combase.h"

namespace Corvane {

namespace {

constexpr CV_STATUS kMissingArgument = 3;  // no list or no map

}  // namespace

// SysFreeString accepts null, so entries without a path need no test.
CVLayerPathList::~CVLayerPathList() {
  for (BSTR s : m_entries) SysFreeString(s);
}

bool CVLayerPathList::reserve(size_t count) {
  try {
    m_entries.reserve(count);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

bool CVLayerPathList::add(const char* path) {
  BSTR s = nullptr;
  // A null path leaves s null and is appended as such; only a failed conversion of a real path is
  // an error.
  if (path && !(s = bstrFromUtf8(path))) return false;
  try {
    m_entries.push_back(s);
  } catch (const std::bad_alloc&) {
    // The list did not take the string, so it is freed here.
    SysFreeString(s);
    return false;
  }
  return true;
}

CV_STATUS addLayersToMap(const CVLayerPathList* paths, IMap* map) {
  if (!paths || !map) return kMissingArgument;
  // One class factory is obtained up front and makes every layer.
  CVComRef<IClassFactory> factory;
  if (FAILED(CoGetClassObject(CLSID_RasterLayer, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.outVoid())) ||
      !factory.get())
    return CV_BROWSE_ARCOBJECT;
  bool passedOver = false;
  for (size_t i = 0; i < paths->size(); ++i) {
    BSTR path = paths->at(i);
    if (!path) {
      passedOver = true;
      continue;
    }
    CVComRef<IRasterLayer> layer;
    if (FAILED(factory->CreateInstance(nullptr, IID_IRasterLayer, layer.outVoid())) || !layer.get())
      return CV_BROWSE_ARCOBJECT;
    if (layer->CreateFromFilePath(path) != S_OK) return CV_BROWSE_LAYER_NOT_CREATED;
    VARIANT_BOOL valid = VARIANT_FALSE;
    // Creation can succeed and still leave a layer that is not valid, so both are checked before
    // the map sees it.
    if (FAILED(layer->get_Valid(&valid)) || valid == VARIANT_FALSE) return CV_BROWSE_LAYER_NOT_CREATED;
    if (map->AddLayer(layer.get()) != S_OK) return CV_BROWSE_LAYER_NOT_ADDED;
  }
  return passedOver ? (CV_STATUS)CV_BROWSE_LAYER_NOT_CREATED : (CV_STATUS)CV_OK;
}

}  // namespace Corvane
