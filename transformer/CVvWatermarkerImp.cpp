#include "transformer/CVvWatermarkerImp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "transformer/CVvBufferUtils.h"
#include "transformer/CVvXformClasses.h"
#include "transformer/transforms/TransformerRegistry.h"

namespace Corvane {

namespace {

// Converts W x H pixels of the watermark into dst at target through the
// registry's transformer for the pair; false when there is none.
bool stamp(const CVvDecodeBufConfig& watermark, const ImageBufferInfo& watermarkInfo, uint8_t* target,
           const CVvDecodeBufConfig& dst, const ImageBufferInfo& dstInfo, int W, int H) {
  std::unique_ptr<ImageTransformer> transformer(findColorSpaceTransformer(dstInfo, watermarkInfo));
  if (!transformer) return false;
  transformer->setInput(watermark.buffer, W, H, watermark.layout.rowBytes, watermarkInfo);
  transformer->setOutput(target, W, H, dst.layout.rowBytes, dstInfo);
  transformer->transform();
  return true;
}

}  // namespace

HRESULT CVvWatermarkerImp::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVWatermarkerImp)) return answer(static_cast<ICVWatermarkerImp*>(this), out);
  if (IsEqualIID(iid, IID_ICVWatermarker)) return answer(static_cast<ICVWatermarker*>(this), out);
  return CVvContentBase::queryOwnInterface(iid, out);
}

HRESULT CVvWatermarkerImp::Decode(CVvDecodeBufConfig* config, int32_t quality, CVvDecodeProgress* reserved) {
  const HRESULT hr = CVvContentBase::Decode(config, quality, reserved);
  if (FAILED(hr)) return hr;
  // Quality 0 only agrees the record with the content: there are no pixels.
  if (quality == 0) return hr;
  return ApplyWatermark(config, &m_watermark, m_mode);
}

HRESULT CVvWatermarkerImp::SetWatermark(const CVvDecodeBufConfig* watermark) {
  if (watermark == nullptr) return E_FAIL;
  const CVvPixelLayout& l = watermark->layout;
  const int64_t W = truncatedPixels(watermark->width), H = truncatedPixels(watermark->height);
  uint8_t positions[CVV_MAX_SAMPLES];
  if (watermark->buffer == nullptr || W == 0 || H == 0 || !recordIsWalkable(*watermark, W) ||
      !l.getSampleOrder(positions))
    return E_INVALIDARG;

  m_watermark = *watermark;  // borrows the caller's buffer until its own is made
  m_watermark.buffer = nullptr;
  if (m_watermark.alloc(logger().writer()) == 0) {
    m_watermark.reset();
    return E_OUTOFMEMORY;
  }
  // Row by row (by band and row for band order): the caller's rows may be
  // padded beyond the copy's.
  const int64_t rowCopy = std::min<int64_t>(m_watermark.layout.rowBytes, l.rowBytes);
  if (l.order == engineOrderCode(CVvOrder::Band)) {
    for (int b = 0; b < l.sampleCount(); ++b)
      for (int64_t j = 0; j < H; ++j)
        std::memcpy(m_watermark.computeSamplePtr(b, 0, j), watermark->computeSamplePtr(b, 0, j), (size_t)rowCopy);
  } else {
    for (int64_t j = 0; j < H; ++j)
      std::memcpy(m_watermark.buffer + j * m_watermark.layout.rowBytes, watermark->buffer + j * l.rowBytes,
                  (size_t)rowCopy);
  }
  return S_OK;
}

HRESULT CVvWatermarkerImp::SetStampMode(int32_t mode) {
  if (mode != 0) return E_INVALIDARG;
  m_mode = mode;
  return S_OK;
}

HRESULT CVvWatermarkerImp::ApplyWatermark(CVvDecodeBufConfig* dst, const CVvDecodeBufConfig* watermark,
                                          int32_t mode) {
  if (dst == nullptr || dst->buffer == nullptr) return E_INVALIDARG;
  if (watermark == nullptr || watermark->buffer == nullptr) return S_OK;
  if (mode != 0) return E_FAIL;
  const CVvPixelLayout &d = dst->layout, &w = watermark->layout;
  const int64_t dstW = truncatedPixels(dst->width), dstH = truncatedPixels(dst->height);
  const int64_t wmW = truncatedPixels(watermark->width), wmH = truncatedPixels(watermark->height);
  if (!recordIsWalkable(*dst, dstW) || !recordIsWalkable(*watermark, wmW)) return E_INVALIDARG;
  const int64_t dx = truncatedPixels(dst->width - watermark->width);
  const int64_t dy = truncatedPixels(dst->height - watermark->height);
  const int W = (int)std::min(wmW, dstW), H = (int)std::min(wmH, dstH);
  if (W == 0 || H == 0) return S_OK;
  // The pixel at (dx, dy): a pixel's step is its stride in pixel order and
  // one sample in the two others, whose maps carry the other bands.
  const int64_t sampleBytes = getSampleSize(d.dataType);
  const int64_t pixelStep = sampleBytes * (d.order == engineOrderCode(CVvOrder::Pixel) ? d.stride : 1);
  uint8_t* target = dst->buffer + dx * pixelStep + dy * (int64_t)d.rowBytes;
  try {
    ImageBufferInfo dstInfo, watermarkInfo;
    if (bufferInfoFromConfig(*dst, dstInfo) != CVV_BUFFER_OK ||
        bufferInfoFromConfig(*watermark, watermarkInfo) != CVV_BUFFER_OK)
      return E_INVALIDARG;
    if (infoNamesEverySample(*dst, dstInfo) && infoNamesEverySample(*watermark, watermarkInfo))
      return stamp(*watermark, watermarkInfo, target, *dst, dstInfo, W, H) ? S_OK : E_FAIL;
    // A space the library describes without samples of its own: the same
    // space on both sides is stamped band by band, as gray images.
    if (d.colorSpace != w.colorSpace || d.samples != w.samples) return E_FAIL;
    for (int b = 0; b < d.sampleCount(); ++b) {
      if (bandInfoFromConfig(*dst, b, dstInfo) != CVV_BUFFER_OK ||
          bandInfoFromConfig(*watermark, b, watermarkInfo) != CVV_BUFFER_OK)
        return E_INVALIDARG;
      if (!stamp(*watermark, watermarkInfo, target, *dst, dstInfo, W, H)) return E_FAIL;
    }
    return S_OK;
  } catch (const CVUtilException& e) {
    logger().error("CVvWatermarkerImp::ApplyWatermark: the transform failed [%d]", (int)e.getStatus());
    return E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
}

HRESULT createWatermarkerImp(IUnknown* outer, IUnknown** out) {
  return comCreateInstance<CVvWatermarkerImp>(outer, out);
}

}  // namespace Corvane
