/*
 * Narrows a contained content to a chosen list of bands. SetBands stores a caller's list, and Init
 * checks a kept list against the content or picks a default one. From then on m_count steers the
 * class: above zero it replaces the reported sample count and colour space and sends Decode to the
 * contained content's band-subset decoder, at zero the contained content's own answers pass
 * through. A client that sizes its record from GetRasterProps therefore meets the sample count
 * Decode insists on.
 */
#include "transformer/CVvMultibandSelectorImp.h"

#include <cstring>
#include <new>

#include "transformer/CVvXformClasses.h"

namespace Corvane {

namespace {

// Two bands are reported as multispectral, just as four or more are.
int32_t colorSpaceOfBandCount(uint16_t count) {
  if (count == 1) return engineColorSpaceCode(CVvColorSpace::Grayscale);
  if (count == 3) return engineColorSpaceCode(CVvColorSpace::RGB);
  return engineColorSpaceCode(CVvColorSpace::Multispectral);
}

}  // namespace

HRESULT CVvMultibandSelectorImp::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVMultibandSelector)) return answer(static_cast<ICVMultibandSelector*>(this), out);
  return CVvContentBase::queryOwnInterface(iid, out);
}

// m_count at zero is the mark of "no selection", so the array and the count have to change
// together.
void CVvMultibandSelectorImp::clearSelection() {
  m_bands.reset();
  m_count = 0;
  m_setByCaller = false;
}

// The old list is freed before the new one is copied, so bands must not point into m_bands. A
// count of zero is a success that leaves no selection.
bool CVvMultibandSelectorImp::storeSelection(const uint16_t* bands, uint16_t count) {
  clearSelection();
  if (count == 0) return true;
  std::unique_ptr<uint16_t[]> list(new (std::nothrow) uint16_t[count]);
  if (!list) return false;
  std::memcpy(list.get(), bands, (size_t)count * sizeof(uint16_t));
  m_bands = std::move(list);
  m_count = count;
  return true;
}

HRESULT CVvMultibandSelectorImp::containedProps(CVvRasterProps& props) {
  ICVContentImp* imp = containedImp();
  if (imp == nullptr) return E_FAIL;
  props = {};
  props.size = sizeof(CVvRasterProps);
  return imp->GetRasterProps(&props);
}

// The index check runs before anything is stored, so a refused list leaves the old one in force:
// with four contained bands {3, 1} is taken and {4} refused. Repeated bands pass. A failure code
// from the contained properties can come back although the list was stored.
HRESULT CVvMultibandSelectorImp::SetBands(const uint16_t* bands, uint16_t count) {
  if (bands == nullptr) return E_INVALIDARG;
  CVvRasterProps props;
  const HRESULT r = containedProps(props);
  if (SUCCEEDED(r))
    for (uint16_t i = 0; i < count; ++i)
      if ((int32_t)bands[i] >= props.samples) return E_INVALIDARG;
  // A list that could not be checked yet (no contained imp, or one that
  // cannot tell its bands before its Init) is kept and checked by Init.
  if (!storeSelection(bands, count)) return E_OUTOFMEMORY;
  // Set after storeSelection, which clears the flag. An empty list leaves it false, so Init may
  // still choose the default bands.
  m_setByCaller = count > 0;
  return r;
}

// No length is passed: the caller's array must hold m_count entries, or one per contained band
// when there is no selection.
HRESULT CVvMultibandSelectorImp::GetBands(uint16_t* bands) {
  if (bands == nullptr) return E_INVALIDARG;
  if (m_count > 0) {
    std::memcpy(bands, m_bands.get(), (size_t)m_count * sizeof(uint16_t));
    return S_OK;
  }
  CVvRasterProps props;
  if (SUCCEEDED(containedProps(props)))
    for (int32_t j = 0; j < props.samples && j < 65536; ++j) bands[j] = (uint16_t)j;
  return S_OK;
}

HRESULT CVvMultibandSelectorImp::GetSourceRasterProps(CVvRasterProps* props) {
  if (props == nullptr) return E_INVALIDARG;
  ICVContentImp* imp = containedImp();
  return imp ? imp->GetRasterProps(props) : E_FAIL;
}

HRESULT CVvMultibandSelectorImp::GetRasterProps(CVvRasterProps* props) {
  if (props == nullptr) return E_INVALIDARG;
  ICVContentImp* imp = containedImp();
  if (imp == nullptr) return E_FAIL;
  const HRESULT r = imp->GetRasterProps(props);
  if (SUCCEEDED(r) && m_count > 0) {
    props->samples = m_count;
    props->colorSpace = colorSpaceOfBandCount(m_count);
  }
  return r;
}

HRESULT CVvMultibandSelectorImp::Decode(CVvDecodeBufConfig* config, int32_t quality, CVvDecodeProgress* reserved) {
  ICVContentImp* imp = containedImp();
  if (imp == nullptr) return S_OK;
  CVvRasterProps scratch;
  const HRESULT r = containedProps(scratch);
  if (m_count == 0) return CVvContentBase::Decode(config, quality, reserved);
  // The count limit protects the two fixed arrays below, which are indexed up to m_count.
  if (config == nullptr || config->layout.samples != (int32_t)m_count || m_count > CVV_MAX_SAMPLES)
    return E_INVALIDARG;
  // Band-subset decoders read their list by sample position in the buffer
  // (a display record holds its red sample last): sample k, the rank(k)-th
  // in memory, is to carry band m_bands[k].
  uint16_t ranks[CVV_MAX_SAMPLES];
  if (!config->layout.getSampleRanks(ranks)) return E_INVALIDARG;
  uint16_t byPosition[CVV_MAX_SAMPLES];
  // With ranks {2, 1, 0} (red last in memory) and the selection {4, 2, 1}, byPosition becomes {1,
  // 2, 4}, so band 4 still lands in the red sample.
  for (uint16_t k = 0; k < m_count; ++k) byPosition[ranks[k]] = m_bands[k];
  ICVMultibandDecoder* decoder = nullptr;
  const HRESULT found = imp->FindInterface(IID_ICVMultibandDecoder, reinterpret_cast<void**>(&decoder));
  if (FAILED(found) || decoder == nullptr) {
    // Nothing can be decoded: a failure, never a success over an untouched
    // buffer.
    logger().error("CVvMultibandSelectorImp::Decode: the content offers no band-subset decoder");
    // The earliest cause wins: the failed properties, then the failed lookup, then E_NOINTERFACE
    // for a lookup that succeeded with a null pointer.
    return FAILED(r) ? r : (FAILED(found) ? found : E_NOINTERFACE);
  }
  const HRESULT hr = decoder->DecodeBands(config, quality, byPosition, reserved);
  decoder->Release();
  return hr;
}

HRESULT CVvMultibandSelectorImp::Init() {
  if (m_initialized) return S_OK;
  if (!m_setByCaller) clearSelection();
  ICVContentImp* imp = containedImp();
  HRESULT r = imp ? imp->Init() : E_FAIL;
  if (SUCCEEDED(r)) {
    CVvRasterProps props;
    r = containedProps(props);
    if (SUCCEEDED(r)) {
      for (uint16_t i = 0; i < m_count; ++i)
        if ((int32_t)m_bands[i] >= props.samples) {
          logger().error("CVvMultibandSelectorImp::Init: band %d of the selection is not below the content's %d "
                         "bands; the selection is dropped",
                         (int)m_bands[i], (int)props.samples);
          // With the count back at zero the default below can apply: a five-band multispectral
          // content given {7} ends up with {0, 1, 2}. The loop must stop here, because m_bands is
          // now null.
          clearSelection();
          break;
        }
      const bool unknownOrMulti = props.colorSpace == engineColorSpaceCode(CVvColorSpace::Unknown) ||
                                  props.colorSpace == engineColorSpaceCode(CVvColorSpace::Multispectral);
      // Exactly three bands qualify too: the list then drops nothing, but GetRasterProps reports
      // RGB instead of multispectral.
      if (m_count == 0 && unknownOrMulti && props.samples >= 3) {
        const uint16_t firstThree[3] = {0, 1, 2};
        if (!storeSelection(firstThree, 3)) return E_OUTOFMEMORY;
      }
    }
  }
  // Also reached when the contained Init failed, so that failure is reported once. The
  // out-of-memory return above skips it, and a later call then runs the whole sequence again.
  m_initialized = true;
  return r;
}

HRESULT createMultibandSelectorImp(IUnknown* outer, IUnknown** out) {
  return comCreateInstance<CVvMultibandSelectorImp>(outer, out);
}

}  // namespace Corvane
