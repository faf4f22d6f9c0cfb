// The base of the transformer's filters that answer decodes of geographic
// rectangles. It forwards the contained content's georeferencing
// (ICVGeoSpatialInfo), keeps a resampling mode (ICVResamplerConfig) and
// decodes a rectangle in the content's own coordinates into a caller's
// buffer of any size (ICVGeoRaster::DecodeGeoRect).
//
// DecodeGeoRect never reprojects: a requested spatial reference that is not
// the content's gives 0x80041281. The rectangle is decoded through this
// object's own GetRasterProps and Decode, so a subclass (the pixel cache)
// serves it its own way, at the magnification the rectangle needs to fill
// the buffer; when that scene is not exactly the buffer's size, it is
// decoded into a buffer of its own and resampled in the stored mode. A
// resample that fails is the call's failure: the caller's buffer is never
// reported as filled when it was not.
//
// The class is a base only: no class table row creates it.
#pragma once

#include <cstdint>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVvContentBase.h"

namespace Corvane {

// The requested and the content's spatial references differ.
constexpr HRESULT CVV_E_SPATIAL_REFERENCE_MISMATCH = (HRESULT)0x80041281;

class CVvGeoContentBase : public CVvContentBase,
                          public ICVGeoRaster,
                          public ICVGeoSpatialInfo,
                          public ICVResamplerConfig {
 public:
  CVvGeoContentBase() {}
  ~CVvGeoContentBase() override {}
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // ICVGeoRaster. geoRect is (origin x, origin y, width, height) in the
  // content's coordinates; finalBuf gives the output size, layout and
  // buffer (its x, y and magnification are not read). E_INVALIDARG without
  // a rectangle, a record, its buffer, or with a rectangle or record of no
  // size; E_FAIL without a contained imp or for a content whose resolution
  // is 0; 0x80041281 when srs and the content's reference differ (either
  // null decodes whatever the content's reference); E_OUTOFMEMORY; else the
  // first failing call's result, a failed resample as its status with
  // 0x80040000 set.
  HRESULT STDMETHODCALLTYPE DecodeGeoRect(const double geoRect[4], ICVGeoSpatialReference* srs,
                                          CVvDecodeBufConfig* finalBuf, void* reserved) override;

  // ICVGeoSpatialInfo: the contained chain's answer (found with
  // FindInterface); E_FAIL without a contained imp.
  HRESULT STDMETHODCALLTYPE GetSpatialDomain(CVvSpatialDomain* domain) override;
  HRESULT STDMETHODCALLTYPE GetSpatialReference(ICVGeoSpatialReference** reference) override;

  // ICVResamplerConfig: 0 nearest neighbour, 1 bilinear; any value is
  // stored (a mode that the buffer functions do not know fails the
  // resampling step of DecodeGeoRect).
  HRESULT STDMETHODCALLTYPE SetResamplingMode(int32_t mode) override;
  int32_t STDMETHODCALLTYPE GetResamplingMode() override { return m_resamplingMode; }

  // True when both are null, or both have equal system identifier texts,
  // or else both have equal WKT texts (byte for byte); false otherwise.
  virtual bool isSameSpatialReference(ICVGeoSpatialReference* a, ICVGeoSpatialReference* b);

 private:
  // The contained chain's ICVGeoSpatialInfo: E_FAIL without a contained
  // imp, else the lookup's failure.
  HRESULT containedGeoInfo(CVComRef<ICVGeoSpatialInfo>& info);

  int32_t m_resamplingMode = 0;
};

}  // namespace Corvane
