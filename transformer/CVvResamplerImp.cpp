#include "transformer/CVvResamplerImp.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVvNavigator.h"
#include "transformer/CVvBufferUtils.h"
#include "transformer/CVvXformClasses.h"

namespace Corvane {

namespace {

// The sides of a pixel count or size, rounded up and held in 32 bits.
uint32_t ceilToUint32(double v) {
  const double c = std::ceil(v);
  if (!(c > 0.0)) return 0;
  return c >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)c;
}

// Whole pixels of an image side at a magnification, as decoders count them.
double pixelsAtMag(double fullSide, double mag) { return std::ceil(fullSide * mag - 1e-7); }

bool reachesOutside(const CVvRect& q) { return q.x < 0.0 || q.y < 0.0 || q.x + q.width > 1.0 || q.y + q.height > 1.0; }

void copyState(CVvDecodeBufConfig& to, const CVvDecodeBufConfig& from) {
  to.state = from.state;
  to.decoded = from.decoded;
}

}  // namespace

HRESULT CVvResamplerImp::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVResampler)) return answer(static_cast<ICVResampler*>(this), out);
  if (IsEqualIID(iid, IID_ICVResamplerImp)) return answer(static_cast<ICVResamplerImp*>(this), out);
  if (IsEqualIID(iid, IID_ICVDimsAtMag)) return answer(static_cast<ICVDimsAtMag*>(this), out);
  if (IsEqualIID(iid, IID_ICVResamplerConfig)) return answer(static_cast<ICVResamplerConfig*>(this), out);
  return CVvCapturedPropsFilter::queryOwnInterface(iid, out);
}

void CVvResamplerImp::onCapture(ICVContentImp* imp, const CVvRasterProps* props) {
  // The background pixel, in the content's layout: zeros unless the content
  // has one.
  const CVvRasterProps none = {};
  m_background.init({0.0, 0.0, 1.0, 1.0, 1.0}, props ? *props : none, false);
  if (m_background.alloc(logger().writer()) == 0) return;
  CVComRef<ICVBackgroundColor> background;
  if (SUCCEEDED(imp->FindInterface(IID_ICVBackgroundColor, background.outVoid())) && background) {
    int32_t present = 0;
    background->GetBackgroundPixel(&present, &m_background);
  }
}

void CVvResamplerImp::adjustProps(CVvRasterProps& props) {
  // Any magnification includes the octaves, which a request's check asks
  // for by their own flag.
  props.caps |= CVV_CAP_OCTAVE_MAG | CVV_CAP_ANY_MAG | CVV_CAP_STRIDE | CVV_CAP_ORDER | CVV_CAP_SAMPLE_MAP;
  // Small enough for the whole image to fit one pixel.
  const double longest = props.width > props.height ? props.width : props.height;
  if (std::isfinite(props.minMag))
    while (longest * props.minMag > 1.0) props.minMag /= 2.0;
  props.maxMag *= 8.0;
}

HRESULT CVvResamplerImp::Decode(CVvDecodeBufConfig* config, int32_t quality, CVvDecodeProgress* reserved) {
  return DecodeResampled(config, m_option, m_mode, quality, reserved);
}

HRESULT CVvResamplerImp::SetResamplingMode(int32_t mode) {
  m_mode = mode;
  return S_OK;
}

HRESULT CVvResamplerImp::SetOption(int32_t value) {
  m_option = value;
  return S_OK;
}

HRESULT CVvResamplerImp::Resample(const CVvDecodeBufConfig* src, CVvDecodeBufConfig* dst, int32_t /*option*/,
                                  int32_t mode) {
  if (src == nullptr || dst == nullptr) return E_INVALIDARG;
  if (src->layout.dataType != dst->layout.dataType) return E_INVALIDARG;
  if (mode == CVV_RESAMPLE_NEAREST || mode == CVV_RESAMPLE_BILINEAR)
    return bufferStatusToHResult(resampleBuffer(*dst, *src, mode));
  return mode == CVV_RESAMPLE_REFUSED ? E_NOTIMPL : E_INVALIDARG;
}

HRESULT CVvResamplerImp::fillBackground(CVvDecodeBufConfig& config) {
  const CVvDecodeBufConfig* pixel = &m_background;
  CVvDecodeBufConfig own;
  const CVvPixelLayout& b = m_background.layout;
  if (m_background.buffer == nullptr || b.dataType != config.layout.dataType || b.samples != config.layout.samples) {
    // The request's data type or samples differ from the content's own (a
    // signed, float or band-selected request): the content is asked for
    // its background pixel in the request's layout.
    own.initFromLayout({0.0, 0.0, 1.0, 1.0, 1.0}, config.layout);
    if (own.alloc(logger().writer()) == 0) return E_OUTOFMEMORY;
    CVComRef<ICVBackgroundColor> background;
    ICVContentImp* imp = containedImp();
    if (imp != nullptr && SUCCEEDED(imp->FindInterface(IID_ICVBackgroundColor, background.outVoid())) && background) {
      int32_t present = 0;
      if (FAILED(background->GetBackgroundPixel(&present, &own)) || !present)
        std::memset(own.buffer, 0, (size_t)own.getBufferSize());
    }
    pixel = &own;
  }
  return bufferStatusToHResult(fillWithPixel(config, *pixel));
}

HRESULT CVvResamplerImp::DecodeResampled(CVvDecodeBufConfig* config, int32_t option, int32_t mode, int32_t quality,
                                         CVvDecodeProgress* reserved) {
  if (config == nullptr) return E_INVALIDARG;
  // A mode that cannot resample fails every decode, also those that would
  // need no resampling.
  if (mode != CVV_RESAMPLE_NEAREST && mode != CVV_RESAMPLE_BILINEAR)
    return mode == CVV_RESAMPLE_REFUSED ? E_NOTIMPL : E_INVALIDARG;
  HRESULT hr = requireProps();
  if (FAILED(hr)) return hr;
  hr = validate(config, nativeLayout(), keptProps());
  if (FAILED(hr)) return hr;

  // The request in normalized coordinates.
  CVvNavigator requested;
  requested.init(keptProps());
  requested.setMag(config->mag, CVV_SPACE_SCENE, 0.5);
  requested.setRect({config->x, config->y, config->width, config->height}, CVV_SPACE_MAG);
  const CVvRect q = requested.getRect(CVV_SPACE_NORMALIZED, false);
  const bool outside = reachesOutside(q);

  // The same part of the image at the nearest magnification the content
  // serves, clipped to the image.
  ICVContentImp* imp = containedImp();
  if (imp == nullptr) return E_FAIL;  // popped since its properties were taken
  CVvRasterProps native = {};
  native.size = sizeof(CVvRasterProps);
  hr = imp->GetRasterProps(&native);
  if (FAILED(hr)) return hr;
  CVvNavigator served;
  served.init(native);
  served.setRect(q, CVV_SPACE_NORMALIZED);
  served.setMag(config->mag, CVV_SPACE_NORMALIZED, 0.5);
  served.clipSceneToImage();
  const CVvRect n = served.getRect(CVV_SPACE_NORMALIZED, false);
  const bool empty = !(n.width > 0.0) || !(n.height > 0.0);
  CVvSceneRecord src;
  served.getScene(src, CVV_SPACE_MAG, true);
  const double f = src.mag;

  // Straight through: the content serves the magnification, and the scene
  // lies inside the image (its pixels at that magnification) on both axes
  // within a pixel of the scene the content would decode.
  const double imageW = pixelsAtMag(native.width, config->mag), imageH = pixelsAtMag(native.height, config->mag);
  const double eps = 1e-6;
  const bool inside = config->x >= -eps && config->y >= -eps && config->x + config->width <= imageW + eps &&
                      config->y + config->height <= imageH + eps;
  if (inside && std::fabs(f / config->mag - 1.0) < 0.001 && std::fabs(src.x - config->x) < 1.0 &&
      std::fabs(src.y - config->y) < 1.0 && std::fabs(src.width - config->width) < 1.0 &&
      std::fabs(src.height - config->height) < 1.0) {
    CVvDecodeBufConfig direct(*config);
    direct.mag = f;
    hr = CVvCapturedPropsFilter::Decode(&direct, quality, reserved);
    if (SUCCEEDED(hr)) copyState(*config, direct);
    return hr;
  }

  // Quality 0 only agrees the records with the content: no pixels anywhere.
  if (empty) return quality == 0 ? S_OK : fillBackground(*config);

  if (!(src.width > 0.0)) src.width = 1.0;
  if (!(src.height > 0.0)) src.height = 1.0;
  CVvDecodeBufConfig work;
  work.initFromLayout(src, config->layout);
  if (quality != 0 && work.alloc(logger().writer()) == 0) return E_OUTOFMEMORY;
  hr = CVvCapturedPropsFilter::Decode(&work, quality, reserved);
  if (FAILED(hr) || quality == 0) return hr;

  if (!outside) {
    hr = Resample(&work, config, option, mode);
  } else {
    // The background everywhere, then the image's part of the scene into
    // the window of the record that it covers.
    hr = fillBackground(*config);
    if (FAILED(hr)) return hr;
    requested.clipSceneToImage();
    const CVvRect r = requested.getRect(CVV_SPACE_MAG, false);
    CVvDecodeBufConfig window(*config);
    window.x = std::floor(r.x);
    window.y = std::floor(r.y);
    window.width = std::ceil(r.width);
    window.height = std::ceil(r.height);
    int64_t v = (int64_t)(window.x - std::floor(config->x));
    int64_t a = (int64_t)(window.y - std::floor(config->y));
    if (v < 0) v = 0;
    if (a < 0) a = 0;
    // The window stays inside the pixels the record holds (those the fill
    // wrote).
    const int64_t W = truncatedPixels(config->width), H = truncatedPixels(config->height);
    if (!recordIsWalkable(*config, W)) return E_INVALIDARG;
    if (v + (int64_t)window.width > W) window.width = (double)(W - v);
    if (a + (int64_t)window.height > H) window.height = (double)(H - a);
    if (window.width < 1.0 || window.height < 1.0) {
      hr = S_OK;
    } else {
      // The window's pixel (0, 0) is the record's pixel (v, a); every band
      // keeps its map offset from there.
      const CVvPixelLayout& l = config->layout;
      const int64_t step = (int64_t)getSampleSize(l.dataType) * (l.order == engineOrderCode(CVvOrder::Pixel) ? l.stride : 1);
      window.buffer = config->buffer + v * step + a * (int64_t)l.rowBytes;
      hr = Resample(&work, &window, option, mode);
    }
  }
  if (SUCCEEDED(hr)) copyState(*config, work);
  return hr;
}

HRESULT CVvResamplerImp::GetDimsAtMag(double mag, uint32_t* width, uint32_t* height) {
  if (width == nullptr || height == nullptr) return E_INVALIDARG;
  ICVContentImp* imp = containedImp();
  if (imp == nullptr) return E_FAIL;
  if (!(mag > 0.0) || !std::isfinite(mag)) return E_INVALIDARG;
  CVvRasterProps props = {};
  props.size = sizeof(CVvRasterProps);
  const HRESULT hr = imp->GetRasterProps(&props);
  if (FAILED(hr)) return hr;
  CVvNavigator navigator;
  navigator.init(props);
  navigator.setMag(mag, CVV_SPACE_NORMALIZED, 0.5);
  const double c = navigator.getMag();
  double w0 = 0.0, h0 = 0.0;
  bool found = false;
  CVComRef<ICVDimsAtMag> dims;
  if (SUCCEEDED(imp->FindInterface(IID_ICVDimsAtMag, dims.outVoid())) && dims) {
    uint32_t w = 0, h = 0;
    if (SUCCEEDED(dims->GetDimsAtMag(c, &w, &h))) {
      w0 = w;
      h0 = h;
      found = true;
    }
  }
  if (!found) navigator.getSize(w0, h0, CVV_SPACE_MAG);
  if (mag == c) {
    *width = ceilToUint32(w0);
    *height = ceilToUint32(h0);
  } else {
    *width = ceilToUint32(mag * w0 / c);
    *height = ceilToUint32(mag * h0 / c);
  }
  return S_OK;
}

HRESULT createResamplerImp(IUnknown* outer, IUnknown** out) {
  return comCreateInstance<CVvResamplerImp>(outer, out);
}

}  // namespace Corvane
