/*
 * Copies two optional texts into a COM object and hands it out with its first reference. create
 * turns the constructor's exception into a status, so its callers see an HRESULT.
 */
#include "foundation/com/CVvGeoSpatialRefInst.h"

#include <new>

#include "foundation/support/CVStatus.h"

namespace Corvane {

CVvGeoSpatialRefInst::CVvGeoSpatialRefInst(const char* srs, const char* wkt) {
  try {
    // The flags keep null apart from an empty text: "" comes back as "", null as null.
    if (wkt != nullptr) {
      m_wkt.assign(wkt);
      m_hasWkt = true;
    }
    if (srs != nullptr) {
      m_srs.assign(srs);
      m_hasSrs = true;
    }
  } catch (const std::bad_alloc&) {
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
}

HRESULT CVvGeoSpatialRefInst::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVGeoSpatialReference)) return answer(static_cast<ICVGeoSpatialReference*>(this), out);
  return CVComUnknown::queryOwnInterface(iid, out);
}

HRESULT CVvGeoSpatialRefInst::create(const char* srs, const char* wkt, ICVGeoSpatialReference** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  CVvGeoSpatialRefInst* object = nullptr;
  try {
    // nothrow covers only the object's own block; a failed text copy throws instead, and the
    // language then frees that block.
    object = new (std::nothrow) CVvGeoSpatialRefInst(srs, wkt);
  } catch (const CVUtilException&) {
    object = nullptr;
  }
  if (object == nullptr) return E_OUTOFMEMORY;
  *out = object;  // the creation's reference
  return S_OK;
}

}  // namespace Corvane
