/*
 * Replaces pixels that equal a given value in decoded buffers, and merges buffers by a key pixel.
 * A decode runs in three stages: Decode compares the stored pair with the request's pixel size,
 * DecodeAndReplace lets the base fill the buffer, and ReplacePixels walks it in place.
 * SetReplacement has to store the pair before Decode is asked for pixels, because ReplacePixels
 * refuses a null "to". Callers of DecodeAndReplace and ReplacePixels bring their own values and
 * must size them to the record's pixel themselves.
 */
#include "transformer/CVvPixelReplacerImp.h"

#include <cstring>
#include <new>

#include "transformer/CVvBufferUtils.h"
#include "transformer/CVvMergeBuffers.h"
#include "transformer/CVvXformClasses.h"

namespace Corvane {

namespace {

// Bytes of one sample as pixel values count them.
int64_t valueBytesPerSample(int32_t bitsPerSample) { return bitsPerSample > 0 ? (bitsPerSample + 7) / 8 : 0; }

// The replacement walk for pixels of N bytes (0: any size), so that the
// common sizes compare and copy without a library call per pixel.
template <size_t N>
void replaceRows(const CVvDecodeBufConfig& r, int64_t W, int64_t H, int64_t step, size_t pixelBytes,
                 const void* from, const void* to) {
  const size_t n = N ? N : pixelBytes;
  for (int64_t y = 0; y < H; ++y) {
    // Each row starts afresh from rowBytes, so padding after the last pixel is never compared or
    // written.
    uint8_t* p = r.buffer + y * (int64_t)r.layout.rowBytes;
    for (int64_t i = 0; i < W; ++i, p += step)
      if (from == nullptr || std::memcmp(p, from, n) == 0) std::memcpy(p, to, n);
  }
}

// A merge's result as an HRESULT: failures pass, statuses get 0x80040000.
HRESULT mergeResult(int status) { return status < 0 ? (HRESULT)status : bufferStatusToHResult(status); }

// The slot is emptied first, so on false it holds nothing and its size is 0; pointer and size
// always agree.
bool copyValue(std::unique_ptr<uint8_t[]>& slot, size_t& slotSize, const void* value, size_t n) {
  slot.reset();
  slotSize = 0;
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[n]);
  if (!copy) return false;
  std::memcpy(copy.get(), value, n);
  slot = std::move(copy);
  slotSize = n;
  return true;
}

}  // namespace

HRESULT CVvPixelReplacerImp::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // Each interface has its own base subobject, so the cast chooses the pointer the caller
  // receives. The older interface is answered through the newer one.
  if (IsEqualIID(iid, IID_ICVPixelReplacer) || IsEqualIID(iid, IID_ICVPixelReplacer2))
    return answer(static_cast<ICVPixelReplacer2*>(this), out);
  if (IsEqualIID(iid, IID_ICVPixelReplacerImp)) return answer(static_cast<ICVPixelReplacerImp*>(this), out);
  return CVvCapturedPropsFilter::queryOwnInterface(iid, out);
}

HRESULT CVvPixelReplacerImp::Decode(CVvDecodeBufConfig* config, int32_t quality, CVvDecodeProgress* reserved) {
  if (config != nullptr && m_to) {
    // The stored values hold one pixel of SetReplacement's layout; a record
    // of another pixel size would be compared and written past them.
    const int64_t pixelBytes = valueBytesPerSample(config->layout.bitsPerSample) * config->layout.samples;
    // Checked before the base decodes, so a mismatch costs no decode; it applies at quality 0 too.
    // A pair stored for three 8-bit samples holds 3 bytes, and a request with four such samples
    // needs 4 and is refused.
    if (pixelBytes != (int64_t)m_toSize || (m_from && pixelBytes != (int64_t)m_fromSize)) {
      logger().error("CVvPixelReplacerImp::Decode: the replacement holds %d bytes per pixel, the request %d",
                     (int)m_toSize, (int)pixelBytes);
      return E_INVALIDARG;
    }
  }
  return DecodeAndReplace(config, m_from.get(), m_to.get(), quality, reserved);
}

HRESULT CVvPixelReplacerImp::DecodeAndReplace(CVvDecodeBufConfig* config, const void* from, const void* to,
                                              int32_t quality, CVvDecodeProgress* reserved) {
  const HRESULT hr = CVvCapturedPropsFilter::Decode(config, quality, reserved);
  // After a failure the buffer may hold no valid pixels, so nothing is replaced.
  if (FAILED(hr)) return hr;
  // Quality 0 only agrees the record with the content: there are no pixels.
  if (quality == 0) return hr;
  return ReplacePixels(config, from, to);
}

HRESULT CVvPixelReplacerImp::ReplacePixels(CVvDecodeBufConfig* config, const void* from, const void* to) {
  if (config == nullptr || to == nullptr) return E_INVALIDARG;
  const CVvPixelLayout& l = config->layout;
  // A pixel is compared as one block of bytes, which requires its samples to lie next to each
  // other.
  if (l.order != engineOrderCode(CVvOrder::Pixel)) return E_INVALIDARG;
  // Bits round up to whole bytes, so 12-bit samples count as 2 bytes each and must lie in a 2-byte
  // data type.
  const int64_t b = valueBytesPerSample(l.bitsPerSample);
  const int64_t W = truncatedPixels(config->width), H = truncatedPixels(config->height);
  // Values are as wide as the record's samples, pixels do not overlap, and
  // every row holds its pixels.
  if (b == 0 || b != getSampleSize(l.dataType) || l.stride < l.samples || !recordIsWalkable(*config, W))
    return E_INVALIDARG;
  const size_t pixelBytes = (size_t)(b * l.samples);
  // The step can exceed the pixel: three 16-bit samples with a stride of 4 give pixelBytes 6 and
  // step 8, and the spare 2 bytes are neither compared nor changed.
  const int64_t step = (int64_t)l.stride * b;
  switch (pixelBytes) {
    case 1: replaceRows<1>(*config, W, H, step, pixelBytes, from, to); break;
    case 2: replaceRows<2>(*config, W, H, step, pixelBytes, from, to); break;
    case 3: replaceRows<3>(*config, W, H, step, pixelBytes, from, to); break;
    case 4: replaceRows<4>(*config, W, H, step, pixelBytes, from, to); break;
    case 6: replaceRows<6>(*config, W, H, step, pixelBytes, from, to); break;
    case 8: replaceRows<8>(*config, W, H, step, pixelBytes, from, to); break;
    // Other sizes, such as 12 bytes for three 4-byte samples, take the same walk with the length
    // passed at run time.
    default: replaceRows<0>(*config, W, H, step, pixelBytes, from, to); break;
  }
  return S_OK;
}

HRESULT CVvPixelReplacerImp::OverlayPixels(CVvDecodeBufConfig* dst, const CVvDecodeBufConfig* src, const void* key) {
  // dst is both the result and the second input, so its present pixels take part in the merge.
  return mergeResult(mergeBuffers(dst, src, dst, key, CVV_MERGE_KEY_PIXEL, 0.0f));
}

// Works on the given records alone, as OverlayPixels does, so neither needs SetReplacement first.
HRESULT CVvPixelReplacerImp::MergeBuffers(CVvDecodeBufConfig* dst, const CVvDecodeBufConfig* primary,
                                          const CVvDecodeBufConfig* secondary, const void* key, int32_t mode) {
  return mergeResult(mergeBuffers(dst, primary, secondary, key, mode, 4.0f));
}

// The values are copied, so the caller may free them after the call.
HRESULT CVvPixelReplacerImp::SetReplacement(const CVvPixelLayout* layout, const void* from, const void* to) {
  if (layout == nullptr || from == nullptr || to == nullptr) return E_INVALIDARG;
  const int64_t n = valueBytesPerSample(layout->bitsPerSample) * layout->samples;
  // A bit depth or sample count of 0 or less ends here, and the upper limits keep each copy within
  // 8 bytes per sample times CVV_MAX_SAMPLES.
  if (n <= 0 || layout->samples > CVV_MAX_SAMPLES || layout->bitsPerSample > 64) return E_INVALIDARG;
  if (!copyValue(m_from, m_fromSize, from, (size_t)n)) return E_OUTOFMEMORY;
  if (!copyValue(m_to, m_toSize, to, (size_t)n)) return E_OUTOFMEMORY;
  return S_OK;
}

// outer is the controlling object when this one is created as part of a COM aggregate, and null
// otherwise.
HRESULT createPixelReplacerImp(IUnknown* outer, IUnknown** out) {
  return comCreateInstance<CVvPixelReplacerImp>(outer, out);
}

}  // namespace Corvane
