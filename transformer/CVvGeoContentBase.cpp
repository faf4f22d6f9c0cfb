/*
 * Decodes a geographic rectangle into a caller's buffer and passes georeferencing questions on to
 * the contained content. DecodeGeoRect checks its arguments, asks the content for its domain and
 * reference, lets a navigator turn the rectangle into a scene and a magnification, and runs the
 * object's own Decode on that scene. A scene of the buffer's pixel size is decoded straight into
 * it; another goes through a temporary buffer and resampleBuffer, in the mode that
 * SetResamplingMode stored.
 */
#include "transformer/CVvGeoContentBase.h"

#include <cmath>
#include <cstring>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVvNavigator.h"
#include "transformer/CVvBufferUtils.h"

namespace Corvane {

namespace {

constexpr const char* kSource = "cvv_geoContentBase";

// A missing text matches nothing, not even another missing one, so two references without
// identifiers are still compared by their WKT.
bool sameText(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// Negative values pass, so a domain whose y resolution runs downwards is accepted; zero, infinity
// and NaN are not.
bool usableExtent(double v) { return std::isfinite(v) && v != 0.0; }

}  // namespace

HRESULT CVvGeoContentBase::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVGeoRaster)) return answer(static_cast<ICVGeoRaster*>(this), out);
  if (IsEqualIID(iid, IID_ICVGeoSpatialInfo)) return answer(static_cast<ICVGeoSpatialInfo*>(this), out);
  if (IsEqualIID(iid, IID_ICVResamplerConfig)) return answer(static_cast<ICVResamplerConfig*>(this), out);
  return CVvContentBase::queryOwnInterface(iid, out);
}

HRESULT CVvGeoContentBase::containedGeoInfo(CVComRef<ICVGeoSpatialInfo>& info) {
  ICVContentImp* imp = containedImp();
  if (imp == nullptr) return E_FAIL;
  const HRESULT hr = imp->FindInterface(IID_ICVGeoSpatialInfo, info.outVoid());
  if (FAILED(hr)) return hr;
  // A lookup that succeeds with a null pointer becomes E_FAIL, so that callers may use info after
  // a success.
  return info ? S_OK : E_FAIL;
}

HRESULT CVvGeoContentBase::GetSpatialDomain(CVvSpatialDomain* domain) {
  CVComRef<ICVGeoSpatialInfo> info;
  const HRESULT hr = containedGeoInfo(info);
  return FAILED(hr) ? hr : info->GetSpatialDomain(domain);
}

HRESULT CVvGeoContentBase::GetSpatialReference(ICVGeoSpatialReference** reference) {
  CVComRef<ICVGeoSpatialInfo> info;
  const HRESULT hr = containedGeoInfo(info);
  return FAILED(hr) ? hr : info->GetSpatialReference(reference);
}

HRESULT CVvGeoContentBase::SetResamplingMode(int32_t mode) {
  m_resamplingMode = mode;
  return S_OK;
}

bool CVvGeoContentBase::isSameSpatialReference(ICVGeoSpatialReference* a, ICVGeoSpatialReference* b) {
  // Two nulls are equal and one null is a difference; DecodeGeoRect calls this with neither null.
  if (a == nullptr || b == nullptr) return a == b;
  if (sameText(a->GetSRS(), b->GetSRS())) return true;
  return sameText(a->GetWKT(), b->GetWKT());
}

HRESULT CVvGeoContentBase::DecodeGeoRect(const double geoRect[4], ICVGeoSpatialReference* srs,
                                         CVvDecodeBufConfig* finalBuf, void* /*reserved*/) {
  const CVLogger log = logger();
  if (finalBuf == nullptr) {
    log.log(CV_LOG_CRITICAL, CV_LOG_NULL_POINTER_FORMAT, "finalBuf", kSource, __LINE__);
    return E_INVALIDARG;
  }
  if (finalBuf->buffer == nullptr) {
    log.log(CV_LOG_CRITICAL, CV_LOG_NULL_POINTER_FORMAT, "finalBuf->pBits", kSource, __LINE__);
    return E_INVALIDARG;
  }
  ICVContentImp* imp = containedImp();
  if (imp == nullptr) {
    log.log(CV_LOG_CRITICAL, CV_LOG_NULL_POINTER_FORMAT, "getContainedImp()", kSource, __LINE__);
    return E_FAIL;
  }
  // A rectangle or an output without extent has no magnification that fits
  // one into the other.
  if (geoRect == nullptr || !usableExtent(geoRect[2]) || !usableExtent(geoRect[3]) || !std::isfinite(geoRect[0]) ||
      !std::isfinite(geoRect[1]) || truncatedPixels(finalBuf->width) < 1 || truncatedPixels(finalBuf->height) < 1) {
    log.error("CVvGeoContentBase::DecodeGeoRect: a rectangle or an output buffer without size");
    return E_INVALIDARG;
  }

  CVvRasterProps props = {};
  props.size = sizeof(CVvRasterProps);
  HRESULT hr = logCheckedResult(log, GetRasterProps(&props), "GetRasterProps(&props)", kSource, __LINE__);
  if (FAILED(hr)) return hr;

  CVComRef<ICVGeoSpatialInfo> geoInfoNative;
  hr = logCheckedResult(log, imp->FindInterface(IID_ICVGeoSpatialInfo, geoInfoNative.outVoid()),
                        "pImp->FindInterface(IID_ICVGeoSpatialInfo, (void**)&geoInfoNative)", kSource, __LINE__);
  if (FAILED(hr)) return hr;
  if (!geoInfoNative) return E_FAIL;
  CVvSpatialDomain geoDomainNative = {};
  hr = logCheckedResult(log, geoInfoNative->GetSpatialDomain(&geoDomainNative),
                        "geoInfoNative->GetSpatialDomain( &geoDomainNative )", kSource, __LINE__);
  if (FAILED(hr)) return hr;
  CVComRef<ICVGeoSpatialReference> srsNative;
  hr = logCheckedResult(log, geoInfoNative->GetSpatialReference(srsNative.out()),
                        "geoInfoNative->GetSpatialReference( &srsNative )", kSource, __LINE__);
  if (FAILED(hr)) return hr;

  // Nothing is ever reprojected.
  if (srs != nullptr && srsNative && !isSameSpatialReference(srs, srsNative.get()))
    return CVV_E_SPATIAL_REFERENCE_MISMATCH;
  if (!usableExtent(geoDomainNative.resolutionX) || !usableExtent(geoDomainNative.resolutionY)) {
    log.error("CVvGeoContentBase::DecodeGeoRect: the content's resolution is %f, %f", geoDomainNative.resolutionX,
              geoDomainNative.resolutionY);
    return E_FAIL;
  }

  CVvGeoNavigator navigator;
  navigator.init(props);
  // The output size and the content's domain go in before the zoom, which has to relate the two to
  // find a magnification.
  navigator.setSize(finalBuf->width, finalBuf->height, CVV_SPACE_MAG);
  navigator.setSpatialDomain(geoDomainNative.upperLeftX, geoDomainNative.upperLeftY, geoDomainNative.resolutionX,
                             geoDomainNative.resolutionY);
  const CVvRect rect = {geoRect[0], geoRect[1], geoRect[2], geoRect[3]};
  navigator.zoomToGeoRect(rect);
  navigator.setRect(rect, CVV_SPACE_GEO);

  // work starts as a copy of the caller's record, so data type, order and sample map carry over;
  // position, size and magnification then come from the scene.
  CVvDecodeBufConfig work(*finalBuf);
  CVvSceneRecord scene;
  navigator.getScene(scene, CVV_SPACE_MAG, true);
  work.x = scene.x;
  work.y = scene.y;
  work.width = scene.width;
  work.height = scene.height;
  work.mag = scene.mag;

  // Sizes are compared as whole pixels: a scene 512.4 wide fits a buffer 512 wide, while 511.9
  // truncates to 511 and takes the resampling path.
  if (truncatedPixels(work.width) == truncatedPixels(finalBuf->width) &&
      truncatedPixels(work.height) == truncatedPixels(finalBuf->height)) {
    // The pixels land in finalBuf's buffer, which work points into.
    hr = Decode(&work, CVV_BEST_QUALITY, nullptr);
  } else {
    // The copied pointer is cleared so that the temporary decode does not write to the caller's
    // buffer, and the row bytes are worked out anew because the scene's width may differ from the
    // buffer's.
    work.buffer = nullptr;
    work.layout.rowBytes = work.computeRowBytes();
    if (work.alloc(log.writer()) == 0) return E_OUTOFMEMORY;
    hr = Decode(&work, CVV_BEST_QUALITY, nullptr);
    if (SUCCEEDED(hr)) {
      const int status = resampleBuffer(*finalBuf, work, m_resamplingMode);
      if (status != CVV_BUFFER_OK) {
        log.error("CVvGeoContentBase::DecodeGeoRect: resampling in mode %d failed with status %d",
                  (int)m_resamplingMode, status);
        // Without this a resample that wrote nothing would pass as a success; status 3, for
        // instance, becomes 0x80040003.
        hr = bufferStatusToHResult(status);
      }
    }
  }
  if (SUCCEEDED(hr)) {
    // Only these two come back, and only on success; the caller's x, y, size and magnification
    // stay as they were given.
    finalBuf->state = work.state;
    finalBuf->decoded = work.decoded;
  }
  return hr;
}

}  // namespace Corvane
