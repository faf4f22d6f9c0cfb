// libcvtest_synthetic.so: the synthetic gradient content that the
// transformer's filters are tested on (CVTestSyntheticContent.h).
#include <cmath>
#include <cstring>

#include "CVTestSyntheticContent.h"
#include "foundation/com/CVComModule.h"
#include "foundation/com/CVvContentBase.h"
#include "foundation/com/CVvGeoSpatialRefInst.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

// Lets apply and decode rely on the numbers: a positive magnification can be divided by, and the
// band count fits the background array. An unknown data type has size 0 and is refused. A NaN
// magnification fails its comparison, and an infinite maximum is caught by isfinite.
bool validSpec(const CVTestSyntheticSpec& s) {
  const int32_t size = getSampleSize(s.dataType);
  const int32_t bits = syntheticBits(s);
  return s.bands >= 1 && s.bands <= kSyntheticMaxBands && size > 0 && bits >= 1 && bits <= size * 8 &&
         s.width > 0 && s.height > 0 && s.minMag > 0.0 && s.maxMag >= s.minMag && std::isfinite(s.maxMag);
}

// Integer types go through int64_t because converting an out-of-range double straight to a narrow
// type is undefined, while the second step wraps: a background of 300 becomes 44 in an unsigned
// byte. Codes other than 0 to 3 are written as a four-byte float.
void writeSample(uint8_t* p, int32_t dataType, double v) {
  switch (dataType) {
    case 0: *p = (uint8_t)(int64_t)v; break;
    case 1: *reinterpret_cast<int8_t*>(p) = (int8_t)(int64_t)v; break;
    case 2: *reinterpret_cast<uint16_t*>(p) = (uint16_t)(int64_t)v; break;
    case 3: *reinterpret_cast<int16_t*>(p) = (int16_t)(int64_t)v; break;
    default: *reinterpret_cast<float*>(p) = (float)v; break;
  }
}

// Configure replaces the spec, Init opens the content, and both decode entries share one private
// decode that records what it served. Configure resets neither the counters nor the initialized
// state.
class SyntheticContent : public CVvDatatypeBase,
                         public ICVMultibandDecoder,
                         public ICVBackgroundColor,
                         public ICVDimsAtMag,
                         public ICVGeoSpatialInfo,
                         public ICVTestSyntheticContent {
 public:
  // An object that was not configured still has a complete spec, the defaults of
  // CVTestSyntheticSpec.
  SyntheticContent() { apply(CVTestSyntheticSpec()); }
  CV_COM_DELEGATING_UNKNOWN

  HRESULT queryOwnInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (IsEqualIID(iid, IID_ICVTestSyntheticContent)) return answer(static_cast<ICVTestSyntheticContent*>(this), out);
    // This interface and the georeferencing one are offered according to the spec in force at the
    // query, so Configure has to come before a filter asks for them.
    if (IsEqualIID(iid, IID_ICVMultibandDecoder) && m_spec.offerMultiband)
      return answer(static_cast<ICVMultibandDecoder*>(this), out);
    if (IsEqualIID(iid, IID_ICVBackgroundColor)) return answer(static_cast<ICVBackgroundColor*>(this), out);
    if (IsEqualIID(iid, IID_ICVDimsAtMag)) return answer(static_cast<ICVDimsAtMag*>(this), out);
    if (IsEqualIID(iid, IID_ICVGeoSpatialInfo) && m_spec.hasGeo)
      return answer(static_cast<ICVGeoSpatialInfo*>(this), out);
    return CVvDatatypeBase::queryOwnInterface(iid, out);
  }

  // ICVTestSyntheticContent
  HRESULT STDMETHODCALLTYPE Configure(const CVTestSyntheticSpec* spec) override {
    // A refused spec leaves the previous one in force, since nothing is assigned before the check.
    if (spec == nullptr || !validSpec(*spec)) return E_INVALIDARG;
    apply(*spec);
    return S_OK;
  }
  int32_t STDMETHODCALLTYPE GetDecodeCount() override { return m_decodes; }
  int32_t STDMETHODCALLTYPE GetInitCount() override { return m_inits; }
  int32_t STDMETHODCALLTYPE GetLastBandMap(uint16_t* bands, int32_t capacity) override {
    // A later Decode without a list sets the count back to -1, so an old list is not reported for
    // it.
    if (m_lastMapCount < 0) return -1;
    // The copy stops at the capacity, but the full length is returned, so a caller can pass null
    // to learn the size first.
    for (int32_t i = 0; bands != nullptr && i < m_lastMapCount && i < capacity; ++i) bands[i] = m_lastMap[i];
    return m_lastMapCount;
  }
  HRESULT STDMETHODCALLTYPE GetLastScene(CVvSceneRecord* scene) override {
    if (scene == nullptr) return E_INVALIDARG;
    if (m_decodes == 0) return E_FAIL;
    *scene = m_lastScene;
    return S_OK;
  }

  // ICVContentImp
  HRESULT STDMETHODCALLTYPE GetRasterProps(CVvRasterProps* props) override {
    if (props == nullptr) return E_INVALIDARG;
    if (!m_initialized) return E_FAIL;
    *props = m_props;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Init() override {
    ++m_inits;
    // Follows the latest call: a failing initResult closes the content again even after an earlier
    // success.
    m_initialized = SUCCEEDED(m_spec.initResult);
    return m_spec.initResult;
  }
  HRESULT STDMETHODCALLTYPE Decode(CVvDecodeBufConfig* config, int32_t quality,
                                   CVvDecodeProgress* reserved) override {
    return decode(config, quality, nullptr, reserved);
  }

  // ICVMultibandDecoder
  HRESULT STDMETHODCALLTYPE DecodeBands(CVvDecodeBufConfig* config, int32_t quality, const uint16_t* bandMap,
                                        CVvDecodeProgress* reserved) override {
    return decode(config, quality, bandMap, reserved);
  }

  // ICVBackgroundColor
  HRESULT STDMETHODCALLTYPE GetBackgroundPixel(int32_t* present, CVvDecodeBufConfig* config) override {
    if (present == nullptr) return E_INVALIDARG;
    *present = m_spec.hasBackground ? 1 : 0;
    // A caller may pass no record, or one without a buffer, to ask only whether a background
    // exists.
    if (!m_spec.hasBackground || config == nullptr || config->buffer == nullptr) return S_OK;
    // Without this check writeSample would treat an unknown type as float and write four bytes.
    if (getSampleSize(config->layout.dataType) == 0) return E_INVALIDARG;
    for (int b = 0; b < config->layout.sampleCount() && b < kSyntheticMaxBands; ++b)
      writeSample(config->computeSamplePtr(b, 0, 0), config->layout.dataType, m_spec.background[b]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNoDataPixel(int32_t* present, CVvDecodeBufConfig*) override {
    if (present == nullptr) return E_INVALIDARG;
    *present = 0;
    return S_OK;
  }

  // ICVDimsAtMag
  HRESULT STDMETHODCALLTYPE GetDimsAtMag(double mag, uint32_t* width, uint32_t* height) override {
    if (width == nullptr || height == nullptr) return E_INVALIDARG;
    if (!m_initialized) return E_FAIL;
    if (!magInRange(mag)) return E_INVALIDARG;
    *width = (uint32_t)std::ceil(mag * m_spec.width);
    *height = (uint32_t)std::ceil(mag * m_spec.height);
    return S_OK;
  }

  // ICVGeoSpatialInfo
  HRESULT STDMETHODCALLTYPE GetSpatialDomain(CVvSpatialDomain* domain) override {
    if (domain == nullptr) return E_INVALIDARG;
    *domain = m_spec.domain;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSpatialReference(ICVGeoSpatialReference** reference) override {
    if (reference == nullptr) return E_INVALIDARG;
    // Empty strings are passed on as null, meaning none.
    return CVvGeoSpatialRefInst::create(m_spec.srs[0] ? m_spec.srs : nullptr, m_spec.wkt[0] ? m_spec.wkt : nullptr,
                                        reference);
  }

 private:
  // Sets the spec together with the properties and native layout derived from it; change them only
  // here, or requests are checked against a different image than the one drawn.
  void apply(const CVTestSyntheticSpec& spec) {
    m_spec = spec;
    // The arrays come from the caller and may be filled to the end; they are later read as C
    // strings.
    m_spec.srs[sizeof m_spec.srs - 1] = '\0';
    m_spec.wkt[sizeof m_spec.wkt - 1] = '\0';
    m_props = {};
    m_props.size = sizeof(CVvRasterProps);
    m_props.caps = spec.caps;
    m_props.width = spec.width;
    m_props.height = spec.height;
    m_props.colorSpace = syntheticColorSpace(spec);
    m_props.samples = spec.bands;
    m_props.bitsPerSample = syntheticBits(spec);
    m_props.maxMag = spec.maxMag;
    m_props.minMag = spec.minMag;
    // The properties filled above name no data type, so a temporary record takes it from the spec,
    // and only its layout is kept.
    CVvDecodeBufConfig whole;
    whole.initWholeImage(m_props, false);
    whole.setDataType(spec.dataType);
    whole.setBitsPerSample(m_props.bitsPerSample);
    m_native = whole.layout;
  }

  // The relative margin accepts a magnification that rounding has moved just past an end of the
  // range. NaN fails both comparisons.
  bool magInRange(double mag) const {
    return mag >= m_spec.minMag * (1.0 - 1e-9) && mag <= m_spec.maxMag * (1.0 + 1e-9);
  }

  HRESULT decode(CVvDecodeBufConfig* config, int32_t quality, const uint16_t* bandMap, CVvDecodeProgress*) {
    if (config == nullptr) return E_INVALIDARG;
    if (!m_initialized) return E_FAIL;
    // Quality 0 only asks whether the layout can be served: no pixel is written and no decode is
    // counted.
    if (quality == 0) return config->check(m_native, m_props, logger()) ? CVV_E_INCOMPATIBLE_REQUEST : S_OK;
    HRESULT hr = validate(config, m_native, m_props);
    if (FAILED(hr)) return hr;
    if (!magInRange(config->mag)) return CVV_E_INCOMPATIBLE_REQUEST;
    const CVvPixelLayout& l = config->layout;
    const int n = l.sampleCount();
    int band[CVV_MAX_SAMPLES];
    uint16_t ranks[CVV_MAX_SAMPLES];
    if (bandMap != nullptr && !l.getSampleRanks(ranks)) return E_INVALIDARG;
    for (int k = 0; k < n; ++k) {
      // The list is indexed by place in memory, not by sample. With B, G, R in memory and the list
      // {5, 3, 1}, sample 0 lies last, has rank 2 and carries band 1.
      band[k] = bandMap ? bandMap[ranks[k]] : k;
      // Checked before the first write, so a refused request keeps its buffer, and band[k] can
      // index the background below. It also refuses a plain request with more samples than bands.
      if (band[k] >= m_spec.bands) return E_INVALIDARG;
    }
    const int32_t type = l.dataType, bits = l.bitsPerSample;
    const double mag = config->mag;
    // Rounds halves upwards for negative values too: 2.5 gives 3 and -0.5 gives 0.
    const int64_t x0 = (int64_t)std::floor(config->x + 0.5), y0 = (int64_t)std::floor(config->y + 0.5);
    const int64_t cols = (int64_t)std::floor(config->width + 0.5), rows = (int64_t)std::floor(config->height + 0.5);
    // The same rounding up as in GetDimsAtMag, so the reported size and the edge of the drawn
    // image agree: 700 pixels at 0.125 give 88.
    const int64_t dimW = (int64_t)std::ceil(mag * m_spec.width), dimH = (int64_t)std::ceil(mag * m_spec.height);
    for (int64_t r = 0; r < rows; ++r) {
      const int64_t Y = y0 + r;
      for (int64_t c = 0; c < cols; ++c) {
        const int64_t X = x0 + c;
        const bool inside = X >= 0 && Y >= 0 && X < dimW && Y < dimH;
        for (int k = 0; k < n; ++k) {
          // The value depends on the position in the image, not in the scene, so overlapping
          // scenes agree. With the default spec at magnification 0.5, pixel (10, 20) shows (20,
          // 40), and band 1 holds 20 + 80 + 64 = 164. Outside, a sample takes the background of
          // its mapped band.
          const double v =
              inside ? syntheticValue(m_spec, band[k], syntheticFullRes(X, mag), syntheticFullRes(Y, mag), type, bits)
                     : (m_spec.hasBackground ? m_spec.background[band[k]] : 0.0);
          writeSample(config->computeSamplePtr(k, c, r), type, v);
        }
      }
    }
    // Recorded only after the pixels are written, so refused requests and quality 0 queries leave
    // the previous record standing.
    ++m_decodes;
    m_lastScene = config->getScene();
    m_lastMapCount = bandMap ? n : -1;
    if (bandMap) std::memcpy(m_lastMap, bandMap, (size_t)n * sizeof(uint16_t));
    config->decoded = 1;
    config->state = CVV_STATE_DECODED;
    return S_OK;
  }

  CVTestSyntheticSpec m_spec;
  CVvRasterProps m_props = {};
  CVvPixelLayout m_native = {};
  bool m_initialized = false;
  int32_t m_decodes = 0;
  int32_t m_inits = 0;
  int32_t m_lastMapCount = -1;
  uint16_t m_lastMap[CVV_MAX_SAMPLES] = {};
  CVvSceneRecord m_lastScene = {};
};

// The table is handed over without a count; the null entry marks its end.
const CVComClassEntry kClasses[] = {
    {&CLSID_CVTestSyntheticContent, &comCreateInstance<SyntheticContent>, "Corvane test synthetic content", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

CVComDllInfo g_dllInfo(kClasses);

}  // namespace

CV_COM_MODULE(g_dllInfo)
