/*
 * Shows a contained content turned clockwise by a stored angle. takeProps keeps the content's
 * properties, with the sides exchanged where the angle needs it, and a layout built from them;
 * Decode checks the caller's record against both. Decode then works out which scene of the
 * unturned image the request shows, has the content decode it into a temporary record and lets
 * Transpose turn that record into the caller's. The kept properties depend on both content and
 * angle, so a successful push and any pop mark them stale, and SetAngle takes them anew.
 */
#include "transformer/CVvTransposerImp.h"

#include <cmath>
#include <new>

#include "foundation/com/CVvNavigator.h"
#include "transformer/CVvBufferUtils.h"
#include "transformer/CVvXformClasses.h"
#include "transformer/transforms/Transposer.h"

namespace Corvane {

namespace {

// The orientation code of a turn; -1 for an angle the filter does not turn by.
int32_t orientationOf(int32_t angle) {
  switch (angle) {
    case 90: return CV_XFORM_TURN_90;
    case 180: return CV_XFORM_TURN_180;
    case 270: return CV_XFORM_TURN_270;
    default: return -1;
  }
}

bool exchangesSides(int32_t angle) { return angle == 90 || angle == 270; }

// Whole pixels of an image side at a magnification: the pixels a content
// delivers there (ceil of the product, as decoders count them).
double pixelsAtMag(double side) { return std::ceil(side - 1e-7); }

template <class T>
void turn(const CVvDecodeBufConfig& src, CVvDecodeBufConfig& dst, const ImageBufferInfo& srcInfo,
          const ImageBufferInfo& dstInfo, int32_t code) {
  Transposer<T> transposer(code);
  // Each record brings its own size and row length: for a quarter turn a 4 x 3 source goes with a
  // 3 x 4 destination, and either may have padded rows.
  transposer.setInput(src.buffer, (int)truncatedPixels(src.width), (int)truncatedPixels(src.height),
                      src.layout.rowBytes, srcInfo);
  transposer.setOutput(dst.buffer, (int)truncatedPixels(dst.width), (int)truncatedPixels(dst.height),
                       dst.layout.rowBytes, dstInfo);
  transposer.transform();
}

void turnRecord(const CVvDecodeBufConfig& src, CVvDecodeBufConfig& dst, const ImageBufferInfo& srcInfo,
                const ImageBufferInfo& dstInfo, int32_t code) {
  // Every type but Uint8 is handled as 16-bit here, so the caller must have refused the others
  // first, as Transpose does.
  if (src.layout.dataType == engineDataTypeCode(CVvDataType::Uint8))
    turn<uint8_t>(src, dst, srcInfo, dstInfo, code);
  else
    turn<uint16_t>(src, dst, srcInfo, dstInfo, code);
}

}  // namespace

HRESULT CVvTransposerImp::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // Each interface is a separate base with its own vtable, so the cast must select the matching
  // one before the pointer becomes a void*.
  if (IsEqualIID(iid, IID_ICVTransposer)) return answer(static_cast<ICVTransposer*>(this), out);
  if (IsEqualIID(iid, IID_ICVTransposerImp)) return answer(static_cast<ICVTransposerImp*>(this), out);
  return CVvContentBase::queryOwnInterface(iid, out);
}

HRESULT CVvTransposerImp::takeProps() {
  ICVContentImp* imp = containedImp();
  if (imp == nullptr) return E_FAIL;
  CVvRasterProps props = {};
  props.size = sizeof(CVvRasterProps);
  const HRESULT hr = imp->GetRasterProps(&props);
  if (FAILED(hr)) return hr;
  // Exchanged before the layout is built, so m_native describes the turned image: a 600 x 400
  // content at 90 is kept as 400 x 600. A failure above leaves the kept values untouched.
  if (exchangesSides(m_angle)) std::swap(props.width, props.height);
  m_props = props;
  CVvDecodeBufConfig whole;
  whole.init({0.0, 0.0, (double)m_props.width, (double)m_props.height, 1.0}, m_props, false);
  m_native = whole.layout;
  m_haveProps = true;
  return hr;
}

HRESULT CVvTransposerImp::GetRasterProps(CVvRasterProps* props) {
  if (props == nullptr) return E_INVALIDARG;
  // Asks the content on every call, whatever m_haveProps says, and so also renews what Decode
  // validates against.
  const HRESULT hr = takeProps();
  if (FAILED(hr)) return hr;
  if (props != &m_props) *props = m_props;
  return hr;
}

HRESULT CVvTransposerImp::PushContainedImp(ICVContentImp* imp) {
  const HRESULT hr = CVvContentBase::PushContainedImp(imp);
  // Properties kept from the former content are taken again when needed.
  if (SUCCEEDED(hr)) m_haveProps = false;
  return hr;
}

HRESULT CVvTransposerImp::PopContainedImp(ICVContentImp** imp) {
  const HRESULT hr = CVvContentBase::PopContainedImp(imp);
  // Cleared whatever the base answered, whereas a push clears it only on success.
  m_haveProps = false;
  return hr;
}

HRESULT CVvTransposerImp::Init() {
  const HRESULT hr = CVvContentBase::Init();
  if (FAILED(hr)) return hr;
  return takeProps();
}

HRESULT CVvTransposerImp::SetAngle(int32_t angle) {
  m_angle = angle;
  if (containedImp() != nullptr) takeProps();
  return S_OK;
}

HRESULT CVvTransposerImp::Decode(CVvDecodeBufConfig* config, int32_t quality, CVvDecodeProgress* reserved) {
  if (config == nullptr) return E_INVALIDARG;
  // Properties kept from another content, or none yet: take them now.
  if (!m_haveProps) {
    const HRESULT hr = takeProps();
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = validate(config, m_native, m_props);
  if (FAILED(hr)) return hr;
  if (m_angle == 0) {
    // Without a turn the content writes straight into the caller's record, and no work record is
    // needed.
    hr = CVvContentBase::Decode(config, quality, reserved);
    if (SUCCEEDED(hr)) return hr;
  }

  // The turned image's size at the request's magnification, and the scene
  // of the unturned image that the request shows.
  CVvNavigator navigator;
  navigator.init(m_props);
  navigator.setMag(config->mag, CVV_SPACE_NORMALIZED, 0.5);
  double turnedW = 0.0, turnedH = 0.0;
  navigator.getSize(turnedW, turnedH, CVV_SPACE_MAG);
  // The origins below are measured back from the far edge, so the sides must be whole pixels:
  // 300.4 becomes 301, while 300.00000001, a rounding error, stays 300.
  turnedW = pixelsAtMag(turnedW);
  turnedH = pixelsAtMag(turnedH);
  const double x = config->x, y = config->y, w = config->width, h = config->height;
  CVvSceneRecord source = {x, y, w, h, config->mag};
  // Take an unturned 600 x 400 image and a request at (10, 20) of 100 x 50. At 90 the turned image
  // is 400 x 600 and the source is (20, 400 - 110 = 290), 50 x 100. At 180 it is (600 - 110 = 490,
  // 400 - 70 = 330), 100 x 50. At 270 it is (600 - 70 = 530, 10), 50 x 100.
  switch (m_angle) {
    case 90: source = {y, turnedW - (x + w), h, w, config->mag}; break;
    case 180: source = {turnedW - (x + w), turnedH - (y + h), w, h, config->mag}; break;
    case 270: source = {turnedH - (y + h), x, h, w, config->mag}; break;
    default: break;
  }

  ICVContentImp* imp = containedImp();
  if (imp == nullptr) return E_FAIL;  // popped since its properties were taken
  // Asked for again because m_props may hold exchanged sides, while the work record must follow
  // the content's own unturned properties.
  CVvRasterProps native = {};
  native.size = sizeof(CVvRasterProps);
  hr = imp->GetRasterProps(&native);
  if (FAILED(hr)) return hr;
  CVvDecodeBufConfig work;
  work.init(source, native, false);
  if (quality != 0 && work.alloc(logger().writer()) == 0) return E_OUTOFMEMORY;
  hr = CVvContentBase::Decode(&work, quality, reserved);
  if (SUCCEEDED(hr) && quality != 0) hr = Transpose(&work, config, m_angle);
  if (SUCCEEDED(hr)) {
    // The content wrote these into the work record, so the caller sees them only through this
    // copy; a failed turn leaves the caller's as they were.
    config->state = work.state;
    config->decoded = work.decoded;
  }
  return hr;
}

HRESULT CVvTransposerImp::Transpose(const CVvDecodeBufConfig* src, CVvDecodeBufConfig* dst, int32_t angle) {
  if (src == nullptr || dst == nullptr || src->buffer == nullptr || dst->buffer == nullptr) return E_INVALIDARG;
  const CVvPixelLayout &s = src->layout, &d = dst->layout;
  const int64_t sw = truncatedPixels(src->width), sh = truncatedPixels(src->height);
  const int64_t dw = truncatedPixels(dst->width), dh = truncatedPixels(dst->height);
  if (sw * sh != dw * dh || s.colorSpace != d.colorSpace || s.samples != d.samples || s.dataType != d.dataType ||
      s.bitsPerSample != d.bitsPerSample)
    return E_INVALIDARG;
  // Tested before the sides are compared, since which sides must match depends on the angle. Angle
  // 0 has no code either and is refused.
  const int32_t code = orientationOf(angle);
  if (code < 0) return E_FAIL;
  // Both sides, not only the area: a 2 x 6 record turned into 3 x 4 would
  // be read outside its rows.
  if (exchangesSides(angle) ? (dw != sh || dh != sw) : (dw != sw || dh != sh)) return E_INVALIDARG;
  if (!recordIsWalkable(*src, sw) || !recordIsWalkable(*dst, dw)) return E_INVALIDARG;
  if (s.dataType != engineDataTypeCode(CVvDataType::Uint8) && s.dataType != engineDataTypeCode(CVvDataType::Uint16))
    return E_FAIL;
  // The library's exceptions and a failed allocation become a status here, because callers of a
  // COM method expect an HRESULT.
  try {
    // Sample order is not compared above: each record gets a description of its own.
    ImageBufferInfo srcInfo, dstInfo;
    if (bufferInfoFromConfig(*src, srcInfo) != CVV_BUFFER_OK || bufferInfoFromConfig(*dst, dstInfo) != CVV_BUFFER_OK)
      return E_INVALIDARG;
    // One pass over all samples needs both descriptions to be complete; if either falls short,
    // both records go band by band.
    if (infoNamesEverySample(*src, srcInfo) && infoNamesEverySample(*dst, dstInfo)) {
      turnRecord(*src, *dst, srcInfo, dstInfo, code);
      return S_OK;
    }
    // The library has no samples of its own for this colour space: every
    // band is turned as a gray image of its own.
    for (int b = 0; b < s.sampleCount(); ++b) {
      // The same two descriptions are refilled for each band, so five bands take five passes. A
      // failure at a later band leaves the earlier ones already written in dst.
      if (bandInfoFromConfig(*src, b, srcInfo) != CVV_BUFFER_OK || bandInfoFromConfig(*dst, b, dstInfo) != CVV_BUFFER_OK)
        return E_INVALIDARG;
      turnRecord(*src, *dst, srcInfo, dstInfo, code);
    }
    return S_OK;
  } catch (const CVUtilException& e) {
    logger().error("CVvTransposerImp::Transpose: the transform failed [%d]", (int)e.getStatus());
    return E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
}

HRESULT createTransposerImp(IUnknown* outer, IUnknown** out) {
  return comCreateInstance<CVvTransposerImp>(outer, out);
}

}  // namespace Corvane
